// Native tool calls read into records, and their arguments converted into each tool's
// argument text.
#include "agent/native_tool_calls.h"

#include "agent/agent_test_catalogue.h"

#include <gtest/gtest.h>

namespace {

// Turns text into a JSON string literal by escaping quotes, backslashes and newlines. Other
// control characters pass through raw, so a tab or carriage return in a test's text would give
// JSON that a strict parser rejects. Example: {"a":1} becomes "{\"a\":1}", quotes included.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// One call whose "arguments" is the JSON string of args.
std::string OneCall(const std::string& name, const std::string& args, const std::string& id = "a") {
    // Name and arguments go through Json, but id is pasted in as it stands, so an id passed here
    // must hold no quote or backslash. The arguments end up encoded twice: an object written as
    // text, then that text written as a string.
    return R"([{"id":")" + id + R"(","type":"function","function":{"name":)" + Json(name) +
           R"(,"arguments":)" + Json(args) + "}}]";
}

// Gives the parser a fresh, empty notice string on each call, so what a test reads back through
// notice belongs to that one parse. The callback passed as third argument returns an empty string.
std::vector<ToolInvocation> Parse(const std::string& json, std::string* notice = nullptr) {
    std::string pending;
    auto calls = ParseNativeToolCalls(json, pending, [] { return std::string(); });
    if (notice)
        *notice = pending;
    return calls;
}

// Uses EXPECT_EQ because the ASSERT macros return without a value and so can't stand in a function
// that returns a record. With an empty list the default record is returned, which keeps front()
// off an empty vector; the test then fails on the count and carries on.
ToolInvocation ParseOne(const std::string& name, const std::string& args) {
    const auto calls = Parse(OneCall(name, args));
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? ToolInvocation() : calls.front();
}

// Compared whole with the error field, so a change of wording in the parser has to be repeated
// here.
const std::string kInvalidJson =
    "Native tool arguments were incomplete or invalid JSON. No tool was executed. Reissue "
    "the complete tool call using the parameter names from the tool catalog.";

TEST(NativeToolCalls, RecordsOfTheArray) {
    const auto read = Parse(OneCall("read", R"({"file_path":"notes.txt"})"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].valid);
    EXPECT_EQ(read[0].args, "notes.txt");
    // raw holds a fixed prefix, the name and the argument text before conversion, so the key
    // file_path is still in it while args is down to the bare path.
    EXPECT_EQ(read[0].raw, R"([native tool_call] read({"file_path":"notes.txt"}))");
    EXPECT_EQ(read[0].id, "a");
    EXPECT_FALSE(read[0].exemptFromMalformedLimit);

    // Arguments as an object, not a string.
    const auto ls = Parse(R"([{"id":"b","function":{"name":"ls","arguments":{"path":"src"}}}])");
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_TRUE(ls[0].valid);
    EXPECT_EQ(ls[0].args, "src");

    // Non-objects and elements without "function" give no record; no id gives an empty one.
    const auto mixed = Parse(R"([{"id":"x","function":{"name":"pwd","arguments":""}},7,{"id":"y"},)"
                             R"({"id":null,"function":{"name":"pwd","arguments":"{}"}}])");
    // Four elements give two records: the number 7 and the object with id y are dropped without an
    // error record, and the other two keep their order. ASSERT stops the test here because the
    // next lines index the vector.
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].id, "x");
    // A null id reads as the empty string, not as the text "null".
    EXPECT_EQ(mixed[1].id, "");
    // An empty argument string and "{}" both mean no arguments. That is valid for pwd, which
    // converts to an empty text anyway, so an empty args field is not by itself a sign of refusal.
    EXPECT_TRUE(mixed[0].valid && mixed[1].valid);
    EXPECT_EQ(mixed[0].args, "");

    // Input that is not an array, or is an array without elements, gives an empty list instead of
    // an invalid record, so a caller sees no call at all.
    for (const char* nothing : {"", "not json", "{}", "[]"})
        EXPECT_TRUE(Parse(nothing).empty()) << nothing;
}

