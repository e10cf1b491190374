// The agent sink over a fake host: loop events become host calls, transcript content and
// history, in the order the window depends on; the end of a turn saves, runs the held-back
// model switch only after a normal end, and checks the final reply's hex values.
#include "ui/mainwindow/agent_sink_controller.h"

#include "app/post_event.h"
#include "conversation/chat_history.h"
#include "support/file_text.h"
#include "support/transcript_window.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

// The tests put this value only into replies, so no Vars file backs it. The next one is also
// written to a hash_output.txt and counts as backed while that folder is searched. Both have 40
// digits, hence the "(40 chars)" in the expected lines.
const std::string kUnbacked = "3f786850e387550fdab836ed7e6dc881de23001b";
const std::string kInVars = "89e6c98d92887913cadf06b2adb97f26cde4849b";

// HOME has to be set: getenv returns null otherwise, and a std::string must not be built from
// null.
std::string Home() {
    return std::getenv("HOME");
}

AgentEvent Event(AgentEventKind kind) {
    AgentEvent e;
    e.kind = kind;
    return e;
}

AgentEvent End(AgentEndReason reason, const std::string& message = std::string()) {
    AgentEvent e = Event(AgentEventKind::LoopEnd);
    e.reason = reason;
    e.message = message;
    return e;
}

// Runs the sink without a MyFrame. The callbacks that act write a word into calls, so a test can
// compare which ones ran and in what order. cwd, deferred and closing are the host's answers; the
// lambdas read them when called, so a test may change them between events.
class AgentSinkControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        alive = MakeAliveToken();
        sink =
            std::make_unique<AgentSinkController>(transcript.display.get(), &slot, &transcript.theme, alive);
        AgentSinkController::Callbacks cb;
        cb.finishModelRequest = [this] { calls.push_back("finish"); };
        cb.markGenerating = [this] { calls.push_back("generating"); };
        windowState.setBusy = [this](bool busy) { calls.push_back(busy ? "busy" : "idle"); };
        cb.setApprovalPending = [this](bool on) { calls.push_back(on ? "approval" : "no approval"); };
        cb.replyModelId = [] { return std::string("remote:test/gpt-test"); };
        cb.toolCwd = [this] { return cwd; };
        windowState.saveConversation = [this] { calls.push_back("save"); };
        windowState.isClosing = [this] { return closing; };
        // Hands out the held-back model and empties it in one step, so an empty deferred tells a
        // test that the sink took it.
        cb.takeDeferredModelSwitch = [this] { return std::exchange(deferred, std::string()); };
        cb.switchModel = [this](const std::string& model) { calls.push_back("switch " + model); };
        // The host state goes in by pointer, so windowState has to outlive the sink; it is
        // declared earlier and therefore destroyed later.
        cb.window = &windowState;
        sink->SetCallbacks(std::move(cb));
    }
    // gtest runs this before the fixture's members are destroyed, so the token is cleared while
    // the sink still exists.
    void TearDown() override { ClearAliveToken(alive); }
    // The user message is in the history before LoopBegin, and the empty assistant message before
    // IterationBegin; a later TurnComplete fills that message instead of adding one.
    void BeginTurn(const std::string& user) {
        history.AddUserMessage(user, "", {});
        sink->OnAgentEvent(Event(AgentEventKind::LoopBegin));
        history.AddAssistantMessage("", "");
        sink->OnAgentEvent(Event(AgentEventKind::IterationBegin));
    }
    void Answer(const std::string& text) {
        AgentEvent done = Event(AgentEventKind::TurnComplete);
        done.message = text;
        sink->OnAgentEvent(done);
    }

    cw_test::TranscriptWindow transcript;
    ChatHistory history;
    ChatHistory* slot = &history;
    AliveToken alive;
    ChatWindowState windowState;
    std::unique_ptr<AgentSinkController> sink;
    std::vector<std::string> calls;
    std::string cwd;
    std::string deferred;
    bool closing = false;
};

} // namespace

TEST_F(AgentSinkControllerTest, ATurnsEventsBecomeHostCallsTranscriptAndHistory) {
    BeginTurn("read my notes");
    // These three come from IterationBegin: AnEmptyConversationIsNotSaved shows that LoopBegin
    // alone reaches none of the recording callbacks.
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "generating", "busy"}));
    const std::string trace = sink->AgentTracePath();
    ASSERT_FALSE(trace.empty());

    AgentEvent call = Event(AgentEventKind::ToolCall);
    call.tool = "read";
    sink->OnAgentEvent(call);
    AgentEvent output = Event(AgentEventKind::ToolOutput);
    output.block.title = "Read notes.txt";
    output.block.output = "file body";
    output.startExpanded = true;
    sink->OnAgentEvent(output);
    AgentEvent approval = Event(AgentEventKind::ApprovalRequired);
    approval.block.title = "Approval Required";
    sink->OnAgentEvent(approval);
    EXPECT_EQ(calls.back(), "approval");
    EXPECT_NE(transcript.Text().find("file body"), std::string::npos) << "the event's flag opens the card";
    EXPECT_NE(transcript.Text().find("[ Deny ]"), std::string::npos) << "the card asks for the answer";

    calls.clear();
    Answer("Your notes say hello.");
    Answer(""); // changes nothing
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(history.m_messages.size(), 2u) << "the placeholder took the answer";
    EXPECT_EQ(history.LastAssistantText(), "Your notes say hello.");
    EXPECT_NE(transcript.Text().find("Your notes say hello."), std::string::npos);

    deferred = "remote:other/model";
    sink->OnAgentEvent(End(AgentEndReason::Normal, "Turn over."));
    // The order is part of the check: the switch comes after the window is idle and the
    // conversation is saved.
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "idle", "save", "switch remote:other/model"}));
    EXPECT_NE(transcript.Text().find("Turn over."), std::string::npos);
    EXPECT_TRUE(sink->AgentTracePath().empty()) << "the turn's trace file is closed";
    const std::string lines = cw_test::Slurp(trace);
    // Eight events, one line for each: loop begin, iteration begin, tool call, tool output,
    // approval, two answers and loop end. The empty answer is traced although it changes nothing
    // else.
    EXPECT_EQ(cw_test::CountOf(lines, "\n"), 8u) << lines;
    EXPECT_NE(lines.find("\"event\":\"tool_call\""), std::string::npos) << "a call leaves only its line";
}

