#include "ui/transcript/transcript_paragraph.h"

#include "platform/text_shaping.h"
#include "transcript/line_breaker.h"
#include "transcript/text_pieces.h"
#include "ui/transcript/narrow_text.h"
#include "ui/transcript/repeat_run.h"
#include "ui/transcript/styled_text.h"
#include "ui/transcript/text_extent_cache.h"

#include <wx/dc.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>

#include <algorithm>
#include <optional>
#include <functional>
#include <string>

namespace {

// Up to this many characters the toolkit's own layout is cheap enough and is kept.
constexpr long kOwnLayoutChars = 2048;
// Up to this many display lines each has a toolkit line object of its own; past it one stands
// for a block of this many (an object costs about seventy bytes, a display line eight). A
// paragraph that grew through thousands of objects would leave them freed between what came
// after, memory the process keeps.
constexpr size_t kLinesWithObjects = 64;
constexpr size_t kLinesPerBlock = 64;
using cw_layout::kCutSearch;
using cw_layout::kPieceChars;
static_assert(kPieceChars % 1024 == 0, "a run's pieces start where its widths are whole");

uint32_t Code(wchar_t c) {
    return uint32_t(c);
}
uint32_t Code(char c) {
    return uint32_t(static_cast<unsigned char>(c));
}

// Of the characters at(0), at(1), ...: the same for a text kept wide, narrow or styled, so a
// piece that changes its keeping is not measured again.
template <class At> uint64_t HashChars(const At& at, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= uint64_t(Code(at(i)));
        h *= 1099511628211ull;
    }
    return h;
}
template <class C> uint64_t HashText(const C* text, size_t length) {
    return HashChars([text](size_t i) { return text[i]; }, length);
}

bool BreaksAfter(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The piece rules of transcript/text_pieces.h, for the characters of a span.
bool Plain(wchar_t c) {
    return cw_layout::ShapesAlone(char32_t(uint32_t(c)));
}

// From this length on a paragraph's pieces are shaped on worker threads too. Below it the
// GUI thread shapes them alone in a fraction of a second, and the workers' own font data
// (a few megabytes) would outweigh the text.
constexpr long kSharedShapingChars = 1L << 20;
// Each worker's font data costs about a megabyte: two share a long paragraph's shaping, and
// all of them one so long that the megabytes are little beside its text.
constexpr long kAllWorkersChars = 12L << 20;
constexpr unsigned kFewWorkers = 2;
// Pieces up to this long shaped on the GUI thread are remembered by their text and font.
constexpr long kRememberedShapeChars = 256;

// What a piece of a run of one character is known by in place of its text's hash.
uint64_t HashRepeat(wchar_t c, long length) {
    return (0x9e3779b97f4a7c15ull * (uint64_t(uint32_t(c)) + 1)) ^ uint64_t(length);
}

// The cairo context and font description the shaper measures dc's text with; null where it
// cannot be reached through dc.
void* ShaperContext(wxDC& dc) {
#ifdef __WXGTK__
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    return gc ? gc->GetNativeContext() : nullptr;
#else
    (void)dc;
    return nullptr;
#endif
}
const void* ShaperFont(const wxFont& font) {
#ifdef __WXGTK__
    const wxNativeFontInfo* info = font.IsOk() ? font.GetNativeFontInfo() : nullptr;
    return info ? info->description : nullptr;
#else
    (void)font;
    return nullptr;
#endif
}

// Which characters of font measure one cell wide as dc's shaper measures them, kept in the
// measuring DC's cache; null through another DC.
cw_layout::Cells* CellsOf(wxDC& dc, const wxFont& font) {
    auto* caching = dynamic_cast<CwExtentCachingDC*>(&dc);
    void* context = caching ? ShaperContext(dc) : nullptr;
    const void* description = context ? ShaperFont(font) : nullptr;
    if (!description)
        return nullptr;
    double scaleX = 1, scaleY = 1;
    dc.GetUserScale(&scaleX, &scaleY);
    TextExtentCache& cache = caching->Cache();
    const int key = cache.FontKey(font, scaleX, scaleY);
    if (cw_layout::Cells* known = cache.FindCells(key))
        return known;
    const std::wstring& probe = cw_layout::CellProbe();
    std::vector<int> advances;
    std::vector<uint8_t> continues;
    cw_layout::Cells cells;
    // Unrounded, a glyph's fraction of a pixel adds up to a pixel somewhere in a long text.
    if (cw_platform::ShaperRoundsToPixels(context) &&
        cw_platform::ShapeTextAdvances(context, description, probe.data(), probe.size(), advances, continues))
        cells = cw_layout::Cells::From(advances, continues);
    return &cache.StoreCells(key, cells);
}

// Whether every character of text is one cell wide in cells' face, each character not yet told
// measured alone through dc in font.
bool AllOneCell(wxDC& dc, const wxFont& font, cw_layout::Cells& cells, const wxStringCharType* text, long n) {
    if (cells.Width() <= 0)
        return false;
    for (long i = 0; i < n; ++i) {
        int one = cells.OneCell(text[i]);
        if (one < 0) {
            const wchar_t c = text[i];
            std::vector<int> advances;
            std::vector<uint8_t> continues;
            if (!cw_platform::ShapeTextAdvances(ShaperContext(dc), ShaperFont(font), &c, 1, advances, continues))
                return false;
            cells.Tell(c, advances[0], false);
            one = cells.OneCell(c);
        }
        if (one != 1)
            return false;
    }
    return true;
}

} // namespace

// 48 bytes: the last paragraph keeps one for each font change, several for each short code
// block of a reply.
struct CwTranscriptParagraph::Span {
    const wchar_t* text; // null for a run of one character or narrow text
    int32_t start, length;
    const wxRichTextAttr* attr;
    wchar_t repeated = 0;        // for a run: that character
    int32_t styledAt = 0;        // for styled text: from this character of it
    const char* bytes = nullptr; // for narrow text: its characters
    const CwStyledText* styled = nullptr; // for styled text: where the characters lie
    bool IsText() const { return text || bytes || styled; }
    wchar_t At(long i) const {
        return text ? text[i] : styled ? styled->CharAt(styledAt + i) : wchar_t(bytes[i]);
    }
    wxString Chars(long from, long n) const {
        wxString out;
        CharsInto(from, n, out);
        return out;
    }
    // The same, in out's room (a layout's pieces of text come one after another: each made
    // anew and dropped, they leave the heap in holes between what the layout keeps).
    void CharsInto(long from, long n, wxString& out) const {
        out.clear();
        if (text) {
            out.append(text + from, size_t(n));
            return;
        }
        out.reserve(size_t(n));
        for (long i = from; i < from + n; ++i)
            out += At(i);
    }
};

struct CwTranscriptParagraph::Font {
    wxRichTextAttr attr; // the child's own attributes it was made for
    wxFont font;
    size_t id = 0;
    int height = 0, descent = 0;
    wchar_t repeated = 0; // the character whose run last asked for
    int repeated1024 = 0; // the width of 1024 of it
};

CwTranscriptParagraph::CwTranscriptParagraph(wxRichTextObject* parent, wxRichTextAttr* style)
    : wxRichTextParagraph(parent, style) {}

CwTranscriptParagraph::CwTranscriptParagraph(const CwTranscriptParagraph& other)
    : wxRichTextParagraph(other), m_holdsLines(other.m_holdsLines) {}

namespace {
// The one paragraph that keeps a long span list between layouts: the one laid out last with
// one, as a step appending to it lays it out again. Every paragraph of a long chat keeping its
// own would cost about as much as the text.
CwTranscriptParagraph* s_spansKeeper = nullptr;
// Shorter span lists are made again at no cost worth keeping them for.
constexpr size_t kKeptSpans = 16;
// How far before its last lines the keeper keeps its spans (whole children): further than a
// step reads back (a piece, and a line of the reply before the line it restarts at).
constexpr long kKeptSpansBehind = 4 * kPieceChars;
} // namespace

CwTranscriptParagraph::~CwTranscriptParagraph() {
    if (s_spansKeeper == this)
        s_spansKeeper = nullptr;
    CloseLines();
}

void CwTranscriptParagraph::KeepSpansOrLetGo() {
    if (m_spans.size() > kKeptSpans) {
        if (s_spansKeeper && s_spansKeeper != this)
            s_spansKeeper->LetSpansGo();
        s_spansKeeper = this;
        TrimSpans();
    } else if (s_spansKeeper != this) {
        LetSpansGo();
    }
}

void CwTranscriptParagraph::TrimSpans() {
    // A step appending to the paragraph measures again from the piece holding its first change
    // and breaks again from the line before it: the spans of the children well above the last
    // lines are not read again (a reply of short code blocks keeps a few for each block).
    if (!m_ownLines || m_lines.Count() < 2)
        return;
    const long floor = long(m_lines[m_lines.Count() - 2].start) - kKeptSpansBehind;
    size_t owners = 0;
    while (owners < m_spanOwners.size() && m_spanOwners[owners].start + m_spanOwners[owners].length <= floor)
        ++owners;
    if (owners == 0 || owners == m_spanOwners.size())
        return;
    const size_t dropped = m_spanOwners[owners - 1].spansEnd;
    if (dropped == 0)
        return;
    m_spans.erase(m_spans.begin(), m_spans.begin() + long(dropped));
    for (SpanOwner& owner : m_spanOwners)
        owner.spansEnd = owner.spansEnd > dropped ? owner.spansEnd - dropped : 0;
}

void CwTranscriptParagraph::LetSpansGo() {
    SpanList().swap(m_spans);
    std::vector<SpanOwner>().swap(m_spanOwners);
}


