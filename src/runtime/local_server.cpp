/*
 * Starts llama-server as a child process, watches it and keeps track of its KV slot. StartServer
 * stops the old server, settles the port, launches the new one and starts a ServerHealthThread,
 * which reports through events that carry the launch's generation. Stop cancels that thread before
 * it ends the child, so a wanted stop is not taken for a failure. The slot methods note which
 * conversation the slot holds and put saves, restores and prewarms on a queue guarded by its own
 * mutex. The free functions find out who holds a port and read the server's answers.
 */
#include "runtime/local_server.h"

#include "app/app_folders.h"
#include "app/json_helpers.h"
#include "app/post_event.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "platform/port_owner.h"
#include "platform/process.h"
#include "app/local_models.h"
#include "runtime/runtime_events.h"
#include "runtime/server_failure_diagnosis.h"
#include "runtime/slot_queue.h"

#include <wx/thread.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

wxDEFINE_EVENT(EVT_LOCAL_SERVER_READY, wxCommandEvent);
wxDEFINE_EVENT(EVT_LOCAL_SERVER_ERROR, wxCommandEvent);

const char* const kLlamaCppReleasesUrl = "https://github.com/ggml-org/llama.cpp/releases";

namespace {

// How long a stop waits for the server's graceful shutdown before its second signal.
constexpr int kSecondSignalAfterMs = 1000;

// Uses the error-code form, so a path that cannot be examined counts as no file instead of
// throwing.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

constexpr int kMaxGeneration = 2147483647;

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both events carry the generation in the extra long, so a receiver can tell an earlier launch's
// event from one of the present launch. The event is made on the heap, and whoever takes it has to
// post or delete it.
wxCommandEvent* MakeServerEvent(wxEventType type, int generation, const std::string& text) {
    auto* e = new wxCommandEvent(type, 0);
    e->SetExtraLong(generation);
    if (!text.empty()) e->SetString(wxString::FromUTF8(text));
    return e;
}

std::string PortHeldText(int port) {
    const std::string p = std::to_string(port);
    return "Port " + p + " is held by another program, not by the llama-server that Coralwing started, so the model "
           "cannot be served there.\n\nClose the program that uses port " +
           p + " (or use remote endpoints in this window) and try again.";
}

// Watches one launch: until our server answers on its port (ready), exits, runs out of
// time or turns out not to hold the port; after ready, until it exits or the launch ends.
// Only our own child counts: /health is a liveness look, and it is asked only once the
// port's listener is known to be of our child's process group, so neither the key nor
// any request goes to another program's server.
class ServerHealthThread : public wxThread {
public:
    // A detached wxThread deletes itself when Entry has returned, so the creator may not touch the
    // pointer once Run has succeeded. The in-flight unit is taken here, before the thread runs, so
    // there is no moment in which a running watch goes uncounted.
    ServerHealthThread(wxEvtHandler* owner, LlamaServerAddress server, int port,
                       std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<ServedContext> served,
                       std::weak_ptr<std::atomic<bool>> ownerAlive, cw_platform::ProcessWatch process,
                       int processGroup, std::string logPath, int generation, int timeoutMs, Poco::Logger* logger)
        : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_server(std::move(server)), m_port(port),
          m_cancel(std::move(cancel)), m_served(std::move(served)), m_ownerAlive(std::move(ownerAlive)),
          m_process(std::move(process)),
          m_processGroup(processGroup), m_logPath(std::move(logPath)), m_generation(generation),
          m_timeoutMs(timeoutMs), m_logger(logger), m_inFlight(InFlightWorkRegistry::Instance().Take()) {}

protected:
    ExitCode Entry() override {
        try {
            if (WatchUntilReady()) WatchWhileServing();
        } catch (...) {
            // Nothing may escape a thread entry; an unexpected failure simply ends the watch.
        }
        // The watch lasts as long as the server, so the exit drain must wait for it: a
        // thread still running when wx shuts down ends the process on an assertion. The
        // unit goes back when the thread has ended, after wx's bookkeeping for it.
        ReleaseInFlightAtThreadExit(std::move(m_inFlight));
        return nullptr;
    }

private:
    // NotYet is looked at again until the time runs out, Ready ends the wait, and NotOurs ends it
    // with an error once a second look confirms it.
    enum class Proof { Ready, NotYet, NotOurs };

    bool Cancelled() const { return m_cancel->load(); }

    // Takes over the event. After a cancel it is deleted here, because nobody else would free it.
    void PostIfLive(wxCommandEvent* e) {
        if (Cancelled()) {
            delete e;
            return;
        }
        PostEventIfAlive(m_owner, m_ownerAlive, e);
    }

    void PostError(const std::string& text, LocalServerErrorKind kind) {
        wxCommandEvent* e = MakeServerEvent(EVT_LOCAL_SERVER_ERROR, m_generation, text);
        e->SetInt(kind);
        PostIfLive(e);
    }

    std::string WithLog(std::string text, bool seeLogWhenNoTail) const {
        return ServerFailureWithLog(std::move(text), m_logPath, seeLogWhenNoTail);
    }

