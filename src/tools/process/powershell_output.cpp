#include "tools/process/powershell_output.h"

#include "app/text_utils.h"

#include <string_view>

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// PowerShell's blanks include VT and FF, which TrimWhitespace keeps.
std::string TrimPowerShellBlanks(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && IsWhite(text[a]))
        ++a;
    while (b > a && IsWhite(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- File-copy lines.

struct CopyLine {
    std::string leaf;
    std::string destinationFolder;
};

std::string CopyLineLeafName(std::string source) {
    while (!source.empty() && (source.back() == ' ' || source.back() == '\\' || source.back() == '/'))
        source.pop_back();
    const size_t sep = source.find_last_of("\\/");
    std::string leaf = sep == std::string::npos ? source : source.substr(sep + 1);
    size_t a = 0;
    while (a < leaf.size() && leaf[a] == ' ')
        ++a;
    return leaf.substr(a);
}

bool ParseFileCopyLine(const std::string& line, CopyLine& out) {
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r' ||
                                trimmed.back() == '\n'))
        trimmed.pop_back();
    if (trimmed.size() <= 5 || !trimmed.ends_with(" done"))
        return false;
    const size_t arrow = trimmed.find(" -> ");
    if (arrow == std::string::npos)
        return false;
    const std::string folded = ToLowerAscii(trimmed);
    if (folded.find("error") != std::string::npos || folded.find("warning") != std::string::npos)
        return false;
    const size_t destStart = arrow + 4;
    const size_t doneStart = trimmed.size() - 5;
    if (doneStart < destStart)
        return false; // " -> " overlaps the final " done"
    const std::string destination = trimmed.substr(destStart, doneStart - destStart);
    const size_t sep = destination.find_last_of("\\/");
    out.destinationFolder = sep == std::string::npos ? std::string() : destination.substr(0, sep + 1);
    out.leaf = CopyLineLeafName(trimmed.substr(0, arrow));
    return !out.leaf.empty();
}

// ---- Native-command error records.

bool IsPositionInfoLine(const std::string& body) {
    const std::string t = TrimPowerShellBlanks(body);
    return t.starts_with("At line:") && t.find(" char:") != std::string::npos;
}

// ---- Progress on standard error.

bool IsProgressLine(const std::string& body) {
    const std::string t = TrimPowerShellBlanks(body);
    if (t.empty())
        return false;
    const size_t bar = t.find("%|");
    if (bar != std::string::npos && bar > 0 && t[bar - 1] >= '0' && t[bar - 1] <= '9' &&
        t.find('|', bar + 2) != std::string::npos)
        return true;
    for (char c : t) {
        const bool ok = (c >= '0' && c <= '9') || c == '#' || c == '%' || c == '\t' || c == ' ' || c == '-' ||
                        c == '.' || c == '=' || c == 'O';
        if (!ok)
            return false;
    }
    return t.find('%') != std::string::npos || (t.find('#') != std::string::npos && t.size() >= 3);
}

std::string LinePercentage(const std::string& body) {
    const size_t pct = body.rfind('%');
    if (pct == std::string::npos)
        return {};
    size_t start = pct;
    while (start > 0 && ((body[start - 1] >= '0' && body[start - 1] <= '9') || body[start - 1] == '.'))
        --start;
    if (start == pct)
        return {};
    return body.substr(start, pct - start + 1);
}

} // namespace

std::vector<std::string> SplitLinesKeepEnds(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start + 1));
        start = nl + 1;
    }
    return lines;
}

void SplitLineEnding(const std::string& line, std::string& body, std::string& lineEnd) {
    body = line;
    lineEnd.clear();
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
        bool hadCr = false;
        while (!body.empty() && body.back() == '\r') {
            body.pop_back();
            hadCr = true;
        }
        lineEnd = hadCr ? "\r\n" : "\n";
    } else {
        while (!body.empty() && body.back() == '\r')
            body.pop_back();
    }
}

bool IsBlankText(const std::string& text) {
    for (char c : text)
        if (!IsWhite(c))
            return false;
    return true;
}

