#include "ui/transcript/narrow_text.h"

CwNarrowText::CwNarrowText(std::string bytes, wxRichTextObject* parent, const wxRichTextAttr* style)
    : CwTextRun(parent, style), m_bytes(std::move(bytes)) {}

void CwNarrowText::Copy(const CwNarrowText& other) {
    wxRichTextObject::Copy(other);
    m_bytes = other.m_bytes;
}

void CwNarrowText::Truncate(long n) {
    if (n >= 0 && size_t(n) < m_bytes.size())
        m_bytes.resize(size_t(n));
}

bool CwNarrowText::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                        const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) {
    if (m_bytes.empty())
        return true;
    wxRichTextPlainText text = AsPlainText(range);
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
    const wxRichTextPlainText text = AsPlainText(range);
    wxRichTextRange r(range);
    r.LimitTo(text.GetRange());
    return text.GetRangeSize(r, size, descent, dc, context, flags, position, parentSize, partialExtents);
}

wxString CwNarrowText::Chars(long at, long count) const {
    return wxString::FromAscii(m_bytes.data() + at, size_t(count));
}

void CwNarrowText::Erase(long at, long count) { m_bytes.erase(size_t(at), size_t(count)); }

CwTextRun* CwNarrowText::SplitOff(long at) {
    auto* tail = new CwNarrowText(m_bytes.substr(size_t(at)), GetParent(), &GetAttributes());
    m_bytes.resize(size_t(at));
    m_bytes.shrink_to_fit();
    return tail;
}

bool CwNarrowText::CanJoin(const CwTextRun& other) const {
    return m_bytes.size() + static_cast<const CwNarrowText&>(other).m_bytes.size() <= kMaxMergedChars;
}

void CwNarrowText::Join(const CwTextRun& other) { m_bytes += static_cast<const CwNarrowText&>(other).m_bytes; }
