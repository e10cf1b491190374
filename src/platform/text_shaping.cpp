#include "platform/text_shaping.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace cw_platform {

namespace {

// The parts of Pango's public structures read here; stable across its 1.x releases.
struct PangoItemHead {
    int offset; // in bytes
    int length;
    int numChars;
};
struct PangoGlyphItemHead {
    PangoItemHead* item;
    void* glyphs;
};
// A PangoItem: the head above, then its PangoAnalysis.
struct PangoAnalysisHead {
    void* shapeEngine;
    void* langEngine;
    void* font;
    uint8_t level, gravity, flags, script;
    void* language;
    void* extraAttrs;
};
struct PangoItemLayout {
    PangoItemHead head;
    PangoAnalysisHead analysis;
};
struct GListNode {
    void* data;
    GListNode* next;
    GListNode* prev;
};
constexpr int kDirectionLtr = 0;                 // PANGO_DIRECTION_LTR
constexpr int kShapeRoundPositions = 1;          // PANGO_SHAPE_ROUND_POSITIONS
constexpr uint32_t kCursorPositionBit = 1u << 4; // PangoLogAttr.is_cursor_position
constexpr int kPangoScale = 1024;

struct Pango {
    using CreateLayout = void* (*)(void*);
    using SetFontDescription = void (*)(void*, const void*);
    using SetText = void (*)(void*, const char*, int);
    using GetLogAttrs = const uint32_t* (*)(void*, int*);
    using GetIter = void* (*)(void*);
    using IterGetRun = PangoGlyphItemHead* (*)(void*);
    using IterNextRun = int (*)(void*);
    using IterFree = void (*)(void*);
    using LogicalWidths = void (*)(PangoGlyphItemHead*, const char*, int*);
    using Unref = void (*)(void*);
    using CreateContext = void* (*)(void*);
    using ContextSetFontDescription = void (*)(void*, const void*);
    using ContextRoundsPositions = int (*)(void*);
    using AttrListNew = void* (*)();
    using AttrListUnref = void (*)(void*);
    using ItemizeWithBaseDir = GListNode* (*)(void*, int, const char*, int, int, void*, void*);
    using ShapeWithFlags = void (*)(const char*, int, const char*, int, const void*, void*, int);
    using GlyphStringNew = void* (*)();
    using GlyphStringFree = void (*)(void*);
    using ItemFree = void (*)(void*);
    using ListFree = void (*)(GListNode*);

    CreateLayout createLayout = Find<CreateLayout>("pango_cairo_create_layout");
    SetFontDescription setFontDescription = Find<SetFontDescription>("pango_layout_set_font_description");
    SetText setText = Find<SetText>("pango_layout_set_text");
    GetLogAttrs getLogAttrs = Find<GetLogAttrs>("pango_layout_get_log_attrs_readonly");
    GetIter getIter = Find<GetIter>("pango_layout_get_iter");
    IterGetRun iterGetRun = Find<IterGetRun>("pango_layout_iter_get_run_readonly");
    IterNextRun iterNextRun = Find<IterNextRun>("pango_layout_iter_next_run");
    IterFree iterFree = Find<IterFree>("pango_layout_iter_free");
    LogicalWidths logicalWidths = Find<LogicalWidths>("pango_glyph_item_get_logical_widths");
    Unref unref = Find<Unref>("g_object_unref");
    // Shaping without a layout, for text whose characters are each a cluster of their own.
    CreateContext createContext = Find<CreateContext>("pango_cairo_create_context");
    ContextSetFontDescription contextSetFontDescription =
        Find<ContextSetFontDescription>("pango_context_set_font_description");
    ContextRoundsPositions contextRoundsPositions =
        Find<ContextRoundsPositions>("pango_context_get_round_glyph_positions");
    AttrListNew attrListNew = Find<AttrListNew>("pango_attr_list_new");
    AttrListUnref attrListUnref = Find<AttrListUnref>("pango_attr_list_unref");
    ItemizeWithBaseDir itemize = Find<ItemizeWithBaseDir>("pango_itemize_with_base_dir");
    ShapeWithFlags shape = Find<ShapeWithFlags>("pango_shape_with_flags");
    GlyphStringNew glyphStringNew = Find<GlyphStringNew>("pango_glyph_string_new");
    GlyphStringFree glyphStringFree = Find<GlyphStringFree>("pango_glyph_string_free");
    ItemFree itemFree = Find<ItemFree>("pango_item_free");
    ListFree listFree = Find<ListFree>("g_list_free");

