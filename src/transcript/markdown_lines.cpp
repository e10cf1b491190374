/*
 * Turns Markdown, one line at a time, into styled text runs and image entries. FormatLine classes
 * a line with the parsing functions and sends it to the code block methods or to the inline span
 * parser. A fenced block spans several calls: OpenBlock fixes its width and language, CodeRows
 * draws and collects its lines, and CloseBlock stores the collected text in m_codeBlocks. Lines
 * therefore have to arrive in order, and the formatter's state decides whether a line is code. The
 * parsing functions themselves keep no state.
 */
#include "transcript/markdown_lines.h"

#include "app/text_utils.h"
#include "transcript/text_direction.h"

#include <algorithm>
#include <cstdint>

namespace cw_markdown {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// UTF-8 bytes of the form 10xxxxxx, which never begin a character.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Only spaces and tabs go, a carriage return stays. A text of blanks alone gives an empty string.
std::string TrimBlanks(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string TrimWs(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsWs(s[a])) ++a;
    while (b > a && IsWs(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A count of zero or less gives an empty string.
std::string Repeat(const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The face of a run: bold, italic and monospace as bits.
enum RunFace : unsigned { kFacePlain = 0, kFaceBold = 1, kFaceItalic = 2, kFaceMono = 4 };

StyledRun Run(std::string text, Role role, unsigned face = kFacePlain, int sizeDelta = 0) {
    StyledRun r;
    r.text = std::move(text);
    r.role = role;
    r.bold = (face & kFaceBold) != 0;
    r.italic = (face & kFaceItalic) != 0;
    r.mono = (face & kFaceMono) != 0;
    r.sizeDelta = sizeDelta;
    return r;
}

void Emit(std::vector<LineOutput>& out, StyledRun run) {
    // Empty runs are dropped here, so callers can pass computed text without testing it. The copy
    // label is kept even when empty.
    if (run.text.empty() && !run.copyLabel) return;
    LineOutput o;
    o.run = std::move(run);
    out.push_back(std::move(o));
}

// One blank of the frame drawn pixels wide, where a row's text leaves less than a column.
void EmitPad(std::vector<LineOutput>& out, int pixels) {
    if (pixels <= 0) return;
    StyledRun pad = Run(" ", Role::Frame, kFaceMono);
    pad.padPixels = pixels;
    Emit(out, std::move(pad));
}

void EmitSpans(std::vector<LineOutput>& out, const std::string& text) {
    // Spans are not nested, so each becomes at most one run; the text inside it is not parsed
    // again.
    for (auto& span : ParseInlineSpans(text)) {
        switch (span.kind) {
        case SpanKind::Plain: Emit(out, Run(span.text, Role::Body)); break;
        case SpanKind::Code: Emit(out, Run(span.text, Role::Code, kFaceMono)); break;
        case SpanKind::Bold: Emit(out, Run(span.text, Role::Body, kFaceBold)); break;
        case SpanKind::Italic: Emit(out, Run(span.text, Role::Body, kFaceItalic)); break;
        case SpanKind::BoldItalic: Emit(out, Run(span.text, Role::Body, kFaceBold | kFaceItalic)); break;
        }
    }
}

// No delimiter at all: the text is one plain span (found with memchr, not byte by byte).
bool HasNoSpanDelimiter(const std::string& t) {
    // These have to be the same characters that ParseInlineSpans treats as markers.
    // FormatsAsItself relies on this test too, and a marker missing here would be shown as plain
    // text.
    return t.find('`') == std::string::npos && t.find('*') == std::string::npos &&
           t.find('_') == std::string::npos;
}

// After leading blanks and line breaks comes "![": an image line can start no other way.
bool StartsLikeImage(const std::string& line) {
    std::size_t p = 0;
    while (p < line.size() && IsWs(line[p])) ++p;
    // p is at most the length of the line, where compare still works and simply finds no match.
    return line.compare(p, 2, "![") == 0;
}

} // namespace

// Scans once from left to right. A marker with a later partner makes a span, one without stays as
// text. Plain characters gather in plain until a span or the end flushes them, so neighbouring
// text forms one span. Inside a span nothing is parsed: "**a `b`**" is one bold span holding the
// backticks.
std::vector<InlineSpan> ParseInlineSpans(const std::string& t) {
    std::vector<InlineSpan> spans;
    if (HasNoSpanDelimiter(t)) {
        if (!t.empty()) spans.push_back({SpanKind::Plain, t});
        return spans;
    }
    std::string plain;
    auto flush = [&] {
        if (!plain.empty()) spans.push_back({SpanKind::Plain, plain});
        plain.clear();
    };
    auto span = [&](SpanKind k, std::string text) {
        // Flushing first keeps the spans in the order of the text.
        flush();
        spans.push_back({k, std::move(text)});
    };
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
        char c = t[i];
        if (c == '`') {
            std::size_t j = t.find('`', i + 1);
            if (j == std::string::npos) {
                plain += c;
                ++i;
            } else {
                // Two backticks side by side give an empty code span, which Emit later drops.
                span(SpanKind::Code, t.substr(i + 1, j - i - 1));
                i = j + 1;
            }
            continue;
        }
        if (c != '*' && c != '_') {
            plain += c;
            ++i;
            continue;
        }
        // An underscore between two word characters is part of a name, as in "file_name.txt", and
        // opens nothing. Dots and hyphens count as word characters here. Asterisks have no such
        // exception.
        if (c == '_' && i > 0 && i + 1 < n) {
            auto wordish = [](char x) { return IsAlpha(x) || IsDigit(x) || x == '-' || x == '.'; };
            if (wordish(t[i - 1]) && wordish(t[i + 1])) {
                plain += c;
                ++i;
                continue;
            }
        }
        // The longest marker is tried first: three, then two, then one. A longer run without a
        // partner of its own length falls to the next test: "***a**" has no later "***", so it
        // becomes bold "*a".
        std::size_t run = 1;
        while (i + run < n && t[i + run] == c) ++run;
        if (run >= 3) {
            std::size_t k = t.find(std::string(3, c), i + 3);
            if (k != std::string::npos) {
                span(SpanKind::BoldItalic, t.substr(i + 3, k - i - 3));
                i = k + 3;
                continue;
            }
        }
        if (run >= 2) {
            std::size_t k = t.find(std::string(2, c), i + 2);
            if (k != std::string::npos) {
                span(SpanKind::Bold, t.substr(i + 2, k - i - 2));
                i = k + 2;
                continue;
            }
        }
        // The search starts behind the whole run, so the run cannot be its own partner. "**a*"
        // gives plain "*" and then italic "a".
        std::size_t k = t.find(c, i + run);
        if (k == std::string::npos) {
            // Without a partner the whole run becomes text in one step, instead of being examined
            // again character by character.
            plain.append(run, c);
            i += run;
            continue;
        }
        // A longer run with only a single later partner: its last character opens the italic
        // span and the others stay plain.
        plain.append(run - 1, c);
        span(SpanKind::Italic, t.substr(i + run, k - i - run));
        i = k + 1;
    }
    flush();
    return spans;
}

bool IsFenceLine(std::string_view line) {
    // Any indentation is accepted, and so is any text after the three backticks, which means that
    // a closing fence may carry text as well.
    std::size_t p = 0;
    while (p < line.size() && IsBlank(line[p])) ++p;
    return line.compare(p, 3, "```") == 0;
}

// Three or more of one of "*-_" and blanks only; read in place (a line may be megabytes long).
bool IsRuleLine(const std::string& line) {
    char first = 0;
    std::size_t marks = 0;
    for (char c : line) {
        if (IsBlank(c)) continue;
        // The first mark chooses the character and the rest have to match it: "- - -" passes,
        // "-*-" and "--" do not.
        if (marks == 0 && c != '*' && c != '-' && c != '_') return false;
        if (marks > 0 && c != first) return false;
        first = c;
        ++marks;
    }
    return marks >= 3;
}

// The marks must stand at the very start and be followed by a space, so "#tag" and seven marks
// give 0. textStart is written only for a heading and may equal the line's length when no text
// follows.
int HeadingLevel(const std::string& line, std::size_t* textStart) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
    if (textStart) *textStart = n + 1;
    return int(n);
}

// out is written only when the line is an item. Two blanks make a level, with a tab counted as one
// blank: "   - x" has an indent of 3, level 1 and textStart 5.
bool ParseListItem(std::string_view line, ListItem& out) {
    std::size_t indent = 0;
    while (indent < line.size() && IsBlank(line[indent])) ++indent;
    std::size_t p = indent;
    if (p + 1 < line.size() && (line[p] == '-' || line[p] == '*') && line[p + 1] == ' ') {
        out = ListItem{};
        out.level = int(indent / 2);
        out.textStart = p + 2;
        return true;
    }
    std::size_t d = p;
    while (d < line.size() && IsDigit(line[d])) ++d;
    // The digits are kept as text, so the number shows as written and a very long one cannot
    // overflow.
    if (d > p && d + 1 < line.size() && line[d] == '.' && line[d + 1] == ' ') {
        out = ListItem{};
        out.numbered = true;
        out.level = int(indent / 2);
        out.number = std::string(line.substr(p, d - p));
        out.textStart = d + 2;
        return true;
    }
    return false;
}

// Looks for a place at or before at where the text can be divided without cutting a fenced block.
// The start of a line after a blank one is best, then one between two plain lines; both must lie
// within reach of at. Otherwise the last line start outside a block is used, however far back, and
// 0 when there is none. In "a\n\nb" with at 3 and reach 10 the result is 3.
std::size_t BlockBoundaryBefore(const std::string& text, std::size_t at, std::size_t reach) {
    at = std::min(at, text.size());
    const std::size_t near = at > reach ? at - reach : 0;
    enum class Kind { Blank, Plain, Other };
    std::size_t afterBlank = 0, betweenPlain = 0, outside = 0;
    bool inBlock = false;
    Kind previous = Kind::Other;
    // The scan begins at the start of the text because only the fences before a line tell whether
    // it lies in a block.
    for (std::size_t p = 0; p <= at && p < text.size();) {
        std::size_t end = text.find('\n', p);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + p, end - p);
        std::size_t q = 0;
        while (q < line.size() && IsBlank(line[q])) ++q;
        const bool fence = IsFenceLine(line);
        ListItem item;
        Kind kind = Kind::Plain;
        // A carriage return at the end does not stop a line from being blank. Table rows, list
        // items and fences are Other, so a division between plain lines never separates them from
        // a neighbour of their kind.
        if (q == line.size() || (line[q] == '\r' && q + 1 == line.size())) kind = Kind::Blank;
        else if (fence || line[q] == '|' || ParseListItem(line, item)) kind = Kind::Other;
        if (inBlock) kind = Kind::Other;
        // inBlock still describes the state before this line. The start of an opening fence
        // therefore qualifies, the start of a closing one does not.
        if (p > 0 && !inBlock) {
            outside = p;
            if (p >= near && previous == Kind::Blank) afterBlank = p;
            if (p >= near && previous == Kind::Plain && kind == Kind::Plain) betweenPlain = p;
        }
        if (fence) inBlock = !inBlock;
        previous = kind;
        p = end + 1;
    }
    return afterBlank ? afterBlank : betweenPlain ? betweenPlain : outside;
}

// Accepts a bare name with an extension of 1 to 10 ASCII letters or digits. "main.cpp" passes;
// "src/main.cpp" fails on the slash, and ".bashrc" because nothing stands before its dot.
bool LooksLikeFileName(const std::string& text) {
    if (text.empty() || text.size() > 120) return false;
    std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
    std::string ext = text.substr(dot + 1);
    if (ext.size() > 10) return false;
    for (char c : ext)
        if (!IsAlpha(c) && !IsDigit(c)) return false;
    for (std::size_t i = 0; i < dot; ++i) {
        char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

// Reads the language from the text behind the backticks, with braces around it removed: "{r}"
// gives "r". A name after a colon is recognised, so "cpp:main.cpp" gives "cpp"; otherwise the
// first word counts, and "python title" gives "python". A bare fence gives "text".
std::string FenceLanguage(const std::string& fenceLine) {
    std::size_t p = 0;
    while (p < fenceLine.size() && IsBlank(fenceLine[p])) ++p;
    std::string trimmed = fenceLine.substr(p);
    std::string info;
    if (trimmed.size() >= 4) {
        info = trimmed.substr(3);
        while (!info.empty() && (IsBlank(info.back()) || info.back() == '\r')) info.pop_back();
    }
    if (info.size() >= 2 && info.front() == '{' && info.back() == '}') info = info.substr(1, info.size() - 2);
    std::string language;
    std::size_t colon = info.find(':');
    if (colon != std::string::npos) {
        std::string before = TrimBlanks(info.substr(0, colon));
        std::string after = TrimBlanks(info.substr(colon + 1));
        // The size test keeps a lone quote from being taken for both the opening and the closing
        // one.
        if (after.size() > 1 && (after.front() == '"' || after.front() == '\'') && after.back() == after.front())
            after = after.substr(1, after.size() - 2);
        // If the part after the colon is no file name, language stays empty and the first word is
        // used, colon included.
        if (LooksLikeFileName(after)) language = before;
    }
    if (language.empty()) {
        std::size_t a = 0;
        while (a < info.size() && IsBlank(info[a])) ++a;
        std::size_t b = a;
        while (b < info.size() && !IsBlank(info[b])) ++b;
        language = info.substr(a, b - a);
    }
    return language.empty() ? "text" : language;
}

std::string CodeLanguageLabel(const std::string& language) {
    struct Entry {
        const char* label;
        std::vector<const char*> names;
    };
    // Built once, on the first call; C++ makes that initialisation thread-safe.
    static const std::vector<Entry> table = {
        {"C++", {"cpp", "c++", "cxx", "cc"}},
        {"C", {"c"}},
        {"C/C++ Header", {"h", "hpp"}},
        {"C#", {"cs", "csharp", "c#"}},
        {"Python", {"py", "python"}},
        {"JavaScript", {"js", "javascript"}},
        {"TypeScript", {"ts", "typescript"}},
        {"Rust", {"rs", "rust"}},
        {"Go", {"go", "golang"}},
        {"Ruby", {"rb", "ruby"}},
        {"Java", {"java"}},
        {"Kotlin", {"kt", "kotlin"}},
        {"Swift", {"swift"}},
        {"PHP", {"php"}},
        {"Perl", {"pl", "perl"}},
        {"Shell", {"sh", "bash", "shell", "zsh"}},
        {"PowerShell", {"ps", "ps1", "powershell", "pwsh"}},
        {"Batch", {"bat", "batch", "cmd"}},
        {"SQL", {"sql"}},
        {"HTML", {"html"}},
        {"CSS", {"css"}},
        {"XML", {"xml"}},
        {"JSON", {"json"}},
        {"YAML", {"yaml", "yml"}},
        {"TOML", {"toml"}},
        {"Markdown", {"md", "markdown"}},
        {"Lua", {"lua"}},
        {"R", {"r"}},
        {"Dart", {"dart"}},
        {"CMake", {"cmake"}},
        {"Makefile", {"makefile", "make"}},
        {"Dockerfile", {"dockerfile", "docker"}},
        {"LaTeX", {"tex", "latex"}},
        {"INI", {"ini"}},
        {"Diff", {"diff"}},
        {"Haskell", {"hs", "haskell"}},
    };
    std::string lower = ToLowerAscii(language);
    for (const auto& e : table)
        for (const char* name : e.names)
            if (lower == name) return e.label;
    // A language not in the table keeps its name in lower case with a capital first letter:
    // "COBOL" becomes "Cobol".
    if (!lower.empty() && lower[0] >= 'a' && lower[0] <= 'z') lower[0] = char(lower[0] - 'a' + 'A');
    return lower;
}

// The limit is in bytes, and the pieces joined give the line again. An empty line or a limit of 0
// gives one piece, so an empty code line still gets a row.
std::vector<std::string> SplitCodeRow(const std::string& line, std::size_t maxBytes) {
    std::vector<std::string> pieces;
    if (line.empty() || maxBytes == 0) {
        pieces.push_back(line);
        return pieces;
    }
    std::size_t start = 0;
    while (start < line.size()) {
        // A cut inside a character moves back to its first byte. With a limit of 2, the three
        // bytes of "aé" split into "a" and "é". The cut always lies beyond start, so the loop
        // ends.
        std::size_t cut = std::min(line.size(), start + maxBytes);
        if (cut < line.size()) {
            std::size_t c = cut;
            while (c > start && IsContinuation(static_cast<unsigned char>(line[c]))) --c;
            if (c > start) cut = c; // a run of stray continuation bytes is cut where it falls
        }
        pieces.push_back(line.substr(start, cut - start));
        start = cut;
    }
    return pieces;
}

std::size_t CountUtf8Chars(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if (!IsContinuation(c)) ++n;
    return n;
}

// Checks only that each lead byte has its continuation bytes, not which code points they encode. A
// text that breaks off inside a character, such as "é" without its second byte, gives false.
bool IsCompleteUtf8(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        if (c < 0x80) len = 1;
        else if ((c & 0xE0) == 0xC0) len = 2;
        else if ((c & 0xF0) == 0xE0) len = 3;
        else if ((c & 0xF8) == 0xF0) len = 4;
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return false;
        i += len;
    }
    return true;
}

// Strips what may surround a target: angle brackets, or a quoted title after a blank, so that
// a.png "Title" gives a.png. The file prefix goes next and decoding comes last. out is left alone
// when the result is false.
bool NormaliseImageTarget(const std::string& raw, std::string& out) {
    std::string t = TrimWs(raw);
    if (t.size() > 1 && t[0] == '<') {
        std::size_t gt = t.find('>');
        if (gt != std::string::npos) t = t.substr(1, gt - 1);
    } else if (t.size() > 2 && (t.back() == '"' || t.back() == '\'')) {
        // The search starts one character before the closing quote and finds the opening one.
        // Without a blank before it, the quotes belong to the target.
        std::size_t q = t.rfind(t.back(), t.size() - 2);
        if (q != std::string::npos && q > 0 && IsBlank(t[q - 1])) t = TrimWs(t.substr(0, q));
    }
    t = TrimWs(t);
    // A file URL keeps its absolute path: "file:///x" and "file://localhost/x" give "/x".
    if (StartsWithAsciiNoCase(t, "file://localhost/")) t = t.substr(16);
    else if (StartsWithAsciiNoCase(t, "file://")) t = t.substr(7);
    // Decoding after the prefix is removed keeps an escaped character from being read as part of
    // that prefix. The test for a zero character follows, so it sees the decoded text.
    t = PercentDecode(t);
    if (t.empty() || t.find('\0') != std::string::npos) return false;
    out = t;
    return true;
}

// The line has to consist of images alone, with nothing but blanks between them. Other text or an
// unusable target gives false and an empty list, and FormatLine then treats the line as ordinary
// text.
bool ParseImageLine(const std::string& line, std::vector<MarkdownImage>& images) {
    images.clear();
    if (!StartsLikeImage(line)) return false;
    std::string t = TrimWs(line);
    // The shortest form, "![]()", has five characters.
    if (t.size() < 5) return false;
    std::vector<MarkdownImage> found;
    std::size_t pos = 0;
    const std::size_t n = t.size();
    while (pos < n) {
        if (t.compare(pos, 2, "![") != 0) return false;
        std::size_t altEnd = t.find("](", pos + 2);
        if (altEnd == std::string::npos) return false;
        std::size_t targetStart = altEnd + 2;
        std::size_t k = targetStart;
        std::size_t next = std::string::npos;
        std::size_t close = std::string::npos;
        // A target may itself hold parentheses, so ")" closes it only before the end of the line
        // or another image. In "![a](b(1).png)" the first ")" is followed by "." and passed over,
        // which leaves "b(1).png".
        while (true) {
            k = t.find(')', k);
            if (k == std::string::npos) return false;
            std::size_t m = k + 1;
            while (m < n && IsBlank(t[m])) ++m;
            if (m == n || t.compare(m, 2, "![") == 0) {
                close = k;
                next = m;
                break;
            }
            ++k;
        }
        MarkdownImage img;
        img.alt = TrimWs(t.substr(pos + 2, altEnd - pos - 2));
        if (!NormaliseImageTarget(t.substr(targetStart, close - targetStart), img.target)) return false;
        std::string lower = ToLowerAscii(img.target);
        img.remote = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
                     lower.rfind("data:", 0) == 0 || lower.rfind("ftp://", 0) == 0;
        found.push_back(std::move(img));
        pos = next;
    }
    // images is filled only after the whole line was read, so a caller never sees part of a list.
    images = std::move(found);
    return !images.empty();
}

namespace {

// True when the first strong character of text (UTF-8) reads right to left.
bool ReadsRightToLeft(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and the mask below keeps its payload bits: 0x1F for two
        // bytes, 0x0F for three, 0x07 for four. A stray continuation byte counts as one character,
        // and a sequence cut off at the end is not read past the text.
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t c = n == 1 ? b : char32_t(b & (0x7F >> n));
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (const cw_text::Strong s = cw_text::StrongOf(c); s != cw_text::Strong::None)
            return s == cw_text::Strong::RightToLeft;
    }
    return false;
}

// The first count characters of text (UTF-8, cut only between sequences).
std::string FirstUtf8Chars(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // The cut falls where the character after the last wanted one begins, so the kept part
        // ends with a whole character.
        if (chars++ == count)
            return text.substr(0, i);
    }
    return text;
}

// line with each tab shown as blanks to the next stop (columns counted in characters).
std::string ExpandTabs(const std::string& line) {
    if (line.find('\t') == std::string::npos)
        return line;
    std::string out;
    std::size_t column = 0;
    for (char c : line) {
        if (c == '\t') {
            // A tab always advances by at least one column. If stops were 4 apart, a tab at column
            // 5 would lead to 8 and one at column 4 also to 8.
            const std::size_t to = (column / kCodeTabColumns + 1) * kCodeTabColumns;
            out.append(to - column, ' ');
            column = to;
            continue;
        }
        out += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++column;
    }
    return out;
}

} // namespace

