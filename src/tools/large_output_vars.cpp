#include "tools/large_output_vars.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kPreviewLineBytes = 200;

// Walks the lines of a text: split at LF, a CR right before the LF dropped, a final LF not
// starting another line.
class LineWalker {
public:
    explicit LineWalker(std::string_view text, size_t from = 0) : m_text(text), m_pos(from) {}
    bool Next(std::string_view& line) {
        if (m_pos >= m_text.size())
            return false;
        const size_t lf = m_text.find('\n', m_pos);
        const size_t end = lf == std::string_view::npos ? m_text.size() : lf;
        line = m_text.substr(m_pos, end - m_pos);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        m_pos = lf == std::string_view::npos ? m_text.size() : lf + 1;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos;
};

uint64_t CountLines(const std::string& text) {
    if (text.empty())
        return 0;
    const uint64_t lf = uint64_t(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? lf : lf + 1;
}

std::string FormatCardSize(uint64_t bytes) {
    char buf[64];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%zu B", size_t(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1048576.0);
    return buf;
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    const std::string s(text.substr(0, std::min(text.size(), maxBytes + 4)));
    return s.substr(0, Utf8CutPoint(s, maxBytes));
}

// The text without a UTF-8 sequence that its end cuts short.
std::string_view DropIncompleteTail(std::string_view text) {
    const size_t n = text.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        size_t need = 1;
        if ((c & 0xE0) == 0xC0)
            need = 2;
        else if ((c & 0xF0) == 0xE0)
            need = 3;
        else if ((c & 0xF8) == 0xF0)
            need = 4;
        return back < need ? text.substr(0, n - back) : text;
    }
    return text;
}

std::string PreviewLine(std::string_view line) {
    if (line.size() > kPreviewLineBytes)
        return CutUtf8(line, kPreviewLineBytes) + " ...[line clamped]\n";
    return std::string(DropIncompleteTail(line)) + "\n";
}

// Collects shape entries up to the limits (each exceeded by at most one entry).
class ShapeSummary {
public:
    explicit ShapeSummary(const LargeOutputLimits& limits) : m_limits(limits) {}
    bool Full() const { return m_count >= m_limits.shapeEntries || m_text.size() >= m_limits.shapeBytes; }
    void Add(const std::string& entry) {
        if (Full())
            return;
        m_text += entry;
        m_text += '\n';
        ++m_count;
    }
    const std::string& Text() const { return m_text; }

private:
    const LargeOutputLimits& m_limits;
    std::string m_text;
    uint64_t m_count = 0;
};

void MarkdownShape(const std::string& content, ShapeSummary& shape) {
    LineWalker walker(content);
    std::string_view line;
    uint64_t number = 0;
    bool inFence = false;
    while (!shape.Full() && walker.Next(line)) {
        ++number;
        if (line.size() > 2 && line.substr(0, 3) == "```") {
            inFence = !inFence;
            continue;
        }
        if (!inFence && !line.empty() && line[0] == '#')
            shape.Add("L" + std::to_string(number) + ": " + CutUtf8(line, 120));
    }
}

void CodeShape(const std::string& content, ShapeSummary& shape) {
    static const char* const kStarts[] = {
        "class ", "struct ", "enum ",   "namespace ", "def ",     "function ",  "template", "void ", "bool ",
        "int ",   "std::",   "static ", "public:",    "private:", "protected:", "impl ",    "fn ",   "func "};
    LineWalker walker(content);
    std::string_view line;
    uint64_t number = 0;
    while (!shape.Full() && walker.Next(line)) {
        ++number;
        if (line.empty())
            continue;
        size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t'))
            ++indent;
        if (indent > 4)
            continue;
        const std::string_view rest = line.substr(indent);
        for (const char* start : kStarts) {
            if (rest.substr(0, std::char_traits<char>::length(start)) == start) {
                shape.Add("L" + std::to_string(number) + ": " + CutUtf8(rest, 110));
                break;
            }
        }
    }
}

void CsvShape(const std::string& content, ShapeSummary& shape) {
    LineWalker walker(content);
    std::string_view first;
    if (!walker.Next(first))
        first = {};
    const uint64_t lines = CountLines(content);
    shape.Add("header: " + CutUtf8(first, 300));
    shape.Add("records: ~" + std::to_string(lines > 0 ? lines - 1 : 0));
}

void JsonShape(const std::string& content, ShapeSummary& shape) {
    int depth = 0;
    size_t i = 0;
    const size_t n = content.size();
    while (i < n && !shape.Full()) {
        const char c = content[i];
        if (c == '"') {
            const int stringDepth = depth;
            const size_t start = i + 1;
            size_t j = start;
            while (j < n && content[j] != '"')
                j += content[j] == '\\' ? 2 : 1;
            if (j >= n)
                break; // unterminated string
            size_t k = j + 1;
            while (k < n &&
                   (content[k] == ' ' || content[k] == '\t' || content[k] == '\r' || content[k] == '\n'))
                ++k;
            if (stringDepth == 1 && k < n && content[k] == ':')
                shape.Add("key: " + CutUtf8(std::string_view(content).substr(start, j - start), 80));
            i = j + 1;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        ++i;
    }
}

constexpr char kCardFirstLine[] = "[LARGE OUTPUT -> stored as variable]";
constexpr uint64_t kMaxReReadBytes = 64ull * 1024 * 1024;
constexpr size_t kWriteChunk = 1024 * 1024;
constexpr size_t kMaxHintBytes = 40;

// The echo's last word: after the last blank or tab before its last non-white character.
std::string EchoLastWord(const std::string& echo) {
    size_t end = echo.size();
    while (end > 0 &&
           (echo[end - 1] == ' ' || echo[end - 1] == '\t' || echo[end - 1] == '\r' || echo[end - 1] == '\n'))
        --end;
    size_t start = end;
    while (start > 0 && echo[start - 1] != ' ' && echo[start - 1] != '\t')
        --start;
    return echo.substr(start, end - start);
}

// A regular file (not a link) of at most maxBytes, read whole and never waited on.
bool ReadRegularFileNoLink(const std::string& path, uint64_t maxBytes, std::string& out) {
    return cw_platform::IsRegularFileNoFollow(path) && cw_platform::ReadRegularFile(path, maxBytes, out);
}

// The word's path relative to folder when it names an existing regular file (not a link)
// strictly inside it, compared lexically and byte for byte; "" otherwise.
std::string RelativeRegularFileInside(const std::string& word, const std::string& folder) {
    if (word.empty())
        return {};
    std::string base = ResolveToolPath(folder, "");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string full = ResolveToolPath(word, base);
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    if (base.empty() || full.size() <= base.size() || !IsPathWithinRoot(full, base))
        return {};
    std::error_code ec;
    if (std::filesystem::symlink_status(std::filesystem::u8path(full), ec).type() !=
            std::filesystem::file_type::regular ||
        ec)
        return {};
    return full.substr(base == "/" ? 1 : base.size() + 1);
}

// The hint part of a variable file's name: the echo's last word's leaf, made file-name safe,
// dots turned into dashes, at most 40 bytes; "" when that word has no file extension.
std::string NameHint(const std::string& echo) {
    if (EchoLastWordExtension(echo).empty())
        return {};
    const std::string word = EchoLastWord(echo);
    const size_t cut = word.find_last_of(" \t\\/");
    std::string hint = MakeSafeFileName(cut == std::string::npos ? word : word.substr(cut + 1), "");
    std::replace(hint.begin(), hint.end(), '.', '-');
    return hint.substr(0, Utf8CutPoint(hint, kMaxHintBytes));
}

// Writes output to a new file name in vars; "" when it could not.
std::string WriteNewVariableFile(const std::string& vars, const std::string& toolPart,
                                 const std::string& hint, const std::string& output) {
    for (int counter = 1; counter <= 9999; ++counter) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", counter);
        const std::string name = toolPart + "_" + number + (hint.empty() ? "" : "_" + hint) + ".txt";
        const std::string path = JoinPath(vars, name);
        int error = 0;
        const int fd = cw_platform::CreateExclusiveFile(path, 0644, error);
        if (fd < 0) {
            if (error == EEXIST)
                continue;
            return {};
        }
        bool ok = true;
        for (size_t at = 0; ok && at < output.size(); at += kWriteChunk)
            ok = cw_platform::WriteAll(fd, output.data() + at, std::min(kWriteChunk, output.size() - at),
                                       error);
        ok = cw_platform::CloseFile(fd, error) && ok;
        if (!ok) {
            cw_platform::RemoveFile(path);
            return {};
        }
        return name;
    }
    return {};
}

} // namespace

