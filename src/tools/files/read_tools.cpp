/*
 * Turns a path given as text into the file's whole text, its first lines or chosen line ranges,
 * with chips that describe the answer. The tools take the same road: OpenTarget refuses or opens,
 * ReadAll fills a buffer, UTF-16 with a byte-order mark becomes UTF-8, a NUL near the start turns
 * the answer into a hex preview, and then lines are cut. The order matters, since the NUL bytes in
 * UTF-16 text would pass for binary. The model's context size bounds the full read, which cuts its
 * text, and the ranges, which refuse instead; the head has fixed limits.
 */
#include "tools/files/read_tools.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/secret_files.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <unistd.h>

namespace {

constexpr uint64_t kMaxReadableBytes = 67108864; // 64 MiB
// The head tool reads at most these 128 KiB, so a preview of very long lines can stop before it
// has the wanted number of lines.
constexpr uint64_t kHeadBufferBytes = 131072;
// In bytes, not characters; the note about the clamping comes on top.
constexpr size_t kMaxClampedLine = 2000;
constexpr unsigned kDefaultHeadLines = 40;
constexpr unsigned kMaxHeadLines = 500;
// Applies to one range as given, to a merged range and to the sum of the merged ranges.
constexpr uint64_t kMaxRangeLines = 1000;
constexpr size_t kMaxRanges = 20;

// On the steady clock, so a change of the system time does not distort an elapsed time. The value
// is no time of day.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The elapsed-time chip goes last. Callers that already tell the reason in a chip, such as
// "blocked" or "too large", pass failedChip false so that "failed" is not added.
ToolRunOutput Failure(std::vector<std::string> chips, std::string error, int64_t start,
                      bool failedChip = true) {
    ToolRunOutput out;
    out.chips = std::move(chips);
    if (failedChip)
        out.chips.push_back("failed");
    out.error = std::move(error);
    out.chips.push_back(FormatElapsedSeconds(start));
    return out;
}

// Closes the descriptor on every road.
struct FileHandle {
    // -1 while nothing is open. The handle owns the descriptor, so it travels by reference inside
    // OpenedTarget; a copy would close the same number twice.
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Steps shared by the three tools: resolve the target, open it (a regular file that is not
// a secret), check its size. On failure returns false with out holding the answer.
struct OpenedTarget {
    std::string path;
    FileHandle file;
    // The whole file's size as found at opening. The tools compare it with their read limit or the
    // bytes read to tell whether the text was cut.
    uint64_t size = 0;
    std::vector<std::string> chips; // the lane chips
};

bool OpenTarget(const std::string& pathText, const ToolContext& context, const char* tooLargeVerb,
                int64_t start, OpenedTarget& target, ToolRunOutput& out) {
    bool viaLane = false;
    target.path = ResolveReadablePath(pathText, context.cwd, context.projectRoot, &viaLane);
    if (target.path.empty()) {
        out = Failure({}, "Could not resolve path: " + QuotedInput(pathText), start);
        return false;
    }
    if (viaLane)
        target.chips.push_back("conversation lane");
    // Judged before this function looks whether the file exists. The lane chip is already in
    // target.chips, so the refusal still shows which lane the path came through.
    if (std::string refusal = KernelPathRefusal(target.path); !refusal.empty()) {
        std::vector<std::string> chips = target.chips;
        chips.push_back("blocked");
        out = Failure(std::move(chips), std::move(refusal), start, false);
        return false;
    }
    if (!FileExists(target.path)) {
        if (DirectoryExists(target.path)) {
            out = Failure(target.chips, "Not a file (is a directory): " + QuotedInput(target.path), start);
            return false;
        }
        // Tried only when the resolved path names neither a file nor a directory, so an existing
        // file wins. It gets pathText as typed, because it accepts a bare name and not a resolved
        // path.
        const std::string fallback = ScriptsLaneFallback(pathText, context);
        if (fallback.empty()) {
            out = Failure(target.chips, "File not found: " + QuotedInput(target.path), start);
            return false;
        }
        target.path = fallback;
        target.chips.push_back("scripts lane");
    }
    uint64_t device = 0;
    uint64_t inode = 0;
    int error = 0;
    target.file.fd = cw_platform::OpenRegularFileForReading(target.path, target.size, device, inode, error);
    if (target.file.fd < 0) {
        // A FIFO or a device would block the reader for good: never opened for reading.
        out = Failure(target.chips,
                      error == ENODEV
                          ? "Not a regular file (FIFOs, devices and sockets are not read): " + QuotedInput(target.path)
                          : "Could not open file: " + QuotedInput(target.path),
                      start);
        return false;
    }
    // Judged on the open descriptor with its device and inode, not on the path alone, so the
    // verdict concerns the very file whose bytes are read next.
    if (std::string refusal = ReadRefusalForOpenedFile(target.file.fd, device, inode, target.path);
        !refusal.empty()) {
        std::vector<std::string> chips = target.chips;
        chips.push_back("blocked");
        out = Failure(std::move(chips), std::move(refusal), start, false);
        return false;
    }
    // Checked before anything is read, which bounds the range tools: they load the whole file. A
    // file of exactly 64 MiB passes.
    if (target.size > kMaxReadableBytes) {
        std::vector<std::string> chips = target.chips;
        chips.push_back(FormatByteSize(target.size));
        chips.push_back("too large");
        out = Failure(std::move(chips),
                      std::string(tooLargeVerb) + FormatByteSize(target.size) + " (max " +
                          FormatByteSize(kMaxReadableBytes) + ")",
                      start, false);
        return false;
    }
    return true;
}

// maxBytes limits the bytes taken from the file, before any conversion. On false, out already
// holds the complete answer and the caller returns it.
bool ReadAll(OpenedTarget& target, uint64_t maxBytes, std::string& text, int64_t start, ToolRunOutput& out) {
    int error = 0;
    if (cw_platform::ReadUpTo(target.file.fd, maxBytes, text, error))
        return true;
    out = Failure(target.chips, "Could not open file: " + QuotedInput(target.path), start);
    return false;
}

// A last line without a feed still counts: "a\nb" and "a\nb\n" both give 2, and empty text gives
// 0. SplitLines finds the same number of lines.
uint64_t CountLines(const std::string& text) {
    const uint64_t feeds = uint64_t(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// size is that of the whole file, while data may be only its beginning.
ToolRunOutput BinaryResult(std::vector<std::string> chips, uint64_t size, const std::string& data,
                           int64_t start) {
    ToolRunOutput out;
    out.chips = std::move(chips);
    out.chips.push_back(FormatByteSize(size));
    out.chips.push_back("binary");
    out.chips.push_back("hex preview");
    out.output = FormatHexPreview(data);
    out.chips.push_back(FormatElapsedSeconds(start));
    return out;
}

bool StartsWithUtf8Bom(const std::string& text) {
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

bool IsContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

void AppendClampedLine(std::string& out, const std::string& buffer, size_t begin, size_t end, bool hasFeed,
                       bool& clamped) {
    const size_t length = end - begin;
    if (length <= kMaxClampedLine) {
        out.append(buffer, begin, length);
    } else {
        // Steps back until the first byte left out is no continuation byte, so no character is
        // split. With a three-byte character at offsets 1999 to 2001, byte 2000 is a continuation
        // and n becomes 1999, which drops the whole character. Reading buffer[begin + n] stays
        // inside the line, since length is above n here.
        size_t n = kMaxClampedLine;
        while (n > 0 && IsContinuation(static_cast<unsigned char>(buffer[begin + n])))
            --n;
        out.append(buffer, begin, n);
        out += " ...[line clamped: " + std::to_string(length) +
               " bytes in this line; use read_range or grep for the rest]";
        clamped = true;
    }
    if (hasFeed)
        out += '\n';
}

// Lines of text as (begin, end) without their line feeds.
std::vector<std::pair<size_t, size_t>> SplitLines(const std::string& text) {
    // "a\n\nb" gives (0,1), (2,2) and (3,4): an empty line has begin equal to end. A feed at the
    // very end opens no further line, and a CR before a feed stays in its line.
    std::vector<std::pair<size_t, size_t>> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(begin, end);
        begin = end + 1;
    }
    return lines;
}

// Both ends are 1-based and inclusive, so 5:5 is one line.
struct Range {
    uint64_t start;
    uint64_t end;
};

// The checks of one range as the model gave it (k is its 1-based position).
std::string CheckRange(uint64_t start, uint64_t end, size_t k) {
    const std::string n = std::to_string(k);
    // The order keeps the arithmetic sound: once start is at least 1 and end is not below it, end
    // - start + 1 can neither wrap below zero nor overflow. 1:1000 passes and 1:1001 is refused.
    if (start == 0 || end == 0)
        return "Range " + n + " must use positive 1-based line numbers.";
    if (end < start)
        return "Range " + n + " has END before START.";
    if (end - start + 1 > kMaxRangeLines)
        return "Range " + n + " requests " + std::to_string(end - start + 1) + " lines (" +
               std::to_string(start) + ":" + std::to_string(end) + "); maximum is " +
               std::to_string(kMaxRangeLines) +
               ". Split the request into smaller inclusive ranges; sequential pages must not repeat the "
               "previous end "
               "line.";
    return {};
}

} // namespace

// Three bytes for each token above 3000, held between 4096 and 524288. 32000 tokens give 3 * 29000
// = 87000 bytes; 4000 tokens give 3000, raised to 4096. Counts of 3000 or less, negative ones
// included, mean no growth, and comparing before the cast keeps a negative count from wrapping to
// a huge one.
uint64_t ContextByteBudget(int contextTokens) {
    const uint64_t growth = contextTokens > 3000 ? uint64_t(contextTokens - 3000) : 0;
    return std::clamp<uint64_t>(3 * growth, 4096, 524288);
}

// The same budget with a lower ceiling of 48 KiB: 8000 tokens give 15000 bytes, while 32000 tokens
// would give 87000 and are held to 49152.
uint64_t InlineOutputBudget(int contextTokens) {
    return std::min<uint64_t>(ContextByteBudget(contextTokens), 49152);
}

std::string LanguageForPath(const std::string& path) {
    static const std::map<std::string, std::string> kLanguages = {
        {"cpp", "cpp"},
        {"cc", "cpp"},
        {"cxx", "cpp"},
        {"h", "cpp"},
        {"hpp", "cpp"},
        {"hh", "cpp"},
        {"c", "c"},
        {"py", "python"},
        {"js", "javascript"},
        {"mjs", "javascript"},
        {"ts", "typescript"},
        {"json", "json"},
        {"md", "markdown"},
        {"html", "html"},
        {"htm", "html"},
        {"css", "css"},
        {"sh", "bash"},
        {"ps1", "powershell"},
        {"psm1", "powershell"},
        {"xml", "xml"},
        {"yaml", "yaml"},
        {"yml", "yaml"},
        {"toml", "toml"},
        {"sql", "sql"},
        {"rs", "rust"},
        {"go", "go"},
        {"java", "java"},
        {"rb", "ruby"},
        {"php", "php"},
        {"ini", "ini"},
        {"bat", "batch"},
        {"cmd", "batch"},
    };
    // Only the text after the last dot counts, in any letter case. For a name without a dot inside
    // a folder that has one, that text contains a slash and matches no key, so the result is
    // empty, as it is for a path ending in a dot.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size())
        return {};
    const auto it = kLanguages.find(ToLowerAscii(path.substr(dot + 1)));
    return it == kLanguages.end() ? std::string() : it->second;
}

// Finds a bare script name in the Scripts folder beside the Workspace folder: with cwd
// "/p/Workspace/", both "run.py" and "Scripts/run.py" lead to "/p/Scripts/run.py". An empty result
// means no such file, or a cwd or name of another form.
std::string ScriptsLaneFallback(const std::string& pathText, const ToolContext& context) {
    if (context.cwd.empty())
        return {};
    std::string name = pathText;
    // The size test leaves a lone "Scripts/" as it is; the separator in it then makes the next
    // test reject it.
    if (name.size() > 8 && (name.rfind("Scripts\\", 0) == 0 || name.rfind("Scripts/", 0) == 0))
        name = name.substr(8);
    // After the prefix is gone the name must be a single component. A further separator or ".."
    // anywhere in it ends the fallback, so it cannot climb out of Scripts or reach into a
    // subfolder by its spelling.
    if (name.empty() || name.find_first_of("\\/") != std::string::npos ||
        (name.size() >= 2 && name.find("..") != std::string::npos))
        return {};
    std::string cwd = context.cwd;
    // Without this, a trailing separator would leave an empty last component, and the comparison
    // with "Workspace" would fail. A cwd of separators alone ends up empty and is rejected below.
    while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\'))
        cwd.pop_back();
    const size_t sep = cwd.find_last_of("\\/");
    if (cwd.empty() || sep == std::string::npos || cwd.substr(sep + 1) != "Workspace")
        return {};
    const std::string candidate = cwd.substr(0, sep + 1) + "Scripts/" + name;
    return FileExists(candidate) ? candidate : std::string();
}

void AppendUtf8CodePoint(std::string& out, uint32_t cp) { AppendUtf8(out, char32_t(cp)); }

// Returns false and leaves text untouched when it does not start with a UTF-16 byte-order mark. On
// true, text is UTF-8 without the mark, and its size no longer tells how many bytes were read from
// the file.
bool ConvertUtf16BomToUtf8(std::string& text) {
    if (text.size() < 2)
        return false;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF))
        return false;
    // Reads two bytes, so the caller must keep i + 1 inside text.
    const auto unitAt = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        return little ? uint32_t(a | (b << 8)) : uint32_t((a << 8) | b);
    };
    std::string out;
    out.reserve(text.size());
    // Starts behind the mark. An odd byte at the end forms no unit and is dropped.
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        const uint32_t unit = unitAt(i);
        // A high surrogate needs a whole unit after it, hence i + 3. The pair D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra i += 2 steps over its second
        // half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < text.size()) {
            const uint32_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8CodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner, such as one separated by the read limit, has no UTF-8
        // form and becomes U+FFFD.
        AppendUtf8CodePoint(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    text = std::move(out);
    return true;
}

// Removes a last character whose bytes the read limit cut off. It counts the continuation bytes at
// the end and compares them with what the byte before them announces. Empty text, or text of
// continuation bytes alone, has no such byte and stays as it is.
void TrimIncompleteUtf8Tail(std::string& text) {
    size_t run = 0;
    while (run < text.size() && IsContinuation(static_cast<unsigned char>(text[text.size() - 1 - run])))
        ++run;
    if (run == text.size())
        return;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - run]);
    size_t needs = 0;
    if ((lead & 0xE0) == 0xC0)
        needs = 1;
    else if ((lead & 0xF0) == 0xE0)
        needs = 2;
    else if ((lead & 0xF8) == 0xF0)
        needs = 3;
    else
        return;
    // For E2 82, run is 1 and needs is 2, so both bytes go. For the complete E2 82 AC, run equals
    // needs and nothing is removed.
    if (run < needs)
        text.erase(text.size() - 1 - run);
}

