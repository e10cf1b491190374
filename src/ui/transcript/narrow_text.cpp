#include "ui/transcript/narrow_text.h"

#include <algorithm>

CwNarrowText::CwNarrowText(std::string bytes, wxRichTextObject* parent, const wxRichTextAttr* style)
    : wxRichTextObject(parent), m_bytes(std::move(bytes)) {
    if (style)
        SetAttributes(*style);
}

void CwNarrowText::Copy(const CwNarrowText& other) {
    wxRichTextObject::Copy(other);
    m_bytes = other.m_bytes;
}

void CwNarrowText::Truncate(long n) {
    if (n >= 0 && size_t(n) < m_bytes.size())
        m_bytes.resize(size_t(n));
}

wxRichTextPlainText CwNarrowText::Widened(const wxRichTextRange& range) const {
    const long base = GetRange().GetStart();
    const long from = std::max(range.GetStart(), base);
    const long to = std::min(range.GetEnd(), base + Length() - 1);
    wxRichTextAttr attr(GetAttributes());
    wxRichTextPlainText text(
        to >= from ? wxString::FromAscii(m_bytes.data() + (from - base), size_t(to - from + 1)) : wxString(),
        GetParent(), &attr);
    text.SetProperties(GetProperties());
    text.SetRange(wxRichTextRange(from, std::max(from, to)));
    return text;
}

bool CwNarrowText::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                        const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) {
    if (m_bytes.empty())
        return true;
    wxRichTextPlainText text = Widened(range);
    wxRichTextRange r(range);
    r.LimitTo(text.GetRange());
    return text.Draw(dc, context, r, selection, rect, descent, style);
}

bool CwNarrowText::Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect&, const wxRect&, int) {
    wxSize size;
    int descent = 0;
    GetRangeSize(GetRange(), size, descent, dc, context, 0);
    SetCachedSize(size);
    SetMinSize(size);
    SetMaxSize(size);
    SetDescent(descent);
    return true;
}

bool CwNarrowText::GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                                wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                                const wxSize& parentSize, wxArrayInt* partialExtents) const {
    if (m_bytes.empty()) {
        size = wxSize(0, 0);
        descent = 0;
        return true;
    }
    const wxRichTextPlainText text = Widened(range);
    wxRichTextRange r(range);
    r.LimitTo(text.GetRange());
    return text.GetRangeSize(r, size, descent, dc, context, flags, position, parentSize, partialExtents);
}

wxString CwNarrowText::GetTextForRange(const wxRichTextRange& range) const {
    const long base = GetRange().GetStart();
    const long from = std::max(range.GetStart(), base);
    const long to = std::min(range.GetEnd(), base + Length() - 1);
    return to >= from ? wxString::FromAscii(m_bytes.data() + (from - base), size_t(to - from + 1))
                      : wxString();
}

wxRichTextObject* CwNarrowText::DoSplit(long pos) {
    const long at = pos - GetRange().GetStart();
    if (at <= 0 || at >= Length())
        return this;
    auto* tail = new CwNarrowText(m_bytes.substr(size_t(at)), GetParent(), &GetAttributes());
    tail->SetProperties(GetProperties());
    tail->SetRange(wxRichTextRange(pos, GetRange().GetEnd()));
    m_bytes.resize(size_t(at));
    m_bytes.shrink_to_fit();
    SetRange(wxRichTextRange(GetRange().GetStart(), pos - 1));
    return tail;
}

void CwNarrowText::CalculateRange(long start, long& end) {
    end = start + Length() - 1;
    SetRange(wxRichTextRange(start, end));
}

bool CwNarrowText::DeleteRange(const wxRichTextRange& range) {
    const long base = GetRange().GetStart();
    const long from = std::max(range.GetStart(), base);
    const long to = std::min(range.GetEnd(), base + Length() - 1);
    if (from <= to)
        m_bytes.erase(size_t(from - base), size_t(to - from + 1));
    return true;
}

bool CwNarrowText::CanMerge(wxRichTextObject* object, wxRichTextDrawingContext&) const {
    auto* other = dynamic_cast<CwNarrowText*>(object);
    return other && m_bytes.size() + other->m_bytes.size() <= kMaxMergedChars &&
           other->GetAttributes() == GetAttributes() && other->GetProperties() == GetProperties();
}

bool CwNarrowText::Merge(wxRichTextObject* object, wxRichTextDrawingContext&) {
    auto* other = dynamic_cast<CwNarrowText*>(object);
    if (!other)
        return false;
    m_bytes += other->m_bytes;
    return true;
}

// Exported as the text it holds.
#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
bool CwNarrowText::ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) {
    wxRichTextPlainText text = Widened(GetRange());
    return text.ExportXML(stream, indent, handler);
}
#endif

#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
bool CwNarrowText::ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) {
    wxRichTextPlainText text = Widened(GetRange());
    return text.ExportXML(parent, handler);
}
#endif
