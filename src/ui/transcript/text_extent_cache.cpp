#include "ui/transcript/text_extent_cache.h"

#include "platform/text_shaping.h"
#include "transcript/text_direction.h"

#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>

#include <algorithm>
#include <functional>

namespace {

// A long conversation measures many distinct runs; past this many, or this much text, the
// cache starts over. A long paragraph measures its text from each line's start to its end on
// every layout, so what one streamed paragraph leaves grows with the square of its length.
constexpr size_t kMaxEntries = 8192;
constexpr size_t kMaxBytes = size_t(8) << 20;
constexpr size_t kMaxEntryBytes = kMaxBytes / 16; // measured again each time, as without the cache
constexpr size_t kMaxKnownFonts = 32;

// The graphics DC's own drawing (over a memory DC, the same graphics context on the same
// bitmap as the memory DC's own), with the two measures that the layout and the drawing of
// rich text call all the time answered from the cache. The character height and width are
// measures of sample text and come through here too.
class ExtentCachingDCImpl : public wxGCDCImpl {
public:
    ExtentCachingDCImpl(wxDC* owner, const wxMemoryDC& target, TextExtentCache& cache)
        : wxGCDCImpl(owner, target), m_cache(cache) {}
    ExtentCachingDCImpl(wxDC* owner, wxGraphicsContext* context, TextExtentCache& cache)
        : wxGCDCImpl(owner, context), m_cache(cache) {}

    void DoGetTextExtent(const wxString& given, wxCoord* width, wxCoord* height, wxCoord* descent,
                         wxCoord* leading, const wxFont* theFont) const override {
        const wxString text = AsShaped(given);
        const int font = FontKey(theFont ? *theFont : m_font);
        const std::wstring_view view(text.wc_str(), text.length());
        if (const TextExtentCache::Extent* known = m_cache.FindExtent(font, view)) {
            if (width) *width = known->width;
            if (height) *height = known->height;
            if (descent) *descent = known->descent;
            if (leading) *leading = known->leading;
            return;
        }
        TextExtentCache::Extent measured;
        wxGCDCImpl::DoGetTextExtent(text, &measured.width, &measured.height, &measured.descent, &measured.leading,
                                    theFont);
        m_cache.StoreExtent(font, view, measured);
        if (width) *width = measured.width;
        if (height) *height = measured.height;
        if (descent) *descent = measured.descent;
        if (leading) *leading = measured.leading;
    }

    // One width for each character of given, whatever the toolkit answers for the text shaped.
    bool DoGetPartialTextExtents(const wxString& given, wxArrayInt& widths) const override {
        const wxString text = AsShaped(given);
        const size_t skip = text.length() - given.length(); // the mark, a cluster of its own
        const int font = FontKey(m_font);
        const std::wstring_view view(text.wc_str(), text.length());
        if (const std::vector<int>* known = m_cache.FindPartial(font, view)) {
            widths.assign(known->begin(), known->end());
            return true;
        }
        std::vector<int> own(given.length(), 0);
        if (!skip || !LogicalExtents(text, skip, own)) {
            wxArrayInt shaped;
            if (!wxGCDCImpl::DoGetPartialTextExtents(text, shaped)) return false;
            const int before = skip && !shaped.empty() ? shaped[0] : 0;
            int last = 0;
            for (size_t i = 0; i < own.size(); ++i) {
                if (skip + i < shaped.size()) last = std::max(last, shaped[skip + i] - before);
                own[i] = last;
            }
        }
        widths.assign(own.begin(), own.end());
        m_cache.StorePartial(font, view, std::move(own));
        return true;
    }

    void DoDrawText(const wxString& text, wxCoord x, wxCoord y) override {
        wxGCDCImpl::DoDrawText(AsShaped(text), x, y);
    }

private:
    int FontKey(const wxFont& font) const { return m_cache.FontKey(font, m_scaleX, m_scaleY); }
    // Each character's extent from the text's start, as the shaper gives it in logical order
    // (the paragraph's own layout measures the same way). The toolkit's walks the clusters in
    // visual order: for right-to-left text each entry is not that character's extent, and the
    // direction mark in front lands at the end, so its last entry fell a character short.
    bool LogicalExtents(const wxString& text, size_t skip, std::vector<int>& own) const {
#ifdef __WXGTK__
        wxGraphicsContext* gc = GetGraphicsContext();
        const wxNativeFontInfo* info = m_font.IsOk() ? m_font.GetNativeFontInfo() : nullptr;
        if (!gc || !gc->GetNativeContext() || !info || !info->description) return false;
        std::vector<int> advances;
        std::vector<uint8_t> continues;
        if (!cw_platform::ShapeTextAdvances(gc->GetNativeContext(), info->description, text.wc_str(), text.length(),
                                            advances, continues) ||
            advances.size() != text.length())
            return false;
        int sum = 0;
        for (size_t i = 0; i < own.size(); ++i) own[i] = sum += advances[skip + i];
        return true;
#else
        (void)text;
        (void)skip;
        (void)own;
        return false;
#endif
    }
    // The text as it is measured and drawn: behind its paragraph's direction mark when it holds
    // right-to-left letters, and with what UTF-8 cannot hold (a null, which ends a text for the
    // shaper, a lone surrogate) as the replacement character, as the transcript's own shaping
    // takes it. Built once, never asked about again.
    static bool Unshapable(wchar_t ch) {
        const uint32_t c = uint32_t(ch);
        return c == 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF;
    }
    static wxString AsShaped(const wxString& given) {
        const wchar_t mark = CwParagraphDirection::MarkFor(given);
        const wchar_t* chars = given.wc_str();
        if (!mark && std::none_of(chars, chars + given.length(), Unshapable)) return given;
        std::wstring text;
        text.reserve(given.length() + 1);
        if (mark) text += mark;
        for (size_t i = 0; i < given.length(); ++i)
            text += Unshapable(chars[i]) ? wchar_t(0xFFFD) : chars[i];
        return wxString(text);
    }

