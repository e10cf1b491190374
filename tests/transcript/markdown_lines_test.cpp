/*
 * Exercises the Markdown renderer from single spans up to whole texts. ParseInlineSpans and the
 * line classifiers are called directly; above them a LineFormatter takes one line at a time and
 * appends runs of styled text, or images with a fallback text. It carries state between lines: an
 * open code block changes how the next line is read, and finished blocks pile up as texts to copy.
 * The order of FormatLine calls therefore matters, and a case that needs a clean start makes a new
 * formatter. The last tests cover the store of code texts and the choice of a place to cut a long
 * text.
 */
#include "transcript/markdown_lines.h"

#include <gtest/gtest.h>

using namespace cw_markdown;

namespace {

// Spans as a compact string: plain text as is, code `x`, bold <b>x</b>, italic <i>x</i>,
// bold italic <bi>x</bi>.
std::string Describe(const std::vector<InlineSpan>& spans) {
    std::string out;
    for (const auto& s : spans) {
        switch (s.kind) {
        case SpanKind::Plain: out += s.text; break;
        case SpanKind::Code: out += "`" + s.text + "`"; break;
        case SpanKind::Bold: out += "<b>" + s.text + "</b>"; break;
        case SpanKind::Italic: out += "<i>" + s.text + "</i>"; break;
        case SpanKind::BoldItalic: out += "<bi>" + s.text + "</bi>"; break;
        }
    }
    return out;
}

// Formats with images allowed and joins the visible text, taking an image's fallback where one is
// emitted. The formatter is the caller's, so stored blocks and an open fence survive from one
// Render call to the next, which some tests below rely on.
std::string Render(LineFormatter& f, const std::vector<std::string>& lines, bool styled = false) {
    std::string text;
    for (const auto& line : lines) {
        std::vector<LineOutput> out;
        f.FormatLine(line, true, styled, out);
        for (const auto& o : out) {
            if (o.kind == LineOutput::Kind::Run) text += o.run.text;
            else
                for (const auto& r : o.fallback) text += r.text;
        }
    }
    return text;
}

} // namespace

