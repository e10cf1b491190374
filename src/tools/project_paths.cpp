// Listings of project sources, workflows, scripts and Skills, and the resolvers that turn one
// short reference into exactly one listed entry.
#include "tools/project_paths.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "tools/project_files.h"
#include "tools/workflow_layout.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using namespace cw_projects;

namespace {

using Entries = std::vector<ProjectWorkflowInfo>;

// A file or folder that is not a symbolic link.
bool IsRealEntry(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(fs::path(path), ec);
    return !ec && (fs::is_regular_file(status) || fs::is_directory(status));
}

bool IsRealFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(fs::path(path), ec));
}

void SortByName(Entries& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const ProjectWorkflowInfo& a, const ProjectWorkflowInfo& b) { return a.name < b.name; });
}

ProjectWorkflowInfo MakeEntry(const std::string& name, const std::string& path) {
    return {name, path, FileSizeOrZero(path)};
}

void AppendPythonFiles(const std::string& folder, Entries& out) {
    for (const FolderEntry& entry : ListFolder(folder))
        if (!entry.isFolder && EndsWithAsciiNoCase(entry.name, ".py"))
            out.push_back(MakeEntry(entry.name, JoinPath(folder, entry.name)));
}

Entries ListContractFolders(const std::string& folder, const std::string& contractFile) {
    Entries entries;
    for (const FolderEntry& sub : ListFolder(folder)) {
        if (!sub.isFolder)
            continue;
        const std::string contract = JoinPath(JoinPath(folder, sub.name), contractFile);
        if (IsRealEntry(contract))
            entries.push_back(MakeEntry(sub.name + ".workflow.md", contract));
    }
    SortByName(entries);
    return entries;
}

Entries ListContractScripts(const std::string& folder, const std::string& contractFile) {
    Entries entries;
    AppendPythonFiles(folder, entries);
    for (const FolderEntry& sub : ListFolder(folder)) {
        if (!sub.isFolder)
            continue;
        const std::string subFolder = JoinPath(folder, sub.name);
        if (!IsRealEntry(JoinPath(subFolder, contractFile)))
            continue;
        AppendPythonFiles(subFolder, entries);
        const std::string scripts = JoinPath(subFolder, "scripts");
        if (IsRealFolder(scripts))
            AppendPythonFiles(scripts, entries);
    }
    SortByName(entries);
    return entries;
}

// --- Reference normalising ---

std::string TrimAndUnquoteReference(const std::string& text) {
    std::string t = TrimAsciiSpaces(text);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    return TrimAsciiSpaces(t);
}

std::string NormalizeReferenceSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.compare(0, 2, "./") == 0)
        text.erase(0, 2);
    return text;
}

const std::vector<const char*> kSourcePrefixes = {"sources/", "source/", "project sources/",
                                                  "project source/"};
const std::vector<const char*> kWorkflowPrefixes = {
    "skills/", "skill/", "workflows/", "workflow/", "project workflows/", "project workflow/"};
const std::vector<const char*> kScriptPrefixes = {"skill scripts/",
                                                  "skill script/",
                                                  "skills/",
                                                  "skill/",
                                                  "workflow scripts/",
                                                  "workflow script/",
                                                  "project workflow scripts/",
                                                  "project workflow script/",
                                                  "workflows/",
                                                  "workflow/",
                                                  "project workflows/",
                                                  "project workflow/"};

std::string NormalizeReference(const std::string& reference, const std::vector<const char*>& prefixes) {
    std::string ref = NormalizeReferenceSlashes(TrimAndUnquoteReference(reference));
    for (;;) {
        const std::string lower = ToLowerAscii(ref);
        bool removed = false;
        for (const char* prefix : prefixes) {
            const std::string p(prefix);
            if (lower.compare(0, p.size(), p) == 0) {
                ref.erase(0, p.size());
                removed = true;
                break;
            }
        }
        if (!removed)
            return TrimAsciiSpaces(ref);
    }
}

