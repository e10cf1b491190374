// The window's wait timer result: one no turn takes is reported late.
#include "ui/mainwindow/my_frame.h"

#include "support/window_fixture.h"
#include "tools/process/wait_executor.h"

#include <gtest/gtest.h>

namespace {

class WaitWindowTest : public cw_test::WindowTest {};

TEST_F(WaitWindowTest, AResultNoTurnTakesIsReportedLate) {
    MyFrame* frame = NewFrame();
    auto* event = new wxCommandEvent(EVT_WAIT_RESULT, 0);
    WaitResult result;
    result.seconds = 15;
    result.elapsedSeconds = 15.0;
    event->SetClientObject(new WaitResultClientData(result));
    wxQueueEvent(frame, event);
    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] {
            return cw_test::TranscriptText(frame).find(
                       " finished after its agent turn ended; the result was not added to the chat.") !=
                   std::string::npos;
        },
        5000))
        << cw_test::TranscriptText(frame);
}

} // namespace