    // One step is 50 ms and the cancel flag is read before each, so a cancelled watch leaves its
    // wait within about 50 ms even though Sleep(10) lasts half a second.
    void Sleep(int steps) {
        for (int i = 0; i < steps && !Cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // One look: the port's listener, then /health, then an authenticated /slots (which
    // also tells the slot count). A 401 there means a server with another key.
    Proof TryProve(int& slotsStatus, std::string& slotsBody) {
        const cw_platform::PortListener listener = cw_platform::FindPortListener(m_port, m_processGroup);
        if (listener == cw_platform::PortListener::Other) return Proof::NotOurs;
        if (listener == cw_platform::PortListener::Nobody) return Proof::NotYet;
        try {
            std::string body;
            // A server that is still loading its model answers 503, which calls for another look
            // and is no failure.
            if (SendLlamaRequest(m_server, "GET", "/health", "", 500, body) != 200) return Proof::NotYet;
            slotsStatus = SendLlamaRequest(m_server, "GET", "/slots", "", 2000, slotsBody);
            if (slotsStatus == 401) return Proof::NotOurs;
            if (slotsStatus == 503) return Proof::NotYet;
            if (listener == cw_platform::PortListener::Unknown && !m_server.api_key.empty()) {
                // Where the tables cannot tell, the server must at least refuse a stranger.
                LlamaServerAddress stranger = m_server;
                stranger.api_key = NewLlamaServerKey();
                std::string ignored;
                // A server that runs without a key answers 200 even to the random key, and so is
                // not ours. Should the generator fail here, the key is empty and no header is
                // sent, which our server has to refuse just the same.
                if (SendLlamaRequest(stranger, "GET", "/slots", "", 2000, ignored) != 401) return Proof::NotOurs;
            }
            return Proof::Ready;
        } catch (...) {
            return Proof::NotYet; // not listening yet, or a slow answer: look again
        }
    }

    // True when the server became ready.
    bool WatchUntilReady() {
        // The steady clock does not jump when the system time is changed. The limit is tested
        // between looks only, so a look under way can delay the message by its own request
        // time-outs.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (Cancelled()) return false;
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > m_timeoutMs) {
                PostError(WithLog("Server did not become ready within " + std::to_string(m_timeoutMs / 1000) +
                                      " seconds.",
                                  true),
                          LOCAL_SERVER_START_FAILURE);
                return false;
            }
            // The child's exit is asked about before the port, so a server that dies at once is
            // reported with its exit code and log instead of as a time-out.
            if (ReportedExit("before becoming ready.", false, LOCAL_SERVER_START_FAILURE)) return false;
            int slotsStatus = 0;
            std::string slotsBody;
            Proof proof = TryProve(slotsStatus, slotsBody);
            if (proof == Proof::NotOurs) {
                // A child that is exiting has closed its descriptors while its socket is still
                // listed, which reads as a stranger's listener: let its exit speak first, and
                // take a second look before calling the port another program's.
                Sleep(2);
                if (ReportedExit("before becoming ready.", false, LOCAL_SERVER_START_FAILURE)) return false;
                if (Cancelled()) return false;
                proof = TryProve(slotsStatus, slotsBody);
            }
            switch (proof) {
            case Proof::NotOurs:
                if (m_logger) {
                    m_logger->error("Port " + std::to_string(m_port) +
                                    " is answered by a program other than our llama-server; not ready");
                }
                PostError(PortHeldText(m_port), LOCAL_SERVER_SERVING_FAILURE);
                return false;
            case Proof::Ready:
                // Has to come before the ready event, so that a receiver that asks for the context
                // sizes at once finds them filled in.
                NoteServedContext(slotsBody);
                PostIfLive(MakeServerEvent(EVT_LOCAL_SERVER_READY, m_generation, ""));
                if (!Cancelled()) LogSlotCount(slotsStatus, slotsBody, m_logger);
                return !Cancelled();
            case Proof::NotYet:
                break;
            }
            Sleep(10);
        }
    }

    // The slot's context from the /slots answer of the proof, and the training context.
    void NoteServedContext(const std::string& slotsBody) {
        // m_served belongs to this launch alone. Stop drops the controller's pointer to it, so a
        // late write goes to an object that no later launch uses.
        m_served->slotTokens = ParseSlotContextTokens(slotsBody);
        try {
            std::string models;
            if (SendLlamaRequest(m_server, "GET", "/v1/models", "", 2000, models) == 200)
                m_served->trainingTokens = ParseTrainingContextTokens(models);
        } catch (...) {
            // Unknown: the window then allows any setting.
        }
    }

    // Looks every 250 ms (5 steps of 50) and posts at most one error, since ReportedExit returns
    // true after its post and that ends the loop.
    void WatchWhileServing() {
        while (!Cancelled() && !ReportedExit("while serving the model.", true, LOCAL_SERVER_SERVING_FAILURE)) Sleep(5);
    }

    // Posts the error when our child has ended; true then.
    bool ReportedExit(const std::string& when, bool seeLogWhenNoTail, LocalServerErrorKind kind) {
        cw_platform::ChildExit how;
        // Without a valid watch no exit is ever reported, and before readiness the time-out is
        // then what ends the wait.
        if (!m_process.Valid() || !m_process.HasEnded(&how)) return false;
        // Killed from outside (the user, the out-of-memory killer), not failed on its own: a
        // start that would have gone on. A crash (SIGSEGV, SIGABRT) is a failed start.
        if (kind == LOCAL_SERVER_START_FAILURE && (how.signal == SIGKILL || how.signal == SIGTERM ||
                                                   how.signal == SIGINT || how.signal == SIGHUP))
            kind = LOCAL_SERVER_KILLED_WHILE_LOADING;
        PostError(WithLog("llama-server exited (code " + std::to_string(unsigned(how.code)) + ") " + when,
                          seeLogWhenNoTail),
                  kind);
        return true;
    }

    wxEvtHandler* m_owner;
    LlamaServerAddress m_server;
    int m_port;
    // Set by Stop and shared, so the thread can still read it when the controller has dropped its
    // pointer or is gone.
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<ServedContext> m_served;
    // m_owner is a plain pointer and may be used only while this flag says so, which is why events
    // go through PostEventIfAlive.
    std::weak_ptr<std::atomic<bool>> m_ownerAlive;
    // A watch and not the child itself: signalling and dropping the process stay with the
    // controller.
    cw_platform::ProcessWatch m_process;
    int m_processGroup;
    std::string m_logPath;
    int m_generation;
    int m_timeoutMs;
    Poco::Logger* m_logger;
    InFlightWorkGuard m_inFlight;
};

} // namespace