// columns includes the two corners, here and in the separator and the bottom border, which keeps
// the three equally wide.
std::string FrameTopBorder(int columns) {
    return "\xE2\x95\xAD" + Repeat("\xE2\x94\x80", columns - 2) + "\xE2\x95\xAE\n";
}
std::string FrameSeparator(int columns) {
    return "\xE2\x94\x9C" + Repeat("\xE2\x94\x80", columns - 2) + "\xE2\x94\xA4\n";
}
std::string FrameBottomBorder(int columns) {
    return "\xE2\x95\xB0" + Repeat("\xE2\x94\x80", columns - 2) + "\xE2\x95\xAF\n";
}

void LineFormatter::SetFrameColumns(int columns) {
    // This takes effect with the next block. An open one keeps the width copied to m_blockColumns,
    // so its rows and bottom border still match its top.
    m_frameColumns = std::clamp(columns, kMinFrameColumns, kFrameColumns);
}
std::string RuleText() { return Repeat("\xE2\x94\x80", 20) + "\n"; }

// line comes without its line break, and each kind of output adds its own. The order of the tests
// is part of the result, since some lines satisfy more than one.
void LineFormatter::FormatLine(const std::string& line, bool imagesEnabled, bool buttonStyled,
                               std::vector<LineOutput>& out) {
    if (IsFenceLine(line)) {
        if (m_inCodeBlock) CloseBlock(true, out);
        else OpenBlock(line, buttonStyled, out);
        return;
    }
    // Stands before the other tests so that "# x" or "- x" inside a block stays code.
    if (m_inCodeBlock) {
        CodeRows(line, out);
        return;
    }
    if (imagesEnabled) {
        std::vector<MarkdownImage> images;
        if (ParseImageLine(line, images)) {
            for (auto& img : images) {
                LineOutput o;
                o.kind = LineOutput::Kind::Image;
                // The notice is prepared for the case that the picture cannot be shown. It reads
                // img, so it has to be built before img is moved into the output.
                std::string notice = "[" + (img.alt.empty() ? std::string("image") : img.alt) + ": " + img.target +
                                     " (" +
                                     (img.remote ? "remote images are not loaded"
                                                 : "file not found or not a supported image") +
                                     ")]\n";
                o.fallback.push_back(Run(notice, Role::Frame, kFaceItalic));
                o.image = std::move(img);
                out.push_back(std::move(o));
            }
            return;
        }
    }
    // Tested before list items, because "- - -" and "* * *" would pass as items too.
    if (IsRuleLine(line)) {
        Emit(out, Run(RuleText(), Role::Rule));
        return;
    }
    std::size_t textStart = 0;
    if (int level = HeadingLevel(line, &textStart)) {
        // Indexed by level: 1 to 3 are enlarged by 6, 4 and 2, and 4 to 6 keep the body size.
        // Entry 0 only fills the place of the level that never gets here.
        static const int deltas[] = {0, 6, 4, 2, 0, 0, 0};
        Emit(out, Run(line.substr(textStart) + "\n", Role::Heading, kFaceBold, deltas[level]));
        return;
    }
    ListItem item;
    if (ParseListItem(line, item)) {
        // Level 0 is indented by 2 blanks, level 1 by 5 and level 2 by 8.
        std::string prefix(std::size_t(3 * item.level + 2), ' ');
        prefix += item.numbered ? item.number + ". " : std::string("\xE2\x80\xA2 ");
        Emit(out, Run(prefix, Role::Body));
        EmitSpans(out, line.substr(item.textStart));
        Emit(out, Run("\n", Role::Body));
        return;
    }
    EmitSpans(out, line);
    Emit(out, Run("\n", Role::Body));
}