class CwTranscriptParagraph::LinesShown {
public:
    LinesShown(CwTranscriptParagraph& para, size_t from, size_t to) : m_para(para) {
        m_blocks.swap(para.m_cachedLines);
        for (size_t i = from; i < to && i < para.m_lines.Count(); ++i) {
            const DisplayLine shown = para.DisplayLineAt(i);
            auto* line = new wxRichTextLine(&para);
            line->SetRange(shown.range);
            line->SetPosition(shown.position);
            line->SetSize(shown.size);
            line->SetDescent(shown.descent);
            para.m_cachedLines.push_back(line);
        }
    }
    ~LinesShown() {
        for (wxRichTextLine* line : m_para.m_cachedLines)
            delete line;
        m_para.m_cachedLines.clear();
        m_para.m_cachedLines.swap(m_blocks);
    }
    LinesShown(const LinesShown&) = delete;
    LinesShown& operator=(const LinesShown&) = delete;

private:
    CwTranscriptParagraph& m_para;
    wxRichTextLineVector m_blocks;
};



size_t CwTranscriptParagraph::DisplayLineCount() const {
    return m_ownLines ? m_lines.Count() : m_cachedLines.size();
}

CwTranscriptParagraph::DisplayLine CwTranscriptParagraph::DisplayLineAt(size_t i) const {
    DisplayLine out;
    if (!m_ownLines) {
        if (i < m_cachedLines.size()) {
            const wxRichTextLine* line = m_cachedLines[i];
            out = {line->GetRange(), line->GetPosition(), line->GetSize(), line->GetDescent(), i == 0};
        }
        return out;
    }
    if (i >= m_lines.Count())
        return out;
    const Line& line = m_lines[i];
    out.range = wxRichTextRange(long(line.start), m_lines.End(i));
    out.position = wxPoint(m_lines.X(i), m_lines.Y(i));
    out.size = wxSize(line.width, m_lines.Height(i));
    out.descent = m_lines.Descent(i);
    out.startsParagraph = line.StartsParagraph();
    return out;
}

size_t CwTranscriptParagraph::LinesStartingBy(long pos) const {
    const long relative = pos - GetRange().GetStart();
    if (!m_ownLines)
        return size_t(std::upper_bound(m_cachedLines.begin(), m_cachedLines.end(), relative,
                                       [](long p, const wxRichTextLine* line) {
                                           return p < line->GetRange().GetStart();
                                       }) -
                      m_cachedLines.begin());
    return m_lines.StartingBy(relative);
}

size_t CwTranscriptParagraph::DisplayLineIndexAt(long pos) const {
    const size_t n = LinesStartingBy(pos);
    return n > 0 ? n - 1 : 0;
}

wxRichTextRange CwTranscriptParagraph::LineParagraphAt(long pos) const {
    const long base = GetRange().GetStart();
    if (!m_ownLines || !m_holdsLines || m_lines.Empty())
        return GetRange();
    size_t first = DisplayLineIndexAt(pos);
    while (first > 0 && !m_lines[first].StartsParagraph())
        --first;
    size_t next = DisplayLineIndexAt(pos) + 1;
    while (next < m_lines.Count() && !m_lines[next].StartsParagraph())
        ++next;
    const long end = next < m_lines.Count() ? base + long(m_lines[next].start) - 1 : GetRange().GetEnd();
    return wxRichTextRange(base + long(m_lines[first].start), end);
}

bool CwTranscriptParagraph::DisplayLineEmpty(size_t i) const {
    if (!m_ownLines)
        return i < m_cachedLines.size() && m_cachedLines[i]->GetRange().GetLength() <= 0;
    if (i >= m_lines.Count())
        return false;
    if (i + 1 < m_lines.Count())
        return m_lines.BreakFollows(i) && m_lines[i + 1].start == m_lines[i].start + 1;
    return long(m_lines[i].start) >= GetRange().GetLength() - 1;
}

size_t CwTranscriptParagraph::LineReaching(int y) const {
    return m_lines.Reaching(y - GetPosition().y);
}

int CwTranscriptParagraph::DisplayLineTopAt(long pos) const {
    const size_t n = LinesStartingBy(pos);
    if (n == 0)
        return -1;
    return m_ownLines ? GetPosition().y + m_lines.Y(n - 1) : m_cachedLines[n - 1]->GetAbsolutePosition().y;
}

void CwTranscriptParagraph::CloseLines() {
    if (m_hiddenBlocks.empty())
        return;
    const size_t lines = std::min(m_lineCount, m_openTo * m_perBlock) - m_openFrom * m_perBlock;
    const size_t blocks = (m_lineCount + m_perBlock - 1) / m_perBlock;
    if (m_cachedLines.size() != blocks - m_hiddenBlocks.size() + lines) {
        // The toolkit cleared its lines meanwhile: the blocks put aside are all that is left.
        for (wxRichTextLine* line : m_hiddenBlocks)
            delete line;
        m_hiddenBlocks.clear();
        m_openFrom = m_openTo = 0;
        return;
    }
    std::vector<wxRichTextLine*> closed(m_cachedLines.begin(), m_cachedLines.begin() + long(m_openFrom));
    for (size_t i = m_openFrom; i < m_openFrom + lines; ++i)
        delete m_cachedLines[i];
    closed.insert(closed.end(), m_hiddenBlocks.begin(), m_hiddenBlocks.end());
    closed.insert(closed.end(), m_cachedLines.begin() + long(m_openFrom + lines), m_cachedLines.end());
    m_cachedLines.clear();
    for (wxRichTextLine* line : closed)
        m_cachedLines.push_back(line);
    m_hiddenBlocks.clear();
    m_openFrom = m_openTo = 0;
}

void CwTranscriptParagraph::OpenLinesBetween(int top, int bottom) {
    if (!LinesInBlocks() || m_lines.Empty() || m_lines.Count() != m_lineCount)
        return;
    const size_t blocks = (m_lineCount + m_perBlock - 1) / m_perBlock;
    const size_t first = std::min(LineReaching(top), m_lines.Count() - 1);
    const size_t last = m_lines.StartingAbove(bottom - GetPosition().y);
    // Enough blocks for a few pages about the band; never thousands.
    constexpr size_t kMostBlocks = 64;
    const size_t from = first / m_perBlock;
    const size_t to = std::min({blocks, std::max(from + 1, (last + m_perBlock - 1) / m_perBlock), from + kMostBlocks});
    if (from == m_openFrom && to == m_openTo)
        return;
    CloseLines();
    if (m_cachedLines.size() != blocks)
        return;
    std::vector<wxRichTextLine*> open;
    open.reserve(blocks - (to - from) + (to - from) * m_perBlock);
    for (size_t b = 0; b < from; ++b)
        open.push_back(m_cachedLines[b]);
    for (size_t i = from * m_perBlock; i < std::min(m_lineCount, to * m_perBlock); ++i) {
        const DisplayLine shown = DisplayLineAt(i);
        auto* line = new wxRichTextLine(this);
        line->SetRange(shown.range);
        line->SetPosition(shown.position);
        line->SetSize(shown.size);
        line->SetDescent(shown.descent);
        open.push_back(line);
    }
    for (size_t b = from; b < to; ++b)
        m_hiddenBlocks.push_back(m_cachedLines[b]);
    for (size_t b = to; b < blocks; ++b)
        open.push_back(m_cachedLines[b]);
    m_cachedLines.clear();
    for (wxRichTextLine* line : open)
        m_cachedLines.push_back(line);
    m_openFrom = from;
    m_openTo = to;
}



int CwTranscriptParagraph::HitTest(wxDC& dc, wxRichTextDrawingContext& context, const wxPoint& pt,
                                   long& textPosition, wxRichTextObject** obj, wxRichTextObject** contextObj,
                                   int flags) {
    if (!m_ownLines || m_cachedLines.empty())
        return wxRichTextParagraph::HitTest(dc, context, pt, textPosition, obj, contextObj, flags);
    // The toolkit takes the first line that reaches down to the point.
    const size_t at = LineReaching(pt.y);
    std::optional<LinesShown> shown;
    if (m_perBlock > 1)
        shown.emplace(*this, at, at + 1);
    const int hit = wxRichTextParagraph::HitTest(dc, context, pt, textPosition, obj, contextObj, flags);
    shown.reset();
    // A line drawn in visual order finds the character drawn under the point.
    if (DrawsLines() && at < m_lines.Count() && hit != wxRICHTEXT_HITTEST_NONE) {
        const DisplayLine line = DisplayLineAt(at);
        const int top = GetPosition().y + line.position.y;
        const CwParagraphDirection direction(m_lines[at].RightToLeft());
        const std::vector<VisualPiece> pieces =
            pt.y >= top && pt.y < top + line.size.y ? VisualOrder(dc, context, at, GetPosition().x + line.position.x)
                                                    : std::vector<VisualPiece>();
        if (!pieces.empty()) {
            const int left = pieces.front().x, right = pieces.back().x + pieces.back().width;
            const int x = std::clamp(pt.x, left, std::max(left, right - 1));
            const VisualPiece* piece = &pieces.back();
            for (const VisualPiece& p : pieces)
                if (x < p.x + p.width) {
                    piece = &p;
                    break;
                }
            const std::vector<int> offsets = ReadingOffsets(*piece);
            const int read = piece->rightToLeft ? piece->x + piece->width - 1 - x : x - piece->x;
            // Characters that continue a cluster take no width and are passed over.
            size_t k = 0;
            const size_t n = offsets.size() - 1;
            while (k + 1 < n && offsets[k + 1] <= read)
                ++k;
            const bool before = read < (offsets[k] + offsets[k + 1]) / 2;
            if (!before)
                while (k + 1 < n && offsets[k + 2] == offsets[k + 1])
                    ++k;
            textPosition = piece->start + long(k);
            if (obj)
                *obj = piece->child;
            const int outside = pt.x < left || pt.x >= right ? wxRICHTEXT_HITTEST_OUTSIDE : 0;
            return (hit & ~(wxRICHTEXT_HITTEST_BEFORE | wxRICHTEXT_HITTEST_AFTER | wxRICHTEXT_HITTEST_ON |
                            wxRICHTEXT_HITTEST_OUTSIDE)) |
                   (before ? wxRICHTEXT_HITTEST_BEFORE : wxRICHTEXT_HITTEST_AFTER) | outside;
        }
    }
    // Past the end of an empty line, as past the end of the toolkit's empty paragraph: the
    // position before it.
    const long start = GetRange().GetStart();
    if ((hit & wxRICHTEXT_HITTEST_AFTER) && (hit & wxRICHTEXT_HITTEST_OUTSIDE) && at > 0 && m_lines.BreakFollows(at) &&
        m_lines[at + 1].start == m_lines[at].start + 1 && textPosition == start + long(m_lines[at].start))
        textPosition -= 1;
    return hit;
}

