/*
 * Turns requests from windows and events from the server controller into one published model
 * state, and sends each change to the attached sinks. A local load publishes LOADING, starts the
 * server and waits for a READY or ERROR event; OnServerEvent accepts that event only if its
 * generation is the controller's current one, then publishes the outcome and forwards the event. A
 * remote target needs no such wait and is ready at once. State code, sequence number and message
 * are kept as members, so a window that attaches late can be caught up. The slot and prewarm calls
 * first ask the other sinks' busy predicates whether one of them is using the local server.
 */
#include "runtime/model_service.h"

#include "app/app_state.h"
#include "app/local_models.h"
#include "app/logging.h"
#include "app/post_event.h"
#include "runtime/local_server.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"

#include <wx/debug.h>
#include <wx/thread.h>

#include <chrono>

wxDEFINE_EVENT(EVT_MODEL_SERVICE_STATE, wxCommandEvent);

namespace {

// The largest 32-bit int. PublishState wraps to 1 after it, because incrementing it would be
// signed overflow; 0 then keeps meaning that nothing has been published yet.
constexpr int kMaxSequence = 2147483647;

#define CW_ASSERT_GUI(name) wxASSERT_MSG(wxIsMainThread(), name)

} // namespace

// The prefix has to stand at position 0: "remote:x" gives Remote, while "/models/remote:x.gguf"
// gives Local. An empty selection falls back to the service's current model, so m_currentModel
// must hold the selection id, with its prefix, while a remote target is active.
FrameBusyKind ClassifyFrameBusy(bool busy, bool hasModelSwitcher, const std::string& selectedModelId,
                                const std::string& serviceCurrentModel) {
    if (!busy) return FrameBusyKind::Idle;
    if (!hasModelSwitcher) return FrameBusyKind::Local;
    const std::string& model = selectedModelId.empty() ? serviceCurrentModel : selectedModelId;
    return model.rfind("remote:", 0) == 0 ? FrameBusyKind::Remote : FrameBusyKind::Local;
}

// m_alive is declared before m_server in the class, so the token exists by the time the controller
// is given it. Reordering those members would hand over an empty token.
ModelService::ModelService(AppState* appState)
    : m_alive(MakeAliveToken()), m_appState(appState),
      m_server(std::make_unique<LocalServerController>(this, m_alive, appState ? appState->logger : nullptr)) {
    Bind(EVT_LOCAL_SERVER_READY, &ModelService::OnServerEvent, this);
    Bind(EVT_LOCAL_SERVER_ERROR, &ModelService::OnServerEvent, this);
}

ModelService::~ModelService() {
    Shutdown();
    m_server.reset();
}

// The alive token goes first: events the controller posts while it stops must not reach a service
// that is being torn down. The destructor calls this again after an explicit shutdown, so it has
// to stand being run twice.
void ModelService::Shutdown() {
    ClearAliveToken(m_alive);
    // A probe's request would hold the server's graceful shutdown.
    CancelProtocolProbes();
    if (m_server) {
        m_server->Stop(true);
        m_server->ClearRetryState();
    }
}

// Reads the controller's address at the time of the call. Before a launch that is not yet the
// address of the new server, which is why OnServerEvent builds the target again once the server is
// ready and its port and key are settled.
ChatTarget ModelService::LocalTarget(const std::string& model) const {
    const LlamaServerAddress server = m_server->Address();
    return MakeLocalChatTarget(server.base_url, model, server.api_key);
}

void ModelService::AttachFrameSink(wxEvtHandler* target, std::weak_ptr<std::atomic<bool>> alive,
                                   std::function<FrameBusyKind()> busy) {
    CW_ASSERT_GUI("AttachFrameSink");
    if (!target) return;
    // Attaching the same target again replaces its token and predicate in place. A second entry
    // would deliver every event to that window twice.
    for (auto& sink : m_sinks) {
        if (sink.target == target) {
            sink.alive = std::move(alive);
            sink.busy = std::move(busy);
            return;
        }
    }
    m_sinks.push_back({target, std::move(alive), std::move(busy)});
}

