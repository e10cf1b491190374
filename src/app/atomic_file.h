// Replacing files so that a reader, or the next start after a crash, sees either the old
// complete file or the new complete one. Any thread; no shared state; nothing logs.
#pragma once

#include "app/text_utils.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A new, empty temporary file ".coralwing-<pid>-<ms since boot>-<attempt>.tmp" (mode 0600,
// or the given mode less the umask) created exclusively beside a target. The caller runs the commit sequence: Write, Flush
// (when the replace must survive a crash), Close, ReplaceTarget; on any failure Discard.
// CommitFileAtomically runs it in one call.
//
// The writer owns the descriptor until Close (its destructor closes a forgotten one); it
// never deletes the temporary file on its own, so a caller may keep and report it.
class AtomicFileWriter {
public:
    std::string tempPath; // empty when no name was formed or every name clashed
    int fd = -1;
    int error = 0;        // errno value of the last failure, 0 while all went well

    // Never throws. Fails with EINVAL for a target without a folder part, EEXIST after
    // 64 clashing names, else the creation's own errno (both paths set, no retry).
    // Files the user keeps (a saved copy) pass 0666, which the umask narrows.
    static AtomicFileWriter Open(const std::string& targetPath, unsigned mode = 0600);
    // Open with a given process id and tick count (the clash rule depends on them).
    static AtomicFileWriter OpenWithIds(const std::string& targetPath, uint64_t pid, uint64_t tick,
                                        unsigned mode = 0600);

    AtomicFileWriter() = default;
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    bool IsOpen() const { return fd >= 0; }
    bool Write(const void* data, size_t length);
    bool Flush();
    bool Close();
    // Moves the closed temporary file over the target; durable also syncs the folder.
    bool ReplaceTarget(const std::string& targetPath, bool durable);
    // Closes the file if still open and deletes the temporary file.
    void Discard();
    // The system's text for error.
    std::string ErrorText() const;
};

// Deletes the temporaries of AtomicFileWriter that a killed save left in folder (not below
// it): only names of its form whose pid is no live process of ours, so a save that runs
// keeps its file. Returns how many went.
int RemoveStaleAtomicTemporaries(const std::string& folder);

// How many atomic replaces have succeeded in this process (any thread). A save waiting to
// be retried after a full disk tries again as soon as this moves: space is back.
uint64_t SucceededAtomicWrites();

// The whole commit sequence: temporary file, content, flush and folder sync when durable,
// replace; the temporary file is deleted after any failure. errorText gets the reason.
bool CommitFileAtomically(const std::string& targetPath, const std::string& content, bool durable,
                          std::string* errorText = nullptr, unsigned mode = 0600);

// The same sequence for a file that must not replace anything: the temporary is moved to
// targetPath only when no file (nor link) has that name. False after any failure, with the
// errno value in *error (EEXIST: the name is taken); the temporary is deleted.
bool CommitNewFileAtomically(const std::string& targetPath, const std::string& content, int* error = nullptr);

// Whole-file replace for the JSON stores and the settings, through the fixed temporary
// name path + ".tmp" (mode 0600), always flushed to disk before the rename and the folder
// synced after it. The content is written to an unnamed file that takes the temporary name
// only just before the rename, so a crash rarely leaves the temporary; the next save
// replaces one that was left. True when the target now holds exactly data; otherwise the
// target is untouched.
bool WriteFileAtomically(const wxString& path, const std::string& data);
// The stores, reminders and conversation files are read whole; a larger file is not.
constexpr uint64_t kMaxWholeFileBytes = 256ull << 20;
// True when the whole regular file, of at most kMaxWholeFileBytes, was read into out
// (cleared first). A FIFO or a device at the path is never waited on.
bool ReadWholeFile(const wxString& path, std::string& out);
// Copies a store file that failed to load to path + ".unreadable-<stamp>[-N].bak" and
// returns the copy's path, or "" when no copy was made.
std::string BackupUnreadableFile(const wxString& path);
