// What a streamed reply costs the window beyond the transcript itself: the work each delta
// and each idle cycle brings to the other widgets; and that batching never holds text back.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/reply_stream_controller.h"

#include "conversation/chat_history.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "support/openai_standin.h"
#include "support/window_fixture.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace {

// Counts the events of one type that each window is sent while it is installed.
class EventCounter : public wxEventFilter {
public:
    explicit EventCounter(wxEventType type) : m_type(type) { wxEvtHandler::AddFilter(this); }
    ~EventCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == m_type) ++counts[event.GetEventObject()];
        return Event_Skip;
    }
    std::map<wxObject*, int> counts;

private:
    wxEventType m_type;
};

class StreamCostTest : public cw_test::WindowTest {};

// A reply long enough to scroll the transcript, streamed faster than the window flushes.
cw_test::StandInReply LongFastReply(int pieces) {
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (int i = 0; i < pieces; ++i)
        reply.chunks.push_back(cw_test::ChatContentChunk(i % 8 == 7 ? " w\n\n" : " word"));
    reply.chunks.push_back(cw_test::ChatContentChunk(" END"));
    reply.chunks.push_back(cw_test::SseDone());
    reply.chunkIntervalUs = 2000;
    return reply;
}

int CountOf(const std::map<wxObject*, int>& counts, wxObject* object) {
    const auto it = counts.find(object);
    return it == counts.end() ? 0 : it->second;
}

TEST_F(StreamCostTest, TextThatArrivesWhileAFlushIsDueWakesNobody) {
    cw_test::OpenAiStandIn server;
    server.SetReply(LongFastReply(300));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    EventCounter deltas(EVT_STREAM_DELTA);
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000));
    const int flushes = frame->GetReplyStream()->FlushCount();
    ASSERT_GT(flushes, 10);
    // The worker gathers text for 12 ms and the window shows it 16 ms after the first batch:
    // an event per batch woke the window about twice per flush.
    int events = 0;
    for (const auto& [object, count] : deltas.counts) events += count;
    EXPECT_LE(events, flushes + 2);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += i % 8 == 7 ? " w\n\n" : " word";
    expected += " END";
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), expected)
        << "every piece reaches the conversation";
    EXPECT_NE(cw_test::TranscriptText(frame).find("word w"), std::string::npos);
}

TEST_F(StreamCostTest, WordsWrittenBeforeAPauseAreOnScreenDuringIt) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Words"),
                    cw_test::ChatContentChunk(" before the pause"), cw_test::ChatContentChunk(" and after"),
                    cw_test::SseDone()};
    reply.pausesMs = {{3, 1500}};
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    const auto shown = [&] { return cw_test::TranscriptText(frame).find("Words before the pause") != std::string::npos; };
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return shown() || server.ChunkTimes().size() > 3; }, 10000));
    EXPECT_TRUE(shown()) << "still hidden when the pause ended: " << cw_test::TranscriptText(frame);
    EXPECT_LE(server.ChunkTimes().size(), 3u) << "shown only with the words after the pause";
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Words before the pause and after");
}

TEST_F(StreamCostTest, EachFlushIsPaintedInOneFrameWithItsScrollRail) {
    cw_test::OpenAiStandIn server;
    server.SetReply(LongFastReply(400));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    EventCounter paints(wxEVT_PAINT);
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000));
    cw_test::PumpWindowsFor(50);
    wxWindow* transcript = frame->GetChatCtrl();
    const int transcriptPaints = CountOf(paints.counts, transcript);
    ASSERT_GT(transcriptPaints, 10);
    // The rail beside the transcript follows it as it grows. Synced in idle time, which comes
    // after the paint, it asked for a frame of its own (repainting everything behind it).
    EXPECT_LE(CountOf(paints.counts, frame), transcriptPaints + 3);
}

TEST_F(StreamCostTest, OnlyTheThinkingLabelIsAskedToUpdateItself) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (int i = 0; i < 60; ++i) reply.chunks.push_back(cw_test::ChatContentChunk(" word"));
    reply.chunks.push_back(cw_test::SseDone());
    reply.chunkIntervalUs = 2000;
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    EventCounter updates(wxEVT_UPDATE_UI);
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    cw_test::PumpWindowsFor(50);
    wxObject* label = frame->GetThinkingLabel();
    EXPECT_GT(updates.counts[label], 0) << "the label follows the conversation's thinking level";
    for (const auto& [object, count] : updates.counts) {
        if (object == label) continue;
        const auto* window = dynamic_cast<wxWindow*>(object);
        ADD_FAILURE() << count << " update-UI events for a " << (window ? wxString(window->GetClassInfo()->GetClassName())
                                                                         : wxString("non-window"))
                      << " that has no handler for them";
    }
}

// A list nested one level deeper on each line, in 64 KiB deltas.
std::string NestedList(size_t bytes) {
    std::string text;
    for (int depth = 0; text.size() < bytes; ++depth)
        text += std::string(size_t(depth) * 2, ' ') + "- item " + std::to_string(depth) + "\n";
    return text;
}

