/*
 * Pins down the text and path helpers with tables of inputs and exact results. The UTF-8 tests
 * cover conversion, repair and cutting, where broken input is replaced and not rejected, and a cut
 * never lands inside a character. The path tests cover joining, keys for comparing paths, and file
 * names made acceptable and short enough. Several expectations depend on the environment: HOME
 * must be set, and relative paths resolve against the current folder.
 */
#include "app/text_utils.h"

#include <gtest/gtest.h>

#include <wx/string.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

struct WideCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// A sequence cut short becomes one replacement for all its bytes, so E2 82 gives one. After ED the
// next byte may be at most 9F, so in ED A0 80 the lead byte is bad by itself and the other two are
// strays, which gives three.
TEST(Utf8ToWide, DecodesAndReplacesInvalidSequences) {
    const WideCase cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"two-byte", "a\xC3\xA9", L"a\u00E9"},
        {"four-byte", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"lone byte", "\xFF", L"\uFFFD"},
        {"truncated at end", "a\xE2\x82", L"a\uFFFD"},
        {"truncated before ascii", "\xE2\x82x", L"\uFFFDx"},
        {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation", "a\x80z", L"a\uFFFDz"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
}

// A surrogate pair is joined arithmetically: D83D gives 3D shifted left by 10 bits, or F400, DE00
// adds 200, and the offset 10000 makes 1F600.
TEST(WideToUtf8, EncodesAndReplacesInvalidValues) {
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(WideToUtf8(L"a\u00E9\u20AC"), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
    // A UTF-16 pair is combined; a lone half and an out-of-range value are replaced.
    EXPECT_EQ(WideToUtf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(std::wstring{wchar_t(0xD800), L'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(WideToUtf8(std::wstring{wchar_t(0x110000)}), "\xEF\xBF\xBD");
    const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x86\x92 \xF0\x9F\x98\x80";
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
}

TEST(WxStringToUtf8, GivesUtf8UpToFirstNul) {
    EXPECT_EQ(WxStringToUtf8(wxString()), "");
    EXPECT_EQ(WxStringToUtf8(wxString::FromUTF8("\xE2\x86\x92 ok")), "\xE2\x86\x92 ok");
    wxString withNul("ab");
    // Appended as a character, since a zero inside a plain literal would end the string there. The
    // conversion stops at it as well and drops "cd".
    withNul += wxUniChar(0);
    withNul += "cd";
    EXPECT_EQ(WxStringToUtf8(withNul), "ab");
}

TEST(JoinPath, JoinsWithOneSeparator) {
    EXPECT_EQ(JoinPath("", "name"), "name");
    EXPECT_EQ(JoinPath("/a", "name"), "/a/name");
    EXPECT_EQ(JoinPath("/a/", "name"), "/a/name");
    EXPECT_EQ(JoinPath("/", "name"), "/name");
}

TEST(NormalizePathKey, OneKeyPerPathAndCaseKept) {
    // An empty path keeps an empty key and does not turn into the current folder.
    EXPECT_EQ(NormalizePathKey(""), "");
    EXPECT_EQ(NormalizePathKey("/tmp/x/../A.json"), "/tmp/A.json");
    EXPECT_EQ(NormalizePathKey("//tmp/./A.json"), "/tmp/A.json");
    EXPECT_EQ(NormalizePathKey("/tmp/dir/"), "/tmp/dir");
    // Going up from the root stays at the root.
    EXPECT_EQ(NormalizePathKey("/../.."), "/");
    EXPECT_NE(NormalizePathKey("/tmp/A.json"), NormalizePathKey("/tmp/a.json"));
    // A backslash is an ordinary character in a name here, not a separator.
    EXPECT_NE(NormalizePathKey("/tmp/a\\b"), NormalizePathKey("/tmp/a/b"));

    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(NormalizePathKey("sub/./f.txt"), NormalizePathKey(cwd + "/sub/f.txt"));
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(NormalizePathKey("~/notes"), NormalizePathKey(home + "/notes"));
    EXPECT_EQ(NormalizePathKey("~"), NormalizePathKey(home));
}

TEST(PathsEqual, NeedsNonEmptyEqualKeys) {
    // The two keys are equal but empty, and an empty path must not match anything, not even
    // another empty one.
    EXPECT_FALSE(PathsEqual("", ""));
    EXPECT_TRUE(PathsEqual("/a/b/../c", "/a/c/"));
    EXPECT_FALSE(PathsEqual("/a/C", "/a/c"));
}

TEST(RememberPathKey, StoresKeyPerWindow) {
    std::map<wxWindow*, std::string> keys;
    // A null window is ignored, so it never becomes a map key.
    RememberPathKey(keys, nullptr, "/a");
    EXPECT_TRUE(keys.empty());
    // This made-up pointer serves only as a map key and must never be dereferenced.
    auto* window = reinterpret_cast<wxWindow*>(0x1000);
    RememberPathKey(keys, window, "/a/./b.json");
    EXPECT_EQ(keys[window], "/a/b.json");
    // An empty path overwrites the old key but keeps the entry, so the window no longer matches
    // its former path.
    RememberPathKey(keys, window, "");
    ASSERT_EQ(keys.count(window), 1u);
    EXPECT_EQ(keys[window], "");
}

// Reserved device names are matched without regard to case on the part before the first dot, so
// "con.tar.gz" gets a prefix while "console" and ".con" do not. Each dot of a ".." run becomes an
// underscore, while a single trailing dot and spaces are trimmed. The fallback is used when
// nothing is left, as for ".".
TEST(MakeSafeFileName, Cases) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "fallback"},
        {"con.txt", "_con.txt"},
        {"COM1", "_COM1"},
        {"lpt9.log", "_lpt9.log"},
        {"Nul", "_Nul"},
        {"con.tar.gz", "_con.tar.gz"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"console", "console"},
        {".con", ".con"},
        {"report..final", "report__final"},
        {"a:b?.txt", "a_b_.txt"},
        {"tab\there\x7F", "tab_here_"},
        {"a/b\\c|d*e\"f<g>", "a_b_c_d_e_f_g_"},
        {".", "fallback"},
        {"...", "___"},
        {"name. ", "name"},
        {"  ", "fallback"},
        {"\xC3\xA9t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeSafeFileName(c.in, "fallback"), c.out) << c.in;
}

TEST(LimitFileNameLength, CutsBytesKeepingShortExtensions) {
    EXPECT_EQ(LimitFileNameLength(std::string(200, 'a')), std::string(200, 'a'));
    // The limit is 200 bytes including the extension, so ".pdf" leaves 196 for the stem.
    EXPECT_EQ(LimitFileNameLength(std::string(246, 'a') + ".pdf"), std::string(196, 'a') + ".pdf");
    const std::string longExt = "." + std::string(19, 'x');
    // An extension of 20 bytes with its dot is too long to be kept, so the name is cut as if it
    // had none.
    EXPECT_EQ(LimitFileNameLength(std::string(230, 'a') + longExt), std::string(200, 'a'));
    // A cut never splits a UTF-8 character, so the name stays valid text.
    EXPECT_EQ(LimitFileNameLength(std::string(199, 'a') + "\xC3\xA9" + "b"), std::string(199, 'a'));
    // With ".txt" kept, the stem may use 196 bytes. The three-byte character would span bytes 195
    // to 197, so the cut moves back to 194.
    EXPECT_EQ(LimitFileNameLength(std::string(194, 'a') + "\xE2\x82\xAC" + "bbbb.txt"),
              std::string(194, 'a') + ".txt");
    // Spaces the cut leaves at the end are trimmed again.
    EXPECT_EQ(MakeSafeFileName(std::string(196, 'a') + "    " + std::string(10, 'b') + ".", "f"),
              std::string(196, 'a'));
}

TEST(QuotedInput, KeepsBothEndsOfALongInputWithinTheBound) {
    EXPECT_EQ(QuotedInput("short path"), "short path");
    const std::string exact(kQuotedInputBytes, 'x');
    EXPECT_EQ(QuotedInput(exact), exact);
    const std::string longPath = std::string(1000, 'a') + "/name.txt";
    // The path has 1009 bytes. Of the 100 allowed, 75 come from the front and 25 from the end,
    // which leaves out 909; the marker itself is not counted in the bound.
    EXPECT_EQ(QuotedInput(longPath, 100), std::string(75, 'a') + " [... 909 bytes left out ...] " +
                                               std::string(16, 'a') + "/name.txt");
    // Two-byte characters cut at either end stay whole, and the text stays UTF-8.
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
    // The front share of 75 bytes would split a character and shrinks to 74. With 26 bytes from
    // the end, 100 of the 800 are kept and 700 left out.
    const std::string quoted = QuotedInput(wide, 101);
    EXPECT_EQ(SanitizeUtf8(quoted), quoted);
    EXPECT_LT(quoted.size(), 101u + 40);
    EXPECT_NE(quoted.find(" [... 700 bytes left out ...] "), std::string::npos) << quoted;
    // The default bound keeps 300 of the 2,000,000 bytes, and the number left out is written with
    // thousands separators.
    EXPECT_NE(QuotedInput(std::string(2000000, 'b')).find("[... 1,999,700 bytes left out ...]"), std::string::npos);
}

// The extension keeps its dot, so joining both parts gives the name back. A dot in first place
// starts a hidden name, not an extension.
TEST(SplitFileExtension, LastDotNotLeading) {
    EXPECT_EQ(SplitFileExtension("a.tar.gz"), std::make_pair(std::string("a.tar"), std::string(".gz")));
    EXPECT_EQ(SplitFileExtension(".bashrc"), std::make_pair(std::string(".bashrc"), std::string()));
    EXPECT_EQ(SplitFileExtension("README"), std::make_pair(std::string("README"), std::string()));
}

TEST(PercentDecode, Cases) {
    EXPECT_EQ(PercentDecode("a%2Fb%2"), "a/b%2");
    EXPECT_EQ(PercentDecode("%zz"), "%zz");
    EXPECT_EQ(PercentDecode("%41%6a+%"), "Aj+%");
    // The explicit length is needed because the expected text begins with a zero byte.
    EXPECT_EQ(PercentDecode("%00%FF"), std::string("\0\xFF", 2));
    // The first percent sign has no two hex digits after it and is copied alone; scanning resumes
    // at the next character, so "%41" still decodes.
    EXPECT_EQ(PercentDecode("%%41"), "%A");
}

// Everything from the last slash on is dropped, so "a/b/" only loses its slash. A file directly
// under the root keeps "/" as its parent, and a name without a slash has none.
TEST(ParentDirectory, Cases) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/a/b.txt", "/a"}, {"/a.txt", "/"}, {"/", "/"},  {"a/b/", "a/b"},
        {"file", ""},       {"", ""},        {"//server/share/f", "//server/share"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParentDirectory(c.in), c.out) << c.in;
}

// Blanks are trimmed outside the quotes and again inside, but only one matching pair of quotes is
// removed. A lone quote or a mismatched pair stays, and a vertical tab does not count as a blank.
TEST(TrimAndUnquote, Cases) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  \" sk-123 \"\r\n", "sk-123"},
        {"'abc'", "abc"},
        {"\"", "\""},
        {"\"\"", ""},
        {"\"abc'", "\"abc'"},
        {"\"\"x\"\"", "\"x\""},
        {" \t\r\n", ""},
        {"\vkeep\v", "\vkeep\v"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimAndUnquote(c.in), c.out) << c.in;
}

