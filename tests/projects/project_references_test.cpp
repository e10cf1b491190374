// Listings of project sources, workflows, scripts and Skills, and the short references that
// resolve to exactly one of them.
#include "projects/project_manager.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

// The fixture writes nothing under Skills, so the Skill tests that open by expecting a "There are
// no ..." message also need GetUserRoot() to hold no Skills when they begin.
class ReferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = GetUserRoot() + "/Projects/P";
        // Only the path is set here. Skill() creates the folder on demand, which lets a test ask
        // for a Skill before the first one exists.
        m_skills = GetUserRoot() + "/Skills";
        fs::create_directories(m_root + "/Sources");
        fs::create_directories(m_root + "/Workflows");
        Spit(m_root + "/project.json", "{}");
    }
    void AddSource(const std::string& name, const std::string& data = "x") {
        Spit(m_root + "/Sources/" + name, data);
    }
    // Returns the path of the WORKFLOW.md itself, because that file, not its folder, is what a
    // successful resolve reports in out.path. Callers can therefore compare against "=" plus this
    // value.
    std::string Workflow(const std::string& folder) {
        fs::create_directories(m_root + "/Workflows/" + folder);
        const std::string path = m_root + "/Workflows/" + folder + "/WORKFLOW.md";
        Spit(path, "# W\n");
        return path;
    }
    std::string Skill(const std::string& folder) {
        fs::create_directories(m_skills + "/" + folder);
        const std::string path = m_skills + "/" + folder + "/SKILL.md";
        Spit(path, "# S\n");
        return path;
    }
    // "=" + path for a match, else the error text.
    std::string Source(const char* ref) { return Show(ProjectManager::ResolveProjectSource, ref); }
    std::string Flow(const char* ref) { return Show(ProjectManager::ResolveProjectWorkflow, ref); }
    std::string FlowScript(const char* ref) {
        return Show(ProjectManager::ResolveProjectWorkflowScript, ref);
    }
    // ResolveSkill takes no project root, so it does not fit the Resolver signature and cannot go
    // through Show(). Result() is still shared, so the same checks on the outputs apply.
    std::string SkillRef(const char* ref) {
        ProjectWorkflowInfo out;
        std::string error;
        const bool ok = ProjectManager::ResolveSkill(ref, out, error);
        return Result(ok, out, error);
    }
    std::string SkillScript(const char* ref) {
        ProjectWorkflowInfo out;
        std::string error;
        const bool ok = ProjectManager::ResolveSkillScript(ref, out, error);
        return Result(ok, out, error);
    }
    using Resolver = bool (*)(const std::string&, const std::string&, ProjectWorkflowInfo&, std::string&);
    // Calls one of the project resolvers with fresh outputs, so text left by an earlier call
    // cannot hide a missing error or path.
    std::string Show(Resolver resolve, const char* ref) {
        ProjectWorkflowInfo out;
        std::string error;
        const bool ok = resolve(m_root, ref, out, error);
        return Result(ok, out, error);
    }
    // Checks the resolver contract on each call as a side effect: success leaves the error empty,
    // and failure leaves path and name empty. The "=" in front keeps a path from ever being
    // mistaken for an error text in a comparison.
    static std::string Result(bool ok, const ProjectWorkflowInfo& out, const std::string& error) {
        if (ok) {
            EXPECT_TRUE(error.empty());
            return "=" + out.path;
        }
        EXPECT_TRUE(out.path.empty() && out.name.empty());
        return error;
    }
    // Keeps the order of the listing, so comparing the result with a literal vector checks the
    // sorting too.
    std::vector<std::string> Names(const std::vector<ProjectWorkflowInfo>& entries) {
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.name);
        return names;
    }

    std::string m_root, m_skills;
};

// Follows one reference through the matching tiers: whole filename, then stem, then part of the
// name. Files are added between the checks, so the order of the statements is part of the test.
TEST_F(ReferencesTest, SourceTiers) {
    EXPECT_EQ(Source("report"), "This project has no source files in Sources/.");
    AddSource("Report.PDF");
    const std::string pdf = "=" + m_root + "/Sources/Report.PDF";
    // Case, slash direction, outer blanks, quotes, "./" and leading folder words such as "source/"
    // or "project sources/" do not matter, and folder words may be stacked. After that, "report"
    // matches the stem and "epor" only matches inside the name.
    for (const char* ref : {"sources\\report.pdf", "'Sources/Report.PDF'", "./report.pdf",
                            "\"source/SOURCES/report.pdf\"", "report", "epor", " project sources/REPORT "})
        EXPECT_EQ(Source(ref), pdf) << ref;
    // Now the stem "report" belongs to Report.PDF and report.docx. The resolver refuses to choose,
    // while the full filename still picks one.
    AddSource("report.docx");
    EXPECT_EQ(Source("report"), "Project source reference is ambiguous: report");
    EXPECT_EQ(Source("report.pdf"), pdf) << "the exact tier wins before the stem tier";
    EXPECT_EQ(Source("budget"), "No matching project source found in Sources/: budget");
    // A drive letter, a scheme, a share or a leading slash is refused for its form, not reported
    // as a missing file. The last two become blank only after trimming: "  ''  " loses its blanks
    // and quotes, "Sources/" loses its folder word.
    const std::vector<std::pair<const char*, const char*>> refusals = {
        {"C:\\data\\a.pdf", "Not a project source reference."},
        {"file:a.pdf", "Not a project source reference."},
        {"\\\\server\\share\\a.pdf", "Not a project source reference."},
        {"/a.pdf", "Not a project source reference."},
        {"  ''  ", "Project source reference is blank."},
        {"Sources/", "Project source reference is blank."},
    };
    for (const auto& [ref, message] : refusals)
        EXPECT_EQ(Source(ref), message) << ref;
}