std::string EchoLastWordExtension(const std::string& echo) {
    const std::string word = EchoLastWord(echo);
    const size_t dot = word.rfind('.');
    if (dot == std::string::npos || dot + 1 >= word.size())
        return {};
    const std::string ext = word.substr(dot);
    if (ext.size() > 8 || ext.find_first_of("\\/") != std::string::npos)
        return {};
    return ToLowerAscii(ext);
}

std::string BuildVariableCard(const std::string& path, const std::string& content, const std::string& echo,
                              const LargeOutputLimits& limits, bool sameFile, bool utf16) {
    const uint64_t lineCount = CountLines(content);
    std::string card = "[LARGE OUTPUT -> stored as variable]\n";
    card += "file: " + path + "  (" + FormatCardSize(content.size()) + ", " + std::to_string(lineCount) +
            " lines)\n";
    if (sameFile)
        card += "note: this is the SAME variable file you just read whole \xE2\x80\x94 re-reading it returns "
                "this "
                "card again and makes no progress.\n";
    if (utf16)
        card += "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss "
                "\xE2\x80\x94 prefer python_run_script for exact reads of this file.\n";
    card += "This is a PREVIEW ONLY. The complete output of this tool call is stored in the file above.\n"
            "A whole-file read of it returns this card again, not the contents. Query it instead:\n"
            "  grep \"<pattern>\" " +
            path + "\n" + "  read_range <start>:<end> " + path +
            "   (1-based inclusive, up to 1000 lines per call)\n"
            "If the user asks for the full text, tell them where the file is and offer specific sections -- "
            "do not refuse the request.\n";

    ShapeSummary shape(limits);
    const std::string ext = EchoLastWordExtension(echo);
    if (ext == ".md" || ext == ".markdown") {
        MarkdownShape(content, shape);
    } else if (ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cs" ||
               ext == ".py" || ext == ".js" || ext == ".ts" || ext == ".ps1" || ext == ".rs" ||
               ext == ".java" || ext == ".go") {
        CodeShape(content, shape);
    } else if (ext == ".csv" || ext == ".tsv") {
        CsvShape(content, shape);
    } else if (ext == ".json") {
        JsonShape(content, shape);
    }
    if (!shape.Text().empty())
        card += "\n-- shape --\n" + shape.Text();

    const uint64_t headCount = std::min(limits.headLines, lineCount);
    std::string preview = "\n-- head (first " + std::to_string(headCount) + " lines) --\n";
    {
        LineWalker walker(content);
        std::string_view line;
        for (uint64_t i = 0; i < headCount && walker.Next(line); ++i) {
            preview += PreviewLine(line);
            if (preview.size() > limits.previewBytes)
                break;
        }
    }
    if (limits.headLines + limits.tailLines < lineCount && preview.size() < limits.previewBytes) {
        // Start of the last tailLines lines: step back over that many line ends.
        size_t pos = content.size();
        if (content.back() == '\n')
            --pos;
        uint64_t found = 0;
        while (pos > 0 && found < limits.tailLines) {
            --pos;
            if (content[pos] == '\n')
                ++found;
        }
        const size_t from = found == limits.tailLines ? pos + 1 : 0;
        preview += "-- tail (last " + std::to_string(limits.tailLines) + " lines) --\n";
        LineWalker walker(content, from);
        std::string_view line;
        while (walker.Next(line)) {
            preview += PreviewLine(line);
            if (preview.size() > limits.previewBytes)
                break;
        }
    }
    card += preview;
    return card;
}

