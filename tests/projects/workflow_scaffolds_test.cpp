// New Skills and project workflows from the starter templates, and the conversion of older
// flat layouts into one folder per entry.
#include "projects/project_manager.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

// Pins the starter text of new Skills and project workflows byte for byte, along with where their
// files land, and checks how older flat files become one folder per entry. The constants hold the
// expected text. The tests create entries through ProjectManager on the real file system under the
// user root, then read the files back from the paths the calls report. A change to a template's
// wording therefore has to be made here too. Skills and workflows share one scaffold routine but
// differ in folder naming, contract file name and wording, so both kinds are covered.
const char kSkillNoScript[] =
    "---\n"
    "name: my-pdf-tool\n"
    "description: Starter contract for the my-pdf-tool Skill. Not yet designed; the description is filled in "
    "when "
    "the Skill is drafted.\n"
    "---\n\n"
    "# My PDF Tool Skill\n\n"
    "This file defines a reusable Coralwing Skill. A Skill is available across all conversations whether or "
    "not a "
    "project is attached. When the user asks to run or use this Skill, Coralwing should read this file "
    "first, then "
    "follow the steps using normal tools/approval rules. If a project is attached and that project has a "
    "project "
    "workflow with the same name, the project workflow takes precedence.\n\n"
    "## Trigger Phrases\n\n"
    "- Run the My PDF Tool skill\n"
    "- Use the My PDF Tool skill\n"
    "\n## Inputs to Ask For\n\n"
    "- List the details this Skill needs from the user.\n\n"
    "## Steps\n\n"
    "1. Read this Skill file before doing anything else.\n"
    "2. Use the appropriate Coralwing tools for each step.\n"
    "3. Present generated files as artifact cards.\n"
    "4. Summarize what was created and where it was saved.\n\n"
    "## Output Expectations\n\n"
    "- Describe the final artifact or answer this Skill should produce.\n\n"
    "## Safety / Approval Notes\n\n"
    "- Use Coralwing approval cards for writes, edits, deletes, Python runs, or other mutating actions.\n"
    "- Do not modify project files unless the user explicitly asks. Treat any active project as read-only "
    "unless "
    "the Skill explicitly says otherwise.\n";

// Expected contract for a workflow named Intake with a helper script. Unlike a Skill contract it
// opens with the heading, with no front matter block. The script adds two things: a step 3 that
// names `Intake.py`, which pushes the closing steps to 4 and 5, and the Optional Python Script
// section. Without a script the same closing steps are numbered 3 and 4.
const char kWorkflowWithScript[] =
    "# Intake Workflow\n\n"
    "This file is a reusable project workflow. When the user asks to run or use this workflow, Coralwing "
    "should read "
    "this file first, then follow the steps using the active project context, PROJECT.md, Project Sources, "
    "and "
    "normal tools/approval rules.\n\n"
    "## Trigger Phrases\n\n"
    "- Run the Intake workflow\n"
    "- Use the Intake workflow\n"
    "\n## Inputs to Ask For\n\n"
    "- List the details this workflow needs from the user.\n\n"
    "## Steps\n\n"
    "1. Confirm the active project and read relevant project sources if needed.\n"
    "2. Use the appropriate Coralwing tools for each step.\n"
    "3. If the helper script is needed, run `python_run_script Intake.py`.\n"
    "4. Present generated files as artifact cards.\n"
    "5. Summarize what was created and where it was saved.\n\n"
    "## Output Expectations\n\n"
    "- Describe the final artifact or answer this workflow should produce.\n\n"
    "## Optional Python Script\n\n"
    "- Helper script: `Intake.py`\n"
    "- Read this workflow before running the script.\n"
    "- Run it only when the workflow steps call for it or the user asks to run this workflow.\n"
    "- The script runs from the current conversation workspace. It can infer the project root from its own "
    "file "
    "path.\n"
    "- Normal Coralwing safety and approval rules still apply.\n\n"
    "## Safety / Approval Notes\n\n"
    "- Use Coralwing approval cards for writes, edits, deletes, Python runs, or other mutating actions.\n"
    "- Do not modify project files unless the user explicitly asks.\n";