const std::string kFffd = "\xEF\xBF\xBD";

// Bytes that form a valid beginning share one replacement, and every other bad byte gets its own.
// F4 allows at most 8F next, so F4 90 80 80 gives four, while the cut F0 9F 98 gives one.
TEST(SanitizeUtf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"", ""},
        {"a\xC0\xAF" "b", "a" + kFffd + kFffd + "b"},               // overlong pair
        {"x\xE2\x82", "x" + kFffd},                                   // 3-byte cut after 2 bytes at end
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},                      // encoded surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},          // above U+10FFFF
        {"\x80z", kFffd + "z"},                                       // lone continuation
        {"\xF0\x9F\x98" "A", kFffd + "A"},                            // 4-byte cut before ASCII
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},                      // overlong 3-byte
        {"\xFF\xFE", kFffd + kFffd},                                  // never-valid bytes
        {"\xC3", kFffd},                                              // lead byte at end
        {"ok\xE2\x82\xAC\xE2", "ok\xE2\x82\xAC" + kFffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeUtf8(c.in), c.out) << "input bytes: " << c.in.size();
        std::string inPlace = c.in;
        // Repair in place can lengthen the string, since one bad byte turns into the three bytes
        // of U+FFFD.
        SanitizeUtf8InPlace(inPlace);
        EXPECT_EQ(inPlace, c.out) << "in place, input bytes: " << c.in.size();
    }
}

