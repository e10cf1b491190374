/*
 * Protects one file change from the path being swapped between check and use. Prepare normalizes
 * the path, opens each folder from a write root downwards relative to the one before, and records
 * the identity of the folders and the target. VerifyTargetUnchanged compares them again later, and
 * staging and removal then act by name inside the held folder descriptor instead of by path. A
 * process-wide lock, taken by the constructor and released by the destructor, admits one guard at
 * a time.
 */
#include "tools/files/native_mutation_guard.h"

#include "platform/fs.h"
#include "tools/files/secret_files.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>

namespace {

// Made on first use, so it does not depend on the order of static initialization. std::mutex is
// not recursive: a thread must not construct a second guard while its first one holds the lock.
std::mutex& NativeMutationLock() {
    static std::mutex lock;
    return lock;
}

const char kLockedText[] =
    "Another native file change is in progress. Retry after it finishes; the retry will "
    "read the latest file. No file was changed by this tool.";
const char kUnsafePathText[] =
    "Unsafe or unsupported mutation path. Use an ordinary absolute path without device names, streams or "
    "ambiguous components.";
const char kLinkText[] = "Native file changes through junctions, symbolic links or other reparse points are "
                         "blocked. Use the real destination path and grant that folder access if needed.";
const char kTargetChangedText[] =
    "File conflict: the target changed, disappeared or was replaced during this "
    "operation. Read the latest file and retry.";
const char kContentChangedText[] = "File conflict: original content changed; read again and retry";

// The unsigned cast keeps UTF-8 bytes, which are 0x80 and above, from counting as control
// characters where char is signed.
bool IsUnsafeNameCharacter(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(":*?\"<>|", c) != nullptr;
}

// An empty name comes from a doubled slash. "." and ".." would make the folder reached differ from
// the one the text names, and Windows drops a trailing dot or space, so two spellings could mean
// one file.
bool IsSafeComponent(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name)
        if (IsUnsafeNameCharacter(c))
            return false;
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string. "/" gives
// "/" again, which OpenParentNoReparse has to allow for.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LeafPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TargetIdentity IdentityOf(const cw_platform::FileStatus& status) {
    TargetIdentity identity;
    identity.device = status.device;
    identity.inode = status.inode;
    identity.mode = status.mode;
    identity.size = status.size;
    identity.modifiedSeconds = status.modifiedSeconds;
    identity.modifiedNanoseconds = status.modifiedNanoseconds;
    identity.owner = status.owner;
    identity.group = status.group;
    return identity;
}

// Device and inode alone, because a folder's size and modification time change whenever an entry
// is made in it, including by the guarded change itself.
bool SameObject(const TargetIdentity& a, const TargetIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// Works on the text alone, without touching the file system. "/w/a/b.txt" gives the parents "/",
// "/w" and "/w/a"; the last component is checked but not listed. After false, both outputs may be
// partly filled and must not be used.
bool ValidateMutationPath(const std::string& path, std::vector<std::string>& parents,
                          std::string& normalized) {
    parents.clear();
    normalized = path;
    for (char& c : normalized)
        if (c == '\\')
            c = '/';
    if (normalized.empty() || normalized[0] != '/')
        return false;
    while (normalized.size() > 1 && normalized.back() == '/')
        normalized.pop_back();
    // The root itself is refused, as it has no leaf name to act on.
    if (normalized.size() <= 1)
        return false;
    parents.push_back("/");
    size_t start = 1;
    for (;;) {
        const size_t slash = normalized.find('/', start);
        const std::string component =
            normalized.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeComponent(component))
            return false;
        if (slash == std::string::npos)
            break;
        parents.push_back(normalized.substr(0, slash));
        start = slash + 1;
    }
    return true;
}

// try_lock does not wait: a guard that comes second is still constructed, and its Prepare then
// fails with the text that asks for a retry.
NativeMutationGuard::NativeMutationGuard() {
    m_lockHeld = NativeMutationLock().try_lock();
}