// ---- free functions ----

bool ProbeHealthOnPort(int port) {
    // A connection is enough: a server that answers slowly, or not at all, holds the port
    // all the same. Nothing is sent to it.
    try {
        Poco::Net::StreamSocket socket;
        // Timespan counts microseconds, so this waits at most 250 ms for the connection.
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", Poco::UInt16(port)), Poco::Timespan(250 * 1000));
        socket.close();
        return true;
    } catch (...) {
        return false;
    }
}

// Accepts the two forms that a llama-server gives: 200 with {"status":"ok"} once loaded, and 503
// with an "error" object while loading. A 200 from some other web server fails on the status
// field, and a body that does not parse gives false.
bool IsLlamaHealthAnswer(int status, const std::string& body) {
    if (status != 200 && status != 503)
        return false;
    try {
        const Poco::JSON::Object::Ptr root = ParseJsonObject(body);
        if (!root)
            return false;
        if (status == 200)
            return root->has("status") && root->get("status").toString() == "ok";
        return !root->getObject("error").isNull(); // "Loading model"
    } catch (...) {
        return false;
    }
}

// Narrows the holder down by connection, health answer and command line. A step that cannot
// confirm more settles for the weaker answer: no connection means Nobody, a wrong or silent answer
// means OtherProgram, an unreadable command line means LlamaServer. ChooseLaunchPort refuses to
// start for CoralwingServer alone and moves aside for the other two programs.
LoopbackPortHolder FindLoopbackPortHolder(int port, int answerTimeoutMs) {
    if (!ProbeHealthOnPort(port))
        return LoopbackPortHolder::Nobody;
    // Something listens. Only a llama-server answers /health as one does; no key goes there.
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", Poco::UInt16(port));
        session.setTimeout(Poco::Timespan(int64_t(answerTimeoutMs) * 1000));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/health",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse reply;
        std::istream& in = session.receiveResponse(reply);
        std::string body;
        char buf[1024];
        // Stops after four full reads of 1024 bytes, so a program that sends without end cannot
        // fill the memory.
        while (body.size() < 4096 && (in.read(buf, sizeof buf) || in.gcount() > 0))
            body.append(buf, size_t(in.gcount()));
        if (!IsLlamaHealthAnswer(int(reply.getStatus()), body))
            return LoopbackPortHolder::OtherProgram;
    } catch (...) {
        return LoopbackPortHolder::OtherProgram; // not HTTP, or silent
    }
    // A llama-server. Another Coralwing's only when its command line says so; one we cannot
    // read (another user's) is not ours to refuse for.
    for (const int pid : cw_platform::FindPortListenerProcesses(port)) {
        std::vector<std::string> argv;
        if (cw_platform::ReadProcessCommandLine(pid, argv) && IsCoralwingServerCommandLine(argv))
            return LoopbackPortHolder::CoralwingServer;
    }
    return LoopbackPortHolder::LlamaServer;
}

bool IsCoralwingServerCommandLine(const std::vector<std::string>& argv) {
    static const std::string kSlotFolder = "/Coralwing/cache/kvslots";
    // i + 1 keeps argv[i + 1] valid when the flag is the last argument, and an empty argv gives no
    // turn at all.
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] != "--slot-save-path")
            continue;
        std::string folder = argv[i + 1];
        // Trailing slashes go first, so "/home/u/Coralwing/cache/kvslots/" matches. As the
        // constant begins with "/", a folder named MyCoralwing does not.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder.size() >= kSlotFolder.size() &&
            folder.compare(folder.size() - kSlotFolder.size(), kSlotFolder.size(), kSlotFolder) == 0)
            return true;
    }
    return false;
}

// Port 0 lets the system choose a free port, which is then released for the child to bind. The
// number is not reserved in between; if another program takes it, ServerHealthThread is what finds
// a listener that is not ours. Returns 0 when no port could be had.
int PickFreeLoopbackPort() {
    try {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 1);
        const int port = socket.address().port();
        socket.close();
        return port;
    } catch (...) {
        return 0;
    }
}

std::string PortMovedNotice(int heldPort, int servedPort, bool heldByLlamaServer) {
    return "Port " + std::to_string(heldPort) +
           (heldByLlamaServer ? " is held by a llama-server that Coralwing did not start (it is left running)"
                              : " is held by another program (it does not answer as a llama-server does)") +
           ", so the local model is served on port " + std::to_string(servedPort) + " instead.";
}

// 0 stands for unknown: broken JSON, an empty array, or a missing or negative n_ctx.
// [{"n_ctx":8192}] gives 8192 and [{"n_ctx":-1}] gives 0. The first slot's value is the one taken.
int ParseSlotContextTokens(const std::string& slotsBody) {
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(slotsBody);
        if (parsed.type() != typeid(Poco::JSON::Array::Ptr)) return 0;
        const auto slots = parsed.extract<Poco::JSON::Array::Ptr>();
        if (!slots || slots->size() == 0 || !slots->isObject(0)) return 0;
        return std::max(0, slots->getObject(0)->optValue<int>("n_ctx", 0));
    } catch (...) {
        return 0;
    }
}

