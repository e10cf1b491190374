#include "tools/credential_guard.h"

#include "app/text_utils.h"
#include "connections/user_protection.h"

#include <string.h>

#include <cstdint>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace {

bool Contains(std::string_view haystack, std::string_view needle) {
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

struct OwnStoreProbe {
    std::string needle; // "<data folder name>/<file name>", lower-cased
    std::string reason;
};

// The key file of our data folder, the stores it opens (secrets.json,
// chatgpt_accounts.json) and the connection store (endpoints.json). Only the last two path
// components are matched, so the test does not depend on where the home folder is.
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
            const std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
            std::string reason;
            if (leaf == "secrets.json") {
                reason = "reads Coralwing's own API-key store (`secrets.json`)";
            } else if (leaf == "chatgpt_accounts.json") {
                reason = "reads Coralwing's ChatGPT sign-in store (`chatgpt_accounts.json`)";
            } else if (leaf == "endpoints.json") {
                reason = "reads Coralwing's own connection store (`endpoints.json`)";
            } else {
                reason = "reads Coralwing's own key file (`" + leaf + "`)";
            }
            list.push_back({ToLowerAscii(std::move(needle)), std::move(reason)});
        }
        return list;
    }();
    return probes;
}

constexpr std::string_view kCredentialCommands[] = {"credential"sv,         "credential-manager"sv,
                                                    "credential-manager-core"sv, "credential-store"sv,
                                                    "credential-wincred"sv, "credential-cache"sv};
constexpr std::string_view kOperations[] = {"fill"sv, "approve"sv, "reject"sv, "get"sv, "store"sv, "erase"sv};

constexpr std::string_view kTokenNames[] = {
    "credential"sv, "credential-manager"sv, "credential-manager-core"sv, "credential-store"sv,
    "credential-wincred"sv, "credential-cache"sv, "gh"sv, "cmdkey"sv, "cmdkey.exe"sv, "vaultcmd"sv,
    "vaultcmd.exe"sv, "get-storedcredential"sv, "credread"sv, "credreadw"sv, "credenumerate"sv,
    "credenumeratew"sv, "passwordvault"sv, "windows.security.credentials.passwordvault"sv,
    "cryptunprotectdata"sv, "secret-tool"sv};

// For each first byte, the lengths (bit n = length n) of the names above that start with it.
struct NameShapes {
    uint64_t lengths[256] = {};
    constexpr NameShapes() {
        for (std::string_view name : kTokenNames) lengths[static_cast<unsigned char>(name[0])] |= uint64_t(1) << name.size();
    }
};
constexpr NameShapes kNameShapes;

std::string TokenReason(const std::vector<std::string_view>& tokens, size_t i) {
    const std::string_view tok = tokens[i];
    const size_t count = tokens.size();
    // Most tokens of a script are skipped here: no name below has their first byte and length.
    if (tok.size() >= 64 || !(kNameShapes.lengths[static_cast<unsigned char>(tok[0])] & (uint64_t(1) << tok.size())))
        return {};

    for (std::string_view command : kCredentialCommands) {
        if (tok != command) continue;
        for (std::string_view op : kOperations) {
            for (size_t j = i + 1; j <= i + 3 && j < count; ++j) {
                if (tokens[j] == op) {
                    return "reads or changes a stored credential (`" + std::string(tok) + " " + std::string(op) + "`)";
                }
            }
        }
        break;
    }

    if (tok == "gh"sv && i + 2 < count && tokens[i + 1] == "auth"sv) {
        const std::string_view sub = tokens[i + 2];
        if (sub == "token"sv) return "prints the GitHub CLI token (`gh auth token`)";
        if (sub == "status"sv) {
            for (size_t j = i + 3; j <= i + 6 && j < count; ++j) {
                if (tokens[j] == "--show-token"sv || tokens[j] == "-t"sv) {
                    return "prints the GitHub CLI token (`gh auth token`)";
                }
            }
        }
    }

    if (tok == "cmdkey"sv || tok == "cmdkey.exe"sv) return "reads the Windows Credential Manager (`cmdkey`)";
    if (tok == "vaultcmd"sv || tok == "vaultcmd.exe"sv) return "reads the Windows Vault (`vaultcmd`)";
    if (tok == "get-storedcredential"sv || tok == "credread"sv || tok == "credreadw"sv || tok == "credenumerate"sv ||
        tok == "credenumeratew"sv) {
        return "reads the Windows Credential Manager (`" + std::string(tok) + "`)";
    }
    if (tok == "passwordvault"sv || tok == "windows.security.credentials.passwordvault"sv) {
        return "reads the Windows PasswordVault";
    }
    if (tok == "cryptunprotectdata"sv) return "decrypts DPAPI-protected secrets";
    // The Secret Service (GNOME Keyring, KWallet) holds this desktop's stored passwords.
    if (tok == "secret-tool"sv) return "reads the Secret Service keyring (`secret-tool`)";
    return {};
}