    bool Complete() const {
        return createLayout && setFontDescription && setText && getLogAttrs && getIter && iterGetRun &&
               iterNextRun && iterFree && logicalWidths && unref;
    }
    bool CanShapeDirectly() const {
        return createContext && contextSetFontDescription && contextRoundsPositions && attrListNew &&
               attrListUnref && itemize && shape && glyphStringNew && glyphStringFree && itemFree && listFree;
    }

    template <typename Fn> static Fn Find(const char* name) {
        return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
    }
};

const Pango* Api() {
    static const Pango pango;
    return pango.Complete() ? &pango : nullptr;
}

int PangoPixels(long long units) {
    return int((units + kPangoScale / 2) >> 10);
}

// UTF-8 of text, and the character each byte belongs to. What UTF-8 cannot hold (a lone
// surrogate, a null) is shaped as the replacement character, as wide as a character drawn for it.
void Encode(const wchar_t* text, size_t length, std::string& out, std::vector<int>& charAt) {
    out.clear();
    charAt.clear();
    out.reserve(length + length / 2);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = uint32_t(text[i]);
        if (c == 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
            c = 0xFFFD;
        const size_t before = out.size();
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        charAt.insert(charAt.end(), out.size() - before, int(i));
    }
    charAt.push_back(int(length));
}

// A character that is a grapheme cluster of its own beside any other such, left to right or
// neutral, and that a layout shapes as any other (no tab stops, paragraph breaks, controls or
// hyphenation points): printable Latin and the like below the combining marks, CJK and kana but
// their voicing marks, Hangul syllables.
bool Lone(wchar_t ch) {
    const uint32_t c = uint32_t(ch);
    if (c < 0x300)
        return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c != 0xAD);
    return (c >= 0x3040 && c < 0xA000 && c != 0x3099 && c != 0x309A) || (c >= 0xAC00 && c < 0xD7A4);
}

bool RegionalIndicator(uint32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
// What joins the character before it into one cluster, whatever that was (grapheme Extend):
// variation selectors, skin-tone modifiers, the keycap mark and tag characters.
bool JoinsBefore(uint32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x20E3 ||
           (c >= 0xE0020 && c <= 0xE007F);
}
// Pictographs, neutral and shaped alone: emoji and the symbol and dingbat blocks.
bool Pictograph(uint32_t c) {
    return (c >= 0x2600 && c < 0x27C0) || (c >= 0x1F000 && c < 0x1FB00);
}

// Where text's grapheme clusters continue, for a text of lone characters, pictographs, the
// characters that join one before them and pairs of regional indicators (flags): false for
// any other (a joiner's sequences, marks, scripts whose clusters a layout must find).
bool SimpleClusters(const wchar_t* text, size_t length, std::vector<uint8_t>& continues) {
    continues.assign(length, 0);
    size_t indicators = 0; // regional indicators just before
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = uint32_t(text[i]);
        if (JoinsBefore(c)) {
            continues[i] = i > 0;
        } else if (RegionalIndicator(c)) {
            continues[i] = indicators % 2 == 1;
            ++indicators;
            continue;
        } else if (!Lone(text[i]) && !Pictograph(c)) {
            return false;
        }
        indicators = 0;
    }
    return true;
}

