#include "ui/transcript/transcript_paragraph.h"

#include "transcript/line_breaker.h"
#include "ui/transcript/narrow_text.h"
#include "ui/transcript/repeat_run.h"
#include "ui/transcript/text_extent_cache.h"

#include <wx/dc.h>

#include <algorithm>
#include <functional>

namespace {

// Up to this many characters the toolkit's own layout is cheap enough and is kept.
constexpr long kOwnLayoutChars = 2048;
// Text is measured in pieces of at most this many characters (one shaping call each).
constexpr long kPieceChars = 4096;
static_assert(kPieceChars % 1024 == 0, "a run's pieces start where its widths are whole");

uint32_t Code(wchar_t c) {
    return uint32_t(c);
}
uint32_t Code(char c) {
    return uint32_t(static_cast<unsigned char>(c));
}

// The same for a text kept wide or narrow: a piece that changes its keeping is not measured
// again.
template <class C> uint64_t HashText(const C* text, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= uint64_t(Code(text[i]));
        h *= 1099511628211ull;
    }
    return h;
}

bool BreaksAfter(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// What a piece of a run of one character is known by in place of its text's hash.
uint64_t HashRepeat(wchar_t c, long length) {
    return (0x9e3779b97f4a7c15ull * (uint64_t(uint32_t(c)) + 1)) ^ uint64_t(length);
}

} // namespace

struct CwTranscriptParagraph::Span {
    const wchar_t* text; // null for a run of one character or narrow text
    long start, length;
    const wxRichTextAttr* attr;
    wchar_t repeated = 0;        // for a run: that character
    const char* bytes = nullptr; // for narrow text: its characters
    bool IsText() const { return text || bytes; }
    wchar_t At(long i) const { return text ? text[i] : wchar_t(bytes[i]); }
};

struct CwTranscriptParagraph::Font {
    wxRichTextAttr attr; // the child's own attributes it was made for
    wxFont font;
    size_t id = 0;
    int height = 0, descent = 0;
    wchar_t repeated = 0; // the character whose run last asked for
    int repeated1024 = 0; // the width of 1024 of it
};