// Follows data[0].meta.n_ctx_train, so {"data":[{"meta":{"n_ctx_train":32768}}]} gives 32768. A
// level that is missing or of another type ends in 0, which again means unknown.
int ParseTrainingContextTokens(const std::string& modelsBody) {
    try {
        const Poco::JSON::Object::Ptr root = ParseJsonObject(modelsBody);
        const auto data = root ? root->getArray("data") : nullptr;
        if (!data || data->size() == 0 || !data->isObject(0)) return 0;
        const auto meta = data->getObject(0)->getObject("meta");
        return meta ? std::max(0, meta->optValue<int>("n_ctx_train", 0)) : 0;
    } catch (...) {
        return 0;
    }
}

// Writes to the log and decides nothing for the launch. Every count but 1, an empty array too,
// goes to the error branch, while a 200 whose body is not an array is passed over in silence.
void LogSlotCount(int status, const std::string& body, Poco::Logger* logger) {
    if (!logger) return;
    try {
        if (status != 200) {
            logger->warning("slotpin: /slots probe returned HTTP " + std::to_string(status) +
                            " - slot count unverified this launch");
            return;
        }
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(body);
        if (parsed.type() != typeid(Poco::JSON::Array::Ptr)) return;
        const auto slots = parsed.extract<Poco::JSON::Array::Ptr>();
        if (!slots) return;
        const size_t n = slots->size();
        if (n == 1) {
            logger->information("slotpin: verified single slot (n_slots=1)");
        } else {
            logger->error("slotpin: llama-server reports " + std::to_string(n) +
                          " slots despite --parallel 1. KV save/restore targets /slots/0 and assumes serialized "
                          "single-slot scheduling; the conversation-switch fast path and the multi-window busy "
                          "notice are NOT safe under multi-slot assignment. Check the bundled llama-server build "
                          "before shipping.");
        }
    } catch (...) {
        // Informational only.
    }
}

// Asks /slots itself, where ServerHealthThread logs from the answer it already has. The call
// blocks for the request, and a network failure is swallowed.
void VerifySingleSlot(const LlamaServerAddress& server, Poco::Logger* logger) {
    if (!logger) return;
    try {
        std::string body;
        const int status = SendLlamaRequest(server, "GET", "/slots", "", 2000, body);
        LogSlotCount(status, body, logger);
    } catch (...) {
        // Informational only.
    }
}

// ---- LocalServerController ----

LocalServerController::LocalServerController(wxEvtHandler* owner, std::weak_ptr<std::atomic<bool>> ownerAlive,
                                             Poco::Logger* logger)
    : m_owner(owner), m_ownerAlive(std::move(ownerAlive)), m_logger(logger), m_slotQueue(SlotActionQueue::Create()) {}

// The queue is stopped while the child may still run; then Stop(true) cancels the watch and ends
// the child. Destruction can therefore block for as long as StopServer waits.
LocalServerController::~LocalServerController() {
    StopSlotQueue(m_slotQueue);
    Stop(true);
    ClearRetryState();
}

// After 2147483647 comes 1, where a plain increment would overflow a signed int. Because of this
// wrap, generations can be compared for equality but not for order.
int LocalServerController::NextGeneration() const { return m_generation < kMaxGeneration ? m_generation + 1 : 1; }

// Built from the present fields. After Stop the key is empty, while m_port keeps its last value,
// so the result describes a server only while one is launched.
LlamaServerAddress LocalServerController::Address() const { return LocalLlamaServerAddress(m_port, m_apiKey); }

int LocalServerController::ProcessGroup() const { return m_process ? m_process->ProcessGroup() : 0; }

void LocalServerController::PostError(int generation, const std::string& text) {
    PostEventIfAlive(m_owner, m_ownerAlive, MakeServerEvent(EVT_LOCAL_SERVER_ERROR, generation, text));
}

// Runs the steps of a launch in a fixed order. Each step that fails has already posted its error
// under the new generation, so false needs no further message from the caller. True means only
// that the child and its watch are running; whether the model loads comes later as an event.
bool LocalServerController::StartServer(std::string modelPath, const LocalServerOptions& options) {
    // Has to run before m_lastRequestPath and m_lastOptions are overwritten below, since it
    // compares the request with them.
    KeepRetryFlagsOnlyForRepeat(modelPath, options);
    // The new number and start time are set before Stop(false), which leaves both alone;
    // Stop(true) would take yet another number and zero the time.
    m_generation = NextGeneration();
    const int gen = m_generation;
    m_startTime = SteadyNowNs();
    // Our own server lets go of its port first: who holds the port is asked only then.
    Stop(false);
    LaunchPort port;
    if (!ChooseLaunchPort(options.port, gen, port))
        return false;
    // Kept with the requested port and not the one moved to, so a repeat compares equal and tries
    // the wanted port again. Stored before the checks that can still fail, and before AdoptLaunch,
    // which reads m_lastOptions.port.
    m_lastRequestPath = modelPath;
    m_lastOptions = options;
    const LlamaServerProgram program = LocateProgram(gen);
    // When no program was found the model file is not looked at, so a failed start posts one error
    // and not two.
    if (program.exe.empty() || !CheckModelFile(modelPath, gen)) return false;
    const LlamaServerCommand cmd = BuildCommand(program, modelPath, options, port.port, gen);
    const std::string logPath = OpenServerLog();
    std::string key;
    if (!LaunchChild(cmd, program.exe, logPath, gen, key)) return false;
    AdoptLaunch(modelPath, cmd, port, key, gen);
    return StartHealthMonitor(logPath, gen);
}

void LocalServerController::KeepRetryFlagsOnlyForRepeat(const std::string& modelPath,
                                                        const LocalServerOptions& options) {
    // A repeat of the same request keeps the retry flags of a retry under way.
    const bool sameRequest = modelPath == m_lastRequestPath && options == m_lastOptions;
    // The flags of a pair are set together by RetryAfterStartFailure just before it calls
    // StartServer. A request for another model, or with changed options, clears them and so has
    // both retries available again.
    if (!(sameRequest && ((m_retryWithoutMtp && m_mtpRetryUsed) || (m_retryWithoutJinja && m_jinjaRetryUsed)))) {
        ClearRetryState();
    }
}