// The descriptors are closed, newest first, before the lock is let go. A guard that did not get
// the lock must not unlock it.
NativeMutationGuard::~NativeMutationGuard() {
    CloseTarget();
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
        cw_platform::CloseDescriptor(it->fd);
    if (m_lockHeld)
        NativeMutationLock().unlock();
}

// Returns false like the other refusal helpers, so a caller can record the failure and leave in
// one statement.
bool NativeMutationGuard::FailErrno(const std::string& text, int code) {
    m_lastError = code;
    m_error = text + " (errno " + std::to_string(code) + ": " + cw_platform::ErrorText(code) + ").";
    return false;
}

bool NativeMutationGuard::RefuseLink() {
    m_lastError = EACCES;
    m_error = kLinkText;
    return false;
}

bool NativeMutationGuard::RefuseProtected(const std::string& path) {
    m_lastError = EACCES;
    m_error = ProtectedTargetRefusal(path);
    return false;
}

// Matches the exact text, so folder has to be spelled as the walk stored it, without a trailing
// slash. The guard keeps ownership of the descriptor, and callers must not close it.
int NativeMutationGuard::HeldFolder(const std::string& folder) const {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
        if (it->path == folder)
            return it->fd;
    return -1;
}

// A target that does not exist is still a success, with m_targetExists false. allowMissingFolders
// extends this to its folders, as mkdir needs.
bool NativeMutationGuard::Prepare(const std::string& targetPath, bool allowMissingFolders) {
    if (!m_lockHeld) {
        m_error = kLockedText;
        return false;
    }
    std::vector<std::string> parents;
    // An embedded NUL would end the path early for the system calls while the string checks saw
    // the rest.
    if (targetPath.find('\0') != std::string::npos ||
        !ValidateMutationPath(targetPath, parents, m_targetPath)) {
        m_error = kUnsafePathText;
        return false;
    }
    // The walk starts at the deepest write root that holds the target's folder.
    size_t first = 0;
    // With parents "/", "/w", "/w/p" and anchors "/w" and "/w/p", first ends at 2 in either order,
    // because the search looks only beyond the current choice. With no matching anchor it stays 0
    // and the walk starts at "/".
    for (const std::string& anchor : m_anchors) {
        const std::string root = StripTrailingSlashes(anchor);
        if (root.empty() || root[0] != '/')
            continue;
        for (size_t i = first + 1; i < parents.size(); ++i)
            if (parents[i] == root)
                first = i;
    }
    m_walkStoppedMissing = false;
    for (size_t i = first; i < parents.size(); ++i) {
        if (OpenParentNoReparse(parents[i]))
            continue;
        // Only absence can be tolerated; a link, a file in the way or a denied folder still ends
        // the call.
        if (!allowMissingFolders || !m_missingFolder)
            return false;
        // The recorded failure is wiped, as it is none here. m_walkStoppedMissing then tells
        // CaptureTargetIdentity that a folder not held means an absent target.
        m_error.clear();
        m_missingFolder = false;
        m_walkStoppedMissing = true;
        break;
    }
    return CaptureTargetIdentity(m_targetPath, m_targetExists, m_targetIdentity, nullptr);
}