bool CwTranscriptParagraph::FindPosition(wxDC& dc, wxRichTextDrawingContext& context, long index, wxPoint& pt,
                                         int* height, bool forceLineStart) {
    if (!m_ownLines || m_cachedLines.empty() || index < GetRange().GetStart() || index > GetRange().GetEnd())
        return wxRichTextParagraph::FindPosition(dc, context, index, pt, height, forceLineStart);
    const long relative = index - GetRange().GetStart();
    const size_t at = DisplayLineIndexAt(index);
    // A line break stands where the toolkit's paragraph end does: at the start of what follows.
    if (m_lines.BreakFollows(at) && relative == long(m_lines[at + 1].start) - 1) {
        const DisplayLine next = DisplayLineAt(at + 1);
        pt = GetPosition() + next.position;
        if (height)
            *height = next.size.y;
        return true;
    }
    // In a line drawn in visual order, the caret after a character stands at its end as drawn.
    if (DrawsLines() && !(forceLineStart && relative == m_lines.End(at))) {
        const DisplayLine line = DisplayLineAt(at);
        const CwParagraphDirection direction(m_lines[at].RightToLeft());
        for (const VisualPiece& piece : VisualOrder(dc, context, at, GetPosition().x + line.position.x))
            if (index >= piece.start && index < piece.end) {
                const int read = ReadingOffsets(piece)[size_t(index + 1 - piece.start)];
                pt = wxPoint(piece.rightToLeft ? piece.x + piece.width - read : piece.x + read,
                             GetPosition().y + line.position.y);
                if (height)
                    *height = line.size.y;
                return true;
            }
    }
    if (m_perBlock <= 1)
        return wxRichTextParagraph::FindPosition(dc, context, index, pt, height, forceLineStart);
    // The line, and the next for a position at its end shown at the next line's start.
    const LinesShown shown(*this, at, at + 2);
    return wxRichTextParagraph::FindPosition(dc, context, index, pt, height, forceLineStart);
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
        if (!dynamic_cast<wxRichTextPlainText*>(node->GetData()) && !dynamic_cast<CwTextRun*>(node->GetData()))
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

bool CwTranscriptParagraph::RightToLeft() const {
    // Looked for among the first few thousand characters; past them it is taken as left to right.
    long looked = 0;
    for (auto node = m_children.GetFirst(); node && looked < kPieceChars; node = node->GetNext()) {
        if (dynamic_cast<CwRepeatRun*>(node->GetData()) || dynamic_cast<CwNarrowText*>(node->GetData())) {
            looked += node->GetData()->GetRange().GetLength(); // ASCII: a letter there is left to right
            if (auto* narrow = dynamic_cast<CwNarrowText*>(node->GetData()))
                for (size_t i = 0; i < narrow->Bytes().size() && i < size_t(kPieceChars); ++i)
                    if (CwParagraphDirection::LeftToRight(wchar_t(narrow->Bytes()[i])))
                        return false;
            continue;
        }
        if (auto* styled = dynamic_cast<CwStyledText*>(node->GetData())) {
            for (long i = 0; i < styled->Length() && looked < kPieceChars; ++i, ++looked) {
                const wchar_t c = styled->CharAt(i);
                if (CwParagraphDirection::RightToLeft(c))
                    return true;
                if (CwParagraphDirection::LeftToRight(c))
                    return false;
            }
            continue;
        }
        auto* text = dynamic_cast<wxRichTextPlainText*>(node->GetData());
        if (!text)
            continue;
        const wxString& value = text->GetText();
        for (size_t i = 0; i < value.length() && looked < kPieceChars; ++i, ++looked) {
            const wchar_t c = value[i];
            if (CwParagraphDirection::RightToLeft(c))
                return true;
            if (CwParagraphDirection::LeftToRight(c))
                return false;
        }
    }
    return false;
}

bool CwTranscriptParagraph::Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                                 const wxRichTextSelection& selection, const wxRect& rect, int descent,
                                 int style) {
    if (DrawsLines()) {
        // As last laid out: the direction found then holds (it is looked for child by child).
        const CwParagraphDirection direction(m_laidOutRightToLeft);
        return DrawLines(dc, context, range, selection, rect, style);
    }
    const CwParagraphDirection direction(RightToLeft());
    if (m_ownLines && m_perBlock > 1 && !m_cachedLines.empty()) {
        // The toolkit draws the lines in view, not the blocks standing for them.
        const size_t first = LineReaching(rect.y);
        const size_t last = m_lines.StartingAbove(rect.y + rect.height - GetPosition().y);
        const LinesShown shown(*this, first, last);
        return wxRichTextParagraph::Draw(dc, context, range, selection, rect, descent, style);
    }
    return wxRichTextParagraph::Draw(dc, context, range, selection, rect, descent, style);
}

// Draws the lines in rect as the toolkit's paragraph draws them, each from the children that
// hold its characters; a paragraph of lines has as many lines and children as its reply has
// lines and styled runs, and the toolkit walks them all from the first for every line drawn.
bool CwTranscriptParagraph::DrawLines(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
                                      const wxRichTextSelection& selection, const wxRect& rect, int style) {
    const wxPoint origin = GetPosition();
    const long base = GetRange().GetStart();
    for (size_t i = LineReaching(rect.y); i < m_lines.Count(); ++i) {
        const DisplayLine line = DisplayLineAt(i);
        const wxPoint linePosition = line.position + origin;
        if (linePosition.y > rect.y + rect.height)
            break;
        const wxRichTextRange lineRange(line.range.GetStart() + base, line.range.GetEnd() + base);
        if (lineRange.IsOutside(range))
            continue;
        const CwParagraphDirection direction(m_lines[i].RightToLeft());
        const int maxDescent = line.descent;
        if (const std::vector<VisualPiece> pieces = VisualOrder(dc, context, i, linePosition.x); !pieces.empty()) {
            for (const VisualPiece& piece : pieces) {
                const wxRichTextRange pieceRange(piece.start, piece.end - 1);
                const wxRect pieceRect(piece.x, linePosition.y, piece.width, line.size.y);
                // A piece the selection cuts is drawn in parts, each where its characters stand
                // in the piece (its first at the right when it reads right to left), as the
                // toolkit draws a text the selection cuts.
                std::vector<long> cuts;
                const wxRichTextRangeArray selected =
                    selection.IsValid() ? selection.GetSelectionForObject(piece.child) : wxRichTextRangeArray();
                for (size_t s = 0; s < selected.GetCount(); ++s)
                    for (const long cut : {selected[s].GetStart(), selected[s].GetEnd() + 1})
                        if (cut > piece.start && cut < piece.end)
                            cuts.push_back(cut);
                if (cuts.empty()) {
                    piece.child->Draw(dc, context, pieceRange, selection, pieceRect, maxDescent, style);
                    continue;
                }
                std::sort(cuts.begin(), cuts.end());
                cuts.insert(cuts.begin(), piece.start);
                cuts.push_back(piece.end);
                const std::vector<int> offsets = ReadingOffsets(piece);
                for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                    if (cuts[k + 1] <= cuts[k])
                        continue;
                    const int from = offsets[size_t(cuts[k] - piece.start)];
                    const int to = offsets[size_t(cuts[k + 1] - piece.start)];
                    const int left = piece.rightToLeft ? piece.x + piece.width - to : piece.x + from;
                    const wxRichTextRange partRange(cuts[k], cuts[k + 1] - 1);
                    piece.child->Draw(dc, context, partRange, selection,
                                      wxRect(left, linePosition.y, to - from, line.size.y), maxDescent, style);
                }
            }
            continue;
        }
        wxPoint objectPosition = linePosition;
        size_t c = std::upper_bound(m_drawnStarts.begin(), m_drawnStarts.end(), lineRange.GetStart()) -
                   m_drawnStarts.begin();
        c = c > 0 ? c - 1 : 0;
        for (; c < m_drawn.size(); ++c) {
            wxRichTextObject* child = m_drawn[c]->GetData();
            if (child->GetRange().GetStart() > lineRange.GetEnd())
                break;
            if (child->IsFloating() || child->GetRange().GetLength() <= 0 || child->GetRange().IsOutside(lineRange))
                continue;
            wxRichTextRange objectRange(child->GetRange());
            objectRange.LimitTo(lineRange);
            wxSize objectSize;
            // The last child on the line places nothing after it: it is not measured (a line of
            // a paragraph of lines lies mostly in one child, and measuring it cost what drawing it did).
            const bool last = c + 1 >= m_drawn.size() || m_drawn[c + 1]->GetData()->GetRange().GetStart() > lineRange.GetEnd();
            if (last) {
                objectSize.x = std::max(0, linePosition.x + line.size.x - objectPosition.x);
            } else {
                int childDescent = 0;
                child->GetRangeSize(objectRange, objectSize, childDescent, dc, context, wxRICHTEXT_UNFORMATTED,
                                    objectPosition);
            }
            const wxRect childRect(objectPosition, wxSize(objectSize.x, line.size.y));
            child->Draw(dc, context, objectRange, selection, childRect, maxDescent, style);
            objectPosition.x += objectSize.x;
        }
    }
    return true;
}

