#include "tools/process/artifact_lines.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/workspace_scan.h"

#include "app/text_utils.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Make(const std::string& root, const std::string& relative, size_t size = 4) {
    const std::string path = JoinPath(root, relative);
    fs::create_directories(ParentDirectory(path));
    cw_test::Spit(path, std::string(size, 'x'));
    return path;
}

std::string Workspace() {
    const std::string dir = JoinPath(cw_test::CurrentHome(), "work");
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(WorkspaceScan, ReportOfCreatedAndModifiedFiles) {
    const std::string root = Workspace();
    Make(root, "keep.txt");
    const std::string touched = Make(root, "touched.txt");
    const std::string deleted = Make(root, "gone.txt");
    const WorkspaceSnapshot before = ScanWorkspace(root);

    Make(root, "sizes/a.bin", 1536);
    Make(root, "sizes/b.bin", 1023);
    Make(root, "sizes/c.bin", 1048576);
    for (const char* pruned :
         {"node_modules/x.js", ".GIT/y", "sub/__pycache__/z.pyc", ".vs/w", ".hidden/seen.txt"})
        Make(root, pruned);
    // Same size, new time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
    fs::remove(deleted);

    const WorkspaceSnapshot after = ScanWorkspace(root);
    const WorkspaceDiff diff = DiffWorkspaceSnapshots(before, after);
    EXPECT_EQ(BuildWorkspaceChangeReport(diff, after, root), "[workspace changes]\n"
                                                             "created: .hidden/seen.txt (4 B)\n"
                                                             "created: sizes/a.bin (1.5 KB)\n"
                                                             "created: sizes/b.bin (1023 B)\n"
                                                             "created: sizes/c.bin (1.0 MB)\n"
                                                             "modified: touched.txt\n");
    EXPECT_EQ(BuildWorkspaceChangeReport(DiffWorkspaceSnapshots(after, after), after, root), "");
}

TEST(WorkspaceScan, OverflowLinesAndTheCap) {
    WorkspaceSnapshot after;
    WorkspaceDiff diff;
    for (int i = 0; i < 13; ++i) {
        const std::string path = "/w/c" + std::to_string(100 + i);
        diff.created.push_back(path);
        after.files[path] = {10, 0};
    }
    for (int i = 0; i < 9; ++i)
        diff.modified.push_back("/w/m" + std::to_string(i));
    diff.created.push_back("/elsewhere/x");
    const std::string report = BuildWorkspaceChangeReport(diff, after, "/w");
    EXPECT_NE(report.find("created: c111 (10 B)\n...and 2 more created file(s)\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("modified: m7\n...and 1 more modified file(s)\n"), std::string::npos) << report;

    WorkspaceDiff capped;
    capped.capped = true;
    EXPECT_EQ(BuildWorkspaceChangeReport(capped, after, "/w"),
              "(workspace scan capped at 2000 entries; changes beyond the cap may be missing)\n");

    EXPECT_EQ(RelativeToRoot("/w/x", "/w"), "x");
    EXPECT_EQ(RelativeToRoot("/wx/y", "/w"), "/wx/y");
    EXPECT_EQ(RelativeToRoot("/w/", "/w"), "/w/");
    EXPECT_EQ(RelativeToRoot("/w/x", ""), "/w/x");
}

TEST(WorkspaceScan, StopsAtTheFileLimitAndNeverFollowsFolderLinks) {
    const std::string root = Workspace();
    for (int i = 0; i < 2001; ++i)
        Make(root, "many/f" + std::to_string(i));
    EXPECT_TRUE(ScanWorkspace(root).capped);
    EXPECT_EQ(ScanWorkspace(root).files.size(), 2000u);

    const std::string loop = JoinPath(cw_test::CurrentHome(), "loop");
    Make(loop, "real.txt");
    fs::create_directory_symlink(loop, JoinPath(loop, "self"));
    fs::create_directory_symlink("/", JoinPath(loop, "up"));
    fs::create_symlink(JoinPath(loop, "real.txt"), JoinPath(loop, "alias.txt"));
    const WorkspaceSnapshot snapshot = ScanWorkspace(loop);
    EXPECT_FALSE(snapshot.capped);
    ASSERT_EQ(snapshot.files.size(), 2u);
    EXPECT_EQ(snapshot.files.count(JoinPath(loop, "alias.txt")), 1u);

    std::vector<std::string> listed;
    uint64_t count = 0;
    ListWorkspaceFiles(loop, listed, count);
    EXPECT_EQ(listed.size(), 2u);
}

TEST(WorkspaceScan, PythonListingSkipsItsOwnNames) {
    const std::string root = Workspace();
    for (const char* file : {"a.txt", ".vs/kept", ".idea/kept", "vcpkg_installed/kept", "venv/no",
                             "System/no", "Node_Modules/no"})
        Make(root, file);
    std::vector<std::string> listed;
    uint64_t count = 0;
    ListWorkspaceFiles(root, listed, count);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{JoinPath(root, ".idea/kept"), JoinPath(root, ".vs/kept"),
                                        JoinPath(root, "a.txt"), JoinPath(root, "vcpkg_installed/kept")}));
}

TEST(ArtifactLines, MarkerLinesBecomeCards) {
    const std::string work = Workspace();
    const std::string project = JoinPath(cw_test::CurrentHome(), "project");
    Make(work, "report.md");
    Make(work, "only_in_work.txt");
    Make(project, "plan.json");
    Make(project, "only_in_work.txt");
    const std::string outside = Make(cw_test::CurrentHome(), "outside.txt");
    fs::create_directories(JoinPath(work, "folder"));

    struct Case {
        const char* what;
        std::string line;
        std::string projectRoot;
        std::string card; // "" when the line stays
        std::string language;
    } cases[] = {
        {"indented capitals", "  ARTIFACT_FILE: report.md", "", JoinPath(work, "report.md"), "markdown"},
        {"quoted", "artifact_file: \"report.md\"", "", JoinPath(work, "report.md"), "markdown"},
        {"backticks and blanks", "artifact_file:  `" + JoinPath(work, "report.md") + "` ", "",
         JoinPath(work, "report.md"), "markdown"},
        {"relative to the project", "artifact_file: plan.json", project, JoinPath(project, "plan.json"),
         "json"},
        {"the project wins", "artifact_file: 'only_in_work.txt'", project,
         JoinPath(project, "only_in_work.txt"), "text"},
        {"outside every root", "artifact_file: " + outside, "", "", ""},
        {"missing", "artifact_file: nothing.md", "", "", ""},
        {"a folder", "artifact_file: folder", "", "", ""},
        {"empty", "artifact_file:  ", "", "", ""},
    };
    for (const Case& c : cases) {
        CmdResult r;
        r.exitCode = 0;
        r.stdoutText = "before\n" + c.line + "\nafter\n";
        ExtractArtifactFileLines(r, work, c.projectRoot);
        if (c.card.empty()) {
            EXPECT_EQ(r.stdoutText, "before\r\n" + c.line + "\r\nafter") << c.what;
            EXPECT_TRUE(r.artifacts.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(r.stdoutText, "before\r\nafter") << c.what;
        ASSERT_EQ(r.artifacts.size(), 1u) << c.what;
        EXPECT_EQ(r.artifacts[0].path, c.card) << c.what;
        EXPECT_EQ(r.artifacts[0].name, fs::path(c.card).filename().string()) << c.what;
        EXPECT_EQ(r.artifacts[0].language, c.language) << c.what;
        EXPECT_EQ(r.artifacts[0].sizeBytes, 4u) << c.what;
    }
}

TEST(ArtifactLines, DuplicatesTheCardLimitAndFailedRuns) {
    const std::string work = Workspace();
    std::string text;
    for (int i = 0; i < 14; ++i) {
        Make(work, "f" + std::to_string(i) + ".txt");
        text += "artifact_file: f" + std::to_string(i) + ".txt\n";
        if (i == 0) // the same file again, in another spelling: no card, no count
            text += "artifact_file: ./f0.txt\nartifact_file: " + JoinPath(work, "f0.txt") + "\n";
    }
    CmdResult r;
    r.exitCode = 0;
    r.stdoutText = text;
    ExtractArtifactFileLines(r, work, "");
    EXPECT_EQ(r.artifacts.size(), 12u);
    EXPECT_EQ(r.stdoutText, "artifact_file: f12.txt\r\nartifact_file: f13.txt");

    for (int how = 0; how < 3; ++how) {
        CmdResult failed;
        failed.exitCode = how == 0 ? 1 : 0;
        failed.timedOut = how == 1;
        failed.cancelled = how == 2;
        failed.stdoutText = "a\nartifact_file: f1.txt\n";
        ExtractArtifactFileLines(failed, work, "");
        EXPECT_EQ(failed.stdoutText, "a\nartifact_file: f1.txt\n") << how;
        EXPECT_TRUE(failed.artifacts.empty()) << how;
    }
}

TEST(ArtifactLines, CreatedFilesAreCardedFirst) {
    const std::string work = Workspace();
    const WorkspaceSnapshot before = ScanWorkspace(work);
    Make(work, "made.csv", 10);
    Make(work, "empty.txt", 0);
    const std::string big = JoinPath(work, "big.log");
    cw_test::Spit(big, "");
    fs::resize_file(big, 26214401);

    CmdResult r;
    r.exitCode = 0;
    r.stdoutText = "artifact_file: made.csv\n";
    const std::string report = BuildWorkspaceChangeSection(r, before, work);
    ExtractArtifactFileLines(r, work, "");
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].name, "made.csv");
    EXPECT_EQ(r.artifacts[0].language, "csv");
    EXPECT_EQ(r.artifacts[0].sizeBytes, 10u);
    EXPECT_EQ(r.stdoutText, "") << "the marker line named a known file";
    EXPECT_EQ(report, "[workspace changes]\ncreated: big.log (25.0 MB)\ncreated: empty.txt (0 B)\n"
                      "created: made.csv (10 B)\n");
}

TEST(ArtifactLines, LanguagesAndPathKeys) {
    struct Case {
        const char* name;
        const char* language;
    } cases[] = {{"a.PS1", "powershell"}, {"b.py", "python"}, {"c.hpp", "cpp"},  {"d.md", "markdown"},
                 {"e.htm", "html"},       {"f.xml", "xml"},   {"g.log", "text"}, {"h.tsv", ""},
                 {"noext", ""},           {"dir.d/file", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(LanguageForFileName(c.name), c.language) << c.name;

    EXPECT_EQ(ArtifactPathKey("/a/b/../c/"), "/a/c");
    EXPECT_EQ(ArtifactPathKey(""), "");
    EXPECT_TRUE(IsPathUnderFolder("/w/x.txt", "/w/"));
    EXPECT_TRUE(IsPathUnderFolder("/w", "/w"));
    EXPECT_TRUE(IsPathUnderFolder("/any/where", "/"));
    EXPECT_FALSE(IsPathUnderFolder("/w2/x.txt", "/w"));
    EXPECT_FALSE(IsPathUnderFolder("/W/x.txt", "/w")) << "names are case-sensitive";
    EXPECT_FALSE(IsPathUnderFolder("/w/x", ""));
}