TEST_F(ReferencesTest, SourcesListOnlyPlainFiles) {
    // Five bytes, unlike the one-byte default of AddSource(), so the size check below cannot pass
    // on the wrong file's size.
    AddSource("b.txt", "12345");
    AddSource("A.txt");
    AddSource(".hidden");
    fs::create_directories(m_root + "/Sources/sub");
    Spit(GetUserRoot() + "/secret.txt", "s");
    // The link sits in Sources but its target lies outside the project. Listing it would let a
    // reference reach files the project does not contain.
    fs::create_symlink(GetUserRoot() + "/secret.txt", m_root + "/Sources/link.txt");
    const auto sources = ProjectManager::ListProjectSources(m_root);
    // b.txt was written first, so this order comes from sorting. The dot file, the subfolder and
    // the link are left out.
    EXPECT_EQ(Names(sources), (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(sources[1].size_bytes, 5u);
    EXPECT_EQ(Source("link"), "No matching project source found in Sources/: link");
}

// A workflow is listed as its folder name plus ".workflow.md", although the file on disk is
// WORKFLOW.md. References are matched against the listed name.
TEST_F(ReferencesTest, WorkflowTiers) {
    EXPECT_EQ(Flow("intake"), "This project has no workflow files in Workflows/.");
    const std::string intake = "=" + Workflow("Intake");
    for (const char* ref :
         {"intake", "Workflows/Intake", "Intake.workflow.md", "tak", "project workflow\\INTAKE"})
        EXPECT_EQ(Flow(ref), intake) << ref;
    // The real relative path is not an accepted form: "Intake/WORKFLOW.md" matches nothing, while
    // "Intake.workflow.md" does.
    EXPECT_EQ(Flow("Intake/WORKFLOW.md"), "No matching project workflow found: Intake/WORKFLOW.md");
    Workflow("Outtake");
    // "take" is part of both Intake and Outtake and is the full name of neither, so no tier yields
    // a single match.
    EXPECT_EQ(Flow("take"), "project workflow reference is ambiguous: take");
    // A folder counts as a workflow only when it holds a WORKFLOW.md, so this one must stay out of
    // the listing below.
    fs::create_directories(m_root + "/Workflows/NoContract");
    EXPECT_EQ(Names(ProjectManager::ListProjectWorkflows(m_root)),
              (std::vector<std::string>{"Intake.workflow.md", "Outtake.workflow.md"}));
    EXPECT_EQ(Flow(""), "Project workflow reference is blank.");
    EXPECT_EQ(Flow("D:x"), "Not a project workflow reference.");
}

TEST_F(ReferencesTest, SkillTiers) {
    EXPECT_EQ(SkillRef("pdf"), "There are no Skill files in Coralwing\\Skills.");
    const std::string tools = "=" + Skill("pdf-tools");
    EXPECT_EQ(SkillRef("skills/pdf-tools"), tools);
    EXPECT_EQ(SkillRef("PDF-TOOLS"), tools);
    Skill("pdf-report");
    // "pdf" resolves to neither folder in full but is part of both pdf-tools and pdf-report. With
    // only the first of them present it would have had one candidate.
    EXPECT_EQ(SkillRef("pdf"), "Skill reference is ambiguous: pdf");
    EXPECT_EQ(SkillRef("csv"), "No matching Skill found: csv");
    EXPECT_EQ(SkillRef(" "), "Skill reference is blank.");
    EXPECT_EQ(SkillRef("/etc"), "Not a Skill reference.");
    // A linked Skill folder is not walked.
    fs::create_directories(GetUserRoot() + "/elsewhere");
    Spit(GetUserRoot() + "/elsewhere/SKILL.md", "# S\n");
    fs::create_symlink(GetUserRoot() + "/elsewhere", m_skills + "/linked");
    EXPECT_EQ(SkillRef("linked"), "No matching Skill found: linked");
}

// Scripts are found in the scripts subfolder of a Skill and referred to by filename alone. A
// missing extension is filled in, which is why the failed lookup of "other" below reports
// other.py.
TEST_F(ReferencesTest, SkillScripts) {
    EXPECT_EQ(SkillScript("cleanup"), "There are no Python Skill scripts in Coralwing\\Skills.");
    Skill("pdf-tools");
    fs::create_directories(m_skills + "/pdf-tools/scripts");
    const std::string cleanup = m_skills + "/pdf-tools/scripts/cleanup.py";
    Spit(cleanup, "print(1)");
    for (const char* ref : {"cleanup", "cleanup.py", "skill scripts/cleanup.py", "CLEAN"})
        EXPECT_EQ(SkillScript(ref), "=" + cleanup) << ref;
    EXPECT_EQ(SkillScript("cleanup.txt"), "Skill scripts must be .py files.");
    // Skill scripts cannot be qualified by their folder, unlike workflow scripts, where
    // "Intake/run" is accepted.
    EXPECT_EQ(SkillScript("pdf-tools/cleanup.py"),
              "Skill script reference must be a filename, not a nested path.");
    EXPECT_EQ(SkillScript("other"), "No matching Skill script found: other.py");
    EXPECT_EQ(SkillScript(""), "Skill script reference is blank.");
}

TEST_F(ReferencesTest, WorkflowScripts) {
    EXPECT_EQ(
        FlowScript("run"),
        "This project has no runnable workflow scripts (.py) in Workflows/ \xE2\x80\x94 checked flat files, "
        "workflow folders, and their scripts\\ subfolders. Create one with python_create_script.");
    Workflow("Intake");
    Workflow("Other");
    const std::string run = m_root + "/Workflows/Intake/run.py";
    Spit(run, "");
    // This file lies directly in Workflows/ and needs no WORKFLOW.md beside it, whereas
    // Loose/loose.py below is skipped because its folder has none.
    Spit(m_root + "/Workflows/flat.py", "");
    fs::create_directories(m_root + "/Workflows/Loose");
    Spit(m_root + "/Workflows/Loose/loose.py", "");
    EXPECT_EQ(Names(ProjectManager::ListProjectWorkflowScripts(m_root)),
              (std::vector<std::string>{"flat.py", "run.py"}))
        << "a flat .py is listed; one in a folder without WORKFLOW.md is not";
    EXPECT_EQ(FlowScript("Intake/run"), "=" + run);
    // Only the first folder and the filename count. There is no "sub" folder on disk, yet the
    // reference still finds Intake/run.py.
    EXPECT_EQ(FlowScript("workflows\\Intake\\sub\\run.py"), "=" + run);
    // The filename is matched first and the folder is checked afterwards. The only run.py is in
    // Intake, so the error can name the file it found instead of saying that nothing matched.
    EXPECT_EQ(FlowScript("Other/run"),
              "Project workflow script run.py resolved outside the requested Workflows\\Other\\ "
              "folder (found: " +
                  run +
                  "). Use the bare form run.py or the script's "
                  "absolute path.");
    EXPECT_EQ(FlowScript("Intake/"), "Project workflow script path must end in a script filename, e.g. "
                                     "Workflows\\<folder>\\<script>.py.");
    EXPECT_EQ(FlowScript("Intake/run.sh"), "Project workflow scripts must be .py files.");
    EXPECT_EQ(FlowScript("nothing"), "No matching project workflow script found: nothing.py");
    // With a second run.py even the qualified "Intake/run.py" is ambiguous, because the filename
    // is matched across the workflow folders before the named folder is considered.
    Spit(m_root + "/Workflows/Other/run.py", "");
    EXPECT_EQ(FlowScript("Intake/run.py"), "project workflow script reference is ambiguous: run.py");
    fs::create_directories(m_root + "/Workflows/Intake/scripts");
    Spit(m_root + "/Workflows/Intake/scripts/run.py", "");
    // The listing also covers the scripts subfolder and keeps equal names: one run.py from Intake,
    // one from Intake/scripts and one from Other.
    EXPECT_EQ(Names(ProjectManager::ListProjectWorkflowScripts(m_root)),
              (std::vector<std::string>{"flat.py", "run.py", "run.py", "run.py"}));
}

// The listings convert flat workflow files of an older layout once per run.
TEST_F(ReferencesTest, FlatWorkflowFilesBecomeFolders) {
    Spit(m_root + "/Workflows/Budget.workflow.md", "# Budget\n");
    // A script with the same stem as the flat workflow moves into the new folder with it and keeps
    // its filename.
    Spit(m_root + "/Workflows/Budget.py", "print(1)");
    // This call triggers the conversion, so both Budget files must be on disk before it.
    // Later.workflow.md is written after it and therefore stays flat and unresolved.
    EXPECT_EQ(Flow("budget"), "=" + m_root + "/Workflows/Budget/WORKFLOW.md");
    EXPECT_TRUE(fs::exists(m_root + "/Workflows/Budget/Budget.py"));
    Spit(m_root + "/Workflows/Later.workflow.md", "# Later\n");
    EXPECT_EQ(Flow("later"), "No matching project workflow found: later") << "converted once per run only";
}

} // namespace