TEST(MarkdownInline, SpansFollowTheDelimiterRules) {
    // A delimiter without a partner stays literal, and so do underscores inside a word. In the
    // last case the single closing star pairs with the nearer of the two opening ones, leaving the
    // first as text. Stars pair even with blanks just inside them, and within a code span they
    // mean nothing.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"a snake_case_name here", "a snake_case_name here"},
        {"an _italic_ word", "an <i>italic</i> word"},
        {"a **bold** word", "a <b>bold</b> word"},
        {"a ***strong*** word", "a <bi>strong</bi> word"},
        {"x * spaced out * y", "x <i> spaced out </i> y"},
        {"**never closed", "**never closed"},
        {"*never closed", "*never closed"},
        {"empty `` code", "empty `` code"},
        {"a `lone backtick", "a `lone backtick"},
        {"use `a*b` here", "use `a*b` here"},
        {"**bold** and *it*", "<b>bold</b> and <i>it</i>"},
        {"**run with single*", "*<i>run with single</i>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(ParseInlineSpans(c.in)), c.want) << c.in;
    // The empty code span is a span with no text (it writes nothing).
    auto spans = ParseInlineSpans("``");
    // Describe prints an empty code span as two backticks, just as if they had stayed plain text,
    // so the table above cannot tell the two apart and the span is looked at directly.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].kind, SpanKind::Code);
    EXPECT_EQ(spans[0].text, "");
}

TEST(MarkdownLines, ClassifiesBlocks) {
    // Three markers make a rule, with blanks allowed between them; two are too few, and a letter
    // among them makes the line something else.
    EXPECT_TRUE(IsRuleLine("---"));
    EXPECT_TRUE(IsRuleLine("***"));
    EXPECT_TRUE(IsRuleLine("___"));
    EXPECT_TRUE(IsRuleLine("- - -"));
    EXPECT_TRUE(IsRuleLine("* * *"));
    EXPECT_FALSE(IsRuleLine("--"));
    EXPECT_FALSE(IsRuleLine("-a-"));
    EXPECT_FALSE(IsRuleLine("- word"));

    std::size_t start = 0;
    // start receives the offset of the text after the marker: one hash and a blank give 2. Up to
    // six hashes count and the blank is required; otherwise the level is 0.
    EXPECT_EQ(HeadingLevel("# Title", &start), 1);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(HeadingLevel("###### six", &start), 6);
    EXPECT_EQ(HeadingLevel("####### seven", &start), 0);
    EXPECT_EQ(HeadingLevel("#word", &start), 0);

    // One item is reused, so a successful parse must overwrite its fields: the level goes from 2
    // back to 0. Four spaces make level 2, yet a leading tab adds none. The number is kept as
    // text.
    ListItem item;
    ASSERT_TRUE(ParseListItem("    - deep", item));
    EXPECT_EQ(item.level, 2);
    EXPECT_FALSE(item.numbered);
    ASSERT_TRUE(ParseListItem("\t12. twelve", item));
    EXPECT_EQ(item.level, 0);
    EXPECT_EQ(item.number, "12");
    EXPECT_FALSE(ParseListItem("+ plus", item));
    EXPECT_FALSE(ParseListItem("1) paren", item));

    // Blanks before the backticks are allowed, and tildes open no block.
    EXPECT_TRUE(IsFenceLine("   ```python"));
    EXPECT_FALSE(IsFenceLine("~~~"));
}

TEST(MarkdownLines, RendersHeadingsListsAndRules) {
    LineFormatter f;
    std::vector<LineOutput> out;
    f.FormatLine("# Big", true, false, out);
    // A heading comes out as a single run with its line feed inside. The size step shrinks with
    // depth: 6 for level 1, 4 for level 2.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].run.text, "Big\n");
    EXPECT_TRUE(out[0].run.bold);
    EXPECT_EQ(out[0].run.sizeDelta, 6);
    EXPECT_EQ(out[0].run.role, Role::Heading);

    out.clear();
    f.FormatLine("## `kept`", true, false, out);
    // Inline marks inside a heading are not parsed, so the backticks are shown.
    EXPECT_EQ(out[0].run.text, "`kept`\n");
    EXPECT_EQ(out[0].run.sizeDelta, 4);

    // The source indent is replaced by one that follows the level: level 2 gives eight blanks
    // before the bullet, level 0 gives two before the number.
    EXPECT_EQ(Render(f, {"    - deep **b**"}), "        \xE2\x80\xA2 deep b\n");
    EXPECT_EQ(Render(f, {"\t3. third"}), "  3. third\n");
    EXPECT_EQ(Render(f, {"---"}), RuleText());
    EXPECT_EQ(Render(f, {""}), "\n");
    EXPECT_EQ(Render(f, {"a #hash"}), "a #hash\n");
}

TEST(MarkdownLines, FenceLanguagesAndLabels) {
    // Braces are dropped when they follow the backticks directly, but kept after a blank. The part
    // after a colon goes when it looks like a file name, so python:main.py gives Python while
    // python:word stays whole. Extra words do not count, nor does the carriage return of a CRLF
    // line. Known names get their usual spelling (yml gives YAML), and an empty one becomes Text.
    struct Case {
        const char* fence;
        const char* label;
    } cases[] = {
        {"```python", "Python"},
        {"```", "Text"},
        {"```{python}", "Python"},
        {"```python:main.py", "Python"},
        {"```python : \"main.py\"", "Python"},
        {"``` {python}", "{python}"},
        {"```python:word", "Python:word"},
        {"```Elixir", "Elixir"},
        {"```c++ extra words", "C++"},
        {"```yml\r", "YAML"},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeLanguageLabel(FenceLanguage(c.fence)), c.label) << c.fence;
    // A file name needs something on both sides of its dot and no blank in it.
    EXPECT_TRUE(LooksLikeFileName("main.py"));
    EXPECT_FALSE(LooksLikeFileName(".bashrc"));
    EXPECT_FALSE(LooksLikeFileName("a b.py"));
    EXPECT_FALSE(LooksLikeFileName("name."));
}

TEST(MarkdownLines, CodeBlockFrameRowsAndCopyText) {
    LineFormatter f;
    std::string text = Render(f, {"```python", "print(1)", "", "```"}, true);
    // Of 72 columns, two borders and two blanks leave 68. The header spends 10 of them on the mark
    // with Python and 10 on the copy label, so 48 blanks remain; in the first code row print(1)
    // takes 8 and gets 60.
    const std::string head = FrameTopBorder() + "\xE2\x94\x82 </> Python" + std::string(64 - 6 - 10, ' ') +
                             kCopyLabelStyled + " \xE2\x94\x82\n" + FrameSeparator();
    const std::string row1 = "\xE2\x94\x82 print(1)" + std::string(60, ' ') + " \xE2\x94\x82\n";
    const std::string row2 = "\xE2\x94\x82 " + std::string(68, ' ') + " \xE2\x94\x82\n";
    EXPECT_EQ(text, head + row1 + row2 + FrameBottomBorder());
    // The copy text puts line feeds between rows and none after the last, so the line feed at the
    // end here comes from the empty second row.
    ASSERT_EQ(f.CodeBlocks().size(), 1u);
    EXPECT_EQ(f.CodeBlocks()[0], "print(1)\n");

    // Every line of the frame is 72 characters wide.
    std::size_t begin = 0;
    // Each row ends with a line feed, the bottom border included, and the loop needs that last one
    // to reach the end of the text.
    while (begin < text.size()) {
        std::size_t nl = text.find('\n', begin);
        EXPECT_EQ(CountUtf8Chars(text.substr(begin, nl - begin)), 72u) << text.substr(begin, nl - begin);
        begin = nl + 1;
    }

    // The same formatter goes on: this empty block is the second one stored, and the block opened
    // next and cut off by Reset is the third.
    Render(f, {"```", "```"});
    EXPECT_EQ(f.CodeBlocks().back(), "");
    Render(f, {"```"});
    EXPECT_TRUE(f.InCodeBlock());
    f.Reset(); // a discarded reply: stored, no border
    EXPECT_FALSE(f.InCodeBlock());
    EXPECT_EQ(f.CodeBlocks().size(), 3u);
}

// A transcript too narrow for 72 columns at its font size gets a narrower frame: every row
// keeps the same width, the Copy label stays on the header row, and a block keeps the width
// it opened with.
TEST(MarkdownLines, ANarrowerFrameKeepsItsShape) {
    LineFormatter f;
    // The width is taken when the fence opens the block, so the change to 72 after that must leave
    // this frame at 44.
    f.SetFrameColumns(44);
    std::vector<LineOutput> out;
    f.FormatLine("```python", true, true, out);
    f.SetFrameColumns(72);
    // The frame has 40 columns inside, so the 64 characters of the print line need two rows.
    for (const char* line : {"print('a line longer than the narrow frame can hold in one row')", "```"})
        f.FormatLine(line, true, true, out);
    std::string text;
    for (const auto& o : out) text += o.run.text;
    std::size_t begin = 0, rows = 0;
    while (begin < text.size()) {
        const std::size_t nl = text.find('\n', begin);
        EXPECT_EQ(CountUtf8Chars(text.substr(begin, nl - begin)), 44u) << text.substr(begin, nl - begin);
        begin = nl + 1;
        ++rows;
    }
    EXPECT_EQ(rows, 6u); // top, header, separator, two code rows, bottom
    EXPECT_NE(text.find(std::string(kCopyLabelStyled) + " \xE2\x94\x82\n"), std::string::npos) << text;
    // A width below the minimum is raised to it. The previous block is closed, so this fence opens
    // a new one, and its first output is the top border.
    f.SetFrameColumns(10);
    out.clear();
    f.FormatLine("```", true, false, out);
    EXPECT_EQ(CountUtf8Chars(out.front().run.text), std::size_t(kMinFrameColumns) + 1) << "with its line feed";
}

// Every row of a frame is as wide as the frame, down to the narrowest one, whatever the
// language label: a label longer than the header's room is cut to fit.
TEST(MarkdownLines, EveryFrameRowIsTheFramesWidth) {
    // Labels run from a single letter to one longer than its header can hold. The last has four
    // characters in eight bytes, so padding counted in bytes would come out four columns short.
    const struct {
        int columns;
        const char* fence;
        bool styled;
    } cases[] = {{kMinFrameColumns, "```python", true},
                 {kMinFrameColumns, "```python", false},
                 {18, "```python", true},
                 {24, "```h", true},
                 {44, "```averyveryverylonglanguagenamethatamodelmadeup", true},
                 {72, "```\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true}};
    for (const auto& c : cases) {
        LineFormatter f;
        f.SetFrameColumns(c.columns);
        std::vector<LineOutput> out;
        for (const char* line :
             {c.fence, "x = 'a code line longer than the narrowest frame can hold'", "```"})
            f.FormatLine(line, true, c.styled, out);
        std::string text;
        for (const auto& o : out)
            text += o.run.text;
        std::size_t begin = 0, rows = 0;
        while (begin < text.size()) {
            const std::size_t nl = text.find('\n', begin);
            EXPECT_EQ(CountUtf8Chars(text.substr(begin, nl - begin)), std::size_t(c.columns))
                << c.fence << " at " << c.columns << ": " << text.substr(begin, nl - begin);
            begin = nl + 1;
            ++rows;
        }
        // Top border, header, separator, at least one code row, bottom border.
        EXPECT_GE(rows, 5u) << c.fence;
        // Cutting a label or a code row must not split the bytes of a character.
        EXPECT_TRUE(IsCompleteUtf8(text)) << c.fence;
    }
}

// A row outside ASCII is padded as its padding hook measures it drawn (blanks, then one blank
// of the pixels left); a hook that declines leaves it padded by characters, and ASCII never
// asks. A tab shows as blanks to the next stop. A row read right to left starts with a
// left-to-right mark.
TEST(MarkdownLines, ARowIsPaddedAsItsHookMeasuresIt) {
    const std::string bar = "\xE2\x94\x82";
    // Tab stops are four apart, counted in characters from the start of the code: after ab the
    // first tab leads to column 4, after c the next to 8 and the one after it to 12. The hook is
    // asked about the text with its tabs already expanded. If it declines, the single Chinese
    // character counts as one column and 67 blanks fill the 68.
    const struct {
        const char* line;
        const char* asked; // what the hook is asked about, or null
        bool answers;
        std::string row; // the row between its borders, the blank of pixels as '|'
    } cases[] = {
        {"print(1)", nullptr, true, " print(1)" + std::string(60, ' ') + " "},
        {"\tx", nullptr, true, "     x" + std::string(63, ' ') + " "},
        {"ab\tc\t\td", nullptr, true, " ab  c       d" + std::string(55, ' ') + " "},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD", true, " \xE4\xB8\xAD" + std::string(5, ' ') + "|" + " "},
        {"\xE4\xB8\xAD\tx", "\xE4\xB8\xAD   x", true, " \xE4\xB8\xAD   x" + std::string(5, ' ') + "|" + " "},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD", false, " \xE4\xB8\xAD" + std::string(67, ' ') + " "},
        {"\xD7\xA9\xD6\xB8", "\xD7\xA9\xD6\xB8", true, " \xD7\xA9\xD6\xB8" + std::string(5, ' ') + "|" + " "},
    };
    for (const auto& c : cases) {
        LineFormatter f;
        std::vector<std::string> asked;
        // Fixed answers make the hook's part easy to spot in the row: 5 blanks, then one blank
        // carrying 3 pixels. The lambda holds c and asked by reference, so it must not be used
        // after this pass of the loop; f, which keeps it, is local to the pass too.
        f.SetRowPadding([&](const std::string& text, int inner, int& blanks, int& pixels) {
            asked.push_back(text);
            EXPECT_EQ(inner, 68);
            blanks = 5;
            pixels = 3;
            return c.answers;
        });
        std::vector<LineOutput> out;
        f.FormatLine("```", true, true, out);
        // Drops what the opening fence wrote, the frame's top and header, so that only the code
        // row is gathered.
        out.clear();
        f.FormatLine(c.line, true, true, out);
        std::string row;
        for (const auto& o : out) {
            // The blank of leftover pixels is a run of its own holding one space, with its width
            // in padPixels.
            if (o.run.padPixels > 0) {
                EXPECT_EQ(o.run.text, " ");
            }
            row += o.run.padPixels == 3 ? std::string("|") : o.run.text;
        }
        // D7 is the lead byte of the Hebrew letters used here, and only the last case begins with
        // it. The mark is expected before the left border, so that the whole row, border included,
        // is laid out from the left.
        const bool rtl = std::string(c.line).rfind("\xD7", 0) == 0;
        EXPECT_EQ(row, (rtl ? "\xE2\x80\x8E" : "") + bar + c.row + bar + "\n") << c.line;
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{}) << c.line;
        f.FormatLine("```", true, true, out);
        EXPECT_EQ(f.CodeBlocks().back(), c.line) << "the copy is the line as it came";
    }
}

// The header row's language label is padded as drawn too, when it is not ASCII.
TEST(MarkdownLines, AHeaderLabelOutsideAsciiIsPaddedAsItsHookMeasuresIt) {
    const struct {
        const char* language;
        bool asked;
        std::string header; // the label row up to the Copy button, the blank of pixels as '|'
    } cases[] = {
        {"python", false, "\xE2\x94\x82 </> Python" + std::string(48, ' ')},
        {"\xE6\x97\xA5\xE6\x9C\xAC", true, "\xE2\x94\x82 </> \xE6\x97\xA5\xE6\x9C\xAC" + std::string(7, ' ') + "|"},
        {"\xD7\xA2\xD7\x91", true, "\xE2\x80\x8E\xE2\x94\x82 </> \xD7\xA2\xD7\x91" + std::string(7, ' ') + "|"},
    };
    for (const auto& c : cases) {
        LineFormatter f;
        std::vector<std::string> asked;
        f.SetRowPadding([&](const std::string& text, int inner, int& blanks, int& pixels) {
            asked.push_back(text);
            // 68 columns less 10 for the copy label and 4 for the mark with its blank leave 54 for
            // the language; Python takes 6 of them and gets 48 blanks.
            EXPECT_EQ(inner, 54);
            blanks = 7;
            pixels = 2;
            return true;
        });
        std::vector<LineOutput> out;
        f.FormatLine(std::string("```") + c.language, true, true, out);
        std::string header;
        // Starts at 1 to skip the top border and stops at the copy label, so the gathered text
        // ends where the button begins.
        for (size_t i = 1; i < out.size() && !out[i].run.copyLabel; ++i)
            header += out[i].run.padPixels == 2 ? std::string("|") : out[i].run.text;
        EXPECT_EQ(header, c.header) << c.language;
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u) << c.language;
    }
}

TEST(MarkdownLines, LongCodeLinesSplitOnCharacterBoundaries) {
    // 150 splits into 68 + 68 + 14.
    auto rows = SplitCodeRow(std::string(150, 'a'));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 68u);
    EXPECT_EQ(rows[1].size(), 68u);
    EXPECT_EQ(rows[2].size(), 14u);
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\xE2\x82\xAC"; // euro sign, 3 bytes
    // The limit of 68 counts bytes, not characters: 22 euro signs take 66 bytes and a 23rd would
    // make 69, so the cut falls after 22 and the other 8 go to the next row.
    rows = SplitCodeRow(wide);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(CountUtf8Chars(rows[0]), 22u);
    EXPECT_EQ(CountUtf8Chars(rows[1]), 8u);
    // An empty line still yields one row, which lets a blank code line appear in the frame.
    EXPECT_EQ(SplitCodeRow("").size(), 1u);
    // A stray run of continuation bytes still terminates.
    EXPECT_EQ(SplitCodeRow(std::string(100, '\x80')).size(), 2u);
}

