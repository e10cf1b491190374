// A readable Markdown version of an HTML page for the model: a small, forgiving single pass,
// not an HTML parser. Comments and non-content elements go first, a fixed set of tags
// becomes Markdown marks, links become absolute http(s) addresses, every other tag is
// dropped with its text kept, character references are decoded and white space is tidied
// line by line. Every function is one left-to-right pass with bounded look-ahead, so a
// hostile page costs time in proportion to its size. Pure functions; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Comments and script, style, noscript, svg, nav, footer, template, textarea, select and
// iframe elements, each replaced by one space. An element without a closing tag loses only
// its start tag, except script, style and svg, which take the rest of the page with them.
std::string StripNonContentElements(const std::string& html);
// The text of the first title element, references decoded and white space collapsed.
std::string ExtractPageTitle(const std::string& html);
// The Markdown of a page; always ends with one "\n" ("\n" alone for a page without text).
// cancel, when given, is tested between the stages; once set the result is "".
std::string HtmlToMarkdown(const std::string& html, const std::string& pageAddress,
                           const std::atomic<bool>* cancel = nullptr);
// The tag-converted text, before references are decoded and lines tidied.
std::string ConvertTagsToMarkdown(const std::string& html, const std::string& pageAddress);
// Runs of white space made one space and trimmed outside fences, at most one blank line in a
// row, fence lines normalised, the whole trimmed and ended with one "\n".
std::string NormalizeMarkdownLines(const std::string& text);
// The absolute http(s) address a link leads to; "" for a link that is not followed
// (javascript:, data:, mailto:, tel:, any other scheme, or an address that does not parse).
std::string ResolveLinkTarget(const std::string& pageAddress, const std::string& href);
// The raw href value of one tag's text (between "<" and ">"); "" when it has none.
std::string GetHrefValue(std::string_view tag);
// True when the link starts with a scheme other than http or https.
bool HasForeignScheme(const std::string& link);

// One open link of the conversion.
struct LinkFrame {
    std::string target;  // the absolute address
    size_t openPos = 0;  // where "[" was written in the output
    bool hasText = false;
};
// Appends "\n" when the output is not empty and does not end in "\n\n" (two when it does not
// end in LF at all).
void EnsureBlankLine(std::string& out);
// Pops the innermost link: "](target)" after its text, or its "[" removed when it got none.
void CloseMarkdownLink(std::string& out, std::vector<LinkFrame>& links);
// The first ASCII case-insensitive match of needle at or after start; npos when none.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t start);
// The first ">" after the "<" at lt that lies outside quoted stretches; npos when none.
size_t FindTagEnd(std::string_view text, size_t lt);
