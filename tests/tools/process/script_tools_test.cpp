// The script tools: python_create_script's files, python_install_package's pip line, the lanes
// python_run_script resolves and the Connections a script receives.
#include "tools/process/checked_source.h"
#include "tools/process/create_script.h"
#include "tools/process/python_runner.h"
#include "tools/process/run_script.h"
#include "tools/process/script_connections.h"
#include "tools/process/script_tools.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_dispatch.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// An empty part is found in any text, so an expected fragment must be non-empty to prove
// something.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Puts a folder first on PATH for the test's lifetime.
class PathFirst {
public:
    explicit PathFirst(const std::string& folder) {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const char* path = std::getenv("PATH");
        m_old = path ? path : "";
        ::setenv("PATH", (folder + ":" + m_old).c_str(), 1);
    }
    ~PathFirst() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    // A copy, not the pointer from getenv, because setenv may invalidate that pointer. Nested
    // objects must end in reverse order, or an older value would overwrite the one still wanted.
    std::string m_old;
};

// Takes the job by value, so the timeout set here stays out of the caller's job, which some tests
// change and run again. The result is read as soon as RunPythonJob returns, and nothing sets the
// flag while it runs.
PythonRunResult RunJob(PythonJob job) {
    job.timeoutMs = 30000;
    std::atomic<bool> never{false};
    PythonRunResult result;
    RunPythonJob(job, never, result);
    return result;
}

// Only builds the path below the temporary user root. A test that puts files there creates the
// folder itself.
std::string Workspace() {
    return JoinPath(GetUserRoot(), "Chats/c1/Workspace");
}

} // namespace

TEST(CreateScript, SecondIdenticalCallKeepsTheFirstAndTakesTheNextName) {
    // Creation includes a Python syntax check, so /usr/bin goes ahead of the other PATH folders
    // for the lookup of the interpreter.
    PathFirst debian("/usr/bin");
    const CreatedScriptOutput first = CreatePythonScript("analysis\nprint('a')", "", "");
    ASSERT_TRUE(first.error.empty()) << first.error;
    const CreatedScriptOutput second = CreatePythonScript("analysis\nprint('a')", "", "");
    ASSERT_TRUE(second.error.empty()) << second.error;
    EXPECT_EQ(first.fileName, "analysis.py");
    EXPECT_EQ(second.fileName, "analysis_2.py");
    // The body came without a final line feed and gets one on disk. It still counts as one line.
    EXPECT_EQ(cw_test::Slurp(first.scriptPath), "print('a')\n");
    EXPECT_EQ(first.lines, 1);
    EXPECT_EQ(first.chips.front(), "created");
    EXPECT_TRUE(Has(first.output, "Created Python script artifact at " + first.scriptPath));
    EXPECT_EQ(fs::path(first.scriptPath).parent_path(), fs::path(SharedSubfolder("", "Scripts")));
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(fs::path(first.scriptPath).parent_path()))
        EXPECT_FALSE(Has(entry.path().filename().string(), ".coralwing_tmp_")) << entry.path();

    // In a project chat the script is a workflow script of the project, its folder made on demand.
    const std::string project = JoinPath(GetUserRoot(), "Projects/p");
    // A project folder as third argument changes both the target, Workflows instead of Scripts,
    // and the wording of the output. The name already ends in .py and stays as it is.
    const CreatedScriptOutput workflow = CreatePythonScript("tool.py\nx = 1\n", "", project);
    ASSERT_TRUE(workflow.error.empty()) << workflow.error;
    EXPECT_EQ(workflow.scriptPath, JoinPath(project, "Workflows/tool.py"));
    // rfind with position 0 can match only at the start, so comparing its result with 0 is a
    // "starts with" test. Later tests use the same form.
    EXPECT_EQ(workflow.output.rfind("Created Python project workflow script at ", 0), 0u);
}