// Looks at no more than 4096 bytes, so a NUL further on does not make a file binary. Meant for
// text already converted from UTF-16, where plain letters carry a NUL byte each.
bool HasNulInFirst4K(const char* data, size_t size) {
    const size_t n = std::min<size_t>(size, 4096);
    return std::find(data, data + n, '\0') != data + n;
}

// At most 256 bytes in rows of 16: an offset of eight hex digits, the bytes in two groups of
// eight, then the printable ASCII with a dot for the rest. Empty data gives an empty string.
std::string FormatHexPreview(const std::string& data) {
    static const char kHex[] = "0123456789abcdef";
    const size_t n = std::min<size_t>(data.size(), 256);
    std::string out;
    for (size_t row = 0; row < n; row += 16) {
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHex[(row >> shift) & 0xF];
        out += "  ";
        for (size_t col = 0; col < 16; ++col) {
            if (col == 8)
                out += ' ';
            if (row + col < n) {
                const auto b = static_cast<unsigned char>(data[row + col]);
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
                out += ' ';
            } else {
                // Three blanks stand for each missing byte, as wide as two digits and a space, so
                // the bar in a short last row stays in its column.
                out += "   ";
            }
        }
        out += " |";
        for (size_t col = 0; col < 16 && row + col < n; ++col) {
            const auto b = static_cast<unsigned char>(data[row + col]);
            out += b >= 0x20 && b <= 0x7E ? char(b) : '.';
        }
        out += "|\n";
    }
    return out;
}

