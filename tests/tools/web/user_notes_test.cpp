#include "tools/web/user_notes.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

namespace {

const std::string kFrontMatter =
    "---\ndescription: Saved paths, names, handles, and short facts (one per line)\n---\n\n";

struct NameCase {
    std::string name;
    bool ok;
    std::string result; // relPath or error
};

TEST(NoteFileName, NormalizesOrRefuses) {
    const std::string absolute = "use a name relative to the Notes folder (for example paths.md or "
                                 "mac-mini/setup-log.md), not an absolute path";
    const NameCase cases[] = {
        {"notes\\mac-mini\\setup-log.md", true, "mac-mini/setup-log.md"},
        {"NOTES/todo", true, "todo.md"},
        {" 'sub/x' ", true, "sub/x.md"},
        {"`a.MD`", true, "a.MD"},
        {" sub / x.md ", true, "sub/x.md"},
        {"a\\b\\c.md", false, "notes files may be at most one subfolder deep (folder/file.md)"},
        {"C:\\x.md", false, absolute},
        {"\\x.md", false, absolute},
        {"/etc/x.md", false, absolute},
        {".hidden.md", false, "invalid path component in '.hidden.md'"},
        {"..\\x.md", false, "invalid path component in '..\\x.md'"},
        {"a//x.md", false, "notes files may be at most one subfolder deep (folder/file.md)"},
        {"sub/", false, "invalid path component in 'sub/'"},
        {"x.txt", false, "notes files must be .md files"},
        {".md", false, "invalid path component in '.md'"},
        {"a.b", false, "notes files must be .md files"},
        {"what?.md", false, "file name contains a character Windows does not allow"},
        {"tab\there.md", false, "file name contains a character Windows does not allow"},
        {"\"\"", false, "empty file name"},
        {"notes/", false, "empty file name"},
    };
    for (const NameCase& c : cases) {
        std::string relPath = "stale", error = "stale";
        EXPECT_EQ(NormalizeNoteFileName(c.name, relPath, error), c.ok) << c.name;
        EXPECT_EQ(c.ok ? relPath : error, c.result) << c.name;
        EXPECT_EQ(c.ok ? error : relPath, "") << c.name;
    }
}

struct ArgsCase {
    std::string args;
    std::string file;
    bool explicitFile;
    std::string entry;
    std::string error;
};

TEST(NotesAppendArgs, ReadsTheFileLineAndTheEntry) {
    const ArgsCase cases[] = {
        {"  fact one  ", "paths.md", false, "fact one", ""},
        {"\r\n\n File: sub/log\r\nline a\r\nline b\n", "sub/log.md", true, "line a\nline b", ""},
        {"FILE:paths.md", "paths.md", true, "", ""},
        {"file : x.md\nfact", "paths.md", false, "file : x.md\nfact", ""},
        {"file: a/b/c.md\nfact", "", false, "",
         "notes_append: bad 'file:' line -- notes files may be at most one subfolder deep (folder/file.md)."},
        {"", "paths.md", false, "", ""},
    };
    for (const ArgsCase& c : cases) {
        const NotesAppendArgs parsed = ParseNotesAppendArgs(c.args);
        EXPECT_EQ(parsed.file, c.file) << c.args;
        EXPECT_EQ(parsed.explicitFile, c.explicitFile) << c.args;
        EXPECT_EQ(parsed.entry, c.entry) << c.args;
        EXPECT_EQ(parsed.error, c.error) << c.args;
    }
}

TEST(NoteBullet, JoinsNonEmptyLines) {
    EXPECT_EQ(FormatNoteBullet("first\n\n  second \r\nthird"), "- first\n  second\n  third");
    EXPECT_EQ(CountNonEmptyLines("a\n \n\tb\r\n"), 2u);
}

class NotesTest : public ::testing::Test {
protected:
    std::string Folder() const { return GetNotesFolder(); }
    std::string File(const std::string& name) const { return Folder() + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(File(name)).parent_path());
        Spit(File(name), text);
    }
};

