// Display-free Markdown pieces of the streaming transcript renderer: line classification,
// inline spans, fenced code blocks (frame rows, language labels, copy texts) and image lines.
// The widget side turns the StyledRun lists into rich text; everything here is plain data so
// it can be tested without a display. Any thread; no shared state.
#pragma once

#include "transcript/code_texts.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw_markdown {

// What a piece of rendered text looks like; the widget maps roles to theme colours.
enum class Role {
    Body,    // ordinary reply text (the reply's own colour)
    Code,    // code rows, inline code, provisional text inside a code block
    Heading, // headings
    Frame,   // code-block frame, language row, plain Copy label, image notices
    Rule,    // horizontal rules
    Button,  // the bracketed Copy button
};

struct StyledRun {
    std::string text;
    Role role = Role::Body;
    bool bold = false;
    bool italic = false;
    bool mono = false;
    int sizeDelta = 0;
    bool copyLabel = false; // this run is a Copy button label (its position is remembered)
    int padPixels = 0;      // one blank drawn this many pixels wide (a frame row's last pixels)
};

enum class SpanKind { Plain, Code, Bold, Italic, BoldItalic };
struct InlineSpan {
    SpanKind kind = SpanKind::Plain;
    std::string text;
};

// Inline spans of a paragraph or list-item text: code, bold, italic, bold italic; no nesting.
std::vector<InlineSpan> ParseInlineSpans(const std::string& text);

// Both read the line in place (a line may be megabytes long).
bool IsFenceLine(std::string_view line);
bool IsRuleLine(const std::string& line);
// 1..6 for a heading, else 0; *textStart is where the heading text begins.
int HeadingLevel(const std::string& line, std::size_t* textStart);

struct ListItem {
    bool numbered = false;
    int level = 0;
    std::string number;        // the digits of a numbered item
    std::size_t textStart = 0; // first byte after the marker and its space
};
bool ParseListItem(std::string_view line, ListItem& out);

// Where a reply's Markdown may be cut so that the text from there renders, fed to a fresh
// formatter, as it does after all of the text before it: the start of a line outside a code
// block (a block's frame, rows and Copy text need its opening). Of the line starts at or
// before `at`, the last after a blank line within `reach` of it, else the last between two
// lines that are neither list items, table rows nor fences within that reach, else the last
// outside a code block at all. 0 when there is none. Reads the text once up to `at`.
std::size_t BlockBoundaryBefore(const std::string& text, std::size_t at, std::size_t reach);

// The language written after an opening fence ("text" when none).
std::string FenceLanguage(const std::string& fenceLine);
// The label shown in the frame head for a language.
std::string CodeLanguageLabel(const std::string& language);
bool LooksLikeFileName(const std::string& text);

// Pieces of at most maxBytes bytes, never splitting a UTF-8 sequence; "" gives one piece.
std::vector<std::string> SplitCodeRow(const std::string& line, std::size_t maxBytes = 68);
// Characters counted as bytes that are not UTF-8 continuation bytes.
std::size_t CountUtf8Chars(const std::string& text);
// True when text is a sequence of complete, well-formed UTF-8 sequences.
bool IsCompleteUtf8(const std::string& text);

struct MarkdownImage {
    std::string alt;    // trimmed alt text
    std::string target; // normalised target (file:// removed, %XX decoded)
    bool remote = false;
};
// A line made only of images; false (an ordinary line) on any deviation.
bool ParseImageLine(const std::string& line, std::vector<MarkdownImage>& images);
// Normalised image target; false when it is empty or decodes to a NUL byte.
bool NormaliseImageTarget(const std::string& raw, std::string& out);

// Columns of a code block's frame: 72 where they fit, fewer in a transcript too narrow for
// them at its font size, so no frame row wraps; at least 15, a header row with its Copy button.
inline constexpr int kFrameColumns = 72;
inline constexpr int kMinFrameColumns = 15;
inline constexpr int kCodeTabColumns = 4;

// The frame pieces of a code block of that many columns.
std::string FrameTopBorder(int columns = kFrameColumns);    // "╭" 70×"─" "╮\n"
std::string FrameSeparator(int columns = kFrameColumns);    // "├" 70×"─" "┤\n"
std::string FrameBottomBorder(int columns = kFrameColumns); // "╰" 70×"─" "╯\n"
std::string RuleText();          // 20×"─" "\n"
inline constexpr const char* kCopyLabelStyled = "[  Copy  ]";
inline constexpr const char* kCopiedLabelStyled = "[ Copied ]";
inline constexpr const char* kCopyLabelPlain = "Copy  ";
inline constexpr const char* kCopiedLabelPlain = "Copied";

// One output item of a rendered line: a styled run, or an image to show (the widget asks its
// image callback and writes the notice runs when the image cannot be shown).
struct LineOutput {
    enum class Kind { Run, Image } kind = Kind::Run;
    StyledRun run;
    MarkdownImage image;
    std::vector<StyledRun> fallback; // the notice written when the image is not shown
};

// Line-by-line Markdown formatting with the state of an open code block. Feed it complete
// lines (without their line feed); it reports what to write.
class LineFormatter {
public:
    // imagesEnabled: image lines are recognised (the widget has an image callback).
    void FormatLine(const std::string& line, bool imagesEnabled, bool buttonStyled,
                    std::vector<LineOutput>& out);
    // True when FormatLine would write a non-empty line as itself, plain body text, and a
    // line break. Read in place: a line may be megabytes long, and one already shown as plain
    // text need not be formatted again. May answer false for some lines that do format so.
    bool FormatsAsItself(const std::string& line, bool imagesEnabled) const;
    // Closes an open block; withBorder draws its bottom border.
    void CloseBlock(bool withBorder, std::vector<LineOutput>& out);
    // Forgets the reply in progress; an open block is stored without a border.
    void Reset();
    // The frame width of the blocks opened from now on (clamped to kMinFrameColumns..kFrameColumns).
    void SetFrameColumns(int columns);
    // How a code row's text (or the header row's language label) is padded to the columns it
    // fills as it is drawn: sets the blanks after it and the pixels of one more blank below a
    // column, false to pad by characters. Asked only about text outside ASCII, whose characters
    // may draw narrower or wider than a column. A tab in a row is shown as blanks to the next
    // stop of kCodeTabColumns.
    using RowPadding = std::function<bool(const std::string& text, int innerColumns, int& blanks, int& pixels)>;
    void SetRowPadding(RowPadding padding) { m_rowPadding = std::move(padding); }

    bool InCodeBlock() const { return m_inCodeBlock; }
    const std::string& CodeLanguage() const { return m_codeLanguage; }
    // Texts of the closed blocks in order; a block's index is its position here.
    CodeTexts& CodeBlocks() { return m_codeBlocks; }
    const CodeTexts& CodeBlocks() const { return m_codeBlocks; }

private:
    void OpenBlock(const std::string& line, bool buttonStyled, std::vector<LineOutput>& out);
    void CodeRows(const std::string& line, std::vector<LineOutput>& out);

    bool m_inCodeBlock = false;
    int m_frameColumns = kFrameColumns; // for the next block
    int m_blockColumns = kFrameColumns; // of the open block
    std::string m_codeLanguage;
    RowPadding m_rowPadding;
    std::string m_codeText;
    CodeTexts m_codeBlocks;
};

} // namespace cw_markdown
