/*
 * Pins down how a presented file is drawn as a text card and what can be done with it: its labels
 * and size text, the box and its action pieces, which names may be opened directly, and how its
 * bytes reach the disk. Cards are built from a PresentedFile made by File(), and a box is compared
 * as the joined text of its pieces. The disk tests write real files under the current home folder
 * and read them back. Within an artifact test the steps share one target, so its counter and the
 * files already written carry over from step to step.
 */
#include "transcript/file_card.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using cw_test::Slurp;
using cw_test::Spit;

// Leaves content unset, so a card built from the result can be backed only by its path; a case
// that needs inline bytes assigns content afterwards. Zero size, zero lines and an empty path
// count as unknown, and the card leaves them out.
PresentedFile File(const std::string& name, const std::string& language = "", uint64_t size = 0,
                   int lines = 0, const std::string& path = "") {
    PresentedFile f;
    f.name = name;
    f.language = language;
    f.sizeBytes = size;
    f.lineCount = lines;
    f.path = path;
    return f;
}

std::string Repeat(const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Skips UTF-8 continuation bytes, those of the form 10xxxxxx, so a character counts once however
// long its encoding: the two bytes C3 A9 give 1. The border characters take three bytes each, so
// byte length could not measure a row.
size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string Joined(const std::vector<FileCardPiece>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += p.text;
    return out;
}

// Seven bytes but five code points: two spaces, the three-byte bullet, two spaces.
const std::string kBullet = "  \xE2\x80\xA2  ";

TEST(FileCardLabels, NamesTypesKindsAndMeta) {
    // A language counts where the name says nothing (tool with PYTHON), and letter case does not
    // matter, as data.JSON shows. An empty name falls back to the last part of the path, then to
    // the word file. The leading dot of .bashrc starts no extension. Meta shows lines or size, not
    // both: 900 bytes with 12 lines shows the lines, 1536 bytes with 40 lines shows 1.5 KB.
    const struct {
        PresentedFile file;
        const char* name;
        const char* meta;
        const char* kind;
    } cases[] = {
        {File(""), "file", "File", "File"},
        {File("report.md", "markdown", 900, 12), "report.md", "Markdown document  \xE2\x80\xA2  12 lines",
         "Markdown Document"},
        {File("script.py", "", 0, 1), "script.py", "Python script  \xE2\x80\xA2  1 line", "Python Script"},
        {File("data.JSON", "", 2048), "data.JSON", "JSON file  \xE2\x80\xA2  2.0 KB", "Code File"},
        {File("main.rs", "Rust", 0, 3), "main.rs", "Rust file  \xE2\x80\xA2  3 lines", "Code File"},
        {File("q", "SQL"), "q", "SQL file", "Code File"},
        {File("tool", "PYTHON"), "tool", "Python script", "Python Script"},
        {File("photo.JPG", "", 1572864), "photo.JPG", "Image file  \xE2\x80\xA2  1.5 MB", "Image"},
        {File("notes.txt", "", 0, 1), "notes.txt", "Text document  \xE2\x80\xA2  1 line", "Text Document"},
        {File("notes.txt", "", 1536, 40), "notes.txt", "Text document  \xE2\x80\xA2  1.5 KB",
         "Text Document"},
        {File("archive", "", 1023), "archive", "File  \xE2\x80\xA2  1023 B", "File"},
        {File("book.xlsx"), "book.xlsx", "Excel workbook", "Spreadsheet"},
        {File("t.csv"), "t.csv", "CSV spreadsheet", "Spreadsheet"},
        {File("a.pdf"), "a.pdf", "PDF document", "PDF"},
        {File("w.docx"), "w.docx", "Word document", "Word Document"},
        {File("", "", 0, 0, "/tmp/x.y/deep.hpp"), "deep.hpp", "C/C++ header", "Code File"},
        {File("log.out", "text"), "log.out", "text file", "Text Document"},
        {File(".bashrc"), ".bashrc", "File", "File"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PresentedFileName(c.file), c.name);
        EXPECT_EQ(FileCardMetaText(c.file), c.meta) << c.name;
        EXPECT_EQ(FileCardKindLabel(c.file), c.kind) << c.name;
    }
}

TEST(FileCardLabels, Sizes) {
    // Kilobytes keep one decimal below ten and drop it from there: 10239 / 1024 is 9.999 and
    // prints 10.0 KB, 10240 prints 10 KB. The unit changes at the exact power, so 1048575 rounds
    // to 1024 KB instead of moving up to 1.0 MB. The last count, which does not fit 32 bits, still
    // prints in megabytes with their decimal.
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},           {1023, "1023 B"},
        {1024, "1.0 KB"},     {1536, "1.5 KB"},
        {10239, "10.0 KB"},   {10240, "10 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},  {5368709120ULL, "5120.0 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileCardSize(c.bytes), c.text) << c.bytes;
}

