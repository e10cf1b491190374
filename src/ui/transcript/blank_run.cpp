/*
 * Stands in for a stretch of identical blanks by keeping a count, and derives each width from a
 * single measured string of 1024 blanks. Layout, GetRangeSize and Draw pick their font through
 * RunFont and turn counts into pixels through Width, so the positions they give agree. Splitting,
 * merging and deleting change m_count, and CalculateRange then sets the buffer positions the run
 * covers from that count. Text and XML output build real blanks on demand.
 */
#include "ui/transcript/blank_run.h"

#include <wx/dc.h>
#include <wx/settings.h>

#include <algorithm>

CwBlankRun::CwBlankRun(long count, wxRichTextObject* parent, const wxRichTextAttr* style)
    : wxRichTextObject(parent), m_count(count < 0 ? 0 : count) {
    if (style)
        SetAttributes(*style);
}

void CwBlankRun::Copy(const CwBlankRun& other) {
    wxRichTextObject::Copy(other);
    m_count = other.m_count;
}

// Leaves the font selected in the DC. With an invalid font, the one the DC already has is measured
// instead.
int CwBlankRun::MeasureWidthOf1024(wxDC& dc, const wxFont& font, int* height, int* descent) {
    // One string for all: a measuring DC that remembers extents finds it at once.
    static const wxString blanks(wxUniChar(' '), 1024);
    if (font.IsOk())
        dc.SetFont(font);
    wxCoord w = 0, h = 0, d = 0;
    dc.GetTextExtent(blanks, &w, &h, &d);
    if (height)
        *height = h;
    if (descent)
        *descent = d;
    return w;
}

// The paragraph's attributes lie under the run's own, and virtual attributes go on top. Without a
// buffer there is no font table, so the result is an invalid font and the DC's current font gets
// measured.
wxFont CwBlankRun::RunFont(wxRichTextDrawingContext* context) const {
    auto* para = dynamic_cast<wxRichTextParagraph*>(GetParent());
    wxRichTextAttr attr(para ? para->GetCombinedAttributes(GetAttributes()) : GetAttributes());
    if (context)
        context->ApplyVirtualAttributes(attr, const_cast<CwBlankRun*>(this));
    wxRichTextBuffer* buffer = GetBuffer();
    return buffer ? buffer->GetFontTable().FindFont(attr) : wxFont();
}

bool CwBlankRun::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                      const wxRichTextSelection& selection, const wxRect& rect, int, int) {
    // Blanks leave no ink: only a selection over them shows.
    if (!selection.IsValid() || m_count == 0)
        return true;
    const wxRichTextRangeArray ranges = selection.GetSelectionForObject(this);
    if (ranges.IsEmpty())
        return true;
    const long from = std::max(range.GetStart(), GetRange().GetStart());
    const long to = std::min(range.GetEnd(), GetRange().GetEnd());
    if (from > to)
        return true;
    const wxFont font = RunFont(&context);
    const int w1024 = MeasureWidthOf1024(dc, font);
    const long base = GetRange().GetStart();
    const wxColour highlight(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    dc.SetBrush(wxBrush(highlight));
    dc.SetPen(wxPen(highlight));
    for (size_t i = 0; i < ranges.GetCount(); ++i) {
        const long s = std::max(from, ranges[i].GetStart());
        const long e = std::min(to, ranges[i].GetEnd());
        if (s > e)
            continue;
        // rect.x stands for position from, so the width before from is taken off. With base and
        // from at 100, a selection of 102 to 103 and w1024 at 7500, x moves by Width(2) = 15 and w
        // is Width(4) - Width(2) = 29 - 15 = 14.
        const int x = rect.x + Width(s - base, w1024) - Width(from - base, w1024);
        const int w = Width(e + 1 - base, w1024) - Width(s - base, w1024);
        if (w > 0)
            dc.DrawRectangle(x, rect.y, w, rect.height);
    }
    return true;
}

bool CwBlankRun::Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect&, const wxRect&, int) {
    int height = 0;
    const int w1024 = MeasureWidthOf1024(dc, RunFont(&context), &height);
    const wxSize size(Width(m_count, w1024), height);
    SetCachedSize(size);
    SetMinSize(size);
    SetMaxSize(size);
    return true;
}

