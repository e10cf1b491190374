/*
 * Holds text of several styles compactly and lends its parts to the toolkit's plain text objects
 * for measuring, drawing and export. StartRun records where a style begins; AppendChar stores a
 * character as a byte in m_bytes (ASCII itself, or a code from m_codes) or apart in m_wide, with
 * position and count. Pads are blanks with a pixel width of their own, kept by position in m_pads.
 * Runs, entries held apart and pads all count positions from the piece's start, so Erase must move
 * the three together.
 */
#include "ui/transcript/styled_text.h"

#include <wx/dc.h>
#include <wx/settings.h>

#include <algorithm>

CwStyledText::CwStyledText(wxRichTextObject* parent, const wxRichTextAttr& style) : CwTextRun(parent, &style) {
    m_styles.push_back(Shared(style));
    m_descents.push_back(0);
}

// Returns one shared copy for equal styles among those looked at. The list holds weak pointers, so
// a style dies with its last holder; the dead entry goes when a search passes it or the list
// outgrows 128 entries.
CwStyledText::Style CwStyledText::Shared(const wxRichTextAttr& style) {
    // The styles met last are looked for (the few a reply writes in); past them a style is
    // kept again rather than compared with every one still held. The list is the process's:
    // styled text lives on the window's thread only.
    static std::vector<std::weak_ptr<const wxRichTextAttr>> met;
    constexpr size_t kLooked = 32;
    for (size_t i = met.size(), n = 0; i-- > 0 && n < kLooked;) {
        Style held = met[i].lock();
        if (!held) {
            met.erase(met.begin() + long(i));
            continue;
        }
        ++n;
        if (*held == style)
            return held;
    }
    auto made = std::make_shared<const wxRichTextAttr>(style);
    met.push_back(made);
    if (met.size() > 4 * kLooked)
        std::erase_if(met, [](const std::weak_ptr<const wxRichTextAttr>& w) { return w.expired(); });
    return made;
}

void CwStyledText::Copy(const CwStyledText& other) {
    wxRichTextObject::Copy(other);
    m_bytes = other.m_bytes;
    m_length = other.m_length;
    m_lastWide = 0;
    m_wide = other.m_wide;
    m_pads = other.m_pads;
    m_glyphs = other.m_glyphs;
    m_codes = other.m_codes;
    m_codeSlots = other.m_codeSlots;
    m_runs = other.m_runs;
    m_styles = other.m_styles;
    m_descents = other.m_descents;
}

// Sets the style of the characters appended next. A run stores only its start and an index into
// m_styles, whose entries match m_descents one for one.
void CwStyledText::StartRun(const wxRichTextAttr& style) {
    if (!m_runs.empty() && *m_styles[m_runs.back().style] == style)
        return;
    size_t s = 0;
    while (s < m_styles.size() && !(*m_styles[s] == style))
        ++s;
    if (s == m_styles.size() && s >= kMaxStyles) {
        s = m_styles.size() - 1; // not reached: the appender starts a new piece first
    } else if (s == m_styles.size()) {
        m_styles.push_back(Shared(style));
        m_descents.push_back(0);
    }
    if (!m_runs.empty() && m_runs.back().start == size_t(m_length))
        m_runs.back().style = uint32_t(s);
    else
        m_runs.push_back({uint32_t(m_length), uint32_t(s)});
}

