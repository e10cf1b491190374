/*
 * Replaces one uniquely matching piece of text in an existing file and shows the change as a diff.
 * RunEditTool parses the arguments, checks the target through a NativeMutationGuard, and matches
 * on a copy of the content with LF line ends. An offset map leads the match back to the original
 * bytes, so that line endings outside the edit stay as they were. The result is staged as a
 * separate file first; the target is verified again and only then replaced. Once the diff exists,
 * refusals carry it too, so the attempted change stays visible.
 */
#include "tools/files/edit_tool.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/file_extension_class.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/files/native_write.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_source_reading.h"
#include "tools/files/write_roots.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <unistd.h>

// The parse errors below and the grammar they quote spell these markers out, so a change here has
// to be made there as well.
const char kEditOldSentinel[] = "<<<OLD>>>";
const char kEditNewSentinel[] = "<<<NEW>>>";

namespace {

// 1 MiB, applied to the file before it is read and again to the edited result, so an edit cannot
// leave a file too large for the next one.
constexpr uint64_t kEditCap = 1048576;
// Shared by CountOccurrences and MatchLineNumbers, so that the number of matches and the list of
// lines in the ambiguity message agree.
constexpr size_t kMatchCap = 16;

ToolRunOutput Refuse(const char* word, std::string text, int64_t start) {
    return RefuseWith<ToolRunOutput>(word, std::move(text), start);
}

// Replaces the output but leaves error and chips alone, so a refusal can show its reason together
// with the diff.
ToolRunOutput WithDiff(ToolRunOutput out, const std::string& diff) {
    out.output = diff;
    out.outputLanguage = "diff";
    return out;
}

// Cuts at the end only; leading blanks of a path are kept.
std::string TrimTrailingBlanks(std::string text) {
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

EditArgs ParseFailure(const char* text) {
    EditArgs args;
    args.error = text;
    return args;
}

// The position after the last LF before pos, 0 when none.
size_t LineStartBefore(const std::string& text, size_t pos) {
    // Also keeps pos - 1 below from wrapping round to the largest size_t, which would search the
    // whole text.
    if (pos == 0)
        return 0;
    const size_t lf = text.rfind('\n', pos - 1);
    return lf == std::string::npos ? 0 : lf + 1;
}

// Expects lf to be the index of an LF. An LF at index 0 has nothing before it and counts as a
// plain LF.
bool CrBefore(const std::string& content, size_t lf) {
    return lf > 0 && content[lf - 1] == '\r';
}

void AppendPrefixed(std::string& out, const std::vector<std::string>& lines, char prefix) {
    for (const std::string& line : lines) {
        out += prefix;
        out += line;
        out += '\n';
    }
}

std::string WithoutFinalLf(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// Turns CRLF and a lone CR alike into one LF, so the parser has only one kind of line end to look
// for: "a\r\nb\rc" becomes "a\nb\nc".
std::string NormalizeLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Finds the marker only where it fills a whole line, between line starts, LFs or the end of the
// text. In "x<<<OLD>>>\n<<<OLD>>>" the hit at 1 is passed over and 11 is returned. The text must
// already have LF line ends, since a CR after the marker would hide it.
size_t FindSentinelLine(const std::string& text, const std::string& sentinel, size_t from) {
    if (sentinel.empty())
        return std::string::npos;
    for (size_t at = text.find(sentinel, from); at != std::string::npos; at = text.find(sentinel, at + 1)) {
        const bool startsLine = at == 0 || text[at - 1] == '\n';
        const size_t end = at + sentinel.size();
        const bool endsLine = end == text.size() || text[end] == '\n';
        if (startsLine && endsLine)
            return at;
    }
    return std::string::npos;
}

// Splits the arguments into path, old text and new text. For
// "a.txt\n<<<OLD>>>\nfoo\n<<<NEW>>>\nbar" the path ends at 5, OLD is found at 6, its block starts
// at 16 and NEW is found at 20, so the old text is the 3 characters from 16, "foo", and the new
// text is "bar". Only the last step sets ok; a caller must test it before using the other fields.
EditArgs ParseEditArgs(const std::string& args) {
    if (args.empty())
        return ParseFailure("edit args are empty.");
    const std::string t = NormalizeLineBreaks(args);
    const size_t firstLf = t.find('\n');
    if (firstLf == std::string::npos)
        return ParseFailure(
            "edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks.");
    EditArgs out;
    out.path = TrimTrailingBlanks(t.substr(0, firstLf));
    if (out.path.empty())
        return ParseFailure("edit requires a path on the first line of <args>.");
    const std::string oldSentinel = kEditOldSentinel;
    const std::string newSentinel = kEditNewSentinel;
    // The search begins after the path line, so a marker on the first line is taken as part of the
    // path.
    const size_t oldAt = FindSentinelLine(t, oldSentinel, firstLf + 1);
    if (oldAt == std::string::npos)
        return ParseFailure(
            "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text "
            "being replaced\n  <<<NEW>>>\n  text replacing it\n  </args>");
    const size_t oldEnd = oldAt + oldSentinel.size();
    if (oldEnd == t.size())
        return ParseFailure("missing <<<NEW>>> sentinel after <<<OLD>>>.");
    if (t[oldEnd] != '\n')
        return ParseFailure("<<<OLD>>> must be on its own line.");
    const size_t blockStart = oldEnd + 1;
    // The first NEW line ends the old block, so the old text cannot itself contain such a line.
    // The new text can, as nothing is searched for after this.
    const size_t newAt = FindSentinelLine(t, newSentinel, blockStart);
    if (newAt == std::string::npos)
        return ParseFailure("missing <<<NEW>>> sentinel.");
    if (newAt == 0 || t[newAt - 1] != '\n')
        return ParseFailure("<<<NEW>>> must be on its own line.");
    // The old block ends at the LF before the NEW line; none when NEW follows OLD directly.
    out.oldText = newAt > blockStart ? t.substr(blockStart, newAt - 1 - blockStart) : std::string();
    const size_t newEnd = newAt + newSentinel.size();
    // When the arguments end right after the marker, newText stays empty and the edit deletes the
    // old text.
    if (newEnd < t.size()) {
        if (t[newEnd] != '\n')
            return ParseFailure("<<<NEW>>> must be on its own line.");
        out.newText = t.substr(newEnd + 1);
    }
    // An empty old text has no place of its own in the file, and CountOccurrences would report it
    // as not found.
    if (out.oldText.empty())
        return ParseFailure(
            "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding "
            "context that it appears exactly once in the file. To prepend, include the file's first "
            "line as OLD and your-prepended-text + that line as NEW.");
    out.ok = true;
    return out;
}

// Folds each CRLF into an LF and records where each resulting character began in the input. For
// "a\r\nb" the result is "a\nb" and the map is 0, 1, 3, 4. The folded LF points at its CR, so an
// offset taken from the map never falls between the CR and the LF of a pair. A lone CR is kept as
// text.
std::string NormalizeCrlfWithOffsetMap(const std::string& text, std::vector<uint64_t>& map) {
    std::string out;
    out.reserve(text.size());
    map.clear();
    map.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        map.push_back(i);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    // One entry more than there are characters, so that the end of a match that reaches the end of
    // the text can be looked up too.
    map.push_back(text.size());
    return out;
}

// Follows the same rule as NormalizeCrlfWithOffsetMap, without the map. The two have to agree, or
// the old text could not be found in the folded file.
std::string StripCarriageReturnsBeforeLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Expects input without CRLF pairs: a CR is put before each LF regardless, so "\r\n" would come
// out as "\r\r\n".
std::string ConvertLineFeedsToCrlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Picks the line ending for the inserted text from its surroundings: first the breaks inside the
// replaced range, then the nearest one after it, then the nearest one before it. This way a file
// with mixed endings keeps the local style. A file without any line break gets LF.
bool ShouldUseCrlf(const std::string& content, size_t start, size_t end) {
    end = std::min(end, content.size());
    size_t lf = 0;
    size_t crlf = 0;
    for (size_t i = start; i < end; ++i)
        if (content[i] == '\n') {
            ++lf;
            crlf += CrBefore(content, i) ? 1 : 0;
        }
    // A tie goes to CRLF: with one CRLF and one bare LF in the range, 1 * 2 >= 2 holds.
    if (lf > 0)
        return crlf * 2 >= lf;
    // When the match stops just before a CRLF, end is at the CR, and the LF found here is the one
    // that closes the edited line.
    const size_t after = content.find('\n', end);
    if (after != std::string::npos)
        return CrBefore(content, after);
    if (start > 0) {
        const size_t before = content.rfind('\n', start - 1);
        if (before != std::string::npos)
            return CrBefore(content, before);
    }
    const size_t limit = std::min<size_t>(content.size(), 65536);
    for (size_t i = 0; i < limit; ++i)
        if (content[i] == '\n') {
            ++lf;
            crlf += CrBefore(content, i) ? 1 : 0;
        }
    return lf > 0 && crlf * 2 >= lf;
}

// Counts overlapping matches as well, because the search moves on by one character: "aa" is found
// twice in "aaa", which makes the edit ambiguous. Counting stops at the cap, so 16 means 16 or
// more.
size_t CountOccurrences(const std::string& text, const std::string& needle) {
    if (needle.empty())
        return 0;
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos && count < kMatchCap;
         at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Gives the line of each match, counted from 1, with the same overlap and cap as CountOccurrences.
// For "a\nb\na" and "a" the result is 1 and 3. A line that holds two matches appears twice.
std::vector<uint64_t> MatchLineNumbers(const std::string& text, const std::string& needle) {
    std::vector<uint64_t> lines;
    if (needle.empty())
        return lines;
    uint64_t line = 1;
    size_t counted = 0; // LFs counted up to here
    for (size_t at = text.find(needle); at != std::string::npos && lines.size() < kMatchCap;
         at = text.find(needle, at + 1)) {
        // Adds only the LFs since the previous match, so the text is gone through once instead of
        // from its start for each match.
        line += uint64_t(
            std::count(text.begin() + std::ptrdiff_t(counted), text.begin() + std::ptrdiff_t(at), '\n'));
        counted = at;
        lines.push_back(line);
    }
    return lines;
}

// A final LF closes the last line and does not open another: "a\n" gives one line, "a\n\n" gives
// "a" and an empty line. Empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    size_t from = 0;
    for (;;) {
        const size_t lf = text.find('\n', from);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, lf - from));
        from = lf + 1;
    }
    // The part after the final LF is always empty and is dropped here.
    if (text.back() == '\n' && lines.size() >= 2)
        lines.pop_back();
    return lines;
}

// Shortens a long block in place to its first 10 and last 10 lines around a marker. From 25 lines,
// 21 remain and the marker speaks of 5 omitted. Up to 20 lines are left alone and the returned
// marker is empty.
std::string CapDiffLines(std::vector<std::string>& lines) {
    if (lines.size() <= 20)
        return std::string();
    const std::string marker = "[... " + std::to_string(lines.size() - 20) + " more lines omitted ...]";
    std::vector<std::string> capped(lines.begin(), lines.begin() + 10);
    capped.push_back(marker);
    capped.insert(capped.end(), lines.end() - 10, lines.end());
    lines = std::move(capped);
    return marker;
}

// Widens the match to whole lines and shows them as removed and added, with up to three lines of
// context on each side. In "ab\ncd\n", replacing "b" with "X" gives "-ab" and "+aX", followed by "
// cd". All offsets refer to the LF text, not to the bytes of the file.
std::string BuildEditDiff(const std::string& text, size_t matchStart, size_t matchLength,
                          const std::string& newText, size_t& removedLines, size_t& addedLines) {
    const size_t lineStart = LineStartBefore(text, matchStart);
    const size_t matchEnd = matchStart + matchLength;
    size_t lineEnd = 0;
    bool breakFollows = false;
    // If the match and a replacement that is not empty both end in an LF, the block can stop
    // there. If only the match does, the following line is joined to the new text and belongs in
    // the diff: replacing "a\n" with "x" in "a\nb\n" shows "a" and "b" removed and "xb" added. The
    // length test guards the index before matchEnd.
    if (matchLength > 0 && text[matchEnd - 1] == '\n' && (newText.empty() || newText.back() == '\n')) {
        lineEnd = matchEnd;
    } else {
        const size_t lf = text.find('\n', matchEnd);
        lineEnd = lf == std::string::npos ? text.size() : lf;
        breakFollows = lineEnd < text.size();
    }
    const std::string oldBlock = text.substr(lineStart, lineEnd - lineStart);
    const std::string newBlock =
        text.substr(lineStart, matchStart - lineStart) + newText + text.substr(matchEnd, lineEnd - matchEnd);

    // beforeStart - 1 is the LF that closes the line above, so each round moves up one line until
    // the start of the text is reached.
    size_t beforeStart = lineStart;
    for (int i = 0; i < 3 && beforeStart > 0; ++i)
        beforeStart = LineStartBefore(text, beforeStart - 1);
    const std::string before = WithoutFinalLf(text.substr(beforeStart, lineStart - beforeStart));

    // Steps over the LF only if the block stopped in front of it; in the other case lineEnd
    // already lies behind the break.
    const size_t afterStart = std::min(text.size(), lineEnd + (breakFollows ? 1 : 0));
    size_t afterEnd = afterStart;
    for (int i = 0; i < 3; ++i) {
        const size_t lf = text.find('\n', afterEnd);
        if (lf == std::string::npos) {
            afterEnd = text.size();
            break;
        }
        afterEnd = lf + 1;
    }
    const std::string after = WithoutFinalLf(text.substr(afterStart, afterEnd - afterStart));

    const std::vector<std::string> beforeLines = SplitLines(before);
    std::vector<std::string> oldLines = SplitLines(oldBlock);
    std::vector<std::string> newLines = SplitLines(newBlock);
    const std::vector<std::string> afterLines = SplitLines(after);
    // Counted before the capping below, so the figures in the chips are those of the real change
    // and not of the shortened diff.
    removedLines = oldLines.size();
    addedLines = newLines.size();
    CapDiffLines(oldLines);
    CapDiffLines(newLines);
    std::string diff;
    AppendPrefixed(diff, beforeLines, ' ');
    AppendPrefixed(diff, oldLines, '-');
    AppendPrefixed(diff, newLines, '+');
    AppendPrefixed(diff, afterLines, ' ');
    return diff;
}

// Works on the original bytes: what lies before start and from end on is copied unchanged, and
// only the inserted text has its line ends adapted. newLf must hold bare LFs, as
// ConvertLineFeedsToCrlf requires.
std::string SpliceEdit(const std::string& content, size_t start, size_t end, const std::string& newLf) {
    const std::string insert = ShouldUseCrlf(content, start, end) ? ConvertLineFeedsToCrlf(newLf) : newLf;
    std::string result;
    result.reserve(start + insert.size() + (content.size() - end));
    result.append(content, 0, start);
    result += insert;
    result.append(content, end, std::string::npos);
    return result;
}

ToolRunOutput RunEditTool(const std::string& args, const ToolContext& context) {
    const int64_t start = MutationNowNs();
    const EditArgs parsed = ParseEditArgs(args);
    if (!parsed.ok)
        return Refuse("failed", parsed.error, start);
    std::string resolvedRaw;
    const char* word = "";
    std::string refusal;
    if (!ResolveInsideWriteRoots(parsed.path, context, "edit", "edit", resolvedRaw, word, refusal))
        return Refuse(word, std::move(refusal), start);
    NativeMutationGuard guard;
    guard.SetAnchorFolders(WriteRootFolders(context));
    if (!guard.Prepare(resolvedRaw, false)) {
        GuardRefusal(guard, parsed.path, context, word, refusal);
        return Refuse(word, std::move(refusal), start);
    }
    const std::string resolved = guard.TargetPath();
    const std::string name = PathLeafName(resolved);
    std::string safe;
    if (!IsSafeLeafName(name, safe))
        return Refuse("blocked",
                      "Filename '" + name + "' has characters or a shape that aren't safe on Windows.",
                      start);
    const std::string lowered = ToLowerAscii(resolved);
    // PowerShell scripts pass this check although other types in the class do not. The length test
    // comes first, because size() - 4 would wrap round for a shorter path.
    if (ClassifyFileExtension(resolved) == FileExtensionClass::ExecutableOrScript &&
        !(lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".ps1") == 0))
        return Refuse(
            "blocked",
            "Refuses to edit files with executable or scriptable extensions (PowerShell .ps1 scripts are "
            "the exception, after approval). If the user wants this, they can edit the file manually.",
            start);
    const TargetIdentity found = guard.CapturedTarget();
    // Prepare also accepts a target that does not exist, so this has to be checked here; edit
    // changes files but creates none.
    if (!guard.m_targetExists || (found.mode & 0170000) == 0040000) {
        ToolRunOutput out;
        out.chips = {"missing", FormatElapsedSeconds(start)};
        out.error = guard.m_targetExists
                        ? "Path is a directory, not a file: " + resolved
                        : "File does not exist: " + resolved + ".\nUse write to create new files.";
        return out;
    }
    // A FIFO or a device would block the reader, and is no text file to edit.
    if ((found.mode & 0170000) != 0100000)
        return Refuse("failed", "Not a regular file (FIFOs, devices and sockets are not edited): " + resolved,
                      start);

    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(resolved, size, device, inode, error);
    if (fd < 0)
        return Refuse("failed", "Could not open file for reading: " + resolved, start);
    if (size > kEditCap) {
        ::close(fd);
        return Refuse("too large",
                      "File too large to edit: " + FormatByteSize(size) + " (max " +
                          FormatByteSize(kEditCap) + ").",
                      start);
    }
    std::string content;
    const bool read = cw_platform::ReadUpTo(fd, size, content, error);
    ::close(fd);
    // Fewer bytes than the size at opening means the file shrank meanwhile or the read broke off.
    // Going on would write back a truncated file.
    if (!read || content.size() < size)
        return Refuse("failed",
                      "Could not read the complete file: " + resolved + " (expected " + FormatByteSize(size) +
                          ", read " + FormatByteSize(read ? content.size() : 0) + ").",
                      start);
    // Text matching and the line counts assume single-byte line ends, which UTF-16 content does
    // not have.
    if (content.find('\0') != std::string::npos)
        return Refuse("blocked",
                      "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " +
                          resolved,
                      start);

