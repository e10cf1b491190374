/*
 * Holds an open descriptor of a folder owned by the current user and does file work relative to
 * it. Open checks owner, type and, if asked, permissions on the descriptor itself, so later calls
 * stay with the folder that was checked even if its path is renamed or replaced. The other methods
 * need a successful Open first and take names relative to that folder. Those with an error
 * parameter report an errno value there, the rest only success or failure.
 */
#include "platform/private_folder.h"

#include "platform/fs.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cw_platform {

PrivateFolder::~PrivateFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PrivateFolder::Open(const std::string& path, bool create, int& error, bool closed) {
    // The earlier folder is given up before anything is tried, so a failed Open leaves the object
    // without one.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    error = 0;
    if (path.empty()) {
        error = ENOENT;
        return false;
    }
    // A folder that exists already is no error here; the checks on the opened descriptor decide
    // whether it will do.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    // O_NOFOLLOW refuses a link in the last component; the checks below run on what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in the last place is reported as "not a directory", whichever of the two codes
        // open gives for it.
        error = errno == ELOOP ? ENOTDIR : errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        ::close(fd);
        return false;
    }
    // With closed set, any permission for group or others refuses the folder: 0700 passes, 0750
    // leaves 050 under the mask and gives EPERM.
    if (st.st_uid != ::geteuid() || (closed && (st.st_mode & 077) != 0)) {
        error = EPERM;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

int PrivateFolder::CreateFile(const std::string& name, unsigned mode, int& error) const {
    int fd;
    do {
        // O_EXCL makes an existing name fail with EEXIST, so the descriptor returned is always
        // that of a new file. The umask still trims mode. The caller closes the descriptor.
        fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

int PrivateFolder::OpenForReading(const std::string& name, int& error) const {
    return OpenFileForReadingAt(m_fd, name, error);
}

bool PrivateFolder::Rename(const std::string& from, const std::string& to, int& error) const {
    // Both names are in this folder; an existing file at the new name is replaced in one step, so
    // readers see either the old or the new one.
    if (::renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool PrivateFolder::ChangeMode(const std::string& name, unsigned mode, int& error) const {
    // fchmodat does not follow links with AT_SYMLINK_NOFOLLOW on Linux (it refuses them), so
    // open the file first and change what was opened.
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool ok = ::fchmod(fd, mode) == 0;
    // errno is saved before close, which could overwrite it.
    error = ok ? 0 : errno;
    ::close(fd);
    return ok;
}

bool PrivateFolder::RemoveFile(const std::string& name) const {
    // A name that is already gone counts as removed, so repeating the call does no harm.
    return ::unlinkat(m_fd, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool PrivateFolder::RemoveEmptyFolder(const std::string& name) const {
    return ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool PrivateFolder::IsFolder(const std::string& name) const {
    struct stat st {};
    // A link to a folder is not a folder here, since the link itself is examined.
    return ::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool PrivateFolder::List(std::vector<std::string>& names) const {
    names.clear();
    // Opens the folder anew instead of duplicating m_fd: a duplicate would share its read
    // position, and a second listing would start where the first ended. Once fdopendir succeeds,
    // closedir closes this descriptor and m_fd stays open.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

} // namespace cw_platform
