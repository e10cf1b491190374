// The window's wait timer result: one no turn takes is dropped without a message (a wait
// has nothing to report).
#include "ui/mainwindow/my_frame.h"

#include "support/window_fixture.h"
#include "tools/process/wait_executor.h"

#include <gtest/gtest.h>

namespace {

class WaitWindowTest : public cw_test::WindowTest {};

TEST_F(WaitWindowTest, AResultNoTurnTakesIsDroppedSilently) {
    MyFrame* frame = NewFrame();
    auto* event = new wxCommandEvent(EVT_WAIT_RESULT, 0);
    WaitResult result;
    result.seconds = 15;
    result.elapsedSeconds = 15.0;
    event->SetClientObject(new WaitResultClientData(result));
    wxQueueEvent(frame, event);
    cw_test::PumpWindowsFor(300);
    EXPECT_EQ(cw_test::TranscriptText(frame).find("finished after its agent turn ended"), std::string::npos)
        << cw_test::TranscriptText(frame);
    EXPECT_FALSE(frame->IsBusy());
}

} // namespace
