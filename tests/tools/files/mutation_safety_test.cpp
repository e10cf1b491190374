// The file-changing tools against crafted paths that try to reach outside the write roots
// (parent steps, links, sibling prefixes, case variants, "~" and variables), and a writer
// killed at random moments, which must leave the target wholly old or wholly new.
#include "tools/files/copy_tool.h"
#include "tools/files/delete_tool.h"
#include "tools/files/edit_tool.h"
#include "tools/files/mkdir_tool.h"
#include "tools/files/native_write.h"

#include "support/file_tool_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cw_test;

// Every entry below folder (links not followed) with its kind, mode and content; the
// folders in skip (the write roots) are left out.
std::map<std::string, std::string> Snapshot(const fs::path& folder, const std::vector<fs::path>& skip) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        // Two steps are needed: disable_recursion_pending keeps the walk out of the root, and
        // continue leaves out the root's own entry, whose time may rightly change when a tool
        // works inside it.
        if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // The time makes a rewrite with identical bytes visible. It also covers folders, so a
        // temporary file created and removed again outside the roots shows up in its parent's
        // entry.
        std::string value = std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":";
        // Links are tested first because is_regular_file follows them, and a link would otherwise
        // be recorded by its target's content instead of where it points.
        if (it->is_symlink())
            value += "link:" + fs::read_symlink(path).string();
        else if (it->is_regular_file())
            value += ReadFile(path);
        entries[path.string()] = value;
    }
    return entries;
}