TEST(FileCardBox, WidthFortyFourWithAllActions) {
    const std::string path = cw_test::CurrentHome() + "/report.md";
    Spit(path, "# Report\n");
    const PresentedFile file = File("report.md", "markdown", 9, 12, path);
    const auto pieces = BuildFileCardPieces(file);
    // 9 + 5 + 17 + 5 + 8 code points make 44.
    const std::string title = "report.md" + kBullet + "Markdown document" + kBullet + "12 lines";
    ASSERT_EQ(CodePoints(title), 44u);
    // The inside is the title plus one blank at each side, 46 columns. The top border spends 19 of
    // them on the kind label with its two blanks, leaving 27 dashes; the three actions with their
    // two-space gaps take 35 of 44, leaving 9 blanks.
    const std::string expected =
        "\xE2\x94\x8C Markdown Document " + Repeat("\xE2\x94\x80", 44 - 19 + 2) + "\xE2\x94\x90\n" +   //
        "\xE2\x94\x82 " + title + " \xE2\x94\x82\n" +                                                  //
        "\xE2\x94\x82 " + std::string(44, ' ') + " \xE2\x94\x82\n" +                                   //
        "\xE2\x94\x82 [Open]  [Save As...]  [Open Folder]" + std::string(9, ' ') + " \xE2\x94\x82\n" + //
        "\xE2\x94\x94" + Repeat("\xE2\x94\x80", 46) + "\xE2\x94\x98";
    EXPECT_EQ(Joined(pieces), expected);
    // Each button is a piece of its own whose text is exactly the label; the gaps between buttons
    // belong to pieces that carry no action.
    std::vector<std::pair<std::string, FileCardActionKind>> actions;
    for (const auto& p : pieces)
        if (p.isAction)
            actions.emplace_back(p.text, p.action);
    const std::vector<std::pair<std::string, FileCardActionKind>> wanted = {
        {"[Open]", FileCardActionKind::Open},
        {"[Save As...]", FileCardActionKind::SaveAs},
        {"[Open Folder]", FileCardActionKind::OpenFolder}};
    EXPECT_EQ(actions, wanted);
}

