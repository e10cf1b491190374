#include "runtime/protocol_probe.h"

#include "app/app_folders.h"
#include "app/post_event.h"
#include "runtime/llama_http.h"

#include <wx/fileconf.h>
#include <wx/thread.h>

#include <Poco/DigestEngine.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/SHA1Engine.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

wxDEFINE_EVENT(EVT_PROTOCOL_DETECTED, wxThreadEvent);

namespace {

constexpr long long kCacheMaxAgeSeconds = 2592000; // 30 days
const char* const kGroup = "/ToolCapabilities";
const char* const kMarkers[] = {"tool_calls", "tool_call_id", "<tool_call>", "<|tool_call|>", "<|python_tag|>",
                                "tool_use"};

const char* const kSmokeBody =
    "{\"chat_template_kwargs\":{\"enable_thinking\":false},\"max_tokens\":512,\"messages\":[{\"role\":\"user\","
    "\"content\":\"What working directory am I in?\"}],\"model\":\"any\",\"temperature\":0,\"tool_choice\":"
    "\"required\",\"tools\":[{\"type\":\"function\",\"function\":{\"name\":\"pwd\",\"description\":\"Return the "
    "current working directory.\",\"parameters\":{\"type\":\"object\",\"properties\":{}}}}]}";

// What the worker hands to the GUI thread.
struct ProbeOutcome {
    ProtocolDetectionResult result;
    bool cache = false;
    std::string projectorPath;
    wxEvtHandler* target = nullptr;
    std::weak_ptr<std::atomic<bool>> alive;
};

wxDEFINE_EVENT(EVT_PROTOCOL_PROBE_DONE, wxThreadEvent);

// Receives the worker's outcome on the GUI thread: writes the cache entry through the one
// settings object, then passes the result to the window. Lives for the whole process, so
// a worker that outlives every window still has somewhere to post.
class ProbeRelay : public wxEvtHandler {
public:
    static ProbeRelay& Get() {
        static ProbeRelay* relay = new ProbeRelay; // never destroyed
        return *relay;
    }
    std::weak_ptr<std::atomic<bool>> Alive() const { return m_alive; }

private:
    ProbeRelay() : m_alive(MakeAliveToken()) { Bind(EVT_PROTOCOL_PROBE_DONE, &ProbeRelay::OnDone, this); }

    void OnDone(wxThreadEvent& event) {
        const ProbeOutcome outcome = event.GetPayload<ProbeOutcome>();
        if (outcome.cache) {
            WriteCachedToolProtocol(outcome.result.server_key, outcome.projectorPath, outcome.result.protocol);
        }
        auto* e = new wxThreadEvent(EVT_PROTOCOL_DETECTED, wxID_ANY);
        e->SetPayload(outcome.result);
        PostEventIfAlive(outcome.target, outcome.alive, e);
    }

    AliveToken m_alive;
};

void PostResult(wxEvtHandler* handler, const std::weak_ptr<std::atomic<bool>>& alive,
                const ProtocolDetectionResult& result, bool* posted) {
    auto* e = new wxThreadEvent(EVT_PROTOCOL_DETECTED, wxID_ANY);
    e->SetPayload(result);
    const bool ok = PostEventIfAlive(handler, alive, e);
    if (posted) *posted = ok;
}

class ProtocolProbeWorker : public wxThread {
public:
    ProtocolProbeWorker(wxEvtHandler* owner, std::weak_ptr<std::atomic<bool>> alive, LlamaServerAddress server,
                        std::string modelPath, std::string projectorPath)
        : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_alive(std::move(alive)), m_server(std::move(server)),
          m_modelPath(std::move(modelPath)), m_projectorPath(std::move(projectorPath)) {}

