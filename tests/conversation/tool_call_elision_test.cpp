/*
 * Pins the exact text that old tool calls and results are shortened to when the context is full.
 * Call arguments are handled in layers: single strings are cut, then a whole arguments text, then
 * an array of calls, and the same marker shows up at each layer. An optional spool callback takes
 * text and returns the path that the marker names. Results go another way, with a notice in place
 * of the body, and most of those inputs come from FormatToolResultText, so a change in its layout
 * can fail tests here too.
 */
#include "conversation/tool_call_elision.h"

#include "app/json_helpers.h"
#include "conversation/tool_result_text.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <string>
#include <vector>

namespace {

const std::string kWords = "of this old, already-executed tool call elided to fit context";

// Spells the marker out by hand, so a change of wording in FormatElisionMarker fails the tests. n
// counts the bytes dropped, and an empty path leaves out the "full text" part.
std::string Marker(uint64_t n, const std::string& path) {
    std::string m = "... [TRUNCATED: " + std::to_string(n) + " more bytes " + kWords + ". Not runnable as shown";
    if (!path.empty()) m += "; full text: " + path;
    return m + "]";
}

TEST(ElisionMarker, FormatAndRecognition) {
    EXPECT_EQ(FormatElisionMarker(12, "Vars/elided_0000000000000001.txt"), Marker(12, "Vars/elided_0000000000000001.txt"));
    // Recognition needs a bracket, with or without "TRUNCATED: ", then digits, then the phrase.
    // False matches matter because ElideJsonString leaves a marked string uncut.
    struct Case {
        std::string text;
        bool marked;
    } cases[] = {
        {"x" + Marker(5, ""), true},
        {"[5 more bytes " + kWords, true},
        {"[TRUNCATED:  more bytes " + kWords, false},
        {"[TRUNCATED: x more bytes " + kWords, false},
        {"a5 more bytes " + kWords, false},
        {kWords, false},
        {"no words at all", false},
        {"[TRUNCATED: 1 more bytes " + kWords + " again [7 more bytes " + kWords, true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasElidedToolCallMarker(c.text), c.marked) << c.text;
}

TEST(ElideJsonString, CutsLongStringsOnACharacterBoundary) {
    std::vector<std::string> spooled;
    SpoolFullText spool = [&](const std::string& t) {
        spooled.push_back(t);
        return std::string("Vars/full.txt");
    };
    // With 200 bytes to keep, a string may reach 360 before it is cut; at 361 it becomes 200 bytes
    // and a marker for 161.
    EXPECT_EQ(ElideJsonString(std::string(360, 'a'), 200, spool), std::string(360, 'a'));
    EXPECT_EQ(ElideJsonString(std::string(361, 'a'), 200, spool), std::string(200, 'a') + Marker(161, "Vars/full.txt"));
    // One entry shows that the 360-byte string came back without a call to spool.
    ASSERT_EQ(spooled.size(), 1u);
    // "é" at bytes 199-200: the cut moves back to 199.
    const std::string accented = std::string(199, 'a') + "\xC3\xA9" + std::string(200, 'b');
    // The input has 199 + 2 + 200 = 401 bytes, so the marker counts 202. Cutting at 200 would
    // split the character and leave invalid UTF-8.
    EXPECT_EQ(ElideJsonString(accented, 200, nullptr), std::string(199, 'a') + Marker(accented.size() - 199, ""));
    // Already marked text stays as it is even above the limit, so a second pass neither stacks
    // markers nor loses the first byte count.
    const std::string marked = std::string(400, 'c') + Marker(3, "");
    EXPECT_EQ(ElideJsonString(marked, 200, spool), marked);
    // A spool that throws costs the path, not the cut: the exception stays inside and the marker
    // looks as if no spool was given.
    SpoolFullText throwing = [](const std::string&) -> std::string { throw std::runtime_error("disk"); };
    EXPECT_EQ(ElideJsonString(std::string(400, 'd'), 200, throwing), std::string(200, 'd') + Marker(200, ""));
}

TEST(ElideToolArguments, ObjectsKeepTheirKeyOrderOtherValuesAreWrapped) {
    // 9 + 589 + 2 bytes make 600, the longest arguments left alone. The value itself is over 360,
    // so the total size decides before any string is looked at.
    const std::string exactly600 = R"({"path":")" + std::string(589, 'p') + R"("})";
    ASSERT_EQ(exactly600.size(), 600u);
    EXPECT_EQ(ElideToolArguments(exactly600, nullptr), exactly600);

    // "zeta" stands before "alpha" to catch a rewrite that sorts keys. The nested 361-byte string
    // is cut by the same limit, while the number and the short array entry pass through.
    const std::string object = R"({"zeta":")" + std::string(700, 'z') + R"(","alpha":3,"nested":{"b":")" +
                               std::string(361, 'b') + R"(","a":[")" + std::string(10, 'x') + R"("]}})";
    const std::string shortened = ElideToolArguments(object, nullptr);
    EXPECT_EQ(shortened, R"({"zeta":")" + std::string(200, 'z') + Marker(500, "") + R"(","alpha":3,"nested":{"b":")" +
                             std::string(200, 'b') + Marker(161, "") + R"(","a":["xxxxxxxxxx"]}})");

    // Arguments that are no object are cut as raw text and stored under one key, so the outcome
    // still parses as an object. Here 704 bytes keep 200, bracket and quote included, and the
    // marker counts 504.
    const std::string array = "[\"" + std::string(700, 'q') + "\"]";
    const std::string wrapped = ElideToolArguments(array, [](const std::string&) { return std::string("Vars/a.txt"); });
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr w = parser.parse(wrapped).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(w->getValue<std::string>("_elided_arguments"),
              array.substr(0, 200) + Marker(array.size() - 200, "Vars/a.txt"));
    EXPECT_TRUE(HasElidedToolCallMarker(wrapped));

    const std::string notJson = std::string(700, '{');
    EXPECT_NE(ElideToolArguments(notJson, nullptr).find("_elided_arguments"), std::string::npos);
}

