// The write family (write, overwrite_file, write_powershell_script) and mkdir: their texts,
// chips and refusals, the staged file that never remains after a refusal, and the modes and
// owners a written file ends with.
#include "tools/files/mkdir_tool.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/files/native_write.h"

#include "support/file_tool_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cw_test;

const std::string kHint =
    "Use overwrite_file to replace the whole file, or edit for a small unique text replacement.";

// The names in folder that look like staged files.
std::vector<std::string> StagedLeftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".coralwing-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

class WriteToolsTest : public FileToolTest {
protected:
    FileChangeOutput Write(const std::string& args) {
        return RunWriteTool(args, context, false, NativeWriteKind::PlainFile);
    }
    FileChangeOutput Overwrite(const std::string& args) {
        return RunWriteTool(args, context, true, NativeWriteKind::PlainFile);
    }
    FileChangeOutput Script(const std::string& args) {
        return RunWriteTool(args, context, true, NativeWriteKind::PowerShellScript);
    }
};

TEST_F(WriteToolsTest, SuccessTextsChipsAndFileCards) {
    const FileChangeOutput empty = Write("empty.txt");
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(ChipsWithoutTime(empty.chips), (std::vector<std::string>{"created", "empty"}));
    EXPECT_EQ(empty.output, "Wrote empty file to " + In("empty.txt") + "\n");
    EXPECT_EQ(ReadFile(In("empty.txt")), "");

    const FileChangeOutput hello = Write("hello.txt\nhello");
    EXPECT_EQ(ChipsWithoutTime(hello.chips), (std::vector<std::string>{"created", "6 B", "1 lines"}));
    EXPECT_EQ(ReadFile(In("hello.txt")), "hello\n");
    EXPECT_EQ(hello.changedPath, In("hello.txt"));
    EXPECT_EQ(hello.displayName, "hello.txt");
    EXPECT_EQ(hello.bytes, 6u);
    EXPECT_EQ(hello.lines, 1);

    // overwrite_file's words follow the tool, also for a file that did not exist.
    const FileChangeOutput fresh = Overwrite("sub dir/../new.txt\na\nb\n");
    EXPECT_EQ(fresh.error, "");
    EXPECT_EQ(ChipsWithoutTime(fresh.chips), (std::vector<std::string>{"overwritten", "4 B", "2 lines"}));
    EXPECT_EQ(fresh.output, "Overwrote 4 B to " + In("new.txt") + "\n");

    // Missing parents are created first and named.
    const FileChangeOutput deep = Write("a/b/c.txt\nx");
    EXPECT_EQ(deep.error, "");
    EXPECT_EQ(deep.output, "Created folder " + In("a/b") + "\nWrote 2 B to " + In("a/b/c.txt") + "\n");

    // Over a 0-byte file, empty content is fine; a .PS1 name is a PowerShell script.
    EXPECT_EQ(ChipsWithoutTime(Overwrite("empty.txt").chips),
              (std::vector<std::string>{"overwritten", "empty"}));
    EXPECT_EQ(Script("Run.PS1\nWrite-Output 1").error, "");
    EXPECT_EQ(Write("tool.py\nprint('ok')").error, "");
    EXPECT_TRUE(StagedLeftovers(cwd).empty());
}

