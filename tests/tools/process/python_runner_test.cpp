#include "tools/process/python_runner.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/process.h"
#include "resources/embedded_resources.h"
#include "support/event_pump.h"
#include "support/file_text.h"
#include "support/proc_marker.h"
#include "support/temp_home.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/python_launch.h"
#include "tools/process/workspace_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Name of the environment variable that marks a job's processes. A child inherits it even when it
// starts a session of its own, so a process that left the script's process group can still be
// found.
const char kMark[] = "CW_PYTHON_RUNNER_TEST_MARK";

// Stand-ins for two document helpers: the report helper writes its file into the folder it
// is given last and names it; the workbook helper tells how its workbook description arrived.
const std::string kReportHelper = R"(import sys, json, os
folder = sys.argv[-1]
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "report.md")
with open(path, "w") as f:
    f.write("# Report\nline\n")
print(json.dumps({"ok": True, "args": sys.argv[1:], "output_path": path}))
)";
// The size is read from the file rather than from the argument, so the test can tell whether the
// whole payload reached the disk.
const std::string kWorkbookHelper = R"(import sys, json, os
spec = sys.argv[1]
info = {"args": len(sys.argv) - 1, "folder": sys.argv[-1]}
if spec.startswith("@"):
    info["file"] = spec[1:]
    info["size"] = os.path.getsize(spec[1:])
else:
    info["inline"] = len(spec)
print(json.dumps(info))
)";
// The half-second sleep keeps the job running long enough for a second start to be refused as
// busy, and for the test to clear the alive token before the result is ready. It is also the lower
// bound for the elapsed time checked below.
const std::string kHealthHelper = "import time\nprint('health', flush=True)\ntime.sleep(0.5)\n";
// The entries point into the strings above instead of copying them, so those strings must be
// defined earlier in this file and stay unchanged. The entry of null pointers marks the end of the
// table.
const EmbeddedResource kHelpers[] = {
    {"CSV_REPORT", reinterpret_cast<const unsigned char*>(kReportHelper.data()), kReportHelper.size()},
    {"XLSX_CREATE_WORKBOOK", reinterpret_cast<const unsigned char*>(kWorkbookHelper.data()),
     kWorkbookHelper.size()},
    {"PYTHON_HEALTH", reinterpret_cast<const unsigned char*>(kHealthHelper.data()), kHealthHelper.size()},
    {nullptr, nullptr, 0}};
// Runs the registration during static initialisation, ahead of the tests. The bool exists to give
// the call somewhere to happen, and tests that need the helpers assert it.
const bool g_helpers = [] {
    AddEmbeddedResources(kHelpers);
    return true;
}();

// The empty first argument matches RunJob's default working folder, so a script written here is
// found by a job that names no workspace.
std::string ScriptsFolder() {
    return SharedSubfolder("", "Scripts");
}

void WriteScript(const std::string& name, const std::string& text) {
    fs::create_directories(ScriptsFolder());
    cw_test::Spit(JoinPath(ScriptsFolder(), name), text);
}

// Runs a job to its end on the calling thread, without a PythonRunner or an event. With no cancel
// flag given, a local one that stays false is used; it outlives the call because RunPythonJob
// returns before it goes out of scope. The elapsed time is measured around the whole call, so it
// includes clean-up as well as the script itself.
PythonRunResult RunJob(const std::string& tool, const std::string& args, int timeoutMs = 15000,
                       std::atomic<bool>* cancel = nullptr, const std::string& workingFolder = "") {
    PythonJob job;
    job.toolName = tool;
    job.args = args;
    job.timeoutMs = timeoutMs;
    job.workingFolder = workingFolder;
    std::atomic<bool> never{false};
    PythonRunResult result;
    const double start = MonotonicSeconds();
    RunPythonJob(job, cancel ? *cancel : never, result);
    result.elapsedSeconds = MonotonicSeconds() - start;
    return result;
}