TEST(MarkdownLines, Utf8Completeness) {
    // Covers characters of one to four bytes. Refused are a sequence cut short, a continuation
    // byte without a lead, and a lead followed by an ASCII letter.
    EXPECT_TRUE(IsCompleteUtf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsCompleteUtf8("\xE2\x82"));
    EXPECT_FALSE(IsCompleteUtf8("\x80"));
    EXPECT_FALSE(IsCompleteUtf8("\xC3\x41"));
    EXPECT_TRUE(IsCompleteUtf8(""));
}

TEST(MarkdownImages, ImageLinesAndTargets) {
    std::vector<MarkdownImage> images;
    // Blanks around the image and inside its target are accepted. A successful call replaces the
    // list instead of adding to it: the next call leaves 2 entries, not 3.
    ASSERT_TRUE(ParseImageLine("  ![chart](/tmp/a b/c.png)  ", images));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].alt, "chart");
    EXPECT_EQ(images[0].target, "/tmp/a b/c.png");
    EXPECT_FALSE(images[0].remote);

    ASSERT_TRUE(ParseImageLine("![a](x.png) ![b](https://e.com/y.png)", images));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(images[1].remote);

    // Angle brackets let the target hold parentheses, which otherwise mark its end. Below, a file
    // URL becomes a plain path: percent codes are decoded, the title is dropped, and neither the
    // case of the scheme nor a localhost host matters.
    ASSERT_TRUE(ParseImageLine("![](<my pic (1).png>)", images));
    EXPECT_EQ(images[0].target, "my pic (1).png");

    ASSERT_TRUE(ParseImageLine("![x](file:///home/u/my%20pic.png 'title')", images));
    EXPECT_EQ(images[0].target, "/home/u/my pic.png");
    ASSERT_TRUE(ParseImageLine("![x](FILE://localhost/srv/p.png)", images));
    EXPECT_EQ(images[0].target, "/srv/p.png");

    // A line qualifies only if it holds images and nothing else, and a target that is blank or
    // missing refuses it.
    EXPECT_FALSE(ParseImageLine("see ![a](x.png)", images));
    EXPECT_FALSE(ParseImageLine("![a](x.png) and text", images));
    EXPECT_FALSE(ParseImageLine("![a](   )", images));
    EXPECT_FALSE(ParseImageLine("![a](/tmp/x%00.png)", images)); // a decoded NUL is refused
    EXPECT_FALSE(ParseImageLine("![a]", images));
}

