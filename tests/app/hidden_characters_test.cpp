// The table of characters that draw nothing and of letter scripts, against the Unicode data
// files themselves; the markers a card writes for them.
#include "app/hidden_characters.h"

#include "app/text_utils.h"
#include "support/unicode_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(HiddenCharacters, TheTableIsTheUnicodeData) {
    const std::set<char32_t> expected = cw_test::UnicodeDrawsNothingSet();
    ASSERT_GT(expected.size(), 4000u) << "unicode-data is not installed (scripts/install-deps.sh)";
    for (char32_t cp = 0; cp < 0x110000; ++cp)
        ASSERT_EQ(DrawsNothing(cp), expected.count(cp) == 1) << std::hex << unsigned(cp);
    const std::map<char32_t, std::string> categories = cw_test::UnicodeCategories();
    const struct {
        const char* script;
        LetterScript value;
    } scripts[] = {
        {"Latin", LetterScript::Latin}, {"Greek", LetterScript::Greek}, {"Cyrillic", LetterScript::Cyrillic}};
    std::set<char32_t> letters;
    for (const auto& s : scripts) {
        for (char32_t cp : cw_test::UnicodePropertySet("Scripts.txt", s.script)) {
            const auto it = categories.find(cp);
            if (it == categories.end() || it->second[0] != 'L')
                continue;
            letters.insert(cp);
            ASSERT_EQ(LetterScriptOf(cp), s.value) << std::hex << unsigned(cp);
        }
    }
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (!letters.count(cp)) {
            ASSERT_EQ(LetterScriptOf(cp), LetterScript::Other) << std::hex << unsigned(cp);
        }
    }
}

TEST(HiddenCharacters, EveryOneOfTheSetIsShownAsAMarker) {
    std::string text, expected;
    size_t count = 0;
    for (char32_t cp : cw_test::UnicodeDrawsNothingSet()) {
        if (cp >= 0xD800 && cp < 0xE000)
            continue;
        AppendUtf8(text, cp);
        text += 'x';
        char marker[32];
        std::snprintf(marker, sizeof marker, "\xE2\x9F\xA8U+%04X\xE2\x9F\xA9x", unsigned(cp));
        expected += marker;
        ++count;
    }
    size_t hidden = 0;
    std::vector<size_t> starts;
    EXPECT_EQ(RevealHiddenCharacters(text, hidden, &starts), expected);
    EXPECT_EQ(hidden, count);
    EXPECT_EQ(starts.size(), count);
    // Tab and the line ends stay; CR LF and a lone CR end a line as LF; the visible stays.
    hidden = 0;
    EXPECT_EQ(RevealHiddenCharacters("a\tb\r\nc\rd\ne caf\xC3\xA9 \xF0\x9F\x91\x8D", hidden),
              "a\tb\nc\nd\ne caf\xC3\xA9 \xF0\x9F\x91\x8D");
    EXPECT_EQ(hidden, 0u);
}

} // namespace