ToolRunOutput RunReadTool(const std::string& pathText, const ToolContext& context) {
    const int64_t start = NowNs();
    OpenedTarget target;
    ToolRunOutput out;
    if (!OpenTarget(pathText, context, "File too large to read: ", start, target, out))
        return out;
    const uint64_t budget = ContextByteBudget(context.contextTokens);
    std::string text;
    // Reads no further than the budget, so a large file costs no more memory than what can be
    // shown.
    if (!ReadAll(target, std::min(target.size, budget), text, start, out))
        return out;
    const bool utf16 = ConvertUtf16BomToUtf8(text);
    const bool truncated = target.size > budget;
    // Trimmed only after a cut: the bytes at the end of a file read whole are its own and stay.
    if (truncated)
        TrimIncompleteUtf8Tail(text);
    // Counted before the notice is added, so the chip gives lines of the file only.
    const uint64_t lines = CountLines(text);
    if (truncated) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += "\n[... truncated: showing " + FormatByteSize(text.size()) + " of " +
                FormatByteSize(target.size) +
                " to fit model context (ctx=" + std::to_string(context.contextTokens) + " tokens) ...]\n";
    }
    // The notice is already in text when it was cut, but a cut text comes from at least 4096
    // bytes, so the notice lies beyond the 256 bytes of the hex preview.
    if (HasNulInFirst4K(text.data(), text.size()))
        return BinaryResult(target.chips, target.size, text, start);
    out.chips = target.chips;
    out.chips.push_back(FormatByteSize(target.size));
    out.chips.push_back(std::to_string(lines) + (truncated ? " shown lines" : " lines"));
    if (truncated)
        out.chips.push_back("truncated");
    if (utf16)
        out.chips.push_back("UTF-16 shown as UTF-8");
    // The mark is taken out of the output and reported as a chip. Text converted from UTF-16 has
    // lost its own mark already and gets the other chip.
    if (StartsWithUtf8Bom(text)) {
        text.erase(0, 3);
        out.chips.push_back("UTF-8 BOM");
    }
    out.output = target.size == 0 ? std::string("(empty file: 0 bytes)\n") : std::move(text);
    out.outputLanguage = LanguageForPath(target.path);
    const std::string leaf = ToLowerAscii(PathLeafName(target.path));
    // These two file names, in any letter case, get an inline limit of their own, but only when
    // the whole file is in the output.
    if (!truncated && (leaf == "skill.md" || leaf == "workflow.md"))
        out.inlineOutputLimit = InlineOutputBudget(context.contextTokens);
    out.chips.push_back(FormatElapsedSeconds(start));
    return out;
}

