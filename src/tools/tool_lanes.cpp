#include "tools/tool_lanes.h"

#include "app/app_folders.h"
#include "app/ascii_text.h"
#include "app/text_utils.h"
#include "tools/project_paths.h"
#include "tools/tool_paths.h"

#include <initializer_list>

namespace {

using Lookup = bool (*)(const std::string& projectRoot, const std::string& reference,
                        ProjectWorkflowInfo& out, std::string& error);

// The shared pattern of the reference rewriters: one-line, non-empty, not an existing path,
// then the look-up's file path or the argument unchanged.
std::string RewriteReference(const std::string& args, const ToolContext& context, bool needsProject,
                             Lookup lookup) {
    const std::string trimmed = TrimWhitespace(args);
    if (trimmed.empty() || HasLineBreak(trimmed))
        return args;
    if (needsProject && context.projectRoot.empty())
        return args;
    if (ResolvesToExistingPath(trimmed, context))
        return args;
    ProjectWorkflowInfo entry;
    std::string error; // a miss leaves the argument to the tool, which words its own error
    if (lookup(context.projectRoot, trimmed, entry, error) && !entry.path.empty())
        return entry.path;
    return args;
}

bool LookupSkill(const std::string&, const std::string& reference, ProjectWorkflowInfo& out,
                 std::string& error) {
    return ProjectPaths::ResolveSkill(reference, out, error);
}

bool LookupSkillScript(const std::string&, const std::string& reference, ProjectWorkflowInfo& out,
                       std::string& error) {
    return ProjectPaths::ResolveSkillScript(reference, out, error);
}

bool IsOneOf(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (key == name)
            return true;
    return false;
}

// The project folder or file a listing key names; "" when the key is not a project lane.
std::string ProjectListingLane(const std::string& key, const std::string& projectRoot) {
    if (IsOneOf(key, {"sources", "source", "project sources", "project source", "project/sources",
                      "project/source"}))
        return JoinPath(projectRoot, "Sources");
    if (IsOneOf(key, {"workflows", "workflow", "project workflows", "project workflow", "project/workflows",
                      "project/workflow"}))
        return JoinPath(projectRoot, "Workflows");
    if (IsOneOf(key,
                {"inputs", "input", "project inputs", "project input", "project/inputs", "project/input"}))
        return projectRoot + "/Inputs";
    if (IsOneOf(key, {"outputs", "output", "project outputs", "project output", "project/outputs",
                      "project/output"}))
        return projectRoot + "/Outputs";
    if (IsOneOf(key, {"notes", "project notes", "project/notes"}))
        return projectRoot + "/Notes";
    if (IsOneOf(key, {"templates", "template", "project templates", "project template", "project/templates",
                      "project/template"}))
        return projectRoot + "/Templates";
    if (IsOneOf(key, {"project.md", "project/project.md"}))
        return projectRoot + "/PROJECT.md";
    if (IsOneOf(key, {"project.json", "project/project.json"}))
        return projectRoot + "/project.json";
    return {};
}

} // namespace

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string ReplaceFirstLine(const std::string& text, const std::string& newFirst) {
    const size_t br = text.find_first_of("\r\n");
    if (br == std::string::npos)
        return newFirst;
    return newFirst + text.substr(br); // the break as it was (CR LF, CR or LF) and the rest
}

bool ResolvesToExistingPath(const std::string& path, const ToolContext& context) {
    std::string resolved;
    if (!context.projectRoot.empty() && IsSafeProjectRelativePath(path))
        resolved = ResolveToolPath(path, context.projectRoot);
    if (resolved.empty())
        resolved = ResolveToolPath(path, context.cwd);
    return !resolved.empty() && (FileExists(resolved) || DirectoryExists(resolved));
}

std::string ResolveHelperSourcePath(const std::string& args, const ToolContext& context) {
    const std::string trimmed = TrimWhitespace(args);
    if (trimmed.empty() || HasLineBreak(trimmed))
        return args;
    bool viaLane = false;
    const std::string readable = ResolveReadablePath(trimmed, context.cwd, context.projectRoot, &viaLane);
    if (viaLane && !readable.empty())
        return readable;
    if (context.projectRoot.empty())
        return args;
    if (ResolvesToExistingPath(trimmed, context))
        return args;
    ProjectWorkflowInfo entry;
    std::string error;
    if (ProjectPaths::ResolveProjectSource(context.projectRoot, trimmed, entry, error) && !entry.path.empty())
        return entry.path;
    return args;
}

std::string ResolveProjectWorkflowPath(const std::string& args, const ToolContext& context) {
    return RewriteReference(args, context, true, &ProjectPaths::ResolveProjectWorkflow);
}

std::string ResolveProjectWorkflowScriptPath(const std::string& args, const ToolContext& context) {
    return RewriteReference(args, context, true, &ProjectPaths::ResolveProjectWorkflowScript);
}

std::string ResolveSkillPath(const std::string& args, const ToolContext& context) {
    return RewriteReference(args, context, false, &LookupSkill);
}

std::string ResolveSkillScriptPath(const std::string& args, const ToolContext& context) {
    return RewriteReference(args, context, false, &LookupSkillScript);
}

std::string ResolveLanePath(const std::string& args, const ToolContext& context) {
    for (auto rewrite : {&ResolveHelperSourcePath, &ResolveProjectWorkflowPath,
                         &ResolveProjectWorkflowScriptPath, &ResolveSkillPath}) {
        std::string rewritten = rewrite(args, context);
        if (rewritten != args)
            return rewritten;
    }
    return ResolveSkillScriptPath(args, context);
}

std::string ResolvePdfFillFormArgs(const std::string& args, const ToolContext& context) {
    const std::string path = TrimWhitespace(FirstLine(args));
    if (path.empty())
        return args;
    bool viaLane = false;
    const std::string readable = ResolveReadablePath(path, context.cwd, context.projectRoot, &viaLane);
    if (viaLane && !readable.empty())
        return ReplaceFirstLine(args, readable);
    if (context.projectRoot.empty() || ResolvesToExistingPath(path, context))
        return args;
    ProjectWorkflowInfo entry;
    std::string error;
    if (ProjectPaths::ResolveProjectSource(context.projectRoot, path, entry, error) && !entry.path.empty())
        return ReplaceFirstLine(args, entry.path);
    return args;
}

std::string ResolveListingPath(const std::string& args, const ToolContext& context) {
    const std::string trimmed = TrimWhitespace(args);
    if (trimmed.empty() || ResolvesToExistingPath(trimmed, context))
        return args;
    std::string key = ToLowerAscii(trimmed);
    for (char& c : key)
        if (c == '\\')
            c = '/';
    if (IsOneOf(key, {"skills", "skill", "global skills", "global skill", "coralwing skills"}))
        return JoinPath(GetUserRoot(), "Skills");
    if (context.projectRoot.empty())
        return ResolveLanePath(args, context);
    const std::string lane = ProjectListingLane(key, context.projectRoot);
    if (!lane.empty())
        return lane;
    if (IsSafeProjectRelativePath(trimmed)) {
        const std::string inProject = ResolveToolPath(trimmed, context.projectRoot);
        return inProject.empty() ? ResolveToolPath(trimmed, context.cwd) : inProject;
    }
    return ResolveLanePath(args, context);
}
