/*
 * Exercises the long-lived Python sessions behind the py tool, with real kernels and one session
 * per working folder. An Owner holds the manager and receives its results as events, so a test
 * starts code, pumps the event loop and then reads the result. The tests follow a session through
 * its life: kept variables, time-out, cancel, outside kill, idle closing, reset and shutdown. When
 * a session is lost, the next call in that folder must say why, and the tests pin that wording.
 * Sessions are created on first use, so a folder has none until code is run in it.
 */
#include "tools/process/python_session_manager.h"

#include "platform/process.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/py_tool.h"
#include "tools/process/python_args.h"
#include "support/event_pump.h"
#include "support/proc_marker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The shared end of the notes for a time-out and for a cancel, so both are held to the same
// promise about what happens next.
const std::string kLost = "all session variables are lost. The next py call starts a fresh session.]";

// A text shorter than the head compares as unequal and gives false; compare does not throw here,
// because position 0 is valid even in an empty string.
bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool Has(const std::vector<std::string>& chips, const std::string& chip) {
    return std::find(chips.begin(), chips.end(), chip) != chips.end();
}

// A window stand-in: receives the results and owns the manager.
class Owner : public wxEvtHandler {
public:
    explicit Owner(std::function<double()> clock = {},
                   std::function<std::vector<std::string>()> hiddenEnvironment = {}) {
        // Bound before the manager exists, so no result can be posted while there is nobody to
        // receive it.
        Bind(EVT_PY_SESSION_RESULT, [this](wxCommandEvent& e) {
            // The receiver owns the event's client data, as the window's handler does.
            std::unique_ptr<PySessionResultClientData> data(
                static_cast<PySessionResultClientData*>(e.GetClientObject()));
            e.SetClientObject(nullptr);
            results.push_back(data->Result());
            // Stored in step with the results, so arrivedAt[i] belongs to results[i]. It is the
            // time of handling, and therefore includes any wait for the event loop.
            arrivedAt.push_back(MonotonicSeconds());
        });
        PySessionManagerOptions options; // the kernel the program carries
        options.clock = std::move(clock);
        options.hiddenEnvironment = std::move(hiddenEnvironment);
        // Comes last, because the manager is given this object and its token, and both must be
        // ready to use by then.
        manager = std::make_unique<PythonSessionManager>(this, alive, std::move(options));
    }
    // The token is cleared first, so that a result finishing while the manager is torn down is not
    // delivered to an owner that is going away.
    ~Owner() override {
        ClearAliveToken(alive);
        manager.reset();
    }

    // Runs code and waits for its result.
    PySessionResult Run(const std::string& code, const std::string& cwd, int timeoutMs = 30000) {
        // Remembers the count beforehand, so the wait ends on a new result and not on one left
        // from an earlier call.
        const size_t before = results.size();
        EXPECT_TRUE(manager->ExecAsync(code, cwd, timeoutMs));
        // The wait of 60 seconds is longer than the default limit of 30 seconds for the code, so a
        // run that times out still delivers its result here.
        EXPECT_TRUE(cw_test::PumpUntil([&] { return results.size() > before; }, 60000));
        // If nothing arrived, the expectation above has already failed; the default result keeps
        // callers from reading the back of an empty list.
        return results.size() > before ? results.back() : PySessionResult();
    }
    // The count covers the owner's whole life, including results that Run has already returned.
    // After one Run, the next result is awaited with a count of 2.
    bool WaitResults(size_t count, int timeoutMs = 30000) {
        return cw_test::PumpUntil([&] { return results.size() >= count; }, timeoutMs);
    }

    // Members are built in this order, so the token exists before the constructor's body hands it
    // to the manager.
    AliveToken alive = MakeAliveToken();
    std::vector<PySessionResult> results;
    std::vector<double> arrivedAt;
    std::unique_ptr<PythonSessionManager> manager;
};

// Trailing slashes are removed because the path is later compared with Python's os.getcwd(), which
// would not show a doubled slash. The process id keeps test programs running at the same time out
// of each other's folders.
std::string NewFolder(const std::string& name) {
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string path = base + "/cw-py-" + std::to_string(::getpid()) + "-" + name;
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> Chips(const PySessionResult& r) {
    std::string output, error;
    std::vector<std::string> chips;
    r.ToToolOutput(output, error, chips);
    return chips;
}

} // namespace

