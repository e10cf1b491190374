// Pending attachments: the add operations with their limits and log lines, removal, the
// stored records, the file-type tests and MIME table, and base64 reading.
#include "transcript/pending_attachments.h"

#include "conversation/image_data_url.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The temporary stream is flushed and closed at the end of its statement, so the file is complete
// before the path is returned. A second call with the same name replaces the earlier contents, and
// binary mode with a std::string source keeps zero bytes and line ends as given.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = cw_test::CurrentHome() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A file of that size without writing its bytes.
std::string SizedFile(const std::string& name, uint64_t size) {
    // resize_file needs an existing file, so an empty one is created first. The added range reads
    // back as zeros.
    const std::string path = WriteFile(name, "");
    fs::resize_file(path, size);
    return path;
}

// The callback captures this, so a Fixture must stay where it was built; a copy would still count
// into the original. log is declared before p and is therefore built first and destroyed last.
struct Fixture {
    Fixture() {
        p.logger = log.Logger();
        p.onChanged = [this] { ++changes; };
    }
    cw_test::LogCapture log;
    PendingAttachments p;
    int changes = 0;
};

} // namespace

// Each of the ten add operations runs once, which shows that the limit counts entries of every
// kind together and is not kept per kind. An accepted add raises onChanged exactly once.
TEST(PendingAttachments, TenOfAnyKindIsTheLimit) {
    Fixture f;
    const std::string png = WriteFile("a.png", "PNGDATA");
    const std::string txt = WriteFile("a.txt", "hello");
    const std::string pasted = WriteFile("Pasted-text-1.txt", "pasted");
    const std::string pdf = WriteFile("a.pdf", "%PDF");
    const std::string xlsx = WriteFile("a.xlsx", "PK");
    const std::string docx = WriteFile("a.docx", "PK");
    const std::string csv = WriteFile("a.csv", "x,y\n");
    const std::string zip = WriteFile("a.zip", "PK");
    const std::string big = WriteFile("big.log", std::string(13000, 'x'));
    ASSERT_TRUE(f.p.AddImageFile(png));
    ASSERT_TRUE(f.p.AddClipboardImage("QUJD", "clipboard_image.png"));
    ASSERT_TRUE(f.p.AddTextFile(txt));
    ASSERT_TRUE(f.p.AddPastedText("pasted", pasted));
    ASSERT_TRUE(f.p.AddLargeTextAsVariable(big, "Workspace/big.log"));
    ASSERT_TRUE(f.p.AddPdf(pdf, ""));
    ASSERT_TRUE(f.p.AddSpreadsheet(xlsx, ""));
    ASSERT_TRUE(f.p.AddWordDocument(docx, ""));
    ASSERT_TRUE(f.p.AddCsv(csv, ""));
    ASSERT_TRUE(f.p.AddZip(zip, ""));
    ASSERT_EQ(f.p.entries.size(), 10u);
    EXPECT_EQ(f.changes, 10);
    EXPECT_TRUE(f.log.Has("I ZIP attached: a.zip -> zip tool arg: a.zip [10 pending]"));

    // The refused calls reuse files and text that were accepted above, so only the full list can
    // turn them down. A refusal must leave the entries, the change count and the log as they were.
    const size_t lines = f.log.Lines().size();
    EXPECT_FALSE(f.p.AddImageFile(png));
    EXPECT_FALSE(f.p.AddClipboardImage("QUJD", "c.png"));
    EXPECT_FALSE(f.p.AddTextFile(txt));
    EXPECT_FALSE(f.p.AddPastedText("pasted", pasted));
    EXPECT_FALSE(f.p.AddLargeTextAsVariable(big, ""));
    EXPECT_FALSE(f.p.AddPdf(pdf, ""));
    EXPECT_FALSE(f.p.AddSpreadsheet(xlsx, ""));
    EXPECT_FALSE(f.p.AddWordDocument(docx, ""));
    EXPECT_FALSE(f.p.AddCsv(csv, ""));
    EXPECT_FALSE(f.p.AddZip(zip, ""));
    EXPECT_EQ(f.p.entries.size(), 10u);
    EXPECT_EQ(f.changes, 10);
    EXPECT_EQ(f.log.Lines().size(), lines);

    // Without a logger or a callback the operations still work.
    PendingAttachments quiet;
    // The limit belongs to one object: this second list accepts a file while the first is full.
    EXPECT_TRUE(quiet.AddTextFile(txt));
}

