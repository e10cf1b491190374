/*
 * Decides which folders are searched or watched for files a run produces, and writes the argument
 * files handed to helpers. The root lists are built through AddUniquePath, so their order is that
 * of insertion and a folder reached by two routes appears once. Path comparisons rest on
 * PathIdentityKey and work on text, without asking the file system.
 */
#include "tools/process/helper_folders.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/workspace_paths.h"

#include <sys/stat.h>

std::string GetSharedFolder() {
    return JoinPath(GetUserRoot(), "Shared");
}

// stat follows links, so a link to a file counts and a dangling one does not. Everything that is
// not a folder counts, including pipes and devices.
bool IsExistingFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Backslashes become slashes before normalising, so both spellings of a path give one key. Use the
// key for comparing only, not for opening files.
std::string PathIdentityKey(const std::string& path) {
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    return NormalizePathKey(slashed);
}

bool IsPathInsideRoot(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty())
        return false;
    const std::string pathKey = PathIdentityKey(path);
    std::string rootKey = PathIdentityKey(root);
    if (pathKey.empty() || rootKey.empty())
        return false;
    if (pathKey == rootKey)
        return true;
    // The closing slash keeps siblings apart: with root "/a/b", "/a/b/c" is inside but "/a/bc" is
    // not.
    if (rootKey.back() != '/')
        rootKey += '/';
    return pathKey.size() > rootKey.size() && pathKey.compare(0, rootKey.size(), rootKey) == 0;
}

// The first spelling added is the one kept; a later equal path is dropped.
void AddUniquePath(std::vector<std::string>& list, const std::string& path) {
    if (path.empty())
        return;
    const std::string key = PathIdentityKey(path);
    for (const std::string& entry : list)
        if (PathIdentityKey(entry) == key)
            return;
    list.push_back(path);
}

std::vector<std::string> BuildArtifactRoots(const std::string& workingFolder,
                                            const std::string& projectRoot) {
    std::vector<std::string> roots;
    const std::string conversation = ConversationFolderFromWorkspace(workingFolder);
    AddUniquePath(roots, conversation.empty() ? GetSharedFolder() : conversation);
    AddUniquePath(roots, projectRoot);
    return roots;
}

std::vector<std::string> BuildPythonWatchRoots(const std::string& workingFolder,
                                               const std::string& projectRoot) {
    std::vector<std::string> roots;
    if (!workingFolder.empty()) {
        AddUniquePath(roots, workingFolder);
    } else {
        // Without a working folder the user's override wins over the default workspace.
        const std::string override = ReadWorkspaceFolderOverride();
        AddUniquePath(roots, override.empty() ? GetDefaultWorkspaceFolder() : override);
    }
    for (const char* name : {"Documents", "Spreadsheets", "PDFs", "Word", "Filled Forms"})
        AddUniquePath(roots, SharedSubfolder(workingFolder, name));
    AddUniquePath(roots, ConversationFolderFromWorkspace(workingFolder));
    // The test is needed here because AddUniquePath sees only the joined path, not whether
    // projectRoot was empty.
    if (!projectRoot.empty())
        for (const char* name : {"Outputs", "Documents", "Spreadsheets", "PDFs", "Word", "Filled Forms"})
            AddUniquePath(roots, JoinPath(projectRoot, name));
    return roots;
}

// argumentFilePath is set only once write, sync and close have all succeeded, and the file then
// stays for the caller. On failure it is empty and the partial file is removed.
bool WriteHelperArgumentFile(const std::string& kind, const std::string& content,
                             std::string& argumentFilePath, std::string& error) {
    argumentFilePath.clear();
    const std::string folder = JoinPath(GetPythonHelpersFolder(), "Args");
    CreateAppFolder(folder);
    const std::string target = JoinPath(folder, kind + ".json");
    std::string path;
    int fd = -1;
    if (!CreateUniqueTempFile(target, ".json", "helper-argument file", path, fd, error))
        return false;
    int code = 0;
    // Empty content skips the write but still yields a synced, empty file.
    if (!content.empty() && !cw_platform::WriteAll(fd, content.data(), content.size(), code)) {
        error = "Failed while writing helper-argument file: " + path + ", error=" + std::to_string(code);
    } else if (!cw_platform::SyncFile(fd, code)) {
        error = "Failed to flush helper-argument file: " + path + ", error=" + std::to_string(code);
    } else {
        int closeError = 0;
        if (cw_platform::CloseFile(fd, closeError)) {
            argumentFilePath = path;
            return true;
        }
        // Marks the descriptor as spent, so the clean-up below does not close it twice.
        fd = -1;
        error =
            "Failed while writing helper-argument file: " + path + ", error=" + std::to_string(closeError);
    }
    if (fd >= 0) {
        int ignored = 0;
        cw_platform::CloseFile(fd, ignored);
    }
    cw_platform::RemoveFile(path);
    return false;
}