// The folders in the table need not exist: "x/.." is resolved on the text alone, without asking
// the file system. Case is kept, so A and a are two sessions.
TEST(PySessionKey, NormalisedLexicallyAndCompareExactly) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"/work/chat/Workspace", "/work/chat/Workspace/", true},
        {"/work/chat/Workspace", "/work//chat/./Workspace///", true},
        {"/work/chat/Workspace", "\\work\\chat\\Workspace\\", true},
        {"/work/chat/Workspace", "/work/chat/x/../Workspace", true},
        {"/work/chat/A", "/work/chat/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSessionKey(c.a) == NormalizeSessionKey(c.b), c.same) << c.a << " | " << c.b;
    // An empty folder stays empty instead of turning into "." or the root, which would be a key of
    // its own.
    EXPECT_EQ(NormalizeSessionKey(""), "");
    EXPECT_EQ(NormalizeSessionKey("/work/chat/"), "/work/chat");
}

TEST(PySessionResultText, ChipsErrorAndEcho) {
    PySessionResult r;
    r.ok = true;
    r.execNumber = 3;
    r.durationSeconds = 9.5;
    r.newSession = true;
    r.launcherName = "python3";
    // Below ten seconds the duration has two decimals, from ten on just one: 9.5 becomes "9.50s",
    // while 12.34 becomes "12.3s".
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"ok", "#3", "9.50s", "new session", "python3"}));
    r.durationSeconds = 12.34;
    // A note on a new session means that an earlier one was lost, so the chip changes from "new
    // session" to "restarted" although newSession is still true.
    r.note = "was reset";
    r.truncated = true;
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"ok", "#3", "12.3s", "restarted", "python3", "truncated"}));

    PySessionResult failed;
    failed.excType = "ValueError";
    failed.durationSeconds = 10;
    failed.error = "printed";
    failed.traceback = "Traceback\n";
    std::string output, error;
    std::vector<std::string> chips;
    failed.ToToolOutput(output, error, chips);
    // The execution number was not set, so there is no number chip, and the exception's name takes
    // the place of "ok".
    EXPECT_EQ(chips, (std::vector<std::string>{"ValueError", "10.0s"}));
    // The printed error has no newline at its end, so one is put between it and the traceback; the
    // two would otherwise run together on a line.
    EXPECT_EQ(error, "printed\nTraceback\n");
    failed.excType.clear();
    failed.timedOut = true;
    failed.stateLost = true;
    EXPECT_EQ(Chips(failed), (std::vector<std::string>{"timed out", "10.0s", "state lost"}));
    failed.cancelled = true;
    // Both the time-out and the cancel are set at this point, and the cancel wins the first chip.
    EXPECT_EQ(Chips(failed)[0], "cancelled");

    const std::string line130(130, 'a');
    EXPECT_EQ(PyCommandEcho(line130), "/py " + std::string(120, 'a'));
    // Just the first line is echoed, and the dots tell that more code follows.
    EXPECT_EQ(PyCommandEcho("x = 1\ny = 2"), "/py x = 1 ...");
    // The last character takes three bytes, from 119 to 121. A cut at 120 bytes would leave one
    // byte of it and make invalid UTF-8, so the whole character is dropped and 119 letters remain.
    EXPECT_EQ(PyCommandEcho(std::string(119, 'a') + "\xE2\x82\xAC"), "/py " + std::string(119, 'a'));
}

TEST(PySessionManager, StatePersistsPerFolderAndSurvivesExit) {
    Owner owner;
    const std::string a = NewFolder("a"), b = NewFolder("b");
    PySessionResult r = owner.Run("x = 41", a);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Chips(r)[0], "ok");
    EXPECT_EQ(Chips(r)[1], "#1");
    EXPECT_TRUE(Has(Chips(r), "new session"));
    EXPECT_TRUE(Has(Chips(r), "python3"));
    EXPECT_EQ(r.title, "/py x = 41");

    // The added slash must lead to the same session: x is known there, and the execution number
    // goes on to 2.
    r = owner.Run("x + 1", a + "/");
    EXPECT_EQ(r.output, "42\n");
    EXPECT_EQ(r.execNumber, 2);
    EXPECT_FALSE(r.newSession);

    // The other folder has its own kernel, so x is undefined there although the first session is
    // still alive.
    r = owner.Run("x", b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.excType, "NameError");
    EXPECT_TRUE(r.newSession);

    r = owner.Run("import os\nos.getcwd()", b);
    EXPECT_EQ(r.output, "'" + b + "'\n");

    // exit() raises SystemExit, which is reported like another exception instead of ending the
    // kernel; the next call still finds x.
    r = owner.Run("exit()", a);
    EXPECT_EQ(r.excType, "SystemExit");
    EXPECT_NE(r.traceback.find("its variables are preserved"), std::string::npos);
    // Reading standard input returns an empty string at once, so code that asks for input cannot
    // hang the session or swallow the manager's messages.
    r = owner.Run("print(x)\nimport sys\nsys.stdin.read()", a);
    EXPECT_EQ(r.output, "41\n''\n");
    EXPECT_FALSE(r.newSession);
    EXPECT_EQ(owner.manager->SessionCount(), 2u);
}

