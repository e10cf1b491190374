/*
 * Finds out whether a model on llama-server answers with native tool calls (protocol 2) or has to
 * use text tags (protocol 1), and tells the windows that asked by event. StartProtocolProbe tries
 * the cheap answers first: a server without --jinja, the settings cache, a verdict kept in memory,
 * a probe already under way. Failing those, it starts a detached worker, which reads /props and,
 * if a chat template has tool markers, sends one real tool request. The worker posts its outcome
 * to ProbeRelay, which matches it by probe id, keeps it if decisive and passes it on to the
 * listeners. The relay's mutex guards its lists, while each ProbeControl has its own, so a cancel
 * can reach a request in flight.
 */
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

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

// The payload is a ProtocolDetectionResult. It is posted straight from StartProtocolProbe when the
// answer is already known, otherwise by the relay once the worker is done.
wxDEFINE_EVENT(EVT_PROTOCOL_DETECTED, wxThreadEvent);

namespace {

constexpr long long kCacheMaxAgeSeconds = 2592000; // 30 days
const char* const kGroup = "/ToolCapabilities";
// Matched as plain, case-sensitive substrings; a single hit in either template is enough to go on
// to the smoke test.
const char* const kMarkers[] = {"tool_calls", "tool_call_id", "<tool_call>", "<|tool_call|>", "<|python_tag|>",
                                "tool_use"};

// A required tool choice with a single parameterless tool leaves pwd as the one call to make.
// RunSmokeTest compares the reply with that name, so the two must change together.
std::string SmokeBody() {
    return "{\"chat_template_kwargs\":{\"enable_thinking\":false},\"max_tokens\":" +
           std::to_string(kSmokeTestMaxTokens) +
           ",\"messages\":[{\"role\":\"user\",\"content\":\"What working directory am I "
           "in?\"}],\"model\":\"any\","
           "\"temperature\":0,\"tool_choice\":\"required\",\"tools\":[{\"type\":\"function\",\"function\":{"
           "\"name\":\"pwd\",\"description\":\"Return the current working "
           "directory.\",\"parameters\":{\"type\":"
           "\"object\",\"properties\":{}}}}]}";
}

const char* const kCancelledReason = "cancelled: a chat request was sent to the server";

// The cancel flag of one running probe and the session of its request in flight: Cancel
// shuts that socket down, which wakes the worker and closes the connection, and the server
// drops the task and frees its slot.
class ProbeControl {
public:
    // The flag is never reset, so a control serves one probe only. Calling this again, or with no
    // request in flight, does no harm.
    void Cancel() {
        std::shared_ptr<Poco::Net::HTTPClientSession> session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            // The copied pointer keeps the session alive after the lock is released, even if Send
            // finishes and drops its own reference meanwhile.
            session = m_session;
        }
        if (!session)
            return;
        // Shutting down a socket that is already closed or disconnected can throw. Nothing is left
        // to interrupt then, so the error is ignored.
        try {
            session->socket().shutdown();
        } catch (...) {
        }
    }
    bool Cancelled() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cancelled;
    }
    // One request on a session Cancel can reach; false (nothing sent) once cancelled.
    bool Send(const LlamaServerAddress& server, const std::string& method, const std::string& path,
              const std::string& body, int timeoutMs, int& status, std::string& response) {
        const auto session = MakeLlamaSession(server, timeoutMs);
        // Connected here, not lazily by the request: Cancel must find an open socket to
        // shut down, or a cancel that came between the two would miss the request.
        const Poco::Timespan timeout(int64_t(timeoutMs) * 1000);
        Poco::Net::StreamSocket& socket = session->socket();
        // Timespan counts microseconds, so 60000 ms become 60,000,000. The limit applies to the
        // connect and to single receives and sends, not to their sum: a reply that keeps trickling
        // in can take longer.
        socket.connect(Poco::Net::SocketAddress(session->getHost(), session->getPort()), timeout);
        socket.setReceiveTimeout(timeout);
        socket.setSendTimeout(timeout);
        socket.setNoDelay(true);
        {
            // Testing the flag and publishing the session happen under one lock. A cancel that
            // came earlier is seen here, and one that comes later finds the session and shuts it
            // down.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled)
                return false;
            m_session = session;
        }
        // Withdraws the session on a normal return and on an exception alike, so that a later
        // Cancel does not touch a finished request.
        struct Clear {
            ProbeControl* self;
            ~Clear() {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_session.reset();
            }
        } clear{this};
        status = SendLlamaRequest(*session, server, method, path, body, response);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::shared_ptr<Poco::Net::HTTPClientSession> m_session;
};

