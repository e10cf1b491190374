#include "platform/text_shaping.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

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
// A PangoItem: the head above, then its PangoAnalysis (which begins with a pointer).
struct PangoItemLayout {
    PangoItemHead head;
    void* analysis;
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

// Each of utf8's characters' width in Pango units, itemized and shaped as a layout of it on
// one line does, without the layout's line breaking and character attributes (the text needs
// none: each character is a cluster). False when Pango's calls are not all there.
bool ShapeLoneCharacters(const Pango& pango, void* cairoContext, const void* fontDescription,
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
        for (int k = 0; k < head.numChars; ++k)
            units[first + size_t(k)] += widths[size_t(k)];
        covered += size_t(head.numChars);
        pango.glyphStringFree(glyphs);
    }
    for (GListNode* node = items; node; node = node->next)
        pango.itemFree(node->data);
    if (items)
        pango.listFree(items);
    if (attrs)
        pango.attrListUnref(attrs);
    pango.unref(context);
    return ok && covered == length;
}

} // namespace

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
    if (pango->CanShapeDirectly() && std::all_of(text, text + length, Lone)) {
        // No character joins another: each is a cluster, and a layout's breaking and
        // character attributes (most of its cost on long text) are not needed.
        if (ShapeLoneCharacters(*pango, cairoContext, fontDescription, utf8, charAt, length, units)) {
            advances.assign(length, 0);
            continues.assign(length, 0);
            long long at = 0;
            int shown = 0;
            for (size_t i = 0; i < length; ++i) {
                at += units[i];
                const int now = PangoPixels(at);
                advances[i] = now - shown;
                shown = now;
            }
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
        advances.assign(length, 0);
        continues.assign(length, 0);
        // A cluster's characters share its width as the shaper spreads it; the whole of it goes
        // to the first, so that a line ends before the cluster or after it.
        long long at = 0;
        int shown = 0;
        size_t clusterStart = 0;
        for (size_t i = 0; i < length; ++i) {
            if (i > 0 && !(attrs[i] & kCursorPositionBit)) {
                continues[i] = 1;
                at += units[i];
                const int now = PangoPixels(at);
                advances[clusterStart] += now - shown;
                shown = now;
                continue;
            }
            clusterStart = i;
            at += units[i];
            const int now = PangoPixels(at);
            advances[i] = now - shown;
            shown = now;
        }
    }
    pango->unref(layout);
    return ok;
}

} // namespace cw_platform
