/*
 * Answers the rich-text buffer's requests on a run using the few character operations its
 * subclasses supply. Buffer positions first pass through Clip, which turns them into offsets; text
 * lookup and deletion then act on the characters directly, while measuring, drawing and XML export
 * go through a temporary plain-text object built by AsPlainText. Splitting and merging move
 * characters between runs of the same kind. The run's stored range and its character count are
 * separate state, so edits rely on CalculateRange being called afterwards to bring them back in
 * step.
 */
#include "ui/transcript/text_run.h"

#include <algorithm>
#include <typeinfo>

CwTextRun::CwTextRun(wxRichTextObject* parent, const wxRichTextAttr* style) : wxRichTextObject(parent) {
    if (style)
        SetAttributes(*style);
}

// Both ends of a range are inclusive. A run of 5 characters starting at 10 covers 10 to 14, so the
// range 12 to 20 gives from 2 and count 3.
bool CwTextRun::Clip(const wxRichTextRange& range, long& from, long& count) const {
    const long base = GetRange().GetStart();
    const long first = std::max(range.GetStart(), base);
    // The end comes from the character count, not the stored range, which can be out of date after
    // an erase or a join.
    const long last = std::min(range.GetEnd(), base + RunLength() - 1);
    from = first - base;
    count = last >= first ? last - first + 1 : 0;
    return count > 0;
}

wxRichTextPlainText CwTextRun::AsPlainText(const wxRichTextRange& range) const {
    long from = 0, count = 0;
    const bool any = Clip(range, from, count);
    wxRichTextAttr attr(GetAttributes());
    wxRichTextPlainText text(any ? Chars(from, count) : wxString(), GetParent(), &attr);
    text.SetProperties(GetProperties());
    text.SetDescent(GetDescent()); // it draws as high above the line's bottom as the run does
    const long start = GetRange().GetStart() + std::max(0L, from);
    text.SetRange(wxRichTextRange(start, start + std::max(0L, count - 1)));
    return text;
}

bool CwTextRun::Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect&, const wxRect&, int) {
    const wxSize size = LayOutWhole(dc, context);
    SetCachedSize(size);
    SetMinSize(size);
    SetMaxSize(size);
    return true;
}

wxSize CwTextRun::LayOutWhole(wxDC& dc, wxRichTextDrawingContext& context) {
    wxSize size;
    int descent = 0;
    GetRangeSize(GetRange(), size, descent, dc, context, 0, wxPoint(0, 0), wxDefaultSize, nullptr);
    SetDescent(descent);
    return size;
}

bool CwTextRun::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                     const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) {
    if (RunLength() == 0)
        return true;
    wxRichTextPlainText text = AsPlainText(range);
    wxRichTextRange r(range);
    // The temporary text covers only the overlap, so the request is narrowed to the positions it
    // holds.
    r.LimitTo(text.GetRange());
    return text.Draw(dc, context, r, selection, rect, descent, style);
}

bool CwTextRun::GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                             wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                             const wxSize& parentSize, wxArrayInt* partialExtents) const {
    if (RunLength() == 0) {
        size = wxSize(0, 0);
        descent = 0;
        return true;
    }
    const wxRichTextPlainText text = AsPlainText(range);
    wxRichTextRange r(range);
    r.LimitTo(text.GetRange());
    return text.GetRangeSize(r, size, descent, dc, context, flags, position, parentSize, partialExtents);
}

wxString CwTextRun::GetTextForRange(const wxRichTextRange& range) const {
    long from = 0, count = 0;
    return Clip(range, from, count) ? Chars(from, count) : wxString();
}

wxRichTextObject* CwTextRun::DoSplit(long pos) {
    const long at = pos - GetRange().GetStart();
    // With nothing on one side of the cut, the run is left whole and returned itself.
    if (at <= 0 || at >= RunLength())
        return this;
    CwTextRun* tail = SplitOff(at);
    tail->SetProperties(GetProperties());
    // The tail takes its end from this run's range, so this must come before that range is
    // shortened below.
    tail->SetRange(wxRichTextRange(pos, GetRange().GetEnd()));
    SetRange(wxRichTextRange(GetRange().GetStart(), pos - 1));
    return tail;
}

void CwTextRun::CalculateRange(long start, long& end) {
    // An empty run ends one before its start: start 10 gives end 9.
    end = start + RunLength() - 1;
    SetRange(wxRichTextRange(start, end));
}

// Succeeds even when nothing overlaps, and leaves the stored range as it was.
bool CwTextRun::DeleteRange(const wxRichTextRange& range) {
    long from = 0, count = 0;
    if (Clip(range, from, count))
        Erase(from, count);
    return true;
}

bool CwTextRun::CanMerge(wxRichTextObject* object, wxRichTextDrawingContext&) const {
    auto* other = dynamic_cast<CwTextRun*>(object);
    // The exact type is compared because the cast alone accepts every kind of run; CanJoin comes
    // last, as it expects matching kind, attributes and properties.
    return other && typeid(*other) == typeid(*this) && other->GetAttributes() == GetAttributes() &&
           other->GetProperties() == GetProperties() && CanJoin(*other);
}

// Checks only the kind, so callers need CanMerge first; the other run is not deleted here.
bool CwTextRun::Merge(wxRichTextObject* object, wxRichTextDrawingContext&) {
    auto* other = dynamic_cast<CwTextRun*>(object);
    if (!other || typeid(*other) != typeid(*this))
        return false;
    Join(*other);
    return true;
}

#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
bool CwTextRun::ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) {
    wxRichTextPlainText text = AsPlainText(GetRange());
    return text.ExportXML(stream, indent, handler);
}
#endif

#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
bool CwTextRun::ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) {
    wxRichTextPlainText text = AsPlainText(GetRange());
    return text.ExportXML(parent, handler);
}
#endif
