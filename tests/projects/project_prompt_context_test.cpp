// The Skills, notes and project block of the system prompt: its text, when it is rebuilt,
// and the project strip's counts.
#include "projects/project_prompt_context.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

const int64_t kSecond = 1000000000;

const char kSkillsIntro[] =
    "  Skill execution grounding rule: when the user asks to use, run, invoke, or continue a named Skill, "
    "the first "
    "tool call for that Skill request MUST read the listed SKILL.md contract path, even if that Skill was "
    "just "
    "drafted or used earlier in this same chat. Do not run a Skill helper, PowerShell step, or one-off "
    "replacement "
    "before reading the saved Skill contract.\n"
    "  After the saved SKILL.md is read, treat that contract and the saved files in the Skill folder as the "
    "source "
    "of truth. Do not substitute temporary workspace scripts, design-time test scripts, or remembered helper "
    "names "
    "from an earlier Skill-design conversation unless the saved SKILL.md explicitly directs that exact "
    "file.\n"
    "  Use a Skill by reading its SKILL.md contract first, then following its steps using normal tools and "
    "approval "
    "rules. python_run_script can run a Skill's .py helper (same folder or its scripts subfolder) by "
    "filename or "
    "in-lane path. If the helper needs runtime inputs, put the helper filename/path on the first args line "
    "and "
    "each optional command-line argument on its own later line; never call python_run_script with only data "
    "arguments and no .py script filename/path. Skill helper scripts are files, not tool names: never call "
    "the .py "
    "filename or Skill name directly as a tool. If an active project has a project workflow with the same "
    "name, "
    "the project workflow takes precedence.\n"
    "  A helper created during Skill setup is a complete runnable implementation, not a scaffold: run it as "
    "the "
    "contract says once the inputs are known. Do not edit or overwrite it before first use; repair it only "
    "after a "
    "concrete failure or when the user asks to revise the Skill, and do not replace it with a one-off "
    "workspace "
    "script.\n"
    "  Skills (read the listed SKILL.md contract path before using one):\n";

const char kProjectRules[] =
    "  This is a long-lived project folder attached to the current chat. Chat workspace files remain "
    "separate from "
    "project files.\n"
    "  PROJECT.md is loaded into this system prompt on every request while the project is attached. Treat it "
    "as "
    "the project contract for project-related work.\n"
    "  Project-relative paths are supported by tools for the standard project lanes: Inputs\\, Outputs\\, "
    "Workflows\\, Sources\\, Templates\\, PROJECT.md, and project.json resolve under the active project "
    "root. Use "
    "those short project-relative paths for durable project files instead of writing them to the chat "
    "workspace.\n"
    "  The active project root is an allowed write root for write/mkdir/edit/delete. Other arbitrary "
    "relative paths "
    "still resolve against the chat workspace, so prefer the standard project lane prefixes above for "
    "project "
    "files.\n"
    "  Follow PROJECT.md for project-related requests. For unrelated general questions or casual chat, "
    "answer "
    "normally and do not force the request into this project.\n"
    "  Do not invent project sources, templates, workflows, or policies that are not provided. Do not modify "
    "PROJECT.md or other project files unless the user explicitly asks.\n"
    "  Project-aware file use: when the user asks to inspect, summarize, open, extract, report on, or fill a "
    "file "
    "that appears in Project Sources, use the listed project source path or the source filename with the "
    "appropriate read/open/helper tool. Source files are read-only reference inputs; built-in helper "
    "artifacts "
    "still save to the chat folder unless a project workflow or the user explicitly asks for a project "
    "output "
    "path.\n"
    "  Project workflows: workflow files are reusable Markdown instruction plans in Workflows/. When the "
    "user asks "
    "to run or use a workflow, read the relevant workflow file first, then follow its steps using normal "
    "tools and "
    "approval rules. A workflow file is not automatic code execution by itself.\n"
    "  Project workflow Python scripts: optional .py helper scripts may live in Workflows/. Do not run a "
    "project "
    "workflow script unless the workflow file or user request calls for it. python_run_script can run an "
    "active "
    "project's workflow script by filename or in-lane path; if the script needs runtime inputs, put the "
    "script "
    "filename/path on the first args line and each optional command-line argument on its own later line. "
    "read/open/ls/write/edit/delete/mkdir can use Workflows\\... project-relative paths; scripts run from "
    "the "
    "conversation workspace and can infer the project root from their own file path.\n"
    "  Notes about this project live in the user's Notes folder (see User notes), in projects\\<project "
    "name>.md "
    "-- not in the project folder.\n";

class PromptContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_user = GetUserRoot();
        Open(std::make_unique<ChatHistory>());
        m_context = std::make_unique<ProjectPromptContext>(&m_slot, [this] { return m_now; });
    }
    // The window's slot follows the conversation it has open.
    void Open(std::unique_ptr<ChatHistory> history) {
        m_history = std::move(history);
        m_slot = m_history.get();
    }
    std::string MakeProject(const std::string& name) {
        const std::string root = m_user + "/Projects/" + name;
        fs::create_directories(root + "/Sources");
        fs::create_directories(root + "/Workflows");
        Spit(root + "/project.json", "{\"name\": \"" + name + "\"}");
        return root;
    }
    void Attach(ChatHistory& history, const std::string& root, const std::string& name) {
        history.m_projectId = "id_" + name;
        history.m_projectName = name;
        history.m_projectRoot = root;
    }
    std::string NotesIndexWithoutFiles() const {
        return "User notes (cross-conversation memory; only this index is loaded -- read a file only when "
               "the task "
               "needs it):\n  Folder: " +
               m_user + "/Notes\n  (no notes files yet -- notes_append creates paths.md on the first save)\n";
    }

    std::string m_user;
    int64_t m_now = 100 * kSecond;
    std::unique_ptr<ChatHistory> m_history;
    ChatHistory* m_slot = nullptr;
    std::unique_ptr<ProjectPromptContext> m_context;
};