bool CwTranscriptParagraph::DrawsLines() const {
    return m_ownLines && m_holdsLines && m_drawn.size() == m_children.GetCount() && !m_drawn.empty() &&
           m_drawn.back() == m_children.GetLast();
}

std::vector<CwTranscriptParagraph::VisualPiece>
CwTranscriptParagraph::VisualOrder(wxDC& dc, wxRichTextDrawingContext& context, size_t i, int x) const {
    std::vector<VisualPiece> pieces;
    if (i >= m_lines.Count() || DisplayLineEmpty(i))
        return pieces;
    const long base = GetRange().GetStart();
    const long from = base + long(m_lines[i].start), to = base + m_lines.End(i) + 1;
    // The line's styled runs, in logical order.
    size_t c = std::upper_bound(m_drawnStarts.begin(), m_drawnStarts.end(), from) - m_drawnStarts.begin();
    for (c = c > 0 ? c - 1 : 0; c < m_drawn.size(); ++c) {
        wxRichTextObject* child = m_drawn[c]->GetData();
        const wxRichTextRange r = child->GetRange();
        if (r.GetStart() >= to)
            break;
        if (child->IsFloating() || r.GetLength() <= 0 || r.GetEnd() < from)
            continue;
        const long a = std::max(from, r.GetStart()), b = std::min(to, r.GetEnd() + 1);
        auto* styled = dynamic_cast<CwStyledText*>(child);
        if (!styled) {
            pieces.push_back({child, a, b, false, 0, 0});
            continue;
        }
        const auto& runs = styled->Runs();
        size_t k = size_t(std::upper_bound(runs.begin(), runs.end(), a - r.GetStart(),
                                           [](long at, const CwStyledText::Run& run) { return at < long(run.start); }) -
                          runs.begin());
        for (k = k > 0 ? k - 1 : 0; k < runs.size() && r.GetStart() + long(runs[k].start) < b; ++k) {
            const long ra = std::max(a, r.GetStart() + long(runs[k].start));
            const long rb = std::min(b, r.GetStart() + styled->RunEnd(k));
            if (rb > ra)
                pieces.push_back({child, ra, rb, false, 0, 0});
        }
    }
    if (pieces.size() < 2)
        return {};
    std::wstring text;
    text.reserve(size_t(to - from));
    for (const VisualPiece& p : pieces) {
        if (auto* styled = dynamic_cast<CwStyledText*>(p.child)) {
            for (long k = p.start; k < p.end; ++k)
                text += styled->CharAt(k - p.child->GetRange().GetStart());
        } else {
            for (wxUniChar ch : p.child->GetTextForRange(wxRichTextRange(p.start, p.end - 1)))
                text += wchar_t(ch.GetValue());
        }
    }
    std::vector<uint8_t> levels;
    if (text.size() != size_t(to - from) || std::none_of(text.begin(), text.end(), CwParagraphDirection::RightToLeft) ||
        !cw_platform::BidiLevels(text.data(), text.size(), m_lines[i].RightToLeft(), levels))
        return {};
    // Each run cut where its level changes, then reordered as the bidirectional algorithm
    // reorders a line: from the highest level down to the lowest odd one, each sequence at that
    // level or above reversed.
    std::vector<VisualPiece> split;
    std::vector<uint8_t> splitLevels;
    uint8_t highest = 0, lowestOdd = UINT8_MAX;
    for (const VisualPiece& p : pieces)
        for (long a = p.start; a < p.end;) {
            const uint8_t level = levels[size_t(a - from)];
            long b = a + 1;
            while (b < p.end && levels[size_t(b - from)] == level)
                ++b;
            split.push_back({p.child, a, b, (level & 1) != 0, 0, 0});
            splitLevels.push_back(level);
            highest = std::max(highest, level);
            if (level & 1)
                lowestOdd = std::min(lowestOdd, level);
            a = b;
        }
    for (int level = highest; level >= int(lowestOdd); --level)
        for (size_t k = 0; k < split.size();) {
            if (splitLevels[k] < level) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < split.size() && splitLevels[e] >= level)
                ++e;
            std::reverse(split.begin() + long(k), split.begin() + long(e));
            std::reverse(splitLevels.begin() + long(k), splitLevels.begin() + long(e));
            k = e;
        }
    for (VisualPiece& p : split) {
        wxSize size;
        int descent = 0;
        p.child->GetRangeSize(wxRichTextRange(p.start, p.end - 1), size, descent, dc, context, wxRICHTEXT_UNFORMATTED,
                              wxPoint(x, 0));
        p.x = x;
        p.width = size.x;
        x += size.x;
    }
    return split;
}

std::vector<int> CwTranscriptParagraph::ReadingOffsets(const VisualPiece& piece) const {
    const long base = GetRange().GetStart(), n = piece.end - piece.start;
    std::vector<int> offsets(size_t(n) + 1, 0);
    long sum = 0;
    const bool measured = piece.end - base <= m_advances.MeasuredEnd();
    for (long k = 0; k < n; ++k) {
        if (measured) {
            const long at = piece.start - base + k;
            const Piece& advances = m_advances.Pieces()[m_advances.PieceAt(at)];
            sum += m_advances.Advance(advances, at - advances.start);
        } else {
            sum += 1;
        }
        offsets[size_t(k) + 1] = int(std::min<long>(sum, INT_MAX / 4));
    }
    // Fitted to the width as drawn, which may differ from the advances by a pixel or two.
    if (sum > 0)
        for (int& o : offsets)
            o = int(long(o) * piece.width / sum);
    return offsets;
}

bool CwTranscriptParagraph::Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect,
                                   const wxRect& parentRect, int style) {
    CloseLines();
    m_laidOutRightToLeft = RightToLeft();
    const CwParagraphDirection direction(m_laidOutRightToLeft);
    const bool plain = PlainLeftAligned();
    long length = 0;
    bool kept = false; // some child keeps its characters other than as text
    for (auto node = m_children.GetFirst(); node; node = node->GetNext()) {
        length += node->GetData()->GetRange().GetLength();
        kept = kept || dynamic_cast<CwTextRun*>(node->GetData());
    }
    if (!plain || (length <= kOwnLayoutChars && !kept && !m_holdsLines)) {
        if (m_ownLines) {
            m_lines.Clear();
            m_lineCount = 0;
        }
        m_ownLines = false;
        // A right-to-left paragraph stands at the right edge unless its style places it.
        wxRichTextAttr& own = GetAttributes();
        const bool alignRight = m_laidOutRightToLeft && (!own.HasAlignment() || own.GetAlignment() == wxTEXT_ALIGNMENT_LEFT ||
                                                         own.GetAlignment() == wxTEXT_ALIGNMENT_DEFAULT);
        const bool hadAlignment = own.HasAlignment();
        const wxTextAttrAlignment oldAlignment = own.GetAlignment();
        if (alignRight)
            own.SetAlignment(wxTEXT_ALIGNMENT_RIGHT);
        const bool laid = wxRichTextParagraph::Layout(dc, context, rect, parentRect, style);
        if (alignRight) {
            own.SetAlignment(oldAlignment);
            if (!hadAlignment)
                own.SetFlags(own.GetFlags() & ~wxTEXT_ATTR_ALIGNMENT);
            // It takes the whole width: laid out again at the width of its text, it would
            // stand at the left.
            SetMaxSize(wxSize(std::max(GetMaxSize().x, rect.width), GetMaxSize().y));
        }
        if (!plain || !HasOverflowingLine(dc, rect))
            return laid;
    }
    LayoutOwnWay(dc, rect);
    return true;
}

CwTranscriptParagraph::Font& CwTranscriptParagraph::FontFor(wxDC& dc, std::vector<Font>& fonts,
                                                            const wxRichTextAttr* own) const {
    for (size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i].attr == *own) {
            if (m_fontAskedFirst == SIZE_MAX)
                m_fontAskedFirst = i;
            return fonts[i];
        }
    if (m_fontAskedFirst == SIZE_MAX)
        m_fontAskedFirst = fonts.size();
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
}