TEST_F(WriteToolsTest, Refusals) {
    WriteFile(In("taken.txt"), "old");
    fs::create_directory(In("folder"));
    const std::string big(1048577, 'x');
    struct Case {
        const char* label;
        std::function<FileChangeOutput()> run;
        std::vector<std::string> chips;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"blank path line",
         [&] { return Write("   \ncontent"); },
         {"failed"},
         "write requires a path on the first line of <args>."},
        {"blank path line (replace)",
         [&] { return Script("\t\ncontent"); },
         {"failed"},
         "overwrite_file requires a path on the first line of <args>."},
        {"cap",
         [&] { return Write("big.txt\n" + big); },
         {"too large"},
         "Content exceeds write cap: 1.00 MB (max 1.00 MB)."},
        {"exists",
         [&] { return Write("taken.txt\nnew"); },
         {"exists"},
         "File or directory already exists: " + In("taken.txt") + ".\n" + kHint},
        {"empty over non-empty",
         [&] { return Overwrite("taken.txt"); },
         {"blocked"},
         "overwrite_file received EMPTY content for an existing non-empty file, so nothing was changed: " +
             In("taken.txt") +
             "\nSend the full new file contents (native calls: the \"content\" string parameter; text calls: "
             "content on the lines after the path). To make the file empty on purpose, delete it and write "
             "it "
             "again."},
        {"folder",
         [&] { return Overwrite("folder\nx"); },
         {"blocked"},
         "Refuses to overwrite a directory: " + In("folder")},
        {"script of another type",
         [&] { return Script("notes.txt\nx"); },
         {"blocked"},
         "write_powershell_script only creates or replaces .ps1 files."},
        {"script to a missing folder",
         [&] { return Script("nowhere/run.ps1\nx"); },
         {"failed"},
         "Folder does not exist: " + In("nowhere") + "."},
        {"unsafe leaf",
         [&] { return Write("a..b.txt\nx"); },
         {"blocked"},
         "Filename 'a..b.txt' has characters or a shape that aren't safe on Windows. Try 'a__b.txt'."},
        {"unsafe shape",
         [&] { return Write("what?.txt\nx"); },
         {"blocked"},
         "Unsafe or unsupported mutation path. Use an ordinary absolute path without device names, streams "
         "or "
         "ambiguous components."},
        {"outside the roots",
         [&] { return Write((outside / "x.txt").string() + "\nx"); },
         {"blocked"},
         "Refuses to write outside the allowed write roots.\n  resolved: " + (outside / "x.txt").string() +
             "\n  cwd:      " + cwd.string()},
    };
    for (const Case& c : cases) {
        const FileChangeOutput out = c.run();
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.label;
        EXPECT_EQ(out.error, c.error) << c.label;
        EXPECT_EQ(out.changedPath, "") << c.label;
    }
    for (const char* name : {"run.bat", "app.exe", "book.xlsm", "tool.pyw", "run.ps1"}) {
        const FileChangeOutput out = Write(std::string(name) + "\nx");
        EXPECT_EQ(ChipsWithoutTime(out.chips), (std::vector<std::string>{"blocked"})) << name;
        EXPECT_EQ(out.error.rfind("Refuses to create files with executable or scriptable extensions.", 0), 0u)
            << name;
    }
    EXPECT_EQ(Overwrite("run.bat\nx").error.rfind("Refuses to overwrite files with executable", 0), 0u);
    EXPECT_EQ(ReadFile(In("taken.txt")), "old");
    EXPECT_FALSE(fs::exists(In("big.txt")));
    EXPECT_FALSE(fs::exists(outside / "x.txt"));

    // Another change holding the lock: refused at once.
    NativeMutationGuard held;
    const FileChangeOutput locked = Write("later.txt\nx");
    EXPECT_EQ(ChipsWithoutTime(locked.chips), (std::vector<std::string>{"blocked"}));
    EXPECT_EQ(locked.error.rfind("Another native file change is in progress.", 0), 0u);
    EXPECT_TRUE(StagedLeftovers(base).empty());
}

