// The attachment controller on a plain window under Xvfb, with a host of plain callbacks: a
// paste over the inline limit becomes a saved text attachment, a dropped document is copied
// into the working folder and attached once, nothing is taken while the host is busy, and
// the chip row follows the attachments.
#include "ui/mainwindow/attachment_controller.h"

#include "agent/tool_work_folders.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/pump_windows.h"
#include "support/temp_home.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts the real composer widgets in a frame and plays the host window: a test sets busy, and reads
// back what the callbacks left in notices and focusRequests. The callbacks capture this, and the
// rig can be neither copied nor moved, so those pointers stay good for its whole life.
struct AttachmentRig {
    AttachmentRig() {
        frame = new wxFrame(nullptr, wxID_ANY, "attachments", wxDefaultPosition, wxSize(800, 600));
        auto* main = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->AddStretchSpacer(1);
        composer = BuildComposer(main, sizer, theme);
        main->SetSizer(sizer);

        AttachmentController::Widgets w;
        w.frame = frame;
        w.input = composer.input;
        w.composerPanel = composer.panel;
        w.mainPanel = main;
        w.chipPanel = composer.chipPanel;
        w.chipSizer = composer.chipSizer;
        AttachmentController::Callbacks cb;
        // Reads the flag at call time, so a test can flip busy after the controller is built.
        windowState.isBusy = [this] { return busy; };
        windowState.isClosing = [] { return false; };
        cb.report = [this](const std::string& text) { notices.push_back(text); };
        cb.workingFolder = [this] { return folders.ToolCwd(history); };
        cb.ensureConversationFolder = [this] { folders.EnsureConversationFolderForChat(history); };
        cb.restoreFocusSoon = [this] { ++focusRequests; };
        cb.window = &windowState;
        controller = std::make_unique<AttachmentController>(w, &theme, &slot, &attachments, std::move(cb));
        // Set once the controller exists, because the handler dereferences it. From here a change
        // to the attachments redraws the chip row without the test asking.
        attachments.onChanged = [this] { controller->RebuildAttachmentChips(); };
        controller->InitializeDropImports();
        frame->Show();
        cw_test::PumpWindowsFor(20);
    }
    ~AttachmentRig() {
        // Cleared first: the handler goes through controller, which the next line sets to null.
        attachments.onChanged = nullptr;
        controller.reset();
        // Destroy() on a top-level window defers the deletion to the event loop, so the pump below
        // lets the frame go while theme and the other members are still alive.
        frame->Destroy();
        cw_test::PumpWindowsFor(10);
    }

    // Writes the file to a folder of its own under the test home and returns the full path.
    // create_directories accepts a folder that is already there, so a test may call this
    // repeatedly.
    std::string MakeFile(const std::string& name, const std::string& data) {
        const fs::path dir = fs::path(cw_test::CurrentHome()) / "outside";
        fs::create_directories(dir);
        const std::string path = (dir / name).string();
        cw_test::Spit(path, data);
        return path;
    }

    ThemeData theme = BuildDarkTheme();
    ChatHistory history;
    ChatHistory* slot = &history;
    ConversationWorkFolders folders;
    PendingAttachments attachments;
    wxFrame* frame = nullptr;
    ComposerWidgets composer;
    bool busy = false;
    std::vector<std::string> notices;
    int focusRequests = 0;
    // Declared before controller and so destroyed after it, since the controller's callbacks hold
    // a pointer to this object.
    ChatWindowState windowState;
    std::unique_ptr<AttachmentController> controller;
};

} // namespace

// Pins the limit from both sides: 12288 bytes are declined and left to the caller, 12289 are taken
// and saved.
TEST(AttachmentControllerTest, APasteOverTheInlineLimitBecomesASavedAttachment) {
    AttachmentRig rig;
    EXPECT_FALSE(rig.controller->AttachPastedText(std::string(12288, 'a'))); // goes in as text
    EXPECT_TRUE(rig.attachments.entries.empty());
    EXPECT_FALSE(rig.composer.chipPanel->IsShown());

    EXPECT_TRUE(rig.controller->AttachPastedText(std::string(12289, 'b')));
    ASSERT_EQ(rig.attachments.entries.size(), 1u);
    const fs::path workspace =
        fs::path(ResolveConversationFolder(rig.history.GetConversationKey())) / "Workspace";
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(workspace))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(cw_test::Slurp(saved[0].string()), std::string(12289, 'b'));
    EXPECT_TRUE(rig.composer.chipPanel->IsShown());

    // The test requests no rebuild here, so the row has to disappear through the onChanged handler
    // set in the rig.
    rig.attachments.Remove(0);
    EXPECT_FALSE(rig.composer.chipPanel->IsShown());
}

TEST(AttachmentControllerTest, ADroppedDocumentIsCopiedIntoTheWorkingFolderOnce) {
    AttachmentRig rig;
    const std::string pdf = rig.MakeFile("report.pdf", "%PDF-1.4 body");
    wxArrayString files;
    files.Add(wxString::FromUTF8(pdf));

    // The refused drop must leave no entry behind, or the same list dropped again below would
    // count as a duplicate.
    rig.busy = true;
    EXPECT_FALSE(rig.controller->OnFilesDropped(files));
    EXPECT_TRUE(rig.attachments.entries.empty());
    rig.busy = false;

    EXPECT_TRUE(rig.controller->OnFilesDropped(files));
    ASSERT_EQ(rig.attachments.entries.size(), 1u);
    EXPECT_EQ(rig.attachments.entries[0].kind, PendingAttachmentKind::Pdf);
    const fs::path copy = fs::path(rig.folders.ToolCwd(rig.history)) / "report.pdf";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(cw_test::Slurp(copy.string()), "%PDF-1.4 body");
    EXPECT_TRUE(fs::exists(pdf)); // copied, not moved
    EXPECT_GE(rig.focusRequests, 1);

    // The same file again is refused with a notice and copies nothing more.
    const size_t noticesBefore = rig.notices.size();
    EXPECT_FALSE(rig.controller->OnFilesDropped(files));
    EXPECT_EQ(rig.attachments.entries.size(), 1u);
    // Counted from noticesBefore, so notices from the earlier drops don't matter.
    ASSERT_EQ(rig.notices.size(), noticesBefore + 1);
    EXPECT_NE(rig.notices.back().find("report.pdf"), std::string::npos) << rig.notices.back();
    // Counts by extension rather than by name, so a second copy saved under a changed .pdf name
    // would give 2 and fail.
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        copies += entry.path().extension() == ".pdf";
    EXPECT_EQ(copies, 1u);
}
