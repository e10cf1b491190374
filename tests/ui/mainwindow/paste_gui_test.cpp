// Pastes into the composer of a real window under Xvfb: up to 12288 bytes go in as text,
// more becomes a saved text attachment in the conversation's Workspace, and more than
// 64 MiB is refused with the draft and the attachments untouched.
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/window_fixture.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The clipboard takes ownership of the data object, so it is not deleted here. It has to be closed
// again before the input can open it to paste. A failed assertion leaves only this helper; the
// calling test goes on.
void PutOnClipboard(const std::string& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
}

class PasteTest : public cw_test::WindowTest {};

} // namespace

TEST_F(PasteTest, SmallPasteIsTextLargeOneBecomesAnAttachmentFile) {
    MyFrame* frame = NewFrame();
    ChatInputCtrl* input = frame->GetInput();
    input->SetFocus();
    // ASCII letters take one byte each, so the character count checked below equals the byte count
    // that the limit applies to.
    PutOnClipboard(std::string(12288, 'a'));
    input->Paste();
    cw_test::PumpWindowsFor(20);
    EXPECT_EQ(input->GetValue().size(), 12288u);
    EXPECT_TRUE(frame->GetAttachments()->entries.empty());

    // Emptied first, so that an empty input afterwards proves the large paste added no text.
    input->Clear();
    PutOnClipboard(std::string(12289, 'b'));
    input->Paste();
    cw_test::PumpWindowsFor(20);
    EXPECT_TRUE(input->GetValue().empty());
    ASSERT_EQ(frame->GetAttachments()->entries.size(), 1u);
    const fs::path workspace =
        fs::path(ResolveConversationFolder(frame->GetChatHistory()->GetConversationKey())) / "Workspace";
    ASSERT_TRUE(fs::is_directory(workspace));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(workspace)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("Pasted-text-", 0), 0u) << name;
        EXPECT_EQ(cw_test::Slurp(entry.path().string()), std::string(12289, 'b'));
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(frame->GetChipPanel()->IsShown());
}

TEST_F(PasteTest, SixtyFourMiBPassesOneByteMoreIsRefusedAndChangesNothing) {
    MyFrame* frame = NewFrame();
    std::vector<std::string> warnings;
    // Stands in for the warning dialog and joins caption and text, so that one comparison checks
    // both.
    frame->GetAttachmentController()->SetWarningSinkForTesting(
        [&](const std::string& text, const wxString& caption) {
            warnings.push_back(caption.utf8_string() + "|" + text);
        });
    frame->GetInput()->SetValue("draft");
    // 64 x 1024 x 1024 is 67108864, exactly the limit; the one character appended later goes over
    // it.
    std::string text(67108864, 'c');
    EXPECT_TRUE(frame->GetAttachmentController()->AttachPastedText(text));
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(frame->GetAttachments()->entries.size(), 1u);
    text.push_back('d');
    // The result is true for the refused paste as well, so it does not tell whether anything was
    // attached. The warning and the unchanged entry count do.
    EXPECT_TRUE(frame->GetAttachmentController()->AttachPastedText(text));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Paste Text Attachment|This paste exceeds the 64 MiB attachment limit.\n\nYour draft and "
              "clipboard have not been changed. Ctrl+Shift+V pastes directly into the message instead.");
    EXPECT_EQ(frame->GetAttachments()->entries.size(), 1u);
    EXPECT_EQ(frame->GetInput()->GetValue(), "draft");
}

TEST_F(PasteTest, NewWindowOpensOffsetFromThisOne) {
    MyFrame* frame = NewFrame();
    frame->Move(100, 80);
    cw_test::PumpWindowsFor(20);
    MyFrame* second = frame->OpenNewWindow();
    ASSERT_NE(second, nullptr);
    // The window was not made by NewFrame, so it is added to the fixture's list by hand.
    frames.push_back(second);
    // Measured from the actual position, since a window manager may not honour the move exactly.
    // From (100, 80) the new window would open at (148, 128).
    EXPECT_EQ(second->GetPosition(), frame->GetPosition() + wxPoint(48, 48));
    EXPECT_TRUE(second->IsShown());
}
