/*
 * Checks how files made by a Python run become artifacts of its PythonRunResult. Three sources are
 * covered: marker lines in stdout, the JSON printed by a helper script, and a comparison of the
 * workspace before and after the run. Results are built by hand with Succeeded, so no Python is
 * started, but the files are real ones, because existence, size and line count matter to the
 * outcome.
 */
#include "tools/process/python_run_outputs.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tools/process/helper_folders.h"
#include "tools/process/workspace_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Creates the folders on the way as well. The default of 5 bytes is the size that the artifact
// checks further down expect.
std::string Make(const std::string& root, const std::string& relative, size_t size = 5) {
    const std::string path = JoinPath(root, relative);
    fs::create_directories(ParentDirectory(path));
    cw_test::Spit(path, std::string(size, 'x'));
    return path;
}

PythonRunResult Succeeded(const std::string& stdoutText) {
    PythonRunResult r;
    r.exitCode = 0;
    r.stdoutText = stdoutText;
    return r;
}

} // namespace

TEST(PythonRunOutputs, CleanedMarkerValuesAndJsonStrings) {
    // Quotes and backticks around a path go, and so does a short label in brackets behind it. The
    // brackets stay in the (v2 report) case, when the label is too long, and when they are the
    // whole text.
    const struct {
        const char* text;
        const char* cleaned;
    } marks[] = {
        {"  \"report.md\"  ", "report.md"},
        {"`out/a b.csv`", "out/a b.csv"},
        {"report.md (Markdown report)", "report.md"},
        {"report.md (v2 report)", "report.md (v2 report)"},
        {"x.md (a label that is far longer than thirty-two)",
         "x.md (a label that is far longer than thirty-two)"},
        {"(label)", "(label)"},
        {" '' ", ""},
    };
    for (const auto& m : marks)
        EXPECT_EQ(CleanMarkedPath(m.text), m.cleaned) << m.text;

    const struct {
        const char* text;
        bool found;
        const char* value;
    } fields[] = {
        {R"({"ok": true, "output_path": "C:\\out\\r.md"})", true, "C:\\out\\r.md"},
        {R"({"output_path":"a\"b\/c\tz"})", true, "a\"b/c\tz"},
        {R"({"output_path": "\u00e9"})", true, "u00e9"},
        {R"({"output_path": 5, "name": "next"})", true, "name"}, // the next string, a key here
        {R"({"output_path": "open)", false, ""},
        {R"({"other": "x"})", false, ""},
    };
    for (const auto& f : fields) {
        // A failed lookup must leave the caller's value as it was, which the preset text makes
        // visible.
        std::string value = "untouched";
        EXPECT_EQ(ExtractJsonStringField(f.text, "output_path", value), f.found) << f.text;
        EXPECT_EQ(value, f.found ? f.value : "untouched") << f.text;
    }
}

