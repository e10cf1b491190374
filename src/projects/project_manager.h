// Projects and Skills on disk: project folders and their records, the starter scaffolds of
// Skills and project workflows, and Skill import and export, over the listings and short
// references the tools use (ProjectPaths, tools/project_paths.h). Static functions only:
// every call reads the disk afresh. Any thread; the only shared state is the once-per-run
// conversion memo of the older layouts (tools/workflow_layout.h).
//
// Layout under the user root: Projects/<folder>/{project.json, PROJECT.md, Sources,
// Workflows, Outputs} and Skills/<folder>/SKILL.md. Folder walks and deletes never follow a
// symbolic link: a link inside a project or the Skills folder is neither listed nor entered.
#pragma once

#include "tools/project_paths.h"

#include <cstdint>
#include <string>
#include <vector>

// The project a conversation is attached to: attached exactly when id and root_path are both
// set; an all-empty record means no project.
struct ProjectInfo {
    std::string id;
    std::string name;
    std::string root_path;
    std::string created_at;
    std::string updated_at;
};

// What an import would do, shown to the user before the copy.
struct SkillImportPlan {
    std::string folder_name; // slug of the contract's name, else of the source folder's name
    std::string target_name; // the free folder name in the Skills folder the Skill will get
    std::string description; // the contract's description, at most 300 bytes
    uint64_t file_count = 0;
    uint64_t byte_count = 0;
    bool has_front_matter = false; // the contract yielded a name or a description
};

// The folder getters, listings and reference resolvers come from ProjectPaths (the part the
// tools need); this adds the project records, the scaffolds and the Skill transfers.
class ProjectManager : public ProjectPaths {
public:
    // Project folders and records.
    static bool EnsureProjectsFolder();
    static std::string GetProjectsFolder();
    static bool CreateProject(const std::string& name, ProjectInfo& out, std::string& error);
    static bool AddSourceFiles(const std::string& projectRoot, const std::vector<std::string>& files,
                               std::vector<ProjectWorkflowInfo>& copied, std::vector<std::string>& skipped,
                               std::string& error);
    // PROJECT.md for the prompt: at most 8000 bytes; note says why it was not loaded or cut.
    static bool ReadProjectContract(const std::string& projectRoot, std::string& text, std::string& note);
    // The record in folder/project.json. Its root is always folder: a root_path stored in the
    // file is not trusted, so a copied project folder never acts on the original.
    static bool LoadProjectInfo(const std::string& folder, ProjectInfo& out);
    static std::vector<ProjectInfo> ListProjects();
    static bool FindProjectById(const std::string& id, ProjectInfo& out);
    static bool DeleteProjectFolder(const ProjectInfo& project, std::string& error);

    // Scaffolds.
    static bool CreateWorkflowScaffold(const std::string& parentFolder, bool isSkill, const std::string& name,
                                       bool withScript, ProjectWorkflowInfo& out,
                                       ProjectWorkflowInfo* outScript, std::string& error);
    static bool CreateProjectWorkflow(const std::string& projectRoot, const std::string& name,
                                      bool withScript, ProjectWorkflowInfo& out,
                                      ProjectWorkflowInfo* outScript, std::string& error);

    // Skill import and export (skill_transfer.cpp). Every path into the Skills folder goes
    // through one capped walk (400 files, 64 MiB, 8 levels) that skips tool and cache folders,
    // hidden names and links. The staging folder of ImportSkillFile and ImportSkillZip is the
    // caller's to remove (RemoveSkillImportStagingFolder) after a success; a failure removes it.
    static bool CheckSkillImportSource(const std::string& folder, SkillImportPlan& plan, std::string& error);
    static bool ImportSkillFolder(const std::string& folder, ProjectWorkflowInfo& out, std::string& error);
    // A summary of what the folder holds besides a Skill's usual files; false when nothing.
    static bool DescribeSkillExtras(const std::string& folder, std::string& summary);
    static bool ImportSkillFile(const std::string& contractPath, std::string& stagingFolder,
                                std::string& skillFolder, std::string& error);
    static bool ImportSkillZip(const std::string& archivePath, std::string& stagingFolder,
                               std::string& skillFolder, std::string& error);
    static bool ExportSkillToZip(const std::string& contractPath, const std::string& archivePath,
                                 std::string& error);
};

// Lower-case ASCII letters and digits joined by "_"; "project" when nothing is left.
std::string ProjectIdFromName(const std::string& name);

// True when a conversation's stored project root may be used: a real folder (not a link)
// directly inside the Projects folder that holds a project.json. A conversation file naming
// any other folder counts as not attached, so it can never widen the tools' write roots.
bool IsUsableProjectRoot(const std::string& root);
