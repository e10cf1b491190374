/*
 * Checks how Python runs and sessions are turned into result cards, and how failures are explained
 * on them. The first tests take the text helpers one by one: naming created documents, finding a
 * missing module, telling a remote traceback from a local one. The hint test then uses the same
 * kinds of text on whole results and expects title and output to be rewritten, or left alone for a
 * success, a cancel or a time-out. The last tests build complete cards and pin the order of their
 * chips. The factories fill in a few fields and leave the rest at their defaults.
 */
#include "agent/background_results.h"
#include "agent/tool_failure_hints.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"

#include <gtest/gtest.h>

namespace {

// Leaves path empty, so a file's type has to come from its name, or from kind, which is stored as
// the language.
PresentedFile File(const std::string& name, const std::string& kind = {}) {
    PresentedFile file;
    file.name = name;
    file.language = kind;
    return file;
}

// The exit code of 1 matters: with 0 the run counts as a success and gets no hint, whatever its
// standard error says.
PythonRunResult FailedRun(const std::string& stdoutText, const std::string& stderrText) {
    PythonRunResult run;
    run.toolName = "python_run_script";
    run.stdoutText = stdoutText;
    run.stderrText = stderrText;
    run.exitCode = 1;
    return run;
}

// raw is the name in angle brackets, which differs from the name itself, so a card that put the
// wrong one into rawCall would be noticed.
ToolInvocation Call(const std::string& name) {
    ToolInvocation call;
    call.name = name;
    call.raw = "<" + name + ">";
    call.valid = true;
    return call;
}

TEST(ToolFailureHints, CreatedDocumentsNameWhatWasMade) {
    // The icons as UTF-8 bytes: page, bar chart, memo, framed picture, paperclip and package.
    const std::string page = "\xF0\x9F\x93\x84", chart = "\xF0\x9F\x93\x8A", memo = "\xF0\x9F\x93\x9D",
                      picture = "\xF0\x9F\x96\xBC", clip = "\xF0\x9F\x93\x8E", box = "\xF0\x9F\x93\xA6";
    const struct {
        std::vector<PresentedFile> files;
        std::string icon, title;
    } cases[] = {
        {{}, "", ""},
        {{File("report.docx")}, page, "Create Word Document"},
        {{File("a.CSV")}, chart, "Create Spreadsheet"},
        {{File("out.pdf")}, page, "Create PDF"},
        {{File("notes", "markdown")}, memo, "Create Markdown Document"},
        {{File("log.txt")}, page, "Create Text Document"},
        {{File("README")}, clip, "Create File"},
        {{File("a.png"), File("b.jpg")}, picture, "Create Images"},
        {{File("a.xlsx"), File("b.csv")}, chart, "Create Spreadsheets"},
        {{File("a.png"), File("b.csv")}, box, "Create Files"},
        {{File("a.bin"), File("b.bin")}, box, "Create Files"},
    };
    // A single file is named by its extension in any letter case, or by its language when it has
    // none, as notes with markdown. Several files of one known kind get the plural; a mix such as
    // png and csv, or two unknown .bin files, falls back to "Create Files". An empty list gives an
    // empty icon and title.
    for (const auto& c : cases) {
        const auto [icon, title] = DescribeCreatedDocuments(c.files);
        EXPECT_EQ(icon, c.icon) << c.title;
        EXPECT_EQ(title, c.title);
    }
    PresentedFile byPath;
    // With no name set, the extension is taken from the path, and PNG comes back in lower case.
    byPath.path = "C:\\out\\Deck.PNG";
    EXPECT_EQ(FileExtensionOfPresentedFile(byPath), "png");
    // The text after the last dot counts even when the dot leads the name, so .bashrc has the
    // extension bashrc. A name ending in a dot has none.
    EXPECT_EQ(FileExtensionOfPresentedFile(File(".bashrc")), "bashrc");
    EXPECT_EQ(FileExtensionOfPresentedFile(File("trailing.")), "");
}

TEST(ToolFailureHints, MissingModuleIsFoundAndNormalised) {
    // Module and package are separate because the import name often isn't the install name:
    // yaml.constructor is cut to yaml and becomes pyyaml, while google.cloud keeps its dotted
    // form. My_Mod_ is lowercased with hyphens for underscores, and the trailing hyphen in my-mod-
    // makes it not installable. Either stream may hold the clue, and the options in a pip command
    // are skipped to reach the package.
    const struct {
        std::string output, error;
        bool found;
        std::string module, package;
        bool installable;
    } cases[] = {
        {"", "ModuleNotFoundError: No module named 'docx'", true, "docx", "python-docx", true},
        {"", "No module named 'yaml.constructor'", true, "yaml", "pyyaml", true},
        {"", "No module named 'google.cloud'", true, "google.cloud", "google.cloud", true},
        {"run: pip install --user --disable-pip-version-check openpyxl", "", true, "openpyxl", "openpyxl",
         true},
        {"The openpyxl Python package is required.", "", true, "openpyxl", "openpyxl", true},
        {"", "Missing PDF form dependency", true, "pypdf", "pypdf", true},
        {"", "no module named `My_Mod_`", true, "My_Mod_", "my-mod-", false},
        {"all fine", "Traceback: ValueError", false, "", "", false},
    };
    for (const auto& c : cases) {
        std::string module, package;
        // Starts as true, so the rows that expect false prove that the function sets it, even when
        // no module is found.
        bool installable = true;
        EXPECT_EQ(ExtractMissingPythonModule(c.output, c.error, module, package, installable), c.found)
            << c.error << c.output;
        EXPECT_EQ(module, c.module);
        EXPECT_EQ(package, c.package);
        EXPECT_EQ(installable, c.installable) << c.module;
    }
    std::string token;
    // Spaces, quotes and backticks between marker and token are skipped, and the token ends at the
    // closing backtick.
    EXPECT_TRUE(FindTokenAfterMarker("x No module named  \"`pandas.io`", "No module named", token));
    EXPECT_EQ(token, "pandas.io");
    // Once the quote and bracket are skipped nothing is left, and an empty token counts as not
    // found.
    EXPECT_FALSE(FindTokenAfterMarker("No module named '(", "No module named", token));
    // Punctuation is trimmed from both ends in any mix, so text made of nothing else becomes
    // empty.
    EXPECT_EQ(TrimTokenPunctuation("`(name).`"), "name");
    EXPECT_EQ(TrimTokenPunctuation(" ;:. "), "");
}

TEST(ToolFailureHints, RemoteTracebacksAreToldFromLocalOnes) {
    // Two kinds of evidence mark a traceback as remote: the relay's own words, and a frame whose
    // file has a Windows drive path, with either slash and a drive letter of either case. One such
    // frame is enough even after a POSIX one. The bare word remote_exit_code is no proof; it has
    // to appear as a quoted key.
    const struct {
        std::string text;
        bool remote;
    } cases[] = {
        {R"({"remote_exit_code": 1})", true},
        {"Remote command finished on build-box", true},
        {"  File \"/usr/lib/python3/dist-packages/x.py\", line 3\nNo module named 'docx'", false},
        {"  File \"/srv/app/main.py\", line 1\n  File \"C:\\Users\\me\\job.py\", line 9", true},
        {"  File \"d:/work/job.py\", line 9", true},
        {"remote_exit_code without quotes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRemotePythonTraceback(c.text), c.remote) << c.text;
}

TEST(ToolFailureHints, FailedRunsGetTheirNote) {
    // Installable, local (a POSIX frame here is this machine's own Python).
    ToolResult result;
    result.output = "partial";
    // The import name docx has to come out as python-docx in the advice, since installing docx
    // would fetch a different package.
    PythonRunResult run =
        FailedRun("partial", "  File \"/home/u/s.py\", line 1\nModuleNotFoundError: No module named 'docx'");
    ApplyPythonFailureHints(result, run);
    EXPECT_EQ(result.icon, "\xF0\x9F\x93\xA6");
    EXPECT_EQ(result.title, "Missing Python Package");
    // The advice replaces the output, and the earlier standard output is appended below it, so
    // nothing the script printed is lost.
    EXPECT_EQ(
        result.output,
        "Python needs the package `python-docx` before this step can continue.\n\nSuggested next step for "
        "Coralwing: use `python_install_package python-docx`, then retry the failed step once.\n\nNo "
        "package was installed yet. The user will see an approval card with the exact package name before "
        "pip runs.\n\nOriginal stdout:\npartial");
    EXPECT_EQ(result.outputLanguage, "markdown");
    EXPECT_EQ(result.error, "") << "the error text is left alone";

    // Remote: no stdout, so no "Original stdout:" part.
    ToolResult remote;
    // The relay phrase is matched in lower case here and with a capital in the test above. The
    // advice must warn against the local installer, because a package installed on this computer
    // wouldn't help the remote one.
    ApplyPythonFailureHints(remote,
                            FailedRun("", "remote command finished on gpu-1\nNo module named 'torch'"));
    EXPECT_EQ(remote.title, "Missing Remote Python Package");
    EXPECT_EQ(
        remote.output,
        "The failed run reports `torch` missing \xE2\x80\x94 but the traceback comes from a REMOTE machine "
        "whose output was relayed through this script, not from this computer's Python.\n\nDo NOT use "
        "`python_install_package` \xE2\x80\x94 it installs locally and cannot fix the remote host. Install "
        "the package on the remote machine through the same channel that ran this command (for example "
        "`python -m pip install torch` via the remote helper), then retry the failed step once.");

    ToolResult odd;
    // Bad_Name_ becomes bad-name-, whose trailing hyphen rules it out as a package name. The
    // message gives both forms, so the reader can see how one led to the other.
    ApplyPythonFailureHints(odd, FailedRun("", "No module named 'Bad_Name_'"));
    EXPECT_EQ(odd.title, "Unsupported Python Package");
    EXPECT_EQ(
        odd.output,
        "Python tried to import `Bad_Name_`, but the inferred package name `bad-name-` is not a simple PyPI "
        "name Coralwing can install through python_install_package.\n\nThe script may need to be rewritten "
        "using the standard library, or the user can install the dependency manually.");

    // Never for a success, a cancel or a time-out; the 403 hint neither.
    const std::string forbidden = "urllib.error.HTTPError: HTTP Error 403: Forbidden";
    // The text would trigger both hints, so what silences them is the state of the run. Variant 0
    // has exit code 0; variants 1 and 2 keep exit code 1, which shows that the cancelled or
    // timed-out flag is enough by itself.
    for (int variant = 0; variant < 3; ++variant) {
        PythonRunResult quiet = FailedRun("", "No module named 'docx'\n" + forbidden);
        quiet.exitCode = variant == 0 ? 0 : 1;
        quiet.cancelled = variant == 1;
        quiet.timedOut = variant == 2;
        ToolResult untouched;
        // Preset so that an appended hint would show up as a changed error text.
        untouched.error = "err";
        ApplyPythonFailureHints(untouched, quiet);
        ApplyHttp403Hint(untouched, quiet);
        EXPECT_TRUE(untouched.title.empty()) << variant;
        EXPECT_EQ(untouched.error, "err") << variant;
    }

    ToolResult blocked;
    // The hint is triggered by the run's standard error but appended to the result's error, so
    // both are given the same text here.
    blocked.error = forbidden;
    ApplyHttp403Hint(blocked, FailedRun("", forbidden));
    // The extra 40 bytes end in the middle of a word: the start of the hint is pinned, and the
    // rest of its wording is free to change.
    EXPECT_EQ(blocked.error.substr(0, forbidden.size() + 40),
              forbidden + "\n\nHint: HTTP 403 from urllib usually mea");
    ToolResult noUrllib;
    // A 403 that doesn't mention urllib gets no hint, since the advice is about that library.
    ApplyHttp403Hint(noUrllib, FailedRun("", "HTTP Error 403 from requests"));
    EXPECT_TRUE(noUrllib.error.empty());
}

TEST(BackgroundResults, PythonRunnerCard) {
    // Cancelled wins over timed out, and either replaces the exit chip. Times below ten seconds
    // show two decimals, from ten on one: 3 gives 3.00s and 10.0 gives 10.0s. 301.25 is an exact
    // tie and rounds to the even digit, 301.2s. An empty launcher or key list adds no chip.
    const struct {
        std::string tool;
        bool cancelled, timedOut;
        int exitCode;
        double seconds;
        std::string launcher;
        bool truncated;
        std::vector<std::string> keys;
        std::vector<std::string> chips;
        std::string language;
    } cases[] = {
        {"csv_inspect", false, false, 0, 0.5, "python3", false, {}, {"exit 0", "0.50s", "python3"}, "json"},
        {"python_run_script",
         false,
         false,
         2,
         10.0,
         "",
         true,
         {"github", "mail"},
         {"exit 2", "10.0s", "truncated", "keys: github, mail"},
         ""},
        {"python_install_package", true, true, -1, 3, "", false, {}, {"cancelled", "3.00s"}, ""},
        {"xlsx_report",
         false,
         true,
         -1,
         301.25,
         "python3",
         false,
         {},
         {"timed out", "301.2s", "python3"},
         "json"},
    };
    for (const auto& c : cases) {
        PythonRunResult run;
        run.toolName = c.tool;
        run.cancelled = c.cancelled;
        run.timedOut = c.timedOut;
        run.exitCode = c.exitCode;
        run.elapsedSeconds = c.seconds;
        run.launcher = c.launcher;
        run.outputTruncated = c.truncated;
        run.connectionNames = c.keys;
        // The output is the same for each row, so the expected language, json or none, depends on
        // the tool and not on what was printed.
        run.stdoutText = "{}";
        const ToolResult result = BuildPythonRunnerToolResult(Call(c.tool), run);
        EXPECT_EQ(result.chips, c.chips) << c.tool;
        EXPECT_EQ(result.outputLanguage, c.language) << c.tool;
        EXPECT_EQ(result.toolName, c.tool);
        // With no command set on the run, the echo falls back to the tool's name.
        EXPECT_EQ(result.commandEcho, c.tool) << "no echo set";
        EXPECT_EQ(result.rawCall, "<" + c.tool + ">");
    }

    // A script that made a document is titled after it; with an error text it keeps its title.
    PythonRunResult made;
    made.exitCode = 0;
    made.command = "/python_run_script build.py";
    made.artifacts = {File("report.docx")};
    const ToolResult titled = BuildPythonRunnerToolResult(Call("python_run_script"), made);
    EXPECT_EQ(titled.title, "Create Word Document");
    EXPECT_EQ(titled.commandEcho, "/python_run_script build.py");
    ASSERT_EQ(titled.presentedFiles.size(), 1u);
    // Even with exit code 0, text on standard error keeps the card from being retitled after the
    // document.
    made.stderrText = "DeprecationWarning";
    EXPECT_NE(BuildPythonRunnerToolResult(Call("python_run_script"), made).title, "Create Word Document");
}

TEST(BackgroundResults, PySessionCard) {
    PySessionResult session;
    session.output = "42\n";
    session.error = "warn";
    session.traceback = "Traceback ...";
    session.excType = "NameError";
    session.execNumber = 3;
    session.durationSeconds = 0.123;
    session.newSession = true;
    session.stateLost = true;
    session.launcherName = "python3";
    session.truncated = true;
    // The exception type takes the place of the ok or error chip, and 0.123 seconds shows as
    // 0.12s. The optional chips follow in a fixed order, so this one session with nearly
    // everything set pins the whole sequence.
    ToolResult result = BuildPySessionToolResult(Call("py"), session);
    // Without a title the echo is just the slash command; the loop below sets one and gets it back
    // unchanged.
    EXPECT_EQ(result.commandEcho, "/py");
    EXPECT_EQ(result.output, "42\n");
    // Error text and traceback are joined by a newline into one field.
    EXPECT_EQ(result.error, "warn\nTraceback ...");
    EXPECT_EQ(result.outputLanguage, "");
    EXPECT_EQ(result.toolName, "py");
    EXPECT_EQ(result.chips, (std::vector<std::string>{"NameError", "#3", "0.12s", "new session", "state lost",
                                                      "python3", "truncated"}));

    // Cancelled comes first, then timed out, then ok or error, so the first row shows "cancelled"
    // although ok is true as well. A note of "exited" gives the same "restarted" chip as the
    // restarted flag. With no run number set, there is no # chip.
    const struct {
        bool cancelled, timedOut, ok, restarted;
        std::string note, excType;
        std::vector<std::string> chips;
    } cases[] = {
        {true, true, true, false, "", "", {"cancelled", "12.5s"}},
        {false, true, true, false, "", "", {"timed out", "12.5s"}},
        {false, false, true, false, "exited", "", {"ok", "12.5s", "restarted"}},
        {false, false, false, true, "", "", {"error", "12.5s", "restarted"}},
    };
    for (const auto& c : cases) {
        PySessionResult s;
        s.title = "/py print(1)";
        s.cancelled = c.cancelled;
        s.timedOut = c.timedOut;
        s.ok = c.ok;
        s.restarted = c.restarted;
        s.note = c.note;
        s.excType = c.excType;
        // Above ten seconds one decimal is left, so 12.46 rounds up to 12.5s.
        s.durationSeconds = 12.46;
        result = BuildPySessionToolResult(Call("py"), s);
        EXPECT_EQ(result.chips, c.chips);
        EXPECT_EQ(result.commandEcho, "/py print(1)");
    }
}

} // namespace