long CwTranscriptParagraph::Measure(wxDC& dc, const SpanList& spans, std::vector<Font>& fonts) {
    long total = spans.empty() ? 0 : spans.back().start + spans.back().length;
    auto fontFor = [&](const wxRichTextAttr* own) -> Font& { return FontFor(dc, fonts, own); };
    auto spanAt = [&](long pos) {
        return std::upper_bound(spans.begin(), spans.end(), pos,
                                [](long p, const Span& s) { return p < s.start; }) -
               spans.begin() - 1;
    };
    auto textHash = [](const Span& span, long from, long n) {
        return span.text      ? HashText(span.text + from, size_t(n))
               : span.styled ? HashChars([&span, from](size_t i) { return span.At(from + long(i)); }, size_t(n))
               : span.bytes  ? HashText(span.bytes + from, size_t(n))
                            : HashRepeat(span.repeated, n);
    };
    // Pieces that end before the first changed position are known good; the rest are kept
    // while their text and font are still those measured (a reply's last line written again
    // in its final form is not measured twice).
    const long from = std::min(m_unchangedBefore, total);
    const CwAdvanceStore::PieceList& pieces = m_advances.Pieces();
    size_t keep = m_advances.PieceAt(from);
    for (; keep < pieces.size(); ++keep) {
        const Piece& piece = pieces[keep];
        if (piece.start + piece.length > total)
            break;
        const long s = spanAt(piece.start);
        if (s < 0 || piece.start + piece.length > spans[s].start + spans[s].length)
            break;
        const Span& span = spans[size_t(s)];
        if (uint32_t(fontFor(span.attr).id) != m_advances.MetricsOf(piece).font)
            break;
        if (textHash(span, piece.start - span.start, piece.length) != piece.hash)
            break;
        // A piece that ended with its text, which has grown since, is measured again with what
        // follows: the text streamed in deltas is then cut into the pieces it would be cut into
        // whole, and measures as it does laid out afresh (and the text appended may continue
        // the cluster the piece ended with).
        const long end = piece.start + piece.length - span.start;
        if (piece.openEnd && span.IsText() && end < span.length)
            break;
    }
    // The piece holding the first change keeps the advances of its lines before the change:
    // a line written again (a code block's row in its frame, say) is shaped alone, not again
    // with the lines before it in its piece. A line break is shaped as a blank, which joins
    // nothing across it.
    if (keep < pieces.size() && pieces[keep].start < from) {
        const Piece& piece = pieces[keep];
        const long s = spanAt(piece.start);
        if (s >= 0 && spans[size_t(s)].IsText() && fontFor(spans[size_t(s)].attr).id == m_advances.MetricsOf(piece).font) {
            const Span& span = spans[size_t(s)];
            const long spanEnd = span.start + span.length;
            long cut = std::min({from, piece.End(), spanEnd});
            while (cut > piece.start && span.At(cut - 1 - span.start) != L'\n')
                --cut;
            if (cut > piece.start &&
                m_advances.CutPiece(keep, cut - piece.start, textHash(span, piece.start - span.start, cut - piece.start),
                                    cut == spanEnd))
                ++keep;
        }
    }
    m_advances.KeepPieces(keep);
    const long measured = m_advances.MeasuredEnd();
    // Measure the rest, in pieces aligned to each child's start. The pieces of a stretch are
    // planned first and shaped together (the shaper takes several at once), then kept in order.
    struct Planned {
        Piece piece;
        size_t font = 0;          // in fonts
        wxString chunk;           // its text; empty for a run of one character
        bool run = false;         // a run's piece, its advances worked out from the run's width
        std::vector<long> breaks; // where it holds line breaks, shaped as blanks
        bool alike = false;
        size_t job = SIZE_MAX; // in jobs, when shaped
        const Span* span = nullptr;
        std::wstring shapedAs; // the key its shaping is remembered by, when it is
        std::vector<int> known; // shaped before: each advance times two, plus one where it
                                // continues a cluster
        // Empties it, keeping its room.
        void Reset() {
            piece = Piece{};
            font = 0;
            chunk.clear();
            run = false;
            breaks.clear();
            alike = false;
            job = SIZE_MAX;
            span = nullptr;
            shapedAs.clear();
            known.clear();
        }
    };
    // What planning and keeping a piece takes, kept from piece to piece and layout to layout
    // (GUI thread only): made anew for each piece and dropped, a step's texts and advances
    // would leave the heap in holes between what the layout keeps, which stay resident.
    struct Scratch {
        std::vector<Planned> planned;
        std::vector<uint16_t> advances;
        std::vector<int> remembered;
        wxArrayInt widths;
    };
    static Scratch scratch;
    // Shared with the workers, this many pieces are shaped together (about half a megabyte of
    // text); below that length one at a time, which the shaper does on this thread alone.
    const size_t plannedPieces = total >= kSharedShapingChars ? 32 : 1;
    // The workers come with the DC the control measures through.
    auto* measuring = plannedPieces > 1 ? dynamic_cast<CwExtentCachingDC*>(&dc) : nullptr;
    cw_platform::ShapingWorkers* workers = measuring ? measuring->Workers() : nullptr;
    // The planned pieces are the first of these.
    std::vector<Planned>& planned = scratch.planned;
    size_t plannedCount = 0;
    std::vector<wxString> marked; // texts shaped behind their direction's mark
    std::vector<cw_platform::ShapeJob> jobs;
    // The jobs point into these: they must not move.
    if (planned.size() < plannedPieces)
        planned.resize(plannedPieces);
    marked.reserve(plannedPieces);
    wxArrayInt& widths = scratch.widths;
    std::vector<uint16_t>& advances = scratch.advances;
    // A short piece shaped on this thread is remembered in the measuring DC's cache: the rows
    // and lines a reply repeats (a list item, a code block's frame) are shaped once.
    auto* caching = plannedPieces == 1 ? dynamic_cast<CwExtentCachingDC*>(&dc) : nullptr;
    double userScaleX = 1, userScaleY = 1;
    dc.GetUserScale(&userScaleX, &userScaleY);
    std::vector<int>& remembered = scratch.remembered;
    std::vector<std::pair<cw_layout::Cells*, bool>> cells; // of fonts: where they are told, once asked
    auto keepPlanned = [&] {
        cw_platform::ShapeTextAdvancesBatch(ShaperContext(dc), jobs.data(), jobs.size(), workers,
                                            total >= kAllWorkersChars ? UINT_MAX : kFewWorkers);
        for (size_t k = 0; k < plannedCount; ++k) {
            Planned& plan = planned[k];
            Piece& piece = plan.piece;
            const long n = piece.length;
            if (plan.run) { // measured as it was planned
                m_advances.AddAlike(piece);
                continue;
            }
            advances.clear();
            int before = 0;
            // Shaped in one go, each character's own advance in logical order (the toolkit's
            // partial extents are per glyph cluster, in visual order); a run of one
            // character has no clusters or directions to tell apart, and comes again.
            cw_platform::ShapeJob* job = plan.job < jobs.size() ? &jobs[plan.job] : nullptr;
            const size_t skip = job ? job->length - size_t(n) : 0; // the mark's advance
            if (plan.known.size() == size_t(n)) {
                for (long i = 0; i < n; ++i) {
                    const int known = plan.known[size_t(i)];
                    advances.push_back(uint16_t(known >> 1));
                    before += advances.back();
                    if (known & 1)
                        m_advances.AddJoin(piece.start + i);
                }
            } else if (job && job->ok && job->advances.size() == size_t(n) + skip) {
                remembered.clear();
                for (long i = 0; i < n; ++i) {
                    advances.push_back(uint16_t(std::clamp(job->advances[skip + size_t(i)], 0, 0xffff)));
                    before += advances.back();
                    const bool continues = job->continues[skip + size_t(i)];
                    if (continues)
                        m_advances.AddJoin(piece.start + i);
                    remembered.push_back(int(advances.back()) * 2 + (continues ? 1 : 0));
                }
                if (caching && !plan.shapedAs.empty())
                    caching->Cache().StorePartial(
                        caching->Cache().FontKey(fonts[plan.font].font, userScaleX, userScaleY), plan.shapedAs,
                        remembered);
            } else {
                widths.clear();
                dc.SetFont(fonts[plan.font].font);
                {
                    // The advances are kept here; only a piece that may well come again (one
                    // character repeated) is worth remembering in the measuring DC too.
                    auto* measuring = dynamic_cast<CwExtentCachingDC*>(&dc);
                    if (measuring)
                        measuring->Cache().KeepPartials(plan.alike);
                    dc.GetPartialTextExtents(plan.chunk, widths);
                    if (measuring)
                        measuring->Cache().KeepPartials(true);
                }
                for (long i = 0; i < n; ++i) {
                    const int at = size_t(i) < widths.size() ? widths[i] : before;
                    advances.push_back(uint16_t(std::clamp(at - before, 0, 0xffff)));
                    before = std::max(before, at);
                }
            }
            // Blanks drawn at a width of their own (a code row ending on its border's pixel).
            bool padded = false;
            if (const CwStyledText* styled = plan.span ? plan.span->styled : nullptr; styled && !styled->Pads().empty()) {
                const long first = plan.span->styledAt + piece.start - plan.span->start;
                auto pad = std::lower_bound(styled->Pads().begin(), styled->Pads().end(), first,
                                            [](const CwStyledText::Pad& p, long at) { return long(p.at) < at; });
                for (; pad != styled->Pads().end() && long(pad->at) < first + n; ++pad) {
                    uint16_t& advance = advances[size_t(long(pad->at) - first)];
                    before += int(pad->width) - int(advance);
                    advance = pad->width;
                    padded = true;
                }
            }
            // Advances the total reproduces (one character repeated, or text in a fixed-pitch
            // font) are kept as the total alone.
            auto fromTotal = [&] {
                for (long i = 0; i < n; ++i)
                    if (((i + 1) * before + n / 2) / n - (i * before + n / 2) / n != advances[size_t(i)])
                        return false;
                return true;
            };
            if (!padded && (plan.alike || fromTotal())) {
                piece.total = before;
                piece.alike = true;
                m_advances.AddAlike(piece);
            } else {
                m_advances.Add(piece, advances);
            }
        }
        plannedCount = 0;
        marked.clear();
        jobs.clear();
    };
    long pos = measured;
    for (long s = spanAt(pos); pos < total && s >= 0 && size_t(s) < spans.size(); ++s) {
        const Span& span = spans[size_t(s)];
        const size_t fontIndex = size_t(&fontFor(span.attr) - fonts.data());
        dc.SetFont(fonts[fontIndex].font);
        while (pos < span.start + span.length) {
            const long inSpan = pos - span.start;
            const long pieceEnd =
                cw_layout::PieceEnd([&span](long i) { return char32_t(uint32_t(span.At(i))); }, inSpan,
                                    span.length, span.IsText());
            const long n = pieceEnd - inSpan;
            Font& font = fonts[fontIndex];
            // The job's text lies in the planned piece, which stays where it is until kept.
            Planned& plan = planned[plannedCount++];
            plan.Reset();
            plan.piece.start = int32_t(pos);
            plan.piece.length = int32_t(n);
            plan.piece.hash = textHash(span, inSpan, n);
            plan.piece.metrics = m_advances.MetricsFor(uint32_t(font.id), font.height, font.descent);
            plan.piece.openEnd = pieceEnd == span.length;
            plan.font = fontIndex;
            plan.span = &span;
            pos += n;
            if (!span.IsText()) {
                if (font.repeated != span.repeated) {
                    font.repeated = span.repeated;
                    font.repeated1024 = CwRepeatRun::MeasureWidthOf1024(dc, font.font, span.repeated);
                }
                // Advances as the run itself reports them: pieces start a multiple of 1024
                // characters into it, so the sums agree to the pixel.
                plan.piece.total = font.repeated1024;
                plan.piece.alike = true;
                plan.piece.per1024 = true;
                plan.run = true;
            } else {
                span.CharsInto(inSpan, n, plan.chunk);
                // A line break would end the shaper's line: it is shaped as a blank, which joins
                // nothing across it either. Its advance is never part of a line (each ends
                // before its break), and a blank's keeps a fixed-pitch piece's advances alike.
                for (long i = 0; i < n; ++i)
                    if (span.At(inSpan + i) == L'\n')
                        plan.breaks.push_back(i);
                for (long b : plan.breaks)
                    plan.chunk[size_t(b)] = L' ';
                const wxStringCharType* text = plan.chunk.wx_str();
                plan.alike = n > 1 &&
                             std::all_of(text + 1, text + n, [c = text[0]](wxStringCharType x) { return x == c; });
            }
            // Text of characters one cell wide each in a fixed-pitch face measures as that many
            // cells, as the shaper would measure it.
            if (!plan.chunk.empty()) {
                if (cells.size() < fonts.size())
                    cells.resize(fonts.size(), {nullptr, false});
                auto& [found, asked] = cells[fontIndex];
                if (!asked)
                    found = CellsOf(dc, font.font);
                asked = true;
                if (found && AllOneCell(dc, font.font, *found, plan.chunk.wx_str(), n))
                    plan.known.assign(size_t(n), 2 * found->Width());
            }
            const Planned& placed = plan;
            if (const void* description =
                    placed.chunk.empty() || placed.alike || !placed.known.empty() ? nullptr : ShaperFont(font.font)) {
                cw_platform::ShapeJob job;
                // Shaped in the paragraph's direction, as it is drawn.
                const wchar_t mark = CwParagraphDirection::MarkFor(placed.chunk);
                if (caching && n <= kRememberedShapeChars) {
                    // Told apart from the DC's own partial extents by a noncharacter first.
                    plan.shapedAs.reserve(size_t(n) + 2);
                    plan.shapedAs += L'\xFFFF';
                    if (mark)
                        plan.shapedAs += mark;
                    plan.shapedAs.append(placed.chunk.wc_str(), size_t(n));
                    if (const std::vector<int>* known = caching->Cache().FindPartial(
                            caching->Cache().FontKey(font.font, userScaleX, userScaleY), plan.shapedAs))
                        plan.known = *known;
                }
                if (plan.known.empty()) {
                    if (mark) {
                        marked.push_back(wxString(mark) + placed.chunk);
                        job.text = marked.back().wc_str();
                        job.length = marked.back().length();
                    } else {
                        job.text = placed.chunk.wc_str();
                        job.length = size_t(n);
                    }
                    job.fontDescription = description;
                    plan.job = jobs.size();
                    jobs.push_back(std::move(job));
                }
            }
            if (plannedCount >= plannedPieces)
                keepPlanned();
        }
    }
    keepPlanned();
    // A batch's room goes back, and so does what an unusually long piece grew: a piece's own
    // stays for the next layout.
    planned.resize(1);
    constexpr size_t kKeptRoom = 2 * size_t(kPieceChars);
    auto fit = [](auto& values, size_t room) {
        if (values.capacity() > room)
            std::remove_reference_t<decltype(values)>().swap(values);
    };
    Planned& kept = planned.front();
    fit(kept.chunk, kKeptRoom);
    fit(kept.breaks, kKeptRoom);
    fit(kept.shapedAs, kKeptRoom);
    fit(kept.known, kKeptRoom);
    fit(advances, kKeptRoom);
    fit(remembered, kKeptRoom);
    if (widths.capacity() > kKeptRoom) {
        widths.Clear();
        widths.Shrink();
    }
    return std::min(measured, m_advances.MeasuredEnd());
}