// True when FormatLine would give the line's own text as one plain run and a line end. It repeats
// FormatLine's tests, so a new kind of line has to be added in both. The image test is the looser
// one, so a line that only begins like an image also gives false.
bool LineFormatter::FormatsAsItself(const std::string& line, bool imagesEnabled) const {
    std::size_t textStart = 0;
    ListItem item;
    return !line.empty() && !m_inCodeBlock && !IsFenceLine(line) &&
           !(imagesEnabled && StartsLikeImage(line)) && !IsRuleLine(line) &&
           HeadingLevel(line, &textStart) == 0 && !ParseListItem(line, item) && HasNoSpanDelimiter(line);
}

void LineFormatter::OpenBlock(const std::string& line, bool buttonStyled, std::vector<LineOutput>& out) {
    m_inCodeBlock = true;
    m_blockColumns = m_frameColumns;
    m_codeText.clear();
    m_codeLanguage = FenceLanguage(line);
    // The header row is as wide as the frame: "│ </> " + label + blanks + Copy + " │". A label
    // too long for it (a narrow frame, or a language name the model made up) is cut to the room
    // there is, and the narrowest frames drop the "</> " mark too.
    const int copyColumns = buttonStyled ? 10 : 6;
    // The mark is shown only when at least one column remains for the label: with the plain copy
    // label, from 15 columns on.
    const bool marked = m_blockColumns >= 9 + copyColumns;
    const int fixed = (marked ? 8 : 4) + copyColumns; // everything but the label and the blanks
    // At 40 columns with the mark and the plain copy label, 14 are fixed and 26 remain. "C++" then
    // takes 3 and the blanks 23. The cut to one less than the room leaves a blank before the copy
    // label.
    const int labelColumns = m_blockColumns - fixed;
    std::string label = FirstUtf8Chars(CodeLanguageLabel(m_codeLanguage),
                                       std::size_t(std::max(0, labelColumns - 1)));
    const std::size_t labelChars = CountUtf8Chars(label);
    int pad = labelColumns - int(labelChars), pixels = 0;
    // Only a label with more bytes than characters is measured, as ASCII takes one column each.
    // The call may have changed pad and pixels before it failed, so both are set again.
    if (m_rowPadding && labelChars != label.size() && !m_rowPadding(label, labelColumns, pad, pixels)) {
        pad = labelColumns - int(labelChars);
        pixels = 0;
    }
    // At least one blank parts the label from the copy text, even if the measured label fills its
    // room.
    if (pad < 1) {
        pad = 1;
        pixels = 0;
    }
    const char* mark = ReadsRightToLeft(label) ? "\xE2\x80\x8E" : "";
    Emit(out, Run(FrameTopBorder(m_blockColumns), Role::Frame, kFaceMono));
    Emit(out, Run(mark + std::string(marked ? "\xE2\x94\x82 </> " : "\xE2\x94\x82 ") + label +
                      std::string(std::size_t(pad), ' '),
                  Role::Frame, kFaceMono));
    EmitPad(out, pixels);
    StyledRun copy = buttonStyled ? Run(kCopyLabelStyled, Role::Button, kFaceBold | kFaceMono)
                                  : Run(kCopyLabelPlain, Role::Frame, kFaceMono);
    copy.copyLabel = true;
    Emit(out, copy);
    Emit(out, Run(" \xE2\x94\x82\n" + FrameSeparator(m_blockColumns), Role::Frame, kFaceMono));
}

