// The window's PowerShell runner events: a result no turn takes is reported late, and a
// start failure is shown.
#include "ui/mainwindow/my_frame.h"

#include "support/window_fixture.h"
#include "tools/process/cmd_runner.h"

#include <gtest/gtest.h>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

class PowerShellWindowTest : public cw_test::WindowTest {};

// No turn is started in this test, so the result event finds none to take it.
TEST_F(PowerShellWindowTest, RunnerEventsReachTheTranscript) {
    MyFrame* frame = NewFrame();

    auto* result = new wxCommandEvent(EVT_POWERSHELL_RESULT, 0);
    CmdResult run;
    run.command = "Get-Date";
    run.exitCode = 0;
    result->SetClientObject(new CmdResultClientData(std::move(run)));
    // wxQueueEvent takes ownership of the event and returns at once; the handler runs only while
    // the loop below pumps.
    wxQueueEvent(frame, result);
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            // The text is matched from after the command's name onwards, so how the notice begins
            // is not checked.
            return TranscriptText(frame).find(
                       " finished after its agent turn ended; the result was not added to the chat.") !=
                   std::string::npos;
        },
        5000))
        << TranscriptText(frame);

    auto* error = new wxCommandEvent(EVT_POWERSHELL_ERROR, 0);
    // An error carries its text in the event's string and has no client object. The window puts
    // "Command error: " in front of it.
    error->SetString("Failed to start command worker thread.");
    wxQueueEvent(frame, error);
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            return TranscriptText(frame).find("Command error: Failed to start command worker thread.") !=
                   std::string::npos;
        },
        5000));
}

} // namespace