// Tries the cheapest place first: one more in the last run held apart, then a byte, then an entry
// of its own.
void CwStyledText::AppendChar(wchar_t c) {
    const long at = m_length++;
    if (!m_wide.empty()) {
        Wide& last = m_wide.back();
        if (last.End() == at && m_glyphs[last.glyph] == c && last.more < 0xffff) {
            ++last.more;
            return;
        }
    }
    // A null stays in a run: the bytes read as text with none.
    const char byte = c > 0 && c < 0x80 ? char(c) : c > 0 ? CodeFor(c) : 0;
    if (byte == 0) {
        AddWide(at, c, 1);
        return;
    }
    m_bytes.push_back(byte);
    // A long run of one character (the blanks that pad a row, a frame's border) goes apart, a
    // run of it.
    const long lastEnd = m_wide.empty() ? 0 : m_wide.back().End();
    // With at least kApartFrom characters since the last one held apart, the last kApartFrom bytes
    // are neighbours in the text too; with fewer, equal bytes could lie on both sides of a
    // held-apart run.
    if (at + 1 - lastEnd < kApartFrom)
        return;
    const size_t n = m_bytes.size();
    for (size_t k = 2; k <= size_t(kApartFrom); ++k)
        if (m_bytes[n - k] != byte)
            return;
    // One entry replaces the bytes, starting at the first of them. Further repeats take the branch
    // at the top and only raise its count.
    m_bytes.resize(n - size_t(kApartFrom));
    AddWide(at + 1 - kApartFrom, c, kApartFrom);
}

// Gives a character beyond ASCII a byte from 0x80 up, or 0 when the caller must hold it apart.
// Codes go out in order of first use: the third gets 0x82 and its slot stores 3, since 0 marks a
// free slot. The byte leaves room for 128 codes at most.
char CwStyledText::CodeFor(wchar_t c) {
    if (m_codeSlots.empty()) {
        m_codeSlots.assign(kCodeSlots, 0);
        for (size_t i = 0; i < m_codes.size(); ++i) {
            uint8_t& slot = m_codeSlots[(uint32_t(m_codes[i]) * 2654435761u) >> 24];
            if (slot == 0)
                slot = uint8_t(i + 1);
        }
    }
    uint8_t& slot = m_codeSlots[(uint32_t(c) * 2654435761u) >> 24];
    // No probing: a character whose slot belongs to another gets no code.
    if (slot != 0)
        return m_codes[slot - 1] == c ? char(0x80 + slot - 1) : 0;
    if (m_codes.size() >= kCodes)
        return 0;
    m_codes.push_back(c);
    slot = uint8_t(m_codes.size());
    return char(0x80 + m_codes.size() - 1);
}

// Records count equal characters from at on; before is the number held apart in earlier entries.
// GlyphIndex must run ahead of the push, as it may renumber the glyphs of the entries in m_wide.
// Positions are 16 bits, so a piece cannot outgrow 65536 characters.
void CwStyledText::AddWide(long at, wchar_t c, long count) {
    const long before = m_wide.empty() ? 0 : m_wide.back().Through();
    const uint16_t glyph = GlyphIndex(c);
    m_wide.push_back({uint16_t(at), uint16_t(count - 1), glyph, uint16_t(before)});
}

uint16_t CwStyledText::GlyphIndex(wchar_t c) {
    // The characters met last are looked for; past them one is kept again (a piece of many
    // different ones, CJK say, takes no more than a character each).
    constexpr size_t kLooked = 64;
    for (size_t i = m_glyphs.size(), n = 0; i-- > 0 && n < kLooked; ++n)
        if (m_glyphs[i] == c)
            return uint16_t(i);
    if (m_glyphs.size() > m_wide.size() + kLooked || m_glyphs.size() > 0xffff)
        RepackGlyphs(); // those of erased characters go
    m_glyphs.push_back(c); // then at most one a character the piece holds: an index fits
    return uint16_t(m_glyphs.size() - 1);
}

// Rebuilds m_glyphs from the entries still in use. i ends one past the match: with kept = {a, b}
// and c = a it goes from 2 to 1, and the entry gets glyph 0. The search gives up after 64, so a
// character may be kept twice.
void CwStyledText::RepackGlyphs() {
    std::vector<wchar_t> kept;
    for (Wide& w : m_wide) {
        const wchar_t c = m_glyphs[w.glyph];
        size_t i = kept.size();
        for (size_t n = 0; i > 0 && n < 64 && kept[i - 1] != c; ++n)
            --i;
        if (i == 0 || kept[i - 1] != c) {
            kept.push_back(c);
            i = kept.size();
        }
        w.glyph = uint16_t(i - 1);
    }
    m_glyphs.swap(kept);
}

