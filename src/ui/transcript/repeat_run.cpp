/*
 * Measures, draws and edits a run from its character and count alone. The widths come from one
 * measurement of 1024 characters, which Width scales to a count and rounds, so layout, partial
 * extents and drawn segments share the same pixel edges. Draw and GetRangeSize take ranges in the
 * positions GetRange uses and subtract the run's start; SplitOff and Join only change counts.
 */
#include "ui/transcript/repeat_run.h"

#include <wx/dc.h>
#include <wx/settings.h>

#include <algorithm>

CwRepeatRun::CwRepeatRun(wchar_t c, long count, wxRichTextObject* parent, const wxRichTextAttr* style)
    : CwTextRun(parent, style), m_char(c), m_count(count < 0 ? 0 : count) {}

void CwRepeatRun::Copy(const CwRepeatRun& other) {
    wxRichTextObject::Copy(other);
    m_char = other.m_char;
    m_count = other.m_count;
}

// Returns pixels; height and descent may be null, and a font that is not ok leaves the DC's
// current one in use. Measuring 1024 at once keeps fractions of a pixel: 7700 means about 7.52 a
// character, and Width then gives 8, 15 and 23 for 1, 2 and 3 characters.
int CwRepeatRun::MeasureWidthOf1024(wxDC& dc, const wxFont& font, wchar_t c, int* height, int* descent) {
    // The same string each time: a measuring DC that remembers extents finds it at once.
    static const wxString blanks(wxUniChar(' '), 1024);
    if (font.IsOk())
        dc.SetFont(font);
    wxCoord w = 0, h = 0, d = 0;
    dc.GetTextExtent(c == L' ' ? blanks : wxString(wxUniChar(c), 1024), &w, &h, &d);
    if (height)
        *height = h;
    if (descent)
        *descent = d;
    return w;
}

wxRichTextAttr CwRepeatRun::RunAttributes(wxRichTextDrawingContext* context) const {
    auto* para = dynamic_cast<wxRichTextParagraph*>(GetParent());
    wxRichTextAttr attr(para ? para->GetCombinedAttributes(GetAttributes()) : GetAttributes());
    if (context)
        context->ApplyVirtualAttributes(attr, const_cast<CwRepeatRun*>(this));
    return attr;
}

// Without a buffer there is no font table; the invalid font returned makes MeasureWidthOf1024 keep
// the DC's font.
wxFont CwRepeatRun::RunFont(wxRichTextDrawingContext* context) const {
    wxRichTextBuffer* buffer = GetBuffer();
    return buffer ? buffer->GetFontTable().FindFont(RunAttributes(context)) : wxFont();
}