// The handler may belong to a window that has since been closed, so it is used only together with
// its alive token, through PostEventIfAlive.
struct Listener {
    wxEvtHandler* handler = nullptr;
    std::weak_ptr<std::atomic<bool>> alive;
};

// What the worker hands to the GUI thread.
struct ProbeOutcome {
    int probeId = 0;
    ProtocolDetectionResult result;
    bool decisive = false; // the server's own answer: kept for the model file
};

// Internal to this file: carries a ProbeOutcome from the worker to the relay.
wxDEFINE_EVENT(EVT_PROTOCOL_PROBE_DONE, wxThreadEvent);

// An entry stays in the relay's list until its outcome arrives or a probe of the same model on
// another server replaces it. The key covers model and projector, and the server is compared
// separately.
struct RunningProbe {
    int id = 0;
    std::string key;
    LlamaServerAddress server;
    std::string modelPath, projectorPath;
    std::shared_ptr<ProbeControl> control;
    std::vector<Listener> listeners;
};

// Holds decisive answers of either kind for the life of the process. The relay writes only native
// ones to the settings as well.
struct KeptVerdict {
    int protocol = 0;
    std::string detail;
};

void PostResult(wxEvtHandler* handler, const std::weak_ptr<std::atomic<bool>>& alive,
                const ProtocolDetectionResult& result, bool* posted) {
    auto* e = new wxThreadEvent(EVT_PROTOCOL_DETECTED, wxID_ANY);
    e->SetPayload(result);
    const bool ok = PostEventIfAlive(handler, alive, e);
    if (posted)
        *posted = ok;
}

// The running probes and this process's verdicts (GUI thread). Receives each worker's
// outcome: keeps a decisive verdict, writes a native one to the cache through the one
// settings object, then passes the result to every window that asked. Lives for the whole
// process, so a worker that outlives every window still has somewhere to post.
class ProbeRelay : public wxEvtHandler {
public:
    static ProbeRelay& Get() {
        static ProbeRelay* relay = new ProbeRelay; // never destroyed
        return *relay;
    }
    std::weak_ptr<std::atomic<bool>> Alive() const { return m_alive; }

    std::mutex mutex;
    std::vector<RunningProbe> running;
    std::map<std::string, KeptVerdict> verdicts;
    // Ids are not reused, which tells the late outcome of a replaced probe from that of its
    // successor, although both have the same key.
    int nextId = 1;

private:
    ProbeRelay() : m_alive(MakeAliveToken()) { Bind(EVT_PROTOCOL_PROBE_DONE, &ProbeRelay::OnDone, this); }

    void OnDone(wxThreadEvent& event) {
        const ProbeOutcome outcome = event.GetPayload<ProbeOutcome>();
        RunningProbe done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::find_if(running.begin(), running.end(),
                                   [&](const RunningProbe& p) { return p.id == outcome.probeId; });
            if (it == running.end())
                return; // superseded by a probe of a newer launch
            // Moved out of the list so that the settings can be written and the listeners notified
            // after the lock is released.
            done = std::move(*it);
            running.erase(it);
            if (outcome.decisive)
                verdicts[done.key] = {outcome.result.protocol, outcome.result.detail};
        }
        // A decisive protocol 1 is left out of the settings, so the model is probed again after
        // the application restarts.
        if (outcome.decisive && outcome.result.protocol == 2)
            WriteCachedToolProtocol(done.modelPath, done.projectorPath, 2);
        for (const Listener& l : done.listeners)
            PostResult(l.handler, l.alive, outcome.result, nullptr);
    }

    AliveToken m_alive;
};

bool RunSmokeTest(const LlamaServerAddress& server, ProbeControl* control, std::string& reasonOut,
                  bool* decisive);

