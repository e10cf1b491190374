// The Markdown a fetched page becomes: removed elements, headings, links, lists, tables, pre
// and code, blank-line rules, and the page title.
#include "tools/web/html_to_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Base address for every relative link below: the page sits in dir/, so "c.html" resolves to
// /dir/c.html while "../x" climbs to /x.
const char kPage[] = "https://example.com/dir/page.html";

// The road of a fetched page: strip, then convert.
std::string PageMarkdown(const std::string& html) {
    // Stripping has to come first: the converter's result then holds no script or style text. A
    // removed element still parts its neighbours, so "b<SCRIPT>c</script >d" ends as "b d" and not
    // "bd".
    return HtmlToMarkdown(StripNonContentElements(html), kPage);
}

// One page and the exact Markdown it must give, final newline included; name only labels a
// failure.
struct MarkdownCase {
    const char* name;
    std::string html;
    std::string markdown;
};

TEST(HtmlToMarkdown, FixturesGiveTheirMarkdown) {
    // Each result ends in exactly one newline, and a page with no text is that newline alone.
    // Unclosed elements differ: an open script or comment swallows the rest of the page, an open
    // nav loses only its start tag. Links whose target is refused, such as mailto, keep their text
    // without brackets. References are decoded once tags are gone, so "&lt;b&gt;" survives as a
    // literal "<b>".
    const MarkdownCase cases[] = {
        {"unclosed script takes the rest", "<p>keep</p><script>var a = 1; <p>gone</p>", "keep\n"},
        {"closed scripts go alone", "<script>a</script>b<SCRIPT type=x>c</script >d", "b d\n"},
        {"unclosed nav loses its start tag only", "<nav class=\"top\"><p>menu</p>", "menu\n"},
        {"self-closing svg removes itself", "before<svg/>after</svg>", "before after\n"},
        {"open comment takes the rest", "a<!-- b <p>c</p>", "a\n"},
        {"comments and other removed elements", "x<!-- c -->y<style>p{}</style><select><option>1</select>z",
         "x y z\n"},
        {"heading after running text", "text<h2>Title</h2>more", "text\n\n## Title\n\nmore\n"},
        {"link with text", "<p>See <a href=\"../x?y=1&amp;z=2\">the docs</a>.</p>",
         "See [the docs](https://example.com/x?y=1&z=2).\n"},
        {"link around an image only", "<a href=\"/a\"><img src=\"i.png\"></a>tail", "tail\n"},
        {"mailto link keeps its text", "<a href=\"mailto:a@b.example\">Mail us</a>", "Mail us\n"},
        {"javascript link keeps its text", "<a href=\"javascript:go()\">Go</a>", "Go\n"},
        {"fragment link is the page", "<a href='#top'>Top</a>", "[Top](https://example.com/dir/page.html)\n"},
        {"unclosed link closes at the end", "<a href=/x>tail", "[tail](https://example.com/x)\n"},
        {"table rows", "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>",
         "| a | b |\n| 1 | 2 |\n"},
        {"pre keeps lines, code inside has no marks",
         "<p>Use <code>ls -l</code> now</p><pre><code>line1\n    indented\n\n\n\nlast</code></pre>",
         "Use `ls -l` now\n\n```\nline1\n    indented\n\n\n\nlast\n```\n"},
        {"unclosed pre gets its fence", "<pre>a  b", "```\na  b\n```\n"},
        {"lists", "<ul><li>one</li><li>two<ol><li>three</li></ol></li></ul>", "- one\n- two\n- three\n"},
        {"quotation", "<blockquote>q1<br>q2</blockquote>", "> q1\nq2\n"},
        {"rule", "a<hr/>b", "a\n\n---\n\nb\n"},
        {"blank lines collapse and trim", "\n\n<p>a</p>\n\n\n\n<div>  b \t c </div>\n\n\n", "a\n\nb c\n"},
        {"no text", "<html><head></head><body> </body></html>", "\n"},
        {"literal less-than stays", "1 < 2 and x <3", "1 < 2 and x <3\n"},
        {"head stays, meta and link leave nothing",
         "<html><head><title>T &amp; U</title><meta charset=utf-8><link rel=x href=/s.css></head>"
         "<body><p>Body&nbsp;text</p></body></html>",
         "T & U\nBody text\n"},
        {"quoted > inside a tag", "<a title=\"a>b\" href=/q>x</a>", "[x](https://example.com/q)\n"},
        {"references decode after the tags", "&lt;b&gt; is bold", "<b> is bold\n"},
    };
    for (const MarkdownCase& c : cases)
        EXPECT_EQ(PageMarkdown(c.html), c.markdown) << c.name;
}

