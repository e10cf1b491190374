// The grep argument text, in the command form a model writes and the native form.
#include "tools/grep_args.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GrepArgs, Table) {
    const std::string nines(20, '9');
    const struct {
        std::string text;
        std::string pattern;
        std::string path;
        uint64_t context;
        std::string error;
    } cases[] = {
        {"foo src", "foo", "src", 0, ""},
        {"foo", "foo", "", 0, ""},
        {"  foo\tsrc dir  ", "foo", "src dir", 0, ""},
        {"-C 3 'two words' logs", "two words", "logs", 3, ""},
        {"-C 3 \"two words\" logs", "two words", "logs", 3, ""},
        {"-C3 x", "x", "", 3, ""},
        {"-C 0 x y", "x", "y", 0, ""},
        {"-C 50 x", "x", "", 50, ""},
        {"-Cfoo bar", "-Cfoo", "bar", 0, ""},
        {"-C 2\na b", "a b", "", 2, ""},
        {"-C 2\na b\n\r\nsrc/x", "a b", "src/x", 2, ""},
        {"two words\n  the/path  ", "two words", "the/path", 0, ""},
        {"'quoted line'\npath", "quoted line", "path", 0, ""},
        {"'it\\'s' here", "it\\'s", "here", 0, ""},
        {"@context=4\nneedle\ndata", "needle", "data", 4, ""},
        {"@context=0\r\n\r\n'kept' as is\nsrc", "'kept' as is", "src", 0, ""},
        {"@context= 7 \nneedle with spaces", "needle with spaces", "", 7, ""},
        {"", "", "", 0, "grep requires a non-empty pattern"},
        {" \r\n\t", "", "", 0, "grep requires a non-empty pattern"},
        {"@context=4", "", "", 0, "native grep context marker requires a pattern on the next line"},
        {"@context=x\nneedle", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"@context=51\nneedle", "", "", 0, "grep -C context exceeds maximum 50"},
        {"@context=3\n", "", "", 0, "native grep context marker requires a pattern on the next line"},
        {"-C 51 x", "", "", 0, "grep -C context exceeds maximum 50"},
        {"-C " + nines + " x", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C5x", "", "", 0, "grep -C context must be followed by whitespace"},
        {"-C", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C -1 x", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C x", "", "", 0, "grep -C context must be an integer from 0 to 50"},
        {"-C 3", "", "", 3, "Empty grep pattern."},
        {"'abc", "", "", 0, "Unterminated quoted grep pattern."},
        {"'", "", "", 0, "Unterminated quoted grep pattern."},
        {"'abc\\'", "", "", 0, "Unterminated quoted grep pattern."},
        {"'abc'def", "", "", 0, "Quoted grep pattern must be followed by whitespace."},
        {"'abc' x\nsecond", "abc", "second", 0, "Quoted grep pattern must occupy its complete line."},
        {"''", "", "", 0, "Empty grep pattern."},
        {"\"\" src", "", "src", 0, "Empty grep pattern."},
    };
    for (const auto& c : cases) {
        const GrepArgs args = ParseGrepArgs(c.text);
        EXPECT_EQ(args.error, c.error) << "[" << c.text << "]";
        if (!c.error.empty())
            continue;
        EXPECT_EQ(args.pattern, c.pattern) << "[" << c.text << "]";
        EXPECT_EQ(args.path, c.path) << "[" << c.text << "]";
        EXPECT_EQ(args.context, c.context) << "[" << c.text << "]";
    }
}

} // namespace