TEST_F(NotesTest, FolderLiesInTheUserRoot) {
    EXPECT_EQ(GetNotesFolder(), cw_test::CurrentHome() + "/Coralwing/Notes");
    EXPECT_EQ(GetUserDataRoot(), cw_test::CurrentHome() + "/Coralwing");
}

TEST_F(NotesTest, FirstSaveWritesTheFrontMatterAndRepeatIsAlreadySaved) {
    ToolRunOutput first = AppendNote("NAS is at 10.0.0.5");
    EXPECT_EQ(first.chips, (std::vector<std::string>{"saved", "paths.md", "103 B total"}));
    EXPECT_EQ(first.output, "- NAS is at 10.0.0.5\n");
    EXPECT_EQ(first.outputLanguage, "markdown");
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(kFrontMatter.size(), 82u);
    EXPECT_EQ(Slurp(File("paths.md")), kFrontMatter + "- NAS is at 10.0.0.5\n");

    ToolRunOutput again = AppendNote("file: paths.md\n  NAS is at 10.0.0.5 ");
    EXPECT_EQ(again.chips, (std::vector<std::string>{"already saved", "paths.md"}));
    EXPECT_EQ(again.output, "- NAS is at 10.0.0.5\n");
    EXPECT_EQ(Slurp(File("paths.md")), kFrontMatter + "- NAS is at 10.0.0.5\n");

    // A bullet that only begins an existing one is not a duplicate.
    EXPECT_EQ(AppendNote("NAS is at 10.0").chips[0], "saved");
    EXPECT_EQ(Slurp(File("paths.md")), kFrontMatter + "- NAS is at 10.0.0.5\n- NAS is at 10.0\n");
}

TEST_F(NotesTest, AppendsToExistingFilesAsTheyAre) {
    struct Case {
        const char* name;
        std::string before;
        std::string entry;
        std::string after;
    };
    const Case cases[] = {
        {"no final line feed", "# Log\n- a", "b", "# Log\n- a\n- b\n"},
        {"crlf kept", "# Log\r\n- a\r\n", "b\n\nc", "# Log\r\n- a\r\n- b\n  c\n"},
        {"empty named file gets no front matter", "", "b", "- b\n"},
        {"crlf duplicate", "- a\r\n  b\r\n", "a\nb", "- a\r\n  b\r\n"},
    };
    for (const Case& c : cases) {
        Write("sub/log.md", c.before);
        const ToolRunOutput out = AppendNote("file: sub/log.md\n" + c.entry);
        EXPECT_EQ(out.error, "") << c.name;
        EXPECT_EQ(Slurp(File("sub/log.md")), c.after) << c.name;
    }
    Write("paths.md", "");
    AppendNote("x");
    EXPECT_EQ(Slurp(File("paths.md")), kFrontMatter + "- x\n");
}

TEST_F(NotesTest, RefusesWithoutSaving) {
    const std::string folder = GetNotesFolder();
    const std::string tooLong =
        "notes_append holds short facts only (max 300 characters and 3 lines; this entry has 301 characters, "
        "1 "
        "lines). Nothing was saved.\nIf this is one fact, shorten it. If it is longer material (setup "
        "history, "
        "project details, a procedure), put it in its own notes file instead: create it with write under " +
        folder +
        " (for example mac-mini/setup-log.md), starting with a frontmatter description line. The notes index "
        "lists it automatically.";
    const std::string missing = "Notes file 'gone.md' does not exist. Nothing was saved.\nShort facts go to "
                                "paths.md (omit the file: line). To start a new subject file, create it with "
                                "write under " +
                                folder + " with a frontmatter description, then append to it.";
    struct Case {
        std::string args;
        std::string chip;
        std::string error;
    };
    const Case cases[] = {
        {"file: ../x.md\nfact", "failed",
         "notes_append: bad 'file:' line -- invalid path component in '../x.md'."},
        {"file: paths.md\n \n", "failed", "notes_append requires a non-empty entry"},
        {std::string(301, 'a'), "too long", tooLong},
        {"file: gone.md\nfact", "failed", missing},
        {"file: sub/gone\nfact", "failed",
         "Notes file 'sub/gone.md' does not exist. Nothing was saved.\nShort facts go to paths.md (omit the "
         "file: "
         "line). To start a new subject file, create it with write under " +
             folder + " with a frontmatter description, then append to it."},
    };
    for (const Case& c : cases) {
        const ToolRunOutput out = AppendNote(c.args);
        EXPECT_EQ(out.chips, (std::vector<std::string>{c.chip})) << c.args;
        EXPECT_EQ(out.error, c.error) << c.args;
        EXPECT_EQ(out.output, "") << c.args;
    }
    EXPECT_FALSE(fs::exists(folder));

    // Four short lines are too many; 300 three-byte characters are not too many.
    EXPECT_EQ(AppendNote("a\nb\nc\nd").chips[0], "too long");
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xE2\x82\xAC";
    EXPECT_EQ(AppendNote(wide).chips[0], "saved");
}

