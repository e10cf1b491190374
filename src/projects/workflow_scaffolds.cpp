// New Skills and project workflows from their starter templates.
#include "projects/project_manager.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "projects/skill_folders.h"
#include "tools/project_files.h"
#include "tools/workflow_layout.h"

using namespace cw_projects;

namespace {

// Builds the whole Markdown contract in one string, which CreateWorkflowScaffold then writes to
// disk. title is the trimmed name as typed and goes into the heading and the trigger phrases;
// folder is the final folder name and goes into the front matter and the script's file name. With
// title "Demo" and folder "demo" a Skill gets "# Demo Skill", "name: demo" and, where a script is
// wanted, "demo.py".
std::string ContractText(bool isSkill, const std::string& title, const std::string& folder, bool withScript) {
    const std::string script = folder + ".py";
    std::string t;
    // Front matter counts as such only at the very top of a Markdown file, so this block has to
    // come before the heading. Its name is the folder's and not the title, so the two agree even
    // when the folder name had to be made unique.
    if (isSkill)
        t += "---\nname: " + folder + "\ndescription: Starter contract for the " + folder +
             " Skill. Not yet designed; the description is filled in when the Skill is drafted.\n---\n\n";
    t += "# " + title + (isSkill ? " Skill" : " Workflow") + "\n\n";
    t += isSkill
             ? "This file defines a reusable Coralwing Skill. A Skill is available across all conversations "
               "whether or not a project is attached. When the user asks to run or use this Skill, Coralwing "
               "should read this file first, then follow the steps using normal tools/approval rules. If a "
               "project is attached and that project has a project workflow with the same name, the project "
               "workflow takes precedence.\n\n"
             : "This file is a reusable project workflow. When the user asks to run or use this workflow, "
               "Coralwing should read this file first, then follow the steps using the active project "
               "context, PROJECT.md, Project Sources, and normal tools/approval rules.\n\n";
    // The line break belongs to the word, because it ends both list items below: "- Run the Demo
    // skill", then "- Use the Demo skill".
    const char* kind = isSkill ? " skill\n" : " workflow\n";
    t += "## Trigger Phrases\n\n- Run the " + title + kind + "- Use the " + title + kind;
    const char* noun = isSkill ? "Skill" : "workflow";
    // std::string has to start the sum, because two plain character pointers cannot be added.
    t += std::string("\n## Inputs to Ask For\n\n- List the details this ") + noun +
         " needs from the user.\n\n";
    t += "## Steps\n\n";
    t += isSkill ? "1. Read this Skill file before doing anything else.\n"
                 : "1. Confirm the active project and read relevant project sources if needed.\n";
    t += "2. Use the appropriate Coralwing tools for each step.\n";
    // The script step takes number 3 and pushes the closing steps to 4 and 5; without a script
    // they are 3 and 4. A change to the closing steps belongs in both branches, or the two
    // contracts drift apart.
    if (withScript)
        t += "3. If the helper script is needed, run `python_run_script " + script +
             "`.\n4. Present generated files as artifact cards.\n5. Summarize what was created and where it "
             "was "
             "saved.\n\n";
    else
        t += "3. Present generated files as artifact cards.\n4. Summarize what was created and where it was "
             "saved.\n\n";
    t += std::string("## Output Expectations\n\n- Describe the final artifact or answer this ") + noun +
         " should produce.\n\n";
    if (withScript) {
        t += "## Optional Python Script\n\n- Helper script: `" + script + "`\n";
        if (isSkill)
            t += "- Read this Skill before running the script.\n"
                 "- Run it only when the Skill steps call for it or the user asks to run this Skill.\n"
                 "- The script runs from the current conversation workspace. It can infer the Coralwing "
                 "Skills "
                 "folder from its own file path.\n";
        else
            t += "- Read this workflow before running the script.\n"
                 "- Run it only when the workflow steps call for it or the user asks to run this workflow.\n"
                 "- The script runs from the current conversation workspace. It can infer the project root "
                 "from "
                 "its own file path.\n";
        t += "- Normal Coralwing safety and approval rules still apply.\n\n";
    }
    t += "## Safety / Approval Notes\n\n"
         "- Use Coralwing approval cards for writes, edits, deletes, Python runs, or other mutating "
         "actions.\n";
    t += isSkill
             ? "- Do not modify project files unless the user explicitly asks. Treat any active project as "
               "read-only unless the Skill explicitly says otherwise.\n"
             : "- Do not modify project files unless the user explicitly asks.\n";
    return t;
}

// The text depends on the kind alone, since the script works out its own place at run time. The
// constants defined in the first half are printed by name in the second, so one renamed in an
// isSkill branch has to be renamed in the matching branch below.
std::string ScriptText(bool isSkill) {
    std::string t = std::string("\"\"\"Reusable helper script for this ") +
                    (isSkill ? "Skill" : "project workflow") + ".\n\n";
    if (isSkill)
        t += "Coralwing runs Skill helper scripts from the current conversation workspace.\n"
             "This script can infer its Skill folder, the global Skills root, and the\n"
             "Coralwing user root from its own file location.\n";
    else
        t += "Coralwing runs project workflow scripts from the current conversation workspace.\n"
             "This script can infer its workflow folder, the project Workflows root, and\n"
             "the project root from its own file location.\n";
    t += std::string("Edit this file to implement the repeatable ") + (isSkill ? "Skill" : "workflow") +
         " action.\n\"\"\"\n\n";
    t += "from pathlib import Path\n\nSCRIPT_PATH = Path(__file__).resolve()\n";
    // Each folder is one parent up from the last, which fixes the depth: for <user
    // root>/Skills/demo/demo.py, SKILL_DIR is demo, SKILLS_ROOT is Skills and the user root
    // follows. A script moved one level deeper would name the wrong folders.
    if (isSkill)
        t += "SKILL_DIR = SCRIPT_PATH.parent\n"
             "SKILLS_ROOT = SKILL_DIR.parent\n"
             "CORALWING_USER_ROOT = SKILLS_ROOT.parent\n"
             "PROJECTS_ROOT = CORALWING_USER_ROOT / \"Projects\"\n";
    else
        t += "WORKFLOW_DIR = SCRIPT_PATH.parent\n"
             "WORKFLOWS_ROOT = WORKFLOW_DIR.parent\n"
             "PROJECT_ROOT = WORKFLOWS_ROOT.parent\n"
             "SOURCES_DIR = PROJECT_ROOT / \"Sources\"\n"
             "TEMPLATES_DIR = PROJECT_ROOT / \"Templates\"\n"
             "OUTPUTS_DIR = PROJECT_ROOT / \"Outputs\"\n";
    // The working directory is where the run was started, not where the script lies, so it is kept
    // apart from the folders derived from SCRIPT_PATH.
    t += "CHAT_WORKSPACE = Path.cwd()\n\n"
         "def main() -> None:\n"
         "    print(\"Workflow helper script placeholder\")\n";
    if (isSkill)
        t += "    print(f\"Skill folder: {SKILL_DIR}\")\n"
             "    print(f\"Skills root: {SKILLS_ROOT}\")\n"
             "    print(f\"Coralwing user root: {CORALWING_USER_ROOT}\")\n";
    else
        t += "    print(f\"Workflow folder: {WORKFLOW_DIR}\")\n"
             "    print(f\"Project root: {PROJECT_ROOT}\")\n"
             "    print(f\"Sources folder: {SOURCES_DIR}\")\n"
             "    print(f\"Templates folder: {TEMPLATES_DIR}\")\n"
             "    print(f\"Outputs folder: {OUTPUTS_DIR}\")\n";
    t += "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")\n"
         "    print(\"Edit this script to implement the workflow.\")\n\n"
         "if __name__ == \"__main__\":\n"
         "    main()\n";
    return t;
}

} // namespace