TEST_F(AgentSinkControllerTest, TheHeldBackSwitchRunsOnlyAfterANormalEndOfAnOpenWindow) {
    struct Case {
        AgentEndReason reason;
        bool closing;
        bool switches;
    };
    const Case cases[] = {
        {AgentEndReason::Normal, false, true},
        {AgentEndReason::Normal, true, false},
        {AgentEndReason::Cancelled, false, false},
        {AgentEndReason::IterationCap, false, false},
    };
    for (const Case& c : cases) {
        calls.clear();
        closing = c.closing;
        deferred = "remote:other/model";
        BeginTurn("go");
        sink->OnAgentEvent(End(c.reason));
        EXPECT_TRUE(deferred.empty()) << "taken either way";
        // The switch is the last call of an end, so looking at the back is enough; the first test
        // keeps back() away from an empty vector.
        const bool switched = !calls.empty() && calls.back() == "switch remote:other/model";
        EXPECT_EQ(switched, c.switches) << static_cast<int>(c.reason) << " closing " << c.closing;
    }
}

TEST_F(AgentSinkControllerTest, AnEmptyConversationIsNotSaved) {
    sink->OnAgentEvent(Event(AgentEventKind::LoopBegin));
    sink->OnAgentEvent(End(AgentEndReason::Cancelled));
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "idle"}));
}

TEST_F(AgentSinkControllerTest, TheReceiptCheckListsOnlyWhatNoFileBacks) {
    cwd = Home() + "/sink_receipt/Workspace";
    fs::create_directories(cwd + "/Vars");
    cw_test::Spit(cwd + "/Vars/hash_output.txt", "SHA1 " + kInVars + "\n");

    BeginTurn("hash both");
    Answer("First: " + kUnbacked + "\nSecond: " + kInVars);
    sink->OnAgentEvent(End(AgentEndReason::Normal));
    // No event is pumped between the end of the turn and this check, so the count must still be 1
    // even if the worker has already finished.
    EXPECT_EQ(sink->ReceiptChecksInFlight(), 1) << "the scan runs on a worker";
    ASSERT_TRUE(PumpWindowsUntil([&] { return sink->ReceiptChecksInFlight() == 0; }, 10000));
    const std::string shown = transcript.Text();
    EXPECT_NE(shown.find("  " + kUnbacked + "  (40 chars)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kInVars + "  (40"), std::string::npos) << "found in the Vars file";

    // A reply whose values no folder can back is flagged at once; a cancelled turn is not checked.
    cwd.clear();
    BeginTurn("again");
    Answer("Digest " + kInVars);
    sink->OnAgentEvent(End(AgentEndReason::Cancelled));
    EXPECT_EQ(cw_test::CountOf(transcript.Text(), "Receipt check"), 1u);
    BeginTurn("once more");
    Answer("Digest " + kInVars);
    // With cwd empty there is no folder to scan, so no worker starts and the result is there
    // without pumping. The same value was backed by the Vars file before and was not listed then,
    // so a match here must come from this turn.
    sink->OnAgentEvent(End(AgentEndReason::Normal));
    EXPECT_EQ(sink->ReceiptChecksInFlight(), 0);
    EXPECT_NE(transcript.Text().find(kInVars + "  (40 chars)"), std::string::npos) << transcript.Text();
}

TEST_F(AgentSinkControllerTest, AScanThatEndsAfterTheWindowClosedShowsNothing) {
    cwd = Home() + "/sink_closing/Workspace";
    fs::create_directories(cwd);
    BeginTurn("hash it");
    Answer("Digest " + kUnbacked);
    sink->OnAgentEvent(End(AgentEndReason::Normal));
    // Set after the end, so an open window starts the scan and a closing one gets its result. The
    // count still has to fall to 0; only the text is withheld.
    closing = true;
    ASSERT_TRUE(PumpWindowsUntil([&] { return sink->ReceiptChecksInFlight() == 0; }, 10000));
    PumpWindowsFor(50);
    EXPECT_EQ(transcript.Text().find("Receipt check"), std::string::npos) << transcript.Text();
}