// Collects the results in the order their events are handled. Nothing is added until a test pumps
// the event loop.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_PYTHON_RUNNER_RESULT, [this](wxCommandEvent& e) {
            // The receiver owns the event's client data, as the window's handler does.
            std::unique_ptr<PythonRunResultClientData> data(
                static_cast<PythonRunResultClientData*>(e.GetClientObject()));
            // The unique_ptr frees the data when the handler returns, so the event must not keep a
            // pointer to it.
            e.SetClientObject(nullptr);
            results.push_back(data->Result());
        });
    }
    std::vector<PythonRunResult> results;
};

// The counter separates marks within one process, the process id separates test programs running
// at the same time, and the clock separates a later program that was given the same id. A mark
// that matched older processes would make the leftover checks count strangers.
std::string NewMark() {
    static int counter = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

// The second tool and the package install are both tried while the first helper still sleeps, so
// one busy flag has to refuse both kinds of job.
TEST(PythonRunner, OneJobAtATimeAndExactlyOneResult) {
    ASSERT_TRUE(g_helpers);
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    PythonRunner runner(&receiver, alive, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(runner.StartTool("python_health", "", "", 0, 0, ""));
    EXPECT_FALSE(runner.StartTool("python_health", "", "", 0, 0, ""));
    EXPECT_FALSE(runner.StartPackageInstall("requests", "", 0)) << "busy";
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !receiver.results.empty(); }, 15000));
    // Pumps on after the first result, so that a second event posted for the same job would be
    // seen and break the count of one.
    cw_test::PumpFor(200);
    ASSERT_EQ(receiver.results.size(), 1u);
    const PythonRunResult& r = receiver.results[0];
    EXPECT_FALSE(runner.busy->load());
    EXPECT_EQ(r.toolName, "python_health");
    EXPECT_EQ(r.displayName, "python_health");
    EXPECT_EQ(r.command, "python_health");
    EXPECT_EQ(r.launcher, "python3");
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(r.stdoutText, "health\n");
    EXPECT_GE(r.elapsedSeconds, 0.5);

    // A refused package name is answered at once, without a job.
    receiver.results.clear();
    // The return value says that an answer will come, not that pip was started. The version suffix
    // makes the name unacceptable, and the refusal arrives as an ordinary result with exit code -1
    // while the runner stays free.
    EXPECT_TRUE(runner.StartPackageInstall("requests==2.0", "", 0));
    EXPECT_FALSE(runner.busy->load());
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !receiver.results.empty(); }, 2000));
    EXPECT_EQ(receiver.results[0].command, "python_install_package");
    EXPECT_EQ(receiver.results[0].exitCode, -1);
    EXPECT_FALSE(receiver.results[0].stderrText.empty());
}

