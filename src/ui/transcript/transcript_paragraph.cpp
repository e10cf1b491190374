#include "ui/transcript/transcript_paragraph.h"

#include "transcript/line_breaker.h"

#include <wx/dc.h>

#include <algorithm>
#include <functional>

namespace {

// Up to this many characters the toolkit's own layout is cheap enough and is kept.
constexpr long kOwnLayoutChars = 2048;
// Text is measured in pieces of at most this many characters (one shaping call each).
constexpr long kPieceChars = 4096;

uint64_t HashText(const wchar_t* text, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= uint64_t(uint32_t(text[i]));
        h *= 1099511628211ull;
    }
    return h;
}

bool BreaksAfter(wchar_t c) {
    return c == L' ' || c == L'\t';
}

} // namespace

struct CwTranscriptParagraph::Span {
    const wchar_t* text;
    long start, length;
    const wxRichTextAttr* attr;
};

struct CwTranscriptParagraph::Font {
    wxRichTextAttr attr; // the child's own attributes it was made for
    wxFont font;
    size_t id = 0;
    int height = 0, descent = 0;
};

void CwTranscriptParagraph::TextChangedFrom(long pos) {
    const long relative = std::max(0L, pos - GetRange().GetStart());
    m_unchangedBefore = std::min(m_unchangedBefore, relative);
}

bool CwTranscriptParagraph::PlainLeftAligned() const {
    const wxRichTextAttr& attr = GetAttributes();
    if (attr.HasBulletStyle() && attr.GetBulletStyle() != wxTEXT_ATTR_BULLET_STYLE_NONE)
        return false;
    if (attr.HasAlignment() &&
        (attr.GetAlignment() == wxTEXT_ALIGNMENT_CENTRE || attr.GetAlignment() == wxTEXT_ALIGNMENT_RIGHT ||
         attr.GetAlignment() == wxTEXT_ALIGNMENT_JUSTIFIED))
        return false;
    for (auto node = m_children.GetFirst(); node; node = node->GetNext())
        if (!dynamic_cast<wxRichTextPlainText*>(node->GetData()))
            return false;
    return true;
}

bool CwTranscriptParagraph::HasOverflowingLine(wxDC& dc, const wxRect& rect) const {
    const wxRichTextAttr attr = GetCombinedAttributes();
    const int right = rect.width - ConvertTenthsMMToPixels(dc, attr.GetRightIndent());
    for (const wxRichTextLine* line : m_cachedLines)
        if (line->GetPosition().x + line->GetSize().x > right)
            return true;
    return false;
}

bool CwTranscriptParagraph::Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect,
                                   const wxRect& parentRect, int style) {
    const bool plain = PlainLeftAligned();
    long length = 0;
    for (auto node = m_children.GetFirst(); node; node = node->GetNext())
        length += node->GetData()->GetRange().GetLength();
    if (!plain || length <= kOwnLayoutChars) {
        m_ownLines = false;
        const bool laid = wxRichTextParagraph::Layout(dc, context, rect, parentRect, style);
        if (!plain || !HasOverflowingLine(dc, rect))
            return laid;
    }
    LayoutOwnWay(dc, rect);
    return true;
}

