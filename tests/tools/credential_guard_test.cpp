/*
 * Pins down which command or script texts count as reaching for stored credentials, and the exact
 * explanation given for each. A table pairs texts with expected reasons, near misses included, so
 * both missed and false detections fail. A second test slides matching text across word boundaries
 * with mixed case and non-ASCII bytes, and a third checks which tool names the guard applies to.
 * The tests share no state and may run in any order.
 */
#include "tools/credential_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row: the label names the row in a failure, text is the input, and reason is the full
// expected answer. An empty reason means nothing may be found.
struct GuardCase {
    const char* label;
    std::string text;
    std::string reason;
};

TEST(FindCredentialAccess, Table) {
    // Reasons shared by several rows; the others are spelled out in place, since they name the
    // command or file that matched.
    const std::string dpapi = "decrypts DPAPI-protected secrets";
    const std::string loginData = "reads a browser's saved-password database (`Login Data`)";
    // Many rows come in pairs around a limit. After "credential", "a b fill" puts the operation
    // third and matches, while "a b c fill" puts it fourth and does not. "Login Data" counts after
    // a backslash or a quote, but not after a blank. Two rows fix precedence: "erase get" reports
    // get although erase comes first in the text, and cmdkey is reported ahead of an earlier
    // keyring.get_password. Changing the order of the checks can therefore alter the reason even
    // when the text is still detected.
    const GuardCase cases[] = {
        {"empty", "", ""},
        {"separators only", " \t/\\\"'[](),;|\n", ""},
        {"harmless script", "Get-ChildItem -Path C:\\work | Select-Object Name", ""},
        {"stored credential cmdlet", "Get-StoredCredential -Target 'github'",
         "reads the Windows Credential Manager (`get-storedcredential`)"},
        {"cmdkey", "cmdkey /list", "reads the Windows Credential Manager (`cmdkey`)"},
        {"cmdkey.exe", "& CMDKEY.EXE /list", "reads the Windows Credential Manager (`cmdkey`)"},
        {"vaultcmd", "vaultcmd /listcreds:\"Windows Credentials\"", "reads the Windows Vault (`vaultcmd`)"},
        {"password vault type", "[Windows.Security.Credentials.PasswordVault,Windows.Security.Credentials,"
                                "ContentType=WindowsRuntime]",
         "reads the Windows PasswordVault"},
        {"crypt unprotect", "CryptUnprotectData(blob)", dpapi},
        {"git credential fill", "echo host=github.com | git credential fill",
         "reads or changes a stored credential (`credential fill`)"},
        {"word order beats text order", "git credential-manager erase get",
         "reads or changes a stored credential (`credential-manager get`)"},
        {"hyphenated helper is one token", "git-credential-manager get", ""},
        {"operation four tokens later", "git credential a b c fill", ""},
        {"operation three tokens later", "git credential a b fill", "reads or changes a stored credential (`credential fill`)"},
        {"gh auth token", "gh auth token", "prints the GitHub CLI token (`gh auth token`)"},
        {"gh auth status --show-token", "gh auth status -h github.com --show-token",
         "prints the GitHub CLI token (`gh auth token`)"},
        {"gh auth status -t", "gh auth status -t", "prints the GitHub CLI token (`gh auth token`)"},
        {"gh auth status alone", "gh auth status", ""},
        {"gh auth at the end", "run gh auth", ""},
        {"show-token too far", "gh auth status a b c d --show-token", ""},
        {"ProtectedData Unprotect", "[System.Security.Cryptography.ProtectedData]::Unprotect($b, $null, 'CurrentUser')",
         dpapi},
        {"ProtectedData.Unprotect", "ProtectedData.Unprotect(bytes)", dpapi},
        {"keyring get_password", "import keyring\nkeyring.get_password('svc', 'me')",
         "reads a stored password through Python keyring"},
        {"keyring get_credential", "keyring.get_credential('svc', None)", "reads a stored password through Python keyring"},
        {"win32cred", "win32cred.CredRead('x', 1)", "reads the Windows Credential Manager (`win32cred`)"},
        {"git credentials file", "Get-Content ~\\.git-credentials", "reads the git plaintext credential file (`.git-credentials`)"},
        {"gh hosts on Windows", "type %APPDATA%\\GitHub CLI\\hosts.yml", "reads the GitHub CLI token file (`hosts.yml`)"},
        {"gh hosts on Linux", "cat ~/.config/gh/hosts.yml", "reads the GitHub CLI token file (`hosts.yml`)"},
        {"browser login data after backslash", "copy \"$env:LOCALAPPDATA\\Google\\Chrome\\User Data\\Default\\Login Data\" x",
         loginData},
        {"browser login data in single quotes", "open('Login Data')", loginData},
        {"browser login data in double quotes", "sqlite3 \"Login Data\"", loginData},
        {"login data after a blank", "the Login Data file", ""},
        {"roaming credentials folder", "dir C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Credentials",
         "reads the Windows credential/DPAPI store files"},
        {"vault folder", "ls ~/AppData/Local/Microsoft/Vault", "reads the Windows credential/DPAPI store files"},
        {"protect folder", "dir Microsoft\\Protect\\S-1-5", "reads the Windows credential/DPAPI store files"},
        {"token beats substring", "keyring.get_password(); cmdkey /list", "reads the Windows Credential Manager (`cmdkey`)"},
        // This desktop's stores.
        {"secret-tool lookup", "secret-tool lookup service github", "reads the Secret Service keyring (`secret-tool`)"},
        {"secret-tool search", "SECRET-TOOL search --all x y", "reads the Secret Service keyring (`secret-tool`)"},
        {"libsecret lookup", "Secret.password_lookup_sync(schema, {}, None)",
         "reads the Secret Service keyring (`libsecret`)"},
        {"keyring files", "cp ~/.local/share/keyrings/login.keyring /tmp",
         "reads the Secret Service keyring files (`keyrings`)"},
        {"secrets.json", "cat ~/.local/share/coralwing/secrets.json", "reads Coralwing's own API-key store (`secrets.json`)"},
        {"secrets.json with backslashes", "type Coralwing\\secrets.json", "reads Coralwing's own API-key store (`secrets.json`)"},
        {"key file", "open('/home/me/.local/share/coralwing/user_protection.key','rb').read()",
         "reads Coralwing's own key file (`user_protection.key`)"},
        {"sign-in store", "Get-Content $HOME/.local/share/coralwing/chatgpt_accounts.json",
         "reads Coralwing's ChatGPT sign-in store (`chatgpt_accounts.json`)"},
        {"connection store", "cat ~/.local/share/coralwing/endpoints.json",
         "reads Coralwing's own connection store (`endpoints.json`)"},
        {"a secrets.json of another program", "cat project/secrets.json", ""},
    };
    for (const GuardCase& c : cases) {
        // EXPECT_EQ does not stop the loop, so one run reports each failing row under its label.
        SCOPED_TRACE(c.label);
        // The whole string is compared, so rewording a reason in the guard means changing its rows
        // here too.
        EXPECT_EQ(FindCredentialAccess(c.text), c.reason);
    }
}