cw_test::StandInReply InDeltas(const std::string& text) {
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (size_t at = 0; at < text.size(); at += 65536)
        reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::SseDone());
    return reply;
}

// Sends, then keeps the GUI thread away until the whole reply has arrived: the window meets
// it as one backlog, as a slow transcript meets a fast endpoint.
MyFrame* SendAndMissTheStream(const cw_test::OpenAiStandIn& server, size_t chunks, MyFrame* frame) {
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.ChunkTimes().size() < chunks && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the worker posts its end
    return frame;
}

TEST_F(StreamCostTest, ABacklogIsShownInStepsAndTheReplyEndsAfterItsLastStep) {
    const std::string text = NestedList(size_t(2) << 20);
    cw_test::OpenAiStandIn server;
    const cw_test::StandInReply reply = InDeltas(text);
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = SendAndMissTheStream(server, reply.chunks.size(), NewFrame());
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 30000));
    // Shown in one write at the completion, the backlog held the GUI thread for as long as the
    // transcript took to lay all of it out.
    EXPECT_LE(frame->GetReplyStream()->LargestFlush(), ReplyStreamController::kFlushStepBytes);
    EXPECT_GE(size_t(frame->GetReplyStream()->FlushCount()), text.size() / ReplyStreamController::kFlushStepBytes);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), text);
    const std::string shown = cw_test::TranscriptText(frame);
    const size_t lastItem = text.rfind("item ");
    const std::string last = text.substr(lastItem, text.size() - 1 - lastItem);
    EXPECT_NE(shown.find(last), std::string::npos) << "the last line is shown: " << last;
    EXPECT_NE(shown.find("item 0"), std::string::npos);
}

TEST_F(StreamCostTest, StopWhileABacklogIsShownEndsTheReplyAndTheNextOneRuns) {
    // Far more than one tick shows, however fast the transcript lays it out.
    const std::string text = NestedList(size_t(8) << 20);
    cw_test::OpenAiStandIn server;
    const cw_test::StandInReply reply = InDeltas(text);
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = SendAndMissTheStream(server, reply.chunks.size(), NewFrame());
    // The queued wake and completion, without the timer's ticks: the completion finds the
    // backlog and waits. A slow worker (a sanitizer build) may post its end later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        wxTheApp->ProcessPendingEvents();
        if (frame->GetReplyStream()->IsEndHeld() || !frame->IsBusy()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(frame->GetReplyStream()->IsEndHeld()) << "the reply ended before its text was shown";
    EXPECT_TRUE(frame->IsBusy());
    frame->GetSend()->OnStop();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_FALSE(frame->GetReplyStream()->IsEndHeld());
    cw_test::PumpWindowsFor(200);
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), text) << "what arrived is kept";
    EXPECT_NE(cw_test::TranscriptText(frame).find("Generation stopped by user"), std::string::npos);
    cw_test::StandInReply next;
    next.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("second"), cw_test::SseDone()};
    server.SetReply(next);
    frame->GetInput()->SetValue("again");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "second");
}

// Lines of varied text, as a long answer has them.
std::string LongAnswer(size_t bytes) {
    std::string text;
    for (uint64_t i = 0; text.size() < bytes; ++i)
        text += "Line " + std::to_string(i) + " of the answer: the harbour light " +
                std::to_string((i * 7919) % 1000) + " turns over the quay.\n";
    return text;
}

// Runs the GUI loop one iteration at a time, as the program's main loop does, until done()
// holds or ms pass (wxYield runs until nothing is pending, which a backlog's ticks never leave).
bool RunLoopUntil(const std::function<bool()>& done, int ms) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        loop.DispatchTimeout(10);
    }
    return true;
}

// A window with a short chat saved, then a new chat whose message has gone out; returns the
// path of the short one.
std::string SavedChatThenANewOne(cw_test::OpenAiStandIn& server, MyFrame* frame) {
    cw_test::StandInReply first;
    first.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("The other chat."), cw_test::SseDone()};
    server.SetReply(first);
    frame->GetInput()->SetValue("first");
    frame->GetSend()->OnSend();
    EXPECT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    const std::string path = frame->GetChatHistory()->m_filePath;
    frame->GetNewChat()->OnNewChat();
    if (!frame->GetSidebar()->m_root->IsShown())
        frame->OnSidebarToggle();
    return path;
}

std::string SavedReply(const std::string& path) {
    ChatHistory saved;
    std::vector<std::string> models;
    return saved.LoadFromFile(path, models) ? saved.LastAssistantText() : std::string("(unreadable)");
}

