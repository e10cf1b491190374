// What a run created or changed in the folders it works in: a snapshot before the child
// starts, another after it ends, and the short report appended to standard output. The
// scans never descend into a link to a folder, so a link loop or a link out of the
// workspace costs nothing. Any thread; the scans block on the file system.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FileStamp {
    uint64_t size = 0;
    int64_t lastWrite = 0; // nanoseconds since the epoch
};

constexpr uint64_t kWorkspaceScanFileLimit = 2000;

struct WorkspaceSnapshot {
    std::map<std::string, FileStamp> files; // full path to stamp
    bool capped = false;                    // the scan stopped at the file limit
};

struct WorkspaceDiff {
    std::vector<std::string> created;
    std::vector<std::string> modified;
    bool capped = false;
};

// Names of folders the PowerShell scan leaves out (ASCII case ignored).
bool IsPrunedScanDirectory(const std::string& name);
// Everything under folder, at most 2000 files.
WorkspaceSnapshot ScanWorkspace(const std::string& folder);
// Created and modified files of after against before; deleted files are not reported.
WorkspaceDiff DiffWorkspaceSnapshots(const WorkspaceSnapshot& before, const WorkspaceSnapshot& after);
// path without root and its separator when it lies below root; else path unchanged.
std::string RelativeToRoot(const std::string& path, const std::string& root);
// "[workspace changes]" with created (and their sizes) and modified files; "" when there
// is nothing to say.
std::string BuildWorkspaceChangeReport(const WorkspaceDiff& diff, const WorkspaceSnapshot& after,
                                       const std::string& root);

// The Python runner's variant: paths only, its own list of skipped names, a limit of 2000
// files per listing counted in fileCount.
void ListWorkspaceFiles(const std::string& folder, std::vector<std::string>& out, uint64_t& fileCount);
// The files of every watched folder of a python_run_script run.
std::set<std::string> CollectWorkspaceFileSet(const std::string& workingFolder,
                                              const std::string& projectRoot);
