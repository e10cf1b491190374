#include "app/json_fast_parse.h"

#include "support/json_tree.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    bool threw = false;
    std::string what;
    Poco::Dynamic::Var tree;
};

template <typename Parse> Outcome Run(Parse parse) {
    Outcome outcome;
    try {
        outcome.tree = parse();
    } catch (const Poco::Exception& e) {
        outcome.threw = true;
        outcome.what = e.displayText();
    }
    return outcome;
}

std::string Stringified(const Poco::Dynamic::Var& value) {
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value, out, 0);
    return out.str();
}

// ParseFast must answer exactly as Poco's parser does: same tree, or the same exception.
void ExpectSameAsPoco(const std::string& text) {
    const Outcome poco = Run([&] { return Poco::JSON::Parser().parse(text); });
    const Outcome fast = Run([&] { return cw_json::ParseFast(text); });
    ASSERT_EQ(fast.threw, poco.threw) << poco.what << fast.what;
    if (poco.threw) {
        EXPECT_EQ(fast.what, poco.what);
        return;
    }
    EXPECT_EQ(cw_test::JsonTreeDifference(fast.tree, poco.tree), "");
    EXPECT_EQ(Stringified(fast.tree), Stringified(poco.tree));
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Long enough to be swapped into place, with escapes and multi-byte letters between runs.
std::string LongJsonString(char seed) {
    std::string text = "\"";
    for (int line = 0; line < 300; ++line)
        text += std::string(1, seed) + " line " + std::to_string(line) + " caf\xC3\xA9 \\u20ac \\\"q\\\"\\n";
    return text + "\"";
}

// Escapes, escaped quotes and multi-byte letters at every offset of the eight-byte scan.
std::string EveryOffset() {
    std::string text = "[";
    for (const char* special : {"\\n", "\\\"", "\\\\", "\\u00e9", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7F"}) {
        for (int offset = 0; offset < 17; ++offset)
            text += "\"" + std::string(offset, 'a') + special + std::string(17 - offset, 'b') + "\",";
    }
    return text + "\"\"]";
}

TEST(JsonFastParse, PlainDocumentsTakeTheFastRoadAndMatchPoco) {
    const std::string longA = LongJsonString('a'), longZ = LongJsonString('z');
    const std::vector<std::string> plain = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n",
        R"({"b":1,"a":2,"c":{"z":[1,[2,[3]]],"y":{}}})",
        R"([0,-0,1,-1,2147483647,2147483648,-2147483649,4294967296,9223372036854775807])",
        R"([9223372036854775808,18446744073709551615,9007199254740993,-9007199254740992])",
        R"([1.5,-0.0,-0e0,1e5,1E+2,-1e-2,0.1,1.0,1.7976931348623157e308,4e-320,2.2250738585072014e-308])",
        R"([123456789.123456789e-3,0.30000000000000004,5e-324])",
        R"([true,false,null,{"n":null}])",
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20AC\uffff\uFFFE","\ud83d\ude00\uD83D\uDE00","a\u0000b","\u001f\u007f"])",
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF \x7F\",\"\"]",
        R"({"":"","\u00e8":"key escapes","é":1})",
        "[" + longA + "," + longZ + "," + longA + "]",
        "{\"z\":" + longZ + ",\"a\":" + longA + ",\"m\":1,\"k\":[" + longA + "]}",
        Nested(64),
        EveryOffset(),
    };
    // Brackets, commas and backslash runs inside strings, where arrays are cut into pieces.
    const std::vector<std::pair<std::string, size_t>> cut = {
        {R"(["x\\", "y,]", ["[", "]"], {"k":"},{"}, "\\\"q,", "\\\\", 1, [[[]]] ])", 8},
        {R"({"m":[{"a":"]"},{"b":"\",\""}],"n":[1],"o":[[1,[2]],{"p":[3,4]}]})", 2 + 2},
        {"[" + std::string(62, '[') + "1" + std::string(62, ']') + ",2]", 2},
        {"[" + longA + "," + longZ + "," + longA + "]", 3},
    };
    for (const auto& [text, pieces] : cut) {
        SCOPED_TRACE(text.substr(0, 120));
        Poco::Dynamic::Var tree;
        size_t read = 0;
        EXPECT_TRUE(cw_json::TryParseFast(text, tree, 1, &read));
        EXPECT_EQ(read, pieces) << "elements read apart";
        EXPECT_EQ(cw_test::JsonTreeDifference(tree, Poco::JSON::Parser().parse(text)), "");
    }
    for (const std::string& text : plain) {
        SCOPED_TRACE(text.substr(0, 120));
        Poco::Dynamic::Var tree, split;
        EXPECT_TRUE(cw_json::TryParseFast(text, tree));
        ExpectSameAsPoco(text);
        // Every shallow array read in pieces on several threads gives the same tree.
        ASSERT_TRUE(cw_json::TryParseFast(text, split, 1));
        EXPECT_EQ(cw_test::JsonTreeDifference(split, tree), "");
    }
}

