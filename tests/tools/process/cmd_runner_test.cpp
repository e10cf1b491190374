/*
 * Runs real child processes through RunPowerShellCommand and CmdRunner and checks output, notes,
 * timing and what is left running. PATH is changed before the first test so that pwsh resolves to
 * the tests' own program, which takes shell syntax. RunCommand blocks until the run ends;
 * CmdRunner::Start returns while the command still runs, and its result reaches Receiver as an
 * event while the test pumps the event loop. Marks in the inherited environment let tests find
 * processes whatever their parent or session has become.
 */
#include "tools/process/cmd_runner.h"

#include "connections/secrets_store.h"
#include "platform/process.h"
#include "support/event_pump.h"
#include "support/file_text.h"
#include "support/proc_marker.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMark[] = "CW_CMD_RUNNER_TEST_MARK";

// The stand-in pwsh first on PATH for the whole program, before anything looks it up.
const bool g_standInOnPath = [] {
    // PATH may be unset, and building a string from null is undefined, hence the empty fallback.
    // setenv copies the value, so the temporary string may go right after.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(CW_TEST_SOURCE_DIR "/tests/support/bin:") + (path ? path : "")).c_str(), 1);
    return true;
}();

// The process id separates test programs that run side by side, the counter separates calls, and
// the clock tells apart a process id used again. The counter has no lock: test bodies call this
// from one thread.
std::string NewMark() {
    static int counter = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Progress {
    double at;
    std::string line;
};

// Blocks until the command is done. Without a cancel flag it uses a local one that stays false,
// and without a progress list the lines are dropped. The list is filled during the run with no
// lock, so callers read it afterwards.
CmdResult RunCommand(const std::string& command, int timeoutMs = 300000, std::atomic<bool>* cancel = nullptr,
                     std::vector<Progress>* progress = nullptr) {
    CmdRunRequest request;
    request.command = command;
    request.timeoutMs = timeoutMs;
    request.executable = LocatePowerShellExecutable();
    std::atomic<bool> never{false};
    CmdResult result;
    result.command = command;
    const double start = MonotonicSeconds();
    RunPowerShellCommand(
        request, cancel ? *cancel : never,
        [&](const std::string& line) {
            if (progress)
                progress->push_back({MonotonicSeconds() - start, line});
        },
        result);
    result.elapsedSeconds = MonotonicSeconds() - start;
    return result;
}

// Receives the runner's events on the test thread.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_POWERSHELL_RESULT, [this](wxCommandEvent& e) {
            // The event never frees its client object: the receiver owns it, as the window's does.
            std::unique_ptr<CmdResultClientData> data(static_cast<CmdResultClientData*>(e.GetClientObject()));
            // Cleared so that the event is not left with a pointer to memory freed when this
            // handler ends; the result is taken out before that.
            e.SetClientObject(nullptr);
            results.push_back(data->Result());
        });
    }
    std::vector<CmdResult> results;
};

} // namespace

TEST(CmdRunner, TheStandInIsTheShell) {
    ASSERT_TRUE(g_standInOnPath);
    EXPECT_EQ(GetPowerShellExecutable().path, CW_TEST_SOURCE_DIR "/tests/support/bin/pwsh");
    // This run ends with code 3, so its output keeps the plain \n; a successful run has its lines
    // joined with \r\n.
    const CmdResult r = RunCommand("echo out; echo err >&2; exit 3");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.stdoutText, "out\n");
    EXPECT_EQ(r.stderrText, "err\n");
    EXPECT_FALSE(r.backgroundStopped || r.timedOut || r.cancelled || r.truncated);
}

TEST(CmdRunner, StartRefusesBlankAndBusyAndDeliversOneResult) {
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    CmdRunner runner(&receiver, alive, std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(runner.Start(" \t\r\n\v\f", "", 0, ""));
    EXPECT_FALSE(runner.busy->load());

    // The sleep keeps the first command running while the second Start is tried, and gives the
    // elapsed time its lower bound.
    ASSERT_TRUE(runner.Start("sleep 0.5; echo first", "", 0, ""));
    EXPECT_FALSE(runner.Start("echo second", "", 0, "")) << "one command at a time";
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !receiver.results.empty(); }, 15000));
    // Pumps on after the first result so that a second one, were it sent, would arrive before the
    // count is checked.
    cw_test::PumpFor(100);
    ASSERT_EQ(receiver.results.size(), 1u);
    EXPECT_FALSE(runner.busy->load());
    EXPECT_EQ(receiver.results[0].stdoutText, "first") << "a successful run's lines are joined with CRLF";
    EXPECT_EQ(receiver.results[0].command, "sleep 0.5; echo first");
    EXPECT_GE(receiver.results[0].elapsedSeconds, 0.5);
}