wchar_t CwTranscriptParagraph::CharAt(const SpanList& spans, long pos) {
    // The last span starting at or before pos. Reads go mostly in order: the span read last,
    // or the next, answers most of them without a search.
    thread_local size_t last = 0;
    auto answers = [&](size_t i) {
        return i < spans.size() && spans[i].start <= pos && (i + 1 == spans.size() || spans[i + 1].start > pos);
    };
    long s = long(last);
    if (!answers(last)) {
        if (answers(last + 1))
            s = long(last + 1);
        else
            s = std::upper_bound(spans.begin(), spans.end(), pos, [](long p, const Span& sp) { return p < sp.start; }) -
                spans.begin() - 1;
    }
    if (s < 0)
        return 0;
    last = size_t(s);
    const Span& span = spans[size_t(s)];
    return span.IsText() ? span.At(pos - span.start) : span.repeated;
}

int CwTranscriptParagraph::DrawnExcess(wxDC& dc, const SpanList& spans, std::vector<Font>& fonts,
                                       long start, long end, int& trimmed, bool* measured) const {
    auto spanAt = [&](long pos) {
        return std::upper_bound(spans.begin(), spans.end(), pos,
                                [](long p, const Span& sp) { return p < sp.start; }) -
               spans.begin() - 1;
    };
    auto advances = [&](long from, long to) { return int(m_advances.Sum(from, to)); };
    // The blanks a line ends with may hang past the edge.
    long inkEnd = end;
    for (long s = spanAt(inkEnd - 1); inkEnd > start && s >= 0;) {
        const Span& span = spans[size_t(s)];
        const wchar_t c = span.IsText() ? span.At(inkEnd - 1 - span.start) : span.repeated;
        if (!BreaksAfter(c))
            break;
        if (--inkEnd <= span.start)
            --s;
    }
    trimmed = advances(start, inkEnd);
    int excess = 0;
    for (long s = std::max(0L, spanAt(start)); size_t(s) < spans.size() && spans[size_t(s)].start < inkEnd;
         ++s) {
        const Span& span = spans[size_t(s)];
        if (!span.text && !span.styled) // runs and narrow text are ASCII
            continue;
        const long a = std::max(start, long(span.start)), b = std::min(inkEnd, long(span.start) + span.length);
        if (b <= a)
            continue;
        if (span.text ? std::all_of(span.text + (a - span.start), span.text + (b - span.start), Plain)
                      : span.styled->AsciiBetween(span.styledAt + a - span.start, span.styledAt + b - span.start))
            continue;
        if (span.styled) {
            bool plain = true;
            for (long i = a; i < b && plain; ++i)
                plain = Plain(span.At(i - span.start));
            if (plain)
                continue;
        }
        dc.SetFont(FontFor(dc, fonts, span.attr).font);
        if (measured)
            *measured = true;
        wxCoord width = 0;
        dc.GetTextExtent(span.Chars(a - span.start, b - a), &width, nullptr);
        if (span.styled && !span.styled->Pads().empty()) {
            // Its blanks of a width of their own were measured at the face's.
            const long first = span.styledAt + a - span.start, last = first + b - a;
            const auto& pads = span.styled->Pads();
            auto pad = std::lower_bound(pads.begin(), pads.end(), first,
                                        [](const CwStyledText::Pad& p, long at) { return long(p.at) < at; });
            if (pad != pads.end() && long(pad->at) < last) {
                wxCoord blank = 0;
                dc.GetTextExtent(wxString(' '), &blank, nullptr);
                for (; pad != pads.end() && long(pad->at) < last; ++pad)
                    width += wxCoord(pad->width) - blank;
            }
        }
        excess += int(width) - advances(a, b);
    }
    return excess;
}