TEST(PythonRunner, AResultAfterTheOwnerWentIsDropped) {
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    PythonRunner runner(&receiver, alive, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(runner.StartTool("python_health", "", "", 0, 0, ""));
    // Cleared while the helper is still in its sleep, so the job ends after the owner is marked as
    // gone.
    ClearAliveToken(alive);
    // No result will arrive to wait for, so the busy flag tells when the job is over. The flag
    // must be cleared even though the result is dropped.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !runner.busy->load(); }, 15000));
    // Gives a wrongly posted event the chance to be delivered; without pumping, the list would be
    // empty whatever the runner did.
    cw_test::PumpFor(200);
    EXPECT_TRUE(receiver.results.empty());
}

TEST(PythonRunner, HelpersGetTheirArgumentsFoldersAndCards) {
    ASSERT_TRUE(g_helpers);
    const PythonRunResult report = RunJob("csv_report", "data.csv");
    EXPECT_EQ(report.exitCode, 0) << report.stderrText;
    EXPECT_EQ(report.command, "csv_report data.csv");
    const std::string folder = JoinPath(GetUserRoot(), "Shared/Documents");
    EXPECT_NE(report.stdoutText.find("\"args\": [\"data.csv\", \"" + folder + "\"]"), std::string::npos)
        << report.stdoutText;
    ASSERT_EQ(report.artifacts.size(), 1u);
    EXPECT_EQ(report.artifacts[0].name, "report.md");
    EXPECT_EQ(report.artifacts[0].language, "markdown");
    // The helper wrote "# Report" and "line", each ending in a newline: two lines, with no third
    // one counted after the last newline.
    EXPECT_EQ(report.artifacts[0].lineCount, 2);
    EXPECT_EQ(report.artifacts[0].path, JoinPath(folder, "report.md"));

    // A payload of any size goes through an argument file the runner wrote, so a leading "@"
    // of the text itself is never taken for a file name; an empty one stays empty.
    for (const std::string& spec :
         {std::string(30000, 's'), std::string(24576, 's'), std::string("@/proc/self/environ")}) {
        // The third text is 19 bytes long. The helper must report size 19, the length of the text,
        // which shows that the text was stored in a file and the path in it was not opened.
        const PythonRunResult fileSpec = RunJob("xlsx_create_workbook", spec);
        EXPECT_NE(fileSpec.stdoutText.find("\"size\": " + std::to_string(spec.size())), std::string::npos)
            << fileSpec.stdoutText;
        EXPECT_NE(fileSpec.stdoutText.find("/Args/xlsx_create_workbook_spec"), std::string::npos)
            << fileSpec.stdoutText;
        EXPECT_EQ(fileSpec.command, "xlsx_create_workbook");
    }
    // An empty description does not begin with "@", so the helper takes its other branch and
    // reports an inline length of 0.
    EXPECT_NE(RunJob("xlsx_create_workbook", "").stdoutText.find("\"inline\": 0"), std::string::npos);
    const std::string args = JoinPath(GetPythonHelpersFolder(), "Args");
    // This also requires the Args folder to exist, because fs::is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(args)) << "the argument file is gone after the job";

    // Every helper the runner knows is built into the program.
    for (const char* helper :
         {"python_health", "csv_inspect", "csv_report", "csv_to_xlsx", "xlsx_inspect", "xlsx_report",
          "xlsx_create_workbook", "pdf_extract_text", "pdf_inspect_form", "pdf_fill_form",
          "docx_extract_text", "docx_inspect", "zip_inspect", "zip_extract"}) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        std::string error;
        EXPECT_TRUE(IsBuiltinHelperName(helper)) << helper;
        // Knowing the name and having the script are separate checks: a helper could be listed
        // while its resource is absent, and that would otherwise show up when somebody first calls
        // it.
        EXPECT_TRUE(LoadEmbeddedPythonScript(helper, data, size, error)) << helper << ": " << error;
    }
    EXPECT_EQ(RunJob("no_such_tool", "").stderrText,
              "Unknown built-in Python helper/script runner: no_such_tool");
}

TEST(PythonRunner, ScriptArgumentsArriveUnchanged) {
    WriteScript("argv.py", "import sys, json\nprint(json.dumps(sys.argv[1:]))\nsys.exit(2)\n");
    // The first line names the script and each following line is one argument, so blanks and
    // quotes need no escaping. The empty line at the end adds no argument, and the backslash
    // before the newline stays part of "trail\".
    const PythonRunResult r = RunJob("python_run_script", "argv.py\nhas blank\nsay \"hi\"\ntrail\\\n\n");
    EXPECT_EQ(r.exitCode, 2) << r.stderrText;
    EXPECT_EQ(r.launcher, "python3");
    // These are the arguments as JSON, so a quote and a backslash inside them are escaped once
    // more: the script itself received say "hi" and trail\.
    EXPECT_EQ(r.stdoutText, "[\"has blank\", \"say \\\"hi\\\"\", \"trail\\\\\"]\n");
    // The command shown to the user is quoted where an argument holds a blank. The last argument
    // has none, so it stays bare with a single backslash.
    EXPECT_EQ(r.command, "python_run_script argv.py \"has blank\" \"say \\\"hi\\\"\" trail\\");

    const PythonRunResult missing = RunJob("python_run_script", "nothing.py");
    EXPECT_EQ(missing.exitCode, -1);
    // rfind with position 0 tests for a prefix, so the message may go on after this sentence
    // without breaking the test.
    EXPECT_EQ(
        missing.stderrText.rfind("Python script not found in this conversation's Scripts folder, the active "
                                 "project Workflows folder, or the Coralwing Skills folder.",
                                 0),
        0u)
        << missing.stderrText;
}