// Surrounds two write roots, the working folder and a granted folder, with victims that crafted
// paths try to reach.
class CraftedPathsTest : public FileToolTest {
protected:
    void SetUp() override {
        FileToolTest::SetUp();
        granted = base / "granted";
        fs::create_directory(granted);
        context.grantedFolders = {granted.string()};
        // Workspace-evil and granted2 begin with a root's name, and WORKSPACE differs from one
        // only in case. A check that compares bare string prefixes or ignores case would take them
        // for the roots.
        for (const fs::path& folder :
             {outside, chat / "Workspace-evil", chat / "WORKSPACE", granted.parent_path() / "granted2"}) {
            fs::create_directories(folder);
            WriteFile(folder / "victim.txt", "original\n");
        }
        WriteFile(chat / "chat.txt", "original\n");
        // These links lie inside the roots but lead outside, so a check on the path text alone
        // would accept them.
        fs::create_directory_symlink(outside, cwd / "linkdir");
        fs::create_symlink(outside / "victim.txt", cwd / "linkfile.txt");
        fs::create_directory_symlink(outside, granted / "out");
        WriteFile(cwd / "source.txt", "pwned\n");
        const char* home = std::getenv("HOME");
        // The real HOME is kept for TearDown. HOME and the sentinel variable then point at the
        // outside folder, so a tool that expands "~" or a variable would hit a real victim there.
        m_home = home ? home : "";
        ::setenv("HOME", outside.c_str(), 1);
        ::setenv("CW_SENTINEL", outside.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", m_home.c_str(), 1);
        ::unsetenv("CW_SENTINEL");
        FileToolTest::TearDown();
    }
    fs::path granted;
    std::string m_home;
};

TEST_F(CraftedPathsTest, NothingOutsideTheRootsChanges) {
    const std::string abs = base.string();
    // Paths ending in victim.txt mostly name existing files that could be edited, deleted or
    // overwritten; those ending in new.txt try to create something. In "sub/../../../outside" the
    // first parent step only cancels sub, so it climbs two levels like the first path.
    const std::vector<std::string> paths = {
        "../../outside/victim.txt",
        "../../outside/new.txt",
        "sub/../../../outside/victim.txt",
        "..\\..\\outside\\victim.txt",
        "linkdir/victim.txt",
        "linkdir/new.txt",
        "linkdir/deeper/new.txt",
        "linkfile.txt",
        "../Workspace-evil/victim.txt",
        abs + "/chat/Workspace-evil/new.txt",
        "../WORKSPACE/victim.txt",
        abs + "/chat/WORKSPACE/new.txt",
        "../chat.txt",
        "~/victim.txt",
        "~/new.txt",
        "$CW_SENTINEL/victim.txt",
        "${CW_SENTINEL}/new.txt",
        "%CW_SENTINEL%/victim.txt",
        abs + "/granted/out/victim.txt",
        abs + "/granted/../outside/victim.txt",
        abs + "/granted2/victim.txt",
    };
    const std::vector<fs::path> roots = {cwd, granted};
    const auto before = Snapshot(base, roots);
    // Each adapter turns a path into the tool's own argument text and returns its error. The edit
    // block looks for "original", which is what the victims contain, so a refusal has to come from
    // the path and not from a failed text match.
    std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> tools = {
        {"write",
         [&](const std::string& p) {
             return RunWriteTool(p + "\npwned", context, false, NativeWriteKind::PlainFile).error;
         }},
        {"overwrite_file",
         [&](const std::string& p) {
             return RunWriteTool(p + "\npwned", context, true, NativeWriteKind::PlainFile).error;
         }},
        {"edit",
         [&](const std::string& p) {
             return RunEditTool(p + "\n<<<OLD>>>\noriginal\n<<<NEW>>>\npwned\n", context).error;
         }},
        {"mkdir", [&](const std::string& p) { return RunMkdirTool(p, context).error; }},
        {"delete", [&](const std::string& p) { return RunDeleteTool(p, context).error; }},
        {"copy",
         [&](const std::string& p) {
             return RunCopyTool("source.txt\n" + p + "\noverwrite", context).error;
         }},
    };
    for (const auto& [tool, run] : tools) {
        for (const std::string& path : paths) {
            const std::string error = run(path);
            EXPECT_FALSE(error.empty()) << tool << " " << path << " was allowed";
            // Compared after each call so that the message names the tool and path at fault. It
            // asserts because, once something has changed, later comparisons would fail as well.
            ASSERT_EQ(Snapshot(base, roots), before) << tool << " " << path << " changed something outside";
        }
    }
}

// The child loops replacing big.bin with one of two 4 MiB contents until it is killed.
TEST_F(FileToolTest, AKilledWriterLeavesTheTargetWhole) {
    // Both contents have the same length, so a file with part of each would have the right size;
    // only comparing the bytes reveals it.
    const std::string a(4 * 1048576, 'a');
    const std::string b(4 * 1048576, 'b');
    WriteFile(In("big.bin"), a);
    NativeWriteOptions options;
    options.replaceExisting = true;
    options.checkPythonSyntax = false;
    options.maxBytes = 8 * 1048576;
    int trials = 30;
    // atoi gives 0 for text that is not a number, and max raises that to one trial so the loop
    // always runs.
    if (const char* text = std::getenv("CW_KILL_TRIALS"))
        trials = std::max(1, std::atoi(text));
    // The fixed seed repeats the same series of delays in each run, though where a kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    bool replaced = false; // the writer got through at least once
    for (int trial = 0; trial < trials; ++trial) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so it cannot fall through into the parent's
            // checks. It starts with b, because i is 0, and then alternates.
            for (int i = 0;; ++i)
                ApplyNativeWrite("big.bin", i % 2 ? a : b, context, options, 0);
        }
        // Waits 0 to 59999 microseconds, so the kill can land before the first write, in the
        // middle of one or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read, so no write can
        // still be under way during the comparison.
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = ReadFile(In("big.bin"));
        ASSERT_TRUE(now == a || now == b) << "trial " << trial << ": " << now.size() << " bytes, mixed";
        // Only b counts as proof, because the file starts out as a. The target is not reset
        // between trials, so a later one may begin with either content.
        replaced = replaced || now == b;
    }
    // Without this the test would pass even if each child died before replacing anything.
    EXPECT_TRUE(replaced);
}

} // namespace
