// The composer's height in a real window under Xvfb: it grows to five lines, the handle
// shows from two lines, a drag stops at half the window and below 30 px means automatic,
// a double click resets it, and typing a one-line draft never writes the settings file.
#include "app/app_folders.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/panel.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Needs XDG_CONFIG_HOME to be set, because std::string can't be built from the null that getenv
// returns otherwise.
std::string SettingsFile() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Coralwing.conf";
}

// Opens the settings afresh on each call. A result of -1 means no stored height, which keeps it
// apart from 0, the value saved for automatic height.
long StoredInputHeight() {
    SettingsConfig config = OpenSettingsConfig();
    long value = -1;
    config->Read("InputAreaHeight", &value, -1L);
    return value;
}

class ComposerInputTest : public cw_test::WindowTest {};

} // namespace

TEST_F(ComposerInputTest, GrowsToFiveLinesAndShowsTheHandleFromTwo) {
    MyFrame* frame = NewFrame();
    ChatInputCtrl* input = frame->GetInput();
    // With a character height of 17 a line is 21 px: one line gives the floor of 30, two give 42,
    // and eight stop at five lines, 105. Nothing is pumped between a text change and its check, so
    // the height must follow at once.
    const int line = input->GetCharHeight() + 4;
    EXPECT_FALSE(frame->GetComposer()->GetResizeHandle()->IsShown());
    EXPECT_EQ(input->GetMinSize().y, std::max(line, 30));
    input->SetValue("one\ntwo");
    EXPECT_TRUE(frame->GetComposer()->GetResizeHandle()->IsShown());
    EXPECT_EQ(input->GetMinSize().y, std::max(2 * line, 30));
    input->SetValue("1\n2\n3\n4\n5\n6\n7\n8");
    EXPECT_EQ(input->GetMinSize().y, 5 * line);
    input->Clear();
    EXPECT_FALSE(frame->GetComposer()->GetResizeHandle()->IsShown());
    EXPECT_EQ(input->GetMinSize().y, std::max(line, 30));
}

TEST_F(ComposerInputTest, DragStopsAtHalfTheWindowBelowThirtySavesZeroAndDoubleClickResets) {
    MyFrame* frame = NewFrame();
    ChatInputCtrl* input = frame->GetInput();
    input->SetValue("one\ntwo");
    cw_test::PumpWindowsFor(20);
    const int half = frame->GetClientSize().y / 2;
    const int start = input->GetSize().y;

    frame->GetComposer()->OnResizeDragStart(900);
    // Moving up makes the input taller; 2900 px up is far beyond the window, so the clamp decides
    // the height.
    frame->GetComposer()->OnResizeDragMove(-2000);
    EXPECT_EQ(frame->GetComposer()->InputAreaHeight(), half);
    EXPECT_EQ(input->GetMinSize().y, half);
    frame->GetComposer()->OnResizeDragEnd();
    EXPECT_EQ(StoredInputHeight(), half);

    frame->GetComposer()->OnResizeDragStart(100);
    frame->GetComposer()->OnResizeDragMove(100 + start + 500); // far below: under 30 px
    EXPECT_EQ(frame->GetComposer()->InputAreaHeight(), 0);
    frame->GetComposer()->OnResizeDragEnd();
    EXPECT_EQ(StoredInputHeight(), 0);

    // Sets a manual height again, 100 px up from the automatic one, so that the reset has
    // something to drop.
    frame->GetComposer()->OnResizeDragStart(500);
    frame->GetComposer()->OnResizeDragMove(400);
    frame->GetComposer()->OnResizeDragEnd();
    EXPECT_GT(frame->GetComposer()->InputAreaHeight(), 30);
    frame->GetComposer()->OnResizeHandleReset();
    EXPECT_EQ(frame->GetComposer()->InputAreaHeight(), 0);
    EXPECT_EQ(StoredInputHeight(), 0);
    EXPECT_EQ(input->GetMinSize().y, frame->GetComposer()->ComposerAutoHeight());
}

TEST_F(ComposerInputTest, TypingAOneLineDraftNeverWritesTheSettingsFile) {
    MyFrame* frame = NewFrame();
    {
        // The file has to exist before its time is read, and the block closes this config first,
        // so nothing it writes on closing can fall after that reading.
        SettingsConfig config = OpenSettingsConfig();
        config->Write("Probe", 1L);
        config.Flush();
    }
    ASSERT_TRUE(fs::exists(SettingsFile()));
    const auto before = fs::last_write_time(SettingsFile());
    for (int i = 0; i < 200; ++i)
        frame->GetInput()->AppendText("a");
    // Gives a write put off to the event loop the chance to happen before the times are compared.
    cw_test::PumpWindowsFor(20);
    EXPECT_EQ(fs::last_write_time(SettingsFile()), before);
}
