// The once-per-run conversion of older flat layouts into one folder per entry.
#include "tools/workflow_layout.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/project_files.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

using namespace cw_projects;

namespace {

const char kFlatSuffix[] = ".workflow.md";
// Must equal the length of kFlatSuffix without its terminator, as stems are cut by this count.
const size_t kFlatSuffixLength = 12;

std::mutex& MigrationMutex() {
    static std::mutex mutex;
    return mutex;
}

// Normalized keys of the folders already claimed in this process; touch it only while holding
// MigrationMutex.
std::set<std::string>& ClaimedFolders() {
    static std::set<std::string> claimed;
    return claimed;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    int error = 0;
    return cw_platform::MoveNoReplace(from, to, error);
}

// Skill files of the older layout kept directly in <user root>/Workflows.
void MoveLegacyWorkflowFiles(const std::string& skillsFolder) {
    const std::string oldFolder = JoinPath(GetUserRoot(), "Workflows");
    // When both paths name the same folder, there is nothing to move.
    if (skillsFolder.empty() || oldFolder.empty() ||
        NormalizeFolderKey(skillsFolder) == NormalizeFolderKey(oldFolder))
        return;
    if (!IsExistingFolder(oldFolder))
        return;
    for (const FolderEntry& entry : ListFolder(oldFolder)) {
        // Scripts come along because the later conversion looks for them beside their contract
        // file.
        if (entry.isFolder ||
            !(EndsWithAsciiNoCase(entry.name, kFlatSuffix) || EndsWithAsciiNoCase(entry.name, ".py")))
            continue;
        const std::string target = JoinPath(skillsFolder, entry.name);
        // A name already present in the skills folder wins; the old file stays where it is.
        if (!PathTaken(target))
            MoveWithoutReplacing(JoinPath(oldFolder, entry.name), target);
    }
}

void ConvertFlatWorkflowFiles(const std::string& folder, const std::string& contractFile) {
    if (!IsExistingFolder(folder))
        return;
    // Names are collected first, since the loop below adds folders to the one being listed.
    std::vector<std::string> names;
    for (const FolderEntry& entry : ListFolder(folder))
        if (!entry.isFolder && EndsWithAsciiNoCase(entry.name, kFlatSuffix))
            names.push_back(entry.name);
    for (const std::string& name : names) {
        // "Deploy.workflow.md" has 18 characters, so the stem is the first 6, "Deploy". A file
        // named just ".workflow.md" keeps its full name, which makes the new folder's path the
        // file's own, and it is skipped as taken.
        const std::string stem =
            name.size() == kFlatSuffixLength ? name : name.substr(0, name.size() - kFlatSuffixLength);
        const std::string newFolder = JoinPath(folder, stem);
        if (PathTaken(newFolder) || !MakeFolders(newFolder))
            continue;
        // The script follows only once the contract file has moved, so a failed move leaves the
        // pair together.
        if (MoveWithoutReplacing(JoinPath(folder, name), JoinPath(newFolder, contractFile))) {
            const std::string script = JoinPath(folder, stem + ".py");
            if (PathTaken(script))
                MoveWithoutReplacing(script, JoinPath(newFolder, stem + ".py"));
        } else {
            std::error_code ec; // only an empty folder goes
            // A leftover folder would count as taken and block this entry in a later run.
            std::filesystem::remove(std::filesystem::path(newFolder), ec);
        }
    }
}

} // namespace

// True for the first caller per folder in this process. A missing folder is not claimed, so it can
// still be converted once it exists. The claim precedes the work and is not given back if a move
// fails.
bool ClaimFolderMigration(const std::string& folder) {
    if (!IsExistingFolder(folder))
        return false;
    const std::string key = NormalizeFolderKey(folder);
    std::lock_guard<std::mutex> lock(MigrationMutex());
    return ClaimedFolders().insert(key).second;
}

void ConvertWorkflowsFolderOnce(const std::string& projectRoot) {
    if (projectRoot.empty())
        return;
    const std::string workflows = JoinPath(projectRoot, "Workflows");
    if (ClaimFolderMigration(workflows))
        ConvertFlatWorkflowFiles(workflows, "WORKFLOW.md");
}

void ConvertSkillsFolderOnce(const std::string& skillsFolder) {
    if (ClaimFolderMigration(skillsFolder)) {
        // Must run first, so the files it brings in are converted by the next call.
        MoveLegacyWorkflowFiles(skillsFolder);
        ConvertFlatWorkflowFiles(skillsFolder, "SKILL.md");
    }
}