// The kernel gets the runners' environment: no variable a stored key refers to, and a kernel
// started before a key came to refer to one of its variables is replaced.
TEST(PySessionManager, TheKernelHasNoVariableAStoredKeyRefersTo) {
    ::setenv("CW_SESSION_KEY_VAR", "session-secret-1", 1);
    std::vector<std::string> hidden;
    // The list is captured by reference, so a change to it in the test is what the manager sees
    // when it next asks.
    Owner owner({}, [&] { return hidden; });
    const std::string cwd = NewFolder("env");
    const std::string probe = "import os\nprint(repr(os.environ.get('CW_SESSION_KEY_VAR')))";
    // This kernel is started with the variable in its environment. Hiding the name later cannot
    // take it out of a running process, hence the replacement expected below.
    PySessionResult r = owner.Run("x = 1\n" + probe, cwd);
    EXPECT_EQ(r.output, "'session-secret-1'\n") << "no key refers to it yet";

    hidden = {"CW_SESSION_KEY_VAR"};
    r = owner.Run(probe, cwd);
    EXPECT_EQ(r.output, "None\n") << r.error;
    EXPECT_TRUE(r.newSession);
    EXPECT_TRUE(Has(Chips(r), "restarted"));
    EXPECT_TRUE(StartsWith(r.error, "[fresh session \xE2\x80\x94 the previous Python session was closed because a "
                                    "stored key now refers to one of its environment variables"))
        << r.error;
    r = owner.Run("'x' in globals()", cwd);
    // That x is gone proves the process is really a new one, and not the old one with the variable
    // deleted.
    EXPECT_EQ(r.output, "False\n");
    EXPECT_FALSE(r.newSession) << "the new kernel is kept";
    ::unsetenv("CW_SESSION_KEY_VAR");
}

TEST(PySessionManager, SizeLimitOfTheSentCode) {
    Owner owner;
    const std::string cwd = NewFolder("size");
    ToolContext context;
    context.cwd = cwd;
    DispatchDeps deps;
    // The tool borrows a plain pointer; the owner keeps the manager and must outlive the calls
    // made through deps.
    deps.pySessions = owner.manager.get();
    ToolInvocation call;
    call.name = "py";

    // Pads a comment until the code is exactly as long as the limit, so the largest accepted size
    // is tested with code that costs nothing to run.
    std::string code = "y = 1  # ";
    code += std::string(kMaxPyCodeBytes - code.size(), 'a');
    // The four added newlines would take the text past the limit, so blank lines around the code
    // must be removed before it is measured.
    call.args = "\n\n" + code + "\n\n";
    std::string error;
    EXPECT_TRUE(ValidatePyArgs(call.args, error)) << error;
    DispatchOutcome outcome = ExecutePyTool(call, context, deps);
    ASSERT_EQ(outcome.status, DispatchStatus::Async) << outcome.result.error;
    ASSERT_TRUE(owner.WaitResults(1));
    EXPECT_TRUE(owner.results[0].ok) << owner.results[0].error;

    // Indentation of the first line stays, so an indented block still runs.
    call.args = "\n    z = 2\n    z * 2\n";
    ASSERT_EQ(ExecutePyTool(call, context, deps).status, DispatchStatus::Async);
    ASSERT_TRUE(owner.WaitResults(2));
    EXPECT_EQ(owner.results[1].output, "4\n") << owner.results[1].error;

    // One more byte gives 524288 + 1 = 524289, the smallest size that is refused, again counted
    // without the outer blank lines.
    call.args = "\n\n" + code + "b\n\n";
    outcome = ExecutePyTool(call, context, deps);
    // The refusal is returned at once and not as an event, so there is nothing to wait for.
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.error,
              "py code is too large (524289 bytes; limit 524288). Write it to a script with "
              "python_create_script and run it with python_run_script instead.");
    // The manager checks the size itself too, so a caller that does not go through the tool meets
    // the same limit.
    EXPECT_FALSE(owner.manager->ExecAsync(code + "b", cwd, 0));

    deps.pySessions = nullptr;
    call.args = "1";
    outcome = ExecutePyTool(call, context, deps);
    EXPECT_EQ(outcome.result.error, "Python session manager not available in this context.");
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});
}

