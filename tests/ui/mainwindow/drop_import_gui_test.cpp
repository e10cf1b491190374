// Dropped files on a real window under Xvfb: documents are copied into the working folder
// and attached, images attach directly, unknown kinds and macro-enabled Word files are not
// taken, and a big text file goes through the importer instead of inline.
#include "support/fifo_trap.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/send_controller.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/sidebar/chat_drag_drop.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/attachment_chip.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/dnd.h>
#include <wx/image.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Creates source files under the temporary home, passes their paths to a fresh window's attachment
// controller, and checks what that leaves behind: pending entries in the order the files were
// given, copies in the folder ToolCwd names, and notices in the transcript. The paths go in by a
// direct call or through a drop target of the window. The drops folder has to differ from the
// working folder, because a check that a file was not copied would otherwise find the source
// itself.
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

// The attachment chips above the composer.
int Chips(wxWindow* window) {
    // Counts the window itself, then adds the counts of its children, so calling it on the frame
    // covers the whole tree. The window must not be null, since its children are read without a
    // check.
    int n = dynamic_cast<AttachmentChip*>(window) ? 1 : 0;
    for (wxWindow* child : window->GetChildren())
        n += Chips(child);
    return n;
}

} // namespace

TEST_F(DropImportTest, PdfPngAndUnknownTogetherTakeTheFirstTwo) {
    MyFrame* frame = NewFrame();
    // SaveFile needs a registered PNG handler; without one it returns false and the assertion
    // below ends the test.
    wxInitAllImageHandlers();
    wxImage image(4, 4);
    const std::string png = (fs::path(cw_test::CurrentHome()) / "pic.png").string();
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
    wxArrayString files;
    files.Add(wxString::FromUTF8(Make("notes.pdf", "%PDF-1.4")));
    files.Add(wxString::FromUTF8(png));
    files.Add(wxString::FromUTF8(Make("thing.xyz", "?")));
    // True means that something was taken, not that everything was: thing.xyz is left out here.
    // The macro test gets false because its only file is refused.
    EXPECT_TRUE(frame->GetAttachmentController()->OnFilesDropped(files));
    PendingAttachments* a = frame->GetAttachments();
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].kind, PendingAttachmentKind::Pdf);
    EXPECT_EQ(a->entries[1].kind, PendingAttachmentKind::Image);
    const std::string cwd = frame->GetSend()->ToolCwd();
    EXPECT_TRUE(fs::exists(fs::path(cwd) / "notes.pdf"));
    EXPECT_NE(cw_test::TranscriptText(frame).find("PDF Imported"), std::string::npos);

    // The same file again, once its chip is gone: a second copy under a free name.
    a->Remove(0);
    wxArrayString again;
    again.Add(files[0]);
    EXPECT_TRUE(frame->GetAttachmentController()->OnFilesDropped(again));
    // Removing entry 0 took away the pending attachment, while the first copy still holds the name
    // notes.pdf in the folder. The counter goes before the extension, so the file keeps its type.
    EXPECT_TRUE(fs::exists(fs::path(cwd) / "notes (1).pdf"));
}

TEST_F(DropImportTest, MacroWordFileIsNoticedNotTaken) {
    MyFrame* frame = NewFrame();
    wxArrayString files;
    // The upper-case extension checks that case does not matter. The two bytes of content hold no
    // macro, so the refusal has to come from the name.
    files.Add(wxString::FromUTF8(Make("report.DOCM", "PK")));
    EXPECT_FALSE(frame->GetAttachmentController()->OnFilesDropped(files));
    EXPECT_TRUE(frame->GetAttachments()->entries.empty());
    EXPECT_NE(
        cw_test::TranscriptText(frame).find("Macro-enabled .docm files can contain executable VBA macros"),
        std::string::npos);
}

TEST_F(DropImportTest, TextOverTheInlineLimitIsImported) {
    MyFrame* frame = NewFrame();
    // The inline limit is inclusive: 12288 bytes (12 * 1024) stay a TextFile, and one byte more
    // makes a LargeText that is copied into the working folder.
    EXPECT_TRUE(frame->GetAttachmentController()->AttachTextFile(Make("small.txt", std::string(12288, 'a'))));
    EXPECT_TRUE(frame->GetAttachmentController()->AttachTextFile(Make("big.txt", std::string(12289, 'b'))));
    PendingAttachments* a = frame->GetAttachments();
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].kind, PendingAttachmentKind::TextFile);
    EXPECT_EQ(a->entries[1].kind, PendingAttachmentKind::LargeText);
    EXPECT_TRUE(fs::exists(fs::path(frame->GetSend()->ToolCwd()) / "big.txt"));
}

