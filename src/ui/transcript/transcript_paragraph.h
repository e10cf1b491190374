// A transcript paragraph whose layout stays linear in its text. A paragraph longer than a
// few thousand characters, one holding a word wider than the view, or one holding a long
// run of one character (CwRepeatRun) or narrow text (CwNarrowText), is broken into display
// lines from character advances measured once and kept with it: a width change measures
// nothing again, and text appended at the end is measured alone while the lines above it
// stay as they were. Shorter paragraphs lay out as the toolkit lays them out. The paragraph
// composes the advance store (advance_store.h), the line store (line_store.h), which answers
// every question about its display lines, and the breaker driver (LayoutOwnWay). GUI thread only.
#pragma once

#include "ui/transcript/advance_store.h"
#include "ui/transcript/line_store.h"

#include <wx/richtext/richtextbuffer.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CwTranscriptParagraph : public wxRichTextParagraph {
public:
    explicit CwTranscriptParagraph(wxRichTextObject* parent = nullptr, wxRichTextAttr* style = nullptr);
    // A copy measures afresh.
    CwTranscriptParagraph(const CwTranscriptParagraph& other);
    CwTranscriptParagraph& operator=(const CwTranscriptParagraph&) = delete;
    ~CwTranscriptParagraph() override;

    wxRichTextObject* Clone() const override { return new CwTranscriptParagraph(*this); }
    bool Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, const wxRect& parentRect,
                int style) override;
    // Each line (each styled part of one) is shaped in the paragraph's direction, that of its
    // first character of a strong bidirectional class (L, R or AL).
    // The toolkit moves every child by the offset, even by none: each layout of the tail places
    // a long paragraph where it already is, and its children are thousands.
    void Move(const wxPoint& pt) override {
        if (pt != GetPosition())
            wxRichTextParagraph::Move(pt);
    }
    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    int HitTest(wxDC& dc, wxRichTextDrawingContext& context, const wxPoint& pt, long& textPosition,
                wxRichTextObject** obj, wxRichTextObject** contextObj, int flags = 0) override;
    bool FindPosition(wxDC& dc, wxRichTextDrawingContext& context, long index, wxPoint& pt, int* height,
                      bool forceLineStart) override;
    bool RightToLeft() const;

    // The text from position pos (absolute) on may have changed since the last layout; the
    // text before it has not. Told by whoever changes the text.
    void TextChangedFrom(long pos);
    // The text of any transcript may have changed outside the ways that tell its paragraphs.
    static void NoteForeignEdit() { ++s_foreignEdits; }
    // True when the last layout broke the lines here rather than in the toolkit.
    bool OwnLines() const { return m_ownLines; }
    // The width of the space the last layout filled.
    int LaidOutWidth() const { return m_key.width; }
    // The paragraph may hold line breaks ('\n') in its text: several lines of a reply that
    // share one paragraph (and its few objects) instead of taking one each. Such a paragraph is
    // always broken into lines here; a line break ends a display line, starts the next as a
    // paragraph's first, and is drawn as nothing.
    bool HoldsLines() const { return m_holdsLines; }
    void SetHoldsLines() { m_holdsLines = true; }

    // The display lines as laid out, the toolkit's or the own layout's. The own layout keeps
    // its lines in a few bytes each; past 64 of them the toolkit's line objects (GetLines)
    // each stand for a block of them, so a reply of many lines does not take an object per
    // line. A display line's range and position are relative to the
    // paragraph, as a toolkit line's are.
    struct DisplayLine {
        wxRichTextRange range;
        wxPoint position;
        wxSize size;
        int descent = 0;
        bool startsParagraph = false; // the paragraph's first, or the first after a line break
    };
    size_t DisplayLineCount() const;
    DisplayLine DisplayLineAt(size_t i) const;
    // The display line holding pos (absolute), or the last one starting before it.
    size_t DisplayLineIndexAt(long pos) const;
    // In a paragraph of lines, the range (absolute, its end the line break or the paragraph's
    // end) of the line of the reply that holds pos: what a paragraph of its own would hold.
    wxRichTextRange LineParagraphAt(long pos) const;
    // Display line i holds no character but the line break or paragraph end after it.
    bool DisplayLineEmpty(size_t i) const;
    // The toolkit's line objects stand for blocks of display lines.
    bool LinesInBlocks() const { return m_ownLines && m_perBlock > 1; }
    // The top (absolute) of the display line holding pos, or of the last one starting
    // before it; -1 when the paragraph has no layout.
    int DisplayLineTopAt(long pos) const;
    // Puts the display lines reaching into [top, bottom] (absolute) in place of the toolkit's
    // line objects standing for their blocks, until the next layout or another such band: the
    // toolkit's own walks over its lines (caret keys, clicks, scrolling the caret into view)
    // then read the display lines where they act. At most a few thousand lines are put in place.
    void OpenLinesBetween(int top, int bottom);