void ModelService::DetachFrameSink(const wxEvtHandler* target) {
    CW_ASSERT_GUI("DetachFrameSink");
    m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                 [target](const FrameSink& s) { return s.target == target; }),
                  m_sinks.end());
}

// True as soon as pred accepts the answer of one sink other than self. Sinks without a predicate
// count as not busy, and so do those whose window is gone.
template <typename Pred>
bool ModelService::AnyOtherSink(const wxEvtHandler* self, Pred pred) const {
    for (const auto& sink : m_sinks) {
        if (sink.target == self || !sink.busy) continue;
        // The token is checked before the predicate runs, since the predicate may refer to a
        // window that no longer exists.
        const auto token = sink.alive.lock();
        if (!token || !token->load()) continue;
        if (pred(sink.busy())) return true;
    }
    return false;
}

bool ModelService::AnyOtherWindowBusy(const wxEvtHandler* self) const {
    CW_ASSERT_GUI("AnyOtherWindowBusy");
    return AnyOtherSink(self, [](FrameBusyKind k) { return k != FrameBusyKind::Idle; });
}

// Narrower than AnyOtherWindowBusy: if the only other busy window is answering from a remote
// endpoint, that one returns true and this one false, because the local slot is free.
bool ModelService::AnyOtherWindowBusyOnLocalServer(const wxEvtHandler* self) const {
    CW_ASSERT_GUI("AnyOtherWindowBusyOnLocalServer");
    return AnyOtherSink(self, [](FrameBusyKind k) { return k == FrameBusyKind::Local; });
}

// The sequence number and message come from the members, not from the caller, so PublishState must
// update them before it calls this.
wxCommandEvent* ModelService::MakeStateEvent(int code) const {
    auto* e = new wxCommandEvent(EVT_MODEL_SERVICE_STATE, 0);
    e->SetInt(code);
    e->SetExtraLong(m_sequence);
    if (!m_message.empty()) e->SetString(wxString::FromUTF8(m_message));
    return e;
}

void ModelService::PublishState(int code, const std::string& message) {
    CW_ASSERT_GUI("PublishState");
    m_state = code;
    m_sequence = m_sequence < kMaxSequence ? m_sequence + 1 : 1;
    m_message = message;
    // Each sink gets an event object of its own, all with the same sequence number.
    for (const auto& sink : m_sinks) PostEventIfAlive(sink.target, sink.alive, MakeStateEvent(code));
}

// Sends code NONE with the present sequence number and message and publishes nothing new. The
// receiver has to read the actual state from GetState().
void ModelService::QueueCurrentStateTo(wxEvtHandler* target, const std::weak_ptr<std::atomic<bool>>& alive) {
    CW_ASSERT_GUI("QueueCurrentStateTo");
    PostEventIfAlive(target, alive, MakeStateEvent(MODEL_STATE_NONE));
}

bool ModelService::ClaimStartupModelCheck() {
    const bool first = !m_startupCheckClaimed;
    m_startupCheckClaimed = true;
    return first;
}

void ModelService::CatchUpWindow(wxEvtHandler* target, const std::weak_ptr<std::atomic<bool>>& alive) {
    QueueCurrentStateTo(target, alive);
    // m_ready alone is not enough, as it is also true for a remote target. The process check keeps
    // a window from being told of a server that has died but whose error event is still queued.
    if (m_ready && m_appState && m_appState->active_target.is_local && m_server->IsProcessAlive()) {
        auto* e = new wxCommandEvent(EVT_LOCAL_SERVER_READY, 0);
        e->SetExtraLong(m_server->Generation());
        e->SetInt(m_server->IsJinjaEnabled() ? 1 : 0);
        PostEventIfAlive(target, alive, e);
    }
}

// An error of "exit code 1\n\n<log lines>" contributes only "exit code 1". Without a blank line
// find returns npos and the whole text is used.
std::string ServerRestartNotice(const std::string& errorText, const std::string& modelPath) {
    // The first paragraph says what happened; the log tail stays in the log.
    const std::string what = errorText.substr(0, errorText.find("\n\n"));
    return "The local model server stopped: " + what + " Starting " + ModelDisplayName(modelPath) + " again…";
}

