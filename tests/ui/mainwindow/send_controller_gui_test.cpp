// The send road through a fake window: replies of older requests and replies to a closing
// window never reach it, Send and Stop give way to what holds the window first, and a new
// turn waits for an idle window.
#include "ui/mainwindow/send_controller.h"

#include "app/app_state.h"
#include "mainwindow/frame_logic.h"
#include "conversation/chat_history.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "transport/chat_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// One object plays both the host and the commands side of the controller. Tests steer it through
// the public fields and read the counters to learn how far a call got. Its yes-or-no answers are
// no, except where a field sets them.
class FakeSendHost final : public SendHost, public SendCommands {
public:
    bool closing = false;
    bool animation = false;
    bool benchOrAnimationStops = false;
    TurnPhase phase = TurnPhase::Idle;
    // Counted inside the const DraftText(), hence mutable. Zero after OnSend() proves that the
    // call returned before it looked at the composer.
    mutable int draftReads = 0;
    int stopConfirms = 0;
    int busyChanges = 0;

    TurnPhase Phase() const override { return phase; }
    bool AgentMode() const override { return false; }
    bool AnimationRunning() const override { return animation; }
    std::string DraftText() const override {
        ++draftReads;
        return "hello";
    }
    void ClearDraft() override {}
    bool ConfirmModelSwitch(const std::string&) override { return false; }
    bool HandleSlashCommand(const std::string&, bool) override { return false; }
    void ResolveApproval(bool, bool) override {}
    bool StopBenchOrAnimation() override { return benchOrAnimationStops; }
    // Counts the question and declines, so a Stop that gets this far shows in stopConfirms.
    bool ConfirmStopOfLongRun() override {
        ++stopConfirms;
        return false;
    }
    void RecordReplyStats(const AssistantCompletePayload&, const std::string&) override {}
};

class SendControllerTest : public ::testing::Test {
protected:
    // The lambdas capture the fixture and read host when called, so a test can change a field
    // after SetUp. The stream is built first because the controller's services take its raw
    // pointer. Its currentRequestId callback dereferences controller, which is null until the last
    // line here, so nothing may ask the stream for the current request before then.
    void SetUp() override {
        SendController::Services services;
        windowState.isClosing = [this] { return host.closing; };
        windowState.isBusy = [this] { return host.phase != TurnPhase::Idle; };
        windowState.setBusy = [this](bool) { ++host.busyChanges; };
        services.host = &host;
        services.commands = &host;
        services.windowState = &windowState;
        services.app = &app;
        // The controller gets the address of the slot, not of the history, and the stream gets the
        // same one, so both look at one conversation.
        services.history = &historySlot;
        services.launcher = &launcher;
        ReplyStreamController::Callbacks streamCallbacks;
        streamCallbacks.currentRequestId = [this] { return controller->CurrentRequestId(); };
        streamCallbacks.window = &windowState;
        stream = std::make_unique<ReplyStreamController>(
            ReplyStreamController::Services{&launcher, &historySlot, nullptr, nullptr},
            std::move(streamCallbacks));
        services.stream = stream.get();
        controller = std::make_unique<SendController>(std::move(services));
    }

    // Calls the handler directly, without an event loop, so its effects can be checked as soon as
    // this returns.
    void Complete(int requestId) {
        std::unique_ptr<wxCommandEvent> event(MakeChatEvent(EVT_ASSISTANT_COMPLETE, "", requestId));
        event->SetClientObject(new AssistantCompletePayload());
        controller->OnAssistantComplete(*event);
    }

    void Fail(int requestId) {
        std::unique_ptr<wxCommandEvent> event(MakeChatEvent(EVT_REQUEST_FAILED, "refused", requestId));
        controller->OnRequestFailed(*event);
    }

    AppState app;
    FakeSendHost host;
    ChatWindowState windowState;
    ChatHistory history;
    ChatHistory* historySlot = &history;
    wxEvtHandler owner;
    // Takes the address of owner, so owner has to be declared above it. Members are destroyed in
    // reverse order: the controller goes first, then the stream it points to, then this launcher.
    ChatRequestLauncher launcher{&owner, {}};
    std::unique_ptr<ReplyStreamController> stream;
    std::unique_ptr<SendController> controller;
};

TEST_F(SendControllerTest, RepliesOfOlderRequestsAndOfAClosingWindowAreDropped) {
    const int first = static_cast<int>(controller->NextRequestId());
    const int second = static_cast<int>(controller->NextRequestId());
    ASSERT_NE(first, second);
    EXPECT_EQ(controller->CurrentRequestId(), second);

    Complete(first);
    Fail(first);
    EXPECT_EQ(stream->FlushCount(), 0) << "a stopped request's late events leave the window alone";
    EXPECT_TRUE(history.m_messages.empty());

    // The second id is still the current one, so from here on only the closing window can be the
    // reason for dropping its events.
    host.closing = true;
    Complete(second);
    Fail(second);
    EXPECT_EQ(stream->FlushCount(), 0);
    EXPECT_TRUE(history.m_messages.empty());
    EXPECT_EQ(host.busyChanges, 0);
}

TEST_F(SendControllerTest, SendAndStopGiveWayToWhatHoldsTheWindow) {
    // Each obstacle is tried alone: first the animation in an open window, then closing with no
    // animation. One counter covers both, since neither call may reach DraftText().
    host.animation = true; // "/yay" runs: Send waits for it
    controller->OnSend();
    host.animation = false;
    host.closing = true;
    controller->OnSend();
    EXPECT_EQ(host.draftReads, 0) << "the draft stays untouched";

    host.closing = false;
    // The host now reports that it ended something, and OnStop() has to be content with that.
    // Going on to the question about a long run would raise stopConfirms to 1.
    host.benchOrAnimationStops = true;
    controller->OnStop();
    EXPECT_EQ(host.stopConfirms, 0) << "Stop ended the benchmark or animation only";
}

TEST_F(SendControllerTest, ANewTurnStartsOnlyInAnIdleWindow) {
    const struct {
        TurnPhase phase;
        bool mayStart;
    } cases[] = {
        {TurnPhase::Idle, true},
        {TurnPhase::Generating, false},
        {TurnPhase::AwaitingApproval, false},
    };
    // The phase is changed on the host between calls with nothing sent to the controller, so
    // MayStart() must read it afresh each time.
    for (const auto& c : cases) {
        host.phase = c.phase;
        EXPECT_EQ(controller->MayStart(), c.mayStart) << static_cast<int>(c.phase);
    }
    EXPECT_FALSE(controller->ConversationModelReady()) << "no model service: no model is ready";
}

} // namespace