TEST_F(NotesTest, KeepsTheModeOfAReplacedFile) {
    Write("log.md", "- a\n");
    ::chmod(File("log.md").c_str(), 0644);
    ASSERT_EQ(AppendNote("file: log.md\nb").chips[0], "saved");
    struct stat st {};
    ASSERT_EQ(::stat(File("log.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Slurp(File("log.md")), "- a\n- b\n");
}

TEST_F(NotesTest, AChangeBeforeTheRenameIsAConflict) {
    Write("log.md", "- a\n");
    SetNotesAppendHookForTesting([&] { Spit(File("log.md"), "- a\n- other\n"); });
    const ToolRunOutput out = AppendNote("file: log.md\nb");
    SetNotesAppendHookForTesting(nullptr);
    EXPECT_EQ(out.chips, (std::vector<std::string>{"conflict"}));
    EXPECT_NE(out.error.find("\nNothing was saved."), std::string::npos) << out.error;
    EXPECT_EQ(Slurp(File("log.md")), "- a\n- other\n");
    for (const auto& entry : fs::directory_iterator(Folder()))
        EXPECT_EQ(entry.path().filename(), "log.md"); // no staged file left behind
}

TEST_F(NotesTest, RefusesALinkedNotesFile) {
    fs::create_directories(Folder());
    Spit(cw_test::CurrentHome() + "/elsewhere.md", "- a\n");
    fs::create_symlink(cw_test::CurrentHome() + "/elsewhere.md", File("link.md"));
    const ToolRunOutput out = AppendNote("file: link.md\nb");
    EXPECT_EQ(out.chips, (std::vector<std::string>{"blocked"}));
    EXPECT_EQ(Slurp(cw_test::CurrentHome() + "/elsewhere.md"), "- a\n");
}

struct DescriptionCase {
    const char* label;
    std::string text;
    std::string description;
};

TEST_F(NotesTest, ReadsOneLineDescriptions) {
    const std::string wide = std::string(159, 'a') + "\xC3\xA9" + "tail";
    const DescriptionCase cases[] = {
        {"quoted front matter", "---\ndescription: \"Home network\"\n---\n- a\n", "Home network"},
        {"heading", "\xEF\xBB\xBF\n## Setup   log \n- a\n", "Setup log"},
        {"bullet", "\n- first fact\n", "first fact"},
        {"unclosed front matter", "---\nname: x\ndescription: 'Kept'\nbody\n", "Kept"},
        {"crlf front matter", "---\r\ndescription: Windows lines\r\n---\r\n", "Windows lines"},
        {"empty", "", ""},
        {"only a fence", "---\n", ""},
        {"long ascii", "# " + std::string(200, 'x'), std::string(160, 'x') + "..."},
        {"character across the cut", "# " + wide, std::string(159, 'a') + "..."},
        {"front matter cut", "---\ndescription: " + std::string(200, 'd') + "\n---\n",
         std::string(160, 'd') + "..."},
    };
    fs::create_directories(Folder());
    for (const DescriptionCase& c : cases) {
        Spit(File("d.md"), c.text);
        EXPECT_EQ(ReadNoteDescription(File("d.md")), c.description) << c.label;
    }
    EXPECT_EQ(ReadNoteDescription(File("missing.md")), "");
}

} // namespace