// Serves both kinds: it checks the input, settles the folder name, writes the contract and then
// the optional script. A failure sets error and returns false, and what was made on disk by then
// stays there. A missing parent folder is created, so a caller that needs an existing project has
// to check that first, as CreateProjectWorkflow does.
bool ProjectManager::CreateWorkflowScaffold(const std::string& parentFolder, bool isSkill,
                                            const std::string& name, bool withScript,
                                            ProjectWorkflowInfo& out, ProjectWorkflowInfo* outScript,
                                            std::string& error) {
    // The results are blanked before the first check, so a caller that reuses its objects does not
    // see an earlier workflow after a failure.
    out = ProjectWorkflowInfo();
    if (outScript)
        *outScript = ProjectWorkflowInfo();
    error.clear();
    const std::string title = TrimAsciiSpaces(name);
    if (title.empty()) {
        error = isSkill ? "Skill name cannot be blank." : "Workflow name cannot be blank.";
        return false;
    }
    if (parentFolder.empty()) {
        error = isSkill ? "Could not resolve the Coralwing Skills folder."
                        : "The active project folder does not exist.";
        return false;
    }
    if (!MakeFolders(parentFolder)) {
        error = isSkill ? "Could not create the Coralwing Skills folder."
                        : "Could not create the project Workflows folder.";
        return false;
    }
    std::string base, extension;
    // The title is not used as a path. It is first made into a file name, then loses what counts
    // as its extension, and an empty rest becomes "workflow", so that there is a name to join to
    // the parent folder.
    SplitStemExtension(MakeSafeFileName(title, "workflow"), base, extension);
    if (base.empty())
        base = "workflow";
    // The slug is made after the fallback, so it gets a name that is not empty, and before
    // UniqueChildName, so the name tested there is the one used.
    if (isSkill)
        base = MakeSkillSlug(base);
    const std::string folderName = UniqueChildName(parentFolder, base, isSkill);
    const std::string folder = JoinPath(parentFolder, folderName);
    if (!MakeFolders(folder)) {
        error = isSkill ? "Could not create the Skill folder." : "Could not create the workflow folder.";
        return false;
    }
    const std::string contract = JoinPath(folder, isSkill ? "SKILL.md" : "WORKFLOW.md");
    // folderName goes in rather than base, because the contract has to cite the name that came out
    // of UniqueChildName.
    if (!WriteWholeFile(contract, ContractText(isSkill, title, folderName, withScript))) {
        error = isSkill ? "Could not write Skill file." : "Could not write workflow file.";
        return false;
    }
    if (withScript) {
        // The same file name that ContractText puts into its python_run_script step; a change to
        // one needs the other.
        const std::string script = JoinPath(folder, folderName + ".py");
        if (!WriteWholeFile(script, ScriptText(isSkill))) {
            // The contract is on disk at this point, but out is still blank and the call counts as
            // failed.
            error = "Workflow file was created, but the Python script could not be written.";
            return false;
        }
        if (outScript)
            *outScript = {folderName + ".py", script, FileSizeOrZero(script)};
    }
    // Filled last, so a filled out means that everything asked for was written.
    out = {folderName + ".workflow.md", contract, FileSizeOrZero(contract)};
    return true;
}

bool ProjectManager::CreateProjectWorkflow(const std::string& projectRoot, const std::string& name,
                                           bool withScript, ProjectWorkflowInfo& out,
                                           ProjectWorkflowInfo* outScript, std::string& error) {
    // Checked here because CreateWorkflowScaffold creates missing folders and would bring a
    // deleted project's folder back. As that method is not reached on this path, the results are
    // blanked here too.
    if (!IsExistingFolder(projectRoot)) {
        out = ProjectWorkflowInfo();
        if (outScript)
            *outScript = ProjectWorkflowInfo();
        error = "The active project folder does not exist.";
        return false;
    }
    // Has to come before the scaffold: a flat demo.workflow.md becomes the folder demo, and only
    // then does a new workflow "demo" meet a name that is already taken.
    ConvertWorkflowsFolderOnce(projectRoot);
    return CreateWorkflowScaffold(GetWorkflowsFolder(projectRoot), false, name, withScript, out, outScript,
                                  error);
}