struct RefusalTexts {
    const char* blank;
    const char* notReference;
};

// The refusals every resolver applies first; true when the reference may be matched.
bool PassesSharedRefusals(const std::string& ref, const RefusalTexts& texts, std::string& error) {
    if (ref.empty()) {
        error = texts.blank;
        return false;
    }
    if (ref.find(':') != std::string::npos || ref.front() == '/') {
        error = texts.notReference;
        return false;
    }
    return true;
}

// --- Matching ---

std::string LowerStem(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string stem, extension;
    SplitStemExtension(last, stem, extension);
    return ToLowerAscii(stem);
}

std::string LowerWorkflowStem(const std::string& name) {
    std::string stem = LowerStem(name);
    const std::string suffix = ".workflow";
    if (stem.size() >= suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.erase(stem.size() - suffix.size());
    return stem;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Paths compare exactly: two names differing only in case are two files here.
void AddUniqueMatch(Entries& matches, const ProjectWorkflowInfo& entry) {
    for (const ProjectWorkflowInfo& m : matches)
        if (m.path == entry.path)
            return;
    matches.push_back(entry);
}

using Tier = bool (*)(const ProjectWorkflowInfo& entry, const std::string& key, const std::string& stemKey);

enum class TierResult { None, One, Many };

// Runs the tiers in order: the first tier with any match decides.
TierResult MatchTiers(const Entries& entries, const std::vector<Tier>& tiers, const std::string& key,
                      const std::string& stemKey, ProjectWorkflowInfo& out) {
    for (Tier tier : tiers) {
        Entries matches;
        for (const ProjectWorkflowInfo& entry : entries)
            if (tier(entry, key, stemKey))
                AddUniqueMatch(matches, entry);
        if (matches.size() == 1) {
            out = matches.front();
            return TierResult::One;
        }
        if (matches.size() > 1)
            return TierResult::Many;
    }
    return TierResult::None;
}

bool MatchWithLabel(const Entries& entries, const std::vector<Tier>& tiers, const std::string& reference,
                    const std::string& stemKey, const std::string& label, ProjectWorkflowInfo& out,
                    std::string& error) {
    if (entries.empty()) {
        error = "No matching " + label + " found.";
        return false;
    }
    const std::string key = ToLowerAscii(NormalizeReferenceSlashes(reference));
    switch (MatchTiers(entries, tiers, key, stemKey, out)) {
    case TierResult::One:
        return true;
    case TierResult::Many:
        error = label + " reference is ambiguous: " + reference;
        return false;
    case TierResult::None:
        break;
    }
    error = "No matching " + label + " found: " + reference;
    return false;
}

bool MatchContractEntry(const Entries& entries, const std::string& reference, const std::string& label,
                        ProjectWorkflowInfo& out, std::string& error) {
    static const std::vector<Tier> tiers = {
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return ToLowerAscii(e.name) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return LowerWorkflowStem(e.name) == key || LowerStem(e.name) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return Contains(ToLowerAscii(e.name), key) || Contains(LowerStem(e.name), key) ||
                   Contains(LowerWorkflowStem(e.name), key);
        }};
    return MatchWithLabel(entries, tiers, reference, "", label, out, error);
}

bool MatchScriptEntry(const Entries& entries, const std::string& reference, const std::string& label,
                      ProjectWorkflowInfo& out, std::string& error) {
    static const std::vector<Tier> tiers = {
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return ToLowerAscii(e.name) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string&, const std::string& stemKey) {
            return LowerStem(e.name) == stemKey;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string& stemKey) {
            return Contains(ToLowerAscii(e.name), key) || Contains(LowerStem(e.name), stemKey);
        }};
    return MatchWithLabel(entries, tiers, reference, LowerStem(reference), label, out, error);
}

