/*
 * Checks the passes that shorten or repair captured PowerShell output: file-copy lines, redrawn
 * progress lines, native error records, progress on stderr, CLIXML blocks and broken UTF-8. The
 * passes edit their strings in place, and text that just misses a pattern has to come out
 * unchanged. Progress folding takes both streams, because its summary moves from the error text to
 * the output text.
 */
#include "tools/process/powershell_output.h"

#include <gtest/gtest.h>

namespace {

// Taking text by value gives the pass a copy to edit, so the result can be compared in one
// expression.
std::string Fold(void (*fold)(std::string&), std::string text) {
    fold(text);
    return text;
}

} // namespace

TEST(PowerShellOutput, FileCopyLines) {
    // A fold keeps the blanks before the first line and reduces a source to its file name:
    // C:\s\a.txt is listed as a.txt. In the WARNING case four lines split into runs of two and
    // one, both below the three that a fold needs.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // Two lines stay.
        {"a.txt -> C:\\d\\a.txt done\nb.txt -> C:\\d\\b.txt done\n",
         "a.txt -> C:\\d\\a.txt done\nb.txt -> C:\\d\\b.txt done\n"},
        // Three become one, naming the common folder with its separator.
        {"  C:\\s\\a.txt -> C:\\d\\a.txt done\r\nb.txt -> C:\\d\\b.txt done\r\nc.txt -> C:\\d\\c.txt "
         "done\r\nafter\r\n",
         "  [3 file-copy lines folded: a.txt, b.txt, c.txt -> C:\\d\\]\r\nafter\r\n"},
        // Seven list six names; two folders, or none, are various destinations; no final line end.
        {"1 -> /x/1 done\n2 -> /x/2 done\n3 -> /y/3 done\n4 -> /x/4 done\n5 -> /x/5 done\n6 -> /x/6 done\n7 "
         "-> /x/7 done",
         "[7 file-copy lines folded: 1, 2, 3, 4, 5, 6, ... (+1 more) -> various destinations]"},
        {"a -> a2 done\nb -> b2 done\nc -> c2 done\n",
         "[3 file-copy lines folded: a, b, c -> various destinations]\n"},
        // An error or warning line, or one not ending in " done", splits a run.
        {"a -> /d/a done\nb -> /d/b done\nWARNING c -> /d/c done\nd -> /d/d done\n",
         "a -> /d/a done\nb -> /d/b done\nWARNING c -> /d/c done\nd -> /d/d done\n"},
        {"a -> /d/a done\nb -> /d/b done\nc -> /d/c\n", "a -> /d/a done\nb -> /d/b done\nc -> /d/c\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fold(FoldFileCopyLines, c.in), c.out) << c.in;
}

TEST(PowerShellOutput, CarriageReturnOverwrites) {
    // A CR directly before LF belongs to the line end and overwrites nothing. In the second case
    // the other two CRs part the line into 10%, 50% and 100%, and the last part wins.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},           // only CR LF line ends: untouched
        {"10%\r50%\r100%\r\ndone\n", "100%\r\ndone\n"}, // the last drawing stays
        {"x\n  \r \r\nend", "x\n\r\nend"},              // all segments blank: empty line
        {"a\rb", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fold(FoldCarriageReturnOverwrites, c.in), c.out) << c.in;
}

TEST(PowerShellOutput, NativeCommandErrorRecords) {
    const std::string record =
        "git : fatal: not a git repository\r\n"
        "At line:1 char:1\r\n"
        "+ git status 2>&1\r\n"
        "+ ~~~~~~~~~~~~~~~\r\n"
        "    + CategoryInfo          : NotSpecified: (fatal: ...:String) [], RemoteException\r\n"
        "    + FullyQualifiedErrorId : NativeCommandError\r\n";
    // Of the record just its message is left, without the program name in front. Two blank lines
    // follow the record in the input; one goes with it and the other stays.
    EXPECT_EQ(Fold(FoldNativeCommandErrors, "before\r\n" + record + "\r\n\r\nafter"),
              "before\r\nfatal: not a git repository\r\n\r\nafter")
        << "the record and one blank line fold";

    // Cuts the CategoryInfo line out whole, up to the start of the next one; without it the text
    // no longer counts as a record.
    std::string noCategory = record;
    noCategory.erase(noCategory.find("    + CategoryInfo"),
                     noCategory.find("    + Fully") - noCategory.find("    + CategoryInfo"));
    EXPECT_EQ(Fold(FoldNativeCommandErrors, noCategory), noCategory);
    // The extra line keeps the word NativeCommandError in the text after the id is replaced, so
    // finding it somewhere is not enough for a fold.
    std::string otherId = record + "x NativeCommandError";
    // 20 is the length of the colon, the blank and NativeCommandError; the line end after them is
    // kept.
    otherId.replace(otherId.find(": NativeCommandError\r\n"), 20, ": SomethingElse");
    EXPECT_EQ(Fold(FoldNativeCommandErrors, otherId), otherId);
}

TEST(PowerShellOutput, ProgressOnStandardError) {
    std::string out = "result";
    std::string err = " 45%|####      | 45/100\n100%|##########| 100/100\n\n";
    FoldStderrProgress(out, err);
    // result had no line end, so one is added to put the summary on a line of its own.
    EXPECT_EQ(out, "result\n[progress output on stderr folded: 2 progress bars, final 45%, 100%]\n");
    EXPECT_EQ(err, "");

    out = "";
    err = "#####\r\n";
    FoldStderrProgress(out, err);
    // The summary ends in CR LF like the error text it replaces; the LF input above gave LF.
    EXPECT_EQ(out, "[progress output on stderr folded: 1 progress line(s)]\r\n");

    // One ordinary line keeps the whole error text, the bar before it included. Neither ## nor
    // OOOO is taken for progress, although ##### is.
    for (const char* kept : {"12%|##| 1/8\nerror: disk full\n", "##\n", "OOOO\n"}) {
        out = "x";
        err = kept;
        FoldStderrProgress(out, err);
        EXPECT_EQ(err, kept);
        EXPECT_EQ(out, "x");
    }
}

TEST(PowerShellOutput, ClixmlBlocksBecomeTheirErrorText) {
    // Only the Error strings survive; the progress object is dropped. Entities are decoded,
    // _x000D__x000A_ becomes CR LF and _x00e9_ the bytes C3 A9, while _xZZZZ_ and &nope; decode to
    // nothing valid and stay as they are.
    const std::string block =
        "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
        "<Obj S=\"progress\" RefId=\"0\"><TN "
        "RefId=\"0\"><T>System.Management.Automation.PSCustomObject</T></TN>"
        "</Obj><S S=\"Error\">Cannot find path &apos;C:\\x&apos; because it does not exist._x000D__x000A_</S>"
        "<S S=\"Error\">a &lt;b&gt; &amp; &quot;c&quot; _x00e9_ _xZZZZ_ &nope;</S></Objs>\r\n";
    std::string text = "before\r\n" + block + "after\r\n";
    ReplaceClixmlBlocks(text);
    EXPECT_EQ(text, "before\r\nCannot find path 'C:\\x' because it does not exist.\r\n"
                    "a <b> & \"c\" \xC3\xA9 _xZZZZ_ &nope;\r\nafter\r\n");

    std::string open = "#< CLIXML\r\n<Objs><S S=\"Error\">x</S>";
    ReplaceClixmlBlocks(open);
    EXPECT_EQ(open, "#< CLIXML\r\n<Objs><S S=\"Error\">x</S>") << "no end tag: left alone";
}

TEST(PowerShellOutput, BadUtf8IsReplacedNotDropped) {
    std::string good = "caf\xC3\xA9";
    NormalizeConsoleOutputEncoding(good);
    EXPECT_EQ(good, "caf\xC3\xA9");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    std::string bad = "a\xFF"
                      "b";
    NormalizeConsoleOutputEncoding(bad);
    EXPECT_EQ(bad, "a\xEF\xBF\xBD"
                   "b");
}
