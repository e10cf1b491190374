// A piece of a reply's lines in several styles, kept about a byte a character: the lines of a
// code block (frame and code), of a list (bullets, bold and code spans) or of prose with inline
// code would otherwise take a toolkit text object, attributes and all (more than a kilobyte), for
// each styled run. Characters outside ASCII and long runs of one ASCII character are kept apart,
// in runs of one character that take no byte (a code frame's border is one, and so are the
// blanks that pad its row). The piece reads as its characters everywhere (copy, selection,
// positions); it measures and draws each styled run as the toolkit's text object of that style
// would, widened for the moment. Its own attributes are its first style's. GUI thread only.
#pragma once

#include "ui/transcript/text_run.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CwStyledText : public CwTextRun {
public:
    // Appends stop at this size. Only the characters asked for are widened to measure or draw
    // them, so a piece may be long: what each piece keeps besides its characters (its styles'
    // attributes) is then little for each of them.
    static constexpr size_t kMaxChars = 65536;

    CwStyledText(wxRichTextObject* parent, const wxRichTextAttr& style);
    CwStyledText(const CwStyledText& other) : CwTextRun() { Copy(other); }
    CwStyledText& operator=(const CwStyledText&) = delete;
    void Copy(const CwStyledText& other);
    wxRichTextObject* Clone() const override { return new CwStyledText(*this); }

    // Appends text[0, length) in style.
    template <class C> void Append(const C* text, size_t length, const wxRichTextAttr& style) {
        StartRun(style);
        const size_t at = m_bytes.size();
        // Grown by doubling, but never past the most a piece holds: a full piece keeps no room
        // (the string's own growth would double past it).
        if (m_bytes.capacity() < at + length) {
            std::string grown;
            grown.reserve(std::max(at + length, std::min(kMaxChars, 2 * m_bytes.capacity())));
            grown.assign(m_bytes);
            m_bytes.swap(grown);
        }
        for (size_t i = 0; i < length; ++i)
            AppendChar(wchar_t(text[i]));
    }
    // Appends a blank drawn width pixels wide, in style: what a row of text needs to end on a
    // given pixel (a code frame's border), where a blank of the face is too wide.
    void AppendPad(int width, const wxRichTextAttr& style);
    // The last character, a blank, is drawn width pixels wide.
    void PadLast(int width) {
        if (RunLength() > 0 && CharAt(RunLength() - 1) == L' ' &&
            (m_pads.empty() || long(m_pads.back().at) < RunLength() - 1))
            m_pads.push_back({uint16_t(RunLength() - 1), uint16_t(std::clamp(width, 0, 0xffff))});
    }
    // The width character i is drawn at when it is such a blank, else -1.
    int PadAt(long i) const;
    struct Pad {
        uint16_t at;
        uint16_t width;
    };
    // The blanks of a width of their own, in order.
    const std::vector<Pad>& Pads() const { return m_pads; }
    // Keeps the first n characters.
    void Truncate(long n);
    // Gives back the room kept for appends (the piece is full).
    void Compact() {
        m_bytes.shrink_to_fit();
        std::vector<uint8_t>().swap(m_codeSlots); // found again should an edit append
        m_codes.shrink_to_fit();
        m_wide.shrink_to_fit();
        m_pads.shrink_to_fit();
        m_glyphs.shrink_to_fit();
        m_runs.shrink_to_fit();
        m_styles.shrink_to_fit();
        m_descents.shrink_to_fit();
    }
    // No more styles fit (an append in another style goes to a new piece).
    bool StylesFull() const { return m_styles.size() >= kMaxStyles; }
    wchar_t CharAt(long i) const;
    // Every character of [from, to) is ASCII (and none a null).
    bool AsciiBetween(long from, long to) const;
    // The characters kept a byte each (not those kept apart in runs), a character outside
    // ASCII as its code (below); where they lie tells whether the piece was written to.
    const std::string& Bytes() const { return m_bytes; }

    // Positions fit 17 bits (a piece holds at most kMaxChars), styles the rest.
    static constexpr size_t kMaxStyles = (size_t(1) << 15) - 1;
    struct Run {
        uint32_t start : 17; // into the characters
        uint32_t style : 15; // into the piece's styles (StyleAt)
    };
    const std::vector<Run>& Runs() const { return m_runs; }
    size_t StyleCount() const { return m_styles.size(); }
    // Stays where it is for as long as the piece lives.
    const wxRichTextAttr& StyleAt(size_t i) const { return *m_styles[i]; }
    long RunEnd(size_t run) const { return run + 1 < m_runs.size() ? long(m_runs[run + 1].start) : RunLength(); }
    // The descent of each style's font, as its text is drawn above the line's bottom.
    void SetStyleDescent(size_t style, int descent);

    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    bool GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                      wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                      const wxSize& parentSize, wxArrayInt* partialExtents) const override;
    // Exported as the toolkit's text of each run, in its style.
#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
    bool ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) override;
#endif
#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
    bool ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) override;
#endif
    // The toolkit's text objects for the characters, a run each (for an edit in the toolkit's
    // way); a blank of a given width stays styled text of its own.
    std::vector<wxRichTextObject*> AsTexts(wxRichTextObject* parent) const;