TEST(PromptContextText, EntrySizesAndSkillNames) {
    const std::vector<std::pair<uint64_t, const char*>> sizes = {
        {0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},
        {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatEntrySize(bytes), text) << bytes;
    const std::vector<std::pair<ProjectWorkflowInfo, const char*>> names = {
        {{"x.workflow.md", "/home/me/Coralwing/Skills/Tax Return/SKILL.md", 0}, "Tax Return"},
        {{"x.workflow.md", "C:\\Users\\me\\Coralwing\\Skills\\Tax Return\\SKILL.md", 0}, "Tax Return"},
        {{"entry-name", "SKILL.md", 0}, "entry-name"},
        {{"entry-name", "top/SKILL.md", 0}, "top"},
        {{"entry-name", "/a//SKILL.md", 0}, "entry-name"},
    };
    for (const auto& [entry, name] : names)
        EXPECT_EQ(ProjectPromptContext::SkillFolderName(entry), name) << entry.path;
}

TEST_F(PromptContextTest, NothingButTheNotesIndex) {
    EXPECT_EQ(m_context->GetPromptBlock(), NotesIndexWithoutFiles());
}

// 31 Skills, one note, and a project with two sources, a workflow, a script and a contract.
TEST_F(PromptContextTest, FullBlockByteForByte) {
    const std::string skills = m_user + "/Skills";
    std::string skillLines;
    std::vector<std::string> folders;
    for (int i = 0; i < 31; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "skill-%02d", i);
        folders.push_back(name);
    }
    const std::string described =
        "---\nname: skill-00\ndescription: >\n  Makes a\n\n  report.\nother: x\n---\n# S\n";
    const std::string plain = "# No front matter\n";
    for (const std::string& folder : folders) {
        fs::create_directories(skills + "/" + folder);
        Spit(skills + "/" + folder + "/SKILL.md", folder == "skill-00" ? described : plain);
    }
    for (size_t i = 0; i < 30; ++i) {
        const size_t size = i == 0 ? described.size() : plain.size();
        skillLines += "    - " + folders[i] + " contract (" + std::to_string(size) +
                      " B)\n      SKILL.md: " + skills + "/" + folders[i] + "/SKILL.md\n";
        if (i == 0)
            skillLines += "      Description: Makes a report.\n";
    }
    fs::create_directories(m_user + "/Notes");
    Spit(m_user + "/Notes/paths.md", "---\ndescription: Saved paths\n---\n\n- a\n");
    const std::string root = MakeProject("Tax Plan");
    Spit(root + "/Sources/b.csv", std::string(1536, 'x'));
    Spit(root + "/Sources/a.pdf", "12345");
    fs::create_directories(root + "/Workflows/Intake");
    Spit(root + "/Workflows/Intake/WORKFLOW.md", "# Intake\n");
    Spit(root + "/Workflows/Intake/run.py", "print(1)\n");
    Spit(root + "/PROJECT.md", "# Tax Plan\nNo line feed at the end");
    Attach(*m_history, root, "Tax Plan");

    const std::string expected =
        "Coralwing Skills (cross-project; available even when no project is attached):\n  Folder: " + skills +
        "\n" + kSkillsIntro + skillLines +
        "    - (1 more Skills not listed -- ls the Skills folder to see them all)\n"
        "User notes (cross-conversation memory; only this index is loaded -- read a file only when the task "
        "needs "
        "it):\n  Folder: " +
        m_user +
        "/Notes\n"
        "  Files (name relative to the folder -- description):\n"
        "    - paths.md -- Saved paths\n"
        "Active project:\n"
        "  Name: Tax Plan\n"
        "  Root: " +
        root + "\n  PROJECT.md: " + root + "/PROJECT.md\n  Sources folder: " + root +
        "/Sources\n  Project Workflows folder: " + root + "/Workflows\n" + kProjectRules +
        "  Project source files in Sources/ (names and paths only; use tools/helpers to inspect contents "
        "when "
        "needed):\n"
        "    - a.pdf (5 B)\n      " +
        root + "/Sources/a.pdf\n    - b.csv (1.5 KB)\n      " + root +
        "/Sources/b.csv\n"
        "  Project workflow files in Workflows/ (read the workflow file before running/using it):\n"
        "    - Intake.workflow.md (9 B)\n      " +
        root +
        "/Workflows/Intake/WORKFLOW.md\n"
        "  Project workflow Python scripts in Workflows/ (run only after reading the matching workflow and "
        "only "
        "when needed):\n"
        "    - run.py (9 B)\n      " +
        root +
        "/Workflows/Intake/run.py\n"
        "\nProject contract loaded from PROJECT.md:\n"
        "--- PROJECT.md START ---\n"
        "# Tax Plan\nNo line feed at the end\n"
        "--- PROJECT.md END ---\n";
    EXPECT_EQ(m_context->GetPromptBlock(), expected);
}

TEST_F(PromptContextTest, ProjectListingsAndContractNotes) {
    const std::string root = MakeProject("P");
    for (int i = 0; i < 45; ++i)
        Spit(root + "/Sources/s" + std::to_string(100 + i) + ".txt", "x");
    Attach(*m_history, root, "P");
    const ProjectFileCounts counts = m_context->CountProjectFiles(root);
    EXPECT_EQ(counts.sources, 45);
    EXPECT_EQ(counts.workflows, 0);
    EXPECT_EQ(counts.scripts, 0);

    std::string block = m_context->GetPromptBlock();
    EXPECT_NE(block.find("s129.txt"), std::string::npos);
    EXPECT_EQ(block.find("s130.txt"), std::string::npos) << "30 listed, nothing said of the rest";
    EXPECT_NE(
        block.find("  Project workflows: none created yet.\n  Project workflow Python scripts: none created "
                   "yet.\nPROJECT.md was not loaded: PROJECT.md is missing.\n"),
        std::string::npos);

    Spit(root + "/PROJECT.md", " \n\t\n");
    m_context->Invalidate();
    block = m_context->GetPromptBlock();
    EXPECT_NE(block.find("\nPROJECT.md was not loaded: PROJECT.md is blank.\n"), std::string::npos);
    EXPECT_EQ(block.find("--- PROJECT.md START ---"), std::string::npos);

    const std::string limit(8000, 'a');
    Spit(root + "/PROJECT.md", limit + std::string("b"));
    m_context->Invalidate();
    block = m_context->GetPromptBlock();
    EXPECT_NE(
        block.find("--- PROJECT.md START ---\n" + limit +
                   "\n--- PROJECT.md END ---\nProject contract note: PROJECT.md was truncated to the first "
                   "8000 characters.\n"),
        std::string::npos);
}