TEST(PendingAttachments, ImageSizeBounds) {
    Fixture f;
    // The bound is 50 * 1024 * 1024 = 52428800 bytes and is inclusive: this file is one byte over,
    // and max.png below sits exactly on it.
    EXPECT_FALSE(f.p.AddImageFile(SizedFile("over.png", 52428801)));
    EXPECT_FALSE(f.p.AddImageFile(SizedFile("empty.png", 0)));
    EXPECT_FALSE(f.p.AddImageFile(cw_test::CurrentHome() + "/missing.png"));
    EXPECT_FALSE(f.p.AddImageFile(cw_test::CurrentHome())); // a folder
    // A refused image is silent; the false return is the only sign the caller gets.
    EXPECT_EQ(f.changes, 0);
    EXPECT_TRUE(f.log.Lines().empty());

    ASSERT_TRUE(f.p.AddImageFile(SizedFile("max.png", 52428800)));
    const PendingAttachment& e = f.p.entries.at(0);
    EXPECT_EQ(e.kind, PendingAttachmentKind::Image);
    EXPECT_EQ(e.name, "max.png");
    EXPECT_EQ(e.byteSize, 52428800u);
    // content holds the base64 text while byteSize keeps the file's own size. 52428800 bytes make
    // 17476267 groups of three, the last one padded, and 4 characters for each give 69905068.
    EXPECT_EQ(e.content.size(), 69905068u);
    EXPECT_EQ(f.log.Lines(),
              std::vector<std::string>{"I Image attached: max.png (69905068 bytes base64) [1 pending]"});
}

TEST(PendingAttachments, ClipboardImageLengthBounds) {
    Fixture f;
    EXPECT_FALSE(f.p.AddClipboardImage("", "clipboard_image.png"));
    // The clipboard bound applies to the base64 text, not to decoded bytes. The longest accepted
    // text is 69905084 characters, 16 more than a 50 MiB image file encodes to.
    EXPECT_FALSE(f.p.AddClipboardImage(std::string(69905085, 'A'), "clipboard_image.png"));
    EXPECT_TRUE(f.log.Lines().empty());
    // The characters themselves are not checked.
    ASSERT_TRUE(f.p.AddClipboardImage(std::string(69905084, '!'), "clipboard_image.png"));
    // The length of the text shows up in the log line only; byteSize stays 0 for this entry.
    EXPECT_EQ(f.p.entries[0].byteSize, 0u);
    EXPECT_EQ(f.p.entries[0].name, "clipboard_image.png");
    EXPECT_TRUE(
        f.log.Has("I Image attached (clipboard): clipboard_image.png (69905084 bytes base64) [1 pending]"));
}

TEST(PendingAttachments, TextFileSizeBounds) {
    Fixture f;
    // The text limit is 100 * 1024 = 102400 bytes, inclusive, far below the one for images.
    EXPECT_FALSE(f.p.AddTextFile(WriteFile("over.txt", std::string(102401, 'a'))));
    EXPECT_TRUE(f.log.Lines().empty());
    ASSERT_TRUE(f.p.AddTextFile(WriteFile("max.txt", std::string(102400, 'a'))));
    EXPECT_TRUE(f.log.Has("I Text file attached: max.txt (102400 bytes) [1 pending]"));
    // An empty text file is accepted, whereas an empty image or empty pasted text is refused.
    ASSERT_TRUE(f.p.AddTextFile(WriteFile("empty.txt", "")));
    EXPECT_EQ(f.p.entries[1].content, "");
    EXPECT_EQ(f.p.entries[1].byteSize, 0u);
    EXPECT_EQ(f.p.entries[1].kind, PendingAttachmentKind::TextFile);
}