TEST(CmdRunner, AClosedWindowsResultIsDropped) {
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    CmdRunner runner(&receiver, alive, std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(runner.Start("sleep 0.3; echo late", "", 0, ""));
    ClearAliveToken(alive);
    // With no result to wait for, the end of the run shows in busy; the further pumping gives a
    // queued event time to arrive.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !runner.busy->load(); }, 15000));
    cw_test::PumpFor(200);
    EXPECT_TRUE(receiver.results.empty());
}

TEST(CmdRunner, CancelEndsTheRunWithinAWaitStep) {
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        cancel.store(true);
    });
    const CmdResult quiet = RunCommand("sleep 600", 300000, &cancel);
    stopper.join();
    EXPECT_TRUE(quiet.cancelled);
    EXPECT_EQ(quiet.stderrText, "[cancelled by user]\r\n");
    // 0.6 s pass before the flag is set; the other 1.2 s are what the runner may take to notice it
    // and end the run.
    EXPECT_LT(quiet.elapsedSeconds, 0.6 + 0.2 + 1.0);

    // Cancelled once the command has written to standard error (the stand-in may start slowly).
    cancel.store(false);
    const std::string ready = cw_test::CurrentHome() + "/wrote";
    std::thread stopper2([&] {
        // Waits at most 1000 times 10 ms, about 10 s, and then cancels anyway, so join cannot hang
        // if the file does not appear.
        for (int i = 0; i < 1000 && ::access(ready.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel.store(true);
    });
    // The command writes to standard error before it touches the file, so the file proves the
    // output was written. With that output present no cancel note is added.
    const CmdResult noisy = RunCommand("echo oops >&2; touch '" + ready + "'; sleep 600", 300000, &cancel);
    stopper2.join();
    EXPECT_TRUE(noisy.cancelled);
    EXPECT_EQ(noisy.stderrText, "oops\n") << "standard error is kept as it was";
}

TEST(CmdRunner, TimeOutNote) {
    // 1500 ms reads as "1s" in the note: whole seconds, cut and not rounded. The words "with no
    // output" belong to the silent run; the talky one below gets a different ending.
    const CmdResult quiet = RunCommand("sleep 600", 1500);
    EXPECT_TRUE(quiet.timedOut);
    EXPECT_EQ(
        quiet.stderrText.rfind("[timed out after 1s with no output; Coralwing killed the process tree.", 0),
        0u)
        << quiet.stderrText;
    EXPECT_TRUE(
        EndsWith(quiet.stderrText, "emit progress as it works so partial output survives a timeout.]\r\n"));

    // Longer, so the stand-in shell has written its line before the time-out even on a loaded machine.
    const CmdResult talky = RunCommand("echo working; sleep 600", 4000);
    EXPECT_EQ(talky.stderrText.rfind("[timed out after 4s; Coralwing", 0), 0u) << talky.stderrText;
    EXPECT_TRUE(EndsWith(talky.stderrText, "; the last output above shows where it stopped.]\r\n"));
    EXPECT_EQ(talky.stdoutText, "working\n");
}

TEST(CmdRunner, ProgressIsTheLatestLineAtMostTwiceASecond) {
    std::vector<Progress> progress;
    // 25 lines, 0.1 s apart, take at least 2.5 s and are far more than may be reported, so lines
    // in between are skipped.
    const CmdResult r = RunCommand("i=0; while [ $i -lt 25 ]; do i=$((i+1)); echo line$i; sleep 0.1; done",
                                   300000, nullptr, &progress);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].line.rfind("line", 0), 0u);
        if (i > 0) {
            // Half a second, less 0.05 s of tolerance for clock readings taken in the callback.
            EXPECT_GE(progress[i].at - progress[i - 1].at, 0.45);
        }
    }

    progress.clear();
    RunCommand("printf 'no line break'; sleep 1", 300000, nullptr, &progress);
    EXPECT_TRUE(progress.empty());
}

TEST(CmdRunner, OutputIsCappedOnACharacterBoundary) {
    // "é\n" is three bytes, so the 4 MiB cap falls inside a character.
    // The capped stream is saved whole, with the cap note after its last whole character.
    const CmdResult r = RunCommand("yes 'é' 2>/dev/null | head -c 10485760; echo finished >&2");
    // head passes 10 MiB, well over the cap. 4 MiB is 4194304 bytes, one more than 3 times
    // 1398101, so the cut comes after the first byte of an é, and that half character must go.
    EXPECT_TRUE(r.stdoutCapped);
    EXPECT_TRUE(r.truncated);
    ASSERT_EQ(r.artifacts.size(), 1u);
    const std::string saved = cw_test::Slurp(r.artifacts[0].path);
    EXPECT_TRUE(EndsWith(
        saved, "\xC3\xA9\n\n[Coralwing output capture cap reached; additional output was discarded.]\n"));
    EXPECT_NE(r.stdoutText.find("Output hit the capture cap"), std::string::npos);
    // This line is written after head has finished, which shows that the pipe was read beyond the
    // cap; an unread pipe would fill and hold head up.
    EXPECT_EQ(r.stderrText, "finished\n") << "the command ran to its end";
}