int CwTranscriptParagraph::Piece::Advance(const CwTranscriptParagraph& para, long i) const {
    if (per > 0)
        return int(((i + 1) * total + per / 2) / per - (i * total + per / 2) / per);
    return wide ? para.m_wide[offset + size_t(i)] : para.m_narrow[offset + size_t(i)];
}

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
        if (!dynamic_cast<wxRichTextPlainText*>(node->GetData()) &&
            !dynamic_cast<CwRepeatRun*>(node->GetData()) && !dynamic_cast<CwNarrowText*>(node->GetData()))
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
    bool kept = false; // some child keeps its characters other than as text
    for (auto node = m_children.GetFirst(); node; node = node->GetNext()) {
        length += node->GetData()->GetRange().GetLength();
        kept = kept || dynamic_cast<CwRepeatRun*>(node->GetData()) ||
               dynamic_cast<CwNarrowText*>(node->GetData());
    }
    if (!plain || (length <= kOwnLayoutChars && !kept)) {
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
    auto fontFor = [&](const wxRichTextAttr* own) -> Font& {
        for (Font& f : fonts)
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
    auto textHash = [](const Span& span, long from, long n) {
        return span.text    ? HashText(span.text + from, size_t(n))
               : span.bytes ? HashText(span.bytes + from, size_t(n))
                            : HashRepeat(span.repeated, n);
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
        if (textHash(span, piece.start - span.start, piece.length) != piece.hash)
            break;
    }
    m_pieces.resize(keep);
    size_t narrow = 0, wide = 0;
    for (const Piece& piece : m_pieces)
        if (piece.per == 0)
            (piece.wide ? wide : narrow) = piece.offset + size_t(piece.length);
    m_narrow.resize(narrow);
    m_wide.resize(wide);
    const long measured = m_pieces.empty() ? 0 : m_pieces.back().start + m_pieces.back().length;
    // The text this pass measures (runs of one character keep no advances).
    size_t adding = 0;
    for (const Span& span : spans)
        if (span.IsText())
            adding += size_t(std::clamp(span.start + span.length - measured, 0L, span.length));
    // Measure the rest, in pieces aligned to each child's start.
    wxArrayInt widths;
    std::vector<uint16_t> advances;
    long pos = measured;
    for (long s = spanAt(pos); pos < total && s >= 0 && size_t(s) < spans.size(); ++s) {
        const Span& span = spans[size_t(s)];
        Font& font = fontFor(span.attr);
        dc.SetFont(font.font);
        while (pos < span.start + span.length) {
            const long inSpan = pos - span.start;
            const long pieceEnd = std::min(span.length, (inSpan / kPieceChars + 1) * kPieceChars);
            const long n = pieceEnd - inSpan;
            Piece piece{pos, n, font.id, textHash(span, inSpan, n), font.height, font.descent};
            if (!span.IsText()) {
                if (font.repeated != span.repeated) {
                    font.repeated = span.repeated;
                    font.repeated1024 = CwRepeatRun::MeasureWidthOf1024(dc, font.font, span.repeated);
                }
                // Advances as the run itself reports them: pieces start a multiple of 1024
                // characters into it, so the sums agree to the pixel.
                piece.total = font.repeated1024;
                piece.per = 1024;
                m_pieces.push_back(piece);
                pos += n;
                continue;
            }
            const wxString chunk = span.text ? wxString(span.text + inSpan, size_t(n))
                                             : wxString::FromAscii(span.bytes + inSpan, size_t(n));
            const wxStringCharType* text = chunk.wx_str();
            const bool alike = n > 1 && std::all_of(text + 1, text + n,
                                                    [c = text[0]](wxStringCharType x) { return x == c; });
            widths.clear();
            {
                // The advances are kept here; only a piece that may well come again (one
                // character repeated) is worth remembering in the measuring DC too.
                auto* caching = dynamic_cast<CwExtentCachingDC*>(&dc);
                if (caching)
                    caching->Cache().KeepPartials(alike);
                dc.GetPartialTextExtents(chunk, widths);
                if (caching)
                    caching->Cache().KeepPartials(true);
            }
            advances.clear();
            int before = 0, widest = 0;
            for (long i = 0; i < n; ++i) {
                const int at = size_t(i) < widths.size() ? widths[i] : before;
                advances.push_back(uint16_t(std::clamp(at - before, 0, 0xffff)));
                widest = std::max(widest, int(advances.back()));
                before = std::max(before, at);
            }
            // Advances the total reproduces (one character repeated, or text in a fixed-pitch
            // font) are kept as the total alone.
            auto fromTotal = [&] {
                for (long i = 0; i < n; ++i)
                    if (((i + 1) * before + n / 2) / n - (i * before + n / 2) / n != advances[size_t(i)])
                        return false;
                return true;
            };
            if (alike || fromTotal()) {
                piece.total = before;
                piece.per = n;
            } else if (widest > 0xff) {
                piece.wide = true;
                piece.offset = m_wide.size();
                m_wide.insert(m_wide.end(), advances.begin(), advances.end());
            } else {
                // Room for this pass, with a little to spare for the next: grown by doubling,
                // the advances of a long reply would keep as much room again unused.
                if (m_narrow.capacity() < m_narrow.size() + size_t(n))
                    m_narrow.reserve(m_narrow.size() + std::max(adding, m_narrow.size() / 8));
                piece.offset = m_narrow.size();
                for (uint16_t a : advances)
                    m_narrow.push_back(uint8_t(a));
            }
            m_pieces.push_back(piece);
            pos += n;
        }
    }
    total = m_pieces.empty() ? 0 : m_pieces.back().start + m_pieces.back().length;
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
        if (auto* run = dynamic_cast<CwRepeatRun*>(node->GetData()); run && run->Count() > 0) {
            spans.push_back({nullptr, offset, run->Count(), &run->GetAttributes(), run->Char()});
            offset += run->Count();
            continue;
        }
        if (auto* narrow = dynamic_cast<CwNarrowText*>(node->GetData()); narrow && narrow->Length() > 0) {
            Span span{nullptr, offset, narrow->Length(), &narrow->GetAttributes()};
            span.bytes = narrow->Bytes().data();
            spans.push_back(span);
            offset += narrow->Length();
            continue;
        }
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
    // The characters from restart on, piece by piece (each lies within one span).
    size_t s = 0;
    for (size_t p = piece; p < m_pieces.size(); ++p) {
        const Piece& pc = m_pieces[p];
        while (s + 1 < spans.size() && spans[s].start + spans[s].length <= pc.start)
            ++s;
        const Span& span = spans[s];
        const long at = pc.start - span.start;
        const bool breaks = !span.IsText() && BreaksAfter(span.repeated);
        for (long i = std::max(0L, restart - pc.start); i < pc.length; ++i)
            breaker.Add(pc.Advance(*this, i), span.IsText() ? BreaksAfter(span.At(at + i)) : breaks, emit);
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
