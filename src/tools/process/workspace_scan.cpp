#include "tools/process/workspace_scan.h"

#include "app/text_utils.h"
#include "tools/process/helper_folders.h"

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A folder's entries: files with their stamps and the subfolders to visit. A link is never
// a subfolder: a link to a folder is left out, a link to anything else is a file.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
    FileStamp stamp;
};

// withStamps false: only names and kinds are wanted, which the folder entry itself tells
// for everything but links (and file systems that do not fill it in).
template <typename Visit> void ListFolder(const std::string& folder, bool withStamps, Visit&& visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!withStamps && (entry->d_type == DT_DIR || entry->d_type == DT_REG)) {
            FolderEntry e;
            e.name = name;
            e.isFolder = entry->d_type == DT_DIR;
            if (!visit(e))
                break;
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FolderEntry e;
        e.name = name;
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::fstatat(fd, name.c_str(), &target, 0) == 0) {
                if (S_ISDIR(target.st_mode))
                    continue;
                st = target;
            }
        } else if (S_ISDIR(st.st_mode)) {
            e.isFolder = true;
        }
        e.stamp.size = static_cast<uint64_t>(st.st_size);
        e.stamp.lastWrite = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!visit(e))
            break;
    }
    ::closedir(dir);
}

void ScanInto(const std::string& folder, WorkspaceSnapshot& snapshot, uint64_t& fileCount) {
    if (fileCount >= kWorkspaceScanFileLimit) {
        snapshot.capped = true;
        return;
    }
    ListFolder(folder, true, [&](const FolderEntry& e) {
        if (fileCount > kWorkspaceScanFileLimit - 1) {
            snapshot.capped = true;
            return false;
        }
        const std::string path = JoinPath(folder, e.name);
        if (e.isFolder) {
            if (!IsPrunedScanDirectory(e.name))
                ScanInto(path, snapshot, fileCount);
            return true;
        }
        ++fileCount;
        snapshot.files.emplace(path, e.stamp);
        return true;
    });
}

bool IsPythonPrunedDirectory(const std::string& name) {
    static const char* const kNames[] = {
        ".git",         ".hg",   ".svn", ".cache", ".mypy_cache",   ".pytest_cache", "__pycache__",
        "node_modules", ".venv", "venv", "env",    "site-packages", "system"};
    const std::string lower = ToLowerAscii(name);
    for (const char* n : kNames)
        if (lower == n)
            return true;
    return false;
}

std::string FormatReportSize(uint64_t size) {
    char buffer[64];
    if (size >= 1073741824ULL)
        std::snprintf(buffer, sizeof buffer, "%.1f GB", double(size) / 1073741824.0);
    else if (size >= 1048576ULL)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", double(size) / 1048576.0);
    else if (size < 1024)
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(size));
    else
        std::snprintf(buffer, sizeof buffer, "%.1f KB", double(size) / 1024.0);
    return buffer;
}

} // namespace

bool IsPrunedScanDirectory(const std::string& name) {
    static const char* const kNames[] = {
        ".git",        ".hg",           ".svn",          ".vs",          ".idea",           ".cache",
        ".mypy_cache", ".pytest_cache", "__pycache__",   "node_modules", "vcpkg_installed", ".venv",
        "venv",        "env",           "site-packages", "system"};
    const std::string lower = ToLowerAscii(name);
    for (const char* n : kNames)
        if (lower == n)
            return true;
    return false;
}

WorkspaceSnapshot ScanWorkspace(const std::string& folder) {
    WorkspaceSnapshot snapshot;
    uint64_t fileCount = 0;
    if (!folder.empty())
        ScanInto(folder, snapshot, fileCount);
    return snapshot;
}

WorkspaceDiff DiffWorkspaceSnapshots(const WorkspaceSnapshot& before, const WorkspaceSnapshot& after) {
    WorkspaceDiff diff;
    diff.capped = before.capped || after.capped;
    for (const auto& [path, stamp] : after.files) {
        const auto it = before.files.find(path);
        if (it == before.files.end())
            diff.created.push_back(path);
        else if (it->second.size != stamp.size || it->second.lastWrite != stamp.lastWrite)
            diff.modified.push_back(path);
    }
    return diff;
}

std::string RelativeToRoot(const std::string& path, const std::string& root) {
    if (!root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        (path[root.size()] == '/' || path[root.size()] == '\\'))
        return path.substr(root.size() + 1);
    return path;
}

std::string BuildWorkspaceChangeReport(const WorkspaceDiff& diff, const WorkspaceSnapshot& after,
                                       const std::string& root) {
    const std::string capLine = "(workspace scan capped at " + std::to_string(kWorkspaceScanFileLimit) +
                                " entries; changes beyond the cap may be missing)\n";
    if (diff.created.empty() && diff.modified.empty())
        return diff.capped ? capLine : std::string();
    std::string out = "[workspace changes]\n";
    for (size_t i = 0; i < diff.created.size() && i < 12; ++i) {
        const auto it = after.files.find(diff.created[i]);
        const uint64_t size = it == after.files.end() ? 0 : it->second.size;
        out += "created: " + RelativeToRoot(diff.created[i], root) + " (" + FormatReportSize(size) + ")\n";
    }
    if (diff.created.size() > 12)
        out += "...and " + std::to_string(diff.created.size() - 12) + " more created file(s)\n";
    for (size_t i = 0; i < diff.modified.size() && i < 8; ++i)
        out += "modified: " + RelativeToRoot(diff.modified[i], root) + "\n";
    if (diff.modified.size() > 8)
        out += "...and " + std::to_string(diff.modified.size() - 8) + " more modified file(s)\n";
    if (diff.capped)
        out += capLine;
    return out;
}

void ListWorkspaceFiles(const std::string& folder, std::vector<std::string>& out, uint64_t& fileCount) {
    if (folder.empty() || fileCount >= kWorkspaceScanFileLimit)
        return;
    ListFolder(folder, false, [&](const FolderEntry& e) {
        if (fileCount > kWorkspaceScanFileLimit - 1)
            return false;
        const std::string path = JoinPath(folder, e.name);
        if (e.isFolder) {
            if (!IsPythonPrunedDirectory(e.name))
                ListWorkspaceFiles(path, out, fileCount);
            return true;
        }
        ++fileCount;
        out.push_back(path);
        return true;
    });
}

std::set<std::string> CollectWorkspaceFileSet(const std::string& workingFolder,
                                              const std::string& projectRoot) {
    std::set<std::string> files;
    for (const std::string& folder : BuildPythonWatchRoots(workingFolder, projectRoot)) {
        std::vector<std::string> listed;
        uint64_t count = 0;
        ListWorkspaceFiles(folder, listed, count);
        files.insert(listed.begin(), listed.end());
    }
    return files;
}