// A click on another chat while a long reply that has arrived whole is still being shown:
// it is acted on within the stream road's ticks, not after the whole backlog, and the reply
// is kept whole in its own conversation.
TEST_F(StreamCostTest, AChatClickedWhileALongReplyIsShownOpensWithinATickAndKeepsTheReply) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    const std::string other = SavedChatThenANewOne(server, frame);
    ASSERT_FALSE(other.empty());
    const std::string text = LongAnswer(size_t(30) << 20);
    const cw_test::StandInReply reply = InDeltas(text);
    server.SetReply(reply);
    SendAndMissTheStream(server, reply.chunks.size(), frame);
    const std::string longOne = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(longOne.empty());
    ASSERT_NE(longOne, other);
    // A few ticks show part of it; most is still to show.
    ASSERT_TRUE(RunLoopUntil([&] { return frame->GetReplyStream()->FlushCount() >= 3; }, 20000));
    // The reply has arrived whole: on a loaded machine the worker's end can come later than
    // the stand-in's last byte, and until it does the click rightly waits for the stream.
    ASSERT_TRUE(RunLoopUntil([&] { return frame->GetReplyStream()->IsEndHeld(); }, 20000));
    ASSERT_TRUE(frame->IsBusy());

    frame->GetSidebar()->Refresh(longOne);
    frame->GetSidebar()->OnRowClick(other, false, false);
    const int ticks = frame->GetReplyStream()->TickCount();
    ASSERT_TRUE(RunLoopUntil([&] { return frame->GetChatHistory()->m_filePath == other; }, 30000))
        << "the click was dropped";
    EXPECT_LE(frame->GetReplyStream()->TickCount() - ticks, 2) << "acted on within a tick or two";
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "The other chat.");
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(SavedReply(longOne) == text) << "the long reply is kept whole";
    RunLoopUntil([] { return false; }, 300);
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, other) << "and the window stays there";
}

// The plain case beside it: a click while the reply still streams from the server is kept
// and said at once (the chat opens when the reply ends; Stop ends it now), and the chat opens
// when the reply has ended, with the reply whole in its conversation; or at once after Stop,
// with what had arrived.
class StreamClickTest : public StreamCostTest {
protected:
    void ClickAnotherChatWhileAReplyStreams(bool stop) {
        const std::string kWaiting = "That chat opens when this reply ends. Stop ends the reply now.";
        const auto said = [&](MyFrame* frame) {
            const std::string shown = cw_test::TranscriptText(frame);
            const size_t at = shown.find(kWaiting);
            return at == std::string::npos ? 0 : at == shown.rfind(kWaiting) ? 1 : 2;
        };
        cw_test::OpenAiStandIn server;
        UseRemote(server);
        MyFrame* frame = NewFrame();
        const std::string other = SavedChatThenANewOne(server, frame);
        cw_test::StandInReply slow;
        slow.chunks.push_back(cw_test::ChatRoleChunk());
        std::string text;
        for (int i = 0; i < (stop ? 300 : 30); ++i) {
            const std::string piece = "word" + std::to_string(i) + " ";
            text += piece;
            slow.chunks.push_back(cw_test::ChatContentChunk(piece));
        }
        slow.chunks.push_back(cw_test::SseDone());
        slow.chunkDelayMs = 40;
        server.SetReply(slow);
        frame->GetInput()->SetValue("slowly");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(cw_test::PumpWindowsUntil(
            [&] { return frame->GetChatHistory()->LastAssistantText().find("word5") != std::string::npos; },
            10000));
        const std::string streaming = frame->GetChatHistory()->m_filePath;
        frame->GetSidebar()->Refresh(streaming);
        frame->GetSidebar()->OnRowClick(other, false, false);
        ASSERT_TRUE(RunLoopUntil([&] { return said(frame) > 0; }, 1000))
            << "said at once: " << cw_test::TranscriptText(frame);
        EXPECT_TRUE(frame->IsBusy());
        frame->GetSidebar()->OnRowClick(other, false, false); // a second click says nothing more
        RunLoopUntil([] { return false; }, 100);
        EXPECT_EQ(said(frame), 1) << cw_test::TranscriptText(frame);
        if (stop)
            frame->GetSend()->OnStop();
        ASSERT_TRUE(
            RunLoopUntil([&] { return frame->GetChatHistory()->m_filePath == other; }, stop ? 2000 : 10000))
            << "the click was dropped";
        EXPECT_FALSE(frame->IsBusy());
        const std::string saved = SavedReply(streaming);
        if (stop) {
            EXPECT_NE(saved.find("word5"), std::string::npos) << saved;
            EXPECT_LT(saved.size(), text.size());
        } else {
            EXPECT_EQ(saved, text);
        }
    }
};

TEST_F(StreamClickTest, AChatClickedWhileAReplyStreamsIsSaidAndOpensWhenItEnds) {
    ClickAnotherChatWhileAReplyStreams(false);
}

TEST_F(StreamClickTest, AChatClickedWhileAReplyStreamsOpensAtOnceOnStop) {
    ClickAnotherChatWhileAReplyStreams(true);
}

} // namespace
