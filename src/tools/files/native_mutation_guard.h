// The guard rails of every native file change (one that does not run a child process):
// a process-wide try-lock, the path checks, folders held open from a trusted start so that
// no symbolic link can be slipped in on the way, the target's identity at inspection and at
// commit (never one of the program's own secret or settings files), and the rename within the
// held folder.
//
// A guard belongs to one tool call on one thread and lives for that call. Calling order:
// construct; Prepare; read the target where needed and stage the new content in the
// target's folder; VerifyTargetUnchanged; CloseTarget; RenameByHandle (or RemoveTarget);
// destroy. Every refusal is false with the reason in m_error; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Accepts an absolute POSIX path whose every component is safe: not empty, not "." or
// "..", not ending in '.' or ' ', no ':', '*', '?', '"', '<', '>', '|' and no control
// character. normalized drops trailing '/'; parents holds "/" and every ancestor folder of
// the target, shortest first. The bare root is refused.
bool ValidateMutationPath(const std::string& path, std::vector<std::string>& parents,
                          std::string& normalized);

// What identifies a file between its inspection and the commit.
struct TargetIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    unsigned mode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    unsigned owner = 0;
    unsigned group = 0;
    bool operator==(const TargetIdentity&) const = default;
};

class NativeMutationGuard {
public:
    NativeMutationGuard();
    ~NativeMutationGuard();
    NativeMutationGuard(const NativeMutationGuard&) = delete;
    NativeMutationGuard& operator=(const NativeMutationGuard&) = delete;

    // The write roots whose own path (links above and at them are the user's) starts the
    // walk; below the deepest one that holds the target, and from "/" for a target outside
    // them all, no component may be a link. Set before Prepare.
    void SetAnchorFolders(std::vector<std::string> folders) { m_anchors = std::move(folders); }

    // allowMissingFolders (mkdir): a missing folder on the way ends the walk without a refusal.
    bool Prepare(const std::string& targetPath, bool allowMissingFolders);
    // expectedContent (may be null): the bytes read before staging, compared again.
    bool VerifyTargetUnchanged(const std::string* expectedContent);
    void CloseTarget();
    // Holds one folder open: the walk's start, or a child of the folder held last.
    bool OpenParentNoReparse(const std::string& folder);
    // Holds a folder just created below a held one (mkdir's chain), by the same rule.
    bool HoldDirectory(const std::string& path) { return OpenParentNoReparse(path); }
    bool CaptureTargetIdentity(const std::string& path, bool& exists, TargetIdentity& identity,
                               const std::string* expectedContent);

    // The held descriptor of folder, or -1.
    int HeldFolder(const std::string& folder) const;
    const std::string& TargetPath() const { return m_targetPath; }
    // What Prepare found at the target (valid when m_targetExists).
    const TargetIdentity& CapturedTarget() const { return m_targetIdentity; }
    // The held descriptor of the target's folder, or -1.
    int TargetFolder() const;
    // Creates a new file beside the target in its held folder (mode 0600); -1 with error.
    int CreateStagedFile(const std::string& leaf, int& error) const;
    // Removes the target (a file, or with folder an empty folder) within its held folder.
    bool RemoveTarget(bool folder, int& error) const;
    // Removes a staged file made by CreateStagedFile.
    bool RemoveStagedFile(const std::string& leaf, int& error) const;

    bool m_lockHeld = false;
    bool m_targetExists = false;
    bool m_missingFolder = false;
    int m_lastError = 0; // errno of the last refusal; 0 after a folder was held
    std::string m_error;

private:
    struct HeldFolderEntry {
        std::string path;
        int fd = -1;
        int parent = -1; // index of the folder it was opened from; -1 for a walk start
        TargetIdentity identity;
    };
    bool FailErrno(const std::string& text, int code);
    bool RefuseLink();
    // The target is one of the program's own files (secret stores, settings).
    bool RefuseProtected(const std::string& path);
    // Every held folder is still what sits at its place: the reason in m_error when not.
    bool VerifyHeldFolders();

    std::vector<std::string> m_anchors;
    std::vector<HeldFolderEntry> m_held;
    bool m_walkStoppedMissing = false;
    int m_targetFd = -1;
    std::string m_targetPath;
    TargetIdentity m_targetIdentity;
};

// Renames the staged file onto the target within the held folder folderFd: both must name
// entries of that one folder (else EXDEV), the new leaf must be a safe name (else EINVAL),
// the staged entry a file, not a folder or a link (else EACCES). With replace false an
// existing target fails with EEXIST and both files stay as they were. error: errno, 0 on
// success. The staged file is never removed here.
bool RenameByHandle(int folderFd, const std::string& stagedPath, const std::string& targetPath, bool replace,
                    int& error);
