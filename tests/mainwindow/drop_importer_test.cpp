/*
 * Runs drag-and-drop import against real files in a temporary home. A fixture wires the importer's
 * callbacks to plain fields: a test sets the state the importer will ask about, calls Import, then
 * reads back notices, attachments and two counters. Together the cases cover silent skips,
 * refusals with a notice, a file used where it already lies, and a copy made under a free name.
 * The helpers for sizes, relative paths, target names and file kinds are also called directly.
 * Notices are compared as whole strings or by prefix, so a change of wording in the importer must
 * be repeated here.
 */
#include "mainwindow/drop_importer.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

namespace {

// Two spaces, a middle dot written as its two UTF-8 bytes, and two spaces. The escapes keep the
// value independent of the source file's encoding.
const std::string kSep = "  \xC2\xB7  ";

// A working folder and a source folder in the test's home, and an importer that records
// what it reports and attaches.
struct Importer {
    // The callbacks capture this, so an Importer must stay where it was built: in a copy they
    // would still point at the first object. They read the fields when called, which lets a test
    // change busy, accept or work between two imports.
    Importer() {
        const fs::path home = cw_test::CurrentHome();
        work = (home / "work").string();
        source = (home / "src").string();
        fs::create_directories(work);
        fs::create_directories(source);
        d.isBusy = [this] { return busy; };
        d.report = [this](const std::string& s) { notices.push_back(s); };
        d.workingFolder = [this] { return work; };
        d.afterCopy = [this] { ++copies; };
        d.afterImport = [this] { ++imports; };
        d.onPdf = [this](const std::string& full, const std::string& rel) {
            // Recorded before the answer is given, so a refused file is added to the list too;
            // only the return value tells the importer that it was not taken.
            attached.push_back({full, rel});
            return accept;
        };
    }
    // Writes a file of exactly the given size, so that tests can aim at a size limit to the byte.
    std::string Source(const std::string& name, size_t bytes) {
        const std::string path = (fs::path(source) / name).string();
        Spit(path, std::string(bytes, 'x'));
        return path;
    }

    DropImporter d;
    std::string work, source;
    bool busy = false, accept = true;
    int copies = 0, imports = 0;
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> attached;
};

} // namespace

