// edit: the argument grammar, the break style of the inserted block, the diff, and the
// executor's refusals and conflicts.
#include "tools/files/edit_tool.h"

#include "support/file_tool_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cw_test;

// Expected when no line is exactly the OLD sentinel: in the table, a path with nothing but its
// break, a sentinel with a trailing space, and one with text in front. A path without any break
// gets a different message.
const char kGrammar[] =
    "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text being "
    "replaced\n  <<<NEW>>>\n  text replacing it\n  </args>";

TEST(ParseEditArgs, Table) {
    struct Case {
        std::string args;
        std::string path, oldText, newText, error;
    };
    // The break before <<<NEW>>> belongs to the sentinel, so "x\n<<<NEW>>>" gives x, while a break
    // after the new text is kept and "y\n" stays two bytes. CRLF input comes out with LF. The note
    // line between path and sentinel is dropped without an error.
    const std::vector<Case> cases = {
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny\n", "a.txt", "x", "y\n", ""},
        {"a.txt  \r\nnote\r\n<<<OLD>>>\r\nx\r\nz\r\n<<<NEW>>>", "a.txt", "x\nz", "", ""},
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny", "a.txt", "x", "y", ""},
        {"", "", "", "", "edit args are empty."},
        {"a.txt", "", "", "",
         "edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks."},
        {"  \n<<<OLD>>>\nx\n<<<NEW>>>\n", "", "", "", "edit requires a path on the first line of <args>."},
        {"a.txt\n", "", "", "", kGrammar},
        {"a.txt\n<<<OLD>>> \nx\n<<<NEW>>>\n", "", "", "", kGrammar},
        {"a.txt\nsay <<<OLD>>>\nx\n<<<NEW>>>\n", "", "", "", kGrammar},
        {"a.txt\n<<<OLD>>>", "", "", "", "missing <<<NEW>>> sentinel after <<<OLD>>>."},
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>> \n", "", "", "", "missing <<<NEW>>> sentinel."},
        {"a.txt\n<<<OLD>>>\n\n<<<NEW>>>\ny", "", "", "",
         "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding context that "
         "it "
         "appears exactly once in the file. To prepend, include the file's first line as OLD and "
         "your-prepended-text + that line as NEW."},
        {"a.txt\n<<<OLD>>>\n<<<NEW>>>\ny", "", "", "",
         "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding context that "
         "it "
         "appears exactly once in the file. To prepend, include the file's first line as OLD and "
         "your-prepended-text + that line as NEW."},
    };
    for (const Case& c : cases) {
        const EditArgs parsed = ParseEditArgs(c.args);
        EXPECT_EQ(parsed.ok, c.error.empty()) << c.args;
        EXPECT_EQ(parsed.error, c.error) << c.args;
        // After a failure the other fields are not compared, so the paths and texts in the error
        // rows are placeholders and promise nothing about what the parser leaves there.
        if (parsed.ok) {
            EXPECT_EQ(parsed.path, c.path) << c.args;
            EXPECT_EQ(parsed.oldText, c.oldText) << c.args;
            EXPECT_EQ(parsed.newText, c.newText) << c.args;
        }
    }
}