long CwTranscriptParagraph::Measure(wxDC& dc, const std::vector<Span>& spans, std::vector<Font>& fonts) {
    long total = spans.empty() ? 0 : spans.back().start + spans.back().length;
    auto fontFor = [&](const wxRichTextAttr* own) -> const Font& {
        for (const Font& f : fonts)
            if (f.attr == *own)
                return f;
        Font f;
        f.attr = *own;
        const wxRichTextAttr combined = GetCombinedAttributes(*own);
        f.font = GetBuffer() ? GetBuffer()->GetFontTable().FindFont(combined) : dc.GetFont();
        if (!f.font.IsOk())
            f.font = dc.GetFont();
        f.id = std::hash<wxString>()(f.font.GetNativeFontInfoDesc());
        dc.SetFont(f.font);
        wxCoord w = 0, h = 0, d = 0;
        dc.GetTextExtent("X", &w, &h, &d);
        f.height = h;
        f.descent = d;
        fonts.push_back(std::move(f));
        return fonts.back();
    };
    auto spanAt = [&](long pos) {
        return std::upper_bound(spans.begin(), spans.end(), pos,
                                [](long p, const Span& s) { return p < s.start; }) -
               spans.begin() - 1;
    };
    // Pieces that end before the first changed position are known good; the rest are kept
    // while their text and font are still those measured (a reply's last line written again
    // in its final form is not measured twice).
    const long from = std::min(m_unchangedBefore, total);
    size_t keep =
        std::upper_bound(m_pieces.begin(), m_pieces.end(), from,
                         [](long p, const Piece& piece) { return p < piece.start + piece.length; }) -
        m_pieces.begin();
    for (; keep < m_pieces.size(); ++keep) {
        const Piece& piece = m_pieces[keep];
        if (piece.start + piece.length > total)
            break;
        const long s = spanAt(piece.start);
        if (s < 0 || piece.start + piece.length > spans[s].start + spans[s].length)
            break;
        const Span& span = spans[size_t(s)];
        if (fontFor(span.attr).id != piece.font)
            break;
        if (HashText(span.text + (piece.start - span.start), size_t(piece.length)) != piece.hash)
            break;
    }
    m_pieces.resize(keep);
    const long measured = m_pieces.empty() ? 0 : m_pieces.back().start + m_pieces.back().length;
    m_advances.resize(size_t(measured));
    // Measure the rest, in pieces aligned to each child's start.
    wxArrayInt widths;
    long pos = measured;
    for (long s = spanAt(pos); pos < total && s >= 0 && size_t(s) < spans.size(); ++s) {
        const Span& span = spans[size_t(s)];
        const Font& font = fontFor(span.attr);
        dc.SetFont(font.font);
        while (pos < span.start + span.length) {
            const long inSpan = pos - span.start;
            const long pieceEnd = std::min(span.length, (inSpan / kPieceChars + 1) * kPieceChars);
            const long n = pieceEnd - inSpan;
            const wchar_t* text = span.text + inSpan;
            widths.clear();
            dc.GetPartialTextExtents(wxString(text, size_t(n)), widths);
            int before = 0;
            for (long i = 0; i < n; ++i) {
                const int at = size_t(i) < widths.size() ? widths[i] : before;
                m_advances.push_back(uint16_t(std::clamp(at - before, 0, 0xffff)));
                before = std::max(before, at);
            }
            m_pieces.push_back({pos, n, font.id, HashText(text, size_t(n)), font.height, font.descent});
            pos += n;
        }
    }
    total = long(m_advances.size());
    return std::min(measured, total);
}