private:
    struct Span; // one child's text
    // A deque: the last paragraph keeps its spans, several for each short code block.
    using SpanList = std::deque<Span>;
    struct Font;
    using Piece = CwAdvanceStore::Piece;
    struct Key {
        int width = 0, firstX = 0, otherX = 0, rightIndent = 0, spaceBefore = 0, lineSpacing = 0;
        bool rightAligned = false;
        bool operator==(const Key&) const = default;
    };
    using Line = CwLineStore::Line;
    // now differs from before in its width alone, which grew.
    static bool WiderOnly(const Key& now, const Key& before);
    // How many of the first lines end at a line break and fit firstWidth (the room a
    // paragraph's first line had when they were broken): in more room they break the same.
    size_t LinesUnwrappedIn(int firstWidth) const;
    // Puts display lines [from, to) in place of the toolkit's line objects for as long as it
    // lives, for the toolkit's own walks (drawing, hit tests) over just those.
    class LinesShown;
    // Puts every block's own line object back in place of the display lines put there.
    void CloseLines();

    size_t LinesStartingBy(long pos) const; // display lines starting at or before pos (absolute)
    // The first display line whose bottom is at or below y (absolute), or the count.
    size_t LineReaching(int y) const;
    bool PlainLeftAligned() const;
    bool DrawLines(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                   const wxRichTextSelection& selection, const wxRect& rect, int style);
    bool HasOverflowingLine(wxDC& dc, const wxRect& rect) const;
    // The last layout's children stand as laid out: DrawLines may draw the paragraph.
    bool DrawsLines() const;
    // A part of a display line drawn in one go: one child's characters in one style at one
    // bidirectional level.
    struct VisualPiece {
        wxRichTextObject* child;
        long start, end; // absolute, [start, end)
        bool rightToLeft;
        int x, width; // absolute
    };
    // Display line i's parts in visual order, placed from x on, when its characters hold several
    // styled runs and a right-to-left letter; else none, and its children draw in their order.
    // Measures only such lines, under their direction's mark.
    std::vector<VisualPiece> VisualOrder(wxDC& dc, wxRichTextDrawingContext& context, size_t i, int x) const;
    // Where each character of piece starts from its reading start (its right edge when it reads
    // right to left), and where the last ends: its advances, fitted to its width.
    std::vector<int> ReadingOffsets(const VisualPiece& piece) const;

    void LayoutOwnWay(wxDC& dc, const wxRect& rect);
    // How much wider the characters [start, end) are as drawn than their advances add up to,
    // measured again whole where they hold text whose advances may not add up; trimmed gets
    // the advances of all but the blanks they end with.
    int DrawnExcess(wxDC& dc, const SpanList& spans, std::vector<Font>& fonts, long start, long end,
                    int& trimmed, bool* measured) const;
    static wchar_t CharAt(const SpanList& spans, long pos);
    // The font of a child with those attributes, found once while the paragraph's style stays.
    Font& FontFor(wxDC& dc, std::vector<Font>& fonts, const wxRichTextAttr* own) const;
    // The fonts found so far, for children's styles combined with *m_fontsFor at that scale.
    std::vector<Font> m_fonts;
    std::unique_ptr<wxRichTextAttr> m_fontsFor;
    double m_fontsScale = 1;
    mutable size_t m_fontAskedFirst = SIZE_MAX; // in m_fonts, the first asked for this layout
    // Brings the advances up to the text; returns the first position whose advance is new.
    long Measure(wxDC& dc, const SpanList& spans, std::vector<Font>& fonts);

    CwAdvanceStore m_advances; // of the text measured so far
    long m_unchangedBefore = 0;    // relative; LONG_MAX when nothing changed
    uint64_t m_seenEdits = 0;      // s_foreignEdits at the last layout
    static inline std::atomic<uint64_t> s_foreignEdits{1};
    bool m_ownLines = false;
    bool m_holdsLines = false;
    bool m_laidOutRightToLeft = false;
    Key m_key;
    size_t m_lineCount = 0;
    CwLineStore m_lines; // of the own layout
    size_t m_perBlock = 1; // display lines a toolkit line stands for
    std::vector<int> m_blockWidest; // the right edge of the widest line up to each block's end
    // The blocks [m_openFrom, m_openTo) stand as their display lines among the toolkit's
    // lines; their own line objects wait here.
    size_t m_openFrom = 0, m_openTo = 0;
    std::vector<wxRichTextLine*> m_hiddenBlocks;
    // The children's spans as last laid out, and which child made which: a child's spans are
    // kept while it is the same object holding the same characters at the same place.
    struct SpanOwner {
        const wxRichTextObject* child;
        long start, length;
        const void* chars; // where its characters were kept
        size_t spansEnd;   // in m_spans
        bool SameAs(const SpanOwner& o) const {
            return child == o.child && start == o.start && length == o.length && chars == o.chars;
        }
    };
    SpanList m_spans;
    std::vector<SpanOwner> m_spanOwners;
    void KeepSpansOrLetGo();
    // Lets the spans of the children well before the last lines go.
    void TrimSpans();
    // The children's spans into m_spans, those of the first unchanged children kept.
    void MakeSpans(wxDC& dc);
    void LetSpansGo();
    // A paragraph of lines' children as last laid out, and where each starts (absolute).
    std::vector<wxRichTextObjectList::compatibility_iterator> m_drawn;
    std::vector<long> m_drawnStarts;
};
