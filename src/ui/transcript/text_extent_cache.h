// Text sizes remembered across layouts and paints of one transcript. A streamed append lays
// out the reply's last paragraph again and repaints its last lines; through a plain DC every
// line of them is shaped afresh (a Pango layout per measure, the larger part of the GUI
// thread's time while a reply streams). Measured through a CwExtentCachingDC, a run that was
// measured before costs a lookup. The results are the toolkit's own, so layout and pixels do
// not change. GUI thread only.
#pragma once

#include "transcript/cell_widths.h"

#include <wx/dc.h>
#include <wx/font.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class wxGraphicsContext;
class wxMemoryDC;

class TextExtentCache {
public:
    struct Extent {
        wxCoord width = 0, height = 0, descent = 0, leading = 0;
    };

    // Font and scale as one small key (fonts are told apart by their description).
    int FontKey(const wxFont& font, double scaleX, double scaleY);
    const Extent* FindExtent(int font, std::wstring_view text) const;
    void StoreExtent(int font, std::wstring_view text, const Extent& extent);
    const std::vector<int>* FindPartial(int font, std::wstring_view text) const;
    void StorePartial(int font, std::wstring_view text, std::vector<int> widths);
    // Which characters of a font measure one cell wide, once found (and told more as met).
    cw_layout::Cells* FindCells(int font);
    cw_layout::Cells& StoreCells(int font, const cw_layout::Cells& cells) { return m_cells[font] = cells; }
    // Partial extents measured while this is false are not kept (text measured once and kept
    // by its measurer: remembered here too, it would take twice its room for nothing).
    void KeepPartials(bool keep) { m_keepPartials = keep; }
    // Forgets every size (fonts or rendering settings changed).
    void Clear();

    size_t Misses() const { return m_misses; }
    size_t Hits() const { return m_hits; }
    // What the remembered texts and widths take, counted afresh.
    size_t StoredBytes() const;

private:
    struct Key {
        int font;
        std::wstring text;
    };
    struct KeyView {
        int font;
        std::wstring_view text;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(const KeyView& k) const noexcept;
        size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.font, k.text}); }
    };
    struct Equal {
        using is_transparent = void;
        static KeyView View(const Key& k) { return {k.font, k.text}; }
        static KeyView View(const KeyView& k) { return k; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return View(a).font == View(b).font && View(a).text == View(b).text;
        }
    };
    // Room for an entry of this many bytes, the cache started over when it is full; false
    // when the entry is too large to keep.
    bool MakeRoom(size_t bytes);

    // Fonts met lately, known by their shared data (the copy keeps it alive): the rich-text
    // font table hands out the same few objects, so most are described only once.
    struct KnownFont {
        wxFont font;
        double scaleX, scaleY;
        int id;
    };
    std::vector<KnownFont> m_known;
    std::unordered_map<std::string, int> m_fonts;
    std::unordered_map<Key, Extent, Hash, Equal> m_extents;
    std::unordered_map<Key, std::vector<int>, Hash, Equal> m_partials;
    std::unordered_map<int, cw_layout::Cells> m_cells; // a few fonts, kept until Clear
    size_t m_bytes = 0; // what the entries stored since the last start-over take
    bool m_keepPartials = true;
    mutable size_t m_misses = 0;
    mutable size_t m_hits = 0;
};

// The direction of the paragraph being laid out or drawn, for the texts of it that a
// CwExtentCachingDC measures and draws: a line or a styled part of one is shaped alone, and
// the shaper would take the direction of whatever strong character it starts with (an
// Arabic word starting a line of an English paragraph would be drawn at the line's right
// end). While a scope lives, a text holding right-to-left letters is shaped behind a
// zero-width mark of the paragraph's direction. GUI thread only.
class CwParagraphDirection {
public:
    explicit CwParagraphDirection(bool rightToLeft) : m_saved(s_mark) {
        s_mark = rightToLeft ? 0x200F : 0x200E;
    }
    ~CwParagraphDirection() { s_mark = m_saved; }
    CwParagraphDirection(const CwParagraphDirection&) = delete;
    CwParagraphDirection& operator=(const CwParagraphDirection&) = delete;

    // The mark text is shaped behind (0 for none).
    static wchar_t MarkFor(const wxString& text);
    static wchar_t MarkFor(const wchar_t* text, size_t length);
    // Whether c's bidirectional class is right to left (R, AL), or left to right (L).
    static bool RightToLeft(wchar_t c);
    static bool LeftToRight(wchar_t c);

private:
    wchar_t m_saved;
    static inline wchar_t s_mark = 0;
};

// A DC whose text measures go through a TextExtentCache, drawing as the toolkit's graphics
// DC does: into a memory DC's bitmap (which outlives it), or through a graphics context (which
// it takes over). The cache outlives it.
namespace cw_platform {
class ShapingWorkers;
}

class CwExtentCachingDC : public wxDC {
public:
    CwExtentCachingDC(const wxMemoryDC& target, TextExtentCache& cache);
    CwExtentCachingDC(wxGraphicsContext* context, TextExtentCache& cache);
    TextExtentCache& Cache() const { return m_cache; }
    // The threads that may shape a long paragraph's text beside this one, made when first
    // asked for by whoever handed them (the control whose layout measures through this DC).
    void SetWorkers(std::function<cw_platform::ShapingWorkers*()> workers) { m_workers = std::move(workers); }
    cw_platform::ShapingWorkers* Workers() const { return m_workers ? m_workers() : nullptr; }

private:
    TextExtentCache& m_cache;
    std::function<cw_platform::ShapingWorkers*()> m_workers;
};
