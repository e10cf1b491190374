#include "tools/credential_guard.h"

#include "connections/user_protection.h"

#include <string.h>
#include <string_view>
#include <vector>

namespace {

bool IsTokenByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool Contains(std::string_view haystack, std::string_view needle) {
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

struct OwnStoreProbe {
    std::string needle; // "<data folder name>/<file name>", lower-cased
    std::string reason;
};

// The key file of our data folder and the stores it opens (secrets.json,
// chatgpt_accounts.json). Only the last two path components are matched, so the test does
// not depend on where the home folder is.
const std::vector<OwnStoreProbe>& OwnStoreProbes() {
    static const std::vector<OwnStoreProbe> probes = [] {
        std::vector<OwnStoreProbe> list;
        for (const std::string& full : ProtectedSecretFilePaths()) {
            const size_t slash = full.rfind('/');
            // Without a data folder (no home) the file names still belong under ours.
            std::string needle = "coralwing/" + full;
            if (slash != std::string::npos && slash > 0) {
                const size_t parent = full.rfind('/', slash - 1);
                needle = full.substr(parent == std::string::npos ? 0 : parent + 1);
            }
            for (char& c : needle) {
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            }
            const std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
            std::string reason;
            if (leaf == "secrets.json") {
                reason = "reads Coralwing's own API-key store (`secrets.json`)";
            } else if (leaf == "chatgpt_accounts.json") {
                reason = "reads Coralwing's ChatGPT sign-in store (`chatgpt_accounts.json`)";
            } else {
                reason = "reads Coralwing's own key file (`" + leaf + "`)";
            }
            list.push_back({std::move(needle), std::move(reason)});
        }
        return list;
    }();
    return probes;
}

std::string TokenReason(const std::vector<std::string_view>& tokens, size_t i) {
    const std::string_view tok = tokens[i];
    const size_t count = tokens.size();

    static const char* const kCredentialCommands[] = {"credential",       "credential-manager",
                                                      "credential-manager-core", "credential-store",
                                                      "credential-wincred", "credential-cache"};
    for (const char* command : kCredentialCommands) {
        if (tok != command) continue;
        static const char* const kOperations[] = {"fill", "approve", "reject", "get", "store", "erase"};
        for (const char* op : kOperations) {
            for (size_t j = i + 1; j <= i + 3 && j < count; ++j) {
                if (tokens[j] == op) {
                    return "reads or changes a stored credential (`" + std::string(tok) + " " + op + "`)";
                }
            }
        }
        break;
    }

    if (tok == "gh" && i + 2 < count && tokens[i + 1] == "auth") {
        const std::string_view sub = tokens[i + 2];
        if (sub == "token") return "prints the GitHub CLI token (`gh auth token`)";
        if (sub == "status") {
            for (size_t j = i + 3; j <= i + 6 && j < count; ++j) {
                if (tokens[j] == "--show-token" || tokens[j] == "-t") {
                    return "prints the GitHub CLI token (`gh auth token`)";
                }
            }
        }
    }

    if (tok == "cmdkey" || tok == "cmdkey.exe") return "reads the Windows Credential Manager (`cmdkey`)";
    if (tok == "vaultcmd" || tok == "vaultcmd.exe") return "reads the Windows Vault (`vaultcmd`)";
    if (tok == "get-storedcredential" || tok == "credread" || tok == "credreadw" || tok == "credenumerate" ||
        tok == "credenumeratew") {
        return "reads the Windows Credential Manager (`" + std::string(tok) + "`)";
    }
    if (tok == "passwordvault" || tok == "windows.security.credentials.passwordvault") {
        return "reads the Windows PasswordVault";
    }
    if (tok == "cryptunprotectdata") return "decrypts DPAPI-protected secrets";
    // The Secret Service (GNOME Keyring, KWallet) holds this desktop's stored passwords.
    if (tok == "secret-tool") return "reads the Secret Service keyring (`secret-tool`)";
    return {};
}

} // namespace

std::string FindCredentialAccess(const std::string& text) {
    if (text.empty()) return {};
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    std::string path(lower);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }

    std::vector<std::string_view> tokens;
    const std::string_view view(lower);
    for (size_t i = 0; i < view.size();) {
        if (!IsTokenByte(static_cast<unsigned char>(view[i]))) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < view.size() && IsTokenByte(static_cast<unsigned char>(view[end]))) ++end;
        tokens.push_back(view.substr(i, end - i));
        i = end;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string reason = TokenReason(tokens, i);
        if (!reason.empty()) return reason;
    }

    struct Probe {
        bool pathForm;
        const char* needle;
        const char* reason;
    };
    static const Probe kProbes[] = {
        {false, "protecteddata]::unprotect", "decrypts DPAPI-protected secrets"},
        {false, "protecteddata.unprotect", "decrypts DPAPI-protected secrets"},
        {false, "keyring.get_password", "reads a stored password through Python keyring"},
        {false, "keyring.get_credential", "reads a stored password through Python keyring"},
        {false, "win32cred.credread", "reads the Windows Credential Manager (`win32cred`)"},
        {false, "win32cred.credenumerate", "reads the Windows Credential Manager (`win32cred`)"},
        {false, "secret.password_lookup", "reads the Secret Service keyring (`libsecret`)"},
        {true, ".git-credentials", "reads the git plaintext credential file (`.git-credentials`)"},
        {true, "github cli/hosts.yml", "reads the GitHub CLI token file (`hosts.yml`)"},
        {true, "gh/hosts.yml", "reads the GitHub CLI token file (`hosts.yml`)"},
        {true, nullptr, nullptr}, // our own key stores, see OwnStoreProbes
        {true, "/login data", "reads a browser's saved-password database (`Login Data`)"},
        {true, "'login data'", "reads a browser's saved-password database (`Login Data`)"},
        {true, "\"login data\"", "reads a browser's saved-password database (`Login Data`)"},
        {true, "microsoft/credentials", "reads the Windows credential/DPAPI store files"},
        {true, "microsoft/vault", "reads the Windows credential/DPAPI store files"},
        {true, "microsoft/protect", "reads the Windows credential/DPAPI store files"},
        {true, ".local/share/keyrings", "reads the Secret Service keyring files (`keyrings`)"},
    };
    for (const Probe& probe : kProbes) {
        if (!probe.needle) {
            for (const OwnStoreProbe& own : OwnStoreProbes()) {
                if (Contains(path, own.needle)) return own.reason;
            }
            continue;
        }
        if (Contains(probe.pathForm ? path : lower, probe.needle)) return probe.reason;
    }
    return {};
}

bool IsCredentialGuardedTool(const std::string& toolName) {
    return toolName == "powershell" || toolName == "py" || toolName == "python_create_script" ||
           toolName == "python_run_script" || toolName == "write_powershell_script";
}