TEST(CmdRunner, WhatTheCommandLeftRunningIsStoppedAndReported) {
    // The first sleep stays in the shell's session, the second gets one of its own through setsid,
    // so stopping by session or process group would miss it.
    for (const char* command : {"sleep 600 &", "setsid -f sleep 600"}) {
        const std::string mark = NewMark();
        ::setenv(kMark, mark.c_str(), 1);
        const CmdResult r = RunCommand(command);
        ::unsetenv(kMark);
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(r.backgroundStopped) << command;
        EXPECT_FALSE(r.buildHelpersCleaned);
        EXPECT_EQ(
            r.stderrText.rfind("[background process stopped] PowerShell exited, but the job still reported "
                               "child processes after the 1.5s cleanup grace period.",
                               0),
            0u)
            << r.stderrText;
        EXPECT_NE(r.stderrText.find("\r\n[remaining-process check] PID "), std::string::npos);
        EXPECT_TRUE(EndsWith(r.stderrText, " sleep (running)\r\n")) << r.stderrText;
        EXPECT_LT(r.elapsedSeconds, 5);
        EXPECT_TRUE(cw_test::ProcessesWithEnv(kMark, mark).empty()) << command;
    }
    // Half a second is within the 1.5 s grace period, so the child ends by itself and nothing is
    // reported.
    const CmdResult brief = RunCommand("(sleep 0.5 &)");
    EXPECT_FALSE(brief.backgroundStopped);
    EXPECT_EQ(brief.stderrText, "");
}

TEST(CmdRunner, CannedOutputIsFoldedAndHinted) {
    // The four lines differ only in the file name and fold into one. On standard error the CLIXML
    // wrapper goes, and _x000D__x000A_ decodes to \r\n.
    const CmdResult copies =
        RunCommand("for f in a b c d; do echo \"$f.txt -> /out/$f.txt done\"; done; "
                   "printf '#< CLIXML\\r\\n<Objs><S S=\"Error\">boom_x000D__x000A_</S></Objs>' >&2");
    EXPECT_EQ(copies.stdoutText, "[4 file-copy lines folded: a.txt, b.txt, c.txt, d.txt -> /out/]");
    EXPECT_EQ(copies.stderrText, "boom\r\n");

    // The shell ignores what follows #, while the runner looks for cmdlets in the whole command
    // text, so each case can pair a cmdlet with a chosen output. This hint needs success and no
    // output; the wildcard one below is added after output too.
    const CmdResult include = RunCommand("true # Get-ChildItem -Path /src -Include *.h");
    EXPECT_EQ(include.stdoutText.rfind("[hint] Get-ChildItem -Include matches NOTHING", 0), 0u)
        << include.stdoutText;
    EXPECT_TRUE(EndsWith(include.stdoutText, "for one pattern.\r\n"));
    EXPECT_EQ(RunCommand("echo x.h # Get-ChildItem -Path /src -Include *.h").stdoutText, "x.h")
        << "it printed files";
    EXPECT_EQ(RunCommand("false # Get-ChildItem -Path /src -Include *.h").stdoutText, "")
        << "no hint after a failure";

    const CmdResult wildcard = RunCommand("echo some # gci /data/* -Recurse -File");
    EXPECT_EQ(wildcard.stdoutText.rfind("some\r\n[hint] -Path '/data/*' combined with -Recurse -File", 0), 0u)
        << wildcard.stdoutText;
}

TEST(CmdRunner, WithoutPwshTheRunEndsAtOnce) {
    CmdRunRequest request;
    request.command = "echo hi";
    CmdResult result;
    std::atomic<bool> cancel{false};
    // The request names no executable, so nothing is started, the exit code is -1 and the message
    // goes to standard error. The progress callback may be null.
    RunPowerShellCommand(request, cancel, nullptr, result);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(
        result.stderrText,
        "PowerShell 7 (pwsh) is not installed on this machine; use the file, Python and web tools instead.");
    EXPECT_EQ(result.stdoutText, "");

    request.executable = LocatePowerShellExecutable();
    request.workingDir = "/nonexistent/folder";
    RunPowerShellCommand(request, cancel, nullptr, result);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.stderrText.rfind("Starting PowerShell failed for ", 0), 0u) << result.stderrText;
}