void CwTranscriptParagraph::LayoutOwnWay(wxDC& dc, const wxRect& rect) {
    const wxRichTextAttr attr = GetCombinedAttributes();
    Key key;
    const int leftIndent = ConvertTenthsMMToPixels(dc, attr.GetLeftIndent());
    key.firstX = leftIndent;
    key.otherX = leftIndent + ConvertTenthsMMToPixels(dc, attr.GetLeftSubIndent());
    key.rightIndent = ConvertTenthsMMToPixels(dc, attr.GetRightIndent());
    key.spaceBefore = ConvertTenthsMMToPixels(dc, attr.GetParagraphSpacingBefore());
    key.width = rect.width;
    std::vector<Font> fonts;
    if (attr.HasLineSpacing() && attr.GetLineSpacing() > 10 && GetBuffer()) {
        const wxFont font = GetBuffer()->GetFontTable().FindFont(attr);
        if (font.IsOk()) {
            dc.SetFont(font);
            key.lineSpacing = int(double(dc.GetCharHeight()) * (double(attr.GetLineSpacing()) / 10.0 - 1.0));
        }
    }
    const int spaceAfter = ConvertTenthsMMToPixels(dc, attr.GetParagraphSpacingAfter());
    SetPosition(rect.GetPosition());

    std::vector<Span> spans;
    long offset = 0;
    for (auto node = m_children.GetFirst(); node; node = node->GetNext()) {
        auto* text = dynamic_cast<wxRichTextPlainText*>(node->GetData());
        if (!text)
            continue;
        const wxString& value = text->GetText();
        if (value.empty())
            continue;
        spans.push_back({value.wx_str(), offset, long(value.length()), &text->GetAttributes()});
        offset += long(value.length());
    }
    if (m_seenEdits != s_foreignEdits)
        m_unchangedBefore = 0;
    m_seenEdits = s_foreignEdits;
    const long changedFrom = Measure(dc, spans, fonts);
    const long total = long(m_advances.size());
    m_unchangedBefore = LONG_MAX;

    // Lines that end before the change stay, but for the last of them: a shorter word after
    // it may now fit on it.
    size_t kept = 0;
    if (m_ownLines && key == m_key && m_cachedLines.size() == m_lineCount) {
        kept = std::lower_bound(
                   m_cachedLines.begin(), m_cachedLines.end(), changedFrom,
                   [](const wxRichTextLine* line, long p) { return line->GetRange().GetEnd() + 1 < p; }) -
               m_cachedLines.begin();
        kept = kept > 0 ? kept - 1 : 0;
    }
    long restart = 0;
    int y = key.spaceBefore;
    m_widest.resize(kept);
    if (kept > 0) {
        const wxRichTextLine* line = m_cachedLines[kept - 1];
        restart = line->GetRange().GetEnd() + 1;
        y = line->GetPosition().y + line->GetSize().y + key.lineSpacing;
    }

    const int fallbackHeight = fonts.empty() ? dc.GetCharHeight() : fonts.front().height;
    size_t piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), restart,
                                    [](long p, const Piece& pc) { return p < pc.start + pc.length; }) -
                   m_pieces.begin();
    size_t count = kept;
    int bottom = kept > 0 ? y - key.lineSpacing : y;
    auto emit = [&](const cw_layout::BrokenLine& broken) {
        int ascent = 0, descent = 0;
        while (piece < m_pieces.size() &&
               m_pieces[piece].start + m_pieces[piece].length <= long(broken.start))
            ++piece;
        for (size_t p = piece;
             p < m_pieces.size() && m_pieces[p].start < std::max(long(broken.end), long(broken.start) + 1);
             ++p) {
            ascent = std::max(ascent, m_pieces[p].height - m_pieces[p].descent);
            descent = std::max(descent, m_pieces[p].descent);
        }
        const int height = ascent + descent > 0 ? ascent + descent : fallbackHeight;
        wxRichTextLine* line = AllocateLine(int(count));
        const int x = count == 0 ? key.firstX : key.otherX;
        line->SetRange(wxRichTextRange(long(broken.start), long(std::max(broken.end, broken.start + 1)) - 1));
        line->SetPosition(wxPoint(x, y));
        line->SetSize(wxSize(broken.width, height));
        line->SetDescent(descent);
        m_widest.push_back(std::max(m_widest.empty() ? 0 : m_widest.back(), x + broken.width));
        bottom = y + height;
        y = bottom + key.lineSpacing;
        ++count;
    };
    const int firstWidth = rect.width - key.firstX - key.rightIndent;
    const int otherWidth = rect.width - key.otherX - key.rightIndent;
    cw_layout::LineBreaker breaker(size_t(restart), kept == 0 ? firstWidth : otherWidth, otherWidth);
    long s = std::upper_bound(spans.begin(), spans.end(), restart,
                              [](long p, const Span& sp) { return p < sp.start; }) -
             spans.begin() - 1;
    for (long pos = restart; pos < total && s >= 0;) {
        const Span& span = spans[size_t(s)];
        const long end = std::min(total, span.start + span.length);
        for (; pos < end; ++pos)
            breaker.Add(m_advances[size_t(pos)], BreaksAfter(span.text[pos - span.start]), emit);
        ++s;
        if (size_t(s) >= spans.size())
            break;
    }
    const cw_layout::BrokenLine open = breaker.Open();
    if (open.end > open.start || count == 0)
        emit(open);
    ClearUnusedLines(int(count));

    m_ownLines = true;
    m_key = key;
    m_lineCount = count;
    const wxSize size((m_widest.empty() ? 0 : m_widest.back()) + key.rightIndent, bottom + spaceAfter);
    SetCachedSize(size);
    SetMinSize(size);
    // The width it would take unwrapped, as the toolkit's layout reports it: narrower than the
    // space, it is laid out again at that width.
    SetMaxSize(wxSize(count > 1 ? std::max(size.x, rect.width) : size.x, size.y));
}