TEST(DropImporter, SizesAndFixedUnits) {
    // The unit is chosen before rounding: 1048575 bytes is one short of a megabyte, so it stays in
    // KB and 1023.999 rounds up to "1024.0 KB".
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},      {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {104857600, "100.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatImportSize(bytes), text) << bytes;
    EXPECT_EQ(FormatFixedWithUnit(2.5, "MB", 1), "2.5 MB");
    EXPECT_EQ(FormatFixedWithUnit(1023, "B", 0), "1023 B");
}

TEST(DropImporter, RelativePathOnlyInsideTheFolder) {
    std::string rel;
    EXPECT_TRUE(RelativePathInside("/w/a/b.pdf", "/w", rel));
    EXPECT_EQ(rel, "a/b.pdf");
    EXPECT_TRUE(RelativePathInside("/w/b.pdf", "/w/", rel));
    EXPECT_EQ(rel, "b.pdf");
    EXPECT_FALSE(RelativePathInside("/x/b.pdf", "/w", rel));
    // "/w2" begins with the characters "/w" but is a different folder, so a bare string prefix
    // test would wrongly accept it.
    EXPECT_FALSE(RelativePathInside("/w2/b.pdf", "/w", rel));
    EXPECT_FALSE(RelativePathInside("/b.pdf", "/w", rel));
}

TEST(DropImporter, CopiesTwiceUnderFreeNamesAndAttachesByRelativePath) {
    Importer t;
    const std::string src = t.Source("notes.pdf", 10);
    const DropImportKind kind = PdfImportKind(t.d);
    ASSERT_TRUE(t.d.Import(src, kind));
    ASSERT_TRUE(t.d.Import(src, kind));
    ASSERT_EQ(t.attached.size(), 2u);
    EXPECT_EQ(t.attached[0].second, "notes.pdf");
    EXPECT_EQ(t.attached[1].second, "notes (1).pdf");
    EXPECT_EQ(t.attached[1].first, (fs::path(t.work) / "notes (1).pdf").string());
    EXPECT_EQ(Slurp(t.attached[1].first), std::string(10, 'x'));
    EXPECT_EQ(t.copies, 2);
    EXPECT_EQ(t.imports, 2);
    EXPECT_EQ(t.notices[1], "\xF0\x9F\x93\x84 PDF Imported" + kSep + "copied" + kSep +
                                "10 B\n> notes (1).pdf" + "\n\nSaved to working directory:\n" +
                                t.attached[1].first);
    // Refused by the attachments: the copy stays, no focus restore, and the one notice says
    // the file was not attached instead of "Imported".
    t.accept = false;
    // Counted beforehand to show that a refusal adds exactly one notice, not an "Imported" one
    // followed by a correction.
    const size_t before = t.notices.size();
    EXPECT_FALSE(t.d.Import(src, kind));
    EXPECT_TRUE(fs::exists(fs::path(t.work) / "notes (2).pdf"));
    EXPECT_EQ(t.imports, 2);
    ASSERT_EQ(t.notices.size(), before + 1);
    // The heading names the dropped file, notes.pdf, while the path at the end names the copy,
    // which became notes (2).pdf because the first two names were taken.
    EXPECT_EQ(t.notices.back(), "\xF0\x9F\x93\x84 PDF Import" + kSep +
                                    "not attached\n> notes.pdf\n\nThe PDF could not be added to the message."
                                    "\n\nIts copy stays in the working directory:\n" +
                                    (fs::path(t.work) / "notes (2).pdf").string());
}

TEST(DropImporter, FileAlreadyInTheFolderIsNotCopied) {
    Importer t;
    fs::create_directories(fs::path(t.work) / "sub");
    const std::string inside = (fs::path(t.work) / "sub" / "Report.PDF").string();
    Spit(inside, "pdf");
    ASSERT_TRUE(t.d.Import(inside, PdfImportKind(t.d)));
    EXPECT_EQ(t.copies, 0);
    // The relative path keeps the subfolder and the upper-case extension, whereas the notice shows
    // just the file name.
    EXPECT_EQ(t.attached[0].second, "sub/Report.PDF");
    EXPECT_EQ(t.notices[0],
              "\xF0\x9F\x93\x84 PDF Ready" + kSep + "already in working directory\n> Report.PDF");
}

TEST(DropImporter, LimitIsInclusive) {
    Importer t;
    DropImportKind kind = PdfImportKind(t.d);
    kind.maxBytes = 1000; // the 100 MiB limit, scaled down; the boundary is the same test
    EXPECT_TRUE(t.d.Import(t.Source("exact.pdf", 1000), kind));
    EXPECT_FALSE(t.d.Import(t.Source("over.pdf", 1001), kind));
    EXPECT_EQ(t.notices.back(), "\xF0\x9F\x93\x84 PDF Import" + kSep +
                                    "blocked\n> over.pdf\n\nThat PDF is too large for drag-and-drop import.\n"
                                    "Limit: 1000 B\nFile size: 1001 B");
    // The size is checked before copying, so a blocked file leaves nothing behind in the working
    // folder.
    EXPECT_FALSE(fs::exists(fs::path(t.work) / "over.pdf"));
    EXPECT_EQ(PdfImportKind(t.d).maxBytes, 104857600u);
    EXPECT_EQ(FormatImportSize(PdfImportKind(t.d).maxBytes), "100.0 MB");
    EXPECT_EQ(TextFileImportKind(t.d).maxBytes, 67108864u);
}

TEST(DropImporter, RefusalsAndSilentSkips) {
    Importer t;
    const DropImportKind kind = PdfImportKind(t.d);
    // A valid file, so the later refusals can come only from the busy flag or the lost folder.
    const std::string src = t.Source("a.pdf", 3);
    // Silent: no such file, a folder, another extension.
    EXPECT_FALSE(t.d.Import(src + ".missing", kind));
    EXPECT_FALSE(t.d.Import(t.source, kind));
    EXPECT_FALSE(t.d.Import(t.Source("a.txt", 3), kind));
    EXPECT_TRUE(t.notices.empty());

    t.busy = true;
    EXPECT_FALSE(t.d.Import(src, kind));
    EXPECT_EQ(t.notices.back(), "\xF0\x9F\x93\x84 PDF Drop\nCoralwing is busy right now. Drop the PDF again "
                                "after the current task finishes.");
    t.busy = false;

    // This subfolder is never created; the importer sees the new path at once through the
    // workingFolder callback.
    t.work += "/gone";
    EXPECT_FALSE(t.d.Import(src, kind));
    EXPECT_EQ(t.notices.back(),
              "\xF0\x9F\x93\x84 PDF Drop\nThe current Coralwing working directory was not found."
              "\n\nCurrent working directory:\n" +
                  t.work);
    EXPECT_TRUE(t.attached.empty());
    EXPECT_EQ(t.copies, 0);
}

TEST(DropImporter, AllNamesTakenFailsWithoutOverwriting) {
    Importer t;
    const std::string src = t.Source("n.pdf", 1);
    Spit((fs::path(t.work) / "n.pdf").string(), "keep");
    // Takes every numbered name from "n (1).pdf" to "n (9999).pdf", which leaves only the "-
    // imported" fallback, and that is occupied as well.
    for (int i = 1; i <= 9999; ++i)
        Spit((fs::path(t.work) / ("n (" + std::to_string(i) + ").pdf")).string(), "");
    Spit((fs::path(t.work) / "n - imported.pdf").string(), "keep");
    // The fallback is returned even though it exists. A result from this function is therefore no
    // promise of a free name, and the copy itself must refuse to overwrite.
    EXPECT_EQ(UniqueImportTarget(t.work, src), (fs::path(t.work) / "n - imported.pdf").string());
    EXPECT_FALSE(t.d.Import(src, PdfImportKind(t.d)));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the name is left open.
    EXPECT_EQ(t.notices.back().rfind("\xF0\x9F\x93\x84 PDF Import" + kSep + "failed\n> n.pdf", 0), 0u);
    EXPECT_EQ(Slurp((fs::path(t.work) / "n - imported.pdf").string()), "keep");
    EXPECT_EQ(Slurp((fs::path(t.work) / "n.pdf").string()), "keep");
}

TEST(DropImporter, DroppedFileKinds) {
    const std::pair<const char*, DroppedFileKind> cases[] = {
        {"/a/x.pdf", DroppedFileKind::Pdf},
        {"/a/x.PDF", DroppedFileKind::Pdf},
        {"/a/x.xlsx", DroppedFileKind::Spreadsheet},
        {"/a/x.docx", DroppedFileKind::WordDocument},
        {"/a/x.DOCM", DroppedFileKind::MacroWordDocument},
        {"/a/x.csv", DroppedFileKind::Csv},
        {"/a/x.zip", DroppedFileKind::Zip},
        {"/a/x.png", DroppedFileKind::Image},
        {"/a/x.md", DroppedFileKind::Text},
        {"/a/x.xyz", DroppedFileKind::Ignored}};
    // The kind follows from the extension alone, in either letter case.
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(ClassifyDroppedFile(path), kind) << path;
    EXPECT_EQ(DocmNotice("r.DOCM").rfind("\xF0\x9F\x93\x84 Word Document (.docm)" + kSep +
                                             "not auto-attached\n> r.DOCM\n\n"
                                             "Macro-enabled .docm files",
                                         0),
              0u);
}
