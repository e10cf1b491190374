// Dropped files on a real window under Xvfb: documents are copied into the working folder
// and attached, images attach directly, unknown kinds and macro-enabled Word files are not
// taken, and a big text file goes through the importer instead of inline.
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class DropImportTest : public cw_test::WindowTest {
protected:
    std::string Make(const std::string& name, const std::string& data) {
        const fs::path dir = fs::path(cw_test::CurrentHome()) / "drops";
        fs::create_directories(dir);
        const std::string path = (dir / name).string();
        cw_test::Spit(path, data);
        return path;
    }
};

} // namespace

TEST_F(DropImportTest, PdfPngAndUnknownTogetherTakeTheFirstTwo) {
    MyFrame* frame = NewFrame();
    wxInitAllImageHandlers();
    wxImage image(4, 4);
    const std::string png = (fs::path(cw_test::CurrentHome()) / "pic.png").string();
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
    wxArrayString files;
    files.Add(wxString::FromUTF8(Make("notes.pdf", "%PDF-1.4")));
    files.Add(wxString::FromUTF8(png));
    files.Add(wxString::FromUTF8(Make("thing.xyz", "?")));
    EXPECT_TRUE(frame->OnFilesDropped(files));
    PendingAttachments* a = frame->GetAttachments();
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].kind, PendingAttachmentKind::Pdf);
    EXPECT_EQ(a->entries[1].kind, PendingAttachmentKind::Image);
    const std::string cwd = frame->ToolCwd();
    EXPECT_TRUE(fs::exists(fs::path(cwd) / "notes.pdf"));
    EXPECT_NE(cw_test::TranscriptText(frame).find("PDF Imported"), std::string::npos);

    // The same file again: a second copy under a free name.
    wxArrayString again;
    again.Add(files[0]);
    EXPECT_TRUE(frame->OnFilesDropped(again));
    EXPECT_TRUE(fs::exists(fs::path(cwd) / "notes (1).pdf"));
}

TEST_F(DropImportTest, MacroWordFileIsNoticedNotTaken) {
    MyFrame* frame = NewFrame();
    wxArrayString files;
    files.Add(wxString::FromUTF8(Make("report.DOCM", "PK")));
    EXPECT_FALSE(frame->OnFilesDropped(files));
    EXPECT_TRUE(frame->GetAttachments()->entries.empty());
    EXPECT_NE(
        cw_test::TranscriptText(frame).find("Macro-enabled .docm files can contain executable VBA macros"),
        std::string::npos);
}

TEST_F(DropImportTest, TextOverTheInlineLimitIsImported) {
    MyFrame* frame = NewFrame();
    EXPECT_TRUE(frame->AttachTextFile(Make("small.txt", std::string(12288, 'a'))));
    EXPECT_TRUE(frame->AttachTextFile(Make("big.txt", std::string(12289, 'b'))));
    PendingAttachments* a = frame->GetAttachments();
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].kind, PendingAttachmentKind::TextFile);
    EXPECT_EQ(a->entries[1].kind, PendingAttachmentKind::LargeText);
    EXPECT_TRUE(fs::exists(fs::path(frame->ToolCwd()) / "big.txt"));
}
