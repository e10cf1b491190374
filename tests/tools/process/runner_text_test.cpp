/*
 * Checks the byte-level text helpers against small tables: cutting UTF-8 to a limit, turning
 * process output into UTF-8 and counting multi-byte sequences.
 */
#include "tools/process/runner_text.h"

#include <gtest/gtest.h>

// The limit counts bytes, not characters: "abéz" has five, so max 4 keeps a, b and both bytes of
// é.
TEST(RunnerText, TruncateUtf8StopsOnACharacterBoundary) {
    const std::string twoByte = "ab\xC3\xA9z";         // "abéz"
    const std::string fourByte = "a\xF0\x9F\x98\x80z"; // "a😀z"
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {twoByte, 10, twoByte},
        {twoByte, 3, "ab"}, // the limit falls on the second byte of é
        {twoByte, 4, "ab\xC3\xA9"},
        {fourByte, 3, "a"}, // inside the four-byte character
        {fourByte, 5, "a\xF0\x9F\x98\x80"},
        {twoByte, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateUtf8(c.text, c.max), c.expected) << c.max;
}

// Text without a valid multi-byte sequence is read as Windows-1252. In the stray-byte row, two
// valid é sequences keep it UTF-8, and only \xFF becomes U+FFFD. An unfinished tail is dropped
// first, which costs "plain caf\xE9" its last letter, as E9 also opens a three-byte sequence.
TEST(RunnerText, DecodeProcessOutput) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"well-formed UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"a character cut at the end", "ok \xE2\x82\xAC\xE2\x82", "ok \xE2\x82\xAC"},
        {"Windows-1252 letters", "caf\xE9 cr\xE8me \x80", "caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC"},
        {"a lone 1252 byte at the very end", "plain caf\xE9", "plain caf"},
        {"UTF-8 with one stray byte", "\xC3\xA9t\xC3\xA9 \xFF!", "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD!"},
        {"unassigned 1252 byte", "a\x81z", "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeProcessOutput(c.bytes), c.expected) << c.what;
}

TEST(RunnerText, CountValidUtf8SequencesIgnoresAsciiAndDamage) {
    EXPECT_EQ(CountValidUtf8Sequences("plain ascii"), 0u);
    // é and the emoji count; E9 followed by a space does not.
    EXPECT_EQ(CountValidUtf8Sequences("\xC3\xA9 \xE9 \xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(CountValidUtf8Sequences("\xE0\x80\x80"), 0u) << "overlong form";
    EXPECT_EQ(CountValidUtf8Sequences("\xED\xA0\x80"), 0u) << "surrogate";
    EXPECT_EQ(CountValidUtf8Sequences("x\xE2\x82"), 0u) << "a sequence running past the end stops the walk";
}