// Makes the spans of the children, keeping those of the first ones that stand unchanged where
// they stood.
void CwTranscriptParagraph::MakeSpans(wxDC& dc) {
    SpanList& spans = m_spans;
    std::vector<Font>& fonts = m_fonts;
    std::vector<size_t> fontOfStyle;
    size_t owner = 0;
    bool keeping = true;
    long offset = 0;
    m_drawn.clear();
    m_drawnStarts.clear();
    size_t lastFont = 0;
    for (auto node = m_children.GetFirst(); node; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        if (m_holdsLines) {
            m_drawn.push_back(node);
            m_drawnStarts.push_back(child->GetRange().GetStart());
        }
        auto* run = dynamic_cast<CwRepeatRun*>(child);
        auto* styled = run ? nullptr : dynamic_cast<CwStyledText*>(child);
        auto* narrow = run || styled ? nullptr : dynamic_cast<CwNarrowText*>(child);
        auto* text = run || styled || narrow ? nullptr : dynamic_cast<wxRichTextPlainText*>(child);
        const SpanOwner seen{child, offset,
                             run      ? run->Count()
                             : styled ? styled->Length()
                             : narrow ? narrow->Length()
                             : text   ? long(text->GetText().length())
                                      : 0,
                             styled   ? static_cast<const void*>(styled->Bytes().data())
                             : narrow ? static_cast<const void*>(narrow->Bytes().data())
                             : text   ? static_cast<const void*>(text->GetText().wx_str())
                                      : nullptr,
                             0};
        if (keeping && owner < m_spanOwners.size() && m_spanOwners[owner].SameAs(seen) &&
            seen.start + seen.length <= m_unchangedBefore) {
            // The first font asked for stays that of the first styled child.
            if (styled && seen.length > 0 && m_fontAskedFirst == SIZE_MAX)
                FontFor(dc, fonts, &styled->StyleAt(0));
            offset += seen.length;
            ++owner;
            continue;
        }
        if (keeping) {
            keeping = false;
            spans.resize(owner > 0 ? m_spanOwners[owner - 1].spansEnd : 0);
            m_spanOwners.resize(owner);
        }
        if (run && run->Count() > 0) {
            spans.push_back(
                {nullptr, int32_t(offset), int32_t(run->Count()), &run->GetAttributes(), run->Char()});
        } else if (styled && styled->Length() > 0) {
            // Runs whose styles differ in colour alone measure as one: a code block's frame and
            // code, say, are shaped together.
            fontOfStyle.clear();
            for (size_t st = 0; st < styled->StyleCount(); ++st)
                fontOfStyle.push_back(FontFor(dc, fonts, &styled->StyleAt(st)).id);
            for (size_t r = 0; r < styled->Runs().size(); ++r) {
                const long from = long(styled->Runs()[r].start), n = styled->RunEnd(r) - from;
                if (n <= 0)
                    continue;
                const size_t font = fontOfStyle[styled->Runs()[r].style];
                if (r > 0 && !spans.empty() && spans.back().styled == styled && lastFont == font) {
                    spans.back().length += n;
                    continue;
                }
                Span span{nullptr, int32_t(offset + from), int32_t(n),
                          &styled->StyleAt(styled->Runs()[r].style)};
                span.styled = styled;
                span.styledAt = from;
                spans.push_back(span);
                lastFont = font;
            }
        } else if (narrow && narrow->Length() > 0) {
            Span span{nullptr, int32_t(offset), int32_t(narrow->Length()), &narrow->GetAttributes()};
            span.bytes = narrow->Bytes().data();
            spans.push_back(span);
        } else if (text && !text->GetText().empty()) {
            spans.push_back({text->GetText().wx_str(), int32_t(offset), int32_t(seen.length),
                             &text->GetAttributes()});
        }
        offset += seen.length;
        m_spanOwners.push_back(seen);
        m_spanOwners.back().spansEnd = spans.size();
        ++owner;
    }
    if (keeping) { // children went from the end
        spans.resize(owner > 0 ? m_spanOwners[owner - 1].spansEnd : 0);
        m_spanOwners.resize(owner);
    }
}

bool CwTranscriptParagraph::WiderOnly(const Key& now, const Key& before) {
    Key same = now;
    same.width = before.width;
    return now.width > before.width && same == before;
}