// A folder below a held one is opened by its bare name in that descriptor, so a later swap higher
// up cannot divert the walk. A folder without a held parent can only begin the walk and must be
// "/" or an anchor. Success adds one entry to m_held.
bool NativeMutationGuard::OpenParentNoReparse(const std::string& folder) {
    m_missingFolder = false;
    const std::string path = StripTrailingSlashes(folder);
    int parentIndex = -1;
    // The test for "/" keeps the root from being taken as its own parent, since FolderPart("/") is
    // "/".
    for (int i = static_cast<int>(m_held.size()) - 1; i >= 0; --i)
        if (m_held[size_t(i)].path == FolderPart(path) && path != "/") {
            parentIndex = i;
            break;
        }
    int error = 0;
    int fd = -1;
    if (parentIndex >= 0) {
        const std::string leaf = LeafPart(path);
        fd = cw_platform::OpenFolderAt(m_held[size_t(parentIndex)].fd, leaf, true, error);
        // Either code can stand for a link, so the entry itself is examined to choose between the
        // link refusal and the plain messages below.
        if (fd < 0 && (error == ELOOP || error == ENOTDIR)) {
            cw_platform::FileStatus status;
            int statError = 0;
            if (cw_platform::StatAt(m_held[size_t(parentIndex)].fd, leaf, status, statError) && status.isLink)
                return RefuseLink();
        }
    } else {
        bool start = path == "/";
        for (const std::string& anchor : m_anchors)
            start = start || StripTrailingSlashes(anchor) == path;
        if (!start)
            return FailErrno("Cannot safely lock a parent directory", EINVAL);
        fd = cw_platform::OpenFolderAt(AT_FDCWD, path, false, error);
    }
    if (fd < 0) {
        // Kept apart from other errors: m_missingFolder lets Prepare go on when folders may be
        // missing, and makes GuardRefusal say "failed".
        if (error == ENOENT) {
            m_lastError = error;
            m_missingFolder = true;
            m_error = "Folder does not exist: " + path + ".";
            return false;
        }
        if (error == ENOTDIR)
            return FailErrno("A parent path is not a directory", ENOTDIR);
        return FailErrno("Cannot safely lock a parent directory", error);
    }
    cw_platform::FileStatus status;
    // Until the entry is added to m_held, nothing else owns fd, so each failure from here on has
    // to close it.
    if (!cw_platform::StatDescriptor(fd, status, error)) {
        cw_platform::CloseDescriptor(fd);
        return FailErrno("Cannot inspect a parent directory", error);
    }
    if (!status.isFolder) {
        cw_platform::CloseDescriptor(fd);
        return FailErrno("A parent path is not a directory", ENOTDIR);
    }
    HeldFolderEntry entry;
    entry.path = path;
    entry.fd = fd;
    // An index, not a pointer, which could dangle when m_held grows. The parent was added earlier,
    // so its index is the smaller one.
    entry.parent = parentIndex;
    entry.identity = IdentityOf(status);
    m_held.push_back(std::move(entry));
    m_lastError = 0;
    return true;
}

// Resetting to -1 keeps a repeated call, such as the one in the destructor, from closing a
// descriptor number that has since been reused.
void NativeMutationGuard::CloseTarget() {
    cw_platform::CloseDescriptor(m_targetFd);
    m_targetFd = -1;
}