// A detached wxThread deletes itself when Entry returns, so nobody may use the pointer once Run
// has succeeded. Whatever must outlive the thread is passed by value or shared.
class ProtocolProbeWorker : public wxThread {
public:
    ProtocolProbeWorker(int id, std::shared_ptr<ProbeControl> control, LlamaServerAddress server,
                        std::string modelPath)
        : wxThread(wxTHREAD_DETACHED), m_id(id), m_control(std::move(control)), m_server(std::move(server)),
          m_modelPath(std::move(modelPath)) {}

    // Filled in by the starter before the thread is created and released as the last act of Entry.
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
        outcome.probeId = m_id;
        outcome.result.server_key = m_modelPath;
        std::string markerReason;
        const ServerProps props = FetchServerProps(m_server);
        // The /props request does not go through the control, so a cancel cannot interrupt it and
        // is noticed only here. The outcome stays indecisive, which lets a later start ask again.
        if (m_control->Cancelled()) {
            outcome.result.protocol = 1;
            outcome.result.detail = std::string("probe ") + kCancelledReason;
        } else if (TemplateHasToolMarkers(props, markerReason)) {
            std::string smokeReason;
            bool decisive = false;
            const bool native = RunSmokeTest(m_server, m_control.get(), smokeReason, &decisive);
            outcome.result.protocol = native ? 2 : 1;
            outcome.result.detail = markerReason + "; " + smokeReason;
            outcome.decisive = decisive;
        } else {
            outcome.result.protocol = 1;
            outcome.result.detail = markerReason;
            // Templates that were read and hold no markers settle the matter; a failed /props
            // request settles nothing, and no verdict is kept.
            outcome.decisive = props.ok;
        }
        auto* e = new wxThreadEvent(EVT_PROTOCOL_PROBE_DONE, wxID_ANY);
        e->SetPayload(outcome);
        ProbeRelay& relay = ProbeRelay::Get();
        // The outcome is posted on every path through this method, cancelled probes included,
        // because the relay removes the running entry only when the event arrives.
        PostEventIfAlive(&relay, relay.Alive(), e);
    }

    int m_id;
    std::shared_ptr<ProbeControl> m_control;
    LlamaServerAddress m_server;
    std::string m_modelPath;
};

} // namespace

// A missing key, and a value that cannot be converted to a string, such as null, both give an
// empty string. Callers cannot tell these from a string that is really empty.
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
        // Set only once the reply has proved to be a JSON object. Absent templates still leave ok
        // true with empty strings, which TemplateHasToolMarkers reports as "no tool markers" and
        // not as a failed request.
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

// Blocks the calling thread for the whole request. With no control passed, it cannot be cancelled.
bool RunNativeToolSmokeTest(const LlamaServerAddress& server, std::string& reasonOut) {
    return RunSmokeTest(server, nullptr, reasonOut, nullptr);
}

namespace {

bool RunSmokeTest(const LlamaServerAddress& server, ProbeControl* control, std::string& reasonOut,
                  bool* decisive) {
    bool ignored = false;
    // A reference to either the caller's flag or a local one, so the code below can set it without
    // testing the pointer. It starts as false, which is what the exits before a complete reply
    // leave behind.
    bool& answered = decisive ? *decisive : ignored;
    answered = false;
    std::string body;
    int status = 0;
    try {
        if (control) {
            // False here means that the cancel came before anything was sent. A cancel during the
            // request shows up as an exception instead, which is why the handlers below ask the
            // control before they choose a reason.
            if (!control->Send(server, "POST", "/v1/chat/completions", SmokeBody(), 60000, status, body)) {
                reasonOut = std::string("smoke test ") + kCancelledReason;
                return false;
            }
        } else {
            status = SendLlamaRequest(server, "POST", "/v1/chat/completions", SmokeBody(), 60000, body);
        }
    } catch (const Poco::Exception& e) {
        reasonOut = control && control->Cancelled() ? std::string("smoke test ") + kCancelledReason
                                                    : "smoke test exception: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        reasonOut = control && control->Cancelled() ? std::string("smoke test ") + kCancelledReason
                                                    : std::string("smoke test exception: ") + e.what();
        return false;
    } catch (...) {
        reasonOut = control && control->Cancelled() ? std::string("smoke test ") + kCancelledReason
                                                    : "smoke test: unknown exception";
        return false;
    }
    // A reply read whole is the model file's own answer, whatever it holds, and so is a
    // refusal of the request (its template cannot render the tool). Other statuses (loading,
    // the key, a context too small for the question) say nothing about the model's protocol.
    answered = status == 200 || ((status == 400 || status == 500) &&
                                 body.find("exceed_context_size_error") == std::string::npos);
    // The verdict flag is already set at this point. A 400 without the context error thus returns
    // false yet is decisive, and protocol 1 is kept; a 503 returns false and leaves the question
    // open. The same goes for the exits below: after a 200, even a body that does not parse counts
    // as the model's answer.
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
    // getArray and getObject return null both for a missing member and for one of another type, so
    // a single null test at each level covers the two cases.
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
    // The key can be present with a null or an empty array as its value, so its presence alone
    // does not prove a call.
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
    // Only the name of the first call is compared; its arguments and any further calls are not
    // looked at.
    if (name == "pwd") {
        reasonOut = "smoke test: native tool_calls confirmed";
        return true;
    }
    reasonOut = "smoke test: tool name was '" + name + "', expected 'pwd'";
    return false;
}

} // namespace