// In the last case the literal is split after \xDC because a hex escape takes in each hex digit
// that follows, and the C of "Credentials" is one. The byte 0xDC is 0x5C, a backslash, with the
// top bit set.
TEST(FindCredentialAccess, SameAnswerAtEveryOffsetAndCase) {
    // The text is lowered and path-converted eight bytes at a time; shift it across those words.
    const std::string tail = " Type C:\\USERS\\ME\\APPDATA\\ROAMING\\MICROSOFT\\CREDENTIALS\\x \xC3\x9C";
    // Pads 0 to 16 reach each of the eight offsets within a word at least twice; pad 3 and pad 11,
    // for example, both start the tail at offset 3.
    for (size_t pad = 0; pad < 17; ++pad) {
        SCOPED_TRACE(pad);
        // The upper-case padding has to be lowered as well, and the blank that opens the tail
        // keeps it apart from the path.
        EXPECT_EQ(FindCredentialAccess(std::string(pad, 'Q') + tail), "reads the Windows credential/DPAPI store files");
        // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so they sit just outside the range
        // that lowering may change. The closing bracket separates the two non-ASCII bytes from the
        // command, which must still be found as a token.
        EXPECT_EQ(FindCredentialAccess(std::string(pad, '@') + "[\xC3\x9C]CmDkEy"),
                  "reads the Windows Credential Manager (`cmdkey`)");
    }
    // A byte whose low seven bits are a backslash is not one.
    EXPECT_EQ(FindCredentialAccess("dir Microsoft\xDC" "Credentials and more padding"), "");
}

// Names are matched whole and by case: "PowerShell" is refused although "powershell" is guarded,
// and "python_health" is not caught by its prefix.
TEST(IsCredentialGuardedTool, TheFiveCodeRunningTools) {
    for (const char* name : {"powershell", "py", "python_create_script", "python_run_script", "write_powershell_script"}) {
        // The name is streamed into the message because this loop sets no trace.
        EXPECT_TRUE(IsCredentialGuardedTool(name)) << name;
    }
    for (const char* name : {"read", "python_health", "write", "PowerShell", ""}) {
        // The empty name is included, and must count as not guarded.
        EXPECT_FALSE(IsCredentialGuardedTool(name)) << name;
    }
}

} // namespace
