// Tool-protocol probe: decides whether the loaded local model calls tools natively (JSON
// tool_calls) or needs the text protocol, and reports it to the window as
// EVT_PROTOCOL_DETECTED (a wxThreadEvent carrying a ProtocolDetectionResult).
//
// The worker only asks the server; it never touches the settings file. Its answer goes to
// the GUI thread first, which caches a confirmed native verdict in the ToolCapabilities
// group through the one settings object and then hands the result to the window. Only that
// verdict (tool markers in the template and a smoke reply that calls the tool) is cached
// for 30 days: a time-out, an unreadable /props, a non-200 answer or a reply without the
// call gives the text protocol for this run only, so a slow first load cannot pin the text
// protocol for a month.
#pragma once

#include "runtime/llama_http.h"

#include <wx/event.h>

#include <atomic>
#include <memory>
#include <string>

namespace Poco::JSON {
class Object;
}

struct ProtocolDetectionResult {
    int protocol = 0; // ToolProtocol: 1 text tags, 2 native; 0 undecided
    bool from_cache = false;
    std::string server_key; // model path of the probed server
    std::string detail;
};

wxDECLARE_EVENT(EVT_PROTOCOL_DETECTED, wxThreadEvent);

// GUI thread. False when nothing will be posted (no handler, no model, worker not started).
bool StartProtocolProbe(wxEvtHandler* handler, std::weak_ptr<std::atomic<bool>> aliveToken,
                        const LlamaServerAddress& server, const std::string& modelPath,
                        const std::string& projectorPath, bool jinja);

std::string ToolCapabilityCacheKey(const std::string& modelPath, const std::string& projectorPath);
bool ReadCachedToolProtocol(const std::string& modelPath, const std::string& projectorPath, int& protocolOut);
// GUI thread (the settings object); protocols other than 1 and 2 are ignored.
void WriteCachedToolProtocol(const std::string& modelPath, const std::string& projectorPath, int protocol);
std::string FormatToolCapabilityValue(int protocol);
bool ParseToolCapabilityValue(const std::string& text, int& protocolOut, long long& ageSecondsOut);

// The probe's two requests (any thread).
struct ServerProps {
    bool ok = false; // 200 and a JSON object
    std::string chat_template;
    std::string chat_template_tool_use;
};
ServerProps FetchServerProps(const LlamaServerAddress& server);
bool TemplateHasToolMarkers(const ServerProps& props, std::string& reasonOut);
// True when the reply calls the test tool ("pwd") natively.
bool RunNativeToolSmokeTest(const LlamaServerAddress& server, std::string& reasonOut);
// The member's value as text; empty when absent or not convertible.
std::string JsonStringOrEmpty(const Poco::JSON::Object& object, const std::string& key);