// Everything outside the plain subset is Poco's to answer, whether it accepts or refuses it.
TEST(JsonFastParse, OddAndInvalidTextIsLeftToPoco) {
    const std::vector<std::string> odd = {
        "", "   ", "\"top\"", "1", "true", "null",
        R"({"a":1,"a":2})", R"({"a":"x","b":{"c":1,"c":[2]}})", R"({"\u00e9":1,"é":2})", R"({"a\u0000b":1})", R"({"\u0000":1})",
        "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[1e+]", "[0x10]", "[1,]", "[1 2]", "[,1]",
        R"({"a" 1})", R"({"a":1,})", R"({a:1})", "{'a':1}", "{} x", "{}{}", "\xEF\xBB\xBF{}", "{}\v", "{}\f",
        "[\"abc", "{\"a\":", "[tru]", "[nul]", "[True]", "[NaN]", "[Infinity]", "/*c*/{}", "{}//c",
        R"(["\x"])", R"(["\U0041"])", R"(["\'"])", R"(["\ud83d"])", R"(["\ude00x"])", R"(["\ud83d\u0041"])",
        R"(["\ud83d\n"])", R"(["\u00"])", R"(["\u00g0"])", "[\"\\",
        "[\"\x01\"]", "[\"\t\"]", "[\"\n\"]", "[\"\xFF\"]", "[\"\xC3\"]", "[\"\xC3(\"]", "[\"\xED\xA0\x80\"]",
        "[\"\xC0\xAF\"]", "[\"\xE0\x80\xAF\"]", "[\"\xF0\x80\x80\xAF\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\x80\"]",
        "[1e400]", "[-1e400]", "[1e-400]", "[18446744073709551616]", "[-9223372036854775809]",
        "[123456789012345678901234567890]", "[-9007199254740993]", "[-9223372036854775808]", "[-1234567890123456789]", Nested(65), Nested(128), Nested(129),
        std::string("[1]\0", 4), std::string("[\"a\0\"]", 6),
        // Text that misleads the cut into pieces: each must still be refused or left to Poco.
        R"([{"a":1],2}])", R"([1,2]])", R"([[1,2],3)", R"(["\\"",1])", R"(["a\"],"b"])", R"([1,{"a":1,"a":2}])",
        R"({"m":[1,2],"m":[3]})", "[" + Nested(64) + ",1]", "[1,\"\xFF\"]",
    };
    for (const std::string& text : odd) {
        SCOPED_TRACE(text.substr(0, 120));
        Poco::Dynamic::Var tree;
        EXPECT_FALSE(cw_json::TryParseFast(text, tree));
        EXPECT_FALSE(cw_json::TryParseFast(text, tree, 1));
        ExpectSameAsPoco(text);
    }
}

} // namespace
