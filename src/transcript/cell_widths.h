// Which characters of a font stand one cell wide wherever they stand, told from how the shaper
// measures them. In a fixed-pitch face printable ASCII, and the box drawing the face (or a
// fallback as wide) holds, measure as that many cells: text of them alone (a code frame, its
// rows, prose in the chat's fixed-pitch face) needs no shaping to be measured. Display-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cw_layout {

// The probe a face is first measured by: the pairs and runs fixed-pitch faces most often join
// (ligatures), then printable ASCII. Measured where each glyph's advance is a whole number of
// pixels (cw_platform::ShaperRoundsToPixels), a character measures alike wherever it stands, so
// a text of any length adds up as the probe did.
const std::wstring& CellProbe();

class Cells {
public:
    // From the probe's measure: advances[i] and continues[i] (a grapheme cluster or ligature
    // goes on there) are those of CellProbe()[i]. The face is fixed pitch when every ASCII
    // character measures the width of '0' and starts a cluster of its own each time it comes.
    static Cells From(const std::vector<int>& advances, const std::vector<uint8_t>& continues);

    int Width() const { return m_width; } // pixels; 0: not fixed pitch (nothing is one cell)
    // 1: c is one cell wide; 0: it is not; -1: not told yet (a box-drawing character, told the
    // first time it is met: a face holds a few of them, or takes them from a fallback).
    int OneCell(wchar_t c) const {
        const uint32_t u = uint32_t(c);
        if (m_width <= 0)
            return 0;
        if (u >= 0x20 && u < 0x7F)
            return 1;
        if (u < 0x2500 || u >= 0x2580)
            return 0;
        return m_box[u - 0x2500] == kUntold ? -1 : m_box[u - 0x2500] == kOne;
    }
    // c (box drawing) measured alone: advance, and whether a cluster goes on after it.
    void Tell(wchar_t c, int advance, bool joinsNext) {
        const uint32_t u = uint32_t(c);
        if (u >= 0x2500 && u < 0x2580)
            m_box[u - 0x2500] = advance == m_width && !joinsNext ? kOne : kOther;
    }

private:
    static constexpr uint8_t kUntold = 0, kOne = 1, kOther = 2;
    int m_width = 0;
    std::array<uint8_t, 128> m_box{}; // U+2500..U+257F
};

} // namespace cw_layout