LocalServerOptions LocalServerOptionsFromSettings(const AppState& settings) {
    // The port is the server's own (8384; the controller moves off it while another program
    // holds it). ApiBaseUrl names the active target, which may be the user's own server on
    // this machine, or the port a moved launch of an earlier run served on.
    LocalServerOptions options;
    options.port = kLocalServerPort;
    options.gpu_layers = -1;
    options.context_size = settings.context_length;
    options.threads = 0;
    options.flash_attn = true;
    options.kv_cache_q8 = settings.kv_cache_q8;
    options.mtp_enabled = settings.mtp_enabled;
    return options;
}

bool ModelService::RequestLocalModel(std::string modelPath) {
    LocalServerOptions options = m_appState ? LocalServerOptionsFromSettings(*m_appState) : LocalServerOptions();
    // The test overrides apply only when positive, and only in this overload; options passed
    // explicitly to the other one are used as they are.
    if (m_localServerPortForTesting > 0) options.port = m_localServerPortForTesting;
    if (m_localServerThreadsForTesting > 0) options.threads = m_localServerThreadsForTesting;
    return RequestLocalModel(std::move(modelPath), options);
}

// An empty path returns false and leaves the state untouched. Any other request gives back the one
// automatic restart and drops readiness before the launch.
bool ModelService::RequestLocalModel(std::string modelPath, const LocalServerOptions& options) {
    CW_ASSERT_GUI("RequestLocalModel");
    if (modelPath.empty()) return false;
    m_restartUsed = false;
    m_ready = false;
    m_remoteToolProtocol = 0;
    m_currentModel = modelPath;
    m_message.clear();
    if (m_appState) {
        m_appState->SetModel(modelPath);
        m_appState->SetActiveTarget(LocalTarget(modelPath));
        m_appState->SaveSettings();
    }
    // LOADING goes out before the launch, so windows see it ahead of any result. If StartServer
    // returns false the state stays LOADING until the error event it posted reaches OnServerEvent,
    // which publishes the failure.
    PublishState(MODEL_STATE_LOADING, "");
    return m_server->StartServer(std::move(modelPath), options);
}

// Returns false without side effects when the restart is spent or there is no earlier launch; the
// caller then goes on to publish the failure. It relies on the last request surviving the Stop
// that the caller has already made.
bool ModelService::RestartAfterServingFailure(const wxCommandEvent& event) {
    // A server that was ready and then died, or one killed while it loaded, is started once
    // more with the same model and options; a second death in a row, or a failed restart, is
    // the user's to retry.
    const std::string path = m_server->LastRequestPath();
    if (m_restartUsed || path.empty())
        return false;
    // Spent before the launch, so a restart that fails in its turn cannot start another.
    // RequestLocalModel and NoteSlotOwner give it back.
    m_restartUsed = true;
    const std::string error = event.GetString().utf8_string();
    const bool loading = event.GetInt() == LOCAL_SERVER_KILLED_WHILE_LOADING;
    const char* what = loading ? "llama-server stopped while loading; starting it again once: "
                               : "llama-server stopped while serving; starting it again once: ";
    LogWarning(m_appState ? m_appState->logger : nullptr, what + error);
    PublishState(MODEL_STATE_LOADING, "");
    // The result is not needed here: a failed launch posts an error event of the new generation,
    // which OnServerEvent handles like any other.
    m_server->StartServer(path, m_server->LastRequestOptions());
    // The windows hear of it under the new launch, whose own result follows.
    for (const auto& sink : m_sinks) {
        auto* notice = new wxCommandEvent(EVT_LOCAL_SERVER_ERROR, event.GetId());
        notice->SetInt(LOCAL_SERVER_RESTARTING);
        notice->SetExtraLong(m_server->Generation());
        notice->SetString(wxString::FromUTF8(ServerRestartNotice(error, path)));
        PostEventIfAlive(sink.target, sink.alive, notice);
    }
    return true;
}

