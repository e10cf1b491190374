/*
 * Creates and examines folders, narrows the permissions of the user's own files and folders, and
 * looks up the account's home folder, each by direct system calls with no state kept between
 * calls.
 */
#include "platform/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cw_platform {

bool MakeFolder(const std::string& path, unsigned mode, int& error) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    error = errno;
    return false;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Works on one descriptor, so the owner and type checked are those of the object changed. Bits are
// only removed: 0755 with mode 0700 becomes 0700, while 0500 stays as it is.
bool Restrict(const std::string& path, unsigned mode, bool folder) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (ok && (st.st_mode & 07777 & ~mode) != 0) ok = ::fchmod(fd, st.st_mode & 07777 & mode) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool RestrictFolderMode(const std::string& path, unsigned mode) { return Restrict(path, mode, true); }

bool RestrictFileMode(const std::string& path, unsigned mode) { return Restrict(path, mode, false); }

bool FolderBirthTime(const std::string& path, std::time_t& when) {
#ifdef STATX_BTIME
    struct statx sx {};
    // The call can succeed without a birth time; only stx_mask tells whether the field was filled.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        when = static_cast<std::time_t>(sx.stx_btime.tv_sec);
        return true;
    }
#else
    (void)path;
    (void)when;
#endif
    return false;
}

} // namespace cw_platform

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace cw_platform {

std::string AccountHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit. The entry's strings point into this buffer,
    // so the result is copied out before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
        !result->pw_dir)
        return {};
    return result->pw_dir;
}

} // namespace cw_platform