size_t CwStyledText::SearchWide(long i) const {
    return size_t(std::upper_bound(m_wide.begin(), m_wide.end(), i,
                                   [](long p, const Wide& w) { return p < long(w.at); }) -
                  m_wide.begin());
}

// How many characters before i are not in m_bytes; i minus this is the byte index. For 3
// characters held apart at 5 and none earlier, i = 7 gives 2 and i = 20 gives 3, hence byte 17.
long CwStyledText::HeldApartBefore(long i) const {
    const size_t k = WideBefore(i);
    if (k == 0)
        return 0;
    const Wide& w = m_wide[k - 1];
    return long(w.before) + std::min(i, w.End()) - long(w.at);
}

void CwStyledText::AppendPad(int width, const wxRichTextAttr& style) {
    const wchar_t blank = L' ';
    Append(&blank, 1, style);
    PadLast(width);
}

// -1 means no pad; callers test for >= 0, so a width of 0 still counts as one. m_pads must be
// sorted by position.
int CwStyledText::PadAt(long i) const {
    const auto it = std::lower_bound(m_pads.begin(), m_pads.end(), i,
                                     [](const Pad& p, long at) { return long(p.at) < at; });
    return it != m_pads.end() && long(it->at) == i ? int(it->width) : -1;
}

// Cuts [a, b) at the pads, passing -1 for plain stretches. For 0 to 10 with pads at 3 (width 12)
// and 4 (width 5), part gets (0, 3, -1), (3, 1, 12), (4, 1, 5) and (5, 5, -1).
template <class F> void CwStyledText::ForParts(long a, long b, F part) const {
    auto it = std::lower_bound(m_pads.begin(), m_pads.end(), a,
                               [](const Pad& p, long at) { return long(p.at) < at; });
    for (; it != m_pads.end() && long(it->at) < b; ++it) {
        if (long(it->at) > a)
            part(a, long(it->at) - a, -1);
        part(long(it->at), 1L, int(it->width));
        a = long(it->at) + 1;
    }
    if (b > a)
        part(a, b - a, -1);
}

void CwStyledText::SetStyleDescent(size_t style, int descent) {
    if (style < m_descents.size())
        m_descents[style] = descent;
    if (style == 0)
        SetDescent(descent);
}

wxString CwStyledText::Chars(long at, long count) const {
    wxString out;
    out.reserve(size_t(count));
    for (long i = at; i < at + count; ++i)
        out += CharAt(i);
    return out;
}

void CwStyledText::Truncate(long n) {
    if (n >= 0 && n < RunLength())
        Erase(n, RunLength() - n);
}

// Closes the gap in runs, bytes, entries held apart and pads. m_styles, m_codes and m_glyphs stay
// whole, so that the indexes and codes left over keep their meaning.
void CwStyledText::Erase(long at, long count) {
    if (count <= 0)
        return;
    const long from = at, to = at + count;
    std::vector<Run> runs;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long start = long(m_runs[r].start), end = RunEnd(r);
        // What the run keeps on either side of the gap. With runs A 0-4, B 5-8 and A 9-11 and 5-8
        // erased, B keeps nothing and the second A joins the first by being skipped.
        const long before = std::max(0L, std::min(end, from) - start), after = std::max(0L, end - std::max(start, to));
        if (before + after == 0 || (!runs.empty() && runs.back().style == m_runs[r].style))
            continue;
        runs.push_back({uint32_t(start < from ? start : std::max(start, to) - count), m_runs[r].style});
    }
    m_runs.swap(runs);
    // Needs the old m_wide, so it comes before the swap. With 3 characters held apart at 5,
    // erasing 4 to 9 takes bytes 4 to 6: 3 bytes for 6 characters.
    const long bytesFrom = from - HeldApartBefore(from), bytesTo = to - HeldApartBefore(to);
    m_bytes.erase(size_t(bytesFrom), size_t(bytesTo - bytesFrom));
    // What is left of a run is still one run: the characters erased lie together.
    std::vector<Wide> wide;
    wide.reserve(m_wide.size());
    for (const Wide& w : m_wide) {
        const long start = long(w.at), end = w.End();
        const long left = std::max(0L, std::min(end, from) - start) + std::max(0L, end - std::max(start, to));
        if (left == 0)
            continue;
        const long at = start < from ? start : std::max(start, to) - count;
        // Two runs of one character may touch once the text between them is gone; they become one
        // entry if the count fits.
        if (!wide.empty() && wide.back().End() == at && wide.back().glyph == w.glyph &&
            long(wide.back().more) + left <= 0xffff)
            wide.back().more = uint16_t(wide.back().more + left);
        else
            wide.push_back({uint16_t(at), uint16_t(left - 1), w.glyph, 0});
    }
    long held = 0;
    for (Wide& w : wide) {
        w.before = uint16_t(held);
        held = w.Through();
    }
    m_wide.swap(wide);
    m_lastWide = 0;
    m_length -= count;
    std::erase_if(m_pads, [&](const Pad& p) { return long(p.at) >= from && long(p.at) < to; });
    for (Pad& p : m_pads)
        if (long(p.at) >= to)
            p.at = uint16_t(p.at - count);
}