// Stops the local server under a new generation, so that an event still queued from it is dropped
// as stale. The two names differ on purpose: m_currentModel keeps the selection id, which
// ClassifyFrameBusy tests for its prefix, while the settings get the endpoint's model name.
void ModelService::ActivateRemoteTarget(const std::string& selectionId, const ChatTarget& target) {
    CW_ASSERT_GUI("ActivateRemoteTarget");
    m_server->Stop(true);
    m_server->ClearRetryState();
    m_ready = true;
    m_remoteToolProtocol = target.protocol;
    m_currentModel = selectionId;
    m_message.clear();
    if (m_appState) {
        m_appState->SetModel(target.model);
        m_appState->SetActiveTarget(target);
        m_appState->SaveLastSelection(selectionId);
        m_appState->SaveSettings();
    }
    PublishState(MODEL_STATE_REMOTE, "");
}

// Clears the service's own state only; the active target and saved selection in the app state stay
// as they were.
void ModelService::StopLocalServer() {
    CW_ASSERT_GUI("StopLocalServer");
    CancelProtocolProbes(); // a probe's request would hold the server's graceful shutdown
    m_server->Stop(true);
    m_server->ClearRetryState();
    m_ready = false;
    m_remoteToolProtocol = 0;
    m_currentModel.clear();
    m_message.clear();
    PublishState(MODEL_STATE_STOPPED, "");
}

void ModelService::OnServerEvent(wxCommandEvent& event) {
    CW_ASSERT_GUI("OnServerEvent");
    Poco::Logger* logger = m_appState ? m_appState->logger : nullptr;
    const bool ready = event.GetEventType() == EVT_LOCAL_SERVER_READY;
    const std::string kind = ready ? "ready" : "error";
    const long g = event.GetExtraLong();
    const int cur = m_server->Generation();
    // Generation 0 is never accepted. An event of launch 4 that arrives when launch 5 is current
    // is dropped here, before it can change the state or set off a retry.
    if (g == 0 || g != cur) {
        std::string line = "Dropped stale server " + kind;
        line += " event: eventGeneration=" + std::to_string(g);
        line += " currentGeneration=" + std::to_string(cur);
        LogWarning(logger, line);
        return;
    }
    // Stays -1 in the log when no start time is known. StartTime() is read as steady-clock
    // nanoseconds, so a difference of 2500000000 is logged as 2500 ms.
    long long elapsed = -1;
    if (m_server->StartTime() != 0) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        elapsed = (now - m_server->StartTime()) / 1000000;
    }
    std::string accepted = "Accepted server " + kind;
    accepted += " event: generation=" + std::to_string(g);
    accepted += " elapsedMs=" + std::to_string(elapsed);
    LogInfo(logger, accepted);

    if (!ready) {
        m_server->ReapEndedProcess(); // one that ended during its load is no zombie meanwhile
        // A server that failed while serving (it exited, or the port is not ours) is not a
        // failed start: what is left of it is stopped and the start retry does not apply; one
        // that had been ready is started again (RestartAfterServingFailure).
        const bool serving = event.GetInt() == LOCAL_SERVER_SERVING_FAILURE;
        const bool killedLoading = event.GetInt() == LOCAL_SERVER_KILLED_WHILE_LOADING;
        // Taken before m_ready is cleared below; the restart after a serving failure applies only
        // to a server that had been ready.
        const bool wasReady = m_ready;
        bool retried = false;
        if (serving) {
            m_server->Stop(false);
            m_server->ClearRetryState();
        } else {
            retried = m_server->RetryAfterStartFailure(event.GetString().utf8_string());
        }
        m_ready = false;
        m_remoteToolProtocol = 0;
        // On a restart the original error is not forwarded; the windows have been sent the
        // RESTARTING notice instead.
        if (serving && wasReady && RestartAfterServingFailure(event))
            return;
        // For a server killed during its load the start retry comes first, and the restart is
        // tried only when that did not launch anything. If both decline, control falls through to
        // FAILED.
        if (killedLoading && !retried) {
            m_server->Stop(false);
            if (RestartAfterServingFailure(event))
                return;
        }
        if (retried) {
            PublishState(MODEL_STATE_LOADING, "");
            return;
        }
        PublishState(MODEL_STATE_FAILED, event.GetString().utf8_string());
    } else {
        // Overwrites the event's int with the jinja flag before the copies are made below, so the
        // windows receive the same form of ready event as CatchUpWindow sends.
        event.SetInt(m_server->IsJinjaEnabled() ? 1 : 0);
        m_server->ClearRetryState();
        m_ready = true;
        m_remoteToolProtocol = 0;
        m_currentModel = m_server->ModelPath();
        m_message.clear();
        if (m_appState) {
            m_appState->SetModel(m_currentModel);
            m_appState->SetActiveTarget(LocalTarget(m_currentModel));
            m_appState->SaveLastSelection(m_currentModel);
            m_appState->SaveSettings();
        }
        PublishState(MODEL_STATE_READY, "");
    }
    // Reached only for a final failure or a ready server. The state was published first, so a
    // window handling its copy already finds the new state in the service.
    for (const auto& sink : m_sinks) {
        auto* copy = new wxCommandEvent(event.GetEventType(), event.GetId());
        copy->SetInt(event.GetInt());
        copy->SetExtraLong(event.GetExtraLong());
        copy->SetString(event.GetString());
        PostEventIfAlive(sink.target, sink.alive, copy);
    }
}

