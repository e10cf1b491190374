// Short references rewritten into paths before a reading tool or a helper sees them.
#include "tools/tool_lanes.h"

#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fixture for the rewriting tests. The chat has an empty Workspace as working folder and a Scripts
// lane beside it that holds tool.py. The project folder exists on disk but counts as absent until
// a test attaches it.
class LanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = std::string(std::getenv("HOME")) + "/Coralwing";
        m_chat = m_root + "/Chats/2024-05-01_trip_1a2b3c4d";
        m_context.cwd = m_chat + "/Workspace";
        fs::create_directories(m_context.cwd);
        fs::create_directories(m_chat + "/Scripts");
        cw_test::Spit(m_chat + "/Scripts/tool.py", "print(1)");
        m_project = m_root + "/Projects/p";
        fs::create_directories(m_project);
    }
    // An empty projectRoot means that no project is open. Tests call this midway, and clear the
    // field again, to compare the same reference with and without a project.
    void AttachProject() { m_context.projectRoot = m_project; }

    std::string m_root, m_chat, m_project;
    ToolContext m_context;
};

TEST(LaneText, LineHelpers) {
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_TRUE(HasLineBreak("a\nb"));
    EXPECT_FALSE(HasLineBreak("a b"));
    EXPECT_EQ(FirstLine("one\r\ntwo"), "one");
    EXPECT_EQ(FirstLine("one"), "one");
    // The replacement keeps whatever line break was there, be it CRLF, LF or a lone CR, and
    // everything after it. Text without a break is replaced as a whole.
    EXPECT_EQ(ReplaceFirstLine("a.pdf\r\n{\"x\":1}\n", "/p/a.pdf"), "/p/a.pdf\r\n{\"x\":1}\n");
    EXPECT_EQ(ReplaceFirstLine("a.pdf\n{}", "/p/a.pdf"), "/p/a.pdf\n{}");
    EXPECT_EQ(ReplaceFirstLine("a.pdf\r{}", "/p/a.pdf"), "/p/a.pdf\r{}");
    EXPECT_EQ(ReplaceFirstLine("a.pdf", "/p/a.pdf"), "/p/a.pdf");
}

TEST_F(LanesTest, LanePathWinsOnlyWhenTheWorkingFolderHasNoSuchFile) {
    EXPECT_EQ(ResolveLanePath("Scripts\\tool.py", m_context), m_chat + "/Scripts/tool.py");
    // The helper variant also finds the file when the reference has spaces around it.
    EXPECT_EQ(ResolveHelperSourcePath(" Scripts/tool.py ", m_context), m_chat + "/Scripts/tool.py");
    fs::create_directories(m_context.cwd + "/Scripts");
    cw_test::Spit(m_context.cwd + "/Scripts/tool.py", "print(2)");
    // As soon as Workspace has its own Scripts/tool.py, the argument comes back as written,
    // backslash included, instead of as a resolved path.
    EXPECT_EQ(ResolveLanePath("Scripts\\tool.py", m_context), "Scripts\\tool.py") << "left for the tool";
}

TEST_F(LanesTest, UnmatchedArgumentsComeBackExactly) {
    // Text that is not rewritten must keep its outer spaces and tabs. Scripts/tool.py does exist,
    // yet a second line or a ".." step in the argument stops the lane from being used, and Vars is
    // not a lane.
    for (const char* args : {"  nothing-here.txt  ", "Scripts/tool.py\nsecond line", "", "\t",
                             "Scripts/../Scripts/tool.py", "Vars/x"}) {
        EXPECT_EQ(ResolveLanePath(args, m_context), args) << "[" << args << "]";
        AttachProject();
        EXPECT_EQ(ResolveLanePath(args, m_context), args) << "[" << args << "] with a project";
        // Detaches the project so that the next argument is again tried without one first.
        m_context.projectRoot.clear();
    }
    AttachProject();
    EXPECT_EQ(ResolveProjectWorkflowPath("my workflow", m_context), "my workflow");
    EXPECT_EQ(ResolveSkillPath("some skill", m_context), "some skill");
}

TEST_F(LanesTest, ResolvesToExistingPathAsAReaderWould) {
    cw_test::Spit(m_context.cwd + "/here.txt", "x");
    EXPECT_TRUE(ResolvesToExistingPath("here.txt", m_context));
    EXPECT_TRUE(ResolvesToExistingPath(".", m_context));
    EXPECT_FALSE(ResolvesToExistingPath("Scripts/tool.py", m_context)) << "lanes are not tried";
    fs::create_directories(m_project + "/Inputs");
    AttachProject();
    // Workspace has no Inputs folder, so this is true only because the project root is consulted
    // for that name.
    EXPECT_TRUE(ResolvesToExistingPath("Inputs", m_context)) << "the project reading of a standard location";
    EXPECT_FALSE(ResolvesToExistingPath("inputs", m_context)) << "file names are case-sensitive here";
    EXPECT_FALSE(ResolvesToExistingPath("C:x", m_context));
}

