// Where the transcript cuts a long paragraph's text into pieces, each shaped in one call:
// pieces end between characters that no grapheme cluster holds together and whose widths
// apart are those together, where one lies near the piece's length. Display-free.
#pragma once

#include <algorithm>
#include <cstdint>

namespace cw_layout {

// Text is measured in pieces of at most about this many characters.
constexpr long kPieceChars = 4096;
// How far back a piece's end looks for a place to cut.
constexpr long kCutSearch = 256;

// A character that joins nothing to what stands before it and is shaped alike alone and
// beside its neighbours: Latin and the like below the combining marks, punctuation (dashes,
// quotes, bullets) and symbols (arrows, operators, box drawing, shapes) short of the emoji,
// CJK, Hangul syllables.
inline bool ShapesAlone(char32_t c) {
    return c < 0x300 || (c >= 0x2010 && c < 0x2028) || (c >= 0x2030 && c < 0x205F) ||
           (c >= 0x2190 && c < 0x2600) || (c >= 0x3040 && c < 0xA000 && c != 0x3099 && c != 0x309A) ||
           (c >= 0xAC00 && c < 0xD7A4);
}
// Whether a piece may end between prev and next.
inline bool SafeCut(char32_t prev, char32_t next) {
    return prev != 0x200D && ShapesAlone(next);
}

// The end of the piece that starts at from in a text of length characters; at(i) is the
// code point at i. A text of one repeated character (text false) is cut at multiples of the
// piece length, where its widths are whole. Always past from when from < length.
template <class At> long PieceEnd(const At& at, long from, long length, bool text) {
    // A piece that starts short of a multiple (its predecessor ended early) takes the next one too.
    const long aligned = ((text ? from + kCutSearch : from) / kPieceChars + 1) * kPieceChars;
    long end = std::min(length, aligned);
    if (text && end < length) {
        // A cluster shaped in two pieces would be measured as other glyphs than drawn.
        long cut = end;
        while (cut > from + 1 && end - cut < kCutSearch && !SafeCut(at(cut - 1), at(cut)))
            --cut;
        if (SafeCut(at(cut - 1), at(cut)))
            end = cut;
    }
    return end;
}

} // namespace cw_layout