TEST(ElideToolCallArguments, OnlyChangedCallsAreCopied) {
    Poco::JSON::Parser parser;
    // The backslashes are part of the text: arguments are a JSON string inside the outer JSON, and
    // become plain quotes once parsed.
    const std::string longArgs = R"({\"command\":\")" + std::string(800, 'c') + R"(\"})";
    Poco::JSON::Array::Ptr calls =
        parser
            .parse(R"([{"id":"a","function":{"name":"run","arguments":")" + longArgs +
                   R"("}},{"id":"b","function":{"name":"ls","arguments":"{}"}},7,{"id":"c","function":{"arguments":5}}])")
            .extract<Poco::JSON::Array::Ptr>();
    // Poco's pointers share their objects, so an edit made in place would show up in this snapshot
    // comparison.
    const std::string before = cw_json::CompactJson(calls);
    Poco::JSON::Array::Ptr result = ElideToolCallArguments(calls, nullptr);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(cw_json::CompactJson(calls), before) << "the stored calls stay whole";
    // The bare 7 and the call with numeric arguments keep their places; dropping them would shift
    // the calls behind them.
    ASSERT_EQ(result->size(), 4u);
    const std::string args = result->getObject(0)->getObject("function")->getValue<std::string>("arguments");
    EXPECT_TRUE(HasElidedToolCallMarker(args));
    EXPECT_EQ(result->getObject(0)->getValue<std::string>("id"), "a");
    EXPECT_EQ(cw_json::CompactJson(result->get(1)), cw_json::CompactJson(calls->get(1)));
    // Null means that nothing was changed, so a caller has to go on with its own array; null input
    // gives null as well.
    EXPECT_TRUE(ElideToolCallArguments(parser.parse(R"([{"function":{"arguments":"{}"}}])").extract<Poco::JSON::Array::Ptr>(),
                                       nullptr)
                    .isNull());
    EXPECT_TRUE(ElideToolCallArguments(nullptr, nullptr).isNull());
}

