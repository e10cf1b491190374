// Background calls through the real window: a model on the stand-in server calls PowerShell
// (the stand-in pwsh), grep, a generic-worker read and wait, and each result comes back
// into the turn through the window's ToolResultController with its chips; payloads no turn
// waits for are reported late (a wait silently).
#include "ui/mainwindow/my_frame.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_runners.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "tools/files/grep_tool.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/process/wait_executor.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/slash_command_controller.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::Calls;
using cw_test::Contains;
using cw_test::PumpWindowsFor;
using cw_test::ResultFor;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

// The stand-in pwsh first on PATH for the whole program, before anything looks it up.
const bool g_pwshOnPath = cw_test::PutStandInPwshFirstOnPath();

// Starts with a space because it is matched both alone and straight after a result's name, as in
// "Sales report" + kLate.
const char kLate[] = " finished after its agent turn ended; the result was not added to the chat.";

class BackgroundResultsTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
    }
    // Opens a window and sends the text from it. The length of a wait second is set before
    // sending, as the turn may reach its wait soon after: at 1 a wait of 15 takes 15 ms, at 40 it
    // takes 600 ms.
    MyFrame* Send(const std::string& text, int waitMsPerSecond) {
        MyFrame* frame = NewFrame();
        frame->GetToolRunners()->GetWaitExecutor()->SetMillisecondsPerSecond(waitMsPerSecond);
        SendFrom(frame, text);
        return frame;
    }
};

// The script holds one reply per model request: four calls, then the closing answer, so the turn
// makes five requests. A call made in reply to request 0 has its result in request 1, and so on.
TEST_F(BackgroundResultsTest, EachKindComesBackIntoItsTurn) {
    script = {Calls("c_ps", "powershell", R"({"args":"echo hi; exit 1"})"),
              Calls("c_grep", "grep", R"({"pattern":"needle"})"),
              Calls("c_read", "read", R"({"path":"missing.txt"})"),
              Calls("c_wait", "wait", R"({"args":"15"})"), Answer("All done.")};
    MyFrame* frame = Send("check things", 1);
    // The approval is answered inside the condition, since the turn stands still until someone
    // resolves it. Being idle doesn't prove that the script was played through, so the request
    // count is checked too.
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            if (frame->GetAgentLoop()->IsApprovalPending())
                frame->GetSlashCommands()->ResolveApproval(true, false);
            return Idle(frame) && server.Requests().size() == 5;
        },
        20000))
        << TranscriptText(frame);
    const auto requests = server.Requests();
    const struct {
        const char* id;
        // Index of the request that follows the call and carries its result: c_grep is the second
        // reply, to request 1, so its result is looked up in request 2.
        size_t request;
        std::string part;
    } cases[] = {
        {"c_ps", 1, "[status: exit 1, "},
        {"c_ps", 1, "hi"},
        {"c_grep", 2, "[tool: grep]"},
        {"c_read", 3, "[tool: read]"},
        {"c_wait", 4, "[status: waited, "},
        {"c_wait", 4, "Waited 15 seconds. Wait budget this turn: 15s used of 1800s."},
    };
    for (const auto& c : cases) {
        const std::string result = ResultFor(requests[c.request].body, c.id);
        EXPECT_TRUE(Contains(result, c.part)) << c.id << ": " << result;
    }
    EXPECT_FALSE(Contains(ResultFor(requests[4].body, "c_wait"), "[agent tool step"))
        << "a wait costs no step";
    // PowerShell and grep took steps 1 and 2, which makes the read step 3.
    EXPECT_TRUE(Contains(ResultFor(requests[3].body, "c_read"), "[agent tool step 3 of"));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "All done.");
    EXPECT_FALSE(Contains(TranscriptText(frame), kLate));
}

// Covers both ways a payload can miss its call: a result of another kind arriving during a wait,
// and results arriving once the turn is over.
TEST_F(BackgroundResultsTest, PayloadsNoCallWaitsForAreReportedLate) {
    script = {Calls("c_wait", "wait", R"({"args":"15"})"), Answer("Waited.")};
    MyFrame* frame = Send("wait a bit", 40); // a 600 ms wait
    // The grep event must find the wait already running; queued earlier, it would not test a
    // mismatch.
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetAgentLoop()->IsBackgroundRunning(); }, 15000));

    // A grep result while the wait runs is not the wait's.
    auto* grep = new wxCommandEvent(EVT_GREP_RESULT, 0);
    grep->SetClientObject(new GrepResultClientData(GrepResult()));
    // wxQueueEvent takes ownership of the event and delivers it from the event loop, so the
    // pointer is not to be used afterwards and the effect shows up during pumping.
    wxQueueEvent(frame, grep);
    ASSERT_TRUE(PumpWindowsUntil([&] { return Contains(TranscriptText(frame), kLate); }, 5000));
    // Holds as long as the notice appears within the 600 ms of the wait; a shorter wait could end
    // first.
    EXPECT_TRUE(frame->GetAgentLoop()->IsBackgroundRunning()) << "the wait still runs";
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 2; }, 15000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Waited.");

    // After the turn: the runners' results are reported under their names, a wait says nothing.
    const struct {
        // Built on the heap while the array is filled, then queued once in the loop below, which
        // hands it over.
        wxCommandEvent* event;
        std::string name;
    } late[] = {
        {[] {
             auto* e = new wxCommandEvent(EVT_PYTHON_RUNNER_RESULT, 0);
             PythonRunResult run;
             run.toolName = "csv_inspect";
             // With both names set, the notice is expected to use this one and not csv_inspect.
             run.displayName = "Sales report";
             e->SetClientObject(new PythonRunResultClientData(std::move(run)));
             return e;
         }(),
         "Sales report"},
        {[] {
             auto* e = new wxCommandEvent(EVT_PY_SESSION_RESULT, 0);
             e->SetClientObject(new PySessionResultClientData(PySessionResult()));
             return e;
         }(),
         "Python Session"}, // the registry's title of py
    };
    for (const auto& c : late) {
        wxQueueEvent(frame, c.event);
        // The name is part of the search because the grep notice has already put kLate in the
        // transcript; kLate alone would match at once.
        ASSERT_TRUE(PumpWindowsUntil([&] { return Contains(TranscriptText(frame), c.name + kLate); }, 5000))
            << c.name << "\n"
            << TranscriptText(frame);
    }
    auto* wait = new wxCommandEvent(EVT_WAIT_RESULT, 0);
    wait->SetClientObject(new WaitResultClientData(WaitResult()));
    const std::string before = TranscriptText(frame);
    wxQueueEvent(frame, wait);
    // Silence gives no condition to wait for, so the loop is pumped for a fixed time and the
    // transcript compared with the copy taken before.
    PumpWindowsFor(200);
    EXPECT_EQ(TranscriptText(frame), before);

    auto* error = new wxCommandEvent(EVT_PYTHON_RUNNER_ERROR, 0);
    // A worker error travels as the event's string, without a client object; the window is
    // expected to add the "Python runner error: " prefix.
    error->SetString("Failed to start Python worker thread.");
    wxQueueEvent(frame, error);
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            return Contains(TranscriptText(frame),
                            "Python runner error: Failed to start Python worker thread.");
        },
        5000));
    EXPECT_FALSE(frame->IsBusy());
}

} // namespace
