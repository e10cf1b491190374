/*
 * The code works through open folder descriptors: OpenLaneFolder or OpenFolderBelow yields one,
 * which the caller must close, and the write functions take it with a file name. Whole files are
 * staged and then renamed, so the final name never shows a half-written file, whereas appending
 * writes in place. Failures come back as false or -1 with an errno value in error.
 */
#include "tools/files/lane_folder.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>

namespace {

// Creates a staged file beside name in folderFd, lets fill write it, syncs it and renames it
// onto name; the staged file is removed on any failure.
bool StageIntoFolder(int folderFd, const std::string& name, bool replace,
                     const std::function<bool(int fd, int& error)>& fill, int& error) {
    error = 0;
    const std::string stem = ".coralwing-" + std::to_string(cw_platform::ProcessId()) + "-" +
                             std::to_string(cw_platform::MonotonicMillis()) + "-";
    std::string staged;
    int fd = -1;
    // Only a name already taken leads to another attempt. After 64 taken names the loop ends with
    // EEXIST still in error.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        staged = stem + std::to_string(attempt) + ".tmp";
        fd = cw_platform::CreateExclusiveFileAt(folderFd, staged, cw_platform::NewFileMode(), error);
        if (fd < 0 && error != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // Synced before the rename, so the final name is not given to content that has yet to reach
    // the disk.
    bool ok = fill(fd, error) && cw_platform::SyncFile(fd, error);
    int closeError = 0;
    // The descriptor is closed on failure too, but a close error is reported only if nothing
    // failed earlier, so the first cause is kept.
    if (!cw_platform::CloseFile(fd, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    ok = ok && cw_platform::RenameAt(folderFd, staged, name, replace, error);
    if (!ok) {
        // The clean-up has its own error variable so that it cannot overwrite the cause of the
        // failure.
        int ignored = 0;
        cw_platform::RemoveAt(folderFd, staged, false, ignored);
    }
    return ok;
}

} // namespace

int OpenLaneFolder(const std::string& lane, int& error, bool create) {
    error = 0;
    const std::string parent = ParentDirectory(lane);
    const std::string leaf = PathLeafName(lane);
    // The last part must name a child of the parent, which "." and ".." do not.
    if (parent.empty() || leaf.empty() || leaf == "." || leaf == "..") {
        error = EINVAL;
        return -1;
    }
    if (create)
        CreateAppFolder(parent); // a failure shows when the parent is opened
    const int parentFd = cw_platform::OpenFolderAt(AT_FDCWD, parent, false, error);
    if (parentFd < 0)
        return -1;
    // EEXIST is accepted because the folder may be there already; the open below finds out whether
    // the entry really is a folder.
    if (create && !cw_platform::MakeFolderAt(parentFd, leaf, error) && error != EEXIST) {
        cw_platform::CloseDescriptor(parentFd);
        return -1;
    }
    const int fd = cw_platform::OpenFolderAt(parentFd, leaf, true, error);
    if (fd < 0 && (error == ELOOP || error == ENOTDIR)) {
        // ELOOP only for a link: a plain file in the lane's place is ENOTDIR.
        cw_platform::FileStatus status;
        int statError = 0;
        // Callers can tell the cases apart: ELOOP means a link, and ENOTDIR anything else,
        // including an entry whose status cannot be read.
        error = cw_platform::StatAt(parentFd, leaf, status, statError) && status.isLink ? ELOOP : ENOTDIR;
    }
    cw_platform::CloseDescriptor(parentFd);
    return fd;
}

// Goes down one segment at a time, each opened relative to the folder before it. Empty segments
// are skipped, so "a//b/" opens a and then b, and an empty relative path yields a new descriptor
// for the root folder itself.
int OpenFolderBelow(int rootFd, const std::string& relative, bool create, int& error) {
    error = 0;
    // Gives the walk a descriptor of its own, so the loop can close each folder it leaves while
    // rootFd stays open for the caller.
    int fd = cw_platform::OpenFolderAt(rootFd, ".", false, error);
    size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string segment = relative.substr(start, end - start);
        start = end + 1;
        if (segment.empty())
            continue;
        int next = -1;
        // A ".." could climb out of the root folder. Here next stays -1, which ends the loop and
        // is returned.
        if (segment == "." || segment == "..")
            error = EINVAL;
        else if (!create || cw_platform::MakeFolderAt(fd, segment, error) || error == EEXIST)
            next = cw_platform::OpenFolderAt(fd, segment, true, error);
        cw_platform::CloseDescriptor(fd);
        fd = next;
    }
    return fd;
}

bool WriteFileInFolder(int folderFd, const std::string& name, const std::string& bytes, bool replace,
                       int& error) {
    return StageIntoFolder(
        folderFd, name, replace,
        [&bytes](int fd, int& code) { return cw_platform::WriteAll(fd, bytes.data(), bytes.size(), code); },
        error);
}

bool CopyFileIntoFolder(const std::string& source, int folderFd, const std::string& name, bool replace,
                        int& error) {
    uint64_t size = 0, device = 0, inode = 0;
    // Opened before anything is staged, so an unreadable source leaves no trace in the target
    // folder. The holder closes it on every way out.
    const HeldDescriptor held(cw_platform::OpenRegularFileForReading(source, size, device, inode, error));
    const int in = held.fd;
    return in >= 0 &&
           StageIntoFolder(
        folderFd, name, replace,
        [in](int fd, int& code) {
            char block[65536];
            for (;;) {
                size_t got = 0;
                if (!cw_platform::ReadSome(in, block, sizeof block, got, code))
                    return false;
                if (got == 0)
                    return true;
                if (!cw_platform::WriteAll(fd, block, got, code))
                    return false;
            }
        },
        error);
}

// The lane folder is not created here, so a missing one is an error. Nothing is staged or rolled
// back: a failed write can leave part of the bytes in the file.
bool AppendFileInLane(const std::string& path, const std::string& bytes, int& error) {
    const HeldDescriptor folder(OpenLaneFolder(ParentDirectory(path), error, false));
    const int fd = folder.fd < 0 ? -1 : cw_platform::OpenForAppendAt(folder.fd, PathLeafName(path), 0666, error);
    if (fd < 0)
        return false;
    bool ok = cw_platform::WriteAll(fd, bytes.data(), bytes.size(), error);
    int closeError = 0;
    if (!cw_platform::CloseFile(fd, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    return ok;
}

// Also runs after a failed open, when fd is negative.
HeldDescriptor::~HeldDescriptor() {
    cw_platform::CloseDescriptor(fd);
}

std::string LaneLinkRefusal(const std::string& lane) {
    return "The folder " + lane +
           " is a symbolic link (or not a folder); Coralwing never writes through a link there, so nothing "
           "was written.";
}