LargeOutputResult StoreLargeToolOutput(const std::string& toolName, const std::string& echo,
                                       const std::string& output, const std::string& folder,
                                       const LargeOutputLimits& limits) {
    LargeOutputResult result;
    if (folder.empty() || output.size() <= limits.thresholdBytes || output.rfind(kCardFirstLine, 0) == 0)
        return result;
    const std::string vars = GetVarsFolder(folder);
    if (vars.empty())
        return result;

    std::string content = output;
    bool sameFile = false;
    if (ToLowerAscii(toolName) == "read") {
        const std::string relative = RelativeRegularFileInside(EchoLastWord(echo), folder);
        if (!relative.empty()) {
            std::string onDisk;
            if (ReadRegularFileNoLink(ResolveToolPath(relative, folder), kMaxReReadBytes, onDisk))
                content = std::move(onDisk);
            sameFile = true;
            result.path = relative;
        }
    }
    if (!sameFile) {
        const std::string name =
            WriteNewVariableFile(vars, MakeSafeFileName(toolName, "tool"), NameHint(echo), output);
        if (name.empty())
            return result;
        result.path = "Vars/" + name;
        result.fullPath = JoinPath(vars, name);
    }
    result.stored = true;
    result.card = BuildVariableCard(result.path, content, echo, limits, sameFile, false);
    return result;
}