TEST_F(WriteToolsTest, APythonSyntaxErrorLandsNowhere) {
    const FileChangeOutput bad = Write("broken.py\ndef f(:\n    pass");
    EXPECT_EQ(ChipsWithoutTime(bad.chips), (std::vector<std::string>{"failed", "syntax error"}));
    EXPECT_EQ(bad.error.rfind("Python syntax check failed; the file was not created.\n\n", 0), 0u)
        << bad.error;
    EXPECT_NE(bad.error.find("SyntaxError"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find(In("broken.py")), std::string::npos)
        << "the report names the target, not the staging";
    EXPECT_EQ(bad.error.find(".coralwing-"), std::string::npos) << bad.error;
    EXPECT_FALSE(fs::exists(In("broken.py")));

    WriteFile(In("kept.py"), "x = 1\n");
    const FileChangeOutput over = Overwrite("kept.py\nif True:\n\tx = 1\n        y = 2\n");
    EXPECT_EQ(over.error.rfind("Python syntax check failed; the file was not overwritten.", 0), 0u)
        << over.error;
    EXPECT_EQ(ReadFile(In("kept.py")), "x = 1\n");
    EXPECT_TRUE(StagedLeftovers(base).empty());
}

TEST_F(WriteToolsTest, ModesAndOwnersOfWrittenFiles) {
    WriteFile(In("build.sh"), "echo old\n");
    ::chmod(In("build.sh").c_str(), 0755);
    ASSERT_EQ(Overwrite("build.sh\necho new").error, "");
    struct stat st {};
    ASSERT_EQ(::stat(In("build.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(In("build.sh")), "echo new\n");

    const mode_t previous = ::umask(022);
    const FileChangeOutput fresh = Write("fresh.txt\nx");
    ::umask(previous);
    ASSERT_EQ(fresh.error, "");
    ASSERT_EQ(::stat(In("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    if (::geteuid() == 0) {
        // A superuser's replace gives the file its owner and group back.
        WriteFile(In("theirs.txt"), "old\n");
        ASSERT_EQ(::chown(In("theirs.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(Overwrite("theirs.txt\nnew").error, "");
        ASSERT_EQ(::stat(In("theirs.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

class MkdirToolTest : public FileToolTest {};

TEST_F(MkdirToolTest, TextsAndRefusals) {
    WriteFile(In("file"), "x");
    fs::create_directory(In("there"));
    struct Case {
        std::string args;
        std::vector<std::string> chips;
        std::string output;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"\n  there  \n", {"exists"}, "Directory already exists: " + In("there") + "\n", ""},
        {"one", {"created"}, "Created directory " + In("one") + "\n", ""},
        {"two/levels",
         {"created"},
         "Created directory " + In("two/levels") + " (including 1 intermediate directory)\n",
         ""},
        {"t/h/ree",
         {"created"},
         "Created directory " + In("t/h/ree") + " (including 2 intermediate directories)\n",
         ""},
        {"", {"failed"}, "", "mkdir requires a directory path in <args>."},
        {"file", {"failed"}, "", "A file already exists at this path: " + In("file")},
        {"file/below", {"blocked"}, "", "A parent path is not a directory (errno 20: Not a directory)."},
        {"x..y/z",
         {"blocked"},
         "",
         "Directory name 'x..y' has characters or a shape that aren't safe on Windows."},
        {"bad?/z",
         {"blocked"},
         "",
         "Unsafe or unsupported mutation path. Use an ordinary absolute path without device names, streams "
         "or "
         "ambiguous components."},
        {"line\nfeed",
         {"blocked"},
         "",
         "Unsafe or unsupported mutation path. Use an ordinary absolute path without device names, streams "
         "or "
         "ambiguous components."},
        {(outside / "o").string(),
         {"blocked"},
         "",
         "Refuses to create directories outside the allowed write roots.\n  resolved: " +
             (outside / "o").string() + "\n  cwd:      " + cwd.string()},
    };
    for (const Case& c : cases) {
        const ToolRunOutput out = RunMkdirTool(c.args, context);
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.args;
        EXPECT_EQ(out.output, c.output) << c.args;
        EXPECT_EQ(out.error, c.error) << c.args;
        EXPECT_EQ(out.outputLanguage, "") << c.args;
    }
    EXPECT_TRUE(fs::is_directory(In("t/h/ree")));
    EXPECT_FALSE(fs::exists(In("x..y")));
}

TEST_F(MkdirToolTest, AChainAboveEveryRootCreatesNothingAndAProjectNameGoesToTheProject) {
    context.grantedFolders = {(outside / "gone" / "granted").string()};
    const ToolRunOutput out = RunMkdirTool((outside / "gone" / "granted" / "x").string(), context);
    EXPECT_EQ(ChipsWithoutTime(out.chips), (std::vector<std::string>{"blocked"}));
    EXPECT_EQ(out.error, "A missing parent directory is outside the granted write roots: " +
                             (outside / "gone").string());
    EXPECT_FALSE(fs::exists(outside / "gone"));

    // A granted folder that is missing while its parent exists is created itself.
    context.grantedFolders = {(outside / "granted").string()};
    EXPECT_EQ(RunMkdirTool((outside / "granted" / "x").string(), context).error, "");
    EXPECT_TRUE(fs::is_directory(outside / "granted" / "x"));

    const fs::path project = base / "project";
    fs::create_directory(project);
    context.projectRoot = project.string();
    const ToolRunOutput made = RunMkdirTool("outputs/reports", context);
    EXPECT_EQ(made.error, "");
    EXPECT_TRUE(fs::is_directory(project / "outputs" / "reports"));
}

} // namespace