    std::vector<uint64_t> map;
    const std::string text = NormalizeCrlfWithOffsetMap(content, map);
    const std::string oldLf = StripCarriageReturnsBeforeLineFeeds(parsed.oldText);
    const std::string newLf = StripCarriageReturnsBeforeLineFeeds(parsed.newText);
    const size_t count = CountOccurrences(text, oldLf);
    if (count == 0)
        return Refuse(
            "not found",
            "OLD string not found in file: " + resolved +
                ".\nThe match is byte-for-byte (with line endings normalized to LF). If the file has "
                "indentation or whitespace different from your OLD block, copy the exact text from a read "
                "of the file first.",
            start);
    // A second match is refused instead of picking the first, since the caller could not tell
    // which place was changed. The line numbers show where more context is needed.
    if (count >= 2) {
        std::string lines;
        for (uint64_t line : MatchLineNumbers(text, oldLf))
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        ToolRunOutput out;
        out.chips = {"ambiguous", std::to_string(count) + (count == kMatchCap ? "+x" : "x"),
                     FormatElapsedSeconds(start)};
        out.error =
            "OLD string matches " + std::to_string(count) + (count == kMatchCap ? " or more" : "") +
            " places in " + resolved + " (lines " + lines +
            ").\nAdd more surrounding context to your OLD block so it identifies exactly one location.";
        return out;
    }
    // Exactly one match remains here, so the first hit is the only one.
    const size_t index = text.find(oldLf);
    // Both ends go through the map. With the content "a\r\nb" and the old text "a\n", the match
    // covers 0 to 2 in the folded text and 0 to 3 in the file, so the CR goes together with its
    // LF.
    const size_t byteStart = size_t(map[index]);
    const size_t byteEnd = size_t(map[index + oldLf.size()]);
    const std::string result = SpliceEdit(content, byteStart, byteEnd, newLf);
    if (result.size() > kEditCap)
        return Refuse("too large",
                      "Result of edit would exceed cap: " + FormatByteSize(result.size()) + " (max " +
                          FormatByteSize(kEditCap) + ").",
                      start);
    size_t removed = 0;
    size_t added = 0;
    // Built before anything is written, so that the refusals that follow can include it.
    const std::string diff = BuildEditDiff(text, index, oldLf.size(), newLf, removed, added);
    // What an edit leaves is held to the rule of what write makes.
    if (IsPythonSourcePath(resolved)) {
        // The whole result is judged, not just the inserted text.
        const char* chip = nullptr;
        if (std::string refusal = PythonShownSourceRefusal(result, chip); !refusal.empty())
            return WithDiff(RefuseCodingWith<ToolRunOutput>("edited", refusal, start, chip), diff);
    }

