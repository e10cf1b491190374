// A transcript paragraph whose layout stays linear in its text. A paragraph longer than a
// few thousand characters, one holding a word wider than the view, or one holding a long
// run of one character (CwRepeatRun) or narrow text (CwNarrowText), is broken into display
// lines from character advances measured once and kept with it: a width change measures
// nothing again, and text appended at the end is measured alone while the lines above it
// stay as they were. Shorter paragraphs lay out as the toolkit lays them out. GUI thread only.
#pragma once

#include <wx/richtext/richtextbuffer.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

class CwTranscriptParagraph : public wxRichTextParagraph {
public:
    explicit CwTranscriptParagraph(wxRichTextObject* parent = nullptr, wxRichTextAttr* style = nullptr)
        : wxRichTextParagraph(parent, style) {}
    // A copy measures afresh.
    CwTranscriptParagraph(const CwTranscriptParagraph& other)
        : wxRichTextParagraph(other), m_holdsLines(other.m_holdsLines) {}
    CwTranscriptParagraph& operator=(const CwTranscriptParagraph&) = delete;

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
    // its lines in a few bytes each; past a few thousand of them the toolkit's line objects
    // (GetLines) each stand for a block of them, so a reply of millions of lines does not
    // take an object per line. A display line's range and position are relative to the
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
    // The toolkit's line objects stand for blocks of display lines.
    bool LinesInBlocks() const { return m_ownLines && m_perBlock > 1; }
    // The top (absolute) of the display line holding pos, or of the last one starting
    // before it; -1 when the paragraph has no layout.
    int DisplayLineTopAt(long pos) const;

private:
    struct Span; // one child's text
    struct Font;
    // A run of measured text in one font, and its characters' advances: worked out from its
    // total when its characters are all alike (a run of one character), else
    // stored, a byte each where they fit.
    struct Piece {
        long start = 0, length = 0; // relative to the paragraph's start
        size_t font = 0;            // the measured font's description, hashed
        uint64_t hash = 0;          // of the measured text
        int height = 0, descent = 0;
        long total = 0, per = 0; // alike: the first i advances sum to (i * total + per / 2) / per
        size_t offset = 0;       // otherwise: where its advances begin in m_narrow or m_wide
        bool wide = false;
        bool openEnd = false; // ended where its child's text ended when measured
        int Advance(const CwTranscriptParagraph& para, long i) const;
    };
    struct Key {
        int width = 0, firstX = 0, otherX = 0, rightIndent = 0, spaceBefore = 0, lineSpacing = 0;
        bool operator==(const Key&) const = default;
    };
    // A display line of the own layout.
    struct Line {
        uint32_t start = 0; // relative
        int32_t y = 0;      // relative
        uint16_t width = 0; // as laid out, held to 65,535
        uint8_t metrics = 0; // its height and descent, in m_metrics
        uint8_t startsParagraph = 0; // first of the paragraph, or after a line break
    };
    // Puts display lines [from, to) in place of the toolkit's line objects for as long as it
    // lives, for the toolkit's own walks (drawing, hit tests) over just those.
    class LinesShown;

    long LineEnd(size_t i) const; // relative, inclusive, as the toolkit's line range
    size_t LinesStartingBy(long pos) const; // display lines starting at or before pos (absolute)
    bool BreakEndsLine(size_t i) const; // a line break follows display line i
    uint8_t MetricsIndex(int height, int descent);
    // The first display line whose bottom is at or below y (absolute), or the count.
    size_t LineReaching(int y) const;
    bool PlainLeftAligned() const;
    bool DrawLines(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                   const wxRichTextSelection& selection, const wxRect& rect, int style);
    bool HasOverflowingLine(wxDC& dc, const wxRect& rect) const;
    void LayoutOwnWay(wxDC& dc, const wxRect& rect);
    // How much wider the characters [start, end) are as drawn than their advances add up to,
    // measured again whole where they hold text whose advances may not add up; trimmed gets
    // the advances of all but the blanks they end with.
    int DrawnExcess(wxDC& dc, const std::vector<Span>& spans, std::vector<Font>& fonts, long start, long end,
                    int& trimmed, bool* measured) const;
    static wchar_t CharAt(const std::vector<Span>& spans, long pos);
    // The font of a child with those attributes, made once a layout.
    Font& FontFor(wxDC& dc, std::vector<Font>& fonts, const wxRichTextAttr* own) const;
    // Brings the advances up to the text; returns the first position whose advance is new.
    long Measure(wxDC& dc, const std::vector<Span>& spans, std::vector<Font>& fonts);

    std::vector<Piece> m_pieces;   // the text measured so far, in order from the paragraph's start
    std::vector<uint8_t> m_narrow; // stored advances that fit a byte
    std::vector<uint16_t> m_wide;  // and those of pieces that hold a wider one
    std::vector<long> m_joins;     // the characters that continue a grapheme cluster, in order
    long m_unchangedBefore = 0;    // relative; LONG_MAX when nothing changed
    uint64_t m_seenEdits = 0;      // s_foreignEdits at the last layout
    static inline std::atomic<uint64_t> s_foreignEdits{1};
    bool m_ownLines = false;
    bool m_holdsLines = false;
    bool m_laidOutRightToLeft = false;
    Key m_key;
    size_t m_lineCount = 0;
    std::deque<Line> m_lines; // of the own layout; a deque grows without copying
    std::vector<std::pair<int, int>> m_metrics; // the lines' heights and descents
    long m_lastEnd = 0;                          // the last line's range end
    size_t m_perBlock = 1; // display lines a toolkit line stands for
    std::vector<int> m_blockWidest; // the right edge of the widest line up to each block's end
    // A paragraph of lines' children as last laid out, and where each starts (absolute).
    std::vector<wxRichTextObjectList::compatibility_iterator> m_drawn;
    std::vector<long> m_drawnStarts;
};