void LineFormatter::CodeRows(const std::string& line, std::vector<LineOutput>& out) {
    // The text collected for m_codeBlocks keeps its tabs and long lines; tabs are expanded and
    // rows split only for drawing.
    m_codeText += line;
    m_codeText += '\n';
    // Two columns on each side go to the border and its blank. SplitCodeRow limits bytes, so a
    // piece has at most this many characters and its padding is not negative.
    const std::size_t inner = std::size_t(m_blockColumns - 4);
    for (const auto& piece : SplitCodeRow(ExpandTabs(line), inner)) {
        const std::size_t chars = CountUtf8Chars(piece);
        int blanks = int(chars < inner ? inner - chars : 0), pixels = 0;
        // ASCII draws a column a character; anything else is measured as drawn.
        if (m_rowPadding && chars != piece.size() && !m_rowPadding(piece, int(inner), blanks, pixels)) {
            blanks = int(chars < inner ? inner - chars : 0);
            pixels = 0;
        }
        // A row read right to left would stand at the view's right edge, its border first: a
        // left-to-right mark keeps the frame a frame.
        Emit(out, Run(ReadsRightToLeft(piece) ? "\xE2\x80\x8E\xE2\x94\x82 " : "\xE2\x94\x82 ", Role::Frame, kFaceMono));
        Emit(out, Run(piece, Role::Code, kFaceMono));
        // The whole blanks come first, then the narrow one of pixels width, so that the border
        // lines up. blanks is cleared because the last run would add them again.
        if (pixels > 0) {
            Emit(out, Run(std::string(std::size_t(std::max(0, blanks)), ' '), Role::Frame, kFaceMono));
            EmitPad(out, pixels);
            blanks = 0;
        }
        // A measured row may report fewer than zero blanks; the lower limit keeps the conversion
        // to an unsigned size from wrapping.
        Emit(out, Run(std::string(std::size_t(std::max(0, blanks)), ' ') + " \xE2\x94\x82\n", Role::Frame, kFaceMono));
    }
}