TEST(MarkdownImages, NoticesWhenNotShown) {
    LineFormatter f;
    // The notice gives the alt text, or the word image when there is none, then the target and the
    // reason.
    EXPECT_EQ(Render(f, {"![](https://e.com/y.png)"}),
              "[image: https://e.com/y.png (remote images are not loaded)]\n");
    EXPECT_EQ(Render(f, {"![pic](/nope.png)"}), "[pic: /nope.png (file not found or not a supported image)]\n");
    std::vector<LineOutput> out;
    f.FormatLine("![pic](/nope.png)", false, false, out); // no image callback: an ordinary line
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].run.text, "![pic](/nope.png)");
}

// A line shown as plain text while it streamed is left as it is when FormatsAsItself says so:
// the answer must never be yes for a line that formats otherwise.
TEST(MarkdownLines, FormatsAsItselfOnlyForLinesThatDo) {
    struct Case {
        std::string line;
        bool images;
        bool itself;
    };
    // The same image line appears with images on and off, since only the flag makes it special.
    // The runs of 100000 brackets open nothing that is ever closed, so the answer for them must be
    // yes despite their length.
    const std::vector<Case> cases = {
        {"plain words, [brackets] and <angles>", true, true},
        {std::string(100000, '['), true, true},
        {std::string(100000, '<'), true, true},
        {"![alt](pic.png)", false, true},
        {"![alt](pic.png)", true, false},
        {"  ![alt](pic.png)", true, false},
        {"# Heading", true, false},
        {"- item", true, false},
        {"12. item", true, false},
        {"```cpp", true, false},
        {"---", true, false},
        {"***", true, false},
        {"a *b* c", true, false},
        {"a `b` c", true, false},
        {"a __b__ c", true, false},
        {"snake_case", true, false}, // plain, but the quick answer is no
        {"", true, false},
    };
    for (const Case& c : cases) {
        LineFormatter f;
        // Asked before the line is formatted, as the answer is a forecast of what FormatLine will
        // do from the same state.
        EXPECT_EQ(f.FormatsAsItself(c.line, c.images), c.itself) << c.line.substr(0, 40);
        std::vector<LineOutput> out;
        f.FormatLine(c.line, c.images, false, out);
        // Plain means exactly two outputs: the line untouched in body style, then a line feed.
        const bool plain = out.size() == 2 && out[0].kind == LineOutput::Kind::Run &&
                           out[0].run.text == c.line && out[0].run.role == Role::Body && !out[0].run.bold &&
                           !out[0].run.italic && !out[0].run.mono && out[0].run.sizeDelta == 0 &&
                           out[1].run.text == "\n";
        // Checked in one direction only: a needless no just means the line is formatted after all,
        // while a wrong yes would leave it on show in the wrong form.
        if (c.itself) {
            EXPECT_TRUE(plain) << c.line.substr(0, 40);
        }
    }
    // Inside a block even plain words are a code row, so the answer depends on the formatter's
    // state and not on the line alone.
    LineFormatter inBlock;
    std::vector<LineOutput> out;
    inBlock.FormatLine("```", true, false, out);
    EXPECT_FALSE(inBlock.FormatsAsItself("code row", true));
}