ToolRunOutput RunReadHeadTool(const std::string& pathText, const ToolContext& context, unsigned lineCount) {
    const int64_t start = NowNs();
    // 0 stands for the default of 40 lines, and a request for 900 is lowered to 500 without an
    // error.
    const unsigned wanted = lineCount == 0 ? kDefaultHeadLines : std::min(lineCount, kMaxHeadLines);
    OpenedTarget target;
    ToolRunOutput out;
    if (!OpenTarget(pathText, context, "File too large to preview: ", start, target, out))
        return out;
    std::string buffer;
    if (!ReadAll(target, std::min(target.size, kHeadBufferBytes), buffer, start, out))
        return out;
    // Kept before the conversion, which changes the buffer's size; only this count can be compared
    // with the size of the file.
    const size_t readBytes = buffer.size();
    const bool utf16 = ConvertUtf16BomToUtf8(buffer);
    if (readBytes < target.size)
        TrimIncompleteUtf8Tail(buffer);
    if (HasNulInFirst4K(buffer.data(), buffer.size()))
        return BinaryResult(target.chips, target.size, buffer, start);
    std::string text;
    text.reserve(std::min<size_t>(buffer.size(), 32768));
    bool clamped = false;
    unsigned shown = 0;
    size_t pos = 0;
    // Stops at the wanted count or at the end of the buffer. A last piece without a feed counts as
    // a line, whether the file ends there or the 128 KiB limit cut it.
    while (shown < wanted && pos < buffer.size()) {
        const size_t feed = buffer.find('\n', pos);
        const size_t end = feed == std::string::npos ? buffer.size() : feed;
        AppendClampedLine(text, buffer, pos, end, feed != std::string::npos, clamped);
        ++shown;
        pos = feed == std::string::npos ? buffer.size() : feed + 1;
    }
    const bool bom = StartsWithUtf8Bom(text);
    if (bom)
        text.erase(0, 3);
    // Something is left either in the buffer behind pos or in the file behind the buffer. A file
    // shown to its last byte gets neither the notice nor the chip, even if some lines were
    // clamped.
    const bool more = pos < buffer.size() || target.size > readBytes;
    if (more) {
        // A line cut by the read limit has no feed, so one is added to keep the notice on a line
        // of its own.
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += "\n[... preview: showing first " + std::to_string(shown) + " line(s) of " +
                FormatByteSize(target.size) + " file ...]\n";
    }
    out.chips = target.chips;
    out.chips.push_back(FormatByteSize(target.size));
    out.chips.push_back(std::to_string(shown) + " shown lines");
    out.chips.push_back("preview");
    if (more)
        out.chips.push_back("truncated");
    if (clamped)
        out.chips.push_back("long lines clamped");
    if (bom)
        out.chips.push_back("UTF-8 BOM");
    if (utf16)
        out.chips.push_back("UTF-16 shown as UTF-8");
    out.chips.push_back(FormatElapsedSeconds(start));
    out.output = std::move(text);
    out.outputLanguage = LanguageForPath(target.path);
    return out;
}