TEST(PySessionManager, TimeOutKillsTheSessionAndTheNextCallSaysSo) {
    Owner owner;
    const std::string cwd = NewFolder("timeout");
    // The flush matters: the kernel is killed at the deadline, and text still in Python's buffer
    // would be lost with it. The limit of 2500 ms appears as "2s" in the notes because it is cut
    // to whole seconds.
    PySessionResult r = owner.Run("print('started', flush=True)\nimport time\ntime.sleep(10)", cwd, 2500);
    EXPECT_TRUE(r.timedOut);
    const auto chips = Chips(r);
    EXPECT_EQ(chips[0], "timed out");
    EXPECT_EQ(chips[1], "#1");
    EXPECT_TRUE(Has(chips, "state lost"));
    EXPECT_EQ(r.output, "started\n");
    EXPECT_NE(r.error.find("[partial output above was salvaged"), std::string::npos);
    EXPECT_NE(r.error.find("\n[timed out after 2s \xE2\x80\x94 the Python session was killed; " + kLost),
              std::string::npos)
        << r.error;
    // The killed session is removed from the count straight away, but the reason for its end is
    // remembered for the next call in this folder.
    EXPECT_EQ(owner.manager->SessionCount(), 0u);

    r = owner.Run("1 + 1", cwd);
    EXPECT_TRUE(r.ok);
    // The call itself succeeds, and the error text carries the note about the lost variables. A
    // filled error text therefore does not mean that the code failed.
    EXPECT_TRUE(Has(Chips(r), "restarted"));
    EXPECT_TRUE(StartsWith(r.error,
                           "[fresh session \xE2\x80\x94 the previous Python session timed out after 2s "
                           "and was killed at exec #1; variables from earlier py calls are lost]\n"))
        << r.error;
}

TEST(PySessionManager, CancelEndsTheCallQuickly) {
    Owner owner;
    const std::string cwd = NewFolder("cancel");
    // Starts the kernel and imports the module beforehand, so the next call goes directly into its
    // sleep and no start-up time is mixed into the measurement.
    owner.Run("import time", cwd);
    ASSERT_TRUE(owner.manager->ExecAsync("time.sleep(30)", cwd, 0));
    EXPECT_FALSE(owner.manager->ExecAsync("1", cwd, 0)); // one at a time
    // Lets the execution get under way, so that the cancel meets running code.
    cw_test::PumpFor(300);
    const double asked = MonotonicSeconds();
    owner.manager->RequestCancel();
    // The import above produced the first result, so the cancelled call is the second one, at
    // index 1.
    ASSERT_TRUE(owner.WaitResults(2));
    // Far sooner than the sleep would end (its latency is measured by the benchmark).
    EXPECT_LT(owner.arrivedAt[1] - asked, 2.0);
    const PySessionResult& r = owner.results[1];
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(Chips(r)[0], "cancelled");
    EXPECT_TRUE(r.stateLost);
    EXPECT_NE(r.error.find("[cancelled \xE2\x80\x94 the Python session was killed; " + kLost),
              std::string::npos);
}