bool MatchSource(const Entries& entries, const std::string& reference, ProjectWorkflowInfo& out,
                 std::string& error) {
    static const std::vector<Tier> tiers = {
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return ToLowerAscii(e.name) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return ToLowerAscii(NormalizeReferenceSlashes(e.name)) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return LowerStem(e.name) == key;
        },
        [](const ProjectWorkflowInfo& e, const std::string& key, const std::string&) {
            return Contains(ToLowerAscii(e.name), key) || Contains(LowerStem(e.name), key);
        }};
    const std::string key = ToLowerAscii(NormalizeReferenceSlashes(reference));
    switch (MatchTiers(entries, tiers, key, "", out)) {
    case TierResult::One:
        return true;
    case TierResult::Many:
        error = "Project source reference is ambiguous: " + reference;
        return false;
    case TierResult::None:
        break;
    }
    error = "No matching project source found in Sources/: " + reference;
    return false;
}

// Appends ".py" to a name without any dot; false when the result is not a .py name.
bool CompleteScriptName(std::string& name) {
    if (name.find('.') == std::string::npos)
        name += ".py";
    return EndsWithAsciiNoCase(name, ".py");
}

// Every resolver starts from cleared outputs.
bool Fail(ProjectWorkflowInfo& out, std::string& error, const std::string& message) {
    out = ProjectWorkflowInfo();
    error = message;
    return false;
}

} // namespace

std::string ProjectPaths::GetSkillsFolder() {
    return JoinPath(GetUserRoot(), "Skills");
}

std::string ProjectPaths::GetWorkflowsFolder(const std::string& projectRoot) {
    return JoinPath(projectRoot, "Workflows");
}

bool ProjectPaths::EnsureSkillsFolder() {
    const std::string folder = GetSkillsFolder();
    if (!IsExistingFolder(folder) && !CreateAppFolder(folder))
        return false;
    ConvertSkillsFolderOnce(folder);
    return true;
}

std::vector<ProjectWorkflowInfo> ProjectPaths::ListProjectSources(const std::string& projectRoot) {
    Entries entries;
    if (projectRoot.empty())
        return entries;
    const std::string sources = JoinPath(projectRoot, "Sources");
    for (const FolderEntry& entry : ListFolder(sources))
        if (!entry.isFolder)
            entries.push_back(MakeEntry(entry.name, JoinPath(sources, entry.name)));
    SortByName(entries);
    return entries;
}

std::vector<ProjectWorkflowInfo> ProjectPaths::ListProjectWorkflows(const std::string& projectRoot) {
    if (projectRoot.empty())
        return {};
    ConvertWorkflowsFolderOnce(projectRoot);
    return ListContractFolders(GetWorkflowsFolder(projectRoot), "WORKFLOW.md");
}

std::vector<ProjectWorkflowInfo> ProjectPaths::ListProjectWorkflowScripts(const std::string& projectRoot) {
    if (projectRoot.empty())
        return {};
    ConvertWorkflowsFolderOnce(projectRoot);
    return ListContractScripts(GetWorkflowsFolder(projectRoot), "WORKFLOW.md");
}

std::vector<ProjectWorkflowInfo> ProjectPaths::ListSkills() {
    EnsureSkillsFolder();
    return ListContractFolders(GetSkillsFolder(), "SKILL.md");
}

bool ProjectPaths::ResolveProjectSource(const std::string& projectRoot, const std::string& reference,
                                          ProjectWorkflowInfo& out, std::string& error) {
    out = ProjectWorkflowInfo();
    error.clear();
    const std::string ref = NormalizeReference(reference, kSourcePrefixes);
    if (!PassesSharedRefusals(ref, {"Project source reference is blank.", "Not a project source reference."},
                              error))
        return false;
    const Entries entries = ListProjectSources(projectRoot);
    if (entries.empty())
        return Fail(out, error, "This project has no source files in Sources/.");
    return MatchSource(entries, ref, out, error);
}