// The slot can be credited to one conversation only while no other window generates on it.
// Otherwise requests of two conversations may mix there, so ownership is dropped rather than
// stamped for either.
void ModelService::NoteSlotOwner(const wxEvtHandler* window, const std::string& conversationPath) {
    CW_ASSERT_GUI("NoteSlotOwner");
    // A request goes to the server: should it die after this, that is a new death, worth
    // its own restart (a server that dies on its own again and again gets only the one).
    m_restartUsed = false;
    if (!AnyOtherWindowBusyOnLocalServer(window)) {
        m_server->StampSlotOwner(conversationPath);
        return;
    }
    m_server->InvalidateSlotOwnership();
    LogInfo(m_appState ? m_appState->logger : nullptr,
            "kvslot: ownership not stamped (another window is generating); KV fast path skipped for this turn");
}

// A save skipped here is not queued for later. Saving while another window generates could store
// that window's context under this conversation's path.
void ModelService::SaveSlotStateForConversation(const wxEvtHandler* window, const std::string& conversationPath) {
    CW_ASSERT_GUI("SaveSlotStateForConversation");
    if (AnyOtherWindowBusyOnLocalServer(window)) {
        LogInfo(m_appState ? m_appState->logger : nullptr, "kvslot: save skipped (another window is generating)");
        return;
    }
    m_server->SaveSlotForConversation(conversationPath);
}

void ModelService::RestoreSlotStateForConversation(const wxEvtHandler* window, const std::string& conversationPath) {
    CW_ASSERT_GUI("RestoreSlotStateForConversation");
    if (AnyOtherWindowBusyOnLocalServer(window)) {
        LogInfo(m_appState ? m_appState->logger : nullptr, "kvslot: restore skipped (another window is generating)");
        return;
    }
    m_server->RestoreSlotForConversation(conversationPath);
}

// Sets reason itself only when another window is busy; otherwise both the result and the reason
// are left to QueuePrewarm. A window busy with a remote model does not block the prewarm.
bool ModelService::PrewarmPromptPrefix(const wxEvtHandler* window, const std::string& requestBody,
                                       const std::string& heading, const std::string& key, std::string& reason) {
    CW_ASSERT_GUI("PrewarmPromptPrefix");
    if (AnyOtherWindowBusyOnLocalServer(window)) {
        reason = "another window is using the model";
        return false;
    }
    return m_server->QueuePrewarm(requestBody, heading, key, reason);
}