TEST_F(DropImportTest, FilesDroppedOnTheTranscriptOrTheListAreTaken) {
    MyFrame* frame = NewFrame();
    // GTK gives a drop to the drop site under the pointer: the transcript must be one of ours.
    auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetChatCtrl()->GetDropTarget());
    ASSERT_NE(target, nullptr) << "a drop on the chat area is refused";
    wxArrayString files;
    files.Add(wxString::FromUTF8(Make("notes.pdf", "%PDF-1.4")));
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    ASSERT_EQ(frame->GetAttachments()->entries.size(), 1u);
    EXPECT_EQ(frame->GetAttachments()->entries[0].name, "notes.pdf");

    // The conversation list has a drop target of its own (for chat rows): it takes files too.
    ConversationSidebar* sidebar = frame->GetSidebar();
    ASSERT_TRUE(sidebar->DropTarget()->AcceptsFiles()) << "a drop on the conversation list is refused";
    wxArrayString more;
    more.Add(wxString::FromUTF8(Make("data.csv", "a,b\n")));
    sidebar->DropFiles(more);
    // The sidebar's files are looked for only after events have run. The PDF from the first drop
    // is still pending, so data.csv is expected at index 1.
    cw_test::PumpWindowsFor(30);
    ASSERT_EQ(frame->GetAttachments()->entries.size(), 2u);
    EXPECT_EQ(frame->GetAttachments()->entries[1].name, "data.csv");
}

TEST_F(DropImportTest, PastTheLimitNothingIsImportedAndTheWindowSaysWhichFilesWereLeftOut) {
    MyFrame* frame = NewFrame();
    wxArrayString files;
    // Twelve files against a limit of ten: c1 to c10 fit, c11 and c12 are left over. The literal
    // tens below and the two names in the notice depend on this, so a change to
    // kMaxPendingAttachments means changing them too.
    for (int i = 1; i <= 12; ++i)
        files.Add(wxString::FromUTF8(Make("c" + std::to_string(i) + ".csv", "a,b\n")));
    EXPECT_TRUE(frame->GetAttachmentController()->OnFilesDropped(files));
    EXPECT_EQ(frame->GetAttachments()->entries.size(), kMaxPendingAttachments);
    cw_test::PumpWindowsFor(20);
    EXPECT_EQ(Chips(frame), 10);
    const std::string text = cw_test::TranscriptText(frame);
    size_t imported = 0;
    // Stepping one past each match lets the next search move on; without it the loop would find
    // the same notice forever.
    for (size_t at = 0; (at = text.find("CSV Imported", at)) != std::string::npos; ++at)
        ++imported;
    EXPECT_EQ(imported, 10u) << text;
    EXPECT_NE(text.find("2 files not attached\n> c11.csv\n> c12.csv\n\nA message carries at most 10 "
                        "attachments"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(fs::path(frame->GetSend()->ToolCwd()) / "c11.csv")) << "nothing is copied that is not attached";
    EXPECT_TRUE(fs::exists(fs::path(frame->GetSend()->ToolCwd()) / "c10.csv"));
}

TEST_F(DropImportTest, FilesThatAreNoRegularFilesAreRefusedAtOnceWithANotice) {
    MyFrame* frame = NewFrame();
    const fs::path dir = fs::path(cw_test::CurrentHome()) / "drops";
    fs::create_directories(dir);
    cw_test::FifoTrap trap;
    wxArrayString files;
    // The three extensions stand for the text, image and import kinds, so a pipe is tried under
    // each of them.
    for (const char* name : {"pipe.txt", "pipe.png", "pipe.csv"}) {
        trap.Make((dir / name).string());
        files.Add(wxString::FromUTF8((dir / name).string()));
    }
    // The link has a harmless name but leads to a device that never reaches an end of file, so its
    // target must be judged before any read.
    fs::create_symlink("/dev/zero", dir / "zero.txt");
    files.Add(wxString::FromUTF8((dir / "zero.txt").string()));

    // Dropped, then picked in the attach dialog: each refused by name, nothing attached or copied.
    bool dropped = true;
    ASSERT_TRUE(
        trap.AnsweredAtOnce([&] { dropped = frame->GetAttachmentController()->OnFilesDropped(files); }));
    EXPECT_FALSE(dropped);
    std::vector<std::string> warnings;
    // Installed after the drop, so it records only what picking reports: one summary for all four
    // files, not one warning per file. The sink holds a reference to the local vector, which must
    // outlive every call to it.
    frame->GetAttachmentController()->SetWarningSinkForTesting(
        [&](const std::string& warning, const wxString&) { warnings.push_back(warning); });
    ASSERT_TRUE(trap.AnsweredAtOnce([&] { frame->GetAttachmentController()->AttachPickedFiles(files); }));
    EXPECT_EQ(warnings, (std::vector<std::string>{"4 of 4 file(s) could not be attached."}));
    EXPECT_TRUE(frame->GetAttachments()->entries.empty());
    const std::string text = cw_test::TranscriptText(frame);
    for (const char* name : {"pipe.txt", "pipe.png", "pipe.csv", "zero.txt"}) {
        // The escaped bytes are the UTF-8 form of a middle dot.
        const std::string notice = std::string("Attachment  \xC2\xB7  not attached\n> ") + name +
                                   "\n\nThis is not a regular file but a named pipe, a device or a socket, so "
                                   "Coralwing does not read it. Attach a regular file instead.";
        // Dropping and picking each leave a notice for the same file, so the text must occur
        // twice. The second search starts one past the first match to avoid counting it again.
        const size_t first = text.find(notice);
        ASSERT_NE(first, std::string::npos) << name << "\n" << text;
        EXPECT_NE(text.find(notice, first + 1), std::string::npos) << "picked too: " << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(frame->GetSend()->ToolCwd()) / "pipe.csv"));
}