TEST(PySessionManager, AKernelKilledFromOutsideIsReplaced) {
    Owner owner;
    const std::string cwd = NewFolder("outside");
    owner.Run("v = 1", cwd);
    const int pid = owner.manager->SessionProcessId(cwd);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Signal 0 merely asks whether the process exists, and it still succeeds for one that has
    // ended but has not been collected. Waiting for it to fail means that the manager's side has
    // noticed the exit before the next call.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return ::kill(pid, 0) != 0; }, 5000)); // reaped
    const PySessionResult r = owner.Run("2 + 2", cwd);
    EXPECT_EQ(r.output, "4\n");
    EXPECT_TRUE(r.restarted);
    EXPECT_TRUE(Has(Chips(r), "restarted"));
    // Code 137 is 128 + 9, the SIGKILL sent above. The wording differs from the time-out note
    // because the manager did not end this session itself.
    EXPECT_TRUE(StartsWith(r.error,
                           "[the previous Python session had exited (code 137) \xE2\x80\x94 a fresh session "
                           "was started; variables from earlier py calls are gone.]\n"))
        << r.error;
}

TEST(PySessionManager, MemoryLimitAndThreads) {
    Owner owner;
    const std::string cwd = NewFolder("memory");
    // Asks for 3 GiB in one piece. The refusal has to reach the code as a MemoryError, which can
    // be handled, and not as the death of the kernel.
    PySessionResult r = owner.Run("b = bytearray(3 * 1024**3)", cwd);
    EXPECT_EQ(r.excType, "MemoryError") << r.error << r.traceback;
    // The same kernel must still be able to start 64 threads under its memory limit, and
    // newSession shows that the failed allocation did not cost the session.
    r = owner.Run("import threading\n"
                  "ts = [threading.Thread(target=lambda: None) for _ in range(64)]\n"
                  "for t in ts: t.start()\n"
                  "for t in ts: t.join()\n"
                  "len(ts)",
                  cwd);
    EXPECT_EQ(r.output, "64\n") << r.error << r.traceback;
    EXPECT_FALSE(r.newSession);
}

// Whatever throws inside an execution (here the idle clock, read once the kernel runs), the
// owner gets a result and the manager is free again: a turn never waits for Stop.
TEST(PySessionManager, AThrowInsideAnExecutionStillPostsAResult) {
    // Captured by reference, so the same clock can be made to work again after the failure. It is
    // switched once the first result has arrived and the manager is no longer busy.
    bool throwing = true;
    Owner owner([&throwing]() -> double {
        if (throwing)
            throw std::runtime_error("clock broke");
        return 0;
    });
    const std::string cwd = NewFolder("throw");
    const PySessionResult failed = owner.Run("x = 1", cwd);
    EXPECT_NE(failed.error.find("[the py execution failed: clock broke]"), std::string::npos) << failed.error;
    EXPECT_FALSE(owner.manager->IsBusy());
    // A process id of 0 means that the folder has no session. Keeping the kernel would leave the
    // next call with a session that was never completely set up.
    EXPECT_EQ(owner.manager->SessionProcessId(cwd), 0) << "the half-set-up kernel is gone";
    throwing = false;
    const PySessionResult next = owner.Run("1 + 1", cwd);
    EXPECT_EQ(next.output, "2\n") << next.error;
}

TEST(PySessionManager, IdleSessionsCloseAfterHalfAnHour) {
    // Atomic, because the test changes the time while an execution may be reading the clock.
    std::atomic<double> now{1000};
    Owner owner([&] { return now.load(); });
    const std::string idle = NewFolder("idle"), busy = NewFolder("busy");
    owner.Run("kept = 1", idle);
    now = 1000 + 1800;
    // Exactly 1800 seconds is not yet too long; the session has to be idle for more than half an
    // hour.
    EXPECT_EQ(owner.manager->CloseIdleSessions(), 0u);
    now = 1000 + 1801;
    ASSERT_TRUE(
        owner.manager->ExecAsync("open('started', 'w').close()\nimport time\ntime.sleep(1.5)", busy, 0));
    // The busy session has started and is in use.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return std::filesystem::exists(busy + "/started"); }, 20000));
    // By this clock both sessions are far past the limit, but one is in the middle of a call. The
    // count of one shows that a session in use is spared, however old it looks.
    now = 1000 + 99999;
    EXPECT_EQ(owner.manager->CloseIdleSessions(), 1u);
    EXPECT_EQ(owner.manager->SessionProcessId(idle), 0);
    EXPECT_GT(owner.manager->SessionProcessId(busy), 0);
    // Waits for the busy call to finish, since the manager takes one call at a time and would
    // refuse the Run below.
    ASSERT_TRUE(owner.WaitResults(2));

    const PySessionResult r = owner.Run("kept", idle);
    EXPECT_EQ(r.excType, "NameError");
    EXPECT_TRUE(StartsWith(r.error,
                           "[fresh session \xE2\x80\x94 the previous Python session was closed after 30 "
                           "minutes idle; variables from earlier py calls are lost]\n"))
        << r.error;
}

