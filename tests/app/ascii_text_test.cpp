#include "app/ascii_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(AsciiText, AlnumIsAsciiOnly) {
    for (char c : std::string_view("azAZ09"))
        EXPECT_TRUE(IsAsciiAlnum(c)) << c;
    // The bytes around each range, a space and a UTF-8 lead byte.
    for (char c : std::string_view("`{@[/: _-\xC3"))
        EXPECT_FALSE(IsAsciiAlnum(c)) << int(c);
}

TEST(AsciiText, LineBreaksAndTrimming) {
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_TRUE(HasLineBreak("\n"));
    EXPECT_FALSE(HasLineBreak("a\tb\v\f"));
    EXPECT_FALSE(HasLineBreak(""));

    struct Case {
        std::string_view in, out;
    } cases[] = {
        {" \t\r\nword \r\n", "word"},
        {"two  words", "two  words"},
        {" \t\r\n", ""},
        {"", ""},
        {"\vkept\f", "\vkept\f"}, // only the four TrimWhitespace cuts
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimWhitespaceView(c.in), c.out) << c.in;
}

} // namespace