TEST_F(PromptContextTest, EditsReachTheBlockWithinTwoSeconds) {
    const std::string root = MakeProject("P");
    Spit(root + "/PROJECT.md", "first\n");
    Attach(*m_history, root, "P");
    EXPECT_NE(m_context->GetPromptBlock().find("first\n"), std::string::npos);
    Spit(root + "/PROJECT.md", "second\n");
    m_now += kSecond;
    EXPECT_NE(m_context->GetPromptBlock().find("first\n"), std::string::npos) << "the snapshot is reused";
    m_now += kSecond;
    EXPECT_NE(m_context->GetPromptBlock().find("second\n"), std::string::npos) << "2 s after the snapshot";

    fs::create_directories(m_user + "/Skills/new-skill");
    Spit(m_user + "/Skills/new-skill/SKILL.md", "# New\n");
    m_context->Invalidate();
    EXPECT_NE(m_context->GetPromptBlock().find("    - new-skill contract (6 B)\n"), std::string::npos)
        << "Invalidate reads the disk again at once";
}

TEST_F(PromptContextTest, AnotherConversationChangesTheBlockAtOnce) {
    const std::string a = MakeProject("Alpha");
    const std::string b = MakeProject("Beta");
    Spit(a + "/PROJECT.md", "alpha contract\n");
    Spit(b + "/PROJECT.md", "beta contract\n");
    Attach(*m_history, a, "Alpha");
    EXPECT_NE(m_context->GetPromptBlock().find("alpha contract"), std::string::npos);

    Open(std::make_unique<ChatHistory>()); // the window opened another conversation
    Attach(*m_history, b, "Beta");
    m_now += kSecond / 2;
    const std::string block = m_context->GetPromptBlock();
    EXPECT_NE(block.find("beta contract"), std::string::npos);
    EXPECT_EQ(block.find("alpha contract"), std::string::npos);

    Open(std::make_unique<ChatHistory>());
    m_now += kSecond / 2;
    EXPECT_EQ(m_context->GetPromptBlock(), NotesIndexWithoutFiles());
}

// A conversation file may name any folder: only a real project folder gives a project block.
TEST_F(PromptContextTest, StoredRootOutsideProjectsGivesNoProjectBlock) {
    fs::create_directories(m_user + "/Elsewhere");
    Spit(m_user + "/Elsewhere/project.json", "{}");
    Spit(m_user + "/Elsewhere/PROJECT.md", "secret\n");
    for (const std::string& root : {std::string("/"), m_user + "/Elsewhere", m_user + "/Projects"}) {
        Attach(*m_history, root, "X");
        m_context->Invalidate();
        EXPECT_EQ(m_context->GetPromptBlock(), NotesIndexWithoutFiles()) << root;
    }
}

TEST_F(PromptContextTest, CountsAreReusedForTwoSeconds) {
    const std::string root = MakeProject("P");
    Spit(root + "/Sources/a.txt", "x");
    EXPECT_EQ(m_context->CountProjectFiles(root).sources, 1);
    Spit(root + "/Sources/b.txt", "x");
    m_now += kSecond;
    EXPECT_EQ(m_context->CountProjectFiles(root).sources, 1) << "listed once within 2 s";
    m_now += kSecond;
    EXPECT_EQ(m_context->CountProjectFiles(root).sources, 2);
    Spit(root + "/Sources/c.txt", "x");
    m_context->Invalidate();
    EXPECT_EQ(m_context->CountProjectFiles(root).sources, 3);
}

} // namespace
