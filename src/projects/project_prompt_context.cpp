#include "projects/project_prompt_context.h"

#include "app/app_folders.h"
#include "app/number_text.h"
#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "tools/skill_contract.h"
#include "tools/web/notes_index.h"
#include "tools/web/user_notes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace {

const size_t kListedEntries = 30;
const int64_t kSnapshotReuseNs = 2000000000;

uint64_t Combine(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

const uint64_t kFingerprintSeed = 0xC0DA1F15C0DA1F15ull;

uint64_t EntryHash(uint64_t h, const std::string& name, const std::string& path, uint64_t size) {
    h = Combine(h, StableHash64(name));
    h = Combine(h, StableHash64(path));
    h = Combine(h, size);
    return Combine(h, ProjectPromptContext::LastWriteTimeOrZero(path));
}

uint64_t ListFingerprint(const std::vector<ProjectWorkflowInfo>& entries) {
    uint64_t h = Combine(kFingerprintSeed, entries.size());
    for (size_t i = 0; i < entries.size() && i < kListedEntries; ++i)
        h = EntryHash(h, entries[i].name, entries[i].path, entries[i].size_bytes);
    return h;
}

uint64_t ListFingerprint(const std::vector<NoteFile>& notes) {
    uint64_t h = Combine(kFingerprintSeed, notes.size());
    for (const NoteFile& note : notes)
        h = EntryHash(h, note.relativeName, note.path, note.size);
    return h;
}

std::string SkillsFolderPath() {
    return JoinPath(GetUserRoot(), "Skills");
}

void AppendSkillsBlock(std::ostringstream& out, const std::vector<ProjectWorkflowInfo>& skills) {
    if (skills.empty())
        return;
    out << "Coralwing Skills (cross-project; available even when no project is attached):\n"
        << "  Folder: " << SkillsFolderPath() << "\n"
        << "  Skill execution grounding rule: when the user asks to use, run, invoke, or continue a named "
           "Skill, "
           "the first tool call for that Skill request MUST read the listed SKILL.md contract path, even if "
           "that "
           "Skill was just drafted or used earlier in this same chat. Do not run a Skill helper, PowerShell "
           "step, "
           "or one-off replacement before reading the saved Skill contract.\n"
        << "  After the saved SKILL.md is read, treat that contract and the saved files in the Skill folder "
           "as the "
           "source of truth. Do not substitute temporary workspace scripts, design-time test scripts, or "
           "remembered "
           "helper names from an earlier Skill-design conversation unless the saved SKILL.md explicitly "
           "directs "
           "that exact file.\n"
        << "  Use a Skill by reading its SKILL.md contract first, then following its steps using normal "
           "tools and "
           "approval rules. python_run_script can run a Skill's .py helper (same folder or its scripts "
           "subfolder) "
           "by filename or in-lane path. If the helper needs runtime inputs, put the helper filename/path on "
           "the "
           "first args line and each optional command-line argument on its own later line; never call "
           "python_run_script with only data arguments and no .py script filename/path. Skill helper scripts "
           "are "
           "files, not tool names: never call the .py filename or Skill name directly as a tool. If an "
           "active "
           "project has a project workflow with the same name, the project workflow takes precedence.\n"
        << "  A helper created during Skill setup is a complete runnable implementation, not a scaffold: run "
           "it as "
           "the contract says once the inputs are known. Do not edit or overwrite it before first use; "
           "repair it "
           "only after a concrete failure or when the user asks to revise the Skill, and do not replace it "
           "with a "
           "one-off workspace script.\n"
        << "  Skills (read the listed SKILL.md contract path before using one):\n";
    for (size_t i = 0; i < skills.size() && i < kListedEntries; ++i) {
        const ProjectWorkflowInfo& skill = skills[i];
        out << "    - " << ProjectPromptContext::SkillFolderName(skill) << " contract ("
            << FormatEntrySize(skill.size_bytes) << ")\n"
            << "      SKILL.md: " << skill.path << "\n";
        const std::string description =
            ParseSkillFrontMatter(ReadSkillFileHead(skill.path), "description", 500);
        if (!description.empty())
            out << "      Description: " << description << "\n";
    }
    if (skills.size() > kListedEntries)
        out << "    - (" << (skills.size() - kListedEntries)
            << " more Skills not listed -- ls the Skills folder to see them all)\n";
}

void AppendListing(std::ostringstream& out, const std::vector<ProjectWorkflowInfo>& entries, const char* none,
                   const char* header) {
    if (entries.empty()) {
        out << none;
        return;
    }
    out << header;
    for (size_t i = 0; i < entries.size() && i < kListedEntries; ++i)
        out << "    - " << entries[i].name << " (" << FormatEntrySize(entries[i].size_bytes) << ")\n"
            << "      " << entries[i].path << "\n";
}

} // namespace

struct ProjectPromptContext::Listings {
    std::vector<ProjectWorkflowInfo> skills;
    std::vector<NoteFile> notes;
    std::string root; // the project the three listings below belong to
    std::vector<ProjectWorkflowInfo> sources;
    std::vector<ProjectWorkflowInfo> workflows;
    std::vector<ProjectWorkflowInfo> scripts;
};