TEST(HtmlToMarkdown, EmptyLinksFarBackAreRemovedToo) {
    // The outer link gets no text of its own; its "[" lies more than a few hundred bytes back
    // when it closes, inside and at the end of the page.
    const std::string inner = "<a href=/y>" + std::string(400, 'z') + "</a>";
    // Only the link to /y has text, so it is the one link expected in both results; no stray "["
    // may stay in front of it.
    const std::string expected = "[" + std::string(400, 'z') + "](https://example.com/y)";
    EXPECT_EQ(PageMarkdown("<a href=/x>" + inner + "</a> after"), expected + " after\n");
    // Neither /x nor /w has a closing tag here, so two empty links must be undone when the page
    // ends.
    EXPECT_EQ(PageMarkdown("<a href=/x><a href=/w>" + inner), expected + "\n");
}

TEST(HtmlToMarkdown, LinkTargetsAndHrefValues) {
    // An empty result means the href gives no link. The scheme is matched without regard to case
    // and written in lower case, while host and path keep theirs. In "a/b:c" the colon follows a
    // slash, so it starts no scheme and the href stays relative.
    const std::pair<const char*, const char*> targets[] = {
        {"c.html", "https://example.com/dir/c.html"},
        {"  /x  ", "https://example.com/x"},
        {"//cdn.example.org/lib.js", "https://cdn.example.org/lib.js"},
        {"HTTP://Other.example/A", "http://Other.example/A"},
        {"a/b:c", "https://example.com/dir/a/b:c"},
        {"javascript:alert(1)", ""},
        {"DATA:text/plain,x", ""},
        {"tel:123", ""},
        {"ftp://host/x", ""},
        {"", ""},
    };
    for (const auto& [href, expected] : targets)
        EXPECT_EQ(ResolveLinkTarget(kPage, href), expected) << href;
    // Without a usable base address even a rooted path gives nothing.
    EXPECT_EQ(ResolveLinkTarget("not a url", "/x"), "");

    // The input is the text between the angle brackets. An unquoted value ends at white space and
    // loses a slash that ends the tag, so "/p/" gives "/p", but the inner slash of "/p/q" stays.
    // An unclosed quote runs to the end, and "hrefx" is passed over as another attribute.
    const std::pair<const char*, const char*> hrefs[] = {
        {"a href=\"x y\"", "x y"},   {"A HREF = 'q'", "q"},          {"a data-href=/d", "/d"},
        {"a hrefx=1 href=/z", "/z"}, {"a href=/p/", "/p"},           {"a href=/p/ ", "/p"},
        {"a href=/p/q x", "/p/q"},   {"a href=\"unterminated", "unterminated"},
        {"a name=x", ""},            {"a href", ""},                 {"a href= ", ""},
    };
    for (const auto& [tag, expected] : hrefs)
        EXPECT_EQ(GetHrefValue(tag), expected) << tag;

    // A colon after a slash marks no scheme, and http and https in either case are not foreign.
    EXPECT_FALSE(HasForeignScheme("/a:b"));
    EXPECT_FALSE(HasForeignScheme("HTTPS://x"));
    EXPECT_TRUE(HasForeignScheme("ftp://x"));
}

TEST(HtmlToMarkdown, PageTitle) {
    // White space runs shrink to one space and the ends are trimmed. A tag that merely begins with
    // "title" does not count, and a title without its closing tag gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"<head><TITLE>\n  A &amp;\t B </title></head>", "A & B"},
        {"<titlebar>no</titlebar><title>yes</title>", "yes"},
        {"<title>unclosed", ""},
        {"text<title", ""},
        {"no title", ""},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(ExtractPageTitle(html), expected) << html;
}

TEST(HtmlToMarkdown, NormalizesFencesAndStopsWhenCancelled) {
    // The opening fence loses its indent and language, the line inside keeps its spaces, and after
    // the closing fence the blank lines shrink to one.
    EXPECT_EQ(NormalizeMarkdownLines("  ```python  \r\n  keep  \r\n```\r\n\r\n\r\nx"), "```\n  keep  \n```\n\nx\n");
    // The flag is set before the call, so the result is an empty string, unlike the single newline
    // of a page without text.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(HtmlToMarkdown("<p>a</p>", kPage, &cancel), "");
}

} // namespace
