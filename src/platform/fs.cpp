/*
 * Wraps the Linux file calls: creating, opening, reading, writing, renaming and examining files,
 * by path or relative to an open folder. Most functions turn errno into an error argument or a
 * plain false, and the opening calls repeat after EINTR. Functions that return a descriptor hand
 * its ownership to the caller. A durable replacement is made by creating a file, then WriteAll,
 * SyncFile and CloseFile, then ReplaceFile. A separate group decides whether a path or descriptor
 * belongs to the kernel's own file systems, first by the path's text, then by walking its links,
 * then by the opened object.
 */
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cw_platform {

namespace {
// Linux transfers a little under 2 GiB per write call at most; 1 GiB pieces stay below that.
constexpr size_t kMaxWritePiece = size_t(1) << 30;
}

// O_EXCL fails with EEXIST on any existing name, a dangling link included, so the file behind the
// descriptor is newly made. The umask still reduces mode.
int CreateExclusiveFile(const std::string& path, unsigned mode, int& error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

// The file has no name and vanishes when its last descriptor closes, unless LinkUnnamedFile names
// it first. O_EXCL is left out because with O_TMPFILE it would forbid that link.
int CreateUnnamedFile(const std::string& folder, unsigned mode, int& error) {
    int fd;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

int CreateMemoryFileWith(const std::string& bytes, int& error) {
    const int fd = ::memfd_create("coralwing-check", MFD_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The write leaves the position at the end; without the seek back to 0 a reader of this
    // descriptor would find nothing.
    if ((!bytes.empty() && !WriteAll(fd, bytes.data(), bytes.size(), error)) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        if (error == 0)
            error = errno;
        ::close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

bool LinkUnnamedFile(int fd, const std::string& path, int& error) {
    // linkat with AT_EMPTY_PATH needs a capability; the /proc name of the descriptor does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat take the file behind the /proc entry and not the entry
    // itself. An existing path gives EEXIST and is not replaced.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

// Continues after short writes until all bytes are out: 2.5 GiB needs at least three calls, of 1,
// 1 and 0.5 GiB. After a failure part of the data may already be written.
bool WriteAll(int fd, const void* data, size_t length, int& error) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length < kMaxWritePiece ? length : kMaxWritePiece);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // A write that accepts nothing and reports no error would loop forever, so it is turned
        // into EIO.
        if (n == 0) {
            error = EIO;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    error = 0;
    return true;
}

int OpenFileForReading(const std::string& path, int& error) { return OpenFileForReadingAt(AT_FDCWD, path, error); }

// O_NOFOLLOW refuses a link only as the last component of name. O_NONBLOCK lets a FIFO open at
// once, so that the type check can then reject it; anything not regular is reported as EINVAL.
int OpenFileForReadingAt(int folderFd, const std::string& name, int& error) {
    int fd;
    do {
        fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = EINVAL;
        ::close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

// One read, which may deliver less than length. True with got == 0 means the end of the file (or a
// length of 0), not an error.
bool ReadSome(int fd, void* data, size_t length, size_t& got, int& error) {
    got = 0;
    ssize_t n;
    do {
        n = ::read(fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return false;
    }
    got = size_t(n);
    error = 0;
    return true;
}

bool SyncFile(int fd, int& error) {
    if (::fsync(fd) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

// A write error that was held back may surface only here, so a writer must check this result
// before it gives the file its final name.
bool CloseFile(int fd, int& error) {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool SyncFolder(const std::string& folder, int& error) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    // Some file systems cannot sync a folder; the rename itself has happened.
    error = ok || errno == EINVAL || errno == EROFS ? 0 : errno;
    // The errno is captured before close, which could overwrite it.
    ok = error == 0;
    ::close(fd);
    return ok;
}

namespace {
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
} // namespace

// The rename swaps the name atomically: others see the old file or the new one, not a mixture.
// With durable, false can also mean that the rename happened and only the folder sync failed, so
// to may already be the new file.
bool ReplaceFile(const std::string& from, const std::string& to, bool durable, int& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    if (durable) return SyncFolder(FolderOf(to), error);
    error = 0;
    return true;
}

// Both ways of moving report a taken name as EEXIST, which the key file code relies on to try
// another name or to accept another process's key.
bool MoveNoReplace(const std::string& from, const std::string& to, int& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        error = 0;
        return true;
    }
    // EINVAL and ENOSYS are read as a missing RENAME_NOREPLACE; other errors are final. In the
    // fallback both names exist for a moment between link and unlink. Folders cannot be
    // hard-linked, so they fail there.
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    error = 0;
    return true;
}

// A name that is already gone counts as removed, so cleanup code can call this without knowing how
// far it got.
bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT;
}

bool MakeUniqueFolder(const std::string& prefix, std::string& path, int& error) {
    path.clear();
    // mkdtemp overwrites the six X characters in place and creates the folder with mode 0700. path
    // stays empty unless that succeeds.
    std::string pattern = prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = errno;
        return false;
    }
    path = pattern;
    return true;
}

// lstat does not follow links, so a dangling link exists here although opening it would fail.
bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, and keeps the set-user-ID, set-group-ID and sticky bits along with the nine
// permission bits.
bool RegularFileMode(const std::string& path, unsigned& mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mode = unsigned(st.st_mode) & 07777;
    return true;
}

bool IsRegularFileNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Follows links. False also covers a missing path and a dangling link, so it does not mean that
// the path is an ordinary file.
bool IsSpecialFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Gives the mode a newly created ordinary file would get: a mask of 022 gives 0644, one of 077
// gives 0600. When no Umask line can be read, 022 is assumed.
unsigned NewFileMode() {
    // The kernel reports the mask (Linux 4.7 on); umask(2) itself can only be read by
    // changing it, which would race with files other threads create meanwhile.
    unsigned mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = value & 0777;
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// fchmod ignores the umask, unlike the mode given to an opening call, so exactly these bits are
// set.
bool SetFileMode(int fd, unsigned mode, int& error) {
    if (::fchmod(fd, mode_t(mode)) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool FileSize(const std::string& path, uint64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = uint64_t(st.st_size);
    return true;
}

// Only ever shortens: a file of 100 bytes asked down to 200 stays at 100 and the answer is still
// true. The size is taken from the descriptor that is then truncated.
bool TruncateRegularFile(const std::string& path, uint64_t size) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && uint64_t(st.st_size) > size) ok = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return ok;
}

namespace {
// A descriptor open for reading on path when it is a regular file of at most maxBytes, else -1.
// Never blocks on opening a FIFO or a device.
int OpenRegularUpTo(const std::string& path, uint64_t maxBytes, struct stat& st) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // The size limit holds for this moment only; the file can still grow, so the readers check
    // again.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& out) {
    out.clear();
    struct stat st;
    const int fd = OpenRegularUpTo(path, maxBytes, st);
    if (fd < 0) return false;
    bool ok = true;
    // The size is merely a hint for the allocation. The loop runs until read returns 0, so a file
    // that reports a size of 0 but has content is read as well.
    out.reserve(size_t(st.st_size));
    char block[65536];
    while (ok) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // A file that grows while it is read still stops at the limit.
        if (out.size() + size_t(n) > maxBytes) ok = false;
        else out.append(block, size_t(n));
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// Reads large files in up to four parts at once into one buffer. If the file turns out to have
// changed length, the result is dropped and the file is read again in order by ReadRegularFile.
bool ReadRegularFileBytes(const std::string& path, uint64_t maxBytes, FileBytes& out) {
    out = FileBytes();
    struct stat st;
    const int fd = OpenRegularUpTo(path, maxBytes, st);
    if (fd < 0) return false;
    const size_t size = size_t(st.st_size);
    // At least one byte is allocated, so data is non-null for an empty file too. The nothrow form
    // turns a lack of memory into false.
    std::unique_ptr<char[]> data(new (std::nothrow) char[size ? size : 1]);
    if (!data) {
        ::close(fd);
        return false;
    }
    constexpr size_t kPartBytes = size_t(16) << 20;
    constexpr size_t kMaxParts = 4;
    // One part per full 16 MiB, between 1 and 4: 10 MiB gives 1, 40 MiB gives 2 of 20 MiB, 100 MiB
    // gives 4 of 25 MiB.
    const size_t parts = std::clamp<size_t>(size / kPartBytes, 1, kMaxParts);
    // Shared by the parts: the first one to fail clears it, and the others stop at their next
    // turn.
    std::atomic<bool> whole{true};
    const auto readPart = [&](size_t part) {
        size_t from = size / parts * part;
        // The last part ends at size and so takes the remainder of the division; otherwise up to
        // parts - 1 bytes would stay unread.
        const size_t to = part + 1 == parts ? size : size / parts * (part + 1);
        while (from < to && whole) {
            const ssize_t n = ::pread(fd, data.get() + from, to - from, off_t(from));
            // pread carries its own offset, so the threads can share one descriptor without moving
            // each other's position.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                whole = false; // an error, or the file became shorter
                return;
            }
            from += size_t(n);
        }
    };
    std::vector<std::thread> helpers;
    size_t inlineFrom = parts;
    for (size_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(readPart, part);
        } catch (const std::system_error&) {
            // Parts from here on have no thread. If starting part 2 of 4 fails, this thread reads
            // 0, 2 and 3 while the helper reads 1.
            inlineFrom = part;
            break;
        }
    }
    readPart(0);
    for (size_t part = inlineFrom; part < parts; ++part) readPart(part);
    // The helpers use fd, data and whole by reference, so they must end before the descriptor is
    // closed or the buffer is released.
    for (std::thread& helper : helpers) helper.join();
    if (whole) {
        // Nothing past the size it had: a file that grew is read again whole.
        char extra;
        ssize_t n;
        do {
            n = ::pread(fd, &extra, 1, off_t(size));
        } while (n < 0 && errno == EINTR);
        // A byte found at offset size means that the file has grown.
        whole = n == 0;
    }
    ::close(fd);
    if (whole) {
        out.data = std::move(data);
        out.size = size;
        return true;
    }
    // Changed while it was read: read in order as it is now.
    data.reset();
    std::string text;
    if (!ReadRegularFile(path, maxBytes, text)) return false;
    out.data.reset(new (std::nothrow) char[text.size() ? text.size() : 1]);
    if (!out.data) return false;
    std::memcpy(out.data.get(), text.data(), text.size());
    out.size = text.size();
    return true;
}

namespace {
// Keeps fd when it is a regular file; else closes it and answers false with the errno in error
// (EISDIR for a folder, ENODEV for anything else that is no regular file).
bool KeepRegularFile(int fd, struct stat& st, int& error) {
    // On failure the descriptor is already closed, so the caller must not close it again. error is
    // written only on failure.
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    else
        return true;
    ::close(fd);
    return false;
}
} // namespace

int OpenRegularFileForReading(const std::string& path, uint64_t& size, uint64_t& device, uint64_t& inode,
                              int& error) {
    size = device = inode = 0;
    int fd;
    do {
        // Follows links, unlike OpenFileForReading. O_NOCTTY keeps a terminal at this path from
        // becoming the controlling terminal of the process.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (!KeepRegularFile(fd, st, error))
        return -1;
    // Taken from the open descriptor, so they describe the file that will be read even if the path
    // is replaced later.
    size = uint64_t(st.st_size);
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
    return fd;
}

// Reads from the current position and stops at maxBytes without calling that a failure: a limit of
// 100000 takes at most 65536 and then 34464 bytes. After an error out keeps what was read so far.
bool ReadUpTo(int fd, uint64_t maxBytes, std::string& out, int& error) {
    out.clear();
    char block[65536];
    while (out.size() < maxBytes) {
        const size_t want = size_t(std::min<uint64_t>(sizeof block, maxBytes - out.size()));
        const ssize_t n = ::read(fd, block, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) break;
        out.append(block, size_t(n));
    }
    return true;
}

// Unlike ReadUpTo, content beyond maxBytes is a failure here; exactly maxBytes is accepted. The
// offset is the number of bytes collected, so the descriptor's own position neither matters nor
// moves.
bool ReadWholeFileAt(int fd, uint64_t maxBytes, std::string& out) {
    out.clear();
    char block[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, off_t(out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out.size() + size_t(n) > maxBytes) {
            out.clear();
            return false;
        }
        if (n == 0)
            return true;
        out.append(block, size_t(n));
    }
}

bool ReadRegularFileHead(const std::string& path, uint64_t maxBytes, std::string& out) {
    out.clear();
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    const int fd = OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0) return false;
    const bool ok = ReadUpTo(fd, maxBytes, out, error);
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// Two paths name the same file when both numbers agree; an inode number alone is unique only
// within its device. Links are followed.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
    return true;
}

namespace {

// The kernel's synthetic file systems; configfs and fusectl have no name in the header.
bool IsKernelFileSystem(unsigned long type) {
    static const unsigned long kKernelMagics[] = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEVPTS_SUPER_MAGIC,
        BPF_FS_MAGIC,     EFIVARFS_MAGIC,     PSTOREFS_MAGIC,      0x62656570 /* configfs */,
        0x65735543 /* fusectl */};
    for (unsigned long magic : kKernelMagics)
        if (type == magic)
            return true;
    return false;
}

// Whether an absolute path without "." and ".." is /proc, /sys or /dev or lies below one.
bool UnderKernelTop(const std::string& path) {
    for (const char* top : {"/proc", "/sys", "/dev"}) {
        const size_t length = std::strlen(top);
        // The character after the prefix is checked too: /dev and /dev/null match, /device does
        // not.
        if (path.compare(0, length, top) == 0 && (path.size() == length || path[length] == '/'))
            return true;
    }
    return false;
}

// The components of path pushed so that the first one is on top.
void PushComponents(std::vector<std::string>& pending, const std::string& path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        // Empty pieces from leading, doubled or trailing slashes are skipped: /a//b pushes b and
        // then a, which leaves a on top.
        if (end > begin)
            parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        pending.push_back(std::move(*it));
}

// The parent of / is / itself, so surplus ".." components stay at the root as they do in the
// kernel.
std::string ParentOf(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The path with repeated separators, "." and ".." folded by its text alone.
std::string FoldedSpelling(const std::string& absolute) {
    // /tmp/../proc/./x becomes /proc/x. Links are not consulted, so the result can differ from
    // where the kernel would arrive.
    std::vector<std::string> pending;
    PushComponents(pending, absolute);
    std::string folded = "/";
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".")
            continue;
        folded = name == ".." ? ParentOf(folded) : Joined(folded, name);
    }
    return folded;
}

constexpr int kMaxLinksFollowed = 40; // as the kernel's own bound

} // namespace

// Asks for the file system type first, then for the descriptor's path under /proc/self/fd. The
// second test catches files below /dev or the other two folders whose file system is not in the
// list.
bool IsKernelFile(int fd) {
    if (fd < 0) return false;
    struct statfs fsInfo {};
    if (::fstatfs(fd, &fsInfo) == 0 && IsKernelFileSystem(static_cast<unsigned long>(fsInfo.f_type)))
        return true;
    char real[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), real, sizeof real - 1);
    if (n <= 0) return false;
    // readlink does not terminate the text, so its length is passed along.
    return UnderKernelTop(std::string(real, size_t(n)));
}

// Tests the folded text first, then walks the real path. False also stands for a path that cannot
// be followed to its end.
bool PathReachesKernelFiles(const std::string& path) {
    if (path.empty())
        return false;
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return false;
        absolute = std::string(cwd) + "/" + path;
    }
    if (UnderKernelTop(FoldedSpelling(absolute)))
        return true;
    // The way the kernel walks it, one component at a time, each link's text taken in turn:
    // a step that lands in one of the three folders or on a kernel file system ends the walk
    // (a link to /proc/self, then fd/5, ends at /proc, not at the file the descriptor names).
    std::vector<std::string> pending;
    PushComponents(pending, absolute);
    std::string at = "/";
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            // at holds no links, since each one is resolved before the walk goes on, so cutting
            // the last component gives the real parent.
            at = ParentOf(at);
            continue;
        }
        const std::string next = Joined(at, name);
        if (UnderKernelTop(next))
            return true;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return false; // nothing there: the rest leads nowhere
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            // Counting the links ends the walk on links that point at each other: the 41st gives
            // false.
            if (++links > kMaxLinksFollowed || n <= 0)
                return false;
            // An absolute target restarts at the root; a relative one continues from the folder
            // that holds the link, as at has not advanced. For /tmp/a pointing to ../sys/x, ".."
            // leads to / and the next step meets /sys.
            if (target[0] == '/')
                at = "/";
            PushComponents(pending, std::string(target, size_t(n)));
            continue;
        }
        struct statfs fsInfo {};
        // Catches a kernel file system mounted outside the three usual folders.
        if (::statfs(next.c_str(), &fsInfo) == 0 &&
            IsKernelFileSystem(static_cast<unsigned long>(fsInfo.f_type)))
            return true;
        at = next;
    }
    return false;
}

bool IsKernelFilePath(const std::string& path) {
    if (path.empty()) return false;
    // The path is judged before it is opened, because the opened object no longer shows which
    // links led to it.
    if (PathReachesKernelFiles(path))
        return true;
    // O_PATH opens nothing for reading: a FIFO or a device is not woken by the question.
    int fd;
    do {
        fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool kernel = IsKernelFile(fd);
    ::close(fd);
    return kernel;
}

bool FreeDiskSpace(const std::string& path, uint64_t& bytes) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    // f_bavail leaves out the blocks reserved for the superuser and counts units of f_frsize. Both
    // are widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000, more than 32
    // bits hold.
    bytes = uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
    return true;
}

uint64_t ProcessId() { return uint64_t(::getpid()); }

// The clock's starting point is arbitrary, so only differences mean something; changes of the wall
// clock do not affect it. 2 s and 345678901 ns give 2345.
uint64_t MonotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// O_DIRECTORY makes anything but a folder fail. noFollow concerns only the last component of name.
int OpenFolderAt(int dirFd, const std::string& name, bool noFollow, int& error) {
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

// The type is not checked, unlike in OpenFileForReadingAt: the descriptor may be a folder, a FIFO
// or a device, and it stays non-blocking. StatDescriptor tells which it is.
int OpenForReadingAt(int dirFd, const std::string& name, int& error) {
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

int CreateExclusiveFileAt(int dirFd, const std::string& name, unsigned mode, int& error) {
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

// O_APPEND puts each write at the current end, also when several processes write. mode counts only
// when this call creates the file. O_NONBLOCK serves the opening alone and is taken off once the
// file is known to be regular.
int OpenForAppendAt(int dirFd, const std::string& name, unsigned mode, int& error) {
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (!KeepRegularFile(fd, st, error))
        return -1;
    // Appends may block like any write to a regular file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    error = 0;
    return fd;
}

namespace {
void FillStatus(const struct stat& st, FileStatus& status) {
    status.device = uint64_t(st.st_dev);
    status.inode = uint64_t(st.st_ino);
    // Holds the file type bits as well as the permissions, unlike RegularFileMode.
    status.mode = unsigned(st.st_mode);
    status.size = uint64_t(st.st_size);
    status.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    status.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    status.owner = unsigned(st.st_uid);
    status.group = unsigned(st.st_gid);
    status.isFolder = S_ISDIR(st.st_mode);
    status.isLink = S_ISLNK(st.st_mode);
    status.isRegular = S_ISREG(st.st_mode);
}
} // namespace

// Describes a link itself, not its target. status is reset first, so a failure leaves default
// values and not those of an earlier call.
bool StatAt(int dirFd, const std::string& name, FileStatus& status, int& error) {
    status = FileStatus();
    if (name.empty()) {
        error = EINVAL;
        return false;
    }
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    FillStatus(st, status);
    error = 0;
    return true;
}

bool StatDescriptor(int fd, FileStatus& status, int& error) {
    status = FileStatus();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return false;
    }
    FillStatus(st, status);
    error = 0;
    return true;
}

// Returns the byte count, 0 at the end of the file or -1 with error set. It may deliver fewer
// bytes than asked, so a caller that needs all of them must loop.
long long ReadAt(int fd, void* buffer, size_t length, uint64_t offset, int& error) {
    ssize_t n;
    do {
        n = ::pread(fd, buffer, length, off_t(offset));
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long long>(n);
}

// Both names are relative to the same folder. Without replace it follows the scheme of
// MoveNoReplace, the hard link fallback included, and a taken name gives EEXIST.
bool RenameAt(int dirFd, const std::string& from, const std::string& to, bool replace, int& error) {
    if (replace) {
        if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0) {
            error = errno;
            return false;
        }
        error = 0;
        return true;
    }
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        error = 0;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) {
        error = errno;
        return false;
    }
    ::unlinkat(dirFd, from.c_str(), 0);
    error = 0;
    return true;
}

// With folder set, only an empty folder can be removed. Unlike RemoveFile, a missing name is an
// error.
bool RemoveAt(int dirFd, const std::string& name, bool folder, int& error) {
    if (::unlinkat(dirFd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool MakeFolderAt(int dirFd, const std::string& name, int& error) {
    // The umask decides the final mode: 022 gives 0755.
    if (::mkdirat(dirFd, name.c_str(), 0777) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

// Stops at cap names and still answers true, so a list of exactly cap names may be incomplete.
// After an error names keeps the entries read before it.
bool ListFolderAt(int dirFd, size_t cap, std::vector<std::string>& names, int& error) {
    names.clear();
    // Opening "." gives an independent read position; a dup would share dirFd's, and a second
    // listing could start at the end. closedir later closes this descriptor, not the caller's.
    const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        error = errno;
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        error = errno;
        ::close(copy);
        return false;
    }
    error = 0;
    while (names.size() < cap) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return error == 0;
}

// Changing the owner can clear the set-user-ID and set-group-ID bits, so a mode containing them
// has to be set afterwards.
bool SetFileOwner(int fd, unsigned owner, unsigned group, int& error) {
    if (::fchown(fd, uid_t(owner), gid_t(group)) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool RunsAsSuperuser() {
    // The effective user decides, as it does for the kernel's permission checks.
    return ::geteuid() == 0;
}

// Accepts -1, so cleanup code needs no test. The result of close is dropped; after writing,
// CloseFile reports it.
void CloseDescriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

bool IsMountPoint(const std::string& folder) {
    if (folder == "/")
        return true;
    struct stat self {};
    struct stat parent {};
    if (folder.empty() || ::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    if (::stat((folder + "/..").c_str(), &parent) != 0)
        return false;
    // A different device means that another file system begins here. The same device and inode as
    // the parent mean a root folder, whose ".." is itself.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::string ErrorText(int error) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

} // namespace cw_platform