size_t CwTranscriptParagraph::LinesUnwrappedIn(int firstWidth) const {
    // A line that ends at a line break and fitted stays whole in more room: the breaker ends a
    // line only where its advances pass the edge. The first line that wrapped, or ran past the
    // edge, is broken again.
    const size_t count = m_lines.Count();
    for (size_t i = 0; i < count; ++i)
        if ((i + 1 < count && !m_lines[i + 1].StartsParagraph()) || int(m_lines[i].width) > firstWidth ||
            m_lines[i].width == 0xffff)
            return i;
    return count;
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
    key.rightAligned = m_laidOutRightToLeft;
    m_lines.SetMargins({key.width, key.firstX, key.otherX, key.rightIndent});
    // The fonts of the children's styles are found once for as long as what they are combined
    // with (the paragraph's and the buffer's style) and the measuring DC's scale stay the same.
    double scaleX = 1, scaleY = 1;
    dc.GetUserScale(&scaleX, &scaleY);
    if (!m_fontsFor || !(*m_fontsFor == attr) || m_fontsScale != scaleY) {
        m_fonts.clear();
        m_fontsFor = std::make_unique<wxRichTextAttr>(attr);
        m_fontsScale = scaleY;
        m_spanOwners.clear(); // which runs measure as one may have changed
    }
    m_fontAskedFirst = SIZE_MAX;
    std::vector<Font>& fonts = m_fonts;
    if (attr.HasLineSpacing() && attr.GetLineSpacing() > 10 && GetBuffer()) {
        const wxFont font = GetBuffer()->GetFontTable().FindFont(attr);
        if (font.IsOk()) {
            dc.SetFont(font);
            key.lineSpacing = int(double(dc.GetCharHeight()) * (double(attr.GetLineSpacing()) / 10.0 - 1.0));
        }
    }
    const int spaceAfter = ConvertTenthsMMToPixels(dc, attr.GetParagraphSpacingAfter());
    SetPosition(rect.GetPosition());

    if (m_seenEdits != s_foreignEdits)
        m_unchangedBefore = 0;
    m_seenEdits = s_foreignEdits;
    // The spans of the children that stand where they stood, unchanged, are kept: a step
    // appending to the last child makes that child's spans again, not the whole paragraph's.
    SpanList& spans = m_spans;
    struct KeepOrLetGo {
        CwTranscriptParagraph& p;
        ~KeepOrLetGo() { p.KeepSpansOrLetGo(); }
    } keepOrLetGo{*this};
    MakeSpans(dc);
    // Only the last children's spans are kept between layouts (TrimSpans): a layout that reads
    // further back makes them all again.
    const bool trimmed = !spans.empty() && !m_spanOwners.empty() && m_spanOwners.front().spansEnd == 0 &&
                         m_spanOwners.front().length > 0;
    bool remade = false;
    auto cover = [&](long need) {
        if (trimmed && !remade && !spans.empty() && spans.front().start > need) {
            m_spanOwners.clear();
            MakeSpans(dc);
            remade = true;
        }
    };
    {
        const long total = spans.empty() ? 0 : spans.back().start + spans.back().length;
        const long from = std::min({m_unchangedBefore, m_advances.MeasuredEnd(), total});
        const size_t p = m_advances.PieceAt(from);
        cover(p < m_advances.Pieces().size() ? std::min(from, long(m_advances.Pieces()[p].start)) : from);
    }
    const long changedFrom = Measure(dc, spans, fonts);
    m_unchangedBefore = LONG_MAX;
    // A child draws its text as high above the line's bottom as its own descent says: as the
    // toolkit's layout leaves it, that of its font (the children are not laid out here). Those
    // before the change have theirs.
    const long base = GetRange().GetStart();
    for (auto node = m_children.GetLast(); node; node = node->GetPrevious()) {
        wxRichTextObject* child = node->GetData();
        child->SetDescent(FontFor(dc, fonts, &child->GetAttributes()).descent);
        if (auto* styled = dynamic_cast<CwStyledText*>(child))
            for (size_t st = 0; st < styled->StyleCount(); ++st)
                styled->SetStyleDescent(st, FontFor(dc, fonts, &styled->StyleAt(st)).descent);
        if (child->GetRange().GetStart() - base < changedFrom)
            break;
    }

    // Lines that end before the change stay, but for the last of them: a shorter word after
    // it may now fit on it.
    size_t kept = 0;
    const size_t blocksLaidOut = (m_lineCount + m_perBlock - 1) / m_perBlock;
    const bool wider = m_ownLines && WiderOnly(key, m_key);
    if (m_ownLines && (key == m_key || wider) && m_lines.Count() == m_lineCount &&
        m_cachedLines.size() == blocksLaidOut) {
        size_t lo = 0, hi = m_lines.Count(); // the lines that end before the change
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (m_lines.End(mid) + 1 < changedFrom)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (wider)
            lo = std::min(lo, LinesUnwrappedIn(m_key.width - m_key.firstX - m_key.rightIndent));
        kept = lo > 0 ? lo - 1 : 0;
    }
    long restart = 0;
    int y = key.spaceBefore;
    int widest = 0; // the right edge of the widest line kept
    if (kept > 0) {
        // Where the next line started and stood: past the line break that ended the one before,
        // and the room between paragraphs, if any.
        restart = long(m_lines[kept].start);
        y = m_lines.Y(kept);
        // Wider, a right-to-left line stands elsewhere: the blocks' edges are found again.
        const size_t block = wider ? 0 : kept / m_perBlock;
        widest = block > 0 && block - 1 < m_blockWidest.size() ? m_blockWidest[block - 1] : 0;
        for (size_t i = block * m_perBlock; i < kept; ++i)
            widest = std::max(widest, m_lines.X(i) + m_lines[i].width);
    }
    // The breaker reads from the line it restarts at, and looks back to where that line of the
    // reply starts.
    cover(restart - kOwnLayoutChars - 2);
    m_lines.Truncate(kept);
    // The line being broken is the first of a paragraph, or follows a line break.
    bool startsParagraph = restart == 0 || CharAt(spans, restart - 1) == L'\n';
    // Each line of a paragraph of lines reads in the direction of its first strong letter, as
    // it would in a paragraph of its own (looked for among its first few thousand characters);
    // other paragraphs read in theirs.
    const long measuredEnd = m_advances.MeasuredEnd();
    auto readsRightToLeft = [&](long from) {
        if (!m_holdsLines)
            return m_laidOutRightToLeft;
        for (long i = from; i < measuredEnd && i - from < kPieceChars; ++i) {
            const wchar_t c = CharAt(spans, i);
            if (c == L'\n')
                break;
            if (CwParagraphDirection::RightToLeft(c))
                return true;
            if (CwParagraphDirection::LeftToRight(c))
                return false;
        }
        return false;
    };
    bool lineReadsRightToLeft = startsParagraph || kept == 0 ? readsRightToLeft(restart) : m_lines[kept - 1].RightToLeft();
    // A line of a paragraph of lines breaks as it would laid out by the toolkit as a paragraph
    // of its own: spaces fit as the toolkit fits them, up to the length from which the toolkit's
    // layout is not used.
    auto spacesHang = [&](long from) {
        if (!m_holdsLines)
            return true;
        long start = from;
        while (start > 0 && from - start <= kOwnLayoutChars && CharAt(spans, start - 1) != L'\n')
            --start;
        long end = from;
        const long total = spans.empty() ? 0 : spans.back().start + spans.back().length;
        while (end < total && end - start <= kOwnLayoutChars && CharAt(spans, end) != L'\n')
            ++end;
        return end - start > kOwnLayoutChars;
    };

    const int fallbackHeight = m_fontAskedFirst < fonts.size() ? fonts[m_fontAskedFirst].height : dc.GetCharHeight();
    const CwAdvanceStore::PieceList& pieces = m_advances.Pieces();
    size_t piece = m_advances.PieceAt(restart);
    size_t count = kept;
    int bottom = kept > 0 ? y - key.lineSpacing : y;
    const int firstWidth = rect.width - key.firstX - key.rightIndent;
    const int otherWidth = rect.width - key.otherX - key.rightIndent;
    // A line the breaker ends where its advances fill the space is measured again whole when
    // it holds text whose advances need not add up to its width as drawn (what stands beside
    // a character can change its font or shape); one that is wider then is broken again
    // from its start in less space, one with room for the next word in more.
    bool again = false, check = true, againStarts = false;
    long againFrom = 0;
    int againWidth = 0, usedFirst = 0;
    const long textEnd = m_advances.MeasuredEnd();
    auto emit = [&](const cw_layout::BrokenLine& given) {
        if (again)
            return;
        cw_layout::BrokenLine broken = given;
        const int space = startsParagraph ? firstWidth : otherWidth;
        const CwParagraphDirection direction(lineReadsRightToLeft); // measured as drawn
        int trimmed = 0;
        bool measured = false;
        // A whole line of a paragraph of lines within one piece was shaped as it is drawn, between
        // the blanks its line breaks were shaped as: its advances add up to its width.
        const bool shapedWhole =
            m_holdsLines && startsParagraph &&
            (long(broken.end) >= textEnd || CharAt(spans, long(broken.end)) == L'\n') &&
            m_advances.PieceAt(long(broken.start)) == m_advances.PieceAt(std::max(long(broken.start), long(broken.end) - 1));
        const int excess =
            shapedWhole ? 0 : DrawnExcess(dc, spans, fonts, long(broken.start), long(broken.end), trimmed, &measured);
        const long inner = m_advances.JoinsIn(long(broken.start) + 1, long(broken.end));
        const bool clusters = long(broken.end - broken.start) - 1 > inner; // more than one
        if (check && excess > 0 && trimmed + excess > space && clusters) {
            again = true;
            againStarts = startsParagraph;
            againFrom = long(broken.start);
            againWidth = std::max(1, trimmed - 1); // a word (or a cluster) less
            return;
        }
        // Measured, the line may have room for the next word its advances kept off it.
        const long total = textEnd;
        if (check && measured && long(broken.end) < total && CharAt(spans, long(broken.end)) != L'\n' &&
            BreaksAfter(CharAt(spans, long(broken.end) - 1))) {
            long next = long(broken.end);
            while (next < total && next - long(broken.end) < kCutSearch && !BreaksAfter(CharAt(spans, next)) &&
                   CharAt(spans, next) != L'\n')
                ++next;
            int wider = 0;
            bool alsoMeasured = false;
            const int more = DrawnExcess(dc, spans, fonts, long(broken.start), next, wider, &alsoMeasured);
            if (next < total && wider + more <= space) {
                again = true;
                againStarts = startsParagraph;
                againFrom = long(broken.start);
                againWidth = wider;
                return;
            }
        }
        broken.width += excess;
        check = true;
        int ascent = 0, descent = 0;
        while (piece < pieces.size() && pieces[piece].End() <= long(broken.start))
            ++piece;
        for (size_t p = piece; p < pieces.size() && pieces[p].start < std::max(long(broken.end), long(broken.start) + 1);
             ++p) {
            const CwAdvanceStore::Metrics& metrics = m_advances.MetricsOf(pieces[p]);
            ascent = std::max(ascent, metrics.height - metrics.descent);
            descent = std::max(descent, int(metrics.descent));
        }
        if (ascent + descent == 0 && broken.start == broken.end && broken.start > 0 && !pieces.empty() &&
            long(broken.start) >= textEnd) {
            // The empty line after a closing line break: as high as that break's text.
            const CwAdvanceStore::Metrics& metrics = m_advances.MetricsOf(pieces.back());
            ascent = metrics.height - metrics.descent;
            descent = metrics.descent;
        }
        const int height = ascent + descent > 0 ? ascent + descent : fallbackHeight;
        Line line;
        line.start = uint32_t(broken.start);
        line.width = uint16_t(std::clamp(broken.width, 0, 0xffff));
        line.flags = uint8_t((startsParagraph ? CwLineStore::kStartsParagraph : 0) |
                             (lineReadsRightToLeft ? CwLineStore::kRightToLeft : 0));
        const int x = m_lines.X(line);
        m_lines.Push(line, y, height, descent);
        m_lines.SetLastEnd(long(std::max(broken.end, broken.start + 1)) - 1);
        startsParagraph = false;
        widest = std::max(widest, x + broken.width);
        bottom = y + height;
        y = bottom + key.lineSpacing;
        ++count;
    };
    long from = restart;
    usedFirst = startsParagraph ? firstWidth : otherWidth;
    for (int tries = 0;;) {
        cw_layout::LineBreaker breaker(size_t(from), usedFirst, otherWidth);
        breaker.SetSpacesHang(spacesHang(from));
        // The characters from `from` on, piece by piece (each lies within one span).
        size_t s = 0;
        const std::vector<long>& joins = m_advances.Joins();
        auto join = std::lower_bound(joins.begin(), joins.end(), from);
        for (size_t p = m_advances.PieceAt(from); p < pieces.size() && !again; ++p) {
            const Piece& pc = pieces[p];
            while (s + 1 < spans.size() && spans[s].start + spans[s].length <= pc.start)
                ++s;
            const Span& span = spans[s];
            const long at = pc.start - span.start;
            const bool breaks = !span.IsText() && BreaksAfter(span.repeated);
            for (long i = std::max(0L, from - pc.start); i < pc.length && !again; ++i) {
                if (join != joins.end() && *join == pc.start + i) {
                    breaker.AddJoined(m_advances.Advance(pc, i));
                    ++join;
                    continue;
                }
                if (span.IsText() && span.At(at + i) == L'\n') {
                    // The lines after a line break stand as the next paragraph would.
                    breaker.HardBreak(firstWidth, emit);
                    if (!again) {
                        startsParagraph = true;
                        lineReadsRightToLeft = readsRightToLeft(pc.start + i + 1);
                        y += spaceAfter + key.spaceBefore - key.lineSpacing;
                        breaker.SetSpacesHang(spacesHang(pc.start + i + 1));
                    }
                    continue;
                }
                breaker.Add(m_advances.Advance(pc, i), span.IsText() ? BreaksAfter(span.At(at + i)) : breaks,
                            emit);
            }
        }
        if (!again) {
            const cw_layout::BrokenLine open = breaker.Open();
            if (open.end > open.start || count == 0 || startsParagraph)
                emit(open);
        }
        if (!again)
            break;
        again = false;
        startsParagraph = againStarts;
        // Each try ends the line a word earlier; a line that still does not fit after many is
        // kept as it is rather than searched for further.
        tries = againFrom == from ? tries + 1 : 1;
        from = againFrom;
        usedFirst = againWidth;
        check = tries < 64;
    }
    // The toolkit's line objects: one a display line, or one a block of them past a few
    // thousand. Those of the blocks before the change stay.
    const size_t perBlock = count > kLinesWithObjects ? kLinesPerBlock : 1;
    const size_t firstBlock = perBlock == m_perBlock && !wider ? std::min(kept / perBlock, m_blockWidest.size()) : 0;
    m_perBlock = perBlock;
    m_key = key; // the lines' x is the key's
    m_ownLines = true;
    const size_t blocks = (count + perBlock - 1) / perBlock;
    m_blockWidest.resize(firstBlock);
    for (size_t b = firstBlock; b < blocks; ++b) {
        const size_t a = b * perBlock, e = std::min(count, a + perBlock);
        int left = INT_MAX, right = 0;
        for (size_t i = a; i < e; ++i) {
            const int x = m_lines.X(i);
            left = std::min(left, x);
            right = std::max(right, x + m_lines[i].width);
        }
        const DisplayLine last = DisplayLineAt(e - 1);
        wxRichTextLine* line = AllocateLine(int(b));
        line->SetRange(wxRichTextRange(long(m_lines[a].start), m_lines.End(e - 1)));
        const int top = m_lines.Y(a);
        line->SetPosition(wxPoint(left, top));
        line->SetSize(wxSize(right - left, last.position.y + last.size.y - top));
        line->SetDescent(last.descent);
        m_blockWidest.push_back(std::max(m_blockWidest.empty() ? 0 : m_blockWidest.back(), right));
    }
    ClearUnusedLines(int(blocks));

    m_lineCount = count;
    const wxSize size(widest + key.rightIndent, bottom + spaceAfter);
    SetCachedSize(size);
    SetMinSize(size);
    // The width it would take unwrapped, as the toolkit's layout reports it: narrower than the
    // space, it is laid out again at that width.
    SetMaxSize(wxSize(count > 1 ? std::max(size.x, rect.width) : size.x, size.y));
}