// A result of 0 marks an ill-formed sequence, and skip then tells how many bytes a single
// replacement covers: 3 for the cut emoji, 1 for the surrogate's lead byte.
TEST(SanitizeUtf8, SequenceLengthReportsSkip) {
    size_t skip = 0;
    EXPECT_EQ(Utf8SequenceLength("\xF0\x9F\x98\x80", 0, skip), 4u);
    EXPECT_EQ(Utf8SequenceLength("\xF0\x9F\x98", 0, skip), 0u);
    EXPECT_EQ(skip, 3u);
    EXPECT_EQ(Utf8SequenceLength("\xED\xA0\x80", 0, skip), 0u);
    EXPECT_EQ(skip, 1u);
}

TEST(Utf8Text, CutPoint) {
    // A cut at 3 would split the two-byte character that starts at 2, so the cut moves back to 2.
    // A limit beyond the end gives the text's length.
    EXPECT_EQ(Utf8CutPoint("ab\xC3\xA9", 3), 2u);
    EXPECT_EQ(Utf8CutPoint("ab\xC3\xA9", 10), 4u);
    EXPECT_EQ(Utf8CutPoint("abc", 2), 2u);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ToLowerAscii("AbC-Z\xC3\x89"), "abc-z\xC3\x89");
    EXPECT_EQ(ToLowerAscii('Q'), 'q');
    // '[' comes right after 'Z' in ASCII, so a range check one too wide would change it.
    EXPECT_EQ(ToLowerAscii('['), '[');
    EXPECT_TRUE(EqualsAsciiNoCase("WorkSpace", "workspace"));
    EXPECT_FALSE(EqualsAsciiNoCase("workspace", "workspaces"));
    EXPECT_FALSE(EqualsAsciiNoCase("\xC3\x89", "\xC3\xA9")); // no folding beyond ASCII
    EXPECT_TRUE(StartsWithAsciiNoCase("HTTPS://host", "https://"));
    EXPECT_FALSE(StartsWithAsciiNoCase("http", "https://"));
    EXPECT_TRUE(EndsWithAsciiNoCase("Model.GGUF", ".gguf"));
    // Text shorter than the suffix cannot match, even though it equals the suffix without its dot.
    EXPECT_FALSE(EndsWithAsciiNoCase("gguf", ".gguf"));
    EXPECT_TRUE(StartsWithAsciiNoCase("anything", ""));
}

} // namespace