// The check runs before the script gets its final name, yet the message must show the path the
// user asked for and not the temporary one.
TEST(CreateScript, ASyntaxErrorCreatesNothingAndNamesTheTarget) {
    PathFirst debian("/usr/bin");
    const CreatedScriptOutput out = CreatePythonScript("broken.py\ndef f(:\n", "", "");
    EXPECT_EQ(out.chips.size(), 3u);
    EXPECT_EQ(out.chips[1], "syntax error");
    const std::string target = JoinPath(SharedSubfolder("", "Scripts"), "broken.py");
    EXPECT_TRUE(Has(out.error, "Python syntax check failed; the script was not created.\n\n")) << out.error;
    EXPECT_TRUE(Has(out.error, target)) << out.error;
    EXPECT_FALSE(Has(out.error, ".coralwing_tmp_")) << out.error;
    // fs::is_empty throws for a missing path, so this needs the Scripts folder to exist even
    // though no script was kept.
    EXPECT_TRUE(fs::is_empty(SharedSubfolder("", "Scripts")));
}

// Each row gives the whole argument, the first chip and a fragment of the error. A colon alone
// makes "C:tool.py" a path. "tool." is refused because it has a dot but no .py, unlike a name with
// no dot, which is completed. In the last row 524288 bytes plus the added line feed exceed the cap
// by one byte, too little to show in the rounded 512.0 KB.
TEST(CreateScript, RefusedNamesAndBodies) {
    const struct {
        std::string args;
        const char* chip;
        const char* error;
    } rows[] = {
        {"Scripts\\tool.py\nx=1", "blocked", "python_create_script accepts a filename only, not a path."},
        {"C:tool.py\nx=1", "blocked", "python_create_script accepts a filename only, not a path."},
        {"tool.txt\nx=1", "blocked", "python_create_script only creates .py files."},
        {"tool.\nx=1", "blocked", "python_create_script only creates .py files."},
        {"my..script.py\nx=1", "blocked", "Unsafe Python script filename 'my..script.py'. Try '"},
        {"csv_report.py\nx=1", "blocked", "Reserved Python helper filename: csv_report.py. Choose"},
        {"\nx=1", "blocked", "python_create_script requires a filename on the first line of args."},
        {"tool.py", "failed", "python_create_script requires script content after the filename line."},
        {"tool.py\n", "failed", "python_create_script requires script content after the filename line."},
        {"tool.py\n" + std::string(524288, '#'), "too large",
         "Python script content exceeds cap: 512.0 KB (max 512.0 KB)."},
    };
    for (const auto& row : rows) {
        const CreatedScriptOutput out = CreatePythonScript(row.args, "", "");
        // Only the first 40 characters go into a failure message, since one row is half a megabyte
        // long.
        EXPECT_EQ(out.chips.front(), row.chip) << row.args.substr(0, 40);
        EXPECT_TRUE(Has(out.error, row.error)) << out.error;
        EXPECT_TRUE(out.scriptPath.empty());
    }
    // 524287 bytes and the added line feed: exactly the cap, accepted; zip_inspect.py is no helper name.
    PathFirst debian("/usr/bin");
    // A body made of # signs is a single Python comment, so it passes the syntax check and the
    // size alone decides.
    EXPECT_TRUE(CreatePythonScript("zip_inspect.py\n" + std::string(524287, '#'), "", "").error.empty());
}

