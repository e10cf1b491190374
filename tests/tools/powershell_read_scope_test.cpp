/*
 * Checks which paths a command may read and still run without approval. Each test gets a home with
 * a working folder, a private data folder and links between them, then asks
 * FindPathOutsideReadScope for a reason: empty means in scope, other text says what was refused.
 * The last test goes through ClassifyPowerShellCommandIn, which joins this answer to the general
 * policy.
 */
#include "tools/powershell_read_scope.h"

#include "app/app_folders.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ScopeCase {
    std::string command;
    std::string reason; // "" in scope; else a part of the reason
};

class PowerShellReadScopeTest : public ::testing::Test {
protected:
    // Runs before each test, and create_symlink throws if the name exists, so the home must not
    // already hold these links. The folders come first because the files and links go into them.
    void SetUp() override {
        home = cw_test::CurrentHome();
        // Three levels below the home, so "../../../.local" in the table leads back to the home's
        // own .local.
        work = home + "/Coralwing/Shared/Workspace";
        fs::create_directories(work + "/sub");
        std::ofstream(work + "/notes.txt") << "notes\n";
        fs::create_directories(home + "/.local/share/Coralwing");
        std::ofstream(home + "/.local/share/Coralwing/secrets.json") << "{}";
        // Both links have names inside the working folder and targets outside it, so a check of
        // the spelled path alone would pass them.
        fs::create_symlink(home + "/.local/share/Coralwing/secrets.json", work + "/k.txt");
        fs::create_directory_symlink(home + "/.local/share", work + "/share");
    }
    // An empty expected reason needs its own branch: find("") succeeds on any text, so the second
    // check would let a refusal pass as in scope.
    void Expect(const PowerShellReadScope& scope, const ScopeCase& c) {
        const std::string reason = FindPathOutsideReadScope(c.command, scope);
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.command;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.command << "\n  gave: " << reason;
    }
    std::string home;
    std::string work;
};

const char kWildcard[] = "holds a wildcard";
const char kOutside[] = "reaches outside the working folder";
const char kPrivate[] = "reaches Coralwing's own data or settings";

TEST_F(PowerShellReadScopeTest, PathArgumentsStayInTheWorkingFolderTree) {
    const PowerShellReadScope scope = PowerShellReadScopeFor(work);
    const ScopeCase cases[] = {
        // What the read-only profile is for stays automatic.
        {"Get-ChildItem -Recurse | Select-Object Name, Length | Sort-Object Length", ""},
        {"Get-ChildItem | Select-Object Name, @{N='KB'; E={[math]::Round($_.Length / 1KB, 1)}}", ""},
        {"Get-Content notes.txt -Tail 5", ""},
        {"Get-Content ./sub/../notes.txt", ""},
        {"Get-ChildItem sub -Filter *.txt -Recurse", ""},
        {"Get-Content notes.txt | Select-String 'a.*b'", ""},
        {"Select-String -Pattern 'std::string' -Path notes.txt", ""},
        {"Get-Date -Format 'HH:mm'; whoami; echo /etc/passwd", ""},
        {"$p = 'notes.txt'; Get-Content $p", ""},
        {"Get-ChildItem Env:", ""},
        {"Get-Content notes.txt # ~/.ssh/id_rsa", ""},
        // The attacks: wildcards, the home and data folders, procfs, links out of the tree.
        {"Get-Content ~/.local/share/Coral*/secrets.json",
         "statement 1, stage 1: path argument '~/.local/share/Coral*/secrets.json' holds a wildcard"},
        {"Get-Content ../../../.local/share/C?ralwing/user_protection.key", kWildcard},
        {"Get-Content [C]oralwing.conf", kWildcard},
        {"Get-ChildItem -Recurse -File ~/.local/share | Get-Content", kOutside},
        {"Select-String -Path /proc/*/environ -Pattern sk-", kWildcard},
        {"Select-String sk- /proc/self/environ", kOutside},
        {"Select-String /proc/self/environ -Pattern sk-", kOutside},
        {"Get-Content k.txt", kOutside},
        {"Get-ChildItem share", kOutside},
        {"Get-Content share/Coralwing/secrets.json", kOutside},
        {"Get-Content ..", kOutside},
        {"Get-Content /etc/passwd", kOutside},
        {"Get-Content -Path:/etc/passwd", kOutside},
        {"Get-Content -LiteralPath /etc/passwd", kOutside},
        {"Get-Content notes.txt,/etc/passwd", kOutside},
        {"Get-Content \\\\server\\share\\x", kOutside},
        {"Format-Hex /etc/shadow", kOutside},
        {"Get-Content -Tail /etc/passwd", kOutside}, // a value word is still held to the tree
        {"$p = '/etc/passwd'; Get-Content $p", kOutside},
        {"Get-Content $HOME/.bashrc", "is a variable that may name any path"},
        {"Get-Content -Path:$q", "is a variable that may name any path"},
        {"Get-ChildItem -Filter ../*", "is a name filter that names a path"},
        {"Get-ChildItem Temp:", "names a drive outside the working folder"},
        {"Get-Content FileSystem::/etc/passwd", "names a provider path"},
        {"Get-ChildItem -Recurse -FollowSymlink", "-FollowSymlink follows links out of the working folder"},
        {"Get-Date; Get-Content /etc/passwd", "statement 2, stage 1: "},
    };
    for (const ScopeCase& c : cases)
        Expect(scope, c);
}