// Each of utf8's characters' width in Pango units, itemized and shaped as a layout of it on
// one line does, without the layout's line breaking and character attributes: for text whose
// clusters are known without them. A short item that comes again in the same analysis (an
// emoji, a word between two) is shaped once. False when Pango's calls are not all there.
bool ShapeWithoutLayout(const Pango& pango, void* cairoContext, const void* fontDescription,
                        const std::string& utf8, const std::vector<int>& charAt, size_t length,
                        std::vector<long long>& units) {
    void* context = pango.createContext(cairoContext);
    if (!context)
        return false;
    pango.contextSetFontDescription(context, fontDescription);
    const int flags = pango.contextRoundsPositions(context) ? kShapeRoundPositions : 0;
    void* attrs = pango.attrListNew();
    GListNode* items =
        attrs ? pango.itemize(context, kDirectionLtr, utf8.data(), 0, int(utf8.size()), attrs, nullptr)
              : nullptr;
    bool ok = items != nullptr;
    thread_local std::vector<int> widths;
    // The items live until the end of the call, and hold their fonts: a font's address names it.
    constexpr int kShortItem = 32; // bytes
    thread_local std::unordered_map<std::string, std::vector<int>> shaped;
    thread_local std::string key;
    shaped.clear();
    units.assign(length, 0);
    size_t covered = 0;
    for (GListNode* node = items; node && ok; node = node->next) {
        auto* item = static_cast<PangoItemLayout*>(node->data);
        const PangoItemHead& head = item->head;
        if (head.offset < 0 || head.length <= 0 || size_t(head.offset) + size_t(head.length) > utf8.size() ||
            head.numChars < 0) {
            ok = false;
            break;
        }
        const size_t first = size_t(charAt[size_t(head.offset)]);
        if (first + size_t(head.numChars) > length) {
            ok = false;
            break;
        }
        const PangoAnalysisHead& analysis = item->analysis;
        std::vector<int>* known = nullptr;
        if (head.length <= kShortItem && analysis.font && !analysis.extraAttrs) {
            key.assign(reinterpret_cast<const char*>(&analysis.font), sizeof analysis.font);
            key.append(reinterpret_cast<const char*>(&analysis.language), sizeof analysis.language);
            key.append(reinterpret_cast<const char*>(&analysis.level), 4);
            key.append(utf8, size_t(head.offset), size_t(head.length));
            known = &shaped[key];
        }
        if (!known || known->empty()) {
            void* glyphs = pango.glyphStringNew();
            if (!glyphs) {
                ok = false;
                break;
            }
            pango.shape(utf8.data() + head.offset, head.length, utf8.data(), int(utf8.size()), &item->analysis,
                        glyphs, flags);
            PangoGlyphItemHead run{&item->head, glyphs};
            widths.assign(size_t(head.numChars), 0);
            pango.logicalWidths(&run, utf8.data(), widths.data());
            pango.glyphStringFree(glyphs);
            if (known)
                *known = widths;
        }
        const std::vector<int>& got = known && !known->empty() ? *known : widths;
        for (int k = 0; k < head.numChars && size_t(k) < got.size(); ++k)
            units[first + size_t(k)] += got[size_t(k)];
        covered += size_t(head.numChars);
    }
    for (GListNode* node = items; node; node = node->next)
        pango.itemFree(node->data);
    if (items)
        pango.listFree(items);
    if (attrs)
        pango.attrListUnref(attrs);
    pango.unref(context);
    shaped.clear();
    return ok && covered == length;
}

// advances and continues from each character's units, a cluster's whole width on its first
// character, rounded so that the first i sum to the first i characters' extent.
void SpreadClusters(const std::vector<long long>& units, const uint8_t* joins, size_t length,
                    std::vector<int>& advances, std::vector<uint8_t>& continues) {
    advances.assign(length, 0);
    continues.assign(length, 0);
    long long at = 0;
    int shown = 0;
    size_t clusterStart = 0;
    for (size_t i = 0; i < length; ++i) {
        at += units[i];
        const int now = PangoPixels(at);
        if (i > 0 && joins[i]) {
            continues[i] = 1;
            advances[clusterStart] += now - shown;
        } else {
            clusterStart = i;
            advances[i] = now - shown;
        }
        shown = now;
    }
}

} // namespace

