#include "transcript/text_direction.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cw_text::Strong;

// The direction of a character is its bidirectional class's: letters of right-to-left scripts
// (presentation forms included) are R or AL; the byte order mark, noncharacters, marks,
// digits and what is not a code point have no strong direction.
TEST(TextDirection, StrongDirectionIsTheBidiClass) {
    struct Case {
        char32_t c;
        Strong strong;
    } cases[] = {
        {U'A', Strong::LeftToRight},   {0x00E9, Strong::LeftToRight}, {0x05D0, Strong::RightToLeft},
        {0x0627, Strong::RightToLeft}, {0x0710, Strong::RightToLeft}, {0x0780, Strong::RightToLeft},
        {0xFB50, Strong::RightToLeft}, {0xFEFB, Strong::RightToLeft}, {0x10800, Strong::RightToLeft},
        {0x200F, Strong::RightToLeft}, {0x200E, Strong::LeftToRight}, {0x061C, Strong::RightToLeft},
        {0xFEFF, Strong::None},        {0xFDD0, Strong::None},        {0xFDEF, Strong::None},
        {0xFFFE, Strong::None},        {0xFFFF, Strong::None},        {0x10FFFF, Strong::None},
        {0x0000, Strong::None},        {U'7', Strong::None},          {0x0663, Strong::None},
        {0x0301, Strong::None},        {0x202E, Strong::None},        {0x2067, Strong::None},
        {0x6F22, Strong::LeftToRight}, {0xE000, Strong::LeftToRight}, {0xD800, Strong::None},
        {0x110000, Strong::None},      {0xFFFFFFFF, Strong::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cw_text::StrongOf(c.c), c.strong) << std::hex << uint32_t(c.c);
    // The quick test before the table misses no right-to-left letter.
    for (char32_t c = 0; c < 0x110000; ++c)
        ASSERT_EQ(cw_text::RightToLeftLetter(c), cw_text::StrongOf(c) == Strong::RightToLeft)
            << std::hex << uint32_t(c);
}

TEST(TextDirection, OnlyRightToLeftLettersAskForTheParagraphsMark) {
    const std::u32string plain = U"plain \uFEFF text \uFDD0 \uFFFF \U0010FFFF 123 (x)";
    EXPECT_EQ(cw_text::ShapingMark(false, plain.data(), plain.size()), 0);
    EXPECT_EQ(cw_text::ShapingMark(true, plain.data(), plain.size()), 0);
    const std::u32string mixed = U"words \u05E9\u05DC\u05D5\u05DD words";
    EXPECT_EQ(cw_text::ShapingMark(false, mixed.data(), mixed.size()), 0x200E);
    EXPECT_EQ(cw_text::ShapingMark(true, mixed.data(), mixed.size()), 0x200F);
    EXPECT_EQ(cw_text::FirstStrong(mixed.data(), mixed.size()), Strong::LeftToRight);
    const std::u32string rtl = U"(12) \u0645\u0631\u062D\u0628\u0627 ok";
    EXPECT_EQ(cw_text::FirstStrong(rtl.data(), rtl.size()), Strong::RightToLeft);
}

} // namespace