bool CwBlankRun::GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                              wxRichTextDrawingContext& context, int, const wxPoint&, const wxSize&,
                              wxArrayInt* partialExtents) const {
    const long base = GetRange().GetStart();
    // Offsets into the run, half open: positions 110 to 112 of a run that starts at 100 become
    // from 10 and to 13.
    const long from = std::max(range.GetStart(), base) - base;
    const long to = std::min(range.GetEnd(), GetRange().GetEnd()) - base + 1; // one past
    int height = 0, fontDescent = 0;
    const int w1024 = MeasureWidthOf1024(dc, RunFont(&context), &height, &fontDescent);
    const int start = Width(from, w1024);
    size = wxSize(to > from ? Width(to, w1024) - start : 0, height);
    descent = fontDescent;
    // Each entry is the width from the range's start through that blank, so the last one equals
    // size.x.
    if (partialExtents)
        for (long i = from; i < to; ++i)
            partialExtents->Add(Width(i + 1, w1024) - start);
    return true;
}

wxString CwBlankRun::GetTextForRange(const wxRichTextRange& range) const {
    const long from = std::max(range.GetStart(), GetRange().GetStart());
    const long to = std::min(range.GetEnd(), GetRange().GetEnd());
    return to >= from ? wxString(wxUniChar(' '), size_t(to - from + 1)) : wxString();
}

// The blank at pos becomes the tail's first. A run of 10 at 100 to 109 split at 104 keeps 4
// blanks, and the tail gets 6 at 104 to 109. A split at either edge makes no new object.
wxRichTextObject* CwBlankRun::DoSplit(long pos) {
    const long at = pos - GetRange().GetStart();
    if (at <= 0 || at >= m_count)
        return this;
    auto* tail = new CwBlankRun(m_count - at, GetParent(), &GetAttributes());
    // Must come before this run's range is cut, as the tail's end is read from it.
    tail->SetRange(wxRichTextRange(pos, GetRange().GetEnd()));
    m_count = at;
    SetRange(wxRichTextRange(GetRange().GetStart(), pos - 1));
    return tail;
}

// A count of zero gives an end one below start, an empty range.
void CwBlankRun::CalculateRange(long start, long& end) {
    end = start + m_count - 1;
    SetRange(wxRichTextRange(start, end));
}

// The part of the range that overlaps the run comes off the count; the run's own range stays as it
// was until CalculateRange.
bool CwBlankRun::DeleteRange(const wxRichTextRange& range) {
    const long from = std::max(range.GetStart(), GetRange().GetStart());
    const long to = std::min(range.GetEnd(), GetRange().GetEnd());
    if (from <= to)
        m_count -= to - from + 1;
    return true;
}

// Properties must match as well as attributes, since the merged run keeps just its own.
bool CwBlankRun::CanMerge(wxRichTextObject* object, wxRichTextDrawingContext&) const {
    auto* other = dynamic_cast<CwBlankRun*>(object);
    return other && other->GetAttributes() == GetAttributes() && other->GetProperties() == GetProperties();
}

bool CwBlankRun::Merge(wxRichTextObject* object, wxRichTextDrawingContext&) {
    auto* other = dynamic_cast<CwBlankRun*>(object);
    if (!other)
        return false;
    m_count += other->m_count;
    return true;
}

// Exported as the text it stands for.
#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
bool CwBlankRun::ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) {
    wxRichTextAttr attr(GetAttributes());
    // A temporary plain text object with the same range and style does the writing.
    wxRichTextPlainText text(GetTextForRange(GetRange()), GetParent(), &attr);
    text.SetRange(GetRange());
    return text.ExportXML(stream, indent, handler);
}
#endif

#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
bool CwBlankRun::ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) {
    wxRichTextAttr attr(GetAttributes());
    wxRichTextPlainText text(GetTextForRange(GetRange()), GetParent(), &attr);
    text.SetRange(GetRange());
    return text.ExportXML(parent, handler);
}
#endif