TEST(ElideToolResultText, NoticesKeepHeaderCommandErrorSummaryAndStatus) {
    // Ten lines, of which the summary keeps six and then notes the cut. The failure banner that
    // "exit 1" brings into the input is dropped with the body, but the step note after the status
    // stays.
    const std::string error = "e1\ne2\ne3\ne4\ne5\ne6\ne7\ne8\ne9\ne10";
    const std::string result =
        FormatToolResultText("powershell", "/powershell Get-Item x", "out ``` put", error, {"exit 1"}, "", {}) +
        "\n\n[agent tool step 3 of 8]";
    EXPECT_EQ(ElideToolResultText(result, ""),
              "[tool: powershell]\n> /powershell Get-Item x\n\n"
              "[body elided to fit context. This tool may have side effects or is not approved for automatic replay. "
              "Do not rerun `/powershell Get-Item x` just to recover omitted output.]\n"
              "\n[error summary preserved from the elided result]\ne1\ne2\ne3\ne4\ne5\ne6\n... [error truncated]\n"
              "\n[status: exit 1]\n\n[agent tool step 3 of 8]");

    const std::string read = FormatToolResultText("read", "/read a", "body", "", {"ok"}, "", {});
    EXPECT_EQ(ElideToolResultText(read, ""),
              "[tool: read]\n> /read a\n\n[body elided to fit context. This was a read-only tool result. Repeat "
              "`/read a` only if the user needs the omitted output again.]\n\n[status: ok]");
    // Given a path, the notice points to the saved file instead of advising on a rerun.
    EXPECT_EQ(ElideToolResultText(read, "Vars/elided_1.txt"),
              "[tool: read]\n> /read a\n\n[body elided to fit context. The full result is saved as a variable at "
              "Vars/elided_1.txt - grep or read_range that file for the lines you need instead of rerunning `/read a`.]"
              "\n\n[status: ok]");
    // Header too short for a tool name: side-effect wording; unfenced error: no summary.
    EXPECT_EQ(ElideToolResultText("[tool: ]\ncmd\n\n[error]\nplain\n", ""),
              "[tool: ]\ncmd\n\n[body elided to fit context. This tool may have side effects or is not approved for "
              "automatic replay. Do not rerun `cmd` just to recover omitted output.]\n");
    // Text without the tool header, or with a header but a single newline, is returned untouched.
    EXPECT_EQ(ElideToolResultText("not a tool result\nx\ny", ""), "not a tool result\nx\ny");
    EXPECT_EQ(ElideToolResultText("[tool: ls]\nonly one newline", ""), "[tool: ls]\nonly one newline");
    // A short error is kept whole, without the truncation note.
    const std::string shortError = FormatToolResultText("edit", "/edit f", "", "bad edit", {"failed"}, "", {});
    EXPECT_NE(ElideToolResultText(shortError, "").find("[error summary preserved from the elided result]\nbad edit\n"),
              std::string::npos);
}

TEST(FindLargeOutputPath, ReadsTheCardsFileLine) {
    // The path ends before the size note, or at the line end without its carriage return, as the
    // next cases show. The card may follow other lines.
    EXPECT_EQ(FindLargeOutputPath("[tool: x]\n> x\n[LARGE OUTPUT -> stored as variable]\nfile: /w/Vars/out_1.txt  (2 MB, "
                                  "40 lines)\nmore"),
              "/w/Vars/out_1.txt");
    EXPECT_EQ(FindLargeOutputPath("[LARGE OUTPUT -> stored as variable]\r\nfile: /w/b.txt\r\n"), "/w/b.txt");
    EXPECT_EQ(FindLargeOutputPath("[LARGE OUTPUT -> stored as variable] but no file line here"), "");
    EXPECT_EQ(FindLargeOutputPath("[LARGE OUTPUT -> stored as variable]\nfile: /w/a.txt\r\n"), "/w/a.txt");
    EXPECT_EQ(FindLargeOutputPath("short"), "");
}

} // namespace
