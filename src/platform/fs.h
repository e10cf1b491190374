// Thin POSIX file calls behind the atomic writers: exclusive creation, full writes,
// fsync, durable replace and move without overwriting. Errors are errno values;
// nothing here throws or logs. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cw_platform {

// Creates a new file for writing; fails with EEXIST when the name exists (a symbolic
// link included, which is never followed). Returns the descriptor or -1.
int CreateExclusiveFile(const std::string& path, unsigned mode, int& error);
// Creates an unnamed file in folder (O_TMPFILE) for writing: it vanishes with its last
// descriptor unless LinkUnnamedFile names it. -1 with the errno value when the file system
// cannot make one (callers then use a named temporary).
int CreateUnnamedFile(const std::string& folder, unsigned mode, int& error);
// A sealed-off file in memory holding bytes, for a child to read as an inherited descriptor:
// it has no name, so nothing can swap it between our write and the child's read. Its offset
// is at the start. -1 with the errno value on failure.
int CreateMemoryFileWith(const std::string& bytes, int& error);
// Gives a file made by CreateUnnamedFile the name path; fails with EEXIST when the name
// exists (a link is never followed).
bool LinkUnnamedFile(int fd, const std::string& path, int& error);
// Writes all bytes, in pieces of at most 1 GiB. A write of 0 bytes counts as failure (EIO).
bool WriteAll(int fd, const void* data, size_t length, int& error);
bool SyncFile(int fd, int& error);
// An existing regular file for reading, never through a link; the descriptor or -1. The At
// form opens name inside the folder open as folderFd.
int OpenFileForReading(const std::string& path, int& error);
int OpenFileForReadingAt(int folderFd, const std::string& name, int& error);
// One read(2) of at most length bytes (EINTR retried); got is 0 at the end of the file.
bool ReadSome(int fd, void* data, size_t length, size_t& got, int& error);
bool CloseFile(int fd, int& error);
// Makes the folder's entries (a rename into it) durable.
bool SyncFolder(const std::string& folder, int& error);
// rename(2) over the target; with durable, the folder is synced afterwards.
bool ReplaceFile(const std::string& from, const std::string& to, bool durable, int& error);
// Moves from to to, failing with EEXIST when to exists.
bool MoveNoReplace(const std::string& from, const std::string& to, int& error);
// Creates a new folder (0700) named prefix + six random characters (mkdtemp); path is its
// name. Nothing that existed before, a link included, is ever taken over.
bool MakeUniqueFolder(const std::string& prefix, std::string& path, int& error);
// Removes a file (not a folder); true when it is gone afterwards.
bool RemoveFile(const std::string& path);
bool PathExists(const std::string& path);
// Permission bits (07777) of the regular file at path, links followed; false for anything else.
bool RegularFileMode(const std::string& path, unsigned& mode);
// True when path itself is a regular file (a link is not followed).
bool IsRegularFileNoFollow(const std::string& path);
// True when path (links followed) is there and is neither a regular file nor a folder: a
// FIFO, a device or a socket, which a reader would block on or read for ever.
bool IsSpecialFile(const std::string& path);
// The mode a file created with 0666 gets under the process's umask.
unsigned NewFileMode();
// fchmod(2) of an open descriptor.
bool SetFileMode(int fd, unsigned mode, int& error);
// Size of a regular file; false when it cannot be read.
bool FileSize(const std::string& path, uint64_t& size);
// Cuts a regular file back to size bytes (no link followed); false when it cannot.
bool TruncateRegularFile(const std::string& path, uint64_t size);
// Reads a regular file whole when it holds at most maxBytes; false (out empty) for anything
// else: missing, a FIFO, a device or a folder, larger than maxBytes, a read error. Never
// blocks on opening a FIFO or a device.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& out);
// A file's bytes, in storage that is not filled before the file is read into it.
struct FileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};
// ReadRegularFile into out: the same files refused, the same bound. A large file is read in
// parts by a few threads at once: the first touch of fresh memory, not the copy, is most of
// the time a read takes, and the parts' touches run side by side.
bool ReadRegularFileBytes(const std::string& path, uint64_t maxBytes, FileBytes& out);
// The first maxBytes of a regular file (all of a shorter one); false (out empty) for
// anything that is no regular file, opened the same way, and for a read error.
bool ReadRegularFileHead(const std::string& path, uint64_t maxBytes, std::string& out);

// Opens path for reading only when it is a regular file (links followed), without ever
// blocking on a FIFO or a device: -1 with error set otherwise (EISDIR for a folder, ENODEV
// for anything else that is no regular file). size, device and inode describe what was
// opened.
int OpenRegularFileForReading(const std::string& path, uint64_t& size, uint64_t& device, uint64_t& inode,
                              int& error);