// The line feed keeps the two paths apart: "ab" with "c" and "a" with "bc" would otherwise give
// the same hash. Hex digits also contain no slash, which wxFileConfig would take for a group
// separator.
std::string ToolCapabilityCacheKey(const std::string& modelPath, const std::string& projectorPath) {
    Poco::SHA1Engine sha1;
    sha1.update(modelPath + "\n" + projectorPath);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

// Gives for example "v3|native|1700000000". ParseToolCapabilityValue reads the same layout back,
// and a changed version word makes it reject entries written before.
std::string FormatToolCapabilityValue(int protocol) {
    return std::string("v3|") + (protocol == 2 ? "native" : "xml") + "|" + std::to_string(static_cast<long long>(std::time(nullptr)));
}

// For "v3|native|100" the bars are at 2 and 9, so the word is the six characters from 3 and the
// stamp is 100. On failure protocolOut is 0 and ageSecondsOut keeps its old value.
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
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good stamp look bad.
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
        // The config object has one current path for all its users, so it is put back after the
        // read; otherwise their relative keys would resolve inside this group.
        const wxString previous = config->GetPath();
        config->SetPath(kGroup);
        value = config->Read(wxString::FromUTF8(ToolCapabilityCacheKey(modelPath, projectorPath)), wxString());
        config->SetPath(previous);
    }
    if (value.empty()) return false;
    int protocol = 0;
    long long age = 0;
    // An unreadable or outdated entry counts as missing. It stays in the settings until a new
    // native verdict for the same key overwrites it.
    if (!ParseToolCapabilityValue(value.utf8_string(), protocol, age) || age > kCacheMaxAgeSeconds) return false;
    protocolOut = protocol;
    return true;
}

void WriteCachedToolProtocol(const std::string& modelPath, const std::string& projectorPath, int protocol) {
    // FormatToolCapabilityValue writes anything other than 2 as "xml", so an unknown protocol (0)
    // has to be stopped here.
    if (protocol != 1 && protocol != 2) return;
    SettingsConfig config = OpenSettingsConfig();
    const wxString previous = config->GetPath();
    config->SetPath(kGroup);
    config->Write(wxString::FromUTF8(ToolCapabilityCacheKey(modelPath, projectorPath)),
                  wxString::FromUTF8(FormatToolCapabilityValue(protocol)));
    config->SetPath(previous);
    config.Flush();
}

