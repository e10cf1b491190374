#include "ui/transcript/styled_text.h"

#include <algorithm>

CwStyledText::CwStyledText(wxRichTextObject* parent, const wxRichTextAttr& style) : CwTextRun(parent, &style) {
    m_styles.push_back(style);
    m_descents.push_back(0);
}

void CwStyledText::Copy(const CwStyledText& other) {
    wxRichTextObject::Copy(other);
    m_bytes = other.m_bytes;
    m_wide = other.m_wide;
    m_glyphs = other.m_glyphs;
    m_runs = other.m_runs;
    m_styles = other.m_styles;
    m_descents = other.m_descents;
}

void CwStyledText::StartRun(const wxRichTextAttr& style) {
    if (!m_runs.empty() && m_styles[m_runs.back().style] == style)
        return;
    size_t s = 0;
    while (s < m_styles.size() && !(m_styles[s] == style))
        ++s;
    if (s == m_styles.size() && s >= kMaxStyles) {
        s = m_styles.size() - 1; // not reached: the appender starts a new piece first
    } else if (s == m_styles.size()) {
        m_styles.push_back(style);
        m_descents.push_back(0);
    }
    if (!m_runs.empty() && m_runs.back().start == m_bytes.size())
        m_runs.back().style = uint32_t(s);
    else
        m_runs.push_back({uint32_t(m_bytes.size()), uint32_t(s)});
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

wchar_t CwStyledText::WideAt(long i) const {
    const auto it = std::lower_bound(m_wide.begin(), m_wide.end(), i,
                                     [](const Wide& w, long p) { return long(w.at) < p; });
    return it != m_wide.end() && long(it->at) == i ? m_glyphs[it->glyph] : 0;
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

void CwStyledText::Erase(long at, long count) {
    if (count <= 0)
        return;
    const long from = at, to = at + count;
    std::vector<Run> runs;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long start = long(m_runs[r].start), end = RunEnd(r);
        const long before = std::max(0L, std::min(end, from) - start), after = std::max(0L, end - std::max(start, to));
        if (before + after == 0 || (!runs.empty() && runs.back().style == m_runs[r].style))
            continue;
        runs.push_back({uint32_t(start < from ? start : std::max(start, to) - count), m_runs[r].style});
    }
    m_runs.swap(runs);
    m_bytes.erase(size_t(at), size_t(count));
    std::erase_if(m_wide, [&](const Wide& w) { return long(w.at) >= from && long(w.at) < to; });
    for (auto& w : m_wide)
        if (long(w.at) >= to)
            w.at = uint16_t(w.at - count);
}

CwTextRun* CwStyledText::SplitOff(long at) {
    auto* tail = new CwStyledText(GetParent(), GetAttributes());
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long start = std::max(long(m_runs[r].start), at), end = RunEnd(r);
        for (long i = start; i < end; ++i) {
            const wchar_t c = CharAt(i);
            tail->Append(&c, 1, m_styles[m_runs[r].style]);
        }
    }
    tail->m_descents.assign(tail->m_styles.size(), GetDescent());
    Erase(at, RunLength() - at);
    return tail;
}

wxRichTextPlainText CwStyledText::RunText(size_t run, long from, long count) const {
    wxRichTextAttr attr(m_styles[m_runs[run].style]);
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
        wxRichTextPlainText text = RunText(r, a, b - a);
        // Drawing takes the run's place alone; its width only places the run after it.
        if (b == from + count) {
            text.Draw(dc, context, text.GetRange(), selection, at, descent, style);
            break;
        }
        wxSize size;
        int d = 0;
        text.GetRangeSize(text.GetRange(), size, d, dc, context, wxRICHTEXT_UNFORMATTED, at.GetPosition(),
                          wxDefaultSize, nullptr);
        at.width = size.x;
        text.Draw(dc, context, text.GetRange(), selection, at, descent, style);
        at.x += size.x;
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
        const wxRichTextPlainText text = RunText(r, a, b - a);
        wxSize part;
        int d = 0;
        wxArrayInt extents;
        text.GetRangeSize(text.GetRange(), part, d, dc, context, flags, at, parentSize,
                          partialExtents ? &extents : nullptr);
        if (partialExtents)
            for (int e : extents)
                partialExtents->Add(size.x + e);
        size.x += part.x;
        size.y = std::max(size.y, part.y);
        descent = std::max(descent, d);
        at.x += part.x;
    }
    return true;
}

std::vector<wxRichTextPlainText*> CwStyledText::AsTexts(wxRichTextObject* parent) const {
    std::vector<wxRichTextPlainText*> texts;
    for (size_t r = 0; r < m_runs.size(); ++r) {
        const long a = long(m_runs[r].start), b = RunEnd(r);
        if (b <= a)
            continue;
        wxRichTextAttr attr(m_styles[m_runs[r].style]);
        auto* text = new wxRichTextPlainText(Chars(a, b - a), parent, &attr);
        text->SetProperties(GetProperties());
        const long start = GetRange().GetStart() + a;
        text->SetRange(wxRichTextRange(start, b - 1 + GetRange().GetStart()));
        texts.push_back(text);
    }
    return texts;
}

#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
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