TEST(PythonRunner, TimeOutAndCancelNotes) {
    WriteScript("quiet.py", "import time\ntime.sleep(60)\n");
    WriteScript("talky.py", "import time\nprint('working', flush=True)\ntime.sleep(60)\n");
    const PythonRunResult quiet = RunJob("python_run_script", "quiet.py", 1000);
    EXPECT_TRUE(quiet.timedOut);
    // A process ended by a signal is reported the way a shell does it: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(quiet.exitCode, 128 + SIGKILL);
    // The long hint belongs to a script that printed nothing. The one below, which printed a line
    // first, gets just the short note.
    EXPECT_EQ(
        quiet.stderrText,
        "[timed out after 1s with no output. The script printed nothing before the deadline. When scanning "
        "or zipping directories, exclude build/IDE folders such as .vs, .git, x64, Debug, Release, "
        "node_modules, __pycache__, and print progress as the script works so partial output survives a "
        "timeout]\r\n");
    EXPECT_LT(quiet.elapsedSeconds, 3.0);
    // Longer, so Python has printed before the time-out even on a loaded machine.
    const PythonRunResult talky = RunJob("python_run_script", "talky.py", 4000);
    EXPECT_EQ(talky.stderrText, "[timed out after 4s]\r\n");
    EXPECT_EQ(talky.stdoutText, "working\n") << "no workspace report after a time-out";

    // The script creates this file once it runs, so the cancel hits a live script and not the
    // start of Python.
    const std::string ready = JoinPath(cw_test::CurrentHome(), "ready");
    WriteScript("wait.py", "import time\nopen('" + ready + "', 'w').close()\ntime.sleep(60)\n");
    std::atomic<bool> cancel{false};
    double cancelledAt = 0;
    std::thread stopper([&] {
        // Waits at most 1000 times 10 ms, about ten seconds, and then cancels anyway, so a script
        // that never starts cannot hold the test for the full 60-second limit.
        for (int i = 0; i < 1000 && ::access(ready.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Set before the flag is stored: the store publishes this plain double to a thread that
        // has seen the flag become true. In the other order, the reaction time could be computed
        // from an old value.
        cancelledAt = MonotonicSeconds();
        cancel.store(true);
    });
    const PythonRunResult stopped = RunJob("python_run_script", "wait.py", 60000, &cancel);
    // Taken before the join, so the time spent on the helper thread is not counted as reaction
    // time.
    const double reaction = MonotonicSeconds() - cancelledAt;
    stopper.join();
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.stderrText, "[cancelled by user]\r\n");
    // Loose: only a cancel that waits for the script's own end fails here; on a loaded
    // machine a prompt kill and drain took over 0.2 s.
    EXPECT_LT(reaction, 2.0);
}

TEST(PythonRunner, WhatAScriptLeavesRunningEndsWithIt) {
    // The first sleep stays in the script's session; the second starts its own, so a signal sent
    // to the script's process group would miss it. Both must be gone after the job.
    WriteScript("leave.py", "import subprocess\nsubprocess.Popen(['sleep', '60'])\n"
                            "subprocess.Popen(['sleep', '60'], start_new_session=True)\nprint('bye')\n");
    // The variable is set just around the job, so later children of this test program do not carry
    // the mark.
    const std::string mark = NewMark();
    ::setenv(kMark, mark.c_str(), 1);
    const PythonRunResult r = RunJob("python_run_script", "leave.py");
    ::unsetenv(kMark);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    // Both sleeps inherit the script's standard output. A runner that read until the pipe closed
    // would wait 60 seconds for them instead of finishing when the script does.
    EXPECT_LT(r.elapsedSeconds, 2.0);
    EXPECT_EQ(r.stdoutText.rfind("bye\n", 0), 0u) << r.stdoutText;
    EXPECT_TRUE(cw_test::ProcessesWithEnv(kMark, mark).empty());
}

TEST(PythonRunner, NoPythonOnThePath) {
    // An existing but empty folder as the whole PATH makes the lookup of both names fail, on
    // whatever machine the test runs.
    const std::string empty = JoinPath(cw_test::CurrentHome(), "empty-bin");
    fs::create_directories(empty);
    // Copied into a string before the change, because setenv may invalidate the pointer that
    // getenv returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.c_str(), 1);
    const PythonRunResult r = RunJob("python_health", "");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.launcher, "");
    EXPECT_EQ(r.stderrText, "Could not start Python. Tried python3 and python.\npython3: not found on "
                            "PATH\npython: not found on PATH\n");
}