TEST(PySessionManager, ResetAndShutdown) {
    Owner owner;
    const std::string cwd = NewFolder("reset");
    // Without a session there is nothing to reset, which is reported as false. The second reset
    // further down gives the same answer, because the first one removed the session.
    EXPECT_FALSE(owner.manager->ResetSession(cwd));
    owner.Run("a = 1", cwd);
    EXPECT_TRUE(owner.manager->ResetSession(cwd + "/"));
    EXPECT_FALSE(owner.manager->ResetSession(cwd));
    PySessionResult r = owner.Run("a = 2", cwd);
    EXPECT_TRUE(StartsWith(r.error, "[fresh session \xE2\x80\x94 the previous Python session was reset;"));
    r = owner.Run("a", cwd);
    EXPECT_EQ(r.output, "2\n");
    // The note about the reset was given with the previous call and is not repeated.
    EXPECT_TRUE(r.error.empty()) << r.error;

    // Shutdown cancels the call in flight, refuses later ones and leaves no session folder.
    r = owner.Run("import os\nos.path.dirname(os.path.abspath(__import__('sys').argv[0]))", cwd);
    // The output is the quoted path and a newline, so the first character and the last two are cut
    // off. For '/t/k' and its newline that is 7 characters, and 7 - 3 = 4 leaves /t/k.
    const std::string folder = r.output.substr(1, r.output.size() - 3);
    // Proves that the folder is there and is the right one; without this, its absence at the end
    // would show nothing.
    ASSERT_TRUE(std::filesystem::exists(folder + "/cw_kernel.py")) << r.output;
    ASSERT_TRUE(owner.manager->ExecAsync("import time; time.sleep(30)", cwd, 0));
    cw_test::PumpFor(200);
    owner.manager->Shutdown();
    // Four calls have completed before, so the cancelled one is the fifth result, at index 4. It
    // must still be delivered after Shutdown.
    ASSERT_TRUE(owner.WaitResults(5, 5000));
    EXPECT_TRUE(owner.results[4].cancelled);
    EXPECT_FALSE(owner.manager->ExecAsync("1", cwd, 0));
    // The execution lets go of its session right after it posted.
    EXPECT_TRUE(cw_test::PumpUntil([&] { return !std::filesystem::exists(folder); }, 5000));
}

// The application killed with SIGKILL while the session's code has a child running:
// neither the kernel nor the child survives.
TEST(PySessionManager, KillingTheApplicationLeavesNoKernelOrChild) {
    // The mark is passed to the helper and inherited from there, so the keeper, the kernel and the
    // child can be found without knowing their process ids.
    const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(MonotonicSeconds());
    cw_platform::ChildSpec spec;
    spec.argv = {CW_TEST_BINARY_DIR "/tests/support/cw_py_session_helper",
                 "import subprocess\np = subprocess.Popen(['sleep', '600'])"};
    spec.setEnv = {{"CW_PY_SESSION_MARK", mark}};
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    std::string error;
    auto app = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(app) << error;
    std::string line;
    char c;
    // Reads one byte at a time to stop exactly at the end of the line. If the helper ends early,
    // the read returns 0, the loop stops, and the check of the line fails instead of hanging.
    while (::read(app->StdoutFd(), &c, 1) == 1 && c != '\n')
        line += c;
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    // The helper, the keeper, the kernel and sleep.
    EXPECT_GE(cw_test::WaitMarkedAtLeast("CW_PY_SESSION_MARK", mark, 4, 15000), 4u);
    ::kill(app->Pid(), SIGKILL);
    cw_platform::ChildExit how;
    // Collects the helper first; the processes it left behind then have up to five seconds to go.
    ASSERT_TRUE(app->WaitFor(5000, how));
    EXPECT_TRUE(cw_test::WaitMarkedGone("CW_PY_SESSION_MARK", mark, 5000).empty());
    // Position 6 skips "ready " and leaves the folder the helper named. The check of that prefix
    // above must stay ahead of this, because the rest of the line is deleted with everything in
    // it.
    std::filesystem::remove_all(line.substr(6)); // what only a normal close removes
}