// The script finds its folders by climbing from its own location, so it depends on the folder
// depth. From `<root>/Workflows/Intake/Intake.py`, the first parent is the Intake folder, the
// second is Workflows and the third is the project root. Placing scripts one level higher or lower
// would make Sources, Templates and Outputs point to the wrong place. The text contains no
// workflow name, so it can be compared whole whatever the entry is called.
const char kWorkflowScript[] =
    "\"\"\"Reusable helper script for this project workflow.\n\n"
    "Coralwing runs project workflow scripts from the current conversation workspace.\n"
    "This script can infer its workflow folder, the project Workflows root, and\n"
    "the project root from its own file location.\n"
    "Edit this file to implement the repeatable workflow action.\n\"\"\"\n\n"
    "from pathlib import Path\n\n"
    "SCRIPT_PATH = Path(__file__).resolve()\n"
    "WORKFLOW_DIR = SCRIPT_PATH.parent\n"
    "WORKFLOWS_ROOT = WORKFLOW_DIR.parent\n"
    "PROJECT_ROOT = WORKFLOWS_ROOT.parent\n"
    "SOURCES_DIR = PROJECT_ROOT / \"Sources\"\n"
    "TEMPLATES_DIR = PROJECT_ROOT / \"Templates\"\n"
    "OUTPUTS_DIR = PROJECT_ROOT / \"Outputs\"\n"
    "CHAT_WORKSPACE = Path.cwd()\n\n"
    "def main() -> None:\n"
    "    print(\"Workflow helper script placeholder\")\n"
    "    print(f\"Workflow folder: {WORKFLOW_DIR}\")\n"
    "    print(f\"Project root: {PROJECT_ROOT}\")\n"
    "    print(f\"Sources folder: {SOURCES_DIR}\")\n"
    "    print(f\"Templates folder: {TEMPLATES_DIR}\")\n"
    "    print(f\"Outputs folder: {OUTPUTS_DIR}\")\n"
    "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")\n"
    "    print(\"Edit this script to implement the workflow.\")\n\n"
    "if __name__ == \"__main__\":\n"
    "    main()\n";

// The Skill variant climbs the same number of levels but ends at the user root instead of a
// project: `Skills/my-pdf-tool-2/my-pdf-tool-2.py` leads to the Skill folder, then Skills, then
// the root that holds both Skills and Projects. It has no Sources, Templates or Outputs paths,
// because a Skill belongs to no project.
const char kSkillScript[] = "\"\"\"Reusable helper script for this Skill.\n\n"
                            "Coralwing runs Skill helper scripts from the current conversation workspace.\n"
                            "This script can infer its Skill folder, the global Skills root, and the\n"
                            "Coralwing user root from its own file location.\n"
                            "Edit this file to implement the repeatable Skill action.\n\"\"\"\n\n"
                            "from pathlib import Path\n\n"
                            "SCRIPT_PATH = Path(__file__).resolve()\n"
                            "SKILL_DIR = SCRIPT_PATH.parent\n"
                            "SKILLS_ROOT = SKILL_DIR.parent\n"
                            "CORALWING_USER_ROOT = SKILLS_ROOT.parent\n"
                            "PROJECTS_ROOT = CORALWING_USER_ROOT / \"Projects\"\n"
                            "CHAT_WORKSPACE = Path.cwd()\n\n"
                            "def main() -> None:\n"
                            "    print(\"Workflow helper script placeholder\")\n"
                            "    print(f\"Skill folder: {SKILL_DIR}\")\n"
                            "    print(f\"Skills root: {SKILLS_ROOT}\")\n"
                            "    print(f\"Coralwing user root: {CORALWING_USER_ROOT}\")\n"
                            "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")\n"
                            "    print(\"Edit this script to implement the workflow.\")\n\n"
                            "if __name__ == \"__main__\":\n"
                            "    main()\n";

// Spells the path out instead of asking ProjectManager for it, so the tests also pin where Skills
// are stored.
std::string SkillsFolder() {
    return GetUserRoot() + "/Skills";
}

