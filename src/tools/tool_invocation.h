// One tool call, whatever road it came by (text tags, native tool_calls, a typed command),
// and the switch that says how a model calls tools. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

// How a model calls tools; held as a plain int (targets, probe results, settings) and shown
// as "xml" or "native". Undecided: a window before its model is known, a probe without a
// result.
enum ToolProtocol : int32_t {
    kToolProtocolUndecided = 0,
    kToolProtocolXml = 1,    // tool calls written as text tags
    kToolProtocolNative = 2, // the API's own tool_calls
};

struct ToolInvocation {
    std::string name;  // tool name; the text protocol stores it ASCII-lower-cased
    std::string args;  // argument text in the one-string form validators and executors read
    std::string raw;   // the call as written
    bool valid = false;
    int32_t timeoutMs = 0; // per-call time-out; 0 = none
    std::string error;     // why the call is invalid or its block was rejected
    // The agent loop does not count this invalid call toward its malformed-call limit.
    bool exemptFromMalformedLimit = false;
    std::string id; // native tool-call id; empty for text calls and slash commands
};