bool CwRepeatRun::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                       const wxRichTextSelection& selection, const wxRect& rect, int descent, int) {
    const long base = GetRange().GetStart();
    long from = std::max(range.GetStart(), base);
    long to = std::min(range.GetEnd(), GetRange().GetEnd());
    if (m_count == 0 || from > to)
        return true;
    const wxRichTextRangeArray ranges =
        selection.IsValid() ? selection.GetSelectionForObject(this) : wxRichTextRangeArray();
    // Blanks leave no ink: only a selection over them shows.
    if (m_char == L' ' && ranges.IsEmpty())
        return true;
    const wxRichTextAttr attr = RunAttributes(&context);
    int fontHeight = 0, fontDescent = 0;
    const int w1024 = MeasureWidthOf1024(dc, RunFont(&context), m_char, &fontHeight, &fontDescent);
    const int left = rect.x - Width(from - base, w1024); // where the run's first character would be
    // Only what the clipped area shows: a run the toolkit laid out unbroken may be far wider.
    wxCoord cx = 0, cy = 0, cw = 0, ch = 0;
    dc.GetClippingBox(&cx, &cy, &cw, &ch);
    if (cw > 0 && w1024 > 0) {
        // One character more at each side allows for rounding. In a long run with w1024 = 8192 (8
        // pixels a character), left = 0, cx = 800 and cw = 400, from becomes base + 99 and to
        // becomes base + 151.
        from = std::max(from, base + long(std::max(0L, (long(cx - left) * 1024) / w1024 - 1)));
        to = std::min(to, base + long((long(cx + cw - left) * 1024) / w1024 + 1));
        if (from > to)
            return true;
    }
    // The line's descent may exceed this font's, and the difference lifts the text to the shared
    // baseline: 6 against 4 raises it 2 pixels. GetCharHeight relies on the font
    // MeasureWidthOf1024 has set.
    const int y = rect.y + rect.height - dc.GetCharHeight() - (descent - fontDescent);
    const wxColour highlight(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    const wxColour highlightText(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    // Read before the loop, which changes the DC's text foreground: after a selected segment the
    // DC holds the highlight colour.
    const wxColour colour = attr.HasTextColour() ? attr.GetTextColour() : dc.GetTextForeground();
    auto selected = [&](long pos) {
        for (size_t i = 0; i < ranges.GetCount(); ++i)
            if (pos >= ranges[i].GetStart() && pos <= ranges[i].GetEnd())
                return true;
        return false;
    };
    // Segment by segment, each wholly selected or not.
    for (long s = from; s <= to;) {
        const bool on = selected(s);
        long e = s;
        while (e < to && selected(e + 1) == on)
            ++e;
        const int x = left + Width(s - base, w1024);
        // A difference of two rounded edges, not Width of the segment's length, so neighbouring
        // segments meet without gap or overlap.
        const int w = Width(e + 1 - base, w1024) - Width(s - base, w1024);
        if (on && w > 0) {
            dc.SetBrush(wxBrush(highlight));
            dc.SetPen(wxPen(highlight));
            dc.DrawRectangle(x, rect.y, w, rect.height);
        }
        if (m_char != L' ') {
            dc.SetTextForeground(on ? highlightText : colour);
            dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
            dc.DrawText(wxString(wxUniChar(m_char), size_t(e - s + 1)), x, y);
        }
        s = e + 1;
    }
    return true;
}

wxSize CwRepeatRun::LayOutWhole(wxDC& dc, wxRichTextDrawingContext& context) {
    int height = 0;
    const int w1024 = MeasureWidthOf1024(dc, RunFont(&context), m_char, &height);
    return wxSize(Width(m_count, w1024), height);
}

// Clamps the range to the run. partialExtents gets the growing width after each character, counted
// from the first one measured, so the last equals size.x. A range with nothing in the run has
// width 0 but still the font's height and descent.
bool CwRepeatRun::GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                               wxRichTextDrawingContext& context, int, const wxPoint&, const wxSize&,
                               wxArrayInt* partialExtents) const {
    const long base = GetRange().GetStart();
    const long from = std::max(range.GetStart(), base) - base;
    const long to = std::min(range.GetEnd(), GetRange().GetEnd()) - base + 1; // one past
    int height = 0, fontDescent = 0;
    const int w1024 = MeasureWidthOf1024(dc, RunFont(&context), m_char, &height, &fontDescent);
    const int start = Width(from, w1024);
    size = wxSize(to > from ? Width(to, w1024) - start : 0, height);
    descent = fontDescent;
    if (partialExtents)
        for (long i = from; i < to; ++i)
            partialExtents->Add(Width(i + 1, w1024) - start);
    return true;
}

wxString CwRepeatRun::Chars(long, long count) const { return wxString(wxUniChar(m_char), size_t(count)); }

// The tail takes its count before m_count shrinks; the other way round it would come out empty.
CwTextRun* CwRepeatRun::SplitOff(long at) {
    auto* tail = new CwRepeatRun(m_char, m_count - at, GetParent(), &GetAttributes());
    m_count = at;
    return tail;
}

bool CwRepeatRun::CanJoin(const CwTextRun& other) const {
    return static_cast<const CwRepeatRun&>(other).m_char == m_char;
}

void CwRepeatRun::Join(const CwTextRun& other) { m_count += static_cast<const CwRepeatRun&>(other).m_count; }
