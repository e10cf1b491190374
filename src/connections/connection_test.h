// The connection test of the endpoint editor: a plain chat that must answer with text and,
// when tools are to be used, a round trip through the harmless test tool "ping" whose marker
// must come back in the final answer. Real Chat Completions requests, blocking: worker
// threads only. Nothing is thrown; every failure is a result.
#pragma once

#include "connections/provider_http.h"

#include <Poco/JSON/Object.h>

#include <string>

struct ConnectionTestRequest {
    std::string chatUrl; // base URL + chat path
    std::string model;
    std::string authHeaderName; // empty: none sent
    std::string authHeaderValue;
    HeaderList extraHeaders;
    std::string reasoningLevel;   // "auto", "none", "low", "medium", "high"
    std::string reasoningDialect; // "openai", "template", anything else: OpenRouter style
    bool testTools = false;
    std::string toolsNote; // why tools are not tested, for the dialog's message
    std::string apiKey;    // taken out of error texts
};

struct TestRequestResult {
    bool ok = false;
    int status = 0; // 0 when no reply arrived
    std::string error;
    Poco::JSON::Object::Ptr message; // the only choice's "message"
    std::string content;
    int elapsedMs = 0;
};

// What reaches the dialog: flags, statuses, error texts and times (messages and contents cleared).
struct TestConnectionResult {
    std::string model;
    std::string reasoningLevel;
    std::string toolsNote;
    TestRequestResult chat;
    TestRequestResult tools;
    bool toolsTested = false;
};

inline constexpr const char* kProbeMarker = "CORALWING_PROBE_OK";

TestConnectionResult TestEndpointConnection(const ConnectionTestRequest& request);
std::string BuildTestRequestBody(const std::string& model, bool withTool, const std::string& reasoningLevel,
                                 const std::string& reasoningDialect,
                                 const Poco::JSON::Object::Ptr& priorMessage, const std::string& toolCallId);
TestRequestResult RunConnectionTest(const std::string& chatUrl, const std::string& body,
                                    const std::string& authHeaderName, const std::string& authHeaderValue,
                                    const HeaderList& extraHeaders);
// True for exactly one "ping" function call with empty-object arguments and an id.
bool ExtractPingToolCallId(const TestRequestResult& result, std::string& callId);
