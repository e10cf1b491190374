/*
 * Turns the text of a notes_append call into one Markdown bullet at the end of a file in the Notes
 * folder, and reads a one-line description back out of such files. AppendNote drives the write:
 * the arguments are parsed and measured, a NativeMutationGuard is prepared on the target, the old
 * bytes are read, and old content plus bullet goes to a staged file that is renamed over the
 * target. The guard must stay alive from the read to the rename, because it supplies the held
 * folder and the last check for changes. ReadNoteDescription is a separate read path that uses
 * front matter first and its own line scan second. The test hook is the one piece of state kept
 * between calls.
 */
#include "tools/web/user_notes.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/skill_contract.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Counted in code points, so 300 two-byte letters pass although they take 600 bytes.
constexpr size_t kMaxEntryChars = 300;
constexpr size_t kMaxEntryLines = 3;
constexpr size_t kDescriptionBytes = 160;
constexpr size_t kDescriptionHeadBytes = 8192;

const char kDefaultNotesFile[] = "paths.md";
// Written only when paths.md is missing or empty; the blank line at its end separates the closing
// "---" from the first bullet.
const char kDefaultFrontMatter[] =
    "---\ndescription: Saved paths, names, handles, and short facts (one per line)\n---\n\n";

// Both ends must be the same character and one of quotes. The size test refuses a lone quote, so
// callers can take substr(1, size - 2) without underflow.
bool StartsAndEndsWithQuote(const std::string& text, const char* quotes) {
    if (text.size() < 2 || text.front() != text.back())
        return false;
    for (const char* q = quotes; *q; ++q)
        if (text.front() == *q)
            return true;
    return false;
}

