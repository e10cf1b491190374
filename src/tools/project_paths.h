// The project and Skill files the tools reach by short references: the Skills folder, a
// project's Workflows folder, the listings of sources, workflows, scripts and Skills, and the
// resolvers that turn one reference into exactly one listed entry. Static functions only:
// every call reads the disk afresh. Any thread. Folder walks never follow a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One project source, workflow, Skill or script.
struct ProjectWorkflowInfo {
    std::string name;        // shown to the user and matched by references
    std::string path;        // the entry's file (WORKFLOW.md, SKILL.md, the source, the script)
    uint64_t size_bytes = 0; // 0 when the size cannot be read
};

class ProjectPaths {
public:
    static std::string GetSkillsFolder();
    static std::string GetWorkflowsFolder(const std::string& projectRoot);
    // The Skills folder is created when missing and, once per run, older flat layouts are
    // converted into one folder per entry.
    static bool EnsureSkillsFolder();

    // Listings, sorted by name in byte order.
    static std::vector<ProjectWorkflowInfo> ListProjectSources(const std::string& projectRoot);
    static std::vector<ProjectWorkflowInfo> ListProjectWorkflows(const std::string& projectRoot);
    static std::vector<ProjectWorkflowInfo> ListProjectWorkflowScripts(const std::string& projectRoot);
    static std::vector<ProjectWorkflowInfo> ListSkills();

    // Short references to exactly one entry; false with the reason in error.
    static bool ResolveProjectSource(const std::string& projectRoot, const std::string& reference,
                                     ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveProjectWorkflow(const std::string& projectRoot, const std::string& reference,
                                       ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveProjectWorkflowScript(const std::string& projectRoot, const std::string& reference,
                                             ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveSkill(const std::string& reference, ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveSkillScript(const std::string& reference, ProjectWorkflowInfo& out,
                                   std::string& error);
};