bool LocalServerController::ChooseLaunchPort(int requestedPort, int gen, LaunchPort& out) {
    // Another program on the port. Another Coralwing's server is refused: two windows of
    // the user's would fight over one model. Any other program (the user's own llama-server
    // too) keeps its port, and ours is served on a free one.
    out = LaunchPort{requestedPort, {}};
    const std::string port = std::to_string(requestedPort);
    const LoopbackPortHolder holder = FindLoopbackPortHolder(requestedPort);
    if (holder == LoopbackPortHolder::CoralwingServer) {
        if (m_logger)
            m_logger->error("StartServer refused: foreign server detected on port " + port);
        PostError(gen,
                  "Another Coralwing instance is already running a local server on port " + port +
                      ".\n\nClose the other Coralwing window (or use remote endpoints in this one) and "
                      "try again.");
        return false;
    }
    if (holder == LoopbackPortHolder::OtherProgram || holder == LoopbackPortHolder::LlamaServer) {
        const bool llama = holder == LoopbackPortHolder::LlamaServer;
        // The port an earlier launch moved to is kept while nothing else took it.
        const bool keepMove = m_movedFrom == requestedPort && m_movedTo > 0 && !ProbeHealthOnPort(m_movedTo);
        // If 8080 was held and the last launch moved to 40123, m_movedFrom is 8080. Our old server
        // has let go of 40123 by now, so a new request for 8080 gets 40123 again, unless something
        // else listens there. A request for any other port does not match and gets a fresh one.
        out.port = keepMove ? m_movedTo : PickFreeLoopbackPort();
        if (out.port <= 0) {
            if (m_logger)
                m_logger->error("StartServer refused: port " + port +
                                " is held by another program and no free loopback port was found");
            PostError(gen, PortHeldText(requestedPort));
            return false;
        }
        // Beyond its text, a filled notice is the mark by which AdoptLaunch knows that the port
        // was moved.
        out.notice = PortMovedNotice(requestedPort, out.port, llama);
        if (m_logger) {
            m_logger->warning("Port " + port +
                              (llama ? " is held by a llama-server that Coralwing did not start"
                                     : " is held by a program that is not a llama-server") +
                              "; serving on port " + std::to_string(out.port) + " instead");
        }
    }
    return true;
}

LlamaServerProgram LocalServerController::LocateProgram(int gen) {
    const LlamaServerProgram program = LocateLlamaServer(cw_platform::CudaDriverAvailable());
    // Falling back is logged but is no failure: the launch goes on with the backend that was
    // found.
    if (program.fellBack && m_logger)
        m_logger->warning("Preferred backend not found, falling back to " + program.backend);
    if (program.exe.empty()) {
        if (m_logger) m_logger->error("llama-server binary not found in any search path");
        PostError(gen, std::string("llama-server not found.\n\nDownload llama.cpp release binaries from:\n") +
                           kLlamaCppReleasesUrl +
                           "\n\nPlace them in a 'bin/cpu/' or 'bin/cuda12/' folder next to Coralwing, or put "
                           "llama-server on the PATH.\n\nModels go in:\n" +
                           EffectiveModelsFolder());
    }
    return program;
}

bool LocalServerController::CheckModelFile(const std::string& modelPath, int gen) {
    if (IsRegularFile(modelPath)) return true;
    if (m_logger) m_logger->error("GGUF model not found: " + modelPath);
    PostError(gen, "Model file not found:\n" + modelPath);
    return false;
}

LlamaServerCommand LocalServerController::BuildCommand(const LlamaServerProgram& program,
                                                       const std::string& modelPath,
                                                       const LocalServerOptions& options, int launchPort,
                                                       int gen) {
    // An argument vector, never a shell string (a downloaded file name may hold quotes, "$"
    // or backticks).
    if (m_logger) {
        m_logger->information("Starting llama-server: backend=" + program.backend + " model=" + modelPath +
                              " port=" + std::to_string(launchPort) + " generation=" + std::to_string(gen) +
                              " jinja=" + (!m_retryWithoutJinja ? "on" : "off"));
    }
    // Works on a copy, so the caller's options keep the requested port while the command line gets
    // the port really used.
    LocalServerOptions launchOptions = options;
    launchOptions.port = launchPort;
    LlamaServerCommand cmd =
        BuildLlamaServerCommand(program.exe, modelPath, launchOptions, m_retryWithoutJinja, m_retryWithoutMtp,
                                GetKvSlotsFolder(), EffectiveModelsFolder(), m_logger);
    if (m_logger) m_logger->information("Command: " + JoinCommandForLog(cmd.argv));
    return cmd;
}

std::string LocalServerController::OpenServerLog() {
    // server.log receives the server's output; without it a launch still runs, its errors
    // just lack the log's tail.
    EnsureAppFolders();
    const std::string logPath = JoinPath(GetLogsFolder(), "server.log");
    // Truncating drops the output of the launch before, so the log tail quoted in an error belongs
    // to this one. The stream closes on return, before the child is started with the file as its
    // output.
    std::ofstream probe(logPath, std::ios::binary | std::ios::trunc);
    // errno has to be read at once, because any later call may overwrite it.
    const int openError = errno;
    if (probe.is_open()) return logPath;
    if (m_logger) {
        m_logger->warning("Could not open server.log for redirection (" + cw_platform::ErrorText(openError) +
                          "); this launch will not include llama-server stdout/stderr in readiness errors");
    }
    return {};
}