    StagedFile staged;
    std::string stageError;
    bool keptStaged = false;
    if (!StageNewContent(guard, resolved, result, true, staged, stageError, keptStaged))
        return WithDiff(Refuse("failed", std::move(stageError), start), diff);
    // Comes after staging, so that little time passes between this check and the replacement. The
    // content read earlier is passed along because the edit was computed from it; a target changed
    // since then must not be overwritten.
    if (!guard.VerifyTargetUnchanged(&content)) {
        ToolRunOutput out;
        out.chips = {"conflict", FormatElapsedSeconds(start)};
        // The staged file holds the complete edited content, so its path is given and the work is
        // not lost.
        out.error = guard.m_error + "\nThe attempted edit is preserved at: " + staged.path;
        return WithDiff(std::move(out), diff);
    }
    // Until this step the target still has its old content; a failure here likewise names the
    // staged file.
    if (!CommitStagedFile(guard, staged, resolved, true, error))
        return WithDiff(Refuse("failed",
                               "Rename failed" + ErrnoSuffix(error) +
                                   ".\nThe edited content is preserved at: " + staged.path,
                               start),
                        diff);
    ToolRunOutput out;
    out.chips = {"edited", std::to_string(removed) + "-", std::to_string(added) + "+",
                 FormatElapsedSeconds(start)};
    return WithDiff(std::move(out), diff);
}