// Creates the same Skill twice, first without and then with a script, to cover the folder name,
// the contract text and the handling of a name already taken.
TEST(Scaffolds, SkillWithoutScript) {
    ProjectWorkflowInfo out, script;
    // Filled in beforehand to show that a call that makes no script clears the caller's struct, so
    // an earlier result can't be mistaken for a new script.
    script.name = "stale";
    std::string error;
    // The padded name is used in two forms: trimmed for the heading and trigger phrases ("My PDF
    // Tool"), and in lower case with hyphens for the folder and the front matter (`my-pdf-tool`).
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(SkillsFolder(), true, " My PDF Tool ", false, out,
                                                       &script, error))
        << error;
    const std::string folder = SkillsFolder() + "/my-pdf-tool";
    // The reported name keeps the flat-file form, while the file on disk is SKILL.md. Code that
    // opens the contract must use the path, not the name.
    EXPECT_EQ(out.name, "my-pdf-tool.workflow.md");
    EXPECT_EQ(out.path, folder + "/SKILL.md");
    // The array's size counts the terminating NUL, which is not written to the file, hence the
    // minus one.
    EXPECT_EQ(out.size_bytes, sizeof(kSkillNoScript) - 1);
    EXPECT_TRUE(script.name.empty());
    EXPECT_EQ(Slurp(out.path), kSkillNoScript);
    // One directory entry means the contract is alone: no script file was left behind when none
    // was asked for.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The folder `my-pdf-tool` now exists, so the new entry gets the suffix `-2` rather than
    // overwriting the first. The script is named after the final folder, and the contract has to
    // quote that suffixed name or its run command would point to no file.
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(SkillsFolder(), true, "My PDF Tool", true, out,
                                                       &script, error));
    EXPECT_EQ(out.path, SkillsFolder() + "/my-pdf-tool-2/SKILL.md");
    EXPECT_EQ(script.name, "my-pdf-tool-2.py");
    EXPECT_EQ(Slurp(script.path), kSkillScript);
    const std::string contract = Slurp(out.path);
    EXPECT_NE(contract.find("3. If the helper script is needed, run `python_run_script my-pdf-tool-2.py`.\n"),
              std::string::npos);
    EXPECT_NE(
        contract.find("## Optional Python Script\n\n- Helper script: `my-pdf-tool-2.py`\n"
                      "- Read this Skill before running the script.\n"
                      "- Run it only when the Skill steps call for it or the user asks to run this Skill.\n"
                      "- The script runs from the current conversation workspace. It can infer the Coralwing "
                      "Skills folder from its own file path.\n"
                      "- Normal Coralwing safety and approval rules still apply.\n\n## Safety"),
        std::string::npos);
}

// Workflow folders keep the case and spacing of the name, so a repeated name becomes `Intake (2)`
// where a Skill would get `-2`.
TEST(Scaffolds, ProjectWorkflowWithScript) {
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("P", project, error));
    ProjectWorkflowInfo out, script;
    ASSERT_TRUE(ProjectManager::CreateProjectWorkflow(project.root_path, "Intake", true, out, &script, error))
        << error;
    EXPECT_EQ(out.path, project.root_path + "/Workflows/Intake/WORKFLOW.md");
    EXPECT_EQ(Slurp(out.path), kWorkflowWithScript);
    EXPECT_EQ(script.path, project.root_path + "/Workflows/Intake/Intake.py");
    EXPECT_EQ(Slurp(script.path), kWorkflowScript);

    ASSERT_TRUE(
        ProjectManager::CreateProjectWorkflow(project.root_path, "Intake", true, out, &script, error));
    EXPECT_EQ(out.path, project.root_path + "/Workflows/Intake (2)/WORKFLOW.md");
    EXPECT_EQ(script.name, "Intake (2).py");

    // The folder drops what looks like a file extension, so `report.v2` is stored under `report`,
    // while the heading keeps the full name. With no script requested, the script pointer may be
    // null.
    ASSERT_TRUE(
        ProjectManager::CreateProjectWorkflow(project.root_path, "report.v2", false, out, nullptr, error));
    EXPECT_EQ(out.path, project.root_path + "/Workflows/report/WORKFLOW.md");
    const std::string text = Slurp(out.path);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("# report.v2 Workflow\n\n", 0), 0u);
    EXPECT_NE(
        text.find("3. Present generated files as artifact cards.\n4. Summarize what was created and where it "
                  "was saved.\n\n## Output Expectations"),
        std::string::npos);
    EXPECT_EQ(text.find("Optional Python Script"), std::string::npos);
}