// The pip line, seen by a stand-in python3 that records its arguments.
class InstallPackage : public ::testing::Test {
protected:
    // Prepares an executable python3 in a folder of its own and then puts that folder first on
    // PATH. A job started afterwards runs this shell script in place of a real interpreter, so no
    // package is installed.
    void SetUp() override {
        m_bin = JoinPath(GetUserRoot(), "bin");
        m_record = JoinPath(GetUserRoot(), "pip_args.txt");
        fs::create_directories(m_bin);
        // "$*" joins the arguments with spaces, and >> adds one line per run, so comparing the
        // whole record also shows how often python3 was called. With CW_PIP_REFUSES=1 the script
        // writes pip's refusal to stderr and exits with 1; otherwise it prints "installed" and
        // exits with 0.
        const std::string script =
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_record +
            "'\nif [ \"$CW_PIP_REFUSES\" = 1 ]; then\n  echo 'error: externally-managed-"
            "environment' >&2\n  exit 1\nfi\necho installed\n";
        // The file has to exist before chmod can mark it executable, and without that mark it
        // could not be run as python3.
        cw_test::Spit(JoinPath(m_bin, "python3"), script);
        ::chmod(JoinPath(m_bin, "python3").c_str(), 0755);
        // Held by pointer because PathFirst has no default constructor and must start only once
        // the folder is ready.
        m_path = std::make_unique<PathFirst>(m_bin);
    }
    void TearDown() override {
        m_path.reset();
        ::unsetenv("CW_PIP_REFUSES");
    }
    std::string m_bin, m_record;
    std::unique_ptr<PathFirst> m_path;
};

TEST_F(InstallPackage, RefusedNamesNeverReachPipAndAGoodOneArrivesAsOneName) {
    PythonRunner runner; // never started: every name below is refused first
    DispatchDeps deps;
    deps.python = &runner;
    // Covers version pins, options, URLs, extras, paths, requirements files, several names, bad
    // first or last characters and an empty argument. Each must end as Failed with an error text,
    // and the echo must repeat the argument unchanged.
    for (const char* refused : {"numpy==1.26", "-U", "--upgrade", "https://example.invalid/x.whl",
                                "requests[socks]", "./dist/pkg-1.0-py3-none-any.whl", "requirements.txt",
                                "dev-requirements.txt", "two names", ".hidden", "trailing-", ""}) {
        ToolInvocation call;
        call.name = "python_install_package";
        call.args = refused;
        const DispatchOutcome outcome = ExecutePythonInstallPackageTool(call, ToolContext(), deps);
        EXPECT_EQ(outcome.status, DispatchStatus::Failed) << refused;
        EXPECT_FALSE(outcome.result.error.empty()) << refused;
        EXPECT_EQ(outcome.result.commandEcho, FormatSlashCommand("python_install_package", refused));
    }
    EXPECT_FALSE(runner.busy->load());
    // The streamed text is evaluated only when the check fails, so Slurp is not called on a
    // missing file in a passing run.
    EXPECT_FALSE(fs::exists(m_record)) << cw_test::Slurp(m_record);

    PythonJob job;
    job.toolName = "python_install_package";
    // Surrounding spaces and quotes are removed, capitals lowered and the underscore turned into a
    // hyphen, which gives scikit-learn.
    job.args = " 'Scikit_Learn' ";
    const PythonRunResult result = RunJob(job);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    // Compares the complete line, so an added, lost or reordered option fails the test. -P matters
    // with -m: without it Python would search the current folder first, and a pip.py there would
    // be loaded instead of pip.
    EXPECT_EQ(cw_test::Slurp(m_record),
              "-P -X utf8 -B -m pip install --user --disable-pip-version-check scikit-learn\n");
    EXPECT_EQ(result.command, "python_install_package scikit-learn");
}

TEST_F(InstallPackage, AnExternallyManagedPythonIsPassedOnWithOneHint) {
    ::setenv("CW_PIP_REFUSES", "1", 1);
    PythonJob job;
    job.toolName = "python_install_package";
    // The hint is built for this package: docx leads to the Debian package name python3-docx.
    job.args = "docx";
    const PythonRunResult result = RunJob(job);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Has(result.stderrText, "externally-managed-environment"));
    EXPECT_TRUE(Has(result.stderrText, "apt install python3-docx")) << result.stderrText;
    // The refusal goes back to the user. The record shows that pip was not run again with the
    // option that overrides it.
    EXPECT_FALSE(Has(cw_test::Slurp(m_record), "--break-system-packages"));
}

