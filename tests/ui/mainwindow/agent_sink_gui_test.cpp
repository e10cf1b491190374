// Scripted agent events fed to the real window's OnAgentEvent: the trace file of a turn,
// the transcript, the busy and approval states, the end of a turn with its receipt check,
// and two windows tracing in the same second.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "support/file_text.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/agent_sink_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <wx/button.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

// Used in replies only, so a receipt check after a normal end lists it. The next value is also
// written to a Vars file by one test, which makes it the backed counterpart.
const std::string kUnbacked = "3f786850e387550fdab836ed7e6dc881de23001b";
const std::string kInVars = "89e6c98d92887913cadf06b2adb97f26cde4849b";

AgentEvent Event(AgentEventKind kind) {
    AgentEvent e;
    e.kind = kind;
    return e;
}

// A card with the same chips, command and output for each kind, so a test overrides just what it
// looks at. It sets neither a tool call id nor an approval flag; the tests rely on the window to
// supply both.
AgentEvent Card(AgentEventKind kind, const std::string& title, bool expanded = false) {
    AgentEvent e = Event(kind);
    e.block.icon = "\xF0\x9F\x93\x84"; // 📄
    e.block.title = title;
    e.block.chips = {"exit 0"};
    e.block.commandEcho = "/read notes.txt";
    e.block.output = "file body";
    e.startExpanded = expanded;
    return e;
}

AgentEvent End(AgentEndReason reason, const std::string& message = std::string()) {
    AgentEvent e = Event(AgentEventKind::LoopEnd);
    e.reason = reason;
    e.message = message;
    return e;
}

// Splits at line feeds without an extra empty entry for the last one: "a\nb\n" and "a\nb" both
// give two lines, and an empty file gives none. Without a final line feed, end is npos and substr
// stops at the end of the text.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = cw_test::Slurp(path);
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Before any turn was traced the folder may not exist, and a directory_iterator would throw on it,
// so the result is then empty. The order of the files is unspecified.
std::vector<std::string> TraceFiles() {
    std::vector<std::string> files;
    const std::string folder = GetLogsFolder() + "/agent_traces";
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path().string());
    return files;
}

// Feeds events straight to the sink of a real MyFrame, so the window's state can be checked after
// each one without a model or a server.
class AgentSinkTest : public cw_test::WindowTest {
protected:
    // What the loop leaves before a turn: the user's words and an empty reply placeholder.
    void BeginTurn(MyFrame* frame, const std::string& user) {
        frame->GetChatHistory()->AddUserMessage(user, "", {});
        frame->GetAgentSink()->OnAgentEvent(Event(AgentEventKind::LoopBegin));
        frame->GetChatHistory()->AddAssistantMessage("", "");
        frame->GetAgentSink()->OnAgentEvent(Event(AgentEventKind::IterationBegin));
    }
    // The text travels in the event; the history's last assistant message is filled by the sink,
    // not by this helper.
    void Answer(MyFrame* frame, const std::string& text) {
        AgentEvent done = Event(AgentEventKind::TurnComplete);
        done.message = text;
        frame->GetAgentSink()->OnAgentEvent(done);
    }
};

} // namespace

