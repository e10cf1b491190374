// Which way a text runs, from the bidirectional class of its characters (the Unicode
// Character Database's, kept as a table): what the transcript needs to shape a line or a
// styled part of one in its paragraph's direction. Display-free; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace cw_text {

enum class Strong : uint8_t { None, LeftToRight, RightToLeft };

// The strong direction of c: left to right for class L, right to left for R and AL, none for
// every other class and for what is not a code point.
Strong StrongOf(char32_t c);
// Every R and AL letter lies in these spans (scripts/unicode_strong_table.py checks it), so
// most text is answered without a look into the table.
inline bool MayBeRightToLeft(char32_t c) {
    return (c >= 0x5BE && c < 0x900) || c == 0x200F || (c >= 0xFB1D && c < 0xFF00) ||
           (c >= 0x10800 && c < 0x11000) || (c >= 0x1E800 && c < 0x1F000);
}
inline bool RightToLeftLetter(char32_t c) {
    return MayBeRightToLeft(c) && StrongOf(c) == Strong::RightToLeft;
}
inline bool LeftToRightLetter(char32_t c) {
    return StrongOf(c) == Strong::LeftToRight;
}

// The direction of the first strong character among text[0, length), none without one.
template <class C> Strong FirstStrong(const C* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (const Strong s = StrongOf(char32_t(static_cast<std::make_unsigned_t<C>>(text[i])));
            s != Strong::None)
            return s;
    return Strong::None;
}

// The zero-width mark a text is shaped behind in a paragraph of that direction: the text
// alone would take the direction of its own first strong character. 0 when it holds no
// right-to-left letter (left-to-right text and neutrals lay out alike either way).
template <class C> wchar_t ShapingMark(bool paragraphRightToLeft, const C* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (RightToLeftLetter(char32_t(static_cast<std::make_unsigned_t<C>>(text[i]))))
            return paragraphRightToLeft ? wchar_t(0x200F) : wchar_t(0x200E);
    return 0;
}

} // namespace cw_text