TEST(NativeToolCalls, RefusalsBeforeConversion) {
    // Four ways to have no usable object: a missing closing brace, no "arguments" key, a null, and
    // well-formed JSON that is an array. The std::string wrappers are needed because a braced list
    // in a range-for must have elements of one type, and OneCall returns std::string.
    for (const std::string& json :
         {OneCall("read", R"({"path":"a.txt")"), std::string(R"([{"id":"a","function":{"name":"read"}}])"),
          std::string(R"([{"id":"a","function":{"name":"read","arguments":null}}])"),
          OneCall("read", "[1]")}) {
        const auto calls = Parse(json);
        // The broken call still yields its record, so the error can be reported against it; it is
        // not dropped like the elements without "function".
        ASSERT_EQ(calls.size(), 1u) << json;
        EXPECT_FALSE(calls[0].valid);
        EXPECT_EQ(calls[0].args, "");
        EXPECT_EQ(calls[0].error, kInvalidJson) << json;
        EXPECT_FALSE(calls[0].exemptFromMalformedLimit);
    }

    // 5 lies below the lower bound of 15, and the refusal leaves args empty although the command
    // itself was readable.
    const ToolInvocation timeout = ParseOne("powershell", R"({"command":"dir","timeout_seconds":5})");
    EXPECT_FALSE(timeout.valid);
    EXPECT_EQ(timeout.args, "");
    EXPECT_EQ(timeout.error, "PowerShell timeout_seconds must be an integer from 15-1800 seconds.");
    const ToolInvocation longer = ParseOne("powershell", R"({"args":"dir","timeout_seconds":120})");
    EXPECT_TRUE(longer.valid);
    // Seconds become milliseconds: 120 * 1000 = 120000. This call also shows that "args" is
    // accepted for the command text.
    EXPECT_EQ(longer.timeoutMs, 120000);

    // In the raw string \n is a backslash and an n. Json doubles the backslash, the outer parse
    // removes the doubling, and the inner parse turns the escape into a real line break, which is
    // what the grep check refuses.
    const ToolInvocation grep = ParseOne("grep", R"({"pattern":"one\ntwo"})");
    EXPECT_FALSE(grep.valid);
    EXPECT_EQ(grep.args, "");
    // rfind with position 0 can match at the start and nowhere else, so this is a starts-with
    // test: the opening words are fixed and the rest of the message may change.
    EXPECT_EQ(grep.error.rfind("grep pattern contains a line break;", 0), 0u);

    // The JSON is well formed and both write parameters are there; the marker inside content is
    // what causes the refusal. Without that check the marker would be written to the file in place
    // of the text it stands for.
    const ToolInvocation elided = ParseOne(
        "write",
        R"({"path":"a.txt","content":"x [TRUNCATED: 900 more bytes of this old, already-executed tool )"
        R"(call elided to fit context; full text: Vars/elided_1.txt]"})");
    EXPECT_FALSE(elided.valid);
    EXPECT_EQ(elided.args, "");
    EXPECT_EQ(elided.error.rfind(
                  "No tool was executed. These arguments contain text copied from an OLD tool call", 0),
              0u);
    EXPECT_FALSE(elided.exemptFromMalformedLimit);
}