// Empty pieces are kept: "a/" gives "a" and "", which lets NormalizeNoteFileName refuse a trailing
// separator instead of silently dropping it.
std::vector<std::string> SplitOnSeparators(const std::string& name) {
    std::vector<std::string> pieces(1);
    for (char c : name) {
        if (c == '\\' || c == '/')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// Colon and both slashes are absent from the list because the caller has dealt with them before it
// splits the name.
bool HasForbiddenNameCharacter(const std::string& piece) {
    for (char c : piece) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 names would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
        switch (c) {
        case '"':
        case '*':
        case '<':
        case '>':
        case '?':
        case '|':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Skips UTF-8 continuation bytes (binary 10xxxxxx): a letter stored as C3 A9 counts once, for the
// C3.
size_t CountCodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
std::string FormatTotalSize(uint64_t size) {
    char buffer[64];
    if (size < 1024)
        return std::to_string(size) + " B";
    const double kb = static_cast<double>(size) / 1024.0;
    if (kb < 1024.0)
        std::snprintf(buffer, sizeof buffer, "%.1f KB", kb);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size) / 1048576.0);
    return buffer;
}

ToolRunOutput Failure(const std::string& chip, const std::string& error) {
    ToolRunOutput out;
    out.chips = {chip};
    out.error = error;
    return out;
}

ToolRunOutput Saved(const std::vector<std::string>& chips, const std::string& bullet) {
    ToolRunOutput out;
    out.chips = chips;
    out.output = bullet + "\n";
    out.outputLanguage = "markdown";
    return out;
}

// Leading Markdown decoration of a content line: headings, bullets, quotes.
std::string StripLineDecoration(const std::string& line) {
    size_t i = 0;
    // "## - Setup" becomes "Setup", while a rule such as "---" becomes empty, so the caller passes
    // over it.
    while (i < line.size() && std::string("#-*> \t").find(line[i]) != std::string::npos)
        ++i;
    return TrimWhitespace(line.substr(i));
}

// One pass with two states. Inside front matter only a description line can end the search;
// outside it the first line with text left after stripping does.
std::string DescriptionFromLines(const std::string& text) {
    bool inBlock = false;
    bool first = true;
    for (const std::string& raw : SplitLfLines(text)) {
        const std::string line = TrimWhitespace(raw);
        if (first && line == "---") {
            first = false;
            inBlock = true;
            continue;
        }
        // Cleared by blank lines too, so a "---" opens front matter only on the very first line.
        first = false;
        if (inBlock) {
            if (line == "---") {
                inBlock = false;
            } else if (StartsWithAsciiNoCase(line, "description:")) {
                // 12 is the length of "description:".
                std::string value = TrimWhitespace(line.substr(12));
                if (StartsAndEndsWithQuote(value, "\"'"))
                    value = value.substr(1, value.size() - 2);
                // An empty value does not end the search; the scan goes on and may still answer
                // with a body line.
                if (!value.empty())
                    return value;
            }
            continue;
        }
        std::string rest = StripLineDecoration(line);
        if (!rest.empty())
            return rest;
    }
    return "";
}

// A staged file beside the target in the guard's held folder, named as the atomic writer
// names its temporaries.
int CreateStagedNotesFile(const NativeMutationGuard& guard, std::string& leaf, int& error) {
    const std::string stem = ".coralwing-" + std::to_string(cw_platform::ProcessId()) + "-" +
                             std::to_string(cw_platform::MonotonicMillis()) + "-";
    // Only a name that is already taken leads to another try; other errors return at once. After
    // 64 clashes error is still EEXIST, which AppendNote reports as a conflict.
    for (int attempt = 0; attempt < 64; ++attempt) {
        leaf = stem + std::to_string(attempt) + ".tmp";
        const int fd = guard.CreateStagedFile(leaf, error);
        if (fd >= 0 || error != EEXIST)
            return fd;
    }
    return -1;
}

std::function<void()>& NotesAppendHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SetNotesAppendHookForTesting(std::function<void()> hook) {
    NotesAppendHook() = std::move(hook);
}

std::string GetUserDataRoot() {
    return GetUserRoot();
}

std::string GetNotesFolder() {
    return JoinPath(GetUserDataRoot(), "Notes");
}

bool IsMarkdownFileName(const std::string& name) {
    return name.size() >= 4 && EndsWithAsciiNoCase(name, ".md");
}

// The order matters: quotes go first, then one "Notes/" prefix, and only then is the rest tested
// for an absolute path and split. "Notes\mac\log" in quotes ends as "mac/log.md". On failure
// relPath stays empty.
bool NormalizeNoteFileName(const std::string& name, std::string& relPath, std::string& error) {
    relPath.clear();
    error.clear();
    std::string text = TrimWhitespace(name);
    if (StartsAndEndsWithQuote(text, "\"'`"))
        text = TrimWhitespace(text.substr(1, text.size() - 2));
    if (StartsWithAsciiNoCase(text, "notes\\") || StartsWithAsciiNoCase(text, "notes/"))
        text = text.substr(6);
    if (text.empty()) {
        error = "empty file name";
        return false;
    }
    // The colon test catches drive letters such as "C:\x.md". Because the prefix is already gone,
    // "Notes//x" is refused here for its remaining leading slash.
    if (text.find(':') != std::string::npos || text[0] == '\\' || text[0] == '/') {
        error =
            "use a name relative to the Notes folder (for example paths.md or mac-mini/setup-log.md), not an "
            "absolute path";
        return false;
    }
    std::vector<std::string> pieces = SplitOnSeparators(text);
    if (pieces.size() > 2) {
        error = "notes files may be at most one subfolder deep (folder/file.md)";
        return false;
    }
    for (std::string& piece : pieces) {
        piece = TrimWhitespace(piece);
        // Refusing a leading dot keeps ".." from climbing out of the Notes folder and also rules
        // out hidden files and folders.
        if (piece.empty() || piece == "." || piece == ".." || piece[0] == '.') {
            error = "invalid path component in '" + text + "'";
            return false;
        }
        if (HasForbiddenNameCharacter(piece)) {
            error = "file name contains a character Windows does not allow";
            return false;
        }
    }
    // Only a leaf without a dot gets the extension; "setup.log" is left as it is and fails the
    // next check.
    if (pieces.back().find('.') == std::string::npos)
        pieces.back() += ".md";
    if (!IsMarkdownFileName(pieces.back())) {
        error = "notes files must be .md files";
        return false;
    }
    relPath = pieces.size() == 2 ? pieces[0] + "/" + pieces[1] : pieces[0];
    return true;
}

// Only the first non-blank line can name the file: "file: log" followed by "fact" gives file
// "log.md" and entry "fact". A "file:" further down is part of the entry.
NotesAppendArgs ParseNotesAppendArgs(const std::string& args) {
    NotesAppendArgs parsed;
    std::string text = RemoveCarriageReturns(args);
    const size_t first = text.find_first_not_of(" \t\n");
    if (first != std::string::npos) {
        const size_t lf = text.find('\n', first);
        const std::string line =
            TrimWhitespace(text.substr(first, lf == std::string::npos ? std::string::npos : lf - first));
        if (StartsWithAsciiNoCase(line, "file:")) {
            std::string relPath;
            std::string reason;
            if (!NormalizeNoteFileName(line.substr(5), relPath, reason)) {
                parsed.error = "notes_append: bad 'file:' line -- " + reason + ".";
                return parsed;
            }
            parsed.file = relPath;
            parsed.explicitFile = true;
            // A "file:" line with nothing after it leaves the entry empty, which AppendNote
            // refuses.
            text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
        }
    }
    if (parsed.file.empty())
        parsed.file = kDefaultNotesFile;
    parsed.entry = TrimWhitespace(text);
    return parsed;
}

// "a", a blank line and " b " become "- a\n  b"; the two-space indent keeps later lines in the
// same list item. AppendNote looks for duplicates in exactly this form, so a change here stops
// older bullets from matching.
std::string FormatNoteBullet(const std::string& entry) {
    std::string bullet;
    for (const std::string& raw : SplitLfLines(entry)) {
        const std::string line = TrimWhitespace(raw);
        if (!line.empty())
            bullet += (bullet.empty() ? "- " : "\n  ") + line;
    }
    return bullet;
}

size_t CountNonEmptyLines(const std::string& text) {
    size_t count = 0;
    for (const std::string& line : SplitLfLines(text))
        if (!TrimWhitespace(line).empty())
            ++count;
    return count;
}

// A lone carriage return disappears as well and does not become a line break.
std::string RemoveCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

bool ReadFileBytes(const std::string& path, std::string& out, size_t limit) {
    if (limit > 0)
        return cw_platform::ReadRegularFileHead(path, limit, out);
    return cw_platform::ReadRegularFile(path, kMaxNoteFileBytes, out);
}

std::string ReadNoteDescription(const std::string& path) {
    const std::string fromFrontMatter =
        ParseSkillFrontMatter(ReadSkillFileHead(path), "description", kDescriptionBytes);
    if (!fromFrontMatter.empty())
        return SqueezeWhitespace(fromFrontMatter);
    std::string head;
    if (!ReadFileBytes(path, head, kDescriptionHeadBytes))
        return "";
    head = RemoveCarriageReturns(head);
    // A byte order mark left in place would keep a first line of "---" from being recognised.
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0)
        head.erase(0, 3);
    std::string answer = SqueezeWhitespace(DescriptionFromLines(head));
    if (answer.size() > kDescriptionBytes) {
        answer.resize(Utf8CutPoint(answer, kDescriptionBytes));
        answer += "...";
    }
    return answer;
}

ToolRunOutput AppendNote(const std::string& args) {
    const NotesAppendArgs parsed = ParseNotesAppendArgs(args);
    if (!parsed.error.empty())
        return Failure("failed", parsed.error);
    if (parsed.entry.empty())
        return Failure("failed", "notes_append requires a non-empty entry");

    const std::string notesFolder = GetNotesFolder();
    // Measured on the entry before formatting, so the "- " and the indents do not count towards
    // the limits.
    const size_t chars = CountCodePoints(parsed.entry);
    const size_t lines = CountNonEmptyLines(parsed.entry);
    if (chars > kMaxEntryChars || lines > kMaxEntryLines) {
        return Failure("too long",
                       "notes_append holds short facts only (max " + std::to_string(kMaxEntryChars) +
                           " characters and " + std::to_string(kMaxEntryLines) + " lines; this entry has " +
                           std::to_string(chars) + " characters, " + std::to_string(lines) +
                           " lines). Nothing was saved.\n" +
                           "If this is one fact, shorten it. If it is longer material (setup history, "
                           "project details, a "
                           "procedure), put it in its own notes file instead: create it with write under " +
                           notesFolder +
                           " (for example mac-mini/setup-log.md), starting with a frontmatter description "
                           "line. The notes "
                           "index lists it automatically.");
    }

    const std::string target = JoinPath(notesFolder, parsed.file);
    // Only paths.md is created on demand. Any other file must exist already, so a misspelt name
    // does not start a new file.
    if (!cw_platform::PathExists(target) && parsed.explicitFile && parsed.file != kDefaultNotesFile) {
        return Failure("failed",
                       "Notes file '" + parsed.file + "' does not exist. Nothing was saved.\n" +
                           "Short facts go to paths.md (omit the file: line). To start a new subject "
                           "file, create it with write under " +
                           notesFolder + " with a frontmatter description, then append to it.");
    }
    if (notesFolder.empty() || !CreateAppFolder(notesFolder))
        return Failure("failed", "Could not create the notes folder: " + notesFolder);

    NativeMutationGuard guard;
    guard.SetAnchorFolders({notesFolder});
    if (!guard.Prepare(target, false))
        return Failure(guard.m_missingFolder ? "failed" : "blocked", guard.m_error + "\nNothing was saved.");
    // Taken once and used for the read, the re-check, the mode and the rename, so all of them
    // agree on whether a file is being replaced or created.
    const bool existed = guard.m_targetExists;
    std::string existing;
    // A file above kMaxNoteFileBytes fails here too. Going on with part of it would lose the rest,
    // since the whole file is rewritten.
    if (existed && !ReadFileBytes(guard.TargetPath(), existing, 0))
        return Failure("failed", "Could not read notes file before appending: " + target);

    const std::string bullet = FormatNoteBullet(parsed.entry);
    // The bullet holds bare line feeds, so a file with CRLF line ends can match only once its
    // carriage returns are gone.
    const std::string plain = RemoveCarriageReturns(existing);
    const size_t found = plain.find(bullet);
    // The match must begin at a line start and stop at a line end, so "- Mac" is not found inside
    // "- Mac mini".
    if (found != std::string::npos && (found == 0 || plain[found - 1] == '\n') &&
        (found + bullet.size() == plain.size() || plain[found + bullet.size()] == '\n'))
        return Saved({"already saved", parsed.file}, bullet);

    // Built from the raw bytes and not from plain, so existing CRLF line ends survive the rewrite.
    std::string content = existing;
    if (existing.empty() && parsed.file == kDefaultNotesFile)
        content = kDefaultFrontMatter;
    else if (!content.empty() && content.back() != '\n')
        content += '\n';
    content += bullet + "\n";

    if (NotesAppendHook())
        NotesAppendHook()();
    // The bytes read earlier are passed as the expected content; null stands for a file that did
    // not exist then.
    if (!guard.VerifyTargetUnchanged(existed ? &existing : nullptr))
        return Failure("conflict", guard.m_error + "\nNothing was saved.");

    // The replaced file keeps its permission bits; a new one gets what the umask allows.
    const std::string folder = ParentDirectory(guard.TargetPath());
    const int folderFd = guard.HeldFolder(folder);
    unsigned mode = cw_platform::NewFileMode();
    if (existed)
        cw_platform::RegularFileMode(guard.TargetPath(), mode);
    guard.CloseTarget();

    int error = 0;
    std::string leaf;
    const int fd = CreateStagedNotesFile(guard, leaf, error);
    bool ok = fd >= 0;
    if (ok) {
        // Data, mode and sync are finished before the rename, so the notes name does not point at
        // a half-written file. The chain stops at the first failure, which keeps its code in
        // error.
        ok = cw_platform::WriteAll(fd, content.data(), content.size(), error) &&
             cw_platform::SetFileMode(fd, mode, error) && cw_platform::SyncFile(fd, error);
        int closeError = 0;
        // CloseFile comes first in the condition, so the descriptor is closed even after a failed
        // write. Its own error counts only when nothing failed earlier.
        if (!cw_platform::CloseFile(fd, closeError) && ok) {
            ok = false;
            error = closeError;
        }
        ok = ok && RenameByHandle(folderFd, JoinPath(folder, leaf), guard.TargetPath(), existed, error);
        if (!ok) {
            // The clean-up error goes to a separate variable so that the message below still
            // reports the original failure.
            int ignored = 0;
            cw_platform::RemoveAt(folderFd, leaf, false, ignored);
        }
    }
    if (!ok) {
        return Failure(error == EEXIST ? "conflict" : "failed",
                       "Could not write notes file (atomic save failed, Win32 error " +
                           std::to_string(error) + "): " + target + "\nNothing was saved.");
    }
    return Saved({"saved", parsed.file, FormatTotalSize(content.size()) + " total"}, bullet);
}