bool BidiLevels(const wchar_t* text, size_t length, bool rightToLeft, std::vector<uint8_t>& levels) {
    levels.clear();
    using EmbeddingLevels = uint8_t* (*)(const char*, int, int*);
    using Free = void (*)(void*);
    static const auto embeddingLevels = Pango::Find<EmbeddingLevels>("pango_log2vis_get_embedding_levels");
    static const auto gFree = Pango::Find<Free>("g_free");
    if (!embeddingLevels || !gFree)
        return false;
    if (length == 0)
        return true;
    std::string utf8;
    std::vector<int> charAt;
    Encode(text, length, utf8, charAt);
    int direction = rightToLeft ? 1 : kDirectionLtr; // PANGO_DIRECTION_RTL, _LTR
    uint8_t* found = embeddingLevels(utf8.data(), int(utf8.size()), &direction);
    if (!found)
        return false;
    levels.assign(found, found + length);
    gFree(found);
    return true;
}

bool ShaperRoundsToPixels(void* cairoContext) {
    const Pango* pango = Api();
    if (!pango || !cairoContext || !pango->createContext || !pango->contextRoundsPositions)
        return false;
    void* context = pango->createContext(cairoContext);
    if (!context)
        return false;
    const bool rounds = pango->contextRoundsPositions(context);
    pango->unref(context);
    return rounds;
}

bool ShapeTextAdvances(void* cairoContext, const void* fontDescription, const wchar_t* text, size_t length,
                       std::vector<int>& advances, std::vector<uint8_t>& continues) {
    const Pango* pango = Api();
    if (!pango || !cairoContext || !fontDescription || length == 0 || length > (1u << 24))
        return false;
    thread_local std::string utf8;
    thread_local std::vector<int> charAt;
    thread_local std::vector<int> widths;
    thread_local std::vector<long long> units;
    Encode(text, length, utf8, charAt);
    thread_local std::vector<uint8_t> joins;
    if (pango->CanShapeDirectly() && SimpleClusters(text, length, joins)) {
        // Where clusters continue is known without a layout, whose breaking and character
        // attributes are most of its cost on long text.
        if (ShapeWithoutLayout(*pango, cairoContext, fontDescription, utf8, charAt, length, units)) {
            SpreadClusters(units, joins.data(), length, advances, continues);
            return true;
        }
    }
    void* layout = pango->createLayout(cairoContext);
    if (!layout)
        return false;
    pango->setFontDescription(layout, fontDescription);
    pango->setText(layout, utf8.data(), int(utf8.size()));
    int attrCount = 0;
    const uint32_t* attrs = pango->getLogAttrs(layout, &attrCount);
    bool ok = attrs && size_t(attrCount) == length + 1;
    units.assign(length, 0);
    if (ok) {
        void* iter = pango->getIter(layout);
        ok = iter != nullptr;
        if (iter) {
            do {
                PangoGlyphItemHead* run = pango->iterGetRun(iter);
                if (!run || !run->item)
                    continue; // the end of a line
                const PangoItemHead& item = *run->item;
                if (item.offset < 0 || size_t(item.offset) >= utf8.size() || item.numChars < 0) {
                    ok = false;
                    break;
                }
                const size_t first = size_t(charAt[size_t(item.offset)]);
                if (first + size_t(item.numChars) > length) {
                    ok = false;
                    break;
                }
                widths.assign(size_t(item.numChars), 0);
                pango->logicalWidths(run, utf8.data(), widths.data());
                for (int k = 0; k < item.numChars; ++k)
                    units[first + size_t(k)] += widths[size_t(k)];
            } while (pango->iterNextRun(iter));
            pango->iterFree(iter);
        }
    }
    if (ok) {
        // A cluster's characters share its width as the shaper spreads it; the whole of it goes
        // to the first, so that a line ends before the cluster or after it.
        joins.resize(length);
        for (size_t i = 0; i < length; ++i)
            joins[i] = !(attrs[i] & kCursorPositionBit);
        SpreadClusters(units, joins.data(), length, advances, continues);
    }
    pango->unref(layout);
    return ok;
}

} // namespace cw_platform