TEST(EditText, BreakStyleOfTheInsertedBlock) {
    struct Case {
        std::string content;
        std::string oldText; // located in content
        bool crlf;
    };
    // Breaks inside the match decide first: the third row has one CRLF against two LF and gives
    // LF. Text around the match matters when the match itself holds no break, as in the last four
    // rows.
    const std::vector<Case> cases = {
        {"a\r\nb\r\nc\r\n", "b\r\n", true},
        {"a\r\nb\nc\r\nd\ne\r\n", "b\nc\r\nd\ne\r\n", true}, // two CRLF, two LF: the tie is CRLF
        {"a\nb\r\nc\nd\n", "b\r\nc\nd\n", false},
        {"one line", "line", false},  // no break anywhere: LF
        {"ab\r\ncd\nef", "c", false}, // the first break after the match decides
        {"ab\r\ncd", "d", true},      // else the last break before it
        {"\nx", "x", false},          // an LF at the very start is plain
    };
    for (const Case& c : cases) {
        const size_t start = c.content.find(c.oldText);
        // An absent oldText would give npos, and adding its size would wrap around to a
        // meaningless end offset, so the test stops here. find returns the first occurrence, which
        // is the match each row means.
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(ShouldUseCrlf(c.content, start, start + c.oldText.size()), c.crlf) << c.content;
    }
    std::vector<uint64_t> map;
    EXPECT_EQ(NormalizeCrlfWithOffsetMap("a\r\nb\rc", map), "a\nb\rc");
    // Entry i is the offset in the original text of normalized byte i. The LF at index 1 stands
    // for the pair at 1 and 2 and maps to 1, so b maps to 3. The lone CR is kept, and a final
    // entry, 6, maps the end of the text, so that a match reaching the end has an end offset too.
    EXPECT_EQ(map, (std::vector<uint64_t>{0, 1, 3, 4, 5, 6}));
    // Overlapping matches count: aa starts at 0, 1 and 2 in aaaa. An OLD block that overlaps
    // itself is therefore ambiguous.
    EXPECT_EQ(CountOccurrences("aaaa", "aa"), 3u);
    // Counting stops at 16, however many matches follow. The "16 or more places" refusal further
    // down rests on this cap.
    EXPECT_EQ(CountOccurrences(std::string(40, 'a'), "a"), 16u);
    // A final break ends the last line and does not open an empty one after it, so a lone break is
    // one empty line and empty text has no lines.
    EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitLines("\n"), (std::vector<std::string>{""}));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(EditText, DiffWithContextAndCaps) {
    size_t removed = 0;
    size_t added = 0;
    const std::string text = "1\n2\n3\n4\nold\n6\n7\n8\n9\n";
    EXPECT_EQ(BuildEditDiff(text, text.find("old"), 3, "new", removed, added),
              " 2\n 3\n 4\n-old\n+new\n 6\n 7\n 8\n");
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(added, 1u);

    // 30 lines replaced by 25.
    std::string before;
    for (int i = 1; i <= 30; ++i)
        before += "o" + std::to_string(i) + "\n";
    std::string after;
    for (int i = 1; i <= 25; ++i)
        after += "n" + std::to_string(i) + "\n";
    // The whole text is replaced, so there is no context to show. The counters still hold 1 from
    // the call above and must be set, not added to, or removed would come out as 31.
    const std::string diff = BuildEditDiff(before, 0, before.size(), after, removed, added);
    // The counts cover the omitted lines as well; the caps shorten the printed diff and leave the
    // chips' numbers true.
    EXPECT_EQ(removed, 30u);
    EXPECT_EQ(added, 25u);
    std::string expected;
    for (int i = 1; i <= 10; ++i)
        expected += "-o" + std::to_string(i) + "\n";
    // Each side is cut by itself to its first ten and last ten lines. 30 removed lines leave out
    // 11 to 20, which is 10; 25 added lines leave out 11 to 15, which is 5.
    expected += "-[... 10 more lines omitted ...]\n";
    for (int i = 21; i <= 30; ++i)
        expected += "-o" + std::to_string(i) + "\n";
    for (int i = 1; i <= 10; ++i)
        expected += "+n" + std::to_string(i) + "\n";
    expected += "+[... 5 more lines omitted ...]\n";
    for (int i = 16; i <= 25; ++i)
        expected += "+n" + std::to_string(i) + "\n";
    EXPECT_EQ(diff, expected);
}

class EditToolTest : public FileToolTest {
protected:
    // Builds the text form of a call. The parser drops the break put before <<<NEW>>>, so oldText
    // arrives as given, and nothing is added after newText, so a caller who wants a final break
    // must pass it.
    ToolRunOutput Edit(const std::string& file, const std::string& oldText, const std::string& newText) {
        return RunEditTool(file + "\n<<<OLD>>>\n" + oldText + "\n<<<NEW>>>\n" + newText, context);
    }
};