ToolRunOutput RunReadRangeSingle(const std::string& pathText, const ToolContext& context, uint64_t first,
                                 uint64_t last) {
    const int64_t start = NowNs();
    // The range is checked before the file is touched, so a malformed request fails alike for any
    // path.
    const std::string bad = CheckRange(first, last, 1);
    if (!bad.empty())
        return Failure({}, bad, start);
    OpenedTarget target;
    ToolRunOutput out;
    if (!OpenTarget(pathText, context, "File too large to read: ", start, target, out))
        return out;
    std::string text;
    // Reads the whole file even for a few lines: the lines have to be counted from the start, and
    // the chips report the total.
    if (!ReadAll(target, target.size, text, start, out))
        return out;
    ConvertUtf16BomToUtf8(text);
    if (HasNulInFirst4K(text.data(), text.size()))
        return BinaryResult(target.chips, target.size, text, start);
    const std::vector<std::pair<size_t, size_t>> lines = SplitLines(text);
    const uint64_t total = lines.size();
    // An empty file has 0 lines, so any range on it fails here. Past this test, first is a valid
    // index into lines.
    if (first > total) {
        std::vector<std::string> chips = target.chips;
        chips.push_back(FormatByteSize(target.size));
        return Failure(std::move(chips),
                       "Range starts beyond end of file: requested line " + std::to_string(first) +
                           ", file has " + std::to_string(total) + " line(s).",
                       start);
    }
    // An end past the file is no error: 200:400 in a file of 250 lines gives 200 to 250.
    const uint64_t end = std::min(last, total);
    uint64_t outSize = 0;
    // The exact output size, with one feed for each line, also for a last line that has none in
    // the file. The same sum serves the limit and the reserve.
    for (uint64_t n = first; n <= end; ++n)
        outSize += lines[n - 1].second - lines[n - 1].first + 1;
    const uint64_t limit = InlineOutputBudget(context.contextTokens);
    // Too much output is refused and not cut, so a successful answer holds all the requested lines
    // that exist.
    if (outSize > limit)
        return Failure(target.chips,
                       "Range output is " + FormatByteSize(outSize) + ", above the safe " +
                           FormatByteSize(limit) +
                           " limit for the active context; narrow the range or split the call.",
                       start);
    out.output.reserve(outSize);
    for (uint64_t n = first; n <= end; ++n) {
        out.output.append(text, lines[n - 1].first, lines[n - 1].second - lines[n - 1].first);
        out.output += '\n';
    }
    out.chips = target.chips;
    out.chips.push_back("file " + FormatByteSize(target.size));
    out.chips.push_back("slice " + FormatByteSize(out.output.size()));
    out.chips.push_back("lines " + std::to_string(first) + "-" + std::to_string(end) + " of " +
                        std::to_string(total));
    out.chips.push_back(end < total ? "next line " + std::to_string(end + 1) : std::string("reached EOF"));
    out.chips.push_back(FormatElapsedSeconds(start));
    out.outputLanguage = LanguageForPath(target.path);
    out.inlineOutputLimit = limit;
    return out;
}