// The substrings are tested in order; a cheap shared part of a few of them (the gate) is
// searched once, so a long script is scanned about ten times, not once per substring.
enum Gate { kProtected, kKeyring, kWin32Cred, kLibsecret, kGitCreds, kHosts, kOwn, kLoginData, kMicrosoft, kKeyrings, kGates };

struct GateText {
    bool pathForm;
    std::string_view text;
};
constexpr GateText kGateTexts[kGates] = {
    {false, "protecteddata"sv}, {false, "keyring.get_"sv},     {false, "win32cred.cred"sv},
    {false, "secret.password_lookup"sv}, {true, ".git-credentials"sv}, {true, "hosts.yml"sv},
    {true, ""sv /* from OwnStoreProbes */}, {true, "login data"sv}, {true, "microsoft/"sv},
    {true, ".local/share/keyrings"sv},
};

struct Probe {
    Gate gate;
    std::string_view needle; // empty: the own-store probes
    const char* reason;
};
constexpr Probe kProbes[] = {
    {kProtected, "protecteddata]::unprotect"sv, "decrypts DPAPI-protected secrets"},
    {kProtected, "protecteddata.unprotect"sv, "decrypts DPAPI-protected secrets"},
    {kKeyring, "keyring.get_password"sv, "reads a stored password through Python keyring"},
    {kKeyring, "keyring.get_credential"sv, "reads a stored password through Python keyring"},
    {kWin32Cred, "win32cred.credread"sv, "reads the Windows Credential Manager (`win32cred`)"},
    {kWin32Cred, "win32cred.credenumerate"sv, "reads the Windows Credential Manager (`win32cred`)"},
    {kLibsecret, "secret.password_lookup"sv, "reads the Secret Service keyring (`libsecret`)"},
    {kGitCreds, ".git-credentials"sv, "reads the git plaintext credential file (`.git-credentials`)"},
    {kHosts, "github cli/hosts.yml"sv, "reads the GitHub CLI token file (`hosts.yml`)"},
    {kHosts, "gh/hosts.yml"sv, "reads the GitHub CLI token file (`hosts.yml`)"},
    {kOwn, ""sv, nullptr},
    {kLoginData, "/login data"sv, "reads a browser's saved-password database (`Login Data`)"},
    {kLoginData, "'login data'"sv, "reads a browser's saved-password database (`Login Data`)"},
    {kLoginData, "\"login data\""sv, "reads a browser's saved-password database (`Login Data`)"},
    {kMicrosoft, "microsoft/credentials"sv, "reads the Windows credential/DPAPI store files"},
    {kMicrosoft, "microsoft/vault"sv, "reads the Windows credential/DPAPI store files"},
    {kMicrosoft, "microsoft/protect"sv, "reads the Windows credential/DPAPI store files"},
    {kKeyrings, ".local/share/keyrings"sv, "reads the Secret Service keyring files (`keyrings`)"},
};

