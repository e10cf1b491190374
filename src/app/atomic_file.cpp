/*
 * Puts content in place by writing a temporary file beside the target and renaming it. A writer is
 * open while fd is at least 0, and its steps must run in the order Write, Flush, Close,
 * ReplaceTarget, with error carrying the errno value between them. The two Commit functions drive
 * a writer through these steps, while WriteFileAtomically works on a bare descriptor and a fixed
 * temporary name. RemoveStaleAtomicTemporaries recognises leftovers by parsing the names
 * OpenWithIds forms, so that format must change in both places.
 */
#include "app/atomic_file.h"

#include "platform/fs.h"
#include "platform/process.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace {
constexpr unsigned kPrivateFileMode = 0600;
constexpr int kMaxNameAttempts = 64;
} // namespace

AtomicFileWriter AtomicFileWriter::Open(const std::string& targetPath, unsigned mode) {
    return OpenWithIds(targetPath, cw_platform::ProcessId(), cw_platform::MonotonicMillis(), mode);
}

AtomicFileWriter AtomicFileWriter::OpenWithIds(const std::string& targetPath, uint64_t pid, uint64_t tick,
                                               unsigned mode) {
    AtomicFileWriter w;
    const std::string dir = ParentDirectory(targetPath);
    if (dir.empty()) {
        w.error = EINVAL;
        return w;
    }
    // Only a name clash leads to another round: pid 12 at tick 500 tries
    // ".coralwing-12-500-0.tmp", then "-1.tmp", up to "-63.tmp". Any other error would recur with
    // the next name, so it ends the loop.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::string name = JoinPath(dir, ".coralwing-" + std::to_string(pid) + "-" + std::to_string(tick) +
                                                   "-" + std::to_string(attempt) + ".tmp");
        int err = 0;
        const int fd = cw_platform::CreateExclusiveFile(name, mode, err);
        if (fd >= 0) {
            w.tempPath = name;
            w.fd = fd;
            return w;
        }
        if (err == EEXIST) continue;
        // The name is kept although nothing was created, so the caller can report it. IsOpen, not
        // tempPath, therefore tells whether Open succeeded.
        w.tempPath = name;
        w.error = err;
        return w;
    }
    w.error = EEXIST;
    return w;
}

// The source is left with fd -1, so its destructor cannot close the descriptor that now belongs
// here.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : tempPath(std::move(other.tempPath)), fd(std::exchange(other.fd, -1)), error(other.error) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak once fd is overwritten. Its temporary file stays
        // on disk.
        if (fd >= 0) {
            int ignored = 0;
            cw_platform::CloseFile(fd, ignored);
        }
        tempPath = std::move(other.tempPath);
        fd = std::exchange(other.fd, -1);
        error = other.error;
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd >= 0) {
        int ignored = 0;
        cw_platform::CloseFile(fd, ignored);
    }
}

bool AtomicFileWriter::Write(const void* data, size_t length) {
    // EBADF is recorded only when no error is set yet, so the reason Open failed survives later
    // calls on the same writer.
    if (fd < 0) {
        if (error == 0) error = EBADF;
        return false;
    }
    return cw_platform::WriteAll(fd, data, length, error);
}

bool AtomicFileWriter::Flush() {
    if (fd < 0) {
        if (error == 0) error = EBADF;
        return false;
    }
    return cw_platform::SyncFile(fd, error);
}

bool AtomicFileWriter::Close() {
    // Closing again is no failure in itself: the result is then whether an error has been
    // recorded.
    if (fd < 0) return error == 0;
    // fd is given up before the close, so even after a failed close neither a second call nor the
    // destructor closes the number again; it may by then belong to another file.
    const int closing = std::exchange(fd, -1);
    return cw_platform::CloseFile(closing, error);
}

namespace {
std::atomic<uint64_t> g_succeededWrites{0};
} // namespace

uint64_t SucceededAtomicWrites() { return g_succeededWrites.load(); }