// Each refusal returns false with its own message. The project root is missing for the first call
// and created before the second, so that the blank name is what gets refused there.
TEST(Scaffolds, Refusals) {
    ProjectWorkflowInfo out, script;
    std::string error;
    const std::string root = GetUserRoot() + "/Projects/P";
    EXPECT_FALSE(ProjectManager::CreateProjectWorkflow(root, "X", false, out, &script, error));
    EXPECT_EQ(error, "The active project folder does not exist.");
    fs::create_directories(root);
    EXPECT_FALSE(ProjectManager::CreateProjectWorkflow(root, "  ", false, out, &script, error));
    EXPECT_EQ(error, "Workflow name cannot be blank.");
    EXPECT_FALSE(fs::exists(root + "/Workflows")) << "refused before any folder is made";
    EXPECT_FALSE(
        ProjectManager::CreateWorkflowScaffold(SkillsFolder(), true, "\t", false, out, nullptr, error));
    EXPECT_EQ(error, "Skill name cannot be blank.");
    // With an empty folder path, the flag alone decides whether the message speaks of Skills or of
    // a project.
    EXPECT_FALSE(ProjectManager::CreateWorkflowScaffold("", true, "S", false, out, nullptr, error));
    EXPECT_EQ(error, "Could not resolve the Coralwing Skills folder.");
    EXPECT_FALSE(ProjectManager::CreateWorkflowScaffold("", false, "S", false, out, nullptr, error));
    EXPECT_EQ(error, "The active project folder does not exist.");
    // A regular file occupies the path of the workflows folder, so creating that directory has to
    // fail.
    Spit(GetUserRoot() + "/AFile", "x");
    EXPECT_FALSE(ProjectManager::CreateWorkflowScaffold(GetUserRoot() + "/AFile", false, "S", false, out,
                                                        nullptr, error));
    EXPECT_EQ(error, "Could not create the project Workflows folder.");
}

// All the older files must be in place before the first EnsureSkillsFolder call, because later
// calls convert nothing. Budget is the plain case: contract and script of the same name move
// together into `Budget/`, and the contract becomes SKILL.md.
TEST(Scaffolds, SkillsFolderConvertsOlderLayoutsOnce) {
    const std::string skills = SkillsFolder();
    const std::string oldFolder = GetUserRoot() + "/Workflows";
    fs::create_directories(skills);
    fs::create_directories(oldFolder + "/sub");
    Spit(skills + "/Budget.workflow.md", "# Budget\n");
    Spit(skills + "/Budget.py", "print(1)");
    Spit(skills + "/Kept.workflow.md", "# Kept\n");
    // Even an empty folder of the same name blocks the conversion, so nothing is ever merged into
    // an existing entry.
    fs::create_directories(skills + "/Kept");
    Spit(oldFolder + "/Old.workflow.md", "# Old\n");
    Spit(oldFolder + "/Notes.txt", "n");
    Spit(oldFolder + "/sub/Deep.workflow.md", "d");
    Spit(skills + "/.workflow.md", "odd");
    ASSERT_TRUE(ProjectManager::EnsureSkillsFolder());
    EXPECT_EQ(Slurp(skills + "/Budget/SKILL.md"), "# Budget\n");
    EXPECT_EQ(Slurp(skills + "/Budget/Budget.py"), "print(1)");
    EXPECT_FALSE(fs::exists(skills + "/Budget.workflow.md"));
    EXPECT_EQ(Slurp(skills + "/Kept.workflow.md"), "# Kept\n")
        << "an existing folder leaves the flat file alone";
    EXPECT_FALSE(fs::exists(skills + "/Kept/SKILL.md"));
    EXPECT_EQ(Slurp(skills + "/Old/SKILL.md"), "# Old\n") << "moved from the old folder, then converted";
    // Only workflow files directly inside the old folder are moved; other files and subfolders
    // stay where they are.
    EXPECT_TRUE(fs::exists(oldFolder + "/Notes.txt"));
    EXPECT_TRUE(fs::exists(oldFolder + "/sub/Deep.workflow.md"));
    EXPECT_EQ(Slurp(skills + "/.workflow.md"), "odd") << "hidden names are not listed";

    Spit(skills + "/Second.workflow.md", "# Second\n");
    ASSERT_TRUE(ProjectManager::EnsureSkillsFolder());
    EXPECT_TRUE(fs::exists(skills + "/Second.workflow.md")) << "converted only at the first call of the run";
}

// Depends on starting with a user root that has no Skills folder yet; with nothing to convert, the
// call still succeeds and leaves the folder in place.
TEST(Scaffolds, SkillsFolderIsCreated) {
    EXPECT_FALSE(fs::exists(SkillsFolder()));
    EXPECT_TRUE(ProjectManager::EnsureSkillsFolder());
    EXPECT_TRUE(fs::is_directory(SkillsFolder()));
}

} // namespace