TEST(PythonRunOutputs, MarkedFilesWithinTheRoots) {
    // The collector is given work and project only, yet it finds Documents/d.md here, so it
    // reaches the conversation folder through work, which lies directly inside it.
    const std::string conversation = JoinPath(GetUserRoot(), "Chats/2024-05-01_1a2b3c4d");
    const std::string work = JoinPath(conversation, "Workspace");
    const std::string project = JoinPath(cw_test::CurrentHome(), "project");
    Make(work, "w.md");
    Make(conversation, "Documents/d.md");
    Make(project, "both.txt");
    // The same name exists in project and work, so the case below can tell which root is searched
    // first.
    Make(work, "both.txt");
    Make(work, "empty.txt", 0);
    const std::string big = Make(work, "big.txt", 0);
    // Sets the length without writing the data. 26214401 is 25 * 1024 * 1024 + 1, one byte over
    // the limit.
    fs::resize_file(big, 26214401);
    const std::string outside = Make(cw_test::CurrentHome(), "elsewhere/o.md");

    const struct {
        const char* what;
        std::string line;
        std::string card; // "" when none
    } cases[] = {
        {"capitals", "ARTIFACT: w.md", JoinPath(work, "w.md")},
        {"mixed case marker", "Output Artifact: Documents/d.md", JoinPath(conversation, "Documents/d.md")},
        {"backslashes", "artifact: Documents\\d.md", JoinPath(conversation, "Documents/d.md")},
        {"the project first", "artifact_file: both.txt", JoinPath(project, "both.txt")},
        {"transcript marker", "user-facing markdown transcript: \"w.md\"", JoinPath(work, "w.md")},
        {"leading blanks", "  artifact: w.md", ""},
        {"outside the roots", "artifact path: " + outside, ""},
        {"empty", "artifact: empty.txt", ""},
        {"over 25 MiB", "artifact: big.txt", ""},
        {"missing", "artifact: nope.md", ""},
    };
    for (const auto& c : cases) {
        // A line of other text comes first, so the marker has to be found further down in the
        // output.
        PythonRunResult r = Succeeded("text\n" + c.line + "\n");
        // The return value says whether a card was added, so it must be false when the marker is
        // there but its file is refused.
        EXPECT_EQ(CollectMarkedArtifacts(r, work, project), !c.card.empty()) << c.what;
        if (c.card.empty()) {
            EXPECT_TRUE(r.artifacts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(r.artifacts.size(), 1u) << c.what;
        EXPECT_EQ(r.artifacts[0].path, c.card) << c.what;
        EXPECT_EQ(r.artifacts[0].sizeBytes, 5u) << c.what;
    }

    // Three spellings of one file, plain, with ./ and absolute, must give one card, so duplicates
    // are judged by the file and not by the text.
    PythonRunResult twice =
        Succeeded("artifact: w.md\nartifact: ./w.md\nartifact: " + JoinPath(work, "w.md") + "\n");
    EXPECT_TRUE(CollectMarkedArtifacts(twice, work, ""));
    EXPECT_EQ(twice.artifacts.size(), 1u);

    // The file exists and the marker is valid; the exit code 1 alone keeps the card from being
    // added.
    PythonRunResult failed = Succeeded("artifact: w.md\n");
    failed.exitCode = 1;
    EXPECT_FALSE(CollectMarkedArtifacts(failed, work, ""));
}

TEST(PythonRunOutputs, HelperOutputFiles) {
    const std::string out = Make(cw_test::CurrentHome(), "out/report.md", 0);
    // The text has two line breaks and no final one, so the unfinished last line has to be counted
    // to reach 3.
    cw_test::Spit(out, "# r\nline\nlast");
    const std::string workbook = Make(cw_test::CurrentHome(), "out/book.xlsx", 9);

    PythonRunResult report = Succeeded(R"({"ok": true, "output_path": ")" + out + R"("})");
    AddHelperOutputFile(report, "csv_report.md", "markdown", true);
    ASSERT_EQ(report.artifacts.size(), 1u);
    EXPECT_EQ(report.artifacts[0].name, "report.md") << "its own name without output_filename";
    EXPECT_EQ(report.artifacts[0].lineCount, 3);

    PythonRunResult book =
        Succeeded(R"({"output_path": ")" + workbook + R"(", "output_filename": "Budget.xlsx"})");
    // The name from output_filename wins over the file's own, book.xlsx. With false as the last
    // argument the line count stays 0.
    AddHelperOutputFile(book, "workbook.xlsx", "xlsx", false);
    ASSERT_EQ(book.artifacts.size(), 1u);
    EXPECT_EQ(book.artifacts[0].name, "Budget.xlsx");
    EXPECT_EQ(book.artifacts[0].language, "xlsx");
    EXPECT_EQ(book.artifacts[0].lineCount, 0);

    PythonRunResult gone = Succeeded(R"({"output_path": "/no/such/file.md"})");
    AddHelperOutputFile(gone, "csv_report.md", "markdown", true);
    EXPECT_TRUE(gone.artifacts.empty());

    // Case does not matter in an extension, an extension without a known language gives an empty
    // string, and the dot in dir.x belongs to the folder and is not taken for one.
    const struct {
        const char* path;
        const char* language;
    } languages[] = {{"a.PY", "python"}, {"b.markdown", "markdown"}, {"c.tsv", "tsv"},
                     {"d.cc", "cpp"},    {"e.css", "css"},           {"f.xml", ""},
                     {"dir.x/noext", ""}};
    for (const auto& l : languages)
        EXPECT_EQ(ScriptOutputLanguage(l.path), l.language) << l.path;
}

TEST(PythonRunOutputs, WorkspaceReportOfFourteenFiles) {
    const std::string work = JoinPath(cw_test::CurrentHome(), "work");
    fs::create_directories(work);
    // Must be taken before the files are made: whatever is missing from this set counts as created
    // later.
    const std::set<std::string> before = CollectWorkspaceFileSet(work, "");
    // Starting at 10 keeps the numbers at two digits, so sorting by name gives the same order as
    // counting.
    for (int i = 10; i < 24; ++i)
        Make(work, "f" + std::to_string(i) + ".txt");
    PythonRunResult r = Succeeded("done");
    AppendPythonWorkspaceReport(r, before, work, "");
    // Fourteen files less the twelve cards leave the 2 that both notes mention.
    EXPECT_EQ(r.artifacts.size(), 12u);
    std::string expected =
        "done\r\n[Coralwing: 2 more created file(s) exist but only the first 12 got artifact "
        "cards.]\r\n\r\n[workspace changes]\r\n";
    // The change list stops after twelve names too, f10 to f21, and the rest is given as a number.
    for (int i = 10; i < 22; ++i)
        expected += "created: " + JoinPath(work, "f" + std::to_string(i) + ".txt") + "\r\n";
    expected += "...and 2 more created file(s)\r\n";
    EXPECT_EQ(r.stdoutText, expected);
}