bool LocalServerController::LaunchChild(const LlamaServerCommand& cmd, const std::string& exe,
                                        const std::string& logPath, int gen, std::string& keyOut) {
    // The child leads its own process group and dies with us. Its key travels in its
    // environment only, so the logged command line shows nothing of it.
    keyOut = NewLlamaServerKey();
    // A start without a key is refused: requests would go out with no Authorization header, and
    // TryProve skips its test with a second key when there is none.
    if (keyOut.empty()) {
        if (m_logger) m_logger->error("No key could be made for llama-server: the system random generator failed");
        PostError(gen, "Failed to start llama-server (the system random number generator failed)");
        return false;
    }
    cw_platform::ChildSpec spec;
    spec.argv = cmd.argv;
    spec.setEnv = {{"LLAMA_API_KEY", keyOut}};
    // Taken out of the environment that the child inherits, so a value set in the user's shell
    // does not reach the server.
    spec.unsetEnv = {"LLAMA_ARG_API_KEY_FILE"};
    spec.workingFolder = ParentDirectory(exe);
    spec.stdinMode = cw_platform::ChildStream::Null;
    if (!logPath.empty()) {
        spec.stdoutMode = cw_platform::ChildStream::File;
        spec.stdoutFile = logPath;
        spec.stderrToStdout = true;
    }
    std::string error;
    m_process = cw_platform::ChildProcess::Start(spec, error);
    if (!m_process) {
        if (m_logger) m_logger->error("Starting the llama-server process failed: " + error);
        PostError(gen, "Failed to start llama-server (" + error + ")");
        return false;
    }
    return true;
}

// Called only once the child runs, and takes over all that describes the launch. A start that
// fails earlier leaves m_modelPath empty, as Stop made it, and the slot methods then do nothing.
void LocalServerController::AdoptLaunch(const std::string& modelPath, const LlamaServerCommand& cmd,
                                        const LaunchPort& port, const std::string& key, int gen) {
    m_port = port.port;
    // Both are 0 when the requested port itself was used, so a later launch does not go back to a
    // move that is over.
    m_movedFrom = port.notice.empty() ? 0 : m_lastOptions.port;
    m_movedTo = port.notice.empty() ? 0 : port.port;
    m_portNotice = port.notice;
    m_apiKey = key;
    {
        // Generation, epoch and primed key change under one lock, so no other user of the queue
        // sees them half changed. A new server process holds no prefix, hence the empty key.
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        m_slotQueue->live_generation = gen;
        ++m_slotQueue->prewarm_epoch;
        m_slotQueue->primed_key.clear();
    }
    m_modelPath = modelPath;
    // The slot of a new process holds no conversation, so it has no owner and there is nothing to
    // save.
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    m_projectorPath = cmd.projectorPath;
    m_mtpActive = cmd.mtp;
    m_jinjaEnabled = cmd.jinja;
    if (m_logger) {
        m_logger->information("llama-server started, PID=" + std::to_string(m_process->Pid()) +
                              " generation=" + std::to_string(gen));
    }
}

bool LocalServerController::StartHealthMonitor(const std::string& logPath, int generation) {
    // Each launch gets a flag and a ServedContext of its own. The watch of the launch before may
    // still be finishing with its pair, and setting a shared flag back to false would bring it to
    // life again.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_served = std::make_shared<ServedContext>();
    auto* thread = new ServerHealthThread(m_owner, Address(), m_port, m_cancel, m_served, m_ownerAlive,
                                          m_process ? m_process->Watch() : cw_platform::ProcessWatch(),
                                          m_process ? m_process->ProcessGroup() : 0, logPath, generation,
                                          m_readinessTimeoutMs, m_logger);
    const wxThreadError created = thread->Create();
    if (created != wxTHREAD_NO_ERROR) {
        // The thread never ran, so it does not delete itself. Deleting it also gives back the
        // in-flight unit that it holds.
        delete thread;
        return FailMonitor("wxThread::Create failed with code " + std::to_string(int(created)), generation);
    }
    const wxThreadError ran = thread->Run();
    if (ran != wxTHREAD_NO_ERROR) {
        delete thread;
        return FailMonitor("wxThread::Run failed with code " + std::to_string(int(ran)), generation);
    }
    return true;
}

bool LocalServerController::FailMonitor(const std::string& details, int generation) {
    if (m_logger) m_logger->error("Failed to start health-check thread: " + details);
    // Without a watch nothing would ever report readiness, so the child may not stay. Stop(false)
    // keeps the generation, and the error below carries the number of the launch it belongs to.
    Stop(false);
    PostError(generation, "Failed to start llama-server readiness monitor.\n\nThe server was stopped so Coralwing does "
                          "not stay stuck loading.\n\nDetails: " +
                              details);
    return false;
}