TEST(CmdRunner, KeysStoredAsEnvironmentReferencesStayOutOfTheChild) {
    SecretsStore store;
    // The store is given the variable's name, not its value. The runner gets the store's address,
    // so the store is declared first and outlives it.
    store.SetEnvReference("Weather", "api key", "CW_TEST_WEATHER_KEY");
    ::setenv("CW_TEST_WEATHER_KEY", "hunter2", 1);
    ::setenv("CW_TEST_PLAIN_VAR", "visible", 1);
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    CmdRunner runner(&receiver, alive, std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<bool>>(false), &store);
    ASSERT_TRUE(runner.Start("env | grep CW_TEST_", "", 0, ""));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !receiver.results.empty(); }, 15000));
    ::unsetenv("CW_TEST_WEATHER_KEY");
    ::unsetenv("CW_TEST_PLAIN_VAR");
    const std::string& env = receiver.results[0].stdoutText;
    // The plain variable must come through; otherwise an empty environment would pass the two
    // checks that follow.
    EXPECT_NE(env.find("CW_TEST_PLAIN_VAR=visible"), std::string::npos);
    EXPECT_EQ(env.find("CW_TEST_WEATHER_KEY"), std::string::npos);
    EXPECT_EQ(env.find("hunter2"), std::string::npos);
}

// The application killed with SIGKILL while a command runs: nothing of the run survives.
TEST(CmdRunner, NothingOfARunSurvivesTheApplicationKilledHard) {
    int survivors = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const std::string mark = NewMark();
        const std::string ready = cw_test::CurrentHome() + "/ready-" + std::to_string(trial);
        cw_platform::ChildSpec spec;
        // Four sleeps: one in the background, one in its own session, one whose subshell has ended
        // and one in the foreground. touch comes after the first three, so the file means they
        // were started.
        spec.argv = {CW_TEST_BINARY_DIR "/tests/support/cw_cmd_runner_helper",
                     "sleep 600 & setsid -f sleep 600; (sleep 600 &); touch '" + ready + "'; sleep 600"};
        spec.setEnv = {{kMark, mark}};
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        std::string error;
        auto app = cw_platform::ChildProcess::Start(spec, error);
        ASSERT_TRUE(app) << error;
        // Every background process has been forked once the file is there: with the helper,
        // the keeper and the shell, at least six processes carry the mark.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::access(ready.c_str(), F_OK), 0) << "trial " << trial;
        // Without this wait an empty search after the kill could just mean that nothing had
        // started. Three background sleeps plus helper, keeper and shell make six.
        ASSERT_GE(cw_test::WaitMarkedAtLeast(kMark, mark, 6, 10000), 6u) << "trial " << trial;

        ::kill(app->Pid(), SIGKILL);
        cw_platform::ChildExit how;
        ASSERT_TRUE(app->WaitFor(5000, how));
        if (!cw_test::WaitMarkedGone(kMark, mark, 5000).empty())
            ++survivors;
    }
    EXPECT_EQ(survivors, 0);
}

TEST(CmdRunner, ARunGetsItsWorkspaceReportCardsAndSavedOutput) {
    const std::string work = cw_test::CurrentHome() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    CmdRunRequest request;
    // Makes one new file, prints enough lines to be saved and names the file in a marker line,
    // which gives two artifacts: the named file first, then the saved output.
    request.command = "printf 'hi' > made.md; seq 1 200; echo artifact_file: made.md";
    request.workingDir = work;
    request.executable = LocatePowerShellExecutable();
    std::atomic<bool> never{false};
    CmdResult r;
    r.command = request.command;
    RunPowerShellCommand(request, never, nullptr, r);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(r.artifacts.size(), 2u);
    EXPECT_EQ(r.artifacts[0].path, work + "/made.md");
    EXPECT_EQ(r.artifacts[0].language, "markdown");
    // Made from the command: each run of quotes, blanks and signs becomes one underscore, and the
    // name is cut at 48 characters, in the middle of made.md, before .txt is added.
    EXPECT_EQ(r.artifacts[1].name, "printf_hi_made.md_seq_1_200_echo_artifact_file_m.txt");
    std::string lines;
    for (int i = 1; i <= 200; ++i)
        lines += std::to_string(i) + (i < 200 ? "\r\n" : "");
    EXPECT_EQ(cw_test::Slurp(r.artifacts[1].path), lines) << "the marker line left before the save";
    EXPECT_EQ(r.stdoutText.rfind("Large output saved to " + r.artifacts[1].path +
                                     ".\nShowing preview of 200 captured lines.",
                                 0),
              0u);
    EXPECT_TRUE(EndsWith(r.stdoutText, "\n200\n\r\n[workspace changes]\ncreated: made.md (2 B)\n"))
        << r.stdoutText;

    // made.md from the first run is still in the folder but unchanged, so the second run has
    // nothing to report.
    CmdResult quiet;
    request.command = "true";
    RunPowerShellCommand(request, never, nullptr, quiet);
    EXPECT_EQ(quiet.stdoutText.find("[workspace changes]"), std::string::npos)
        << "nothing changed: no report";
}