TEST_F(AgentSinkTest, ATurnWritesOneTraceFileAndDrivesTheWindow) {
    MyFrame* frame = NewFrame();
    BeginTurn(frame, "read my notes");
    // Taken while the turn runs, because the sink gives an empty path once the turn has ended.
    const std::string trace = frame->GetAgentSink()->AgentTracePath();
    ASSERT_FALSE(trace.empty());
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Generating);
    EXPECT_TRUE(frame->GetStopButton()->IsShown());
    EXPECT_FALSE(frame->GetInput()->IsEnabled());

    AgentEvent call = Event(AgentEventKind::ToolCall);
    call.tool = "read";
    // Only the call event carries this id. The output card sent next has none, yet its trace line
    // must name call_7, so the sink has to remember it from here.
    call.toolCallId = "call_7";
    call.signature = "read:notes.txt";
    call.commandEcho = "/read notes.txt";
    frame->GetAgentSink()->OnAgentEvent(call);
    frame->GetAgentSink()->OnAgentEvent(Card(AgentEventKind::ToolOutput, "Read notes.txt", true));
    // Sent with startExpanded false, so the title is in the transcript but the body is not, unlike
    // the tool output before it.
    AgentEvent status = Card(AgentEventKind::AgentStatus, "Status card");
    status.block.output = "quiet body";
    frame->GetAgentSink()->OnAgentEvent(status);
    const std::string cards = TranscriptText(frame);
    EXPECT_NE(cards.find("Read notes.txt"), std::string::npos) << cards;
    EXPECT_NE(cards.find("file body"), std::string::npos) << "the event's flag opens the details";
    EXPECT_NE(cards.find("Status card"), std::string::npos) << cards;
    EXPECT_EQ(cards.find("quiet body"), std::string::npos) << "collapsed details";
    // One toggle for the tool output and one for the status card; neither of them brings approval
    // buttons.
    EXPECT_EQ(frame->GetChatDisplay()->m_detailsToggles.size(), 2u);
    EXPECT_TRUE(frame->GetChatDisplay()->m_approvalButtons.empty());

    AgentEvent approval = Card(AgentEventKind::ApprovalRequired, "Approval Required");
    approval.block.icon = "\xE2\x9A\xA0"; // ⚠
    approval.block.chips = {"pending"};
    frame->GetAgentSink()->OnAgentEvent(approval);
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::AwaitingApproval);
    // Waiting for approval is still part of the turn: the window stays busy with Stop shown and
    // Send hidden, while the input opens again.
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(frame->GetInput()->IsEnabled()) << "an approval can be typed";
    EXPECT_FALSE(frame->GetSendButton()->IsShown());
    EXPECT_TRUE(frame->GetStopButton()->IsShown());
    EXPECT_NE(TranscriptText(frame).find("Approval Required"), std::string::npos);
    EXPECT_NE(TranscriptText(frame).find("[ Deny ]"), std::string::npos) << "the window set requiresApproval";
    EXPECT_EQ(frame->GetChatDisplay()->m_approvalButtons.size(), 3u);
    EXPECT_TRUE(frame->GetChatDisplay()->m_actionsEnabled) << "the approval buttons answer";

    // The turn goes on as after an answered approval: a second empty reply is added before the
    // next iteration begins, and the final answer goes into that one.
    frame->GetChatHistory()->AddAssistantMessage("", "");
    frame->GetAgentSink()->OnAgentEvent(Event(AgentEventKind::IterationBegin));
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Generating);
    Answer(frame, "Your notes say **hello**.");
    Answer(frame, ""); // an empty answer changes nothing
    // The history keeps the Markdown as the model wrote it; the transcript is checked further down
    // for the same sentence without the asterisks.
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Your notes say **hello**.");
    // The user's message and the two empty replies make three. A fourth would mean that an answer
    // was appended instead of filled in.
    EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), 3u) << "the placeholder took the answer";

    frame->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Normal));
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Idle);
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    EXPECT_TRUE(frame->GetAgentSink()->AgentTracePath().empty());
    EXPECT_NE(TranscriptText(frame).find("Your notes say hello."), std::string::npos)
        << TranscriptText(frame);

    const std::vector<std::string> lines = Lines(trace);
    // Two begin lines, tool call, tool output, status, approval, the second iteration, two answers
    // and the loop end. The empty answer has its line too.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines.front().find("\"seq\":1,\"event\":\"loop_begin\"}"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("\"event\":\"loop_end\",\"reason\":\"normal\",\"message_bytes\":0}"),
              std::string::npos)
        << lines.back();
    // A duration belongs to tool output lines alone, so its presence has to agree with the event
    // name on each line.
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool result = lines[i].find("\"event\":\"tool_output\"") != std::string::npos;
        EXPECT_EQ(lines[i].find("\"duration_ms\":") != std::string::npos, result) << lines[i];
    }
    // Index 3 is the tool output, the fourth event after loop begin, iteration begin and tool
    // call.
    EXPECT_NE(lines[3].find("\"dispatch_tool_call_id\":\"call_7\""), std::string::npos) << lines[3];

    // The next turn of the window writes the next file.
    BeginTurn(frame, "again");
    EXPECT_NE(frame->GetAgentSink()->AgentTracePath().find("_2.jsonl"), std::string::npos)
        << frame->GetAgentSink()->AgentTracePath();
    frame->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Normal));
}

TEST_F(AgentSinkTest, TwoWindowsInOneSecondWriteTwoFiles) {
    MyFrame* first = NewFrame();
    MyFrame* second = NewFrame();
    BeginTurn(first, "one");
    BeginTurn(second, "two");
    // Both turns are open at once here, so a name built from the time alone could be the same for
    // both windows.
    EXPECT_NE(first->GetAgentSink()->AgentTracePath(), second->GetAgentSink()->AgentTracePath());
    first->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Normal));
    second->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Cancelled));
    const std::vector<std::string> files = TraceFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
        const std::vector<std::string> lines = Lines(file);
        // Loop begin, iteration begin and loop end. Three lines in each file show that neither
        // window wrote into the other's; the checks are the same for both files, as their order is
        // not known.
        ASSERT_EQ(lines.size(), 3u) << file;
        EXPECT_NE(lines[0].find("loop_begin"), std::string::npos);
        EXPECT_NE(lines[2].find("loop_end"), std::string::npos);
    }
}