// True means that a retry was made and that its outcome comes through events of its own. Each
// fallback is tried once per request, MTP first; a Jinja error of that second launch can still
// lead to a third, which then runs without both.
bool LocalServerController::RetryAfterStartFailure(const std::string& errorText) {
    if (m_lastRequestPath.empty()) {
        ClearRetryState();
        return false;
    }
    // Path and options are copied, since StartServer assigns these very members while it still
    // reads its arguments.
    const std::string path = m_lastRequestPath;
    const LocalServerOptions options = m_lastOptions;
    if (m_mtpActive && !m_retryWithoutMtp && !m_mtpRetryUsed && IsMtpStartupError(errorText)) {
        if (m_logger) {
            m_logger->warning("mtp: startup failed with an MTP-related error; retrying normally without MTP. "
                              "Original error: " +
                              errorText);
        }
        // Both flags have to be set before StartServer: KeepRetryFlagsOnlyForRepeat looks at them
        // to spare them, and BuildCommand hands the first one on to the command line.
        m_retryWithoutMtp = true;
        m_mtpRetryUsed = true;
        // A retry that fails at once still returns true, as its error event is already on the way.
        // When that event leads back here, m_mtpActive and m_jinjaEnabled are false, so no further
        // retry starts and the flags are cleared.
        if (!StartServer(path, options) && m_logger) {
            m_logger->error("mtp: synchronous retry without MTP also failed; awaiting the retry error event.");
        }
        return true;
    }
    if (!m_jinjaRetryUsed && !m_retryWithoutJinja) {
        if (m_jinjaEnabled && IsJinjaStartupError(errorText)) {
            if (m_logger) {
                m_logger->warning("Server failed to start with a Jinja/template error; retrying without --jinja. "
                                  "Original error: " +
                                  errorText);
            }
            m_retryWithoutJinja = true;
            m_jinjaRetryUsed = true;
            if (!StartServer(path, options) && m_logger) {
                m_logger->error("Synchronous retry without --jinja also failed; awaiting the retry error event.");
            }
            return true;
        }
        if (m_jinjaEnabled && m_logger) {
            m_logger->warning("Server startup failed while --jinja was enabled, but the error does not look "
                              "Jinja/template-related; not retrying without --jinja. Error: " +
                              errorText);
        }
    }
    ClearRetryState();
    return false;
}

// Ends the launch and clears what describes it. The last request and the moved port are kept on
// purpose, because a retry and the next launch need them. Without a child StopServer returns at
// once, so the call is also fine when nothing runs.
void LocalServerController::Stop(bool newGeneration) {
    if (newGeneration) {
        m_startTime = 0;
        m_generation = NextGeneration();
    }
    if (m_cancel) {
        // Has to come before StopServer: a watch that is not cancelled would report the child's
        // end as a server failure.
        m_cancel->exchange(true);
        m_cancel.reset();
    }
    m_served.reset();
    AbandonSlotQueue(m_slotQueue, m_logger);
    StopServer();
    m_apiKey.clear();
    m_portNotice.clear();
    m_modelPath.clear();
    m_projectorPath.clear();
    m_mtpActive = false;
    m_jinjaEnabled = false;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
}

void LocalServerController::StopServer() {
    if (!m_process) return;
    const std::string pid = std::to_string(m_process->Pid());
    if (m_logger) m_logger->information("Stopping llama-server PID=" + pid);
    cw_platform::ChildExit how;
    // llama-server's first signal shuts it down gracefully, which waits for every request in
    // flight (a tool-protocol probe, a prewarm, a reply another window still reads); its
    // second ends it at once. The grace is the whole wait before SIGKILL.
    const int firstWaitMs = std::min(kSecondSignalAfterMs, m_stopGraceMs);
    m_process->SignalGroup(SIGTERM);
    bool ended = m_process->WaitFor(firstWaitMs, how);
    if (!ended) {
        if (m_logger)
            m_logger->information("llama-server PID=" + pid + " is still shutting down; signalling it again");
        m_process->SignalGroup(SIGTERM);
        ended = m_process->WaitFor(m_stopGraceMs - firstWaitMs, how);
    }
    if (!ended) {
        if (m_logger) {
            m_logger->warning("llama-server PID=" + pid + " did not exit after " + std::to_string(m_stopGraceMs / 1000) +
                              "s; sending SIGKILL to its process group");
        }
        m_process->SignalGroup(SIGKILL);
        // This wait comes on top of the grace, so a child that ignores everything holds the caller
        // for about 5 seconds more. The handle is dropped below either way.
        if (!m_process->WaitFor(5000, how) && m_logger) {
            m_logger->error("llama-server PID=" + pid + " still appears to be running after SIGKILL");
        }
    }
    m_process.reset();
}

bool LocalServerController::IsProcessAlive() const { return m_process && m_process->IsRunning(); }

void LocalServerController::ReapEndedProcess() {
    cw_platform::ChildExit how;
    // The object stays in place after this; only StopServer drops it.
    if (m_process) m_process->TryWait(how);
}

void LocalServerController::ClearRetryState() {
    m_retryWithoutMtp = false;
    m_mtpRetryUsed = false;
    m_retryWithoutJinja = false;
    m_jinjaRetryUsed = false;
}

// ---- KV slot ----

void LocalServerController::StampSlotOwner(const std::string& conversationKey) {
    // No model path means no launched server, and then there is no slot to own.
    if (m_modelPath.empty()) return;
    const std::string name = MakeSlotFileName(m_modelPath, conversationKey);
    if (name.empty()) return;
    size_t pending = 0;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        // Counted before the clear, for the log line only. Queued actions of every kind go, since
        // the coming generation changes the slot that they were meant for.
        pending = m_slotQueue->actions.size();
        m_slotQueue->actions.clear();
        ++m_slotQueue->prewarm_epoch;
        m_slotQueue->primed_key.clear();
    }
    if (pending > 0 && m_logger) {
        m_logger->information("kvslot: purged queued action(s) superseded by generation dispatch for \"" + name + "\"");
    }
    // From here on the slot counts as this conversation's, with content that is not on disk yet.
    // SaveSlotForConversation acts only while both fields say so.
    m_slotOwnerKey = name;
    m_slotDirty = true;
}

void LocalServerController::InvalidateSlotOwnership() {
    // A prewarm already running is left to finish; the new epoch from ForgetPrimedPrefix marks it
    // as outdated instead.
    CancelPrewarm(false);
    ForgetPrimedPrefix();
    if (!m_slotOwnerKey.empty() || m_slotDirty) {
        m_slotOwnerKey.clear();
        m_slotDirty = false;
        if (m_logger) m_logger->information("kvslot: ownership invalidated (out-of-conversation generation)");
    }
}