// The closed blocks' texts read back as they were stored, short ones (sharing one store) and
// long ones (kept whole) alike, also once an earlier reply's texts are put before them.
TEST(CodeTexts, ReadBackAsStoredAlsoWithEarlierTextsPutFirst) {
    // Texts of 40 and 50 KiB are the long ones. The line feeds, tabs, empty text and two-byte
    // character show that contents come back byte for byte.
    const std::string longer(size_t(40) << 10, 'x'), other = std::string(size_t(50) << 10, 'y') + "\n\tend";
    const std::vector<std::string> later = {"print(1)", "", longer, "caf\xC3\xA9\n\ttab\n"};
    const std::vector<std::string> earlier = {other, "a", "b\n"};
    CodeTexts texts, first;
    for (const std::string& t : later) texts.push_back(t);
    for (const std::string& t : earlier) first.push_back(t);
    // A failed ASSERT_EQ returns from this lambda alone, which keeps the loop from indexing a
    // store of the wrong size. The first index past the end must make at() throw.
    auto expectHolds = [](const CodeTexts& got, const std::vector<std::string>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
        EXPECT_EQ(got.back(), want.back());
        EXPECT_THROW((void)got.at(want.size()), std::out_of_range);
    };
    expectHolds(texts, later);
    // Filled separately with the same texts, so equality is judged by content; once earlier texts
    // are put before the others it must turn false.
    CodeTexts same;
    for (const std::string& t : later) same.push_back(t);
    EXPECT_TRUE(texts == same);
    // The source is left empty, and push_back must still append at the far end afterwards.
    texts.Prepend(std::move(first));
    std::vector<std::string> all = earlier;
    all.insert(all.end(), later.begin(), later.end());
    expectHolds(texts, all);
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(texts == same);
    texts.push_back("after");
    EXPECT_EQ(texts.back(), "after");
    texts.clear();
    EXPECT_TRUE(texts.empty());
}