bool AtomicFileWriter::ReplaceTarget(const std::string& targetPath, bool durable) {
    // Renaming needs a closed file: one still open gives EBUSY, a missing name on either side
    // EINVAL.
    if (fd >= 0 || tempPath.empty() || targetPath.empty()) {
        error = fd >= 0 ? EBUSY : EINVAL;
        return false;
    }
    const bool replaced = cw_platform::ReplaceFile(tempPath, targetPath, durable, error);
    if (replaced) ++g_succeededWrites;
    return replaced;
}

// Close errors go to a local variable, so error still holds the failure that led here.
void AtomicFileWriter::Discard() {
    if (fd >= 0) {
        int ignored = 0;
        cw_platform::CloseFile(std::exchange(fd, -1), ignored);
    }
    if (!tempPath.empty()) cw_platform::RemoveFile(tempPath);
}

namespace {
// The pid of ".coralwing-<pid>-<tick>-<attempt>.tmp"; 0 for any other name.
uint64_t TemporaryOwner(const std::string& name) {
    static const std::string prefix = ".coralwing-", suffix = ".tmp";
    // The "<=" demands at least one character between prefix and suffix, so the two cannot overlap
    // and the length passed to substr is positive.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    uint64_t numbers[3] = {0, 0, 0};
    size_t field = 0, digits = 0;
    // For "12-500-0" the fields become 12, 500 and 0, and the result is 12. "12-500" ends in field
    // 1 and "12--0" has an empty field, so both give 0.
    for (char c : middle) {
        if (c == '-') {
            if (digits == 0 || ++field > 2) return 0;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 19) {
            // At most 19 digits get here, so the value stays below 10^19, which fits in uint64_t
            // and cannot wrap round to another pid.
            numbers[field] = numbers[field] * 10 + uint64_t(c - '0');
            ++digits;
        } else {
            return 0;
        }
    }
    return field == 2 && digits > 0 ? numbers[0] : 0;
}
} // namespace

int RemoveStaleAtomicTemporaries(const std::string& folder) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    // The error_code overloads end the loop instead of throwing: a folder that cannot be opened
    // gives 0, and an error midway gives the count so far.
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const uint64_t pid = TemporaryOwner(name);
        if (pid == 0 || cw_platform::IsLiveProcessOfOurs(pid)) continue;
        const std::string path = JoinPath(folder, name);
        if (cw_platform::IsRegularFileNoFollow(path) && cw_platform::RemoveFile(path)) ++removed;
    }
    return removed;
}

std::string AtomicFileWriter::ErrorText() const { return cw_platform::ErrorText(error); }

bool CommitFileAtomically(const std::string& targetPath, const std::string& content, bool durable,
                          std::string* errorText, unsigned mode) {
    AtomicFileWriter w = AtomicFileWriter::Open(targetPath, mode);
    // The chain stops at the first step that fails, so w.error is the errno value of that step.
    bool ok = w.IsOpen() && w.Write(content.data(), content.size()) && (!durable || w.Flush()) && w.Close() &&
              w.ReplaceTarget(targetPath, durable);
    if (!ok) {
        // A rename that failed in its folder sync has still replaced the target; the
        // temporary name is then gone and removing it is a no-op.
        if (w.IsOpen() || !w.tempPath.empty()) w.Discard();
        if (errorText) *errorText = w.ErrorText();
    }
    return ok;
}

bool CommitNewFileAtomically(const std::string& targetPath, const std::string& content, int* error) {
    AtomicFileWriter w = AtomicFileWriter::Open(targetPath);
    // There is no Flush step here, and g_succeededWrites does not change because nothing is
    // replaced.
    const bool ok = w.IsOpen() && w.Write(content.data(), content.size()) && w.Close() &&
                    cw_platform::MoveNoReplace(w.tempPath, targetPath, w.error);
    if (!ok) {
        if (w.IsOpen() || !w.tempPath.empty()) w.Discard();
        if (error) *error = w.error;
    }
    return ok;
}