// A Python older than 3.11 does not know -P: the run says what it needs.
TEST_F(InstallPackage, APythonWithoutSafePathIsToldWhatItLacks) {
    cw_test::Spit(
        JoinPath(m_bin, "python3"),
        "#!/bin/sh\necho 'Unknown option: -P' >&2\necho 'usage: python3 [option] ...' >&2\nexit 2\n");
    PythonJob job;
    job.toolName = "python_install_package";
    job.args = "requests";
    const PythonRunResult result = RunJob(job);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Has(result.stderrText, "this python3 is older. Install Python 3.11 or later.]"))
        << result.stderrText;
}

// The three lanes and the refusals of the resolution on disk.
TEST(RunScript, ResolvesTheThreeLanesAndRefusesWorkspaceFiles) {
    const std::string workspace = Workspace();
    // The Scripts lane is derived from the workspace path, whereas Workflows hangs on the project
    // and Skills on the user root.
    const std::string scripts = SharedSubfolder(workspace, "Scripts");
    const std::string project = JoinPath(GetUserRoot(), "Projects/p");
    const std::string skills = JoinPath(GetUserRoot(), "Skills");
    for (const std::string& folder :
         {workspace, scripts, project + "/Workflows", skills + "/alpha/scripts", skills + "/beta"})
        fs::create_directories(folder);
    // Empty scripts are enough, because this test only resolves references and runs nothing.
    cw_test::Spit(scripts + "/report.py", "");
    cw_test::Spit(project + "/Workflows/flow.py", "");
    cw_test::Spit(skills + "/alpha/SKILL.md", "# a\n");
    cw_test::Spit(skills + "/alpha/scripts/fetch.py", "");
    // beta is a proper Skill folder without a fetch.py. Asking for Skills/beta/fetch.py must
    // therefore fail rather than fall back to the script of that name in alpha.
    cw_test::Spit(skills + "/beta/SKILL.md", "# b\n");
    cw_test::Spit(workspace + "/loose.py", "");
    // A reference may omit .py, use either slash or leave out the lane: "fetch" ends at
    // alpha/scripts/fetch.py. Folder names are case-sensitive, so Skills/Alpha is refused. The two
    // absolute Workspace paths get different errors, since the missing .py is reported for the
    // second.
    const struct {
        std::string reference;
        std::string path;  // resolved path, or "" for a refusal
        std::string error; // part of the refusal
    } rows[] = {
        {"report", scripts + "/report.py", ""},
        {"Scripts/report.py", scripts + "/report.py", ""},
        {"Workflows\\flow.py", project + "/Workflows/flow.py", ""},
        {"flow.py", project + "/Workflows/flow.py", ""},
        {"Skills\\fetch.py", skills + "/alpha/scripts/fetch.py", ""},
        {"Skills/alpha/fetch.py", skills + "/alpha/scripts/fetch.py", ""},
        {"fetch", skills + "/alpha/scripts/fetch.py", ""},
        {"Skills/beta/fetch.py", "",
         "Skill script fetch.py resolved outside the requested Skills\\beta\\ folder"},
        {"Skills/Alpha/fetch.py", "", "resolved outside the requested Skills\\Alpha\\ folder"},
        {"Scripts/sub/x.py", "", "the conversation Scripts folder is flat"},
        {"loose.py", "",
         "Python script not found in runnable script lanes. A file named loose.py exists in the "
         "conversation Workspace"},
        {workspace + "/loose.py", "",
         "Python script exists in the conversation Workspace, but python_run_script does not run Workspace "
         "files"},
        {workspace + "/loose", "", "python_run_script path arguments must point to a .py file."},
        {"csv_report.py", "", "Reserved Python helper filename: csv_report.py."},
        {"missing.py", "", "Conversation Scripts path checked: " + scripts + "/missing.py"},
    };
    for (const auto& row : rows) {
        // Declared inside the loop so that a path or error from one row cannot satisfy the next.
        std::string path, name, error;
        const bool ok = ResolvePythonRunScript(row.reference, workspace, project, path, name, error);
        // Success is expected exactly when the row names a path. The error is streamed too, to
        // show why a wanted script was refused.
        EXPECT_EQ(ok, !row.path.empty()) << row.reference << ": " << error;
        if (ok)
            EXPECT_EQ(path, row.path) << row.reference;
        else
            EXPECT_TRUE(Has(error, row.error)) << row.reference << ": " << error;
    }
    std::string path, name, error;
    // flow.py still exists on disk; the empty project argument alone closes this lane.
    EXPECT_FALSE(ResolvePythonRunScript("Workflows/flow.py", workspace, "", path, name, error));
    EXPECT_EQ(error, "python_run_script Workflows\\... paths require an active project.");
}

