#include "tools/skill_contract.h"

#include "app/text_utils.h"
#include "platform/fs.h"

#include <vector>

namespace {

constexpr size_t kHeadBytes = 8192;

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

size_t Indentation(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && IsSpaceOrTab(line[n]))
        ++n;
    return n;
}

// A value of "|" or ">" (with chomping and indent indicators), optionally followed by a
// comment, introduces a block scalar whose text sits on the following lines.
bool IsBlockScalarMarker(const std::string& value) {
    if (value.empty() || (value[0] != '|' && value[0] != '>'))
        return false;
    size_t i = 1;
    while (i < value.size() && (value[i] == '+' || value[i] == '-' || (value[i] >= '0' && value[i] <= '9')))
        ++i;
    if (i == value.size())
        return true;
    if (!IsSpaceOrTab(value[i]))
        return false;
    const std::string rest = TrimWhitespace(value.substr(i));
    return rest.empty() || rest[0] == '#';
}

} // namespace

std::string ReadSkillFileHead(const std::string& path) {
    if (path.empty())
        return "";
    std::string head;
    cw_platform::ReadRegularFileHead(path, kHeadBytes, head);
    return head;
}

bool IsFrontMatterFence(const std::string& text, size_t pos) {
    if (pos > text.size() || text.compare(pos, 3, "---") != 0)
        return false;
    const size_t after = pos + 3;
    if (after == text.size() || text[after] == '\n')
        return true;
    return text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n';
}

bool FindFrontMatter(const std::string& text, size_t& contentStart, size_t& closingStart) {
    contentStart = 0;
    closingStart = 0;
    const size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (!IsFrontMatterFence(text, p))
        return false;
    const size_t firstLf = text.find('\n', p);
    if (firstLf == std::string::npos)
        return false;
    for (size_t line = firstLf + 1; line <= text.size();) {
        if (IsFrontMatterFence(text, line)) {
            contentStart = firstLf + 1;
            closingStart = line;
            return true;
        }
        const size_t lf = text.find('\n', line);
        if (lf == std::string::npos)
            break;
        line = lf + 1;
    }
    return false;
}

std::string SqueezeWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

std::string ParseSkillFrontMatter(const std::string& head, const std::string& key, size_t maxBytes) {
    size_t contentStart = 0;
    size_t closingStart = 0;
    if (!FindFrontMatter(head, contentStart, closingStart))
        return "";
    const std::vector<std::string> lines =
        SplitLfLines(head.substr(contentStart, closingStart - contentStart));
    const std::string prefix = key + ":";

    size_t match = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (StartsWithAsciiNoCase(TrimWhitespace(lines[i]), prefix)) {
            match = i;
            break;
        }
    }
    if (match == lines.size())
        return "";

    const size_t keyIndent = Indentation(lines[match]);
    std::string value = TrimWhitespace(TrimWhitespace(lines[match]).substr(prefix.size()));
    const bool block = IsBlockScalarMarker(value);
    if (block)
        value.clear();
    const bool quoted = !value.empty() && (value[0] == '"' || value[0] == '\'');
    if (block || !quoted) {
        for (size_t i = match + 1; i < lines.size(); ++i) {
            const std::string trimmed = TrimWhitespace(lines[i]);
            if (trimmed.empty())
                continue;
            if (Indentation(lines[i]) <= keyIndent)
                break;
            if (!value.empty())
                value += ' ';
            value += trimmed;
        }
    }
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    value = SqueezeWhitespace(value);
    if (maxBytes > 0 && value.size() > maxBytes) {
        value.resize(Utf8CutPoint(value, maxBytes));
        value += "...";
    }
    return value;
}