ToolRunOutput RunReadRangeTool(const std::string& pathText, const ToolContext& context,
                               const std::vector<std::pair<unsigned, unsigned>>& given) {
    // One range takes its own road, with no section header and with paging chips.
    if (given.size() == 1)
        return RunReadRangeSingle(pathText, context, given[0].first, given[0].second);
    const int64_t start = NowNs();
    if (given.empty())
        return Failure({}, "read_range requires at least one line range.", start);
    if (given.size() > kMaxRanges)
        return Failure({},
                       "Too many read ranges: requested " + std::to_string(given.size()) + ", maximum is " +
                           std::to_string(kMaxRanges) + ".",
                       start);
    std::vector<Range> ranges;
    for (size_t k = 0; k < given.size(); ++k) {
        // Numbered by place in the request, before sorting, so the error points at the range as it
        // was given.
        const std::string bad = CheckRange(given[k].first, given[k].second, k + 1);
        if (!bad.empty())
            return Failure({}, bad, start);
        ranges.push_back({given[k].first, given[k].second});
    }
    // Becomes true once a range starts before the one ahead of it; equal starts do not count. Only
    // then is the list reordered and the chip added.
    bool sorted = false;
    for (size_t k = 1; k < ranges.size(); ++k)
        sorted |= ranges[k].start < ranges[k - 1].start;
    if (sorted)
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const Range& a, const Range& b) { return a.start < b.start; });
    // Works only on ranges in order of start, because each is compared with the last one kept. 1:5
    // and 5:9 become 1:9, while 1:5 and 6:9 share no line and stay two sections. Taking the larger
    // end keeps 1:10 whole when 2:3 follows it.
    std::vector<Range> kept;
    bool merged = false;
    for (const Range& range : ranges) {
        if (!kept.empty() && range.start <= kept.back().end) {
            kept.back().end = std::max(kept.back().end, range.end);
            merged = true;
        } else {
            kept.push_back(range);
        }
    }
    std::vector<std::string> chips;
    uint64_t span = 0;
    for (const Range& range : kept) {
        const uint64_t length = range.end - range.start + 1;
        // Ranges that passed one by one can exceed the limit together: 1:900 and 800:1700 merge to
        // 1:1700, which is 1700 lines.
        if (length > kMaxRangeLines)
            return Failure(chips,
                           "Overlapping ranges merge to " + std::to_string(range.start) + ":" +
                               std::to_string(range.end) + " (" + std::to_string(length) +
                               " lines); maximum is " + std::to_string(kMaxRangeLines) +
                               ". Request fewer lines.",
                           start);
        span += length;
        // The sum uses the ends as requested, before the file's length is known, so 1:600 with
        // 700:1200 is refused at 1101 lines even for a short file.
        if (span > kMaxRangeLines)
            return Failure(chips,
                           "Combined read-range span exceeds " + std::to_string(kMaxRangeLines) +
                               " lines; narrow the ranges or split the call.",
                           start);
    }
    if (sorted)
        chips.push_back("ranges sorted");
    if (merged)
        chips.push_back("ranges merged");
    OpenedTarget target;
    ToolRunOutput out;
    if (!OpenTarget(pathText, context, "File too large to read: ", start, target, out)) {
        // OpenTarget filled out without knowing of the sorting and merging, so those chips are put
        // in front here, the same place they have in a successful answer.
        out.chips.insert(out.chips.begin(), chips.begin(), chips.end());
        return out;
    }
    chips.insert(chips.end(), target.chips.begin(), target.chips.end());
    std::string text;
    if (!ReadAll(target, target.size, text, start, out))
        return out;
    ConvertUtf16BomToUtf8(text);
    if (HasNulInFirst4K(text.data(), text.size()))
        return BinaryResult(chips, target.size, text, start);
    const std::vector<std::pair<size_t, size_t>> lines = SplitLines(text);
    const uint64_t total = lines.size();
    if (total == 0)
        return Failure(chips, "Cannot read ranges from an empty file: " + QuotedInput(target.path), start);
    // Each start is checked before any output is built, so one range beyond the end fails the
    // whole call. The number now counts the sorted and merged ranges, not those of the request.
    for (size_t k = 0; k < kept.size(); ++k)
        if (kept[k].start > total)
            return Failure(chips,
                           "Range " + std::to_string(k + 1) + " starts beyond end of file: requested line " +
                               std::to_string(kept[k].start) + ", file has " + std::to_string(total) +
                               " line(s).",
                           start);
    std::vector<std::string> headers;
    // Starts with the blank lines between sections, one fewer than the sections. kept has at least
    // one entry, since an empty request was turned away above, so the subtraction cannot wrap.
    uint64_t outSize = kept.size() - 1;
    uint64_t collected = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        const uint64_t end = std::min(kept[k].end, total);
        // Headers are built once, here, and written out below, so the size measured for the limit
        // is that of the text produced. They show the end as clipped to the file.
        headers.push_back("[range " + std::to_string(k + 1) + ": lines " + std::to_string(kept[k].start) +
                          "-" + std::to_string(end) + " of " + std::to_string(total) + "]\n");
        outSize += headers.back().size();
        for (uint64_t n = kept[k].start; n <= end; ++n) {
            outSize += lines[n - 1].second - lines[n - 1].first + 1;
            ++collected;
        }
    }
    const uint64_t limit = InlineOutputBudget(context.contextTokens);
    if (outSize > limit)
        return Failure(chips,
                       "Combined range output is " + FormatByteSize(outSize) + ", above the safe " +
                           FormatByteSize(limit) +
                           " limit for the active context; narrow the ranges or split the call.",
                       start);
    out = ToolRunOutput();
    out.output.reserve(outSize);
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k)
            out.output += '\n';
        out.output += headers[k];
        // Clipped as in the measuring loop above; the two have to agree, or the size checked
        // against the limit would not be the size written.
        const uint64_t end = std::min(kept[k].end, total);
        for (uint64_t n = kept[k].start; n <= end; ++n) {
            out.output.append(text, lines[n - 1].first, lines[n - 1].second - lines[n - 1].first);
            out.output += '\n';
        }
    }
    out.chips = std::move(chips);
    out.chips.push_back("file " + FormatByteSize(target.size));
    out.chips.push_back("slice " + FormatByteSize(out.output.size()));
    out.chips.push_back(std::to_string(kept.size()) + " ranges");
    out.chips.push_back(std::to_string(collected) + " lines of " + std::to_string(total));
    out.chips.push_back("request complete");
    out.chips.push_back(FormatElapsedSeconds(start));
    out.outputLanguage = LanguageForPath(target.path);
    out.inlineOutputLimit = limit;
    return out;
}