void LocalServerController::SaveSlotForConversation(const std::string& conversationKey) {
    if (m_modelPath.empty()) return;
    const std::string name = MakeSlotFileName(m_modelPath, conversationKey);
    // Only the slot's owner can be saved, and only with new content. After a stamp for A, the
    // first save of A is queued, a second one does nothing, and a save of B does nothing either.
    if (name.empty() || name != m_slotOwnerKey || !m_slotDirty) return;
    PruneSlotFiles(m_logger);
    EnqueueSlotAction("save", name, "", "");
    // Cleared when the save is queued and not when it is written; the next StampSlotOwner sets it
    // again.
    m_slotDirty = false;
}

void LocalServerController::RestoreSlotForConversation(const std::string& conversationKey) {
    if (m_modelPath.empty()) return;
    const std::string name = MakeSlotFileName(m_modelPath, conversationKey);
    // When nothing was saved for this conversation the slot is left as it is, with its owner and
    // any prewarm.
    if (name.empty() || !IsRegularFile(JoinPath(GetKvSlotsFolder(), name))) return;
    // Prewarms are dropped even when running, because they work on the same slot that is about to
    // be filled from the file.
    CancelPrewarm(true);
    ForgetPrimedPrefix();
    EnqueueSlotAction("restore", name, "", "");
    m_slotOwnerKey = name;
    // The slot is to match the file, so a save right after a restore would write the same content
    // again and is skipped.
    m_slotDirty = false;
}

void LocalServerController::EnqueueSlotAction(const std::string& kind, const std::string& key,
                                              const std::string& requestBody, const std::string& heading) {
    if (m_logger) m_logger->information("kvslot: dispatch " + kind + " \"" + key + "\"");
    if (!m_slotQueue) {
        m_slotQueue = SlotActionQueue::Create();
        m_slotQueue->live_generation = m_generation;
    }
    SlotAction action;
    action.generation = m_generation;
    // The address is copied into the action, so one that runs late still speaks to the server and
    // key it was made for, even when the controller has moved on.
    action.server = Address();
    action.kind = kind;
    action.key = key;
    action.logger = m_logger;
    action.request_body = requestBody;
    action.heading = heading;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        // Stamps the action with the epoch of this moment. If it gets 4 and ForgetPrimedPrefix
        // then raises the count to 5, the difference shows that the slot has been given to
        // something else since.
        action.prewarm_epoch = m_slotQueue->prewarm_epoch;
    }
    EnqueueSlotActionOn(m_slotQueue, std::move(action));
}

// Queued prewarms are always removed, the running one only with abortInFlight. Saves and restores
// stay queued in their order, as remove_if keeps the order of what remains.
void LocalServerController::CancelPrewarm(bool abortInFlight) {
    size_t removed = 0;
    std::shared_ptr<Poco::Net::HTTPClientSession> connection;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        auto& actions = m_slotQueue->actions;
        const size_t before = actions.size();
        actions.erase(std::remove_if(actions.begin(), actions.end(),
                                     [](const SlotAction& a) { return a.kind == "prewarm"; }),
                      actions.end());
        removed = before - actions.size();
        if (abortInFlight && m_slotQueue->in_flight_kind == "prewarm") {
            connection = m_slotQueue->in_flight_connection;
            // Set even when no connection is recorded, so the wish to cancel is on record also
            // where there is no socket to shut down.
            m_slotQueue->prewarm_cancel_requested = true;
        }
    }
    // Done after the lock is released, so that shutting the connection down does not hold up
    // others who need the queue. The shared pointer keeps the session alive until then.
    AbortSlotConnection(connection);
    if ((removed > 0 || connection) && m_logger) {
        m_logger->information(std::string("prewarm: cancelled") + (removed > 0 ? " (dropped queued)" : "") +
                              (connection ? " (aborted in-flight)" : ""));
    }
}

void LocalServerController::ForgetPrimedPrefix() {
    std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
    ++m_slotQueue->prewarm_epoch;
    m_slotQueue->primed_key.clear();
}

// Returns false with a reason when nothing was queued. An empty prefixKey cannot be compared with
// anything, so such a prewarm is queued without the check for duplicates.
bool LocalServerController::QueuePrewarm(const std::string& requestBody, const std::string& heading,
                                         const std::string& prefixKey, std::string& reasonOut) {
    reasonOut.clear();
    if (m_modelPath.empty()) {
        reasonOut = "no local model loaded";
        return false;
    }
    if (!prefixKey.empty()) {
        bool held = false, pending = false;
        {
            std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
            // All three places are read under one lock; otherwise an action that moves from the
            // queue to running between two looks could be missed in both.
            held = prefixKey == m_slotQueue->primed_key;
            pending = prefixKey == m_slotQueue->in_flight_prewarm_key;
            for (const auto& a : m_slotQueue->actions) pending = pending || (a.kind == "prewarm" && a.key == prefixKey);
        }
        if (held) {
            reasonOut = "the slot already holds this prefix";
            if (m_logger) m_logger->information("prewarm: skipped, slot already primed [key " + prefixKey + "]");
            return false;
        }
        if (pending) {
            reasonOut = "a prewarm of this prefix is already queued or running";
            if (m_logger) m_logger->information("prewarm: skipped, already pending [key " + prefixKey + "]");
            return false;
        }
    }
    // The slot will hold a bare prefix and no conversation. A caller that wants the present
    // conversation kept has to call SaveSlotForConversation before this, because afterwards its
    // name no longer matches the owner.
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    EnqueueSlotAction("prewarm", prefixKey, requestBody, heading);
    return true;
}