    InFlightWorkGuard guard;

protected:
    ExitCode Entry() override {
        try {
            Probe();
        } catch (...) {
            // A surprise ends the probe; the window's own time-out falls back to text tags.
        }
        ReleaseInFlightAtThreadExit(std::move(guard)); // after wx's bookkeeping for the thread
        return nullptr;
    }

private:
    void Probe() {
        ProbeOutcome outcome;
        outcome.result.server_key = m_modelPath;
        outcome.projectorPath = m_projectorPath;
        outcome.target = m_owner;
        outcome.alive = m_alive;
        std::string markerReason;
        const ServerProps props = FetchServerProps(m_server);
        if (TemplateHasToolMarkers(props, markerReason)) {
            std::string smokeReason;
            const bool native = RunNativeToolSmokeTest(m_server, smokeReason);
            outcome.result.protocol = native ? 2 : 1;
            outcome.result.detail = markerReason + "; " + smokeReason;
            outcome.cache = native;
        } else {
            outcome.result.protocol = 1;
            outcome.result.detail = markerReason;
        }
        auto* e = new wxThreadEvent(EVT_PROTOCOL_PROBE_DONE, wxID_ANY);
        e->SetPayload(outcome);
        ProbeRelay& relay = ProbeRelay::Get();
        PostEventIfAlive(&relay, relay.Alive(), e);
    }

    wxEvtHandler* m_owner;
    std::weak_ptr<std::atomic<bool>> m_alive;
    LlamaServerAddress m_server;
    std::string m_modelPath, m_projectorPath;
};

} // namespace

std::string JsonStringOrEmpty(const Poco::JSON::Object& object, const std::string& key) {
    try {
        if (!object.has(key)) return {};
        return object.get(key).convert<std::string>();
    } catch (...) {
        return {};
    }
}

ServerProps FetchServerProps(const LlamaServerAddress& server) {
    ServerProps props;
    try {
        std::string body;
        if (SendLlamaRequest(server, "GET", "/props", "", 5000, body) != 200) return props;
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(body);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return props;
        const auto obj = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!obj) return props;
        props.ok = true;
        props.chat_template = JsonStringOrEmpty(*obj, "chat_template");
        props.chat_template_tool_use = JsonStringOrEmpty(*obj, "chat_template_tool_use");
    } catch (...) {
        props.ok = false;
    }
    return props;
}

bool TemplateHasToolMarkers(const ServerProps& props, std::string& reasonOut) {
    if (!props.ok) {
        reasonOut = "no /props payload";
        return false;
    }
    auto hasMarker = [](const std::string& text) {
        for (const char* m : kMarkers) {
            if (text.find(m) != std::string::npos) return true;
        }
        return false;
    };
    if ((!props.chat_template.empty() && hasMarker(props.chat_template)) ||
        (!props.chat_template_tool_use.empty() && hasMarker(props.chat_template_tool_use))) {
        reasonOut = "chat_template carries tool markers";
        return true;
    }
    reasonOut = "no tool markers found in chat templates";
    return false;
}

bool RunNativeToolSmokeTest(const LlamaServerAddress& server, std::string& reasonOut) {
    std::string body;
    int status = 0;
    try {
        status = SendLlamaRequest(server, "POST", "/v1/chat/completions", kSmokeBody, 60000, body);
    } catch (const Poco::Exception& e) {
        reasonOut = "smoke test exception: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        reasonOut = std::string("smoke test exception: ") + e.what();
        return false;
    } catch (...) {
        reasonOut = "smoke test: unknown exception";
        return false;
    }
    if (status != 200) {
        reasonOut = "smoke test HTTP " + std::to_string(status);
        return false;
    }
    Poco::Dynamic::Var parsed;
    try {
        Poco::JSON::Parser parser;
        parsed = parser.parse(body);
    } catch (const Poco::Exception& e) {
        reasonOut = "smoke test parse exception: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        reasonOut = std::string("smoke test parse exception: ") + e.what();
        return false;
    } catch (...) {
        reasonOut = "smoke test: unknown parse exception";
        return false;
    }
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr) || !parsed.extract<Poco::JSON::Object::Ptr>()) {
        reasonOut = "smoke test: response not a JSON object";
        return false;
    }
    const auto reply = parsed.extract<Poco::JSON::Object::Ptr>();
    const auto choices = reply->getArray("choices");
    if (!choices || choices->size() == 0) {
        reasonOut = "smoke test: no choices in response";
        return false;
    }
    const auto choice = choices->getObject(0);
    if (!choice) {
        reasonOut = "smoke test: choices[0] not an object";
        return false;
    }
    const auto message = choice->getObject("message");
    if (!message) {
        reasonOut = "smoke test: choices[0].message missing";
        return false;
    }
    if (!message->has("tool_calls")) {
        reasonOut = "smoke test: message.tool_calls absent";
        return false;
    }
    const auto calls = message->getArray("tool_calls");
    if (!calls || calls->size() == 0) {
        reasonOut = "smoke test: tool_calls absent or empty";
        return false;
    }
    const auto call = calls->getObject(0);
    if (!call) {
        reasonOut = "smoke test: tool_calls[0] not an object";
        return false;
    }
    const auto function = call->getObject("function");
    if (!function) {
        reasonOut = "smoke test: tool_calls[0].function missing";
        return false;
    }
    const std::string name = JsonStringOrEmpty(*function, "name");
    if (name == "pwd") {
        reasonOut = "smoke test: native tool_calls confirmed";
        return true;
    }
    reasonOut = "smoke test: tool name was '" + name + "', expected 'pwd'";
    return false;
}

