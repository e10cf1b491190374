/*
 * Pins how the front matter of a Skill file is found, how one key is read from it and how much of
 * the file is loaded for that. FindFrontMatter reports the block as two offsets, and
 * ParseSkillFrontMatter turns the lines between the fences into a single cleaned value. A missing
 * block, a missing key and an unreadable file all give an empty string, so callers have no
 * separate error to handle. Lengths are counted in bytes, which is why some inputs place a
 * two-byte character or a NUL exactly at a limit.
 */
#include "tools/skill_contract.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The label is what a failing row prints, since the texts differ mostly in control characters that
// are hard to tell apart in a message.
struct FenceCase {
    const char* label;
    std::string text;
    bool found;
    std::string block; // the text between the fences when found
};

// A fence is exactly three hyphens followed by LF or CRLF. The closing one may also end the text,
// but a lone CR there does not count.
TEST(SkillFrontMatter, FindsTheBlockOnlyBehindAnExactFence) {
    // For the plain row the offsets are 4 and 12: the opening fence takes four bytes and "name:
    // a\n" eight. The block keeps its own line endings, so the CRLF row still has a CR in it.
    const FenceCase cases[] = {
        {"plain", "---\nname: a\n---\nbody", true, "name: a\n"},
        {"byte order mark", "\xEF\xBB\xBF---\nname: a\n---\n", true, "name: a\n"},
        {"crlf fences", "---\r\nname: a\r\n---\r\nbody", true, "name: a\r\n"},
        {"closing fence ends the text", "---\nname: a\n---", true, "name: a\n"},
        {"empty block", "---\n---\n", true, ""},
        {"four hyphens", "----\nname: a\n---\n", false, ""},
        {"hyphens and a space", "--- \nname: a\n---\n", false, ""},
        {"closing fence is not four hyphens", "---\nname: a\n----\n", false, ""},
        {"closing CR ends the text", "---\nname: a\n---\r", false, ""},
        {"never closes", "---\nname: a\nbody\n", false, ""},
        {"fence without a line feed", "---", false, ""},
        {"fence not at the start", "\n---\nname: a\n---\n", false, ""},
    };
    for (const FenceCase& c : cases) {
        // The start value lies beyond the end of these short texts. If a successful call failed to
        // set content, substr would throw instead of passing by chance.
        size_t content = 99, closing = 99;
        EXPECT_EQ(FindFrontMatter(c.text, content, closing), c.found) << c.label;
        if (c.found)
            EXPECT_EQ(c.text.substr(content, closing - content), c.block) << c.label;
        else
            EXPECT_EQ(ParseSkillFrontMatter(c.text, "name", 0), "") << c.label;
    }
}

struct KeyCase {
    const char* label;
    std::string head;
    std::string key;
    // Zero means no limit. The three dots are added on top of the limit, so "abcde" with 4 becomes
    // the seven bytes "abcd...".
    size_t maxBytes;
    std::string expected;
};

TEST(SkillFrontMatter, ReadsOneKey) {
    std::string longHead = "---\ndescription: ";
    // The two-byte character takes offsets 499 and 500 of the value, so a limit of 500 falls
    // between its bytes.
    longHead.append(499, 'a').append("\xC3\xA9").append(100, 'b').append("\n---\n");
    // A key must be followed directly by its colon, but its case and indent do not matter.
    // Indented lines below it are joined with single spaces, after a block sign as well as after a
    // plain value, until an unindented line ends them. A quoted value loses its quotes only when
    // they are closed, and escapes inside are not decoded.
    const KeyCase cases[] = {
        {"mixed-case key", "---\nName: Foo\n---\n", "name", 0, "Foo"},
        {"indented key", "---\n  name: Foo\n---\n", "name", 0, "Foo"},
        {"longer key is another key", "---\nnames: x\n---\n", "name", 0, ""},
        {"space before the colon", "---\nname : x\n---\n", "name", 0, ""},
        {"absent key", "---\nname: a\n---\n", "description", 0, ""},
        {"first match wins even when empty", "---\nname:\nname: b\n---\n", "name", 0, ""},
        {"folded block", "---\ndescription: >\n  one\n\n  two\nname: x\n---\n", "description", 0, "one two"},
        {"block ends at an unindented line", "---\ndescription: |-\n  one\nlater\n  two\n---\n",
         "description", 0, "one"},
        {"bar with a comment is a block", "---\ndescription: | # note\n   text here\n---\n", "description", 0,
         "text here"},
        {"bar glued to a letter is literal", "---\ndescription: |x\n---\n", "description", 0, "|x"},
        {"plain value gathers continuation", "---\ndescription: first\n  second\n---\n", "description", 0,
         "first second"},
        {"double quotes removed", "---\ndescription: \"Does X.\"\n---\n", "description", 0, "Does X."},
        {"single quotes removed, inside kept", "---\ndescription: 'a \\\" b'\n---\n", "description", 0,
         "a \\\" b"},
        {"unclosed quote kept, nothing gathered", "---\ndescription: 'open\n  more\n---\n", "description", 0,
         "'open"},
        {"crlf lines", "---\r\nname: Foo\r\n---\r\n", "name", 0, "Foo"},
        {"whitespace squeezed", "---\ndescription: \"a \t  b\"\n---\n", "description", 0, "a b"},
        {"no cut at the limit", "---\nname: abcd\n---\n", "name", 4, "abcd"},
        {"cut above the limit", "---\nname: abcde\n---\n", "name", 4, "abcd..."},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(ParseSkillFrontMatter(c.head, c.key, c.maxBytes), c.expected) << c.label;
    // A 600-byte value cut to 500 bytes never splits the character that straddles the cut.
    std::string cut(499, 'a');
    cut += "...";
    EXPECT_EQ(ParseSkillFrontMatter(longHead, "description", 500), cut);
}

TEST(SkillFrontMatter, SqueezesWhitespace) {
    // Runs of blanks, tabs and line breaks shrink to one space, and at both ends they vanish.
    EXPECT_EQ(SqueezeWhitespace(" \t a \r\n b\t\t"), "a b");
    EXPECT_EQ(SqueezeWhitespace(" \n "), "");
}

TEST(SkillFileHead, ReadsAtMostTheFirst8192Bytes) {
    const fs::path dir = fs::path(cw_test::CurrentHome()) / "skills";
    fs::create_directories(dir);
    const fs::path big = dir / "SKILL.md";
    std::string content(10000, 'x');
    // Offset 8191 is the last byte kept and 8192 the first one dropped. Their distinct values make
    // a limit that is off by one visible in either direction.
    content[8191] = '\0'; // binary content survives
    content[8192] = 'y';
    cw_test::Spit(big.string(), content);
    const std::string head = ReadSkillFileHead(big.string());
    EXPECT_EQ(head, content.substr(0, 8192));

    const fs::path small = dir / "small.md";
    cw_test::Spit(small.string(), "---\r\nname: s\r\n---\r\n");
    // The carriage returns come back untouched, so the fence search sees the line endings the file
    // really has.
    EXPECT_EQ(ReadSkillFileHead(small.string()), "---\r\nname: s\r\n---\r\n");

    EXPECT_EQ(ReadSkillFileHead(""), "");
    EXPECT_EQ(ReadSkillFileHead((dir / "missing.md").string()), "");
    EXPECT_EQ(ReadSkillFileHead(dir.string()), ""); // a folder is not a file
}

} // namespace
