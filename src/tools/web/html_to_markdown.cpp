#include "tools/web/html_to_markdown.h"

#include "app/ascii_text.h"
#include "app/text_utils.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_retrieval.h"
#include "tools/web/web_text_decoding.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr std::array<std::string_view, 10> kNonContent = {"script", "style",    "noscript", "svg",    "nav",
                                                          "footer", "template", "textarea", "select", "iframe"};
constexpr std::array<std::string_view, 12> kBlocks = {"p",    "div",   "section", "article", "main",  "header",
                                                      "aside", "ul",   "ol",      "table",   "thead", "tbody"};
constexpr const char kFence[] = "```\n";
// An empty link's "[" is taken out at once when little follows it; further back, the cut is
// made in one pass at the end, so closing many empty links stays linear.
constexpr size_t kEagerEraseTail = 256;

bool IsSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool HasNonSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsSpace(c); });
}

std::string_view TrimHtmlSpaces(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Every run of white space as one space, trimmed.
std::string CollapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (IsSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.empty())
            out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

// The tag name after "<" or "</" at from: optional white space, then letters and digits.
// end is left on the byte after the name.
std::string ReadTagName(std::string_view text, size_t from, size_t& end) {
    size_t i = from;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    const size_t start = i;
    while (i < text.size() && IsAsciiAlnum(text[i]))
        ++i;
    end = i;
    return ToLowerAscii(text.substr(start, i - start));
}

void LineBreak(std::string& out) {
    if (!out.empty() && out.back() != '\n')
        out += '\n';
}

bool StartsWithNoCaseAt(std::string_view text, size_t pos, std::string_view prefix) {
    return pos <= text.size() && StartsWithAsciiNoCase(text.substr(pos), prefix);
}

// Where "</name" next occurs at or after a position. The walk only moves forward, so each
// answer is remembered: a later question that the earlier search already covers is answered
// from it, and no stretch of the page is searched twice for the same name.
class CloseTagFinder {
public:
    CloseTagFinder(std::string_view text, std::string needle) : m_text(text), m_needle(std::move(needle)) {}
    size_t Find(size_t from) {
        if (m_searched && from >= m_from && (m_found == std::string::npos || from <= m_found))
            return m_found;
        m_searched = true;
        m_from = from;
        m_found = FindNoCase(m_text, m_needle, from);
        return m_found;
    }

private:
    std::string_view m_text;
    std::string m_needle;
    bool m_searched = false;
    size_t m_from = 0;
    size_t m_found = std::string::npos;
};

struct LinkBase {
    explicit LinkBase(const std::string& pageAddress) : address(pageAddress) {}
    const FetchUrl* Get() {
        if (!parsed) {
            parsed = true;
            std::string error;
            FetchUrl url;
            if (ParseFetchUrl(address, url, error))
                base = std::move(url);
        }
        return base ? &*base : nullptr;
    }
    const std::string& address;
    bool parsed = false;
    std::optional<FetchUrl> base;
};

std::string ResolveAgainst(LinkBase& page, const std::string& href) {
    const std::string value = TrimAsciiSpace(DecodeHtmlEntities(href));
    if (value.empty())
        return {};
    for (const char* refused : {"javascript:", "data:", "mailto:", "tel:"}) {
        if (StartsWithAsciiNoCase(value, refused))
            return {};
    }
    if (HasForeignScheme(value))
        return {};
    const FetchUrl* base = page.Get();
    if (!base)
        return {};
    FetchUrl target;
    std::string error;
    if (!ParseFetchUrl(ResolveFetchUrl(*base, value), target, error))
        return {};
    return FormatFetchUrl(target);
}

// CloseMarkdownLink, with far-back "[" cuts recorded in deferred instead of made.
void CloseLink(std::string& out, std::vector<LinkFrame>& links, std::vector<size_t>* deferred) {
    if (links.empty())
        return;
    LinkFrame frame = std::move(links.back());
    links.pop_back();
    if (frame.hasText) {
        out += "](";
        out += frame.target;
        out += ')';
        return;
    }
    if (frame.openPos >= out.size() || out[frame.openPos] != '[')
        return;
    if (deferred && out.size() - frame.openPos > kEagerEraseTail)
        deferred->push_back(frame.openPos);
    else
        out.erase(frame.openPos, 1);
}

// Removes the bytes at the given positions (each distinct), in one pass.
void EraseAt(std::string& out, std::vector<size_t> positions) {
    if (positions.empty())
        return;
    std::sort(positions.begin(), positions.end());
    size_t write = 0, next = 0;
    for (size_t read = 0; read < out.size(); ++read) {
        if (next < positions.size() && positions[next] == read) {
            ++next;
            continue;
        }
        out[write++] = out[read];
    }
    out.resize(write);
}

bool IsBlockName(std::string_view name) {
    return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

int HeadingLevel(std::string_view name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
        return name[1] - '0';
    return 0;
}

} // namespace

size_t FindNoCase(std::string_view text, std::string_view needle, size_t start) {
    if (start > text.size())
        return std::string::npos;
    if (needle.empty())
        return start;
    if (needle.size() > text.size() - start)
        return std::string::npos;
    const char first = ToLowerAscii(needle[0]);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    const size_t last = text.size() - needle.size();
    for (size_t i = start; i <= last; ++i) {
        if (text[i] != first && text[i] != firstUpper)
            continue;
        if (EqualsAsciiNoCase(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string::npos;
}

size_t FindTagEnd(std::string_view text, size_t lt) {
    char quote = 0;
    for (size_t i = lt + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

std::string StripNonContentElements(const std::string& html) {
    const std::string_view text(html);
    std::string out;
    out.reserve(text.size());
    std::vector<CloseTagFinder> closers;
    closers.reserve(kNonContent.size());
    for (std::string_view name : kNonContent)
        closers.emplace_back(text, "</" + std::string(name));

    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, lt - pos));
        pos = lt;
        if (StartsWithNoCaseAt(text, pos, "<!--")) {
            const size_t close = text.find("-->", pos + 4);
            out += ' ';
            if (close == std::string::npos)
                break;
            pos = close + 3;
            continue;
        }
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        size_t nameEnd = pos + 1;
        std::string name;
        if (next != '!' && next != '?' && next != '/')
            name = ReadTagName(text, pos + 1, nameEnd);
        const auto known = std::find(kNonContent.begin(), kNonContent.end(), name);
        const bool boundary = nameEnd >= text.size() || IsSpace(text[nameEnd]) || text[nameEnd] == '/' ||
                              text[nameEnd] == '>';
        if (name.empty() || known == kNonContent.end() || !boundary) {
            out += '<';
            ++pos;
            continue;
        }
        const size_t tagEnd = FindTagEnd(text, pos);
        if (tagEnd == std::string::npos)
            break;
        const std::string_view inside = TrimHtmlSpaces(text.substr(pos + 1, tagEnd - pos - 1));
        out += ' ';
        if (!inside.empty() && inside.back() == '/') {
            pos = tagEnd + 1;
            continue;
        }
        const size_t close = closers[size_t(known - kNonContent.begin())].Find(tagEnd + 1);
        if (close != std::string::npos) {
            const size_t gt = text.find('>', close);
            if (gt == std::string::npos)
                break;
            pos = gt + 1;
            continue;
        }
        if (name == "script" || name == "style" || name == "svg")
            break;
        pos = tagEnd + 1;
    }
    return out;
}

std::string ExtractPageTitle(const std::string& html) {
    const std::string_view text(html);
    size_t at = 0;
    while (true) {
        at = FindNoCase(text, "<title", at);
        if (at == std::string::npos || at + 6 >= text.size())
            return {};
        const char next = text[at + 6];
        if (IsSpace(next) || next == '/' || next == '>')
            break;
        at += 6;
    }
    const size_t open = text.find('>', at + 6);
    if (open == std::string::npos)
        return {};
    const size_t close = FindNoCase(text, "</title", open + 1);
    if (close == std::string::npos)
        return {};
    return CollapseSpaces(DecodeHtmlEntities(std::string(text.substr(open + 1, close - open - 1))));
}

std::string GetHrefValue(std::string_view tag) {
    const std::string lower = ToLowerAscii(tag);
    size_t search = 0;
    while (true) {
        const size_t at = lower.find("href", search);
        if (at == std::string::npos)
            return {};
        search = at + 1;
        const bool leftOk = at == 0 || !IsAsciiAlnum(lower[at - 1]);
        const bool rightOk = at + 4 >= lower.size() || !IsAsciiAlnum(lower[at + 4]);
        if (!leftOk || !rightOk)
            continue;
        size_t i = at + 4;
        while (i < tag.size() && IsSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && IsSpace(tag[i]))
            ++i;
        if (i >= tag.size())
            return {};
        if (tag[i] == '"' || tag[i] == '\'') {
            const size_t close = tag.find(tag[i], i + 1);
            return std::string(tag.substr(i + 1, (close == std::string::npos ? tag.size() : close) - i - 1));
        }
        size_t end = i;
        while (end < tag.size()) {
            const char c = tag[end];
            if (IsSpace(c) || c == '>')
                break;
            if (c == '/') {
                size_t k = end + 1;
                while (k < tag.size() && IsSpace(tag[k]))
                    ++k;
                if (k >= tag.size() || tag[k] == '>')
                    break;
            }
            ++end;
        }
        return std::string(tag.substr(i, end - i));
    }
}

bool HasForeignScheme(const std::string& link) {
    const size_t colon = link.find(':');
    if (colon == std::string::npos)
        return false;
    const size_t stop = link.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon)
        return false;
    const std::string scheme = ToLowerAscii(std::string_view(link).substr(0, colon));
    return scheme != "http" && scheme != "https";
}

std::string ResolveLinkTarget(const std::string& pageAddress, const std::string& href) {
    LinkBase page(pageAddress);
    return ResolveAgainst(page, href);
}

void EnsureBlankLine(std::string& out) {
    if (out.empty() || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0))
        return;
    if (out.back() != '\n')
        out += '\n';
    out += '\n';
}

void CloseMarkdownLink(std::string& out, std::vector<LinkFrame>& links) {
    CloseLink(out, links, nullptr);
}

std::string ConvertTagsToMarkdown(const std::string& html, const std::string& pageAddress) {
    const std::string_view text(html);
    std::string out;
    out.reserve(text.size());
    std::vector<LinkFrame> links;
    std::vector<size_t> deferred;
    LinkBase page(pageAddress);
    bool preformatted = false;

    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        const std::string_view plain = text.substr(pos, (lt == std::string::npos ? text.size() : lt) - pos);
        out.append(plain);
        if (!links.empty() && HasNonSpace(plain))
            links.back().hasText = true;
        if (lt == std::string::npos)
            break;
        pos = lt;
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        if (!IsAsciiLetter(next) && next != '!' && next != '/' && next != '?') {
            out += '<';
            if (!links.empty())
                links.back().hasText = true;
            ++pos;
            continue;
        }
        if (StartsWithNoCaseAt(text, pos, "<!--")) {
            const size_t close = text.find("-->", pos + 4);
            pos = close == std::string::npos ? text.size() : close + 3;
            continue;
        }
        const bool closing = next == '/';
        size_t nameEnd = 0;
        const std::string name =
            (next == '!' || next == '?') ? std::string() : ReadTagName(text, pos + (closing ? 2 : 1), nameEnd);
        const size_t tagEnd = FindTagEnd(text, pos);
        const size_t innerEnd = tagEnd == std::string::npos ? text.size() : tagEnd;
        const std::string_view tagText = text.substr(pos + 1, innerEnd - pos - 1);
        pos = tagEnd == std::string::npos ? text.size() : tagEnd + 1;

        if (const int level = HeadingLevel(name)) {
            EnsureBlankLine(out);
            if (!closing)
                out.append(size_t(level), '#').append(" ");
        } else if (IsBlockName(name)) {
            LineBreak(out);
        } else if (name == "br") {
            if (!closing)
                LineBreak(out);
        } else if (name == "hr") {
            if (!closing) {
                EnsureBlankLine(out);
                out += "---\n";
                EnsureBlankLine(out);
            }
        } else if (name == "li" || name == "blockquote" || name == "tr") {
            LineBreak(out);
            if (!closing)
                out += name == "li" ? "- " : name == "tr" ? "| " : "> ";
        } else if (name == "td" || name == "th") {
            if (closing)
                out += " | ";
        } else if (name == "pre") {
            if (!closing) {
                EnsureBlankLine(out);
                out += kFence;
                preformatted = true;
            } else {
                LineBreak(out);
                out += kFence;
                preformatted = false;
            }
        } else if (name == "code") {
            if (!preformatted)
                out += '`';
        } else if (name == "a") {
            if (closing) {
                CloseLink(out, links, &deferred);
            } else {
                std::string target = ResolveAgainst(page, GetHrefValue(tagText));
                if (!target.empty()) {
                    links.push_back(LinkFrame{std::move(target), out.size(), false});
                    out += '[';
                }
            }
        }
    }
    while (!links.empty())
        CloseLink(out, links, &deferred);
    if (preformatted) {
        LineBreak(out);
        out += kFence;
    }
    EraseAt(out, std::move(deferred));
    return out;
}

std::string NormalizeMarkdownLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    bool fence = false;
    bool lastBlank = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos)
            lf = text.size();
        std::string_view line = std::string_view(text).substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (TrimHtmlSpaces(line).substr(0, 3) == "```") {
            out += kFence;
            fence = !fence;
            lastBlank = false;
            continue;
        }
        if (fence) {
            out.append(line);
            out += '\n';
            continue;
        }
        const std::string tidy = CollapseSpaces(line);
        if (!tidy.empty()) {
            out += tidy;
            out += '\n';
            lastBlank = false;
        } else if (!lastBlank) {
            out += '\n';
            lastBlank = true;
        }
    }
    std::string result(TrimHtmlSpaces(out));
    result += '\n';
    return result;
}

std::string HtmlToMarkdown(const std::string& html, const std::string& pageAddress,
                           const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    std::string converted = ConvertTagsToMarkdown(html, pageAddress);
    if (cancelled())
        return {};
    std::string decoded = DecodeHtmlEntities(converted);
    converted.clear();
    converted.shrink_to_fit();
    if (cancelled())
        return {};
    return NormalizeMarkdownLines(decoded);
}