bool ProjectPaths::ResolveProjectWorkflow(const std::string& projectRoot, const std::string& reference,
                                            ProjectWorkflowInfo& out, std::string& error) {
    out = ProjectWorkflowInfo();
    error.clear();
    const std::string ref = NormalizeReference(reference, kWorkflowPrefixes);
    if (!PassesSharedRefusals(
            ref, {"Project workflow reference is blank.", "Not a project workflow reference."}, error))
        return false;
    const Entries entries = ListProjectWorkflows(projectRoot);
    if (entries.empty())
        return Fail(out, error, "This project has no workflow files in Workflows/.");
    return MatchContractEntry(entries, ref, "project workflow", out, error);
}

bool ProjectPaths::ResolveSkill(const std::string& reference, ProjectWorkflowInfo& out,
                                  std::string& error) {
    out = ProjectWorkflowInfo();
    error.clear();
    const std::string ref = NormalizeReference(reference, kWorkflowPrefixes);
    if (!PassesSharedRefusals(ref, {"Skill reference is blank.", "Not a Skill reference."}, error))
        return false;
    const Entries entries = ListSkills();
    if (entries.empty())
        return Fail(out, error, "There are no Skill files in Coralwing\\Skills.");
    return MatchContractEntry(entries, ref, "Skill", out, error);
}

bool ProjectPaths::ResolveProjectWorkflowScript(const std::string& projectRoot,
                                                  const std::string& reference, ProjectWorkflowInfo& out,
                                                  std::string& error) {
    out = ProjectWorkflowInfo();
    error.clear();
    const std::string ref = NormalizeReference(reference, kScriptPrefixes);
    if (!PassesSharedRefusals(
            ref, {"Project workflow script reference is blank.", "Not a project workflow script reference."},
            error))
        return false;
    std::string folderPart;
    std::string script = ref;
    const size_t firstSlash = ref.find('/');
    if (firstSlash != std::string::npos) {
        folderPart = ref.substr(0, firstSlash);
        script = ref.substr(ref.rfind('/') + 1);
        if (script.empty())
            return Fail(out, error,
                        "Project workflow script path must end in a script filename, e.g. "
                        "Workflows\\<folder>\\<script>.py.");
    }
    if (!CompleteScriptName(script))
        return Fail(out, error, "Project workflow scripts must be .py files.");
    const Entries entries = ListProjectWorkflowScripts(projectRoot);
    if (entries.empty())
        return Fail(
            out, error,
            "This project has no runnable workflow scripts (.py) in Workflows/ \xE2\x80\x94 checked flat "
            "files, workflow folders, and their scripts\\ subfolders. Create one with python_create_script.");
    if (!MatchScriptEntry(entries, script, "project workflow script", out, error))
        return false;
    if (!folderPart.empty()) {
        std::string path = ToLowerAscii(out.path);
        std::replace(path.begin(), path.end(), '/', '\\');
        if (!Contains(path, "\\" + ToLowerAscii(folderPart) + "\\")) {
            const std::string found = out.path;
            return Fail(out, error,
                        "Project workflow script " + script + " resolved outside the requested Workflows\\" +
                            folderPart + "\\ folder (found: " + found + "). Use the bare form " + script +
                            " or the script's absolute path.");
        }
    }
    return true;
}

bool ProjectPaths::ResolveSkillScript(const std::string& reference, ProjectWorkflowInfo& out,
                                        std::string& error) {
    out = ProjectWorkflowInfo();
    error.clear();
    std::string ref = NormalizeReference(reference, kScriptPrefixes);
    if (!PassesSharedRefusals(ref, {"Skill script reference is blank.", "Not a Skill script reference."},
                              error))
        return false;
    if (ref.find_first_of("/\\") != std::string::npos)
        return Fail(out, error, "Skill script reference must be a filename, not a nested path.");
    if (!CompleteScriptName(ref))
        return Fail(out, error, "Skill scripts must be .py files.");
    EnsureSkillsFolder();
    const Entries entries = ListContractScripts(GetSkillsFolder(), "SKILL.md");
    if (entries.empty())
        return Fail(out, error, "There are no Python Skill scripts in Coralwing\\Skills.");
    return MatchScriptEntry(entries, ref, "Skill script", out, error);
}