TEST_F(AgentSinkTest, ACancelledEndRunsNoReceiptCheckAndDropsTheDeferredSwitch) {
    MyFrame* frame = NewFrame();
    BeginTurn(frame, "hash it");
    Answer(frame, "The digest is " + kUnbacked + ".");
    // Set during the turn, as a switch held back until its end. The cancelled end has to clear it
    // without acting on it.
    frame->GetLocalModel()->SetDeferredModelSwitch("remote:new/model");
    frame->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Cancelled, "Stopped by user."));
    EXPECT_EQ(frame->GetAgentSink()->ReceiptChecksInFlight(), 0);
    // Gives a result that arrives late the time to show up before its absence is checked.
    PumpWindowsFor(200);
    const std::string shown = TranscriptText(frame);
    EXPECT_NE(shown.find("Stopped by user."), std::string::npos);
    EXPECT_EQ(shown.find("Receipt check"), std::string::npos) << shown;
    EXPECT_TRUE(frame->GetLocalModel()->DeferredModelSwitch().empty());
    EXPECT_EQ(shown.find("switching to its model"), std::string::npos) << "the deferred switch is dropped";
}

TEST_F(AgentSinkTest, ANormalEndFlagsAnUnbackedValueButNotOneInAVarsFile) {
    MyFrame* frame = NewFrame();
    // The folder is asked from the window's own tool context, so the file lies where this
    // conversation's tools work.
    const std::string vars = frame->GetSend()->BuildToolContext().cwd + "/Vars";
    fs::create_directories(vars);
    cw_test::Spit(vars + "/hash_output.txt", "SHA1 " + kInVars + "\n");

    BeginTurn(frame, "hash both files");
    // The 0x stands only in the reply, not in the file, so the value must be matched without its
    // prefix to count as backed.
    Answer(frame, "First: " + kUnbacked + "\nSecond: 0x" + kInVars);
    frame->GetLocalModel()->SetDeferredModelSwitch("remote:new/model");
    frame->GetAgentSink()->OnAgentEvent(End(AgentEndReason::Normal));
    EXPECT_FALSE(frame->IsBusy()) << "the scan does not hold the window";
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetAgentSink()->ReceiptChecksInFlight() == 0; }, 10000));
    const std::string shown = TranscriptText(frame);
    EXPECT_NE(shown.find("Receipt check: this reply contains a hex value that does not appear"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  " + kUnbacked + "  (40 chars)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kInVars + "  (40"), std::string::npos) << "found in the Vars file";
    // The model id "remote:new/model" names the provider between the colon and the slash, which is
    // why the message speaks of 'new'. Its appearance proves that the switch was tried, not just
    // cleared.
    EXPECT_TRUE(frame->GetLocalModel()->DeferredModelSwitch().empty());
    // The held-back switch runs at the end of the turn; this connection is not stored.
    EXPECT_NE(shown.find("The AI provider 'new' isn't set up any more."), std::string::npos) << shown;
}

TEST_F(AgentSinkTest, TheWindowsOwnLoopReportsToIt) {
    MyFrame* frame = NewFrame();
    AgentLoop* loop = frame->GetAgentLoop();
    ASSERT_NE(loop, nullptr);
    frame->GetChatHistory()->AddUserMessage("read my notes", "", {});
    // From here the events come from the loop itself. An open trace file and a busy window show
    // that the frame connected its loop to this sink.
    loop->BeginTurn();
    EXPECT_FALSE(frame->GetAgentSink()->AgentTracePath().empty());
    EXPECT_TRUE(frame->IsBusy());

    // A tool that runs on the GUI thread and finds nothing to open: the call is answered
    // under its id, and the loop sends the next request through the window's callbacks.
    ToolInvocation call;
    call.name = "open";
    call.args = "notes.txt";
    call.raw = "[native tool_call] open({\"args\":\"notes.txt\"})";
    call.valid = true;
    call.id = "call_1";
    // Read before the dispatch, so that the check for exactly one more afterwards shows that one
    // follow-up request was started.
    const int requestId = frame->GetSend()->CurrentRequestId();
    EXPECT_TRUE(loop->DispatchToolCall(call));
    EXPECT_TRUE(loop->IsTurnInProgress());
    EXPECT_EQ(frame->GetSend()->CurrentRequestId(), requestId + 1);
    const std::string text = TranscriptText(frame);
    EXPECT_NE(text.find("Could not resolve \"notes.txt\". It is not a direct path"), std::string::npos) << text;
    // Looks for the tool's answer in the history by its call id. has is asked first, so messages
    // without an id are skipped before the value is read.
    bool answered = false;
    for (const ChatMessage& message : frame->GetChatHistory()->m_messages)
        answered = answered || (message->has("tool_call_id") &&
                                message->getValue<std::string>("tool_call_id") == "call_1");
    EXPECT_TRUE(answered);

    // The dispatch has started another request, so the window is stopped before the loop's turn is
    // ended. The checks look at the state after both calls.
    frame->GetSend()->OnStop();
    loop->EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
    EXPECT_FALSE(loop->IsTurnInProgress());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->GetAgentSink()->AgentTracePath().empty()) << "the turn's trace file is closed";
}