// Appends the tail to a new piece character by character, which gives it positions from 0 and
// codes and glyphs of its own. Erase comes last, as it removes the characters being read.
CwTextRun* CwStyledText::SplitOff(long at) {
    auto* tail = new CwStyledText(GetParent(), GetAttributes());
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long start = std::max(long(m_runs[r].start), at), end = RunEnd(r);
        for (long i = start; i < end; ++i) {
            const wchar_t c = CharAt(i);
            if (const int pad = PadAt(i); pad >= 0)
                tail->AppendPad(pad, *m_styles[m_runs[r].style]);
            else
                tail->Append(&c, 1, *m_styles[m_runs[r].style]);
        }
    }
    // StartRun gave the new styles descent 0; this piece's own stands in until SetStyleDescent is
    // called.
    tail->m_descents.assign(tail->m_styles.size(), GetDescent());
    Erase(at, RunLength() - at);
    return tail;
}

// A temporary toolkit text for part of one run, placed at its true positions so that a selection
// falls on the right characters. In a piece starting at 100, from 5 and count 3 give the range 105
// to 107, end included.
wxRichTextPlainText CwStyledText::RunText(size_t run, long from, long count) const {
    wxRichTextAttr attr(*m_styles[m_runs[run].style]);
    wxRichTextPlainText text(Chars(from, count), GetParent(), &attr);
    text.SetProperties(GetProperties());
    text.SetDescent(m_descents[m_runs[run].style]);
    const long start = GetRange().GetStart() + from;
    text.SetRange(wxRichTextRange(start, start + count - 1));
    return text;
}

bool CwStyledText::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                        const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) {
    long from = 0, count = 0;
    if (!Clip(range, from, count))
        return true;
    wxRect at = rect;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long a = std::max(from, long(m_runs[r].start)), b = std::min(from + count, RunEnd(r));
        if (b <= a)
            continue;
        ForParts(a, b, [&](long p, long n, int pad) {
            if (pad >= 0) {
                // A blank leaves no ink; a selection over it shows, as wide as the blank is here
                // (the face's blank may be wider).
                const long position = GetRange().GetStart() + p;
                const wxRichTextRangeArray ranges =
                    selection.IsValid() ? selection.GetSelectionForObject(this) : wxRichTextRangeArray();
                for (size_t i = 0; i < ranges.GetCount(); ++i)
                    if (position >= ranges[i].GetStart() && position <= ranges[i].GetEnd()) {
                        const wxColour highlight(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
                        dc.SetBrush(wxBrush(highlight));
                        dc.SetPen(wxPen(highlight));
                        dc.DrawRectangle(at.x, at.y, pad, at.height);
                        break;
                    }
                at.x += pad;
                return;
            }
            wxRichTextPlainText text = RunText(r, p, n);
            // Drawing takes the part's place alone; its width only places the part after it.
            if (p + n == from + count) {
                text.Draw(dc, context, text.GetRange(), selection, at, descent, style);
                return;
            }
            wxSize size;
            int d = 0;
            text.GetRangeSize(text.GetRange(), size, d, dc, context, wxRICHTEXT_UNFORMATTED, at.GetPosition(),
                              wxDefaultSize, nullptr);
            at.width = size.x;
            text.Draw(dc, context, text.GetRange(), selection, at, descent, style);
            at.x += size.x;
        });
        if (b == from + count)
            break;
    }
    return true;
}