bool WriteFileAtomically(const wxString& path, const std::string& data) {
    const std::string target = WxStringToUtf8(path);
    if (target.empty()) return false;
    const std::string tmp = target + ".tmp";
    // A bare file name is taken as lying in the current folder, whereas AtomicFileWriter::Open
    // refuses it with EINVAL.
    const std::string folder = ParentDirectory(target).empty() ? "." : ParentDirectory(target);

    // The content is written and synced in an unnamed file, so the temporary name exists
    // only between the link and the rename: a crash at any other moment leaves nothing
    // behind. Where the file system has no unnamed files, the name is used throughout.
    int err = 0;
    int fd = cw_platform::CreateUnnamedFile(folder, kPrivateFileMode, err);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        // A leftover from an earlier failed save is replaced; the new file is created
        // exclusively so a planted link at the name is never written through.
        if (cw_platform::PathExists(tmp)) cw_platform::RemoveFile(tmp);
        fd = cw_platform::CreateExclusiveFile(tmp, kPrivateFileMode, err);
        if (fd < 0) return false;
    }

    // Flushed to disk before the rename: otherwise a crash soon after a save can leave a
    // zero-byte store that the next start takes as empty.
    bool ok = cw_platform::WriteAll(fd, data.data(), data.size(), err) && cw_platform::SyncFile(fd, err);
    // True once this call has put its own file at tmp; only then may the cleanup at the end remove
    // that name.
    bool named = !unnamed;
    if (ok && unnamed) {
        // A leftover is removed first so that the link finds the name free.
        if (cw_platform::PathExists(tmp)) cw_platform::RemoveFile(tmp);
        ok = named = cw_platform::LinkUnnamedFile(fd, tmp, err);
    }
    // CloseFile stands first in the expression so that the descriptor is closed even after a
    // failed write.
    ok = cw_platform::CloseFile(fd, err) && ok;
    uint64_t size = 0;
    // Last check before the old content is lost: a file of any other length never replaces the
    // target.
    ok = ok && cw_platform::FileSize(tmp, size) && size == data.size();
    if (ok && cw_platform::ReplaceFile(tmp, target, false, err)) {
        // The result is ignored because the target has already been replaced, and false would tell
        // the caller that it is untouched.
        cw_platform::SyncFolder(folder, err);
        ++g_succeededWrites;
        return true;
    }
    if (named) cw_platform::RemoveFile(tmp);
    return false;
}

bool ReadWholeFile(const wxString& path, std::string& out) {
    const std::string file = WxStringToUtf8(path);
    if (file.empty()) {
        out.clear();
        return false;
    }
    return cw_platform::ReadRegularFile(file, kMaxWholeFileBytes, out);
}

std::string BackupUnreadableFile(const wxString& path) {
    wxLogNull quiet;
    const std::string source = WxStringToUtf8(path);
    if (source.empty()) return {};
    const std::string stamp = WxStringToUtf8(wxDateTime::Now().Format("%Y%m%d-%H%M%S"));
    // Backups made within the same second get "-1" to "-99" after the stamp; when all 100 names
    // are taken, no copy is made.
    for (int i = 0; i < 100; ++i) {
        const std::string candidate =
            source + ".unreadable-" + stamp + (i == 0 ? "" : "-" + std::to_string(i)) + ".bak";
        // This only spares a read of the source. The exclusive creation below decides, and a name
        // taken in between moves on to the next.
        if (cw_platform::PathExists(candidate)) continue;
        // The copy is made 0600 whatever the source's mode: an unreadable store may be a
        // legacy plaintext file, and its backup must not expose the keys to other users.
        std::string content;
        if (!ReadWholeFile(path, content)) return {};
        int err = 0;
        const int fd = cw_platform::CreateExclusiveFile(candidate, 0600, err);
        if (fd < 0) {
            if (err == EEXIST) continue;
            return {};
        }
        const bool written = content.empty() || cw_platform::WriteAll(fd, content.data(), content.size(), err);
        const bool closed = cw_platform::CloseFile(fd, err);
        if (written && closed) return candidate;
        // A partial copy is deleted, so a returned path names one that was written and closed
        // without error.
        cw_platform::RemoveFile(candidate);
        return {};
    }
    return {};
}