std::string ToolCapabilityCacheKey(const std::string& modelPath, const std::string& projectorPath) {
    Poco::SHA1Engine sha1;
    sha1.update(modelPath + "\n" + projectorPath);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

std::string FormatToolCapabilityValue(int protocol) {
    return std::string("v3|") + (protocol == 2 ? "native" : "xml") + "|" + std::to_string(static_cast<long long>(std::time(nullptr)));
}

bool ParseToolCapabilityValue(const std::string& text, int& protocolOut, long long& ageSecondsOut) {
    protocolOut = 0;
    const size_t first = text.find('|');
    if (first == std::string::npos) return false;
    const size_t second = text.find('|', first + 1);
    if (second == std::string::npos) return false;
    if (text.compare(0, first, "v3") != 0 || first != 2) return false;
    const std::string word = text.substr(first + 1, second - first - 1);
    int protocol = 0;
    if (word == "native") {
        protocol = 2;
    } else if (word == "xml") {
        protocol = 1;
    } else {
        return false;
    }
    const std::string rest = text.substr(second + 1);
    const char* start = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const long long stamp = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    protocolOut = protocol;
    ageSecondsOut = static_cast<long long>(std::time(nullptr)) - stamp;
    return true;
}

bool ReadCachedToolProtocol(const std::string& modelPath, const std::string& projectorPath, int& protocolOut) {
    protocolOut = 0;
    wxString value;
    {
        SettingsConfig config = OpenSettingsConfig();
        const wxString previous = config->GetPath();
        config->SetPath(kGroup);
        value = config->Read(wxString::FromUTF8(ToolCapabilityCacheKey(modelPath, projectorPath)), wxString());
        config->SetPath(previous);
    }
    if (value.empty()) return false;
    int protocol = 0;
    long long age = 0;
    if (!ParseToolCapabilityValue(value.utf8_string(), protocol, age) || age > kCacheMaxAgeSeconds) return false;
    protocolOut = protocol;
    return true;
}

void WriteCachedToolProtocol(const std::string& modelPath, const std::string& projectorPath, int protocol) {
    if (protocol != 1 && protocol != 2) return;
    SettingsConfig config = OpenSettingsConfig();
    const wxString previous = config->GetPath();
    config->SetPath(kGroup);
    config->Write(wxString::FromUTF8(ToolCapabilityCacheKey(modelPath, projectorPath)),
                  wxString::FromUTF8(FormatToolCapabilityValue(protocol)));
    config->SetPath(previous);
    config.Flush();
}

bool StartProtocolProbe(wxEvtHandler* handler, std::weak_ptr<std::atomic<bool>> aliveToken,
                        const LlamaServerAddress& server, const std::string& modelPath,
                        const std::string& projectorPath, bool jinja) {
    if (!handler || modelPath.empty()) return false;
    if (!jinja) {
        ProtocolDetectionResult r;
        r.protocol = 1;
        r.server_key = modelPath;
        r.detail = "server is running without --jinja; native tool calling unavailable";
        bool posted = false;
        PostResult(handler, aliveToken, r, &posted);
        return posted;
    }
    int cached = 0;
    if (ReadCachedToolProtocol(modelPath, projectorPath, cached)) {
        ProtocolDetectionResult r;
        r.protocol = cached;
        r.from_cache = true;
        r.server_key = modelPath;
        r.detail = "cache hit";
        bool posted = false;
        PostResult(handler, aliveToken, r, &posted);
        return posted;
    }
    ProbeRelay::Get(); // made on the GUI thread, before any worker posts to it
    auto* worker = new ProtocolProbeWorker(handler, std::move(aliveToken), server, modelPath, projectorPath);
    worker->guard = InFlightWorkRegistry::Instance().Take();
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        delete worker;
        return false;
    }
    return true;
}
