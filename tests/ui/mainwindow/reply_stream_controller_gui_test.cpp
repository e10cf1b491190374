// The window's stream road: wake-ups of the current request, one transcript write per flush
// interval, and text of other requests kept off the transcript.
#include "ui/mainwindow/reply_stream_controller.h"

#include "support/pump_windows.h"
#include "support/window_fixture.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Text streamed for a request, and the worker's wake-up for it.
void Deliver(MyFrame* frame, const std::string& text, int requestId) {
    frame->GetLauncher()->AddStreamTextForTesting(requestId, text);
    wxCommandEvent event(EVT_STREAM_DELTA);
    event.SetExtraLong(requestId);
    frame->GetReplyStream()->OnStreamDelta(event);
}

std::string Transcript(MyFrame* frame) { return frame->GetChatCtrl()->GetValue().utf8_string(); }

class ReplyStreamTest : public cw_test::WindowTest {};

TEST_F(ReplyStreamTest, TenQuickDeltasBecomeOneTranscriptUpdateAfter16ms) {
    MyFrame* frame = NewFrame();
    ReplyStreamController* stream = frame->GetReplyStream();
    frame->GetSend()->SetCurrentRequestIdForTesting(3);
    const auto first = Clock::now();
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        Deliver(frame, "part" + std::to_string(i) + " ", 3);
        expected += "part" + std::to_string(i) + " ";
    }
    // No event loop turn runs between the deltas, so the flush timer cannot fire among them
    // however slowly a loaded machine delivers them: they all fall into one window.
    EXPECT_TRUE(stream->IsTimerRunning());
    EXPECT_EQ(stream->FlushCount(), 0);
    EXPECT_EQ(stream->PendingBytes(), expected.size());

    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return stream->FlushCount() > 0; }, 10000));
    const auto elapsed = Clock::now() - first;
    EXPECT_GE(elapsed, std::chrono::milliseconds(15));
    EXPECT_EQ(stream->FlushCount(), 1);
    EXPECT_EQ(stream->PendingBytes(), 0u);
    EXPECT_NE(Transcript(frame).find("part0 part1"), std::string::npos);
    EXPECT_NE(Transcript(frame).find("part9"), std::string::npos);
}

// A backlog that came faster than it was shown leaves no room behind once shown: kept, the
// reply's text would be held once more until the next one.
TEST_F(ReplyStreamTest, AShownBacklogGivesItsRoomBack) {
    MyFrame* frame = NewFrame();
    ReplyStreamController* stream = frame->GetReplyStream();
    frame->GetSend()->SetCurrentRequestIdForTesting(4);
    std::string backlog;
    for (int i = 0; backlog.size() < 200 * 1024; ++i)
        backlog += "line " + std::to_string(i) + " of a reply that arrived faster than it was shown\n";
    Deliver(frame, backlog, 4);
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return stream->PendingBytes() == 0; }, 30000));
    EXPECT_NE(Transcript(frame).find("line 0 of a reply"), std::string::npos);
    EXPECT_LE(stream->UnshownRoom(), ReplyStreamController::kMinFlushStepBytes);
}

TEST_F(ReplyStreamTest, DeltasOfOtherRequestsNeverReachTheTranscript) {
    MyFrame* frame = NewFrame();
    ReplyStreamController* stream = frame->GetReplyStream();
    frame->GetSend()->SetCurrentRequestIdForTesting(8);
    Deliver(frame, "stale", 7);
    EXPECT_EQ(stream->PendingBytes(), 0u);
    EXPECT_FALSE(stream->IsTimerRunning());
    Deliver(frame, "", 8);
    EXPECT_FALSE(stream->IsTimerRunning());

    // Text of request 7 still gathered when request 8 streams is dropped.
    frame->GetSend()->SetCurrentRequestIdForTesting(7);
    Deliver(frame, "seven", 7);
    frame->GetSend()->SetCurrentRequestIdForTesting(8);
    Deliver(frame, "eight", 8);
    EXPECT_EQ(stream->PendingBytes(), std::string("eight").size());
    EXPECT_EQ(frame->GetLauncher()->PendingStreamBytes(7), 0u);
    stream->Flush();
    EXPECT_EQ(Transcript(frame).find("seven"), std::string::npos);
    EXPECT_NE(Transcript(frame).find("eight"), std::string::npos);

    // Text flushed after the request changed shows nothing.
    Deliver(frame, "late", 8);
    frame->GetSend()->SetCurrentRequestIdForTesting(9);
    stream->Flush();
    EXPECT_EQ(Transcript(frame).find("late"), std::string::npos);
}

} // namespace