TEST(NativeToolCalls, RefusalsAfterConversion) {
    // Empty argument text is not treated as broken JSON. It converts to an empty string, and the
    // error then comes from read's own need for a path. Unlike the refusals before conversion,
    // this one sets the exempt flag.
    const ToolInvocation empty = ParseOne("read", "");
    EXPECT_FALSE(empty.valid);
    EXPECT_EQ(empty.error, "read requires a non-empty file path in args");
    EXPECT_TRUE(empty.exemptFromMalformedLimit);

    // A zero start at the top level is named with its value in the error. The recognised
    // parameters come in alphabetical order (end, path, start), not in the order sent.
    const ToolInvocation zero = ParseOne("read_range", R"({"path":"f.cpp","start":0,"end":9})");
    EXPECT_EQ(zero.args, "");
    EXPECT_EQ(zero.error,
              "read_range could not use these arguments; no tool was executed. Recognised parameters: end, "
              "path, start. 'start' is 0; it must be 1 or more (line numbers start at 1). read_range "
              "example: {\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.");
    EXPECT_TRUE(zero.exemptFromMalformedLimit);
    // The same zero inside ranges gets the general wording about type or shape, since the
    // parameter names themselves are right.
    const ToolInvocation nested =
        ParseOne("read_range", R"({"path":"f.cpp","ranges":[{"start":0,"end":9}]})");
    EXPECT_EQ(nested.error,
              "read_range could not use these arguments; no tool was executed. Recognised parameters: "
              "path, ranges. Every parameter name is right, so at least one value has the wrong type or "
              "shape; check that parameter's description in the tool catalog. read_range example: "
              "{\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.");

    // Both lists appear in one message: content is missing and mode is unknown, while path is
    // confirmed as recognised.
    const ToolInvocation missing = ParseOne("write", R"({"path":"a.txt","mode":"x"})");
    EXPECT_EQ(missing.error,
              "write could not use these arguments; no tool was executed. Recognised parameters: path. "
              "Missing required parameter(s): content. Not parameters of this tool: mode.");

    // An edit that lost its new text is refused, not run as a deletion; an empty one deletes.
    const ToolInvocation lost = ParseOne("edit", R"({"path":"a.txt","old_str":"x"})");
    EXPECT_FALSE(lost.valid);
    EXPECT_EQ(lost.error,
              "edit could not use these arguments; no tool was executed. Recognised parameters: old_str, "
              "path. Missing required parameter(s): new_str.");
    // new_str is present though empty, so the argument text keeps its NEW marker line and ends
    // right after it.
    const ToolInvocation deletion = ParseOne("edit", R"({"path":"a.txt","old_str":"x","new_str":""})");
    EXPECT_TRUE(deletion.valid) << deletion.error;
    EXPECT_EQ(deletion.args, "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\n");

    // No sent key matches the tool's schema, so the tool's own error is extended with the keys
    // that were sent, and the flag stays false. The escaped bytes are a UTF-8 em dash.
    const ToolInvocation wait = ParseOne("wait", R"({"seconds":60})");
    EXPECT_EQ(
        wait.error,
        "wait requires a number of seconds (your tool call sent JSON argument keys: seconds \xE2\x80\x94 "
        "none match this tool's parameter schema; use the parameter names from the tool catalog)");
    EXPECT_FALSE(wait.exemptFromMalformedLimit);

    const ToolInvocation unknown = ParseOne("frobnicate", R"({"x":1})");
    EXPECT_EQ(unknown.error,
              "unknown tool: frobnicate (your tool call sent JSON argument keys: x \xE2\x80\x94 none match "
              "this tool's parameter schema; use the parameter names from the tool catalog)");
    EXPECT_FALSE(unknown.exemptFromMalformedLimit);
    // "args" is accepted as argument text even for an unknown tool, so no key is reported as
    // unmatched. The message stays short and the exempt flag turns true, unlike the call with x
    // above.
    const ToolInvocation unknownArgs = ParseOne("frobnicate", R"({"args":"go"})");
    EXPECT_EQ(unknownArgs.error, "unknown tool: frobnicate");
    EXPECT_TRUE(unknownArgs.exemptFromMalformedLimit);

    // Conversion still runs without a name, so args holds x, yet the call is refused and is not
    // exempt.
    const ToolInvocation nameless = ParseOne("", R"({"args":"x"})");
    EXPECT_EQ(nameless.error, "tool call missing function name");
    EXPECT_EQ(nameless.args, "x");
    EXPECT_FALSE(nameless.exemptFromMalformedLimit);
}

TEST(NativeToolCalls, RegisteredNamesApplyTheirRules) {
    // A name the registry knows goes on under the registered name; raw keeps what was sent.
    const struct {
        const char* sent;
        const char* args;
        const char* name;
        const char* converted;
    } cases[] = {
        {"PowerShell", R"({"args":"Remove-Item x","timeout_seconds":60})", "powershell", "Remove-Item x"},
        {" Read ", R"({"file_path":"notes.txt"})", "read", "notes.txt"},
        {"DELETE", R"({"path":"old.txt"})", "delete", "old.txt"},
    };
    for (const auto& c : cases) {
        const ToolInvocation call = ParseOne(c.sent, c.args);
        EXPECT_TRUE(call.valid) << c.sent << ": " << call.error;
        EXPECT_EQ(call.name, c.name);
        EXPECT_EQ(call.args, c.converted);
        // Built from the text as sent: for " Read " the spaces and the capital stay in raw, while
        // name has become read.
        EXPECT_EQ(call.raw, "[native tool_call] " + std::string(c.sent) + "(" + c.args + ")");
    }
    // The timeout and line-break rules must look at the resolved name. Keyed to the spelling sent,
    // they would miss both calls: 60 seconds would not become 60000 ms, and the GREP pattern would
    // get through.
    EXPECT_EQ(ParseOne("PowerShell", R"({"args":"dir","timeout_seconds":60})").timeoutMs, 60000);
    EXPECT_FALSE(ParseOne("GREP", R"({"pattern":"a\nb"})").valid);
}

TEST(NativeToolCalls, NestedArgumentsAreUnwrapped) {
    std::string notice;
    // The object under "arguments" takes the place of the outer one before conversion, so its path
    // is found. raw keeps the nested form.
    const auto calls = Parse(OneCall("read", R"({"arguments":{"path":"x.txt"}})"), &notice);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].valid);
    EXPECT_EQ(calls[0].args, "x.txt");
    EXPECT_EQ(calls[0].raw, R"([native tool_call] read({"arguments":{"path":"x.txt"}}))");
    // The call itself is valid, so the advice comes back through the notice string and not through
    // the error field.
    EXPECT_EQ(notice,
              "\n\n[notice] Your read call nested its parameters inside an \"arguments\" key. Coralwing "
              "unwrapped it this time; pass the parameters at the top level of the arguments object.");
}