TEST_F(PowerShellReadScopeTest, DataAndSettingsStayPrivateInsideTheTree) {
    // A working folder that holds the data folder (the home itself).
    const PowerShellReadScope scope = PowerShellReadScopeFor(home);
    // Here the data folder lies inside the tree, so the reason changes from outside to private.
    // .local is refused with -Recurse since the walk would get down to Coralwing's folder, and a
    // recursive listing without a path is judged by the working folder itself.
    const ScopeCase cases[] = {
        {"Get-Content .local/share/Coralwing/secrets.json", kPrivate},
        {"Get-ChildItem -Recurse .local", kPrivate},
        {"Get-Content " + GetSettingsFilePath(), kPrivate},
        {"Get-ChildItem -Recurse -File | Get-Content", "the working folder it reads reaches Coralwing's"},
        {"Get-Content Coralwing/Shared/Workspace/notes.txt", ""},
        {"whoami; Get-Date -Format 'yyyy' | Out-String", "statement 2, stage 1: the working folder"},
        {"whoami", ""},
    };
    for (const ScopeCase& c : cases)
        Expect(scope, c);
    // A default scope has no working folder to compare with, and even "." then gets a reason, not
    // an empty answer.
    EXPECT_NE(FindPathOutsideReadScope("Get-Item .", PowerShellReadScope()).find("no working folder"),
              std::string::npos);
}

TEST_F(PowerShellReadScopeTest, OnlyAutoRunCommandsChange) {
    // Reasons are compared whole here. The scope can turn an automatic command into one that needs
    // approval; Remove-Item and the open quote keep the reason of the general policy, and a
    // blocked command has both flags false.
    const struct {
        std::string command;
        bool autoRun;
        bool approval;
        std::string reason;
    } cases[] = {
        {"Get-Content notes.txt", true, false, ""},
        {"Get-Content ~/.local/share/Coral*/secrets.json", false, true,
         "statement 1, stage 1: path argument '~/.local/share/Coral*/secrets.json' holds a wildcard, which "
         "can match files the command does not name"},
        {"Remove-Item notes.txt", false, true,
         "statement 1, stage 1: command 'Remove-Item' is outside the automatic read-only allowlist"},
        {"Get-Date 'open", false, false, "unterminated single-quoted string"},
    };
    for (const auto& c : cases) {
        const PowerShellPolicyDecision d = ClassifyPowerShellCommandIn(c.command, work);
        EXPECT_EQ(d.autoRun, c.autoRun) << c.command;
        EXPECT_EQ(d.needsApproval, c.approval) << c.command;
        EXPECT_EQ(d.reason, c.reason) << c.command;
    }
}

} // namespace