TEST_F(LanesTest, ListingLanes) {
    const std::string skills = m_root + "/Skills";
    // The aliases ignore case and map to the user's Skills folder by name; this test does not
    // create that folder first.
    for (const char* key : {"Global Skills", "SKILLS", "coralwing skills", "skill"})
        EXPECT_EQ(ResolveListingPath(key, m_context), skills) << key;
    EXPECT_EQ(ResolveListingPath("notes", m_context), "notes") << "no project: the lane rewriter, unchanged";
    // The result takes the lane's own spelling, Scripts, and not the lower case of the argument.
    EXPECT_EQ(ResolveListingPath("scripts", m_context), m_chat + "/Scripts") << "a conversation lane";
    EXPECT_EQ(ResolveListingPath("", m_context), "");

    AttachProject();
    // Attaching a project does not redirect this alias, which stays with the user's folder.
    EXPECT_EQ(ResolveListingPath("Global Skills", m_context), skills);
    // Bare location names map to the project folder's proper spelling, whether or not it exists:
    // "OUTPUTS" gives Outputs. In "inputs/data" the written case is kept, since the path is only
    // joined to the project root. Some singular forms are accepted, such as "template", but "note"
    // is not and comes back unchanged.
    const struct {
        const char* key;
        std::string expected;
    } cases[] = {
        {"project\\inputs", m_project + "/Inputs"},
        {"Sources", m_project + "/Sources"},
        {"project workflow", m_project + "/Workflows"},
        {"OUTPUTS", m_project + "/Outputs"},
        {"notes", m_project + "/Notes"},
        {"template", m_project + "/Templates"},
        {"project/PROJECT.md", m_project + "/PROJECT.md"},
        {"project.json", m_project + "/project.json"},
        {"inputs/data", m_project + "/inputs/data"},
        {"note", "note"},
        {"src", "src"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveListingPath(c.key, m_context), c.expected) << c.key;

    // With a lower-case folder on disk the alias steps back and the argument is left as written.
    // Before this line "sources" would have led to Sources.
    fs::create_directories(m_project + "/sources");
    EXPECT_EQ(ResolveListingPath("sources", m_context), "sources") << "an existing folder wins";
    m_context.projectRoot.clear();
    fs::create_directories(m_context.cwd + "/skills");
    EXPECT_EQ(ResolveListingPath("skills", m_context), "skills") << "an existing folder wins";
}

TEST_F(LanesTest, PdfFillFormRewritesOnlyTheFirstLine) {
    fs::create_directories(m_chat + "/PDFs");
    cw_test::Spit(m_chat + "/PDFs/form.pdf", "%PDF");
    // The map names the same file as the first line does, so a rewrite that reached beyond that
    // line would change it and show up in the comparison.
    const std::string map = "{\"Name\": \"PDFs\\\\form.pdf\"}";
    EXPECT_EQ(ResolvePdfFillFormArgs("PDFs\\form.pdf\r\n" + map, m_context),
              m_chat + "/PDFs/form.pdf\r\n" + map);
    // When the first line matches no file, or is empty as in the next check, the arguments come
    // back unchanged.
    EXPECT_EQ(ResolvePdfFillFormArgs("missing.pdf\n" + map, m_context), "missing.pdf\n" + map);
    EXPECT_EQ(ResolvePdfFillFormArgs("\n" + map, m_context), "\n" + map);
}

// Short references reach the project's and the user's files through the project manager.
TEST_F(LanesTest, ReferencesResolveToProjectFilesAndSkills) {
    fs::create_directories(m_project + "/Sources");
    cw_test::Spit(m_project + "/Sources/Quarterly Report.pdf", "%PDF");
    fs::create_directories(m_project + "/Workflows/Intake");
    cw_test::Spit(m_project + "/Workflows/Intake/WORKFLOW.md", "# Intake\n");
    cw_test::Spit(m_project + "/Workflows/Intake/intake_run.py", "print(1)");
    fs::create_directories(m_root + "/Skills/pdf-tools/scripts");
    cw_test::Spit(m_root + "/Skills/pdf-tools/SKILL.md", "# PDF\n");
    cw_test::Spit(m_root + "/Skills/pdf-tools/scripts/cleanup.py", "print(2)");
    // The source exists by now, but without an attached project it cannot be reached. Skills
    // belong to the user, so the two lookups that follow succeed without one.
    EXPECT_EQ(ResolveLanePath("quarterly", m_context), "quarterly") << "sources need a project";
    // A skill's folder name leads to its SKILL.md, and a script inside it is found by its name
    // without the extension.
    EXPECT_EQ(ResolveLanePath("pdf-tools", m_context), m_root + "/Skills/pdf-tools/SKILL.md");
    EXPECT_EQ(ResolveLanePath("cleanup", m_context), m_root + "/Skills/pdf-tools/scripts/cleanup.py");
    AttachProject();
    // The start of the file name is enough and case is ignored: "quarterly" finds "Quarterly
    // Report.pdf".
    EXPECT_EQ(ResolveLanePath("quarterly", m_context), m_project + "/Sources/Quarterly Report.pdf");
    EXPECT_EQ(ResolveLanePath("workflows/intake", m_context), m_project + "/Workflows/Intake/WORKFLOW.md");
    // This lookup returns the script inside the workflow, where the call before it, given just the
    // workflow, returned WORKFLOW.md.
    EXPECT_EQ(ResolveProjectWorkflowScriptPath("Intake/intake_run", m_context),
              m_project + "/Workflows/Intake/intake_run.py");
}

} // namespace
