// The rules around native tool-call arguments: selecting and filtering stored calls,
// diagnostics for refused arguments, unwrapping nested ones, elided-call files and the
// PowerShell time-out in both protocols.
#include "tools/native_tool_args.h"

#include "agent/agent_test_catalogue.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The members stand in another order than in the expected results, which are alphabetical because
// the array is parsed and written out anew.
const std::string kTwoCalls = R"([{"id":"c1","type":"function","function":{"name":"read","arguments":"{}"}},)"
                              R"({"id":"c2","type":"function","function":{"name":"ls","arguments":"{}"}}])";

// The result is still an array, holding the one chosen call. An unknown or empty id falls back to
// the first call, so a caller cannot tell from the result whether the id was found. Text that is
// no array, an empty array or an element that is no object gives an empty string.
TEST(NativeToolArgs, SelectNativeToolCallJson) {
    EXPECT_EQ(SelectNativeToolCallJson(kTwoCalls, "c2"),
              R"([{"function":{"arguments":"{}","name":"ls"},"id":"c2","type":"function"}])");
    const std::string first =
        R"([{"function":{"arguments":"{}","name":"read"},"id":"c1","type":"function"}])";
    EXPECT_EQ(SelectNativeToolCallJson(kTwoCalls, "nope"), first);
    EXPECT_EQ(SelectNativeToolCallJson(kTwoCalls, ""), first);
    EXPECT_EQ(SelectNativeToolCallJson("[]", "c1"), "");
    EXPECT_EQ(SelectNativeToolCallJson("not json", "c1"), "");
    EXPECT_EQ(SelectNativeToolCallJson("[1]", ""), "");
}

// All or nothing: the stored calls come back in the order of the invocations, here c3 before c1,
// or the result is empty. It is empty when an id is stored twice, missing from the store, blank or
// asked for twice, since the pairing would then be unclear, and also when no calls are passed.
TEST(NativeToolArgs, FilterNativeToolCallsJson) {
    const std::string three = R"([{"id":"c1"},{"id":"c2"},{"id":"c3"}])";
    const auto calls = [](std::vector<std::string> ids) {
        std::vector<ToolInvocation> out;
        for (const std::string& id : ids)
            out.push_back(cw_agent_test::Call("read", "a", id));
        return out;
    };
    EXPECT_EQ(FilterNativeToolCallsJson(three, calls({"c3", "c1"})), R"([{"id":"c3"},{"id":"c1"}])");
    EXPECT_EQ(FilterNativeToolCallsJson(R"([{"id":"c1"},{"id":"c1"}])", calls({"c1"})), "");
    EXPECT_EQ(FilterNativeToolCallsJson(three, calls({"c1", ""})), "");
    EXPECT_EQ(FilterNativeToolCallsJson(three, calls({"c1", "c1"})), "");
    EXPECT_EQ(FilterNativeToolCallsJson(three, calls({"c4"})), "");
    EXPECT_EQ(FilterNativeToolCallsJson(three, {}), "");
}

TEST(NativeToolArgs, KeysHintsAndSchema) {
    EXPECT_EQ(ListJsonObjectKeys(R"({"zeta":1,"alpha":2})"), "alpha, zeta");
    EXPECT_EQ(ListJsonObjectKeys("[1,2]"), "");
    EXPECT_EQ(ListJsonObjectKeys(""), "");

    // The complaints follow the alphabetical order of the keys, not that of the text. The count
    // given as a string "0" draws no complaint.
    EXPECT_EQ(
        DescribeBadArgumentValues(R"({"path":"","start":0,"end":-3,"count":"0"})"),
        "'end' is -3; it must be 1 or more (line numbers start at 1). 'path' is empty. 'start' is 0; it must "
        "be 1 or more (line numbers start at 1).");
    EXPECT_EQ(DescribeBadArgumentValues(R"({"start":5})"), "");

    std::string recognised, extra, missing;
    const std::string schema =
        R"({"type":"object","properties":{"path":{},"ranges":{}},"required":["path","ranges"]})";
    // path is in both the arguments and the schema, foo and lines are in the arguments alone, and
    // ranges is required but absent. Each list is sorted by name.
    EXPECT_TRUE(
        CheckArgumentsAgainstSchema(R"({"path":"a","lines":3,"foo":1})", schema, recognised, extra, missing));
    EXPECT_EQ(recognised, "path");
    EXPECT_EQ(extra, "foo, lines");
    EXPECT_EQ(missing, "ranges");
    EXPECT_FALSE(
        CheckArgumentsAgainstSchema(R"({"a":1})", R"({"type":"object"})", recognised, extra, missing));
    // The strings still held the lists of the call before, so this shows that they are cleared
    // when the schema has no properties to compare with.
    EXPECT_TRUE(recognised.empty() && extra.empty() && missing.empty());
    EXPECT_FALSE(CheckArgumentsAgainstSchema("", schema, recognised, extra, missing));

    // Empty text passes as an object, the same as "{}". An array, null, a cut-off object or
    // anything after the closing brace does not.
    for (const char* object : {"", "{}", R"({"a":[1]})"})
        EXPECT_TRUE(IsJsonObjectText(object)) << object;
    for (const char* other : {"[]", "{\"a\":", "null", "{} trailing"})
        EXPECT_FALSE(IsJsonObjectText(other)) << other;
}

