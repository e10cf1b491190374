// Native tool calls on arbitrary text: the tool_calls parser, the argument conversion of
// every tool rule and the argument checks around them. No crash, and what they answer
// holds together: a valid call has no error, raw keeps the "[native tool_call] " frame,
// time-outs lie in their range, and a filtered tool_calls list has one entry per call.
#include "fuzz_check.h"
#include "agent/agent_text.h"
#include "agent/native_tool_calls.h"
#include "tools/native_tool_args.h"
#include "tools/tool_registry.h"

#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Registers a small tool catalogue once, before the first input, then takes each input as text
// through parsing, filtering of the JSON by the parsed calls, argument normalising, schema checks
// and time-out parsing. The parsed calls feed the filter and the selector; the later steps start
// again from the raw text, so they are exercised even when it yields no call.
const char* const kTools[] = {"read",
                              "read_range",
                              "read_head",
                              "grep",
                              "powershell",
                              "write",
                              "edit",
                              "copy",
                              "hash",
                              "view_image",
                              "python_run_script",
                              "python_create_script",
                              "setup_connection",
                              "pwd",
                              "wait",
                              "Read"};

bool NonEmpty(const std::string& args, std::string& error) {
    if (!args.empty())
        return true;
    error = "arguments required";
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cw_tools_testing::SetToolCatalogueForTesting([](std::vector<ToolSpec>& specs) {
        const char* schema =
            R"({"type":"object","properties":{"path":{"type":"string"},"ranges":{"type":"array"},"start":{},"end":{},"pattern":{},"content":{},"command":{},"timeout_seconds":{}},"required":["path"]})";
        for (const char* name : kTools) {
            // The capitalised name stays out of the catalogue but still goes to
            // NormalizeToolArguments with the others, which thus also meets a name not registered
            // here.
            if (std::string(name) == "Read")
                continue;
            AddToolSpec(specs, name, "", schema, MakeReadOnlySafety(false, false), NonEmpty, nullptr);
        }
        // This tool declares a property itself called arguments and has no argument check, so
        // SalvageEmbeddedArguments also meets a schema where that key is a real parameter.
        AddToolSpec(specs, "relay", "", R"({"type":"object","properties":{"arguments":{}}})",
                    MakeReadOnlySafety(false, false), nullptr, nullptr);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string notice;
    const std::vector<ToolInvocation> calls =
        ParseNativeToolCalls(text, notice, [] { return std::string("/nonexistent-fuzz-folder"); });
    for (const ToolInvocation& call : calls) {
        CHECK(call.raw.rfind("[native tool_call] ", 0) == 0);
        CHECK(!call.valid || call.error.empty());
        // With the check before it, this ties the two fields together: a call is valid exactly
        // when its error is empty.
        CHECK(call.valid || !call.error.empty());
        CHECK(!(call.valid && call.exemptFromMalformedLimit));
        // Besides 0, the range is 15 seconds to 30 minutes in milliseconds, so 14999 would fail.
        CHECK(call.timeoutMs == 0 || (call.timeoutMs >= 15000 && call.timeoutMs <= 1800000));
        (void)ToolCallSlashForm(call);
    }
    const std::string filtered = FilterNativeToolCallsJson(text, calls);
    if (!filtered.empty()) {
        Poco::JSON::Parser parser;
        // An empty result is accepted; anything else must be a JSON array, since parse or extract
        // throws otherwise and the uncaught exception ends the run.
        const Poco::Dynamic::Var value = parser.parse(filtered);
        CHECK(value.extract<Poco::JSON::Array::Ptr>()->size() == calls.size());
    }
    (void)SelectNativeToolCallJson(text, calls.empty() ? std::string() : calls.front().id);

    for (const char* tool : kTools)
        (void)NormalizeToolArguments(tool, text);
    (void)ListJsonObjectKeys(text);
    (void)DescribeBadArgumentValues(text);
    std::string recognised, extra, missing;
    if (!CheckArgumentsAgainstSchema(text, R"({"properties":{"path":{}},"required":["path","x"]})",
                                     recognised, extra, missing))
        CHECK(recognised.empty() && extra.empty() && missing.empty());
    (void)CheckArgumentsAgainstSchema(R"({"path":"a","b":1})", text, recognised, extra, missing);
    const bool object = IsJsonObjectText(text);
    std::string unwrapped;
    if (SalvageEmbeddedArguments("read", text, unwrapped))
        CHECK(object && IsJsonObjectText(unwrapped));
    (void)SalvageEmbeddedArguments("relay", text, unwrapped);
    const int mode = CheckElidedTextFile(text, "/nonexistent-fuzz-folder");
    CHECK(mode >= 0 && mode <= 2);

    // Starts at -1, which neither branch accepts, so the parser has to write the result on failure
    // too, as 0.
    int ms = -1;
    if (ParseTimeoutSecondsText(text, ms))
        CHECK(ms >= 15000 && ms <= 1800000);
    else
        CHECK(ms == 0);
    std::string message;
    // ms still holds the previous parser's result, so a refusal has to reset it: 15000 left over
    // from above would fail the ms == 0 check.
    if (ParseNativePowerShellTimeout(text, ms, message))
        CHECK(message.empty() && (ms == 0 || ms >= 15000));
    else
        CHECK(!message.empty() && ms == 0);
    if (CheckNativeGrepLineBreaks(text, message))
        CHECK(!message.empty());

    ToolInvocation prefixed;
    prefixed.name = "powershell";
    prefixed.args = text;
    prefixed.valid = true;
    ApplyPowerShellTimeoutPrefix(prefixed);
    // The call went in valid, so the prefix step may turn it invalid only by giving an error as
    // well.
    CHECK(prefixed.valid || !prefixed.error.empty());
    CHECK(prefixed.timeoutMs == 0 || (prefixed.timeoutMs >= 15000 && prefixed.timeoutMs <= 1800000));
    return 0;
}