TEST(MarkdownLines, ABlockBoundaryIsALineStartOutsideCodeThatRendersAsItDidInPlace) {
    const std::string code = "```cpp\nint a;\n\nint b;\n```\n";
    struct Case {
        const char* name;
        std::string text;
        std::string at;    // the cut is looked for at or before this text's start
        size_t reach;
        std::string tail;  // the text from the cut ("" for none)
    };
    const std::string words = "one two\nthree four\n";
    // A cut after a blank line is preferred to one between plain lines: in the first case para two
    // starts at offset 16, but the cut goes back to 7. In the second, a reach of 3 from offset 7
    // stops short of the blank line's boundary at 3, so the cut stays at d. Lists and tables are
    // left whole while a better place lies within reach, and a cut inside a code block is never
    // accepted.
    const std::vector<Case> cases = {
        {"after a blank line", "intro\n\npara one\npara two\nlast\n", "para two", 100, "para one\npara two\nlast\n"},
        {"blank lines out of reach: between plain lines", "a\n\nb\nc\nd\ne\n", "d", 3, "d\ne\n"},
        {"not inside a code block", "intro\n\n" + code + "after\n", "int b", 100, code + "after\n"},
        {"not after a list item", "x\n- one\n- two\ny\nz\n", "z", 100, "z\n"},
        {"not inside a list", "x\ny\n1. one\n2. two\n3. three\n", "3. three", 100, "y\n1. one\n2. two\n3. three\n"},
        {"not inside a table", "x\ny\n| a | b |\n|---|---|\n| 1 | 2 |\n", "| 1", 100,
         "y\n| a | b |\n|---|---|\n| 1 | 2 |\n"},
        {"only lists within reach: any line start outside code", "x\n- a\n- b\n- c\n", "- c", 3, "- c\n"},
        {"a fence indented and one with a language", "x\n\n  ```\nrow\n  ```\n```py\n\nrow\n```\nz\n", "row\n```\nz",
         100, "  ```\nrow\n  ```\n```py\n\nrow\n```\nz\n"},
        {"a code block open to the end", "x\n\n```\nrow\n\nrow\n", "row\n\nrow", 100, "```\nrow\n\nrow\n"},
        {"all in one block", "```\nrow\n\nrow\n", "row\n\nrow", 100, ""},
        {"one line", "just one line of words", "words", 100, ""},
        {"CRLF lines", "a\r\n\r\nb\r\nc\r\n", "c", 100, "b\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = c.text.rfind(c.at);
        ASSERT_NE(at, std::string::npos);
        const size_t cut = BlockBoundaryBefore(c.text, at, c.reach);
        // 0 stands for no boundary found, as a cut there would leave nothing before it.
        EXPECT_EQ(cut == 0 ? std::string() : c.text.substr(cut), c.tail);
        if (cut == 0) continue;
        // What the tail renders alone is what the whole renders from the cut on.
        auto lines = [](const std::string& t) {
            // Splits without adding an empty line after a final line feed, since that would render
            // as one more line. A last line without a line feed is kept, and a carriage return
            // stays with its line.
            std::vector<std::string> out;
            size_t p = 0;
            for (size_t nl; (nl = t.find('\n', p)) != std::string::npos; p = nl + 1) out.push_back(t.substr(p, nl - p));
            if (p < t.size()) out.push_back(t.substr(p));
            return out;
        };
        // Head and tail get formatters of their own, so the tail cannot lean on state from before
        // the cut. Were the cut inside a block, its rows would render as body text and its closing
        // fence would open a new frame.
        LineFormatter whole, head, tail;
        const std::string all = Render(whole, lines(c.text));
        const std::string before = Render(head, lines(c.text.substr(0, cut)));
        EXPECT_EQ(before + Render(tail, lines(c.text.substr(cut))), all);
        // No stored block may be lost or counted twice by the cut.
        EXPECT_EQ(head.CodeBlocks().size() + tail.CodeBlocks().size(), whole.CodeBlocks().size());
    }
}