TEST(PythonRunner, ScriptOutputsBecomeCardsReportsAndFiles) {
    // The Workspace folder needs a parent of its own, since large outputs are saved in a
    // ToolOutputs folder beside it, as checked further down.
    const std::string work =
        JoinPath(cw_test::CurrentHome(), "Coralwing/Chats/2024-05-01_1a2b3c4d/Workspace");
    fs::create_directories(work);
    const std::string scripts = SharedSubfolder(work, "Scripts");
    fs::create_directories(scripts);
    // The doubled backslash leaves \n for Python to interpret inside its string, while the plain
    // \n ends a line of the script.
    cw_test::Spit(JoinPath(scripts, "make.py"), "open('made.csv', 'w').write('a,b\\n')\nprint('made')\n");
    cw_test::Spit(JoinPath(scripts, "mark.py"),
                  "open('out.md', 'w').write('# x\\n')\nprint('ARTIFACT: out.md (Markdown report)')\n");
    cw_test::Spit(JoinPath(scripts, "none.py"), "print('nothing')\n");
    // The script prints 121 lines to standard output and three to standard error, so one stream is
    // moved to a file while the other stays inline.
    cw_test::Spit(
        JoinPath(scripts, "big.py"),
        "import sys\nfor i in range(121): print(i)\nfor i in range(3): print(i, file=sys.stderr)\n");

    // One job description serves the four runs and just its arguments change. Each run gets a
    // fresh result, so nothing carries over from the one before.
    PythonJob job;
    job.toolName = "python_run_script";
    job.workingFolder = work;
    std::atomic<bool> never{false};

    PythonRunResult made;
    job.args = "make.py";
    RunPythonJob(job, never, made);
    EXPECT_EQ(made.stdoutText,
              "made\n\r\n[workspace changes]\r\ncreated: " + JoinPath(work, "made.csv") + "\r\n");
    ASSERT_EQ(made.artifacts.size(), 1u);
    EXPECT_EQ(made.artifacts[0].language, "csv");
    EXPECT_EQ(made.artifacts[0].lineCount, 1);

    PythonRunResult marked;
    job.args = "mark.py";
    RunPythonJob(job, never, marked);
    EXPECT_EQ(marked.stdoutText, "ARTIFACT: out.md (Markdown report)\n") << "a marker replaces the report";
    ASSERT_EQ(marked.artifacts.size(), 1u);
    // The marker gave a relative name; the card carries the full path, resolved against the
    // workspace.
    EXPECT_EQ(marked.artifacts[0].path, JoinPath(work, "out.md"));

    PythonRunResult none;
    job.args = "none.py";
    RunPythonJob(job, never, none);
    // The files made.csv and out.md from the earlier runs are still in the workspace. They are not
    // reported again, so changes are measured from the start of each run.
    EXPECT_EQ(none.stdoutText.rfind("nothing\n\r\n[workspace changes]\r\nno new files were detected", 0), 0u)
        << none.stdoutText;

    PythonRunResult big;
    job.args = "big.py";
    RunPythonJob(job, never, big);
    EXPECT_EQ(big.stderrText, "0\n1\n2\n");
    ASSERT_EQ(big.artifacts.size(), 1u);
    EXPECT_EQ(big.artifacts[0].name, "python_run_script_big.py_stdout.txt");
    EXPECT_EQ(ParentDirectory(big.artifacts[0].path), JoinPath(ParentDirectory(work), "ToolOutputs"));
    // The text itself is replaced by a notice of where it was saved; the card points to the same
    // output.
    EXPECT_EQ(big.stdoutText.rfind("Large output saved to ", 0), 0u);
    EXPECT_NE(cw_test::Slurp(big.artifacts[0].path).find("[workspace changes]"), std::string::npos)
        << "the report is part of the saved output";
}