void NormalizeConsoleOutputEncoding(std::string& text) {
    if (text.empty())
        return;
    size_t pos = 0, skip = 0;
    while (pos < text.size()) {
        const size_t n = Utf8SequenceLength(text, pos, skip);
        if (n == 0) {
            // No console code page here: the bad bytes are replaced, never dropped.
            text = SanitizeUtf8(text);
            return;
        }
        pos += n;
    }
}

std::string DecodeClixmlString(const std::string& s) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool matched = false;
            for (const auto& e : kEntities) {
                const std::string_view entity(e.entity);
                if (s.compare(i, entity.size(), entity) == 0) {
                    out += e.c;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
            if (!matched)
                out += s[i++];
            continue;
        }
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int v = 0;
            bool hex = true;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const int h = HexValue(s[k]);
                if (h < 0) {
                    hex = false;
                    break;
                }
                v = v * 16 + h;
            }
            if (hex) {
                AppendUtf8(out, unsigned(v));
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string ExtractClixmlErrorText(const std::string& text, size_t from, size_t to) {
    static const std::string kOpen = "<S S=\"Error\">";
    std::string out;
    size_t pos = from;
    for (;;) {
        const size_t open = text.find(kOpen, pos);
        if (open == std::string::npos || open >= to)
            break;
        const size_t contentStart = open + kOpen.size();
        const size_t close = text.find("</S>", contentStart);
        if (close == std::string::npos || close > to)
            break;
        out += DecodeClixmlString(text.substr(contentStart, close - contentStart));
        pos = close + 4;
    }
    return out;
}

void ReplaceClixmlBlocks(std::string& text) {
    static const std::string kStart = "#< CLIXML";
    static const std::string kEnd = "</Objs>";
    size_t pos = 0;
    for (;;) {
        const size_t start = text.find(kStart, pos);
        if (start == std::string::npos)
            return;
        const size_t endTag = text.find(kEnd, start);
        if (endTag == std::string::npos)
            return;
        const size_t blockEnd = endTag + kEnd.size();
        std::string decoded = ExtractClixmlErrorText(text, start, blockEnd);
        if (!decoded.empty() && decoded.back() != '\n')
            decoded += "\r\n";
        size_t rangeEnd = blockEnd;
        if (rangeEnd < text.size() && text[rangeEnd] == '\r')
            ++rangeEnd;
        if (rangeEnd < text.size() && text[rangeEnd] == '\n')
            ++rangeEnd;
        text.replace(start, rangeEnd - start, decoded);
        pos = start + decoded.size();
    }
}

void FoldFileCopyLines(std::string& text) {
    if (text.find(" done") == std::string::npos)
        return;
    const auto lines = SplitLinesKeepEnds(text);
    std::string out;
    out.reserve(text.size());
    bool folded = false;
    for (size_t i = 0; i < lines.size();) {
        CopyLine first;
        if (!ParseFileCopyLine(lines[i], first)) {
            out += lines[i++];
            continue;
        }
        std::vector<CopyLine> run = {first};
        size_t j = i + 1;
        CopyLine next;
        while (j < lines.size() && ParseFileCopyLine(lines[j], next)) {
            run.push_back(next);
            ++j;
        }
        if (run.size() < 3) {
            for (size_t k = i; k < j; ++k)
                out += lines[k];
            i = j;
            continue;
        }
        folded = true;
        const std::string& head = lines[i];
        size_t indent = 0;
        while (indent < head.size() && head[indent] == ' ')
            ++indent;
        std::string line(indent, ' ');
        line += "[" + std::to_string(run.size()) + " file-copy lines folded: ";
        for (size_t k = 0; k < run.size() && k < 6; ++k) {
            if (k)
                line += ", ";
            line += run[k].leaf;
        }
        if (run.size() > 6)
            line += ", ... (+" + std::to_string(run.size() - 6) + " more)";
        bool sameFolder = !run[0].destinationFolder.empty();
        for (const auto& r : run)
            sameFolder = sameFolder && r.destinationFolder == run[0].destinationFolder;
        line += sameFolder ? " -> " + run[0].destinationFolder : std::string(" -> various destinations");
        line += "]";
        const std::string& last = lines[j - 1];
        if (!head.empty() && head.back() == '\n' && !last.empty() && last.back() == '\n')
            line += head.ends_with("\r\n") ? "\r\n" : "\n";
        out += line;
        i = j;
    }
    if (folded)
        text = std::move(out);
}

void FoldCarriageReturnOverwrites(std::string& text) {
    bool applies = false;
    for (size_t i = 0; i < text.size() && !applies; ++i) {
        if (text[i] != '\r')
            continue;
        size_t j = i;
        while (j < text.size() && text[j] == '\r')
            ++j;
        if (j < text.size() && text[j] != '\n')
            applies = true;
        i = j - 1;
    }
    if (!applies)
        return;
    std::string out;
    out.reserve(text.size());
    for (const auto& line : SplitLinesKeepEnds(text)) {
        std::string body, end;
        SplitLineEnding(line, body, end);
        if (body.empty() || body.find('\r') == std::string::npos) {
            out += line;
            continue;
        }
        std::string keep;
        size_t start = 0;
        for (;;) {
            const size_t cr = body.find('\r', start);
            const std::string segment =
                body.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
            if (!IsBlankText(segment))
                keep = segment;
            if (cr == std::string::npos)
                break;
            start = cr + 1;
        }
        out += keep + end;
    }
    text = std::move(out);
}

void FoldNativeCommandErrors(std::string& text) {
    if (text.find("NativeCommandError") == std::string::npos)
        return;
    const auto lines = SplitLinesKeepEnds(text);
    std::vector<std::string> bodies(lines.size()), ends(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        SplitLineEnding(lines[i], bodies[i], ends[i]);
    std::string out;
    out.reserve(text.size());
    bool folded = false;
    for (size_t i = 0; i < lines.size();) {
        const std::string& body = bodies[i];
        const size_t sep = body.size() >= 3 && !IsWhite(body[0]) ? body.find(" : ", 1) : std::string::npos;
        if (sep == std::string::npos) {
            out += lines[i++];
            continue;
        }
        size_t j = i + 1;
        bool complete = false;
        if (j < lines.size() && IsPositionInfoLine(bodies[j])) {
            ++j;
            while (j < lines.size() && (bodies[j].starts_with("+ ") || bodies[j] == "+"))
                ++j;
            size_t categories = 0;
            while (j < lines.size() && TrimPowerShellBlanks(bodies[j]).starts_with("+ CategoryInfo")) {
                ++j;
                ++categories;
            }
            if (categories > 0 && j < lines.size()) {
                const std::string id = TrimPowerShellBlanks(bodies[j]);
                if (id.starts_with("+ FullyQualifiedErrorId") &&
                    id.find(": NativeCommandError") != std::string::npos) {
                    ++j;
                    if (j < lines.size() && IsBlankText(bodies[j]))
                        ++j;
                    complete = true;
                }
            }
        }
        if (!complete) {
            out += lines[i++];
            continue;
        }
        folded = true;
        out += body.substr(sep + 3) + (ends[i].empty() ? std::string("\r\n") : ends[i]);
        i = j;
    }
    if (folded)
        text = std::move(out);
}

void FoldStderrProgress(std::string& stdoutText, std::string& stderrText) {
    if (IsBlankText(stderrText))
        return;
    size_t count = 0;
    std::vector<std::string> percentages;
    for (const auto& line : SplitLinesKeepEnds(stderrText)) {
        std::string body, end;
        SplitLineEnding(line, body, end);
        if (IsBlankText(body))
            continue;
        if (!IsProgressLine(body))
            return;
        ++count;
        const std::string pct = LinePercentage(body);
        if (!pct.empty())
            percentages.push_back(pct);
    }
    std::string note = "[progress output on stderr folded: ";
    if (percentages.empty()) {
        note += std::to_string(count) + " progress line(s)";
    } else {
        note += std::to_string(percentages.size());
        note += percentages.size() == 1 ? " progress bar, final " : " progress bars, final ";
        for (size_t k = 0; k < percentages.size(); ++k) {
            if (k)
                note += ", ";
            note += percentages[k];
        }
    }
    note += "]";
    const std::string lineEnd =
        stdoutText.find("\r\n") != std::string::npos || stderrText.find("\r\n") != std::string::npos ? "\r\n"
                                                                                                     : "\n";
    if (!stdoutText.empty() && stdoutText.back() != '\n')
        stdoutText += lineEnd;
    stdoutText += note + lineEnd;
    stderrText.clear();
}