// lower = text with ASCII A-Z lowered; path = lower with "\\" made "/". Eight bytes at a
// time: this runs over whole scripts on the GUI thread.
void LowerAndPathForm(const char* src, size_t n, char* lower, char* path) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, src + i, 8);
        const uint64_t seven = w & kLow7;
        const uint64_t aboveZ = seven + kOnes * (0x80 - 'Z' - 1); // high bit set where byte > 'Z'
        const uint64_t fromA = seven + kOnes * (0x80 - 'A');      // high bit set where byte >= 'A'
        const uint64_t upper = (fromA ^ aboveZ) & ~w & kHigh;     // ASCII 'A'..'Z'
        w |= upper >> 2;                                          // + 0x20
        memcpy(lower + i, &w, 8);
        const uint64_t x = w ^ (kOnes * '\\');
        const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7); // 0x80 where byte == '\\'
        w ^= (zero >> 7) * uint64_t('\\' ^ '/');
        memcpy(path + i, &w, 8);
    }
    for (; i < n; ++i) {
        char c = src[i];
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
        lower[i] = c;
        path[i] = c == '\\' ? '/' : c;
    }
}

// Scratch buffers of one thread, kept between calls: a script of a megabyte would
// otherwise cost fresh pages for three copies on every call.
struct Scratch {
    std::string lower;
    std::string path;
    std::vector<std::string_view> tokens;
};

struct TokenTable {
    bool byte[256] = {};
    constexpr TokenTable() {
        for (int c = 'a'; c <= 'z'; ++c) byte[c] = true;
        for (int c = '0'; c <= '9'; ++c) byte[c] = true;
        byte[int('-')] = byte[int('.')] = byte[int('_')] = true;
    }
};
constexpr TokenTable kTokenBytes;

std::string FindInScratch(const std::string& text, Scratch& scratch) {
    std::string& lower = scratch.lower;
    std::string& path = scratch.path;
    lower.resize(text.size());
    path.resize(text.size());
    LowerAndPathForm(text.data(), text.size(), lower.data(), path.data());

    std::vector<std::string_view>& tokens = scratch.tokens;
    tokens.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(lower.data());
    const size_t n = lower.size();
    for (size_t i = 0; i < n;) {
        if (!kTokenBytes.byte[bytes[i]]) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < n && kTokenBytes.byte[bytes[end]]) ++end;
        tokens.emplace_back(lower.data() + i, end - i);
        i = end;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string reason = TokenReason(tokens, i);
        if (!reason.empty()) return reason;
    }

    const std::vector<OwnStoreProbe>& own = OwnStoreProbes();
    int gates[kGates];
    for (int& g : gates) g = -1; // unknown
    auto gateOpen = [&](Gate gate) {
        if (gates[gate] < 0) {
            if (gate == kOwn) {
                // The folder part the own-store needles share ("coralwing/").
                bool any = false;
                for (const OwnStoreProbe& probe : own) {
                    const size_t slash = probe.needle.find('/');
                    if (Contains(path, std::string_view(probe.needle).substr(0, slash + 1))) {
                        any = true;
                        break;
                    }
                }
                gates[gate] = any;
            } else {
                gates[gate] = Contains(kGateTexts[gate].pathForm ? path : lower, kGateTexts[gate].text);
            }
        }
        return gates[gate] == 1;
    };
    for (const Probe& probe : kProbes) {
        if (!gateOpen(probe.gate)) continue;
        if (probe.gate == kOwn) {
            for (const OwnStoreProbe& store : own) {
                if (Contains(path, store.needle)) return store.reason;
            }
            continue;
        }
        if (Contains(kGateTexts[probe.gate].pathForm ? path : lower, probe.needle)) return probe.reason;
    }
    return {};
}

} // namespace

std::string FindCredentialAccess(const std::string& text) {
    if (text.empty()) return {};
    thread_local Scratch scratch;
    std::string reason = FindInScratch(text, scratch);
    scratch.tokens.clear();
    if (scratch.lower.capacity() > (8u << 20)) scratch = Scratch(); // do not keep a huge one
    return reason;
}

bool IsCredentialGuardedTool(const std::string& toolName) {
    return toolName == "powershell" || toolName == "py" || toolName == "python_create_script" ||
           toolName == "python_run_script" || toolName == "write_powershell_script";
}