protected:
    long RunLength() const override { return m_length; }
    wxString Chars(long at, long count) const override;
    void Erase(long at, long count) override;
    CwTextRun* SplitOff(long at) override;
    bool CanJoin(const CwTextRun&) const override { return false; }
    void Join(const CwTextRun&) override {}

private:
    void StartRun(const wxRichTextAttr& style);
    void AppendChar(wchar_t c);
    // The byte that stands for c (outside ASCII), or 0 when none is free: a piece's first
    // characters outside ASCII take a code each, so a lone one (a frame's corner, a letter of
    // a small alphabet) costs a byte rather than a run.
    char CodeFor(wchar_t c);
    wchar_t FromByte(char b) const {
        const auto u = static_cast<unsigned char>(b);
        return u < 0x80 ? wchar_t(u) : m_codes[u - 0x80];
    }
    // The toolkit's text object for [from, from + count) of one run.
    wxRichTextPlainText RunText(size_t run, long from, long count) const;
    // Calls part(from, count, pad) for the pieces of [a, b) between and at its pads (pad: the
    // width of the one blank the piece is, else -1).
    template <class F> void ForParts(long a, long b, F part) const;

    // The characters outside the runs below, a byte each.
    std::string m_bytes;
    long m_length = 0;
    // Characters kept apart, in runs of one character: every character outside ASCII, and a
    // long run of one ASCII character (a row's padding). Where a run starts, how many more it
    // holds, which character it is and how many characters the runs before it hold. A code
    // frame's borders and the blanks that pad its rows are a run each and take no byte.
    struct Wide {
        uint16_t at;
        uint16_t more;   // characters after the first
        uint16_t glyph;  // in m_glyphs
        uint16_t before; // characters in the runs before this one
        long End() const { return long(at) + long(more) + 1; }
        long Through() const { return long(before) + long(more) + 1; } // held by this run and those before
    };
    // From this many of one ASCII character on, a run is kept apart.
    static constexpr long kApartFrom = 8;
    void AddWide(long at, wchar_t c, long count);
    // The last run starting at or before i, plus one (0: none does).
    size_t WideBefore(long i) const;
    size_t SearchWide(long i) const; // the same, searched for
    // How many characters of [0, i) the runs hold.
    long HeldApartBefore(long i) const;
    uint16_t GlyphIndex(wchar_t c);
    void RepackGlyphs();
    std::vector<Wide> m_wide;
    // The characters the bytes from 0x80 on stand for, and where each is found (by a hash of
    // the character; a slot taken by another leaves the character to a run).
    static constexpr size_t kCodes = 128, kCodeSlots = 256;
    std::vector<wchar_t> m_codes;
    std::vector<uint8_t> m_codeSlots; // a code plus one, 0: free
    mutable size_t m_lastWide = 0; // where WideBefore last looked: reads go mostly in order
    std::vector<Pad> m_pads; // in order
    std::vector<wchar_t> m_glyphs;
    std::vector<Run> m_runs;
    // Shared by the pieces that hold the same style (a long reply's pieces hold the same few,
    // and each is about a kilobyte).
    using Style = std::shared_ptr<const wxRichTextAttr>;
    static Style Shared(const wxRichTextAttr& style);
    std::vector<Style> m_styles;
    std::vector<int> m_descents; // of m_styles
};

// Inline: the layout reads every character of a paragraph through these.
inline size_t CwStyledText::WideBefore(long i) const {
    // The answer k when run k - 1 starts at or before i and run k after it: the run read last,
    // or the next one, answers most reads.
    const size_t n = m_wide.size(), k = m_lastWide;
    if (k <= n && (k == 0 || long(m_wide[k - 1].at) <= i)) {
        if (k == n || long(m_wide[k].at) > i)
            return k;
        if (k + 1 == n || long(m_wide[k + 1].at) > i)
            return m_lastWide = k + 1;
    }
    return m_lastWide = SearchWide(i);
}

inline wchar_t CwStyledText::CharAt(long i) const {
    const size_t k = WideBefore(i);
    if (k == 0)
        return FromByte(m_bytes[size_t(i)]);
    const Wide& w = m_wide[k - 1];
    if (i < w.End())
        return m_glyphs[w.glyph];
    return FromByte(m_bytes[size_t(i - w.Through())]);
}

inline bool CwStyledText::AsciiBetween(long from, long to) const {
    auto ascii = [&](const Wide& w) { return m_glyphs[w.glyph] > 0 && m_glyphs[w.glyph] < 0x80; };
    size_t k = WideBefore(from);
    if (k > 0 && m_wide[k - 1].End() > from && !ascii(m_wide[k - 1]))
        return false;
    for (; k < m_wide.size() && long(m_wide[k].at) < to; ++k)
        if (!ascii(m_wide[k]))
            return false;
    if (m_codes.empty())
        return true;
    const long bytesTo = to - HeldApartBefore(to);
    for (long b = from - HeldApartBefore(from); b < bytesTo; ++b)
        if (static_cast<unsigned char>(m_bytes[size_t(b)]) >= 0x80)
            return false;
    return true;
}