// Called on the GUI thread. True means that an event was posted or that the handler is listed to
// get one when the probe ends; false means that the caller has to manage without.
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
    ProbeRelay& relay = ProbeRelay::Get(); // made on the GUI thread, before any worker posts to it
    const std::string key = ToolCapabilityCacheKey(modelPath, projectorPath);
    std::unique_lock<std::mutex> lock(relay.mutex);
    if (const auto kept = relay.verdicts.find(key); kept != relay.verdicts.end()) {
        ProtocolDetectionResult r;
        r.protocol = kept->second.protocol;
        r.from_cache = true;
        r.server_key = modelPath;
        r.detail = "kept for this model file: " + kept->second.detail;
        // Released before posting, once everything needed from the verdict has been copied: the
        // iterator must not be used without the lock.
        lock.unlock();
        bool posted = false;
        PostResult(handler, aliveToken, r, &posted);
        return posted;
    }
    std::vector<Listener> listeners;
    for (auto it = relay.running.begin(); it != relay.running.end(); ++it) {
        if (it->key != key)
            continue;
        if (it->server == server) {
            // The same question of the same server: wait for its answer.
            const bool listening = std::any_of(it->listeners.begin(), it->listeners.end(),
                                               [&](const Listener& l) { return l.handler == handler; });
            // A window that asks twice during one probe is listed once and gets one event.
            if (!listening)
                it->listeners.push_back({handler, aliveToken});
            return true;
        }
        // A probe of an earlier launch of this model: its server is gone. Its windows wait
        // for the new one.
        it->control->Cancel();
        // The old worker may still post its outcome, but its id is no longer in the list, so
        // OnDone drops it. Taking the listeners over first keeps them from being lost with the
        // entry.
        listeners = std::move(it->listeners);
        relay.running.erase(it);
        // The erase has invalidated the iterator, and there can be no second match: a new entry is
        // added only after any other with its key has been removed.
        break;
    }
    // The caller goes in last; the failure branch below relies on that position.
    listeners.push_back({handler, aliveToken});
    RunningProbe probe;
    probe.id = relay.nextId++;
    probe.key = key;
    probe.server = server;
    probe.modelPath = modelPath;
    probe.projectorPath = projectorPath;
    probe.control = std::make_shared<ProbeControl>();
    probe.listeners = std::move(listeners);
    auto* worker = new ProtocolProbeWorker(probe.id, probe.control, server, modelPath);
    worker->guard = InFlightWorkRegistry::Instance().Take();
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        // A thread that never ran does not delete itself, so it is deleted by hand here.
        delete worker;
        // Windows that waited for a superseded probe fall back as a failed start would.
        ProtocolDetectionResult r;
        r.protocol = 1;
        r.server_key = modelPath;
        r.detail = "probe failed to start";
        // Stops before the last listener, which is the caller and learns of the failure from the
        // return value. With three listeners, the first two get the event.
        for (size_t i = 0; i + 1 < probe.listeners.size(); ++i)
            PostResult(probe.listeners[i].handler, probe.listeners[i].alive, r, nullptr);
        return false;
    }
    // The lock has been held since before the worker started, so OnDone cannot look for this id
    // until the entry is in the list.
    relay.running.push_back(std::move(probe));
    return true;
}

// Returns without waiting for the workers. The probes stay listed until their outcomes arrive, and
// their listeners still get a result.
void CancelProtocolProbes() {
    ProbeRelay& relay = ProbeRelay::Get();
    std::vector<std::shared_ptr<ProbeControl>> controls;
    {
        // The controls are copied first so that sockets are shut down without holding the relay's
        // lock. Shared ownership keeps a control valid even if its probe ends in between.
        std::lock_guard<std::mutex> lock(relay.mutex);
        for (const RunningProbe& p : relay.running)
            controls.push_back(p.control);
    }
    for (const auto& c : controls)
        c->Cancel();
}

// Answers from what is already known and sends no request: 2 for native, 1 for text tags, 0 if
// only a probe could tell. The order of the checks matches StartProtocolProbe, so both give the
// same answer for a known model.
int KnownToolProtocol(const std::string& modelPath, const std::string& projectorPath, bool jinja) {
    if (modelPath.empty())
        return 0;
    if (!jinja)
        return 1;
    int cached = 0;
    if (ReadCachedToolProtocol(modelPath, projectorPath, cached))
        return cached;
    ProbeRelay& relay = ProbeRelay::Get();
    std::lock_guard<std::mutex> lock(relay.mutex);
    const auto kept = relay.verdicts.find(ToolCapabilityCacheKey(modelPath, projectorPath));
    return kept == relay.verdicts.end() ? 0 : kept->second.protocol;
}

// A cancelled probe still counts as running until the relay has handled its outcome.
bool ProtocolProbeRunning() {
    ProbeRelay& relay = ProbeRelay::Get();
    std::lock_guard<std::mutex> lock(relay.mutex);
    return !relay.running.empty();
}

// Clears only the verdicts in memory. Entries in the settings and probes under way are left alone,
// so either can still supply an answer afterwards.
void ForgetToolProtocolVerdictsForTesting() {
    ProbeRelay& relay = ProbeRelay::Get();
    std::lock_guard<std::mutex> lock(relay.mutex);
    relay.verdicts.clear();
}