bool CwStyledText::GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                                wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                                const wxSize& parentSize, wxArrayInt* partialExtents) const {
    size = wxSize(0, 0);
    descent = 0;
    long from = 0, count = 0;
    if (!Clip(range, from, count))
        return true;
    wxPoint at = position;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long a = std::max(from, long(m_runs[r].start)), b = std::min(from + count, RunEnd(r));
        if (b <= a)
            continue;
        ForParts(a, b, [&](long p, long n, int pad) {
            const wxRichTextPlainText text = RunText(r, p, n);
            wxSize part;
            int d = 0;
            wxArrayInt extents;
            text.GetRangeSize(text.GetRange(), part, d, dc, context, flags, at, parentSize,
                              partialExtents && pad < 0 ? &extents : nullptr);
            // The blank is measured for its height and descent; only its width is replaced.
            if (pad >= 0) {
                part.x = pad;
                extents.assign(1, pad);
            }
            // A part counts its extents from its own start, so the width so far is added before
            // size.x grows. After 30 pixels of text a pad of 12 adds 42, and a letter of 8 then
            // adds 50.
            if (partialExtents)
                for (int e : extents)
                    partialExtents->Add(size.x + e);
            size.x += part.x;
            size.y = std::max(size.y, part.y);
            descent = std::max(descent, d);
            at.x += part.x;
        });
    }
    return true;
}

// Gives the same characters at the same positions as separate objects, in order. They are made
// with new and not kept here, so the caller takes them over.
std::vector<wxRichTextObject*> CwStyledText::AsTexts(wxRichTextObject* parent) const {
    std::vector<wxRichTextObject*> texts;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long a = long(m_runs[r].start), b = RunEnd(r);
        if (b <= a)
            continue;
        ForParts(a, b, [&](long p, long n, int pad) {
            const long start = GetRange().GetStart() + p;
            wxRichTextAttr attr(*m_styles[m_runs[r].style]);
            if (pad >= 0) {
                // A toolkit text cannot hold it: it stays a blank of its own width.
                auto* blank = new CwStyledText(parent, attr);
                blank->AppendPad(pad, attr);
                blank->SetProperties(GetProperties());
                blank->SetDescent(m_descents[m_runs[r].style]);
                blank->SetRange(wxRichTextRange(start, start));
                texts.push_back(blank);
                return;
            }
            auto* text = new wxRichTextPlainText(Chars(p, n), parent, &attr);
            text->SetProperties(GetProperties());
            text->SetRange(wxRichTextRange(start, start + n - 1));
            texts.push_back(text);
        });
    }
    return texts;
}

#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
// Writes run by run as toolkit texts; a pad goes out as a plain blank, without its width. The
// first run that fails ends the export.
bool CwStyledText::ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) {
    for (size_t r = 0; r < m_runs.size(); ++r)
        if (RunEnd(r) > long(m_runs[r].start) &&
            !RunText(r, long(m_runs[r].start), RunEnd(r) - long(m_runs[r].start)).ExportXML(stream, indent, handler))
            return false;
    return true;
}
#endif

#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
bool CwStyledText::ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) {
    for (size_t r = 0; r < m_runs.size(); ++r)
        if (RunEnd(r) > long(m_runs[r].start) &&
            !RunText(r, long(m_runs[r].start), RunEnd(r) - long(m_runs[r].start)).ExportXML(parent, handler))
            return false;
    return true;
}
#endif