// Reads at most maxBytes from fd (fewer at the end of the file); false on a read error.
// The whole file open as fd, read from its start without moving its offset (pread): false
// (out empty) on a read error or when it holds more than maxBytes.
bool ReadWholeFileAt(int fd, uint64_t maxBytes, std::string& out);
bool ReadUpTo(int fd, uint64_t maxBytes, std::string& out, int& error);
// The device and inode a path names, links followed; false when it cannot be asked.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

// Whether the open descriptor is a file the kernel makes up (procfs, sysfs and their kin) or
// lives under /proc, /sys or /dev (where /dev/shm and friends keep other processes' data).
// Such a file reports a size of 0 or 4096 whatever it holds, and reading it shows process
// environments, memory and devices. Asked of the file system and of the descriptor's real
// path, so no link or bind mount hides it.
bool IsKernelFile(int fd);
// Whether path is spelled under /proc, /sys or /dev ("." and ".." folded by its text, a
// relative one read from the current folder), or a step of its resolution lands there or on
// a kernel file system: a link on the way that points there, whatever the rest of the path
// names (/proc/self/fd/5 is a file of the running system even when descriptor 5 is an
// ordinary file). True for such a path whether or not anything is at its end.
bool PathReachesKernelFiles(const std::string& path);
// PathReachesKernelFiles, or what path names (links followed) is a kernel file as above.
bool IsKernelFilePath(const std::string& path);

// Bytes an unprivileged user may still write on the file system that holds path
// (statvfs: available blocks times the fragment size); false when it cannot be asked.
bool FreeDiskSpace(const std::string& path, uint64_t& bytes);

uint64_t ProcessId();
// Milliseconds since system start (CLOCK_MONOTONIC).
uint64_t MonotonicMillis();
// Calls relative to a held folder descriptor, for changes that must not follow a link
// slipped in on the way. Descriptors are close-on-exec; each answers -1 or false with the
// errno in error.
//
// Opens a folder: name relative to dirFd (AT_FDCWD for a path); with noFollow a link is
// not followed (ELOOP, or ENOTDIR for a link to a non-folder).
int OpenFolderAt(int dirFd, const std::string& name, bool noFollow, int& error);
// Opens a file of any kind for reading without following a link and without blocking on a
// FIFO or a device.
int OpenForReadingAt(int dirFd, const std::string& name, int& error);
// Creates a new file for writing; EEXIST when the name exists (a link included).
int CreateExclusiveFileAt(int dirFd, const std::string& name, unsigned mode, int& error);
// Opens a regular file for appending, creating it with mode when missing. A link at name is
// never followed (ELOOP), and anything that is no regular file is refused without blocking
// (ENODEV; EISDIR for a folder; ENXIO for a FIFO that nobody reads).
int OpenForAppendAt(int dirFd, const std::string& name, unsigned mode, int& error);
// The status of name itself (a link is not followed); fd -1 and an empty name are invalid.
struct FileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    unsigned mode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    unsigned owner = 0; // user and group ids
    unsigned group = 0;
    bool isFolder = false;
    bool isLink = false;
    bool isRegular = false;
};
bool StatAt(int dirFd, const std::string& name, FileStatus& status, int& error);
bool StatDescriptor(int fd, FileStatus& status, int& error);
// Reads up to length bytes at offset; the count read, or -1.
long long ReadAt(int fd, void* buffer, size_t length, uint64_t offset, int& error);
// renameat within one folder: over an existing name, or failing with EEXIST (renameat2
// RENAME_NOREPLACE, else a hard link and an unlink).
bool RenameAt(int dirFd, const std::string& from, const std::string& to, bool replace, int& error);
// unlinkat of a file, or of an empty folder with folder.
bool RemoveAt(int dirFd, const std::string& name, bool folder, int& error);
// mkdirat with 0777 (less the umask); EEXIST when the name exists (a link included).
bool MakeFolderAt(int dirFd, const std::string& name, int& error);
// The names in the folder open as dirFd ("." and ".." left out), at most cap of them; the
// descriptor stays the caller's.
bool ListFolderAt(int dirFd, size_t cap, std::vector<std::string>& names, int& error);
// fchown(2) of an open descriptor.
bool SetFileOwner(int fd, unsigned owner, unsigned group, int& error);
// Whether the process runs as the superuser (it may then give a file its owner back).
bool RunsAsSuperuser();
void CloseDescriptor(int fd);
// "/" or a folder whose file system differs from its parent's (links followed).
bool IsMountPoint(const std::string& folder);

// The system's text for an errno value.
std::string ErrorText(int error);

} // namespace cw_platform