    TextExtentCache& m_cache;
};

} // namespace

bool CwParagraphDirection::RightToLeft(wchar_t c) { return cw_text::RightToLeftLetter(char32_t(uint32_t(c))); }

bool CwParagraphDirection::LeftToRight(wchar_t c) { return cw_text::LeftToRightLetter(char32_t(uint32_t(c))); }

wchar_t CwParagraphDirection::MarkFor(const wchar_t* text, size_t length) {
    return s_mark ? cw_text::ShapingMark(s_mark == 0x200F, text, length) : 0;
}

wchar_t CwParagraphDirection::MarkFor(const wxString& text) {
    return s_mark ? MarkFor(text.wc_str(), text.length()) : 0;
}

size_t TextExtentCache::Hash::operator()(const KeyView& k) const noexcept {
    return std::hash<std::wstring_view>()(k.text) ^ (size_t(k.font) * 0x9E3779B97F4A7C15ull);
}

int TextExtentCache::FontKey(const wxFont& font, double scaleX, double scaleY) {
    for (const KnownFont& known : m_known)
        if (known.font.IsSameAs(font) && known.scaleX == scaleX && known.scaleY == scaleY) return known.id;
    std::string key = font.IsOk() ? font.GetNativeFontInfoDesc().utf8_string() : std::string("-");
    key += '|' + std::to_string(scaleX) + '|' + std::to_string(scaleY);
    const int id = m_fonts.try_emplace(std::move(key), int(m_fonts.size())).first->second;
    if (m_known.size() >= kMaxKnownFonts) m_known.erase(m_known.begin());
    m_known.push_back({font, scaleX, scaleY, id});
    return id;
}

const TextExtentCache::Extent* TextExtentCache::FindExtent(int font, std::wstring_view text) const {
    const auto it = m_extents.find(KeyView{font, text});
    if (it == m_extents.end()) {
        ++m_misses;
        return nullptr;
    }
    ++m_hits;
    return &it->second;
}

void TextExtentCache::StoreExtent(int font, std::wstring_view text, const Extent& extent) {
    if (!MakeRoom(text.size() * sizeof(wchar_t) + sizeof(Extent))) return;
    m_extents.insert_or_assign(Key{font, std::wstring(text)}, extent);
}

const std::vector<int>* TextExtentCache::FindPartial(int font, std::wstring_view text) const {
    const auto it = m_partials.find(KeyView{font, text});
    if (it == m_partials.end()) {
        ++m_misses;
        return nullptr;
    }
    ++m_hits;
    return &it->second;
}

void TextExtentCache::StorePartial(int font, std::wstring_view text, std::vector<int> widths) {
    if (!m_keepPartials || !MakeRoom(text.size() * sizeof(wchar_t) + widths.size() * sizeof(int))) return;
    m_partials.insert_or_assign(Key{font, std::wstring(text)}, std::move(widths));
}

cw_layout::Cells* TextExtentCache::FindCells(int font) {
    const auto it = m_cells.find(font);
    return it == m_cells.end() ? nullptr : &it->second;
}

bool TextExtentCache::MakeRoom(size_t bytes) {
    if (bytes > kMaxEntryBytes) return false;
    if (m_extents.size() + m_partials.size() >= kMaxEntries || m_bytes + bytes > kMaxBytes) {
        m_extents.clear();
        m_partials.clear();
        m_bytes = 0;
    }
    m_bytes += bytes;
    return true;
}

size_t TextExtentCache::StoredBytes() const {
    size_t bytes = 0;
    for (const auto& [key, extent] : m_extents) bytes += key.text.size() * sizeof(wchar_t) + sizeof(extent);
    for (const auto& [key, widths] : m_partials)
        bytes += key.text.size() * sizeof(wchar_t) + widths.size() * sizeof(int);
    return bytes;
}

void TextExtentCache::Clear() {
    m_known.clear();
    m_fonts.clear();
    m_extents.clear();
    m_partials.clear();
    m_cells.clear();
    m_bytes = 0;
}

CwExtentCachingDC::CwExtentCachingDC(const wxMemoryDC& target, TextExtentCache& cache)
    : wxDC(new ExtentCachingDCImpl(this, target, cache)), m_cache(cache) {}

CwExtentCachingDC::CwExtentCachingDC(wxGraphicsContext* context, TextExtentCache& cache)
    : wxDC(new ExtentCachingDCImpl(this, context, cache)), m_cache(cache) {}
