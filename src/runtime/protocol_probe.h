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
//
// A verdict the server gave (the template's markers, a smoke reply read whole) belongs to
// the model file, not to one start of the server: it is kept for the rest of the process,
// so a relaunch with another context, KV cache or multi-token setting asks nothing again.
// One probe runs per model file at a time; a second window that asks while it runs waits
// for the same answer. The local server has one slot, so a probe never keeps a chat
// request waiting: CancelProtocolProbes aborts its request (the server frees the slot when
// the connection closes) and the probe ends with the text protocol for this run.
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

// GUI thread. Ends every running probe at once: its request is aborted, and its windows get
// the text protocol for this run (nothing is kept or cached). Called before a chat request
// goes to the local server.
void CancelProtocolProbes();
// GUI thread. The verdict known without asking the server (no --jinja, this process's
// verdict for the model file, the 30-day cache); 0 when a probe would have to ask.
int KnownToolProtocol(const std::string& modelPath, const std::string& projectorPath, bool jinja);
// For tests: whether a probe is running, and forgetting this process's verdicts.
bool ProtocolProbeRunning();
void ForgetToolProtocolVerdictsForTesting();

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
// True when the reply calls the test tool ("pwd") natively. The reply is capped at
// kSmokeTestMaxTokens: a call of a tool without arguments is short, and the test holds the
// server's only slot while it runs.
constexpr int kSmokeTestMaxTokens = 96;
bool RunNativeToolSmokeTest(const LlamaServerAddress& server, std::string& reasonOut);
// The member's value as text; empty when absent or not convertible.
std::string JsonStringOrEmpty(const Poco::JSON::Object& object, const std::string& key);