// True with exists false means the target is absent, which is no error. When it exists, m_targetFd
// stays open on it until the next capture or CloseTarget. exists turns true before the last
// checks, so it counts only when the call returns true.
bool NativeMutationGuard::CaptureTargetIdentity(const std::string& path, bool& exists,
                                                TargetIdentity& identity,
                                                const std::string* expectedContent) {
    CloseTarget();
    exists = false;
    identity = TargetIdentity();
    const int folderFd = HeldFolder(FolderPart(path));
    if (folderFd < 0) {
        if (m_walkStoppedMissing)
            return true; // its folder does not exist yet
        return FailErrno("Cannot safely inspect target (it may be in use)", EBADF);
    }
    const std::string leaf = LeafPart(path);
    cw_platform::FileStatus status;
    int error = 0;
    // The program's own files, by the folder's identity and the name (one not yet made) and by
    // the file's identity (a hard link elsewhere is the same file).
    if (cw_platform::StatDescriptor(folderFd, status, error) &&
        IsProtectedTargetEntry(status.device, status.inode, leaf))
        return RefuseProtected(path);
    if (!cw_platform::StatAt(folderFd, leaf, status, error)) {
        if (error == ENOENT)
            return true;
        return FailErrno("Cannot safely inspect target (it may be in use)", error);
    }
    if (status.isLink)
        return RefuseLink();
    if (IsProtectedTargetFile(status.device, status.inode))
        return RefuseProtected(path);
    // The entry can vanish or become a link between StatAt and this open, so both cases are
    // handled a second time.
    m_targetFd = cw_platform::OpenForReadingAt(folderFd, leaf, error);
    if (m_targetFd < 0) {
        if (error == ENOENT)
            return true;
        if (error == ELOOP)
            return RefuseLink();
        return FailErrno("Cannot safely inspect target (it may be in use)", error);
    }
    exists = true;
    cw_platform::FileStatus opened;
    if (!cw_platform::StatDescriptor(m_targetFd, opened, error))
        return FailErrno("Cannot inspect target identity", error);
    identity = IdentityOf(opened);
    // The link and protection checks looked at the entry StatAt saw. If the open reached another
    // object, those checks say nothing about it, so the call fails.
    if (!SameObject(identity, IdentityOf(status)))
        return FailErrno("Cannot safely inspect target (it may be in use)", EAGAIN);
    if (!expectedContent)
        return true;
    // The size is compared first: it is cheap, and with equal lengths the loop has to check only
    // the expected bytes.
    if (opened.isFolder || opened.size != expectedContent->size())
        return FailErrno(kContentChangedText, EBADMSG);
    std::string chunk(65536, '\0');
    uint64_t offset = 0;
    while (offset < expectedContent->size()) {
        // Reads at most 64 KB at a time: 150000 bytes take 65536, 65536 and 18928. A short read
        // just advances offset by what arrived, and a read of 0 means the file shrank meanwhile.
        const size_t want = std::min<uint64_t>(chunk.size(), expectedContent->size() - offset);
        const long long got = cw_platform::ReadAt(m_targetFd, chunk.data(), want, offset, error);
        if (got < 0)
            return FailErrno("Cannot verify original file content", error);
        if (got == 0 || expectedContent->compare(size_t(offset), size_t(got), chunk.data(), size_t(got)) != 0)
            return FailErrno(kContentChangedText, EBADMSG);
        offset += uint64_t(got);
    }
    return true;
}

// A held descriptor stays with its folder even after that folder is renamed away, so examining the
// descriptor would show no change. Each name is therefore looked up afresh and the result compared
// with the recorded identity.
bool NativeMutationGuard::VerifyHeldFolders() {
    for (const HeldFolderEntry& entry : m_held) {
        cw_platform::FileStatus now;
        int error = 0;
        bool present = false;
        if (entry.parent >= 0) {
            present = cw_platform::StatAt(m_held[size_t(entry.parent)].fd, LeafPart(entry.path), now, error);
            if (present && now.isLink)
                return RefuseLink();
        } else {
            // The folder the walk began at has no held parent to look it up in, so it is reopened
            // by its path and closed again at once.
            const int fd = cw_platform::OpenFolderAt(AT_FDCWD, entry.path, false, error);
            present = fd >= 0 && cw_platform::StatDescriptor(fd, now, error);
            cw_platform::CloseDescriptor(fd);
        }
        if (!present || !SameObject(IdentityOf(now), entry.identity)) {
            m_error = kTargetChangedText;
            return false;
        }
    }
    return true;
}

// Needs a Prepare that accepted the path; before that m_targetPath is empty and the call fails.
// With expectedContent the bytes are compared as well, not just the identity.
bool NativeMutationGuard::VerifyTargetUnchanged(const std::string* expectedContent) {
    if (!m_lockHeld) {
        m_error = kLockedText;
        return false;
    }
    if (m_targetPath.empty()) {
        m_error = kUnsafePathText;
        return false;
    }
    // A folder on the way swapped for another (or a link) since Prepare.
    if (!VerifyHeldFolders()) {
        CloseTarget();
        return false;
    }
    bool exists = false;
    TargetIdentity identity;
    if (!CaptureTargetIdentity(m_targetPath, exists, identity, expectedContent))
        return false;
    // Absent both times counts as unchanged. A target that appeared or disappeared since Prepare
    // is a conflict, just like one whose identity differs.
    if (exists == m_targetExists && (!exists || identity == m_targetIdentity))
        return true;
    CloseTarget();
    m_error = kTargetChangedText;
    return false;
}