TEST(RunScript, ArgumentHintQuotesTheFlagThatBecameOneToken) {
    std::string stderrText = "usage: error";
    // "--limit 5" begins with a dash and contains a space, so the script would receive one
    // argument instead of a flag and its value. The hint starts on a new line after the existing
    // stderr text.
    AppendRunScriptArgumentHint({"x", "--limit 5"}, stderrText);
    EXPECT_TRUE(Has(stderrText,
                    "usage: error\n[hint] Each python_run_script args line is passed to the script as "
                    "ONE argv token. The line \"--limit 5\" became a single token"))
        << stderrText;
    std::string none;
    // None of these earns a hint: the first flag has no space, a single dash is no flag, and
    // "plain words" has a space but no leading dash.
    AppendRunScriptArgumentHint({"--limit=5", "-", "plain words"}, none);
    EXPECT_TRUE(none.empty());
}

TEST(ScriptConnections, DeclarationsAreReadFromFrontMatterAndTheConnectionsSection) {
    // Names are compared in one form: lower case, hyphens as underscores, and quotes, backticks or
    // a final dot removed, so "maps-api" becomes maps_api. A byte order mark before the front
    // matter is skipped. The heading counts at either level shown and in any case, its section
    // ends at the next heading, and fenced text is ignored. "weather" and "Weather" give one
    // entry.
    const struct {
        const char* text;
        std::vector<std::string> declared;
    } rows[] = {
        {"---\nname: x\nconnections: [Weather, \"maps-api\"]\n---\nbody", {"weather", "maps_api"}},
        {"\xEF\xBB\xBF---\nconnections:\n  - weather\n  * `OPENAI_API_KEY`\nother: 1\n---\n",
         {"weather", "openai_api_key"}},
        {"# Skill\n\n## Connections\n- weather.\n1. maps\nnot an item\n## Usage\n- later",
         {"weather", "maps"}},
        {"```\n## Connections\n- hidden\n```\n# connections\n+ shown", {"shown"}},
        {"---\nconnections: a\n", {}}, // no closing line: no front matter, no section
        {"## Connections\n- weather\n- Weather", {"weather"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseDeclaredConnections(row.text), row.declared) << row.text;
}

// A Skill script gets exactly its declared, confirmed keys; never a start-up variable.
TEST(ScriptConnections, ASkillScriptSeesExactlyItsConfirmedConnections) {
    PathFirst debian("/usr/bin");
    const std::string skill = JoinPath(GetUserRoot(), "Skills/weather");
    fs::create_directories(skill + "/scripts");
    // A declaration can name a connection or a single variable. weather brings both of its
    // variables, while MAPS_TOKEN brings that one and leaves MAPS_OTHER out.
    cw_test::Spit(skill + "/SKILL.md",
                  "---\nconnections: [weather, ld]\n---\n## Connections\n- MAPS_TOKEN\n");
    const std::string script = skill + "/scripts/show_env.py";
    // Prints names only, sorted, and also looks for the MAIL and LD_ prefixes, so a variable
    // passed by mistake would appear in the output.
    cw_test::Spit(script,
                  "import os\nfor k in sorted(os.environ):\n    if k.startswith(('WEATHER', 'MAPS', 'MAIL', "
                  "'LD_')):\n        print(k)\n");
    // Each entry holds the connection, the variable and its value. mail is not declared anywhere,
    // and ld is declared but carries a variable that must still be refused.
    const std::vector<SecretsStore::InjectedEnvVar> snapshot = {{"weather", "WEATHER_API_KEY", "k1"},
                                                                {"weather", "WEATHER_REGION", "eu"},
                                                                {"maps", "MAPS_TOKEN", "m1"},
                                                                {"maps", "MAPS_OTHER", "m2"},
                                                                {"mail", "MAIL_KEY", "x"},
                                                                {"ld", "LD_PRELOAD", "/tmp/evil.so"}};
    const ScriptConnectionPlan plan = SelectScriptConnections(script, "", snapshot);
    EXPECT_EQ(plan.instructionFile, skill + "/SKILL.md");
    // Declaring ld is not enough: the dynamic loader reads LD_PRELOAD when a program starts, so it
    // would act before the script's first line.
    EXPECT_EQ(plan.refusedVariables, std::vector<std::string>{"LD_PRELOAD"});
    ASSERT_FALSE(plan.fingerprint.empty());

    PythonJob job;
    job.toolName = "python_run_script";
    job.args = "Skills/weather/show_env.py";
    job.connectionSnapshot = snapshot;
    // The keys are passed only if this fingerprint matches the plan worked out for the run, which
    // ties the confirmation to one exact selection.
    job.confirmedConnections = plan.fingerprint;
    PythonRunResult result = RunJob(job);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(
        result.stdoutText.rfind("MAPS_TOKEN\nWEATHER_API_KEY\nWEATHER_REGION\n\r\n[workspace changes]", 0),
        0u)
        << result.stdoutText;
    // Lists connections, not variables: maps appears although only one of its variables was
    // declared, and ld is absent because nothing of it was passed.
    EXPECT_EQ(result.connectionNames, (std::vector<std::string>{"weather", "maps"}));

    // Unconfirmed (or confirmed for another plan): nothing is passed, and the run says why.
    job.confirmedConnections = "stale";
    result = RunJob(job);
    // Without the variables the script prints nothing, so the section about workspace changes
    // comes first.
    EXPECT_EQ(result.stdoutText.rfind("[workspace changes]", 0), 0u) << result.stdoutText;
    EXPECT_TRUE(result.connectionNames.empty());
    EXPECT_TRUE(Has(result.stderrText, "[connections]")) << result.stderrText;

    // A script in the Skills folder itself has no instruction file.
    cw_test::Spit(JoinPath(GetUserRoot(), "Skills/loose.py"), "");
    EXPECT_TRUE(SelectScriptConnections(JoinPath(GetUserRoot(), "Skills/loose.py"), "", snapshot)
                    .instructionFile.empty());
}

// A module beside a script loads only when the script imports it by name and its card showed
// these bytes; nothing else beside the script is importable, whatever the standard library tries.
TEST(RunScript, AModuleBesideTheScriptLoadsOnlyWithTheBytesItsCardShowed) {
    PathFirst debian("/usr/bin");
    const std::string skill = JoinPath(GetUserRoot(), "Skills/beside");
    fs::create_directories(skill);
    cw_test::Spit(skill + "/SKILL.md", "# Beside\n");
    cw_test::Spit(skill + "/helper.py", "SAID = 'help' 'er'\n");
    // Python joins the two literals into PLANTED only when the module runs. The source never
    // contains that word, so finding it in the output means execution and not a quoted source
    // line.
    cw_test::Spit(skill + "/msvcrt.py", "print('PLANT' 'ED')\n");
    cw_test::Spit(skill + "/unused.py", "print('PLANT' 'ED')\n");
    // helper is named in an import statement, while msvcrt and unused are only strings given to
    // import_module. Importing subprocess matters as well: the standard library tries msvcrt there
    // to detect Windows, and would pick up the file beside the script if it were importable.
    cw_test::Spit(skill + "/run.py", "import subprocess\ntry:\n    import helper\n    print(helper.SAID)\n"
                                     "except ImportError as e:\n    print('no', e.name)\n"
                                     "import importlib\nfor n in ('msvcrt', 'unused'):\n"
                                     "    try:\n        importlib.import_module(n)\n"
                                     "    except ImportError:\n        print('none', n)\n");
    std::shared_ptr<CheckedSource> script;
    // An empty string means success; otherwise the returned text is the error and script must not
    // be dereferenced.
    ASSERT_EQ(OpenCheckedSource(skill + "/run.py", script), "");
    const std::vector<BesideModule> found = FindBesideModules(*script);
    // Asserted, not expected, because the next lines index the first element.
    ASSERT_EQ(found.size(), 1u); // subprocess is no file beside it; helper is
    EXPECT_EQ(found[0].name, "helper");
    EXPECT_EQ(found[0].source, "SAID = 'help' 'er'\n");

    PythonJob job;
    job.toolName = "python_run_script";
    job.args = "Skills/beside/run.py";
    // Carries the name and the source bytes found above, which the run compares with the file on
    // disk.
    job.besideModules = found;
    PythonRunResult result = RunJob(job);
    EXPECT_EQ(result.stdoutText.rfind("helper\nnone msvcrt\nnone unused\n", 0), 0u) << result.stdoutText;
    // Not on its card: not loaded. Changed since: not loaded, and the run says so.
    job.besideModules.clear();
    // helper.py is still there unchanged; leaving it out of the list is enough to make the import
    // fail.
    EXPECT_EQ(RunJob(job).stdoutText.rfind("no helper\n", 0), 0u);
    // The list keeps the earlier bytes, so it no longer matches the file. Neither version is
    // loaded, and the script takes its ImportError branch.
    cw_test::Spit(skill + "/helper.py", "SAID = 'chan' 'ged'\n");
    job.besideModules = found;
    result = RunJob(job);
    EXPECT_EQ(result.stdoutText.rfind("no helper\n", 0), 0u) << result.stdoutText;
    EXPECT_TRUE(Has(result.stderrText, "helper.py beside the script is not what its card showed")) << result.stderrText;
    EXPECT_FALSE(Has(result.stdoutText, "PLANTED"));
}

TEST(ScriptConnections, AFailedRunNamesTheVariableItDidNotGet) {
    PathFirst debian("/usr/bin");
    const std::string skill = JoinPath(GetUserRoot(), "Skills/mailer");
    fs::create_directories(skill);
    cw_test::Spit(skill + "/SKILL.md", "# Mailer\n");
    // os.environ[...] raises KeyError for a missing variable, so the run fails with the name
    // MAIL_KEY in its traceback.
    cw_test::Spit(skill + "/send.py", "import os, sys\nos.environ['MAIL_KEY']\n");
    PythonJob job;
    job.toolName = "python_run_script";
    job.args = "Skills/mailer/send.py";
    // The key exists in the snapshot, but SKILL.md declares no connection. That is the case in
    // which the message can name both the variable and the connection to add.
    job.connectionSnapshot = {{"mail", "MAIL_KEY", "secret-value"}};
    const PythonRunResult result = RunJob(job);
    EXPECT_NE(result.exitCode, 0);
    // The advice must be usable as it stands: it gives the file to edit and the exact lines, with
    // the connection name mail and not the variable name.
    EXPECT_TRUE(
        Has(result.stderrText, "[connections] This script uses MAIL_KEY, but Coralwing did not pass it. A "
                               "script receives only the Connections its instruction file declares. To "
                               "allow this, the user can add to " +
                                   skill + "/SKILL.md:\n## Connections\n- mail\nAsk the user"))
        << result.stderrText;
    // The message is written while the value is at hand in the snapshot, so this checks that only
    // names reach stderr.
    EXPECT_FALSE(Has(result.stderrText, "secret-value"));
}