// Unwraps arguments that a model nested once too often under a lone "arguments" member, given
// either as an object or as a string of JSON. The inner object must have a key the tool's schema
// knows, and a tool with a parameter of that name is left alone, as the nesting may be meant.
TEST(NativeToolArgs, SalvageEmbeddedArguments) {
    std::string out;
    EXPECT_TRUE(SalvageEmbeddedArguments("read", R"({"arguments":{"path":"a.txt"}})", out));
    EXPECT_EQ(out, R"({"path":"a.txt"})");
    EXPECT_TRUE(SalvageEmbeddedArguments("read", R"({"arguments":"{\"path\":\"a.txt\"}"})", out));
    EXPECT_EQ(out, R"({"path":"a.txt"})");
    const struct {
        const char* tool;
        const char* args;
    } refused[] = {
        {"read", R"({"arguments":{"foo":1}})"},          // no key of the schema
        {"read", R"({"arguments":{},"path":"x"})"},      // two members
        {"read", R"({"arguments":{}})"},                 // nothing inside
        {"read", R"({"arguments":[1]})"},                // not an object
        {"relay", R"({"arguments":{"path":"a.txt"}})"},  // the tool has such a parameter
        {"nosuchtool", R"({"arguments":{"path":"a"}})"}, // unknown tool
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(SalvageEmbeddedArguments(c.tool, c.args, out)) << c.args;
        // out still holds the last salvaged object when the first refusal is tried, so a refusal
        // must clear it.
        EXPECT_EQ(out, "");
    }
}

// The result is 1 when the marker names a file that exists, 2 when the name has the right form but
// the file is missing, and 0 when there is no usable marker or no folder to look in.
TEST(NativeToolArgs, CheckElidedTextFile) {
    const std::string folder = cw_test::CurrentHome() + "/ws";
    std::filesystem::create_directories(folder + "/Vars");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first check.
    std::ofstream(folder + "/Vars/elided_3.txt") << "full";
    const auto marker = [](const std::string& path) {
        return "{\"content\":\"abc [TRUNCATED: 900 more bytes of this old, already-executed tool call elided "
               "to fit "
               "context; full text: " +
               path + "]\"}";
    };
    EXPECT_EQ(CheckElidedTextFile(marker("Vars/elided_3.txt"), folder), 1);
    // A model may write the other separator (doubled inside JSON text).
    EXPECT_EQ(CheckElidedTextFile(marker("Vars\\\\elided_3.txt"), folder), 1);
    EXPECT_EQ(CheckElidedTextFile(marker("Vars/elided_4.txt"), folder), 2);
    // These give 0 and not 2: a longer suffix, a step to the parent folder, a further level, other
    // letter case or a missing folder name makes the path no elided-call file at all, instead of
    // one that is missing.
    for (const char* bad : {"Vars/elided_3.txt.bak", "Vars/../elided.txt", "Vars/elided_3/x.txt",
                            "vars/elided_3.txt", "elided_3.txt"})
        EXPECT_EQ(CheckElidedTextFile(marker(bad), folder), 0) << bad;
    EXPECT_EQ(CheckElidedTextFile(marker("Vars/elided_3.txt"), ""), 0);
    EXPECT_EQ(CheckElidedTextFile(R"({"content":"plain"})", folder), 0);
}

TEST(NativeToolArgs, PowerShellTimeouts) {
    EXPECT_EQ(PowerShellTimeoutRangeText(), "15-1800 seconds");
    const std::string rangeError = "PowerShell timeout_seconds must be an integer from 15-1800 seconds.";
    // Both ends of the range are allowed, and seconds become milliseconds: 15 gives 15000. A
    // missing key or empty arguments succeed with 0, meaning that no time-out was given, whereas
    // an explicit null is an error. A number written as a string is accepted.
    const struct {
        const char* args;
        bool ok;
        int ms;
        std::string message;
    } natives[] = {
        {R"({"timeout_seconds":15})", true, 15000, ""},
        {R"({"timeout_seconds":1800})", true, 1800000, ""},
        {R"({"timeout_seconds":"120"})", true, 120000, ""},
        {R"({"command":"dir"})", true, 0, ""},
        {"", true, 0, ""},
        {R"({"timeout_seconds":14})", false, 0, rangeError},
        {R"({"timeout_seconds":1801})", false, 0, rangeError},
        {R"({"timeout_seconds":"abc"})", false, 0, rangeError},
        {R"({"timeout_seconds":null})", false, 0, rangeError},
        {"[1]", false, 0, "PowerShell timeout_seconds could not be parsed."},
    };
    for (const auto& c : natives) {
        int ms = -1;
        std::string message;
        EXPECT_EQ(ParseNativePowerShellTimeout(c.args, ms, message), c.ok) << c.args;
        EXPECT_EQ(ms, c.ms) << c.args;
        EXPECT_EQ(message, c.message) << c.args;
    }

    // Blanks around the number and a leading plus are accepted, a unit is not. The eleven-digit
    // value is too big for a 32-bit int and must be refused, not wrapped into some other number.
    const struct {
        const char* text;
        bool ok;
        int ms;
    } texts[] = {{" 60 ", true, 60000},     {"+60", true, 60000},   {"60s", false, 0},
                 {"-60", false, 0},         {"", false, 0},         {"14", false, 0},
                 {"99999999999", false, 0}, {"1800", true, 1800000}};
    for (const auto& c : texts) {
        int ms = -1;
        EXPECT_EQ(ParseTimeoutSecondsText(c.text, ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }

    const std::string numberError =
        "PowerShell @timeout must be followed by a command and use an integer from 15-1800 seconds.";
    // A good prefix line is removed and the command behind it trimmed. With a bad number, or with
    // no line after it, the arguments stay as they were and the time-out is 0. When nothing but
    // blanks follows a good number, the call is refused with empty arguments but keeps its 60000
    // ms. The prefix is matched by exact case, so "@Timeout" stays in the command.
    const struct {
        const char* args;
        bool valid;
        std::string args_after;
        int ms;
        std::string error;
    } prefixes[] = {
        {"@timeout=120\r\nGet-ChildItem C:\\", true, "Get-ChildItem C:\\", 120000, ""},
        {"@timeout_seconds=60\nGet-Date\n", true, "Get-Date", 60000, ""},
        {"@timeout=120", false, "@timeout=120", 0, numberError},
        {"@timeout=5\nGet-Date", false, "@timeout=5\nGet-Date", 0, numberError},
        {"@timeout_seconds=60\n   ", false, "", 60000, "PowerShell @timeout must be followed by a command."},
        {"@Timeout=60\ndir", true, "@Timeout=60\ndir", 0, ""},
    };
    for (const auto& c : prefixes) {
        ToolInvocation call = cw_agent_test::Call("powershell", c.args);
        ApplyPowerShellTimeoutPrefix(call);
        EXPECT_EQ(call.valid, c.valid) << c.args;
        EXPECT_EQ(call.args, c.args_after) << c.args;
        EXPECT_EQ(call.timeoutMs, c.ms) << c.args;
        EXPECT_EQ(call.error, c.error) << c.args;
    }
    // Only the exact name is looked at, and an invalid call stays invalid.
    ToolInvocation other = cw_agent_test::Call("grep", "@timeout=60\nx");
    ApplyPowerShellTimeoutPrefix(other);
    EXPECT_EQ(other.args, "@timeout=60\nx");
    ToolInvocation invalid = cw_agent_test::Call("powershell", "@timeout=60\ndir");
    invalid.valid = false;
    // The prefix is still taken off, which the last check shows, but a good prefix does not turn
    // the call valid again.
    ApplyPowerShellTimeoutPrefix(invalid);
    EXPECT_FALSE(invalid.valid);
    EXPECT_EQ(invalid.args, "dir");
}

// True means that the call is to be refused and message says why. The \n in these raw strings is a
// JSON escape, so it becomes a line break when the arguments are parsed. Breaks at the ends of a
// pattern are let through, and one between two characters is not.
TEST(NativeToolArgs, GrepLineBreaks) {
    std::string message;
    EXPECT_FALSE(CheckNativeGrepLineBreaks(R"({"pattern":"\nmain\n"})", message));
    EXPECT_EQ(message, "");
    EXPECT_TRUE(CheckNativeGrepLineBreaks(R"({"pattern":"a\nb"})", message));
    EXPECT_EQ(message,
              "grep pattern contains a line break; no tool was executed. grep matches one line at a time, so "
              "a multi-line pattern can never match. Search for one distinctive line of the text, or run one "
              "grep per line.");
    // The pattern is fine here, so the message is about the path, where a carriage return with a
    // line feed counts as a break.
    EXPECT_TRUE(CheckNativeGrepLineBreaks(R"({"pattern":"main","path":"src\r\nlib"})", message));
    EXPECT_EQ(message,
              "grep path contains a line break; no tool was executed. Pass a single file or folder path.");
    // Arguments that do not parse are not refused here, so false does not show that they are well
    // formed.
    EXPECT_FALSE(CheckNativeGrepLineBreaks("not json", message));
}

} // namespace
