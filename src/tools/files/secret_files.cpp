/*
 * Decides whether a file may be read or changed by comparing device and inode numbers with those
 * of the protected paths, and words the refusals. A read is judged twice: by path before anything
 * is opened, then by the open descriptor; OpenNonSecretRegularFile chains both steps. Questions
 * about changes use a wider list that adds the settings file, and also compare folder and leaf
 * name, so that a place where no file exists yet counts as well. No result is kept between calls.
 */
#include "tools/files/secret_files.h"

#include "app/app_folders.h"
#include "connections/user_protection.h"
#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace {

std::vector<std::string> ProtectedTargetPaths() {
    std::vector<std::string> paths = ProtectedSecretFilePaths();
    paths.push_back(GetSettingsFilePath());
    return paths;
}

// A protected path whose identity cannot be obtained is passed over, so a file that does not exist
// yet matches nothing here; for changes, IsProtectedTargetEntry covers that case.
bool IsOneOf(const std::vector<std::string>& paths, uint64_t device, uint64_t inode) {
    for (const std::string& path : paths) {
        uint64_t d = 0;
        uint64_t i = 0;
        if (cw_platform::FileIdentity(path, d, i) && d == device && i == inode)
            return true;
    }
    return false;
}

} // namespace

bool IsProtectedSecretFile(uint64_t device, uint64_t inode) {
    // By identity, not by name: a link (symbolic or hard) to a secret file is that file.
    return IsOneOf(ProtectedSecretFilePaths(), device, inode);
}

bool IsProtectedSecretPath(const std::string& path) {
    uint64_t device = 0;
    uint64_t inode = 0;
    return cw_platform::FileIdentity(path, device, inode) && IsProtectedSecretFile(device, inode);
}

std::string ProtectedSecretRefusal(const std::string& path) {
    return "Refused: " + path +
           " is one of Coralwing's own secret files (stored keys or the key that protects them); no tool "
           "reads "
           "it.";
}

std::string KernelFileRefusal(const std::string& path) {
    return "Refused: " + path +
           " is a file of the running system (/proc, /sys or /dev), which can show process environments, "
           "memory and devices; no tool reads it.";
}

std::string KernelPathRefusal(const std::string& path) {
    return cw_platform::IsKernelFilePath(path) ? KernelFileRefusal(path) : std::string();
}

// The secret test comes first, so a secret file reached through /proc/self/fd gets the secret
// refusal rather than the kernel one.
std::string ReadRefusalForOpenedFile(int fd, uint64_t device, uint64_t inode, const std::string& path) {
    if (IsProtectedSecretFile(device, inode))
        return ProtectedSecretRefusal(path);
    // The descriptor says where it landed; the path, how it got there (/proc/self/fd/5 lands
    // on an ordinary file).
    if (cw_platform::IsKernelFile(fd) || cw_platform::PathReachesKernelFiles(path))
        return KernelFileRefusal(path);
    return {};
}

std::string ReadRefusalForPath(const std::string& path) {
    if (IsProtectedSecretPath(path))
        return ProtectedSecretRefusal(path);
    if (cw_platform::IsKernelFilePath(path))
        return KernelFileRefusal(path);
    return {};
}

int OpenNonSecretRegularFile(const std::string& path, const char* notVerb, const std::string& openFailure,
                             uint64_t& size, std::string& error) {
    // Not even opened: opening a device can do something by itself.
    if (std::string refusal = KernelPathRefusal(path); !refusal.empty()) {
        error = std::move(refusal);
        return -1;
    }
    uint64_t device = 0;
    uint64_t inode = 0;
    int code = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, code);
    if (fd < 0) {
        // ENODEV is how the opener reports something that is not a regular file; any other failure
        // gets the caller's own wording.
        error = code == ENODEV ? "Not a regular file (FIFOs, devices and sockets are not " + std::string(notVerb) +
                                     "): " + path
                               : openFailure;
        return -1;
    }
    // The path was judged before the open, but it may lead elsewhere by now. This second check
    // takes the identity of the file that is actually open.
    std::string refusal = ReadRefusalForOpenedFile(fd, device, inode, path);
    if (!refusal.empty()) {
        // The caller receives only -1, so the descriptor has to be closed here or it would leak.
        cw_platform::CloseDescriptor(fd);
        error = std::move(refusal);
        return -1;
    }
    // From here the caller owns the descriptor and must close it.
    return fd;
}

bool IsProtectedTargetFile(uint64_t device, uint64_t inode) {
    return IsOneOf(ProtectedTargetPaths(), device, inode);
}

// Each protected path is split at its last slash: "/a/b/keys" is the entry "keys" in the folder
// "/a/b", and "/keys" is an entry of "/". The folder is compared by identity, so another spelling
// of it still matches, and its identity is asked for only once the leaf agrees.
bool IsProtectedTargetEntry(uint64_t folderDevice, uint64_t folderInode, const std::string& leaf) {
    for (const std::string& path : ProtectedTargetPaths()) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, leaf) != 0)
            continue;
        uint64_t d = 0;
        uint64_t i = 0;
        if (cw_platform::FileIdentity(slash == 0 ? "/" : path.substr(0, slash), d, i) && d == folderDevice &&
            i == folderInode)
            return true;
    }
    return false;
}

// Needs a slash with a name after it; for a bare name or a path ending in a slash the answer is
// false.
bool IsProtectedTargetPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size())
        return false;
    cw_platform::FileStatus status;
    int error = 0;
    // A hard link shares the inode and is caught here. A symbolic link is left out, because
    // changing the entry does not change the file it points to.
    if (cw_platform::StatAt(AT_FDCWD, path, status, error) && !status.isLink &&
        IsProtectedTargetFile(status.device, status.inode))
        return true;
    // What remains is the place itself: a missing file, or a link standing where a protected file
    // belongs.
    uint64_t device = 0;
    uint64_t inode = 0;
    return cw_platform::FileIdentity(slash == 0 ? "/" : path.substr(0, slash), device, inode) &&
           IsProtectedTargetEntry(device, inode, path.substr(slash + 1));
}

std::string ProtectedTargetRefusal(const std::string& path) {
    return "Refused: " + path +
           " is one of Coralwing's own files (its stored keys, connections or settings); no tool changes it.";
}