TEST_F(EditToolTest, EditsKeepTheFilesBreaksAndMode) {
    // The mode is set before the edit, so the stat below shows whether rewriting the file carried
    // it over.
    WriteFile(In("crlf.txt"), "alpha\r\nbeta\r\ngamma\r\n");
    ::chmod(In("crlf.txt").c_str(), 0640);
    // beta holds no break, so the CRLF that follows it decides, and the LF inside the new text is
    // written as CRLF. The diff is still shown with plain LF.
    const ToolRunOutput out = Edit("crlf.txt", "beta", "BETA\nmore");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(ChipsWithoutTime(out.chips), (std::vector<std::string>{"edited", "1-", "2+"}));
    EXPECT_EQ(out.outputLanguage, "diff");
    EXPECT_EQ(out.output, " alpha\n-beta\n+BETA\n+more\n gamma\n");
    EXPECT_EQ(ReadFile(In("crlf.txt")), "alpha\r\nBETA\r\nmore\r\ngamma\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(In("crlf.txt").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // With no break anywhere in the file, the inserted LF is written as it is.
    WriteFile(In("one.txt"), "left middle right");
    EXPECT_EQ(Edit("one.txt", "middle", "a\nb").error, "");
    EXPECT_EQ(ReadFile(In("one.txt")), "left a\nb right");

    // A .ps1 file is classed as executable, yet edit lets it through, unlike run.bat in the
    // refusals and unlike delete, which blocks both.
    WriteFile(In("run.ps1"), "Write-Output 1\n");
    EXPECT_EQ(Edit("run.ps1", "1", "2").error, "");
    EXPECT_EQ(ReadFile(In("run.ps1")), "Write-Output 2\n");
}

TEST_F(EditToolTest, Refusals) {
    WriteFile(In("twice.txt"), "1\n2\nx\n4\n5\n6\n7\n8\nx\n");
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "y\n";
    WriteFile(In("many.txt"), many);
    WriteFile(In("run.bat"), "echo\n");
    // The length must be given: the literal contains NUL bytes, and a string built from the bare
    // pointer would end after a.
    WriteFile(In("utf16.txt"), std::string("a\0b\0", 4));
    // Exactly 1048576 bytes, which is the cap, with a single b at the end. Replacing b by bc gives
    // 1048577 and is refused, although both sizes print as 1.00 MB.
    WriteFile(In("full.txt"), std::string(1048575, 'a') + "b");
    WriteFile(In("plain.txt"), "plain\n");
    fs::create_directory(In("folder"));
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(In("pipe.txt").c_str(), 0600), 0);
    struct Case {
        std::string file, oldText, newText;
        std::vector<std::string> chips;
        std::string error;
    };
    // A missing file in an existing folder is chipped "missing" and points to write, while a
    // missing parent folder is "failed". The 20 matches in many.txt are reported as 16+ with the
    // first 16 line numbers, because the search stops there.
    const std::vector<Case> cases = {
        {"twice.txt",
         "x",
         "z",
         {"ambiguous", "2x"},
         "OLD string matches 2 places in " + In("twice.txt") +
             " (lines 3, 9).\nAdd more surrounding context to your OLD block so it identifies exactly one "
             "location."},
        {"many.txt",
         "y",
         "z",
         {"ambiguous", "16+x"},
         "OLD string matches 16 or more places in " + In("many.txt") +
             " (lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).\nAdd more surrounding context "
             "to your "
             "OLD block so it identifies exactly one location."},
        {"plain.txt",
         "absent",
         "z",
         {"not found"},
         "OLD string not found in file: " + In("plain.txt") +
             ".\nThe match is byte-for-byte (with line endings normalized to LF). If the file has "
             "indentation or "
             "whitespace different from your OLD block, copy the exact text from a read of the file first."},
        {"run.bat",
         "echo",
         "x",
         {"blocked"},
         "Refuses to edit files with executable or scriptable extensions (PowerShell .ps1 scripts are the "
         "exception, after approval). If the user wants this, they can edit the file manually."},
        {"utf16.txt",
         "a",
         "b",
         {"blocked"},
         "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " +
             In("utf16.txt")},
        {"full.txt", "b", "bc", {"too large"}, "Result of edit would exceed cap: 1.00 MB (max 1.00 MB)."},
        {"missing.txt",
         "a",
         "b",
         {"missing"},
         "File does not exist: " + In("missing.txt") + ".\nUse write to create new files."},
        {"folder", "a", "b", {"missing"}, "Path is a directory, not a file: " + In("folder")},
        {"pipe.txt",
         "a",
         "b",
         {"failed"},
         "Not a regular file (FIFOs, devices and sockets are not edited): " + In("pipe.txt")},
        {"gone/x.txt", "a", "b", {"failed"}, "Folder does not exist: " + In("gone") + "."},
        {(outside / "o.txt").string(),
         "a",
         "b",
         {"blocked"},
         "Refuses to edit outside the allowed write roots.\n  resolved: " + (outside / "o.txt").string() +
             "\n  cwd:      " + cwd.string()},
    };
    for (const Case& c : cases) {
        const ToolRunOutput out = Edit(c.file, c.oldText, c.newText);
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.file;
        EXPECT_EQ(out.error, c.error) << c.file;
    }
    // A refusal must leave the file as it was: full.txt keeps its exact size and twice.txt its
    // text.
    EXPECT_EQ(ReadFile(In("full.txt")).size(), 1048576u);
    EXPECT_EQ(ReadFile(In("twice.txt")), "1\n2\nx\n4\n5\n6\n7\n8\nx\n");
}

} // namespace