// A leading byte order mark selects the decoding and is dropped from the result; content ends up
// as UTF-8 in every case here. In the first case ten file bytes become seven: one for h, two for
// U+00E9 and four for the surrogate pair D83D DE00, which is U+1F600.
TEST(PendingAttachments, TextFileDecoding) {
    struct Case {
        const char* label;
        // A std::string, because the UTF-16 cases contain zero bytes that would end a C string;
        // those cases pass their length explicitly for the same reason.
        std::string bytes;
        std::string content;
    } cases[] = {
        {"utf16le",
         std::string("\xFF\xFE"
                     "h\0\xE9\0=\xD8\x00\xDE",
                     10),
         "h\xC3\xA9\xF0\x9F\x98\x80"},
        {"utf16be", std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {"utf8 mark", "\xEF\xBB\xBFtext", "text"},
        {"one byte", "x", "x"},
        {"mark only", "\xEF\xBB\xBF", ""},
        // Bytes that are not UTF-8 (a Latin-1 file) become U+FFFD, never raw bytes.
        {"latin1", "caf\xE9 cr\xE8me", "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"},
        {"lone byte", "\xFF", "\xEF\xBF\xBD"},
        // UTF-16 mark with nothing convertible: the raw bytes, made UTF-8.
        {"utf16 empty", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // t.txt is overwritten on each round, and a new list each time makes entries[0] the current
    // case.
    for (const auto& c : cases) {
        PendingAttachments p;
        ASSERT_TRUE(p.AddTextFile(WriteFile("t.txt", c.bytes))) << c.label;
        EXPECT_EQ(p.entries[0].content, c.content) << c.label;
        // byteSize counts the bytes on disk before decoding, so the file holding only a UTF-8 mark
        // has empty content but a size of 3.
        EXPECT_EQ(p.entries[0].byteSize, c.bytes.size()) << c.label;
    }
}

// The caller hands over both the text and the absolute path of a file that already holds it. The
// path must exist and the file's size must equal the length of the text, 12 bytes here.
TEST(PendingAttachments, PastedText) {
    Fixture f;
    const std::string text = "pasted words";
    const std::string path = WriteFile("Pasted-text-20260101-120000.txt", text);
    EXPECT_FALSE(f.p.AddPastedText(text, "Pasted-text-20260101-120000.txt")); // relative
    EXPECT_FALSE(f.p.AddPastedText(text, cw_test::CurrentHome() + "/missing.txt"));
    EXPECT_FALSE(f.p.AddPastedText(text.substr(1), path)); // the file is one byte longer
    EXPECT_FALSE(f.p.AddPastedText("", path));
    // One byte more than 64 * 1024 * 1024 = 67108864.
    EXPECT_FALSE(f.p.AddPastedText(std::string(67108865, 'x'), path));
    EXPECT_TRUE(f.log.Lines().empty());

    ASSERT_TRUE(f.p.AddPastedText(text, path));
    const PendingAttachment& e = f.p.entries[0];
    EXPECT_EQ(e.kind, PendingAttachmentKind::TextFile);
    EXPECT_EQ(e.name, "Pasted-text-20260101-120000.txt");
    // The entry remembers where the pasted file lies, but the record built from such an entry
    // leaves its storage path empty, as RemoveClearAndRecords checks.
    EXPECT_EQ(e.storagePath, path);
    EXPECT_EQ(e.byteSize, text.size());
    EXPECT_TRUE(f.log.Has("I Pasted text attached: Pasted-text-20260101-120000.txt (12 bytes)"));
}

TEST(PendingAttachments, LargeTextAsVariable) {
    Fixture f;
    std::string text;
    // The rows come to 16890 bytes; with the heading the file has 16898 bytes in 2001 lines.
    for (int i = 0; i < 2000; ++i)
        text += "row " + std::to_string(i) + "\n";
    const std::string path = WriteFile("notes.md", "# Notes\n" + text);
    ASSERT_TRUE(f.p.AddLargeTextAsVariable(path, "Workspace/notes.md"));
    const PendingAttachment& e = f.p.entries[0];
    EXPECT_EQ(e.kind, PendingAttachmentKind::LargeText);
    EXPECT_EQ(e.name, "notes.md");
    // rfind with position 0 can match only at the start, so this is a prefix check. The prefix
    // stops at the bracket, which leaves the size and line count after it open.
    EXPECT_EQ(e.content.rfind("[LARGE OUTPUT -> stored as variable]\nfile: Workspace/notes.md  (", 0), 0u);
    EXPECT_NE(e.content.find("-- shape --\nL1: # Notes\n"), std::string::npos); // picked by the name
    EXPECT_NE(e.content.find("-- tail (last 8 lines) --"), std::string::npos);
    EXPECT_EQ(e.content.find("note:"), std::string::npos);
    EXPECT_TRUE(f.log.Has("I Large text attached as variable: notes.md -> Workspace/notes.md [1 pending]"));

    // No tool path: the card shows the name. A UTF-16 file gets the note.
    ASSERT_TRUE(f.p.AddLargeTextAsVariable(WriteFile("wide.txt", std::string("\xFF\xFEh\0i\0", 6)), ""));
    // The card measures the decoded text: the file has six bytes, mark included, but "hi" is
    // reported as 2 B and 1 line. The note tells the reader that the file itself is encoded
    // differently.
    EXPECT_NE(f.p.entries[1].content.find("file: wide.txt  (2 B, 1 lines)\nnote: the on-disk file is UTF-16"),
              std::string::npos);
    EXPECT_FALSE(f.p.AddLargeTextAsVariable(SizedFile("huge.txt", 67108865), ""));
}

// Documents are accepted by the last extension, in any letter case, and must be existing regular
// files. Their bytes are not examined: "PK" alone passes for a workbook or a Word file.
TEST(PendingAttachments, Documents) {
    Fixture f;
    const std::string pdf = WriteFile("Report.PDF", "%PDF");
    EXPECT_FALSE(f.p.AddPdf(WriteFile("report.pdf.txt", "x"), ""));
    EXPECT_FALSE(f.p.AddPdf(cw_test::CurrentHome() + "/missing.pdf", ""));
    // The folder carries the right extension, so it is refused for not being a file.
    fs::create_directory(cw_test::CurrentHome() + "/folder.pdf");
    EXPECT_FALSE(f.p.AddPdf(cw_test::CurrentHome() + "/folder.pdf", ""));
    EXPECT_FALSE(f.p.AddSpreadsheet(WriteFile("a.xls", "x"), ""));
    EXPECT_FALSE(f.p.AddCsv(WriteFile("a.tsv", "x"), ""));
    EXPECT_FALSE(f.p.AddZip(WriteFile("a.7z", "x"), ""));
    EXPECT_TRUE(f.log.Lines().empty());

    ASSERT_TRUE(f.p.AddPdf(pdf, "Workspace/Report.PDF"));
    ASSERT_TRUE(f.p.AddWordDocument(WriteFile("memo.docm", "PK"), ""));
    ASSERT_TRUE(f.p.AddWordDocument(WriteFile("memo.DOCX", "PK"), "Workspace/memo.DOCX"));
    ASSERT_TRUE(f.p.AddSpreadsheet(WriteFile("t.xlsx", "PK"), "Workspace/t.xlsx"));
    ASSERT_TRUE(f.p.AddCsv(WriteFile("d.csv", "a,b"), "Workspace/d.csv"));
    EXPECT_EQ(f.p.entries[0].kind, PendingAttachmentKind::Pdf);
    // For documents content holds the argument to give the tool, not the file's data; byteSize
    // still describes the file.
    EXPECT_EQ(f.p.entries[0].content, "Workspace/Report.PDF");
    EXPECT_EQ(f.p.entries[0].byteSize, 4u);
    EXPECT_EQ(f.p.entries[1].content, "memo.docm"); // no tool argument: the name
    EXPECT_EQ(f.p.entries[1].kind, PendingAttachmentKind::WordDocument);
    // Comparing the whole list also proves that the refusals above logged nothing. The number in
    // brackets is the list's size after the add, and .docm shares the DOCX wording.
    EXPECT_EQ(f.log.Lines(),
              (std::vector<std::string>{
                  "I PDF attached: Report.PDF -> pdf_extract_text arg: Workspace/Report.PDF [1 pending]",
                  "I DOCX attached: memo.docm -> docx tool arg: memo.docm [2 pending]",
                  "I DOCX attached: memo.DOCX -> docx tool arg: Workspace/memo.DOCX [3 pending]",
                  "I Spreadsheet attached: t.xlsx -> xlsx tool arg: Workspace/t.xlsx [4 pending]",
                  "I CSV attached: d.csv -> csv tool arg: Workspace/d.csv [5 pending]",
              }));
}

TEST(PendingAttachments, RemoveClearAndRecords) {
    Fixture f;
    ASSERT_TRUE(f.p.AddClipboardImage("QUJD", "clipboard_image.png"));
    ASSERT_TRUE(f.p.AddPastedText("abc", WriteFile("Pasted-text-x.txt", "abc")));
    ASSERT_TRUE(f.p.AddLargeTextAsVariable(WriteFile("big.txt", std::string(13000, 'b')), ""));
    ASSERT_TRUE(f.p.AddZip(WriteFile("z.zip", "PK"), ""));

    // Records come out in the order of the entries, one for each.
    const std::vector<AttachmentInfo> infos = f.p.BuildAttachmentInfos();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0].kind, kAttachmentImage);
    EXPECT_EQ(infos[0].mime_type, "image/png");
    EXPECT_EQ(infos[1].kind, kAttachmentTextFile);
    EXPECT_EQ(infos[1].storage_path, ""); // the pasted file is not a stored copy
    EXPECT_EQ(infos[1].byte_size, 3);
    // The separate LargeText kind does not survive into the record: it is stored as a text file,
    // with the file's full size and not that of the card.
    EXPECT_EQ(infos[2].kind, kAttachmentTextFile);
    EXPECT_EQ(infos[2].byte_size, 13000);
    EXPECT_EQ(infos[3].kind, kAttachmentZip);
    EXPECT_EQ(infos[3].filename, "z.zip");
    EXPECT_EQ(infos[3].mime_type, "application/octet-stream");

    const int before = f.changes;
    const size_t lines = f.log.Lines().size();
    // With four entries, index 4 is one past the end; it is ignored without a callback or a log
    // line.
    f.p.Remove(4);
    EXPECT_EQ(f.changes, before);
    EXPECT_EQ(f.log.Lines().size(), lines);

    f.p.Remove(0);
    EXPECT_EQ(f.changes, before + 1);
    EXPECT_EQ(f.log.Lines().back(), "I Attachment removed: clipboard_image.png [3 remaining]");
    // The later entries move down by one and keep their order, so an index held from before a
    // removal no longer names the same attachment.
    EXPECT_EQ(f.p.DisplayNames(), (std::vector<std::string>{"Pasted-text-x.txt", "big.txt", "z.zip"}));

    f.p.Clear();
    EXPECT_TRUE(f.p.entries.empty());
    EXPECT_EQ(f.log.Lines().back(), "I All attachments cleared (3 removed)");
    EXPECT_EQ(f.changes, before + 2);
    // Clearing an empty list does nothing: no callback, and no line saying that 0 were removed.
    f.p.Clear();
    EXPECT_EQ(f.changes, before + 2);
    EXPECT_EQ(f.log.Lines().back(), "I All attachments cleared (3 removed)");
}

TEST(PendingAttachments, FileTypesAndMimeTypes) {
    // Only the name is looked at, and none of these files exist. Both slash styles separate
    // folders, case is ignored, and names such as .env and Dockerfile match as a whole. Whatever
    // the table lacks gets application/octet-stream.
    const std::pair<const char*, const char*> mimes[] = {
        {"C:\\Docs\\Report.PDF", "application/pdf"},
        {"/home/u/Dockerfile", "text/plain"},
        {".env", "text/plain"},
        {".gitignore", "text/plain"},
        {"x.dockerfile", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"notes.", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"page.htm", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
        {"photo.JPEG", "image/jpeg"},
        {"a.webp", "image/webp"},
        {"m.docm", "application/vnd.ms-word.document.macroEnabled.12"},
        {"t.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"s.ps1", "text/plain"},
        {"main.cxx", "text/x-c++src"},
        {"main.c", "text/x-csrc"},
        {"app.tsx", "text/typescript"},
        {"q.sql", "application/sql"},
        {"y.yml", "text/yaml"},
    };
    for (const auto& [name, mime] : mimes)
        EXPECT_EQ(MimeTypeForFileName(name), mime) << name;

    EXPECT_TRUE(IsTextFileName(".env"));
    EXPECT_TRUE(IsTextFileName("/src/Dockerfile"));
    // The text test and the MIME table are separate: this name counts as text here, yet its MIME
    // type above is the generic one.
    EXPECT_TRUE(IsTextFileName("x.dockerfile"));
    EXPECT_TRUE(IsTextFileName("Main.CPP"));
    // .env is recognised as a complete name, not as an extension.
    EXPECT_FALSE(IsTextFileName("x.env"));
    EXPECT_FALSE(IsTextFileName("Makefile"));
    EXPECT_FALSE(IsTextFileName("a.pdf"));

    EXPECT_TRUE(IsImageFileName("shot.PNG"));
    EXPECT_TRUE(IsImageFileName("a.jpeg"));
    EXPECT_FALSE(IsImageFileName(".png")); // a leading dot starts no extension
    EXPECT_FALSE(IsImageFileName("a.svg"));
    EXPECT_TRUE(IsXlsxFileName("B.XLSX"));
    EXPECT_FALSE(IsXlsxFileName("b.xls"));
    EXPECT_TRUE(IsCsvFileName("d.csv"));
    EXPECT_TRUE(IsZipFileName("z.Zip"));
    EXPECT_FALSE(IsZipFileName("z.zip.bak"));
}

TEST(PendingAttachments, ReadFileAsBase64) {
    // A missing file and an empty one both give an empty string, so the result alone cannot tell
    // them apart.
    EXPECT_EQ(ReadFileAsBase64(cw_test::CurrentHome() + "/missing"), "");
    EXPECT_EQ(ReadFileAsBase64(WriteFile("empty", "")), "");
    // "abc" fills one group, YWJj, and the single byte left over becomes ZA with two padding
    // characters.
    EXPECT_EQ(ReadFileAsBase64(WriteFile("abcd", "abcd")), "YWJjZA==");
    // Across the reading chunks: equal to encoding the whole at once, no line breaks.
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) & 0xFF);
    const std::string encoded = ReadFileAsBase64(WriteFile("big.bin", bytes));
    // Padding may appear only at the very end. The 3145735 bytes leave one over after groups of
    // three, so a chunk encoded on its own with a length not divisible by three would put padding
    // in the middle and fail here.
    EXPECT_EQ(encoded, Base64EncodeBytes(bytes));
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}
