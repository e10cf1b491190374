#include "tools/files/lane_folder.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <fcntl.h>

int OpenLaneFolder(const std::string& lane, int& error) {
    error = 0;
    const std::string parent = ParentDirectory(lane);
    const std::string leaf = PathLeafName(lane);
    if (parent.empty() || leaf.empty() || leaf == "." || leaf == "..") {
        error = EINVAL;
        return -1;
    }
    CreateAppFolder(parent); // a failure shows when the parent is opened
    const int parentFd = cw_platform::OpenFolderAt(AT_FDCWD, parent, false, error);
    if (parentFd < 0)
        return -1;
    if (!cw_platform::MakeFolderAt(parentFd, leaf, error) && error != EEXIST) {
        cw_platform::CloseDescriptor(parentFd);
        return -1;
    }
    const int fd = cw_platform::OpenFolderAt(parentFd, leaf, true, error);
    if (fd < 0 && (error == ELOOP || error == ENOTDIR)) {
        // ELOOP only for a link: a plain file in the lane's place is ENOTDIR.
        cw_platform::FileStatus status;
        int statError = 0;
        error = cw_platform::StatAt(parentFd, leaf, status, statError) && status.isLink ? ELOOP : ENOTDIR;
    }
    cw_platform::CloseDescriptor(parentFd);
    return fd;
}

bool WriteFileInFolder(int folderFd, const std::string& name, const std::string& bytes, bool replace,
                       int& error) {
    error = 0;
    const std::string stem = ".coralwing-" + std::to_string(cw_platform::ProcessId()) + "-" +
                             std::to_string(cw_platform::MonotonicMillis()) + "-";
    std::string staged;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        staged = stem + std::to_string(attempt) + ".tmp";
        fd = cw_platform::CreateExclusiveFileAt(folderFd, staged, cw_platform::NewFileMode(), error);
        if (fd < 0 && error != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok =
        cw_platform::WriteAll(fd, bytes.data(), bytes.size(), error) && cw_platform::SyncFile(fd, error);
    int closeError = 0;
    if (!cw_platform::CloseFile(fd, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    ok = ok && cw_platform::RenameAt(folderFd, staged, name, replace, error);
    if (!ok) {
        int ignored = 0;
        cw_platform::RemoveAt(folderFd, staged, false, ignored);
    }
    return ok;
}

std::string LaneLinkRefusal(const std::string& lane) {
    return "The folder " + lane +
           " is a symbolic link (or not a folder); Coralwing never writes through a link there, so nothing "
           "was written.";
}