TEST(FileCardBox, WidthSixtyCountsCodePoints) {
    // The literal is split after the accented letter because a hex escape takes in every hex digit
    // that follows: joined, the e of "es" would become part of the escape.
    PresentedFile file = File("donn\xC3\xA9"
                              "es_trimestrielles_01.csv",
                              "", 1536);
    // Inline content without a path gives Save As alone: there is no file on disk to open and no
    // folder to show.
    file.content = "a,b\n";
    // 29 + 5 + 15 + 5 + 6 code points make 60, while the same title takes 65 bytes; a box sized in
    // bytes would come out five columns too wide.
    const std::string title = file.name + kBullet + "CSV spreadsheet" + kBullet + "1.5 KB";
    ASSERT_EQ(CodePoints(title), 60u);
    const std::string box = Joined(BuildFileCardPieces(file));
    const std::string expected = "\xE2\x94\x8C Spreadsheet " + Repeat("\xE2\x94\x80", 60 - 13 + 2) +
                                 "\xE2\x94\x90\n" +                                                       //
                                 "\xE2\x94\x82 " + title + " \xE2\x94\x82\n" +                            //
                                 "\xE2\x94\x82 " + std::string(60, ' ') + " \xE2\x94\x82\n" +             //
                                 "\xE2\x94\x82 [Save As...]" + std::string(48, ' ') + " \xE2\x94\x82\n" + //
                                 "\xE2\x94\x94" + Repeat("\xE2\x94\x80", 62) + "\xE2\x94\x98";
    EXPECT_EQ(box, expected);

    // Neither content nor path: no spacer, no action line.
    const std::string bare = Joined(BuildFileCardPieces(File("")));
    // Two line feeds mean three rows: border, title, border. The title has only 13 code points, so
    // the 48 columns come from a minimum inner width of 44 plus borders and blanks.
    EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 2);
    size_t start = 0;
    for (size_t nl; (nl = bare.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_EQ(CodePoints(bare.substr(start, nl - start)), 48u);
    // The bottom border ends without a line feed, so the loop above stops before it.
    EXPECT_EQ(CodePoints(bare.substr(start)), 48u);
}

TEST(FileCardOpen, WhichFilesOpenDirectly) {
    const std::string dir = cw_test::CurrentHome() + "/files";
    fs::create_directories(dir);
    // Creates the file for real, since the answer depends on the disk as well as on the name:
    // exec.txt differs from plain.txt by its owner-execute bit and is refused.
    auto made = [&dir](const std::string& leaf, bool executable = false) {
        const std::string path = dir + "/" + leaf;
        Spit(path, "x");
        // Adding the bit keeps the read and write bits the file already has; the default option
        // would replace the whole mode.
        if (executable)
            fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        return path;
    };
    // Name, language and path can each refuse: notes.md fails for its path notes.py, report.txt
    // for its language python. With no extension, a markdown language is enough for readme to
    // open.
    const struct {
        PresentedFile file;
        bool opens;
    } cases[] = {
        {File("report.md", "markdown", 0, 12, made("report.md")), true},
        {File("plain.txt", "", 0, 0, made("plain.txt")), true},
        {File("photo.png", "", 0, 0, made("photo.png")), true},
        {File("sheet.xlsx", "", 0, 0, made("sheet.xlsx")), true},
        {File("script.py", "", 0, 0, made("script.py")), false},
        {File("run.ps1", "", 0, 0, made("run.ps1")), false},
        {File("setup.exe", "", 0, 0, made("setup.exe")), false},
        {File("old.doc", "", 0, 0, made("old.doc")), false},
        {File("book.xlsb", "", 0, 0, made("book.xlsb")), false},
        {File("a:b.txt", "", 0, 0, made("a:b.txt")), false},
        {File("x.AppImage", "", 0, 0, made("x.AppImage")), false},
        {File("app.desktop", "", 0, 0, made("app.desktop")), false},
        {File("exec.txt", "", 0, 0, made("exec.txt", true)), false},
        {File("notes.md", "", 0, 0, made("notes.py")), false},      // the file on disk is code
        {File("report.txt", "python", 0, 0, made("r.txt")), false}, // the producer says code
        {File("readme", "markdown", 0, 0, made("readme")), true},
        {File("report.md", "markdown"), false}, // no path
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanOpenDirectly(c.file), c.opens) << c.file.name << " " << c.file.path;

    // A refused name still gets Save As and Open Folder when its path is known.
    std::vector<FileCardActionKind> kinds;
    for (const auto& p : BuildFileCardPieces(File("script.py", "", 0, 0, dir + "/script.py")))
        if (p.isAction)
            kinds.push_back(p.action);
    EXPECT_EQ(kinds,
              (std::vector<FileCardActionKind>{FileCardActionKind::SaveAs, FileCardActionKind::OpenFolder}));
}

TEST(FileCardOpen, RefusedNames) {
    // Trailing dots and spaces do not hide an extension: setup.exe with such a tail is still
    // refused, report.md with one is fine, and a name with nothing else in it is refused. The last
    // extension decides (run.sh.desktop against .doc.txt), and a colon or a closing slash or
    // backslash is enough to refuse.
    for (const char* refused : {"", "..  .", "setup.exe. ", "dir/", "dir\\", "C:evil.txt", "x/a:b",
                                "macro.XLSM", "deck.pps", "pkg.deb", "run.sh.desktop"})
        EXPECT_TRUE(IsRefusedFileName(refused)) << refused;
    for (const char* fine : {"report.md. . ", "notes.txt", "archive.tar.gz", "Makefile", ".doc.txt"})
        EXPECT_FALSE(IsRefusedFileName(fine)) << fine;
}

TEST(FileCardArtifacts, NamesCountUpAndNeverReplaceAFile) {
    ArtifactsTarget target;
    target.folder = cw_test::CurrentHome() + "/conv/artifacts";
    target.messageIndex = 4;
    // The file name is the message index, the counter and the given name joined by underscores.
    // Nothing here makes the folder first, so the write creates it with its parent.
    const std::string first = WriteArtifactFile(target, "n.txt", "one");
    EXPECT_EQ(first, target.folder + "/4_0_n.txt");
    EXPECT_EQ(target.counter, 1u);
    const std::string second = WriteArtifactFile(target, "n.txt", "two");
    EXPECT_EQ(second, target.folder + "/4_1_n.txt");

    // A retried request starts the same index and counter again: the earlier cards' files
    // stay, the new one takes the next free number, and a planted link is not followed.
    const std::string outside = cw_test::CurrentHome() + "/outside.txt";
    Spit(outside, "keep");
    fs::create_symlink(outside, target.folder + "/4_2_n.txt");
    // Counters 0 and 1 are taken by files and 2 by the link, so the next write lands on 3 and
    // leaves the counter at 4.
    target.counter = 0;
    EXPECT_EQ(WriteArtifactFile(target, "n.txt", "three"), target.folder + "/4_3_n.txt");
    EXPECT_EQ(Slurp(first), "one");
    EXPECT_EQ(Slurp(second), "two");
    EXPECT_EQ(Slurp(outside), "keep");
    EXPECT_EQ(target.counter, 4u);

    // The colon and the question mark each become an underscore, and an empty name becomes file.
    EXPECT_EQ(WriteArtifactFile(target, "re:port?.md", "x"), target.folder + "/4_4_re_port_.md");
    EXPECT_EQ(WriteArtifactFile(target, "", "x"), target.folder + "/4_5_file");
    EXPECT_EQ(WriteArtifactFile(target, "empty", ""), ""); // nothing inline: nothing written

    // With no folder set nothing is written, and the empty result says so.
    ArtifactsTarget none;
    EXPECT_EQ(WriteArtifactFile(none, "x", "y"), "");
    target.folder = outside + "/sub"; // a file where the folder should be
    EXPECT_EQ(WriteArtifactFile(target, "x", "y"), "");
}

TEST(FileCardArtifacts, SaveAsWritesContentOrCopiesThePath) {
    const std::string home = cw_test::CurrentHome();
    PresentedFile inline_ = File("a.txt");
    // The explicit length of 14 keeps the NUL and what follows; built from the bare literal the
    // string would end after 5 bytes, and a save that stops at a NUL would go unnoticed.
    inline_.content = std::string("bytes\0and more", 14);
    ASSERT_TRUE(SaveFileCardCopy(inline_, home + "/saved.txt"));
    EXPECT_EQ(Slurp(home + "/saved.txt"), inline_.content);

    Spit(home + "/src.bin", "source");
    // Longer than the new content, so that writing over it without truncating would leave a
    // visible tail.
    Spit(home + "/dest.bin", "old and longer");
    ASSERT_TRUE(SaveFileCardCopy(File("src.bin", "", 0, 0, home + "/src.bin"), home + "/dest.bin"));
    EXPECT_EQ(Slurp(home + "/dest.bin"), "source");
    EXPECT_FALSE(SaveFileCardCopy(File("gone", "", 0, 0, home + "/missing"), home + "/x"));
    // A missing destination folder is not created on demand.
    EXPECT_FALSE(SaveFileCardCopy(inline_, home + "/no/such/folder/x"));
}

TEST(FileCardArtifacts, SaveAsThatCannotFinishKeepsTheOldFile) {
    const std::string home = cw_test::CurrentHome();
    Spit(home + "/kept.txt", "the user's old file");
    Spit(home + "/src.bin", std::string(4096, 's'));
    PresentedFile inline_ = File("a.txt");
    inline_.content = std::string(4096, 'c');
    for (const PresentedFile& file : {inline_, File("src.bin", "", 0, 0, home + "/src.bin")}) {
        // A child whose writes stop after 100 bytes, as on a full disk.
        const pid_t pid = ::fork();
        // Forking keeps the limit out of the test process, which could not raise a lowered hard
        // limit again without privileges.
        if (pid == 0) {
            // With the signal ignored, a write past the limit fails with EFBIG; the default action
            // would kill the child before the save could report anything.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(SaveFileCardCopy(file, home + "/kept.txt") ? 1 : 0);
        }
        // The child's exit code is inverted: 0 means the save returned false, as it must. Its
        // _exit skips the exit handlers and stream flushing inherited from the parent.
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reported success";
        EXPECT_EQ(Slurp(home + "/kept.txt"), "the user's old file") << file.name;
    }
    // Only kept.txt and src.bin may remain, so a leftover temporary would be a third regular file.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home)) entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2u) << "a temporary was left behind";
}

} // namespace
