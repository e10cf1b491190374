// Completing and rewriting contract front matter.
#include "projects/skill_contract_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds the sentence with its YAML quotes, as it appears in the front matter. The
// DescriptionFromBody test strips the first and last character to get the bare text.
const std::string kDefault =
    "\"Reusable Coralwing Skill. Read this SKILL.md and follow its steps when the user asks to run it.\"";

// Missing keys go to the top of the block, name before description. Lines already present keep
// their order and quoting, and a complete block comes back unchanged.
TEST(SkillFrontMatterEdit, EnsureCompletesTheBlock) {
    struct Case {
        std::string text;
        std::string folder;
        std::string expected;
    };
    // An unclosed block gets its closing fence before the first blank line, or at the end of the
    // text. The description is the first body line that is neither heading nor list item, else the
    // default; an empty folder gives the name "skill". A byte order mark stays in front of an
    // existing block, but ends up behind a newly added one.
    const std::vector<Case> cases = {
        {"# Title\n\nDoes X.\n", "t", "---\nname: t\ndescription: \"Does X.\"\n---\n\n# Title\n\nDoes X.\n"},
        {"---\nname: a\n\n# H\n", "t", "---\ndescription: " + kDefault + "\nname: a\n---\n\n# H\n"},
        {"# H\n- item\n* star\n", "",
         "---\nname: skill\ndescription: " + kDefault + "\n---\n\n# H\n- item\n* star\n"},
        {"---\ndescription: d\n---\nbody\n", "f", "---\nname: f\ndescription: d\n---\nbody\n"},
        {"---\nname: n\ndescription: \"d\"\n---\n", "f", "---\nname: n\ndescription: \"d\"\n---\n"},
        {"---\nname: a\n  more: x\ndescription: b", "f", "---\nname: a\n  more: x\ndescription: b\n---\n"},
        {"---\n---\nPlain \"quoted\" \\ text\n", "f",
         "---\nname: f\ndescription: \"Plain \\\"quoted\\\" \\\\ text\"\n---\nPlain \"quoted\" \\ text\n"},
        {"\xEF\xBB\xBF# T\n", "f", "---\nname: f\ndescription: " + kDefault + "\n---\n\n\xEF\xBB\xBF# T\n"},
        {"\xEF\xBB\xBF---\nname: a\n---\nbody line\n", "f",
         "\xEF\xBB\xBF---\ndescription: \"body line\"\nname: a\n---\nbody line\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnsureSkillFrontMatter(c.text, c.folder), c.expected) << c.text;
}

TEST(SkillFrontMatterEdit, SetName) {
    struct Case {
        std::string text;
        std::string name;
        std::string expected;
    };
    // Only the line inside the block changes, so "name: body" after the fence survives, and CRLF
    // endings are kept. An equal name leaves even its quotes alone, while a replaced line loses
    // indent, capitals and quotes. Without front matter, or with an empty new name, the text is
    // returned as it was.
    const std::vector<Case> cases = {
        {"---\r\nname: old\r\ndescription: d\r\n---\r\nbody\r\n", "new",
         "---\r\nname: new\r\ndescription: d\r\n---\r\nbody\r\n"},
        {"---\nname: 'same'\n---\n", "same", "---\nname: 'same'\n---\n"},
        {"---\n  Name: \"x\"\n---\n", "y", "---\nname: y\n---\n"},
        {"---\ndescription: d\n---\n", "n", "---\nname: n\ndescription: d\n---\n"},
        {"# No front matter\n", "n", "# No front matter\n"},
        {"---\nname: a\n---\n", "", "---\nname: a\n---\n"},
        {"---\nname: a\n---\nname: body\n", "b", "---\nname: b\n---\nname: body\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetFrontMatterName(c.text, c.name), c.expected) << c.text;
}

TEST(SkillFrontMatterEdit, DescriptionFromBody) {
    // The blank lines, the heading and the indented list item are passed over. The first line left
    // is squeezed to single spaces, and "next" is not joined to it.
    EXPECT_EQ(DescriptionFromBody("\n# T\n  \n -x\n   Two   words\there \r\nnext\n"), "Two words here");
    EXPECT_EQ(DescriptionFromBody(""), kDefault.substr(1, kDefault.size() - 2));
    // The two-byte character takes offsets 399 and 400. The result keeps the 399 letters before it
    // and drops the character whole.
    std::string longLine(399, 'a');
    std::string cut = longLine;
    longLine.append("\xC3\xA9").append(100, 'b');
    cut.append("...");
    EXPECT_EQ(DescriptionFromBody(longLine), cut) << "never a split character";
    EXPECT_EQ(YamlDoubleQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

} // namespace