TEST(PythonLaunch, CandidatesAndTheCommandLineBound) {
    // The path holds a blank on purpose: it must remain one entry of the argument list, with no
    // quotes added.
    const auto scripts = BuildPythonScriptCandidates("/s/a b.py", {"x"});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].name, "python3");
    EXPECT_EQ(scripts[1].name, "python");
    EXPECT_EQ(scripts[0].argv,
              (std::vector<std::string>{"python3", "-P", "-X", "utf8", "-B", "-u", "/s/a b.py", "x"}));
    const auto pip = BuildPipInstallCandidates("requests");
    EXPECT_EQ(pip[1].argv,
              (std::vector<std::string>{"python", "-P", "-X", "utf8", "-B", "-m", "pip", "install", "--user",
                                        "--disable-pip-version-check", "requests"}));

    // python3 "-P" "-X" "utf8" "-B" "-u" "<script>": 7 + 5 + 5 + 7 + 5 + 5 + 1 + 2 = 37 units before
    // the script text.
    const std::string pad = "/" + std::string(32766 - 37 - 1, 'p');
    // The path is 1 + 32728 = 32729 characters long, and 37 + 32729 = 32766, the longest line
    // still accepted. The extra "p" below makes it 32767, which is refused before anything is
    // started.
    EXPECT_EQ(CandidateCommandLineLength(BuildPythonScriptCandidates(pad, {})[0]), 32766u);
    PythonRunResult result;
    std::string log;
    const auto tooLong = BuildPythonScriptCandidates(pad + "p", {})[0];
    EXPECT_FALSE(RunPythonProcess(tooLong, PythonRunSettings(), result, log));
    EXPECT_EQ(log.rfind("python3: command line too long (32767 UTF-16 chars).", 0), 0u) << log;
    // Quotes and trailing backslashes count as they would be escaped.
    EXPECT_EQ(CandidateCommandLineLength({"p", {"p", "a\"b\\"}}), 1u + 1 + 8);
}

// The application killed with SIGKILL while a script runs: nothing of the job survives.
TEST(PythonRunner, NothingOfAJobSurvivesTheApplicationKilledHard) {
    // The mark goes to the helper program alone, through its child environment, so this test
    // process does not carry it and is not counted.
    const std::string mark = NewMark();
    const std::string ready = JoinPath(cw_test::CurrentHome(), "ready");
    const std::string script = JoinPath(cw_test::CurrentHome(), "leave.py");
    cw_test::Spit(script, "import subprocess, time\n"
                          "subprocess.Popen(['sleep', '600'])\n"
                          "subprocess.Popen(['sleep', '600'], start_new_session=True)\n"
                          "open('" +
                              ready +
                              "', 'w').close()\n"
                              "time.sleep(600)\n");
    cw_platform::ChildSpec spec;
    // A separate program plays the application, because the test cannot kill itself and then look
    // at what is left.
    spec.argv = {CW_TEST_BINARY_DIR "/tests/support/cw_python_runner_helper", script};
    spec.setEnv = {{kMark, mark}};
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    std::string error;
    auto app = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(app) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (::access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The script creates the file after starting both sleeps, so from here on the complete set of
    // processes can be expected.
    ASSERT_EQ(::access(ready.c_str(), F_OK), 0);
    // The helper, the keeper, Python and its two sleeps.
    ASSERT_GE(cw_test::WaitMarkedAtLeast(kMark, mark, 5, 15000), 5u);

    ::kill(app->Pid(), SIGKILL);
    cw_platform::ChildExit how;
    // Collects the killed helper itself first. The keeper, Python and the sleeps then get up to
    // five seconds to disappear.
    ASSERT_TRUE(app->WaitFor(5000, how));
    EXPECT_TRUE(cw_test::WaitMarkedGone(kMark, mark, 5000).empty());
}