// The file goes into the target's own folder, so the later rename stays within one folder. Mode
// 0600 limits it to its owner while it is being filled. The guard records neither the descriptor
// nor the name, so closing and removing them is up to the caller.
int NativeMutationGuard::CreateStagedFile(const std::string& leaf, int& error) const {
    const int folderFd = HeldFolder(FolderPart(m_targetPath));
    if (folderFd < 0 || !IsSafeComponent(leaf)) {
        error = folderFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    return cw_platform::CreateExclusiveFileAt(folderFd, leaf, 0600, error);
}

int NativeMutationGuard::TargetFolder() const {
    return m_targetPath.empty() ? -1 : HeldFolder(FolderPart(m_targetPath));
}

bool NativeMutationGuard::RemoveStagedFile(const std::string& leaf, int& error) const {
    const int folderFd = TargetFolder();
    if (folderFd < 0 || !IsSafeComponent(leaf)) {
        error = folderFd < 0 ? EBADF : EINVAL;
        return false;
    }
    return cw_platform::RemoveAt(folderFd, leaf, false, error);
}

// Removes whatever has the name now, without comparing identities; VerifyTargetUnchanged has to
// come right before it.
bool NativeMutationGuard::RemoveTarget(bool folder, int& error) const {
    const int folderFd = HeldFolder(FolderPart(m_targetPath));
    if (folderFd < 0) {
        error = EBADF;
        return false;
    }
    return cw_platform::RemoveAt(folderFd, LeafPart(m_targetPath), folder, error);
}

// The two paths serve only for the checks and the leaf names; the rename itself happens inside
// folderFd, which must be the folder both paths name.
bool RenameByHandle(int folderFd, const std::string& stagedPath, const std::string& targetPath, bool replace,
                    int& error) {
    const size_t stagedSlash = stagedPath.rfind('/');
    const size_t targetSlash = targetPath.rfind('/');
    // Both paths must agree up to and including the last slash: "/w/tmp" and "/w/a.txt" share
    // "/w/", while "/v/tmp" is refused. Paths directly under "/" are refused as well.
    if (stagedSlash == std::string::npos || targetSlash == std::string::npos || stagedSlash == 0 ||
        stagedSlash != targetSlash ||
        stagedPath.compare(0, stagedSlash + 1, targetPath, 0, targetSlash + 1) != 0 ||
        stagedSlash + 1 >= stagedPath.size()) {
        error = EXDEV; // never into another folder
        return false;
    }
    const std::string leaf = targetPath.substr(targetSlash + 1);
    // IsSafeComponent lets a backslash through, so it is tested here separately.
    if (!IsSafeComponent(leaf) || leaf.find('\\') != std::string::npos) {
        error = EINVAL;
        return false;
    }
    if (leaf.size() >= size_t(2147483635)) {
        error = ENAMETOOLONG;
        return false;
    }
    if (folderFd < 0) {
        error = EBADF;
        return false;
    }
    const std::string stagedLeaf = stagedPath.substr(stagedSlash + 1);
    cw_platform::FileStatus status;
    if (!cw_platform::StatAt(folderFd, stagedLeaf, status, error))
        return false;
    // A rename moves the entry itself, so a link placed at the staged name would end up as the
    // target.
    if (status.isFolder || status.isLink) {
        error = EACCES;
        return false;
    }
    return cw_platform::RenameAt(folderFd, stagedLeaf, leaf, replace, error);
}