std::string FormatEntrySize(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1048576)
        return FormatFixedWithUnit(double(bytes) / 1024.0, "KB", 1);
    if (bytes < 1073741824)
        return FormatFixedWithUnit(double(bytes) / 1048576.0, "MB", 1);
    return FormatFixedWithUnit(double(bytes) / 1073741824.0, "GB", 1);
}

ProjectPromptContext::ProjectPromptContext(ChatHistory* const* historySlot, Clock clock)
    : m_historySlot(historySlot), m_clock(std::move(clock)), m_listings(std::make_unique<Listings>()) {}

ProjectPromptContext::~ProjectPromptContext() = default;

int64_t ProjectPromptContext::Now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t ProjectPromptContext::LastWriteTimeOrZero(const std::string& path) {
    if (path.empty())
        return 0;
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(std::filesystem::path(path), ec);
    if (ec)
        return 0;
    const uint64_t stamp = uint64_t(when.time_since_epoch().count());
    return stamp == 0 ? 1 : stamp;
}

std::string ProjectPromptContext::SkillFolderName(const ProjectWorkflowInfo& skill) {
    std::string path = skill.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return skill.name;
    const size_t before = path.rfind('/', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string folder = path.substr(start, last - start);
    return folder.empty() ? skill.name : folder;
}

ProjectPromptSnapshot ProjectPromptContext::TakeSnapshot() {
    const int64_t now = Now();
    ProjectPromptSnapshot s;
    const ChatHistory* history = m_historySlot ? *m_historySlot : nullptr;
    if (history && !history->m_projectId.empty() && IsUsableProjectRoot(history->m_projectRoot)) {
        s.attached = true;
        s.root = history->m_projectRoot;
        s.name = history->m_projectName;
    }
    // A fresh snapshot is reused only for the same project: another conversation's project
    // (or none) takes a new one at once.
    if (m_snapshotValid && now - m_snapshotTime < kSnapshotReuseNs && s.attached == m_snapshot.attached &&
        s.root == m_snapshot.root && s.name == m_snapshot.name)
        return m_snapshot;

    Listings& l = *m_listings;
    const std::string skillsFolder = SkillsFolderPath();
    s.stamps[0] = LastWriteTimeOrZero(skillsFolder);
    l.skills = ProjectManager::ListSkills();
    s.stamps[1] = ListFingerprint(l.skills);
    s.stamps[2] = LastWriteTimeOrZero(GetNotesFolder());
    l.notes = ListNoteFiles();
    s.stamps[3] = ListFingerprint(l.notes);
    s.stamps[4] = LastWriteTimeOrZero(JoinPath(GetUserDataRoot(), "NOTES.md"));
    l.sources.clear();
    l.workflows.clear();
    l.scripts.clear();
    l.root.clear();
    if (s.attached) {
        s.stamps[5] = LastWriteTimeOrZero(JoinPath(s.root, "project.json"));
        s.stamps[6] = LastWriteTimeOrZero(JoinPath(s.root, "PROJECT.md"));
        s.stamps[7] = LastWriteTimeOrZero(JoinPath(s.root, "Sources"));
        l.sources = ProjectManager::ListProjectSources(s.root);
        l.workflows = ProjectManager::ListProjectWorkflows(s.root);
        l.scripts = ProjectManager::ListProjectWorkflowScripts(s.root);
        s.stamps[8] = ListFingerprint(l.sources);
        s.stamps[9] = LastWriteTimeOrZero(JoinPath(s.root, "Workflows"));
        s.stamps[10] = ListFingerprint(l.workflows);
        s.stamps[11] = ListFingerprint(l.scripts);
        l.root = s.root;
    }
    m_snapshot = s;
    m_snapshotTime = now;
    m_snapshotValid = true;
    return s;
}

std::string ProjectPromptContext::GetPromptBlock() {
    const ProjectPromptSnapshot s = TakeSnapshot();
    if (m_blockValid && s == m_blockKey)
        return m_blockText;
    m_blockText = BuildPromptBlock(s);
    m_blockKey = s;
    m_blockValid = true;
    return m_blockText;
}

std::string ProjectPromptContext::BuildPromptBlock(const ProjectPromptSnapshot& s) {
    std::ostringstream out;
    AppendSkillsBlock(out, m_listings->skills);
    out << BuildNotesIndex(m_listings->notes);
    if (!s.attached)
        return out.str();

    const std::string& root = s.root;
    std::string contract, note;
    const bool loaded = ProjectManager::ReadProjectContract(root, contract, note);
    out << "Active project:\n"
        << "  Name: " << s.name << "\n"
        << "  Root: " << root << "\n"
        << "  PROJECT.md: " << JoinPath(root, "PROJECT.md") << "\n"
        << "  Sources folder: " << JoinPath(root, "Sources") << "\n"
        << "  Project Workflows folder: " << JoinPath(root, "Workflows") << "\n"
        << "  This is a long-lived project folder attached to the current chat. Chat workspace files remain "
           "separate from project files.\n"
        << "  PROJECT.md is loaded into this system prompt on every request while the project is attached. "
           "Treat "
           "it as the project contract for project-related work.\n"
        << "  Project-relative paths are supported by tools for the standard project lanes: Inputs\\, "
           "Outputs\\, "
           "Workflows\\, Sources\\, Templates\\, PROJECT.md, and project.json resolve under the active "
           "project "
           "root. Use those short project-relative paths for durable project files instead of writing them "
           "to the "
           "chat workspace.\n"
        << "  The active project root is an allowed write root for write/mkdir/edit/delete. Other arbitrary "
           "relative paths still resolve against the chat workspace, so prefer the standard project lane "
           "prefixes "
           "above for project files.\n"
        << "  Follow PROJECT.md for project-related requests. For unrelated general questions or casual "
           "chat, "
           "answer normally and do not force the request into this project.\n"
        << "  Do not invent project sources, templates, workflows, or policies that are not provided. Do not "
           "modify PROJECT.md or other project files unless the user explicitly asks.\n"
        << "  Project-aware file use: when the user asks to inspect, summarize, open, extract, report on, or "
           "fill "
           "a file that appears in Project Sources, use the listed project source path or the source "
           "filename "
           "with the appropriate read/open/helper tool. Source files are read-only reference inputs; "
           "built-in "
           "helper artifacts still save to the chat folder unless a project workflow or the user explicitly "
           "asks "
           "for a project output path.\n"
        << "  Project workflows: workflow files are reusable Markdown instruction plans in Workflows/. When "
           "the "
           "user asks to run or use a workflow, read the relevant workflow file first, then follow its steps "
           "using normal tools and approval rules. A workflow file is not automatic code execution by "
           "itself.\n"
        << "  Project workflow Python scripts: optional .py helper scripts may live in Workflows/. Do not "
           "run a "
           "project workflow script unless the workflow file or user request calls for it. python_run_script "
           "can "
           "run an active project's workflow script by filename or in-lane path; if the script needs runtime "
           "inputs, put the script filename/path on the first args line and each optional command-line "
           "argument "
           "on its own later line. read/open/ls/write/edit/delete/mkdir can use Workflows\\... "
           "project-relative "
           "paths; scripts run from the conversation workspace and can infer the project root from their own "
           "file path.\n"
        << "  Notes about this project live in the user's Notes folder (see User notes), in "
           "projects\\<project "
           "name>.md -- not in the project folder.\n";

    const bool fromSnapshot = m_listings->root == root;
    const auto sources = fromSnapshot ? m_listings->sources : ProjectManager::ListProjectSources(root);
    const auto workflows = fromSnapshot ? m_listings->workflows : ProjectManager::ListProjectWorkflows(root);
    const auto scripts =
        fromSnapshot ? m_listings->scripts : ProjectManager::ListProjectWorkflowScripts(root);
    AppendListing(
        out, sources, "  Project sources: none attached yet.\n",
        "  Project source files in Sources/ (names and paths only; use tools/helpers to inspect contents "
        "when needed):\n");
    AppendListing(
        out, workflows, "  Project workflows: none created yet.\n",
        "  Project workflow files in Workflows/ (read the workflow file before running/using it):\n");
    AppendListing(
        out, scripts, "  Project workflow Python scripts: none created yet.\n",
        "  Project workflow Python scripts in Workflows/ (run only after reading the matching workflow "
        "and only when needed):\n");

    if (loaded) {
        out << "\nProject contract loaded from PROJECT.md:\n"
            << "--- PROJECT.md START ---\n"
            << contract;
        if (contract.empty() || contract.back() != '\n')
            out << "\n";
        out << "--- PROJECT.md END ---\n";
        if (!note.empty())
            out << "Project contract note: " << note << "\n";
    } else {
        out << "PROJECT.md was not loaded";
        if (!note.empty())
            out << ": " << note;
        out << "\n";
    }
    return out.str();
}

ProjectFileCounts ProjectPromptContext::CountProjectFiles(const std::string& root) {
    const int64_t now = Now();
    if (m_countsValid && m_countsRoot == root && now - m_countsTime < kSnapshotReuseNs)
        return m_counts;
    ProjectFileCounts counts;
    if (m_snapshotValid && !root.empty() && m_listings->root == root &&
        now - m_snapshotTime < kSnapshotReuseNs) {
        counts.sources = int32_t(m_listings->sources.size());
        counts.workflows = int32_t(m_listings->workflows.size());
        counts.scripts = int32_t(m_listings->scripts.size());
    } else {
        counts.sources = int32_t(ProjectManager::ListProjectSources(root).size());
        counts.workflows = int32_t(ProjectManager::ListProjectWorkflows(root).size());
        counts.scripts = int32_t(ProjectManager::ListProjectWorkflowScripts(root).size());
    }
    m_counts = counts;
    m_countsRoot = root;
    m_countsTime = now;
    m_countsValid = true;
    return counts;
}

void ProjectPromptContext::Invalidate() {
    m_blockValid = false;
    m_snapshotValid = false;
    m_countsValid = false;
}