// An empty result has two meanings here: pwd needs no text, while an edit without new_str could
// not be converted. The text alone can't tell them apart, so validity has to be decided elsewhere.
TEST(NativeToolCalls, NormalizeToolArguments) {
    // Order matters in the converted text. A copy gives source, destination, then the word
    // overwrite for true or "1", but not for false or null. A read_range puts the ranges before
    // the path: {"start":60,"end":115} and [200,210] join as 60:115,200:210. One three-number
    // range empties the whole result, while an empty ranges list falls back to start and end, with
    // the string "3" read as 3.
    const struct {
        const char* tool;
        const char* args;
        // Bad numbers are handled per tool: read_head falls back to 40 lines when the count is
        // missing or not a number, but grep gives an empty text for a negative or non-numeric
        // context and uses 0 when there is none. For write, "args" steps in when the path is
        // empty, but not when a path is given with a null content.
        const char* text;
    } cases[] = {
        {"pwd", R"({"anything":1})", ""},
        {"setup_connection", R"({"provider":"openai"})", R"({"provider":"openai"})"},
        {"edit", R"({"path":"a.txt","old_str":"x","new_str":"y"})", "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny"},
        {"edit", R"({"path":"a.txt","old_str":"x","new_str":""})", "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\n"},
        {"edit", R"({"path":"a.txt","old_str":"x"})", ""},
        {"edit", R"({"path":"a.txt","old_str":"x","new_str":null})", ""},
        {"edit", R"({"path":"a.txt","new_str":"y"})", ""},
        {"copy", R"({"src":"a.txt","to":"b.txt","overwrite":true})", "a.txt\nb.txt\noverwrite"},
        {"copy", R"({"src":"a.txt","to":"b.txt","overwrite":false})", "a.txt\nb.txt"},
        {"copy", R"({"source":"a","destination":"b","overwrite":"1"})", "a\nb\noverwrite"},
        {"copy", R"({"source":"a","destination":"b","overwrite":null})", "a\nb"},
        {"read_range", R"({"path":"f.cpp","ranges":[{"start":60,"end":115},[200,210]]})",
         "60:115,200:210\nf.cpp"},
        {"read_range", R"({"path":"f.cpp","start":5,"end":9})", "5:9\nf.cpp"},
        {"read_range", R"({"path":"f.cpp","ranges":[[1,2,3]]})", ""},
        {"read_range", R"({"path":"f.cpp","ranges":[],"start":"3","end":4})", "3:4\nf.cpp"},
        {"read_head", R"({"path":"log.txt"})", "40\nlog.txt"},
        {"read_head", R"({"path":"log.txt","lines":"12"})", "12\nlog.txt"},
        {"read_head", R"({"path":"log.txt","lines":"many"})", "40\nlog.txt"},
        {"grep", R"({"pattern":"main","path":"src","context":2})", "@context=2\nmain\nsrc"},
        {"grep", R"({"pattern":"main"})", "@context=0\nmain"},
        {"grep", R"({"pattern":"main","context":-1})", ""},
        {"grep", R"({"pattern":"main","context":"wide"})", ""},
        {"python_run_script", R"({"script":"s.py","argv":["a b","x\ny",null,3]})", "s.py\na b\nx y\n3"},
        {"python_create_script", R"~({"filename":"s.py","content":"print(1)"})~", "s.py\nprint(1)"},
        {"write", R"({"path":"a.txt"})", ""},
        {"write", R"({"path":"a.txt","content":null,"args":"b.txt\nx"})", ""},
        {"write", R"({"args":"a.txt\nhello"})", "a.txt\nhello"},
        {"write", R"({"path":"","content":"x","args":"b.txt\ny"})", "b.txt\ny"},
        {"write", R"({"path":"a.txt","content":""})", "a.txt\n"},
        {"hash", R"({"file":"a.bin","sha256":"abc"})", "a.bin\nabc"},
        {"view_image", R"({"paths":["a.png","b.png"]})", "a.png\nb.png"},
        {"view_image", R"({"paths":"a.png"})", "a.png"},
        {"view_image", R"({"paths":[],"filename":"c.png"})", "c.png"},
        {"delete", R"({"dir":"old"})", "old"},
        {"wait", R"({"seconds":60})", ""},
        {"wait", R"({"args":null})", ""},
        {"ls", "not json", ""},
        {"ls", "", ""},
    };
    // In python_run_script each argument takes one line, so the line break inside "x\ny" becomes a
    // space; left in, it would split one argument into two. The null is dropped and the number 3
    // is written as text.
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeToolArguments(c.tool, c.args), c.text) << c.tool << " " << c.args;
    // Names are compared exactly: another spelling takes the generic rule.
    EXPECT_EQ(NormalizeToolArguments("Read", R"({"path":"a.txt"})"), "");
}

} // namespace