void LineFormatter::CloseBlock(bool withBorder, std::vector<LineOutput>& out) {
    // Calling this outside a block does nothing, so Reset can call it without asking.
    if (!m_inCodeBlock) return;
    // CodeRows ends each line with a line break; the last one is removed, so the text has them
    // only between lines.
    if (!m_codeText.empty() && m_codeText.back() == '\n') m_codeText.pop_back();
    // A long block's text is not kept twice, nor the room it grew into but for a very long
    // one's: copied to fit, it would be held twice for a moment, and room never written to
    // takes no memory.
    if (m_codeText.size() < (size_t(1) << 20)) m_codeText.shrink_to_fit();
    // Each closed block adds an entry, an empty one too, so the entries follow the order of the
    // blocks.
    m_codeBlocks.push_back(std::move(m_codeText));
    // A moved-from string has no defined content, so it is replaced before the next block collects
    // into it.
    m_codeText = std::string();
    if (withBorder) Emit(out, Run(FrameBottomBorder(m_blockColumns), Role::Frame, kFaceMono));
    m_inCodeBlock = false;
    m_codeLanguage.clear();
}

void LineFormatter::Reset() {
    // Nothing is written to this list: without a border CloseBlock only stores the text. A block
    // still open thus ends up in m_codeBlocks, whose earlier entries stay.
    std::vector<LineOutput> ignored;
    CloseBlock(false, ignored);
    m_codeLanguage.clear();
    m_codeText.clear();
    m_inCodeBlock = false;
}

} // namespace cw_markdown
