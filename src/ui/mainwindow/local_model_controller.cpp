// The window's local-model road: model and server state, the protocol probe, the queued
// prompt, the context reload and the working-context prewarm. The display-free rules live in
// send_road_logic, send_decision and context_fit.

#include "ui/mainwindow/local_model_controller.h"

#include "app/app_state.h"
#include "app/chat_target.h"
#include "app/logging.h"
#include "conversation/chat_history.h"
#include "mainwindow/context_fit.h"
#include "mainwindow/send_decision.h"
#include "mainwindow/send_road_logic.h"
#include "app/local_models.h"
#include "models/model_switcher.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "tools/native_tools.h"
#include "tools/tool_invocation.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/projects/project_status_strip.h"

#include <wx/button.h>
#include <wx/stattext.h>

namespace {
// How long a queued prompt waits for the tool protocol verdict. The timer is started in
// OnServerReady when the prompt cannot go without one; when it runs out, OnProtocolProbeTimeout
// sends with the XML protocol.
constexpr int kProbeTimeoutMs = 15000;
} // namespace

namespace {

// The model service's own answers for one window.
class ModelServiceLink final : public LocalModelService {
public:
    // The service is not owned and may be null. HasModelService, Server, ServiceReady and
    // OtherWindowBusyOnLocalServer cope with that; the other methods dereference it, so they need
    // a service to be there.
    ModelServiceLink(ModelService* service, wxEvtHandler* window, WeakAliveToken alive)
        : m_service(service), m_window(window), m_alive(std::move(alive)) {}

    bool HasModelService() const override { return m_service != nullptr; }
    // Gathers the server's facts afresh at each call. Without a service or a server it returns the
    // defaults, and present is set only when a server was found, so test present before relying on
    // the rest.
    LocalServerFacts Server() const override {
        LocalServerFacts facts;
        const LocalServerController* server = m_service ? m_service->GetServer() : nullptr;
        if (!server)
            return facts;
        facts.present = true;
        facts.generation = server->Generation();
        facts.modelPath = server->ModelPath();
        facts.projectorPath = server->ProjectorPath();
        facts.portNotice = server->PortNotice();
        facts.servedContext = server->ServedContextTokens();
        facts.trainingContext = server->TrainingContextTokens();
        return facts;
    }
    bool ServiceReady() const override { return m_service && m_service->IsReady(); }
    int ServiceSequence() const override { return m_service->GetSequence(); }
    int RemoteToolProtocol() const override { return m_service->GetRemoteToolProtocol(); }
    bool OtherWindowBusyOnLocalServer() const override {
        return m_service && m_service->AnyOtherWindowBusyOnLocalServer(m_window);
    }
    void RequestLocalModel(const std::string& modelPath) override { m_service->RequestLocalModel(modelPath); }
    // The model and projector paths come from the caller's facts, but the address is asked of the
    // server now; if the server has gone in between, the result is false and no probe starts. The
    // leading :: picks the free function, since the plain name would find this member.
    bool StartProtocolProbe(const LocalServerFacts& server, bool jinja) override {
        const LocalServerController* served = m_service->GetServer();
        return served && ::StartProtocolProbe(m_window, m_alive, served->Address(), server.modelPath,
                                              server.projectorPath, jinja);
    }
    bool PrewarmPromptPrefix(const std::string& body, const std::string& heading, const std::string& key,
                             std::string& explanation) override {
        return m_service->PrewarmPromptPrefix(m_window, body, heading, key, explanation);
    }

private:
    ModelService* m_service;
    wxEvtHandler* m_window;
    WeakAliveToken m_alive;
};

// The switcher's own answers.
class ModelSwitcherLink final : public LocalModelSwitcher {
public:
    // Holds a reference, so the switcher has to outlive this link.
    explicit ModelSwitcherLink(ModelSwitcher& switcher) : m_switcher(switcher) {}

    ChatTarget ResolveTarget() const override { return m_switcher.ResolveTargetForConversation(); }
    int TargetContextLength() const override { return m_switcher.ContextLengthForTarget(); }
    void SyncModelPill() override { m_switcher.SyncPillWithSelection(); }
    void ServerReady(bool announce) override { m_switcher.OnServerReady(announce); }
    void ForgetFirstRunDownload() override { m_switcher.SetFirstRunDownloadDone(false); }
    bool EjectModel(std::string& error) override { return m_switcher.EjectModel(error); }

private:
    ModelSwitcher& m_switcher;
};

} // namespace

// The link classes are local to this file; callers get them through these two factories, as the
// interfaces the controller works with.
std::unique_ptr<LocalModelService> MakeModelServiceLink(ModelService* service, wxEvtHandler* window,
                                                        WeakAliveToken alive) {
    return std::make_unique<ModelServiceLink>(service, window, std::move(alive));
}

std::unique_ptr<LocalModelSwitcher> MakeModelSwitcherLink(ModelSwitcher& switcher) {
    return std::make_unique<ModelSwitcherLink>(switcher);
}

LocalModelController::LocalModelController(LocalModelHost& host, LocalModelService& service,
                                           LocalModelSwitcher& switcher, const ChatWindowState& window,
                                           AppState* app, LocalModelWidgets widgets)
    : m_host(host), m_service(service), m_switcher(switcher), m_window(window), m_app(app),
      m_widgets(widgets), m_toolProtocol(kToolProtocolUndecided) {
    // Timer events go to this object, and binding by the timer's id keeps other timers' events out
    // of the probe timeout.
    m_probeTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &LocalModelController::OnProtocolProbeTimeout, this, m_probeTimer.GetId());
}

LocalModelController::~LocalModelController() {
    m_probeTimer.Stop();
}

// Hands the stored model over once. A moved-from string has no guaranteed content, so it is
// cleared explicitly, and a second call returns an empty string.
std::string LocalModelController::TakeDeferredModelSwitch() {
    std::string model = std::move(m_deferredModelSwitch);
    m_deferredModelSwitch.clear();
    return model;
}

void LocalModelController::ShowServerNotReady() {
    if (m_widgets.statusDot) {
        m_widgets.statusDot->m_ready = false;
        m_widgets.statusDot->Refresh();
    }
}

// --- Model and server state ---

void LocalModelController::SetToolProtocol(int protocol) {
    m_toolProtocol = protocol;
    ApplyToolProtocolIndicator(protocol);
}

// Shows the verdict as a tooltip on the model label, the pill and the dot, and keeps the protocol
// label itself empty and hidden. An undecided protocol adds no line, so the tooltip is then just
// the model name, or "Model" if that is empty. Without a protocol label nothing is done, tooltips
// included.
void LocalModelController::ApplyToolProtocolIndicator(int protocol) {
    wxStaticText* label = m_widgets.protocolLabel;
    if (!label)
        return;
    label->SetLabel(wxEmptyString);
    label->SetMinSize(wxSize(0, -1));
    label->Hide();
    wxString base = m_widgets.modelLabel ? m_widgets.modelLabel->GetLabel() : wxString();
    if (base.empty())
        base = "Model";
    wxString tip = base;
    if (protocol == kToolProtocolNative)
        tip += "\nTool protocol: native";
    else if (protocol == kToolProtocolXml)
        tip += "\nTool protocol: XML fallback";
    // The casts give the list one element type, wxWindow*, which the loop needs to deduce it.
    for (wxWindow* w : {static_cast<wxWindow*>(m_widgets.modelLabel), m_widgets.modelPill,
                        static_cast<wxWindow*>(m_widgets.statusDot)})
        if (w)
            w->SetToolTip(tip);
    // Hiding the label changes the width its parent needs, so the parent is laid out first and
    // then the window around it.
    if (wxWindow* parent = label->GetParent()) {
        parent->Layout();
        if (parent->GetParent())
            parent->GetParent()->Layout();
    }
}

void LocalModelController::OnModelServiceState(wxCommandEvent& event) {
    if (m_window.Closing() || !m_service.HasModelService())
        return;
    // The event carries the service's sequence number from when it was sent. If the service has
    // moved on, say from 7 to 8, an event with 7 describes an outdated state and is dropped.
    if (static_cast<int>(event.GetExtraLong()) != m_service.ServiceSequence())
        return;
    m_switcher.SyncModelPill();
    const int code = event.GetInt();
    const bool matches = m_road->WindowModelActive();
    const bool local = m_app->active_target.is_local;
    // A ready remote model takes the protocol the service reports. Loading, failure, a stop or a
    // model other than this window's puts the verdict back to undecided. A ready local model falls
    // through both branches and keeps its verdict, which OnServerReady and OnProtocolDetected look
    // after.
    if (matches && m_service.ServiceReady() && !local) {
        SetToolProtocol(m_service.RemoteToolProtocol());
    } else if (code == MODEL_STATE_LOADING || code == MODEL_STATE_FAILED || code == MODEL_STATE_STOPPED ||
               !matches) {
        SetToolProtocol(kToolProtocolUndecided);
    }
    if (code != MODEL_STATE_NONE)
        ResetContextMeter();
    if (m_widgets.projectStrip) {
        const LocalServerFacts server = m_service.Server();
        // Ejecting is offered only while a local server with a model is present and the service is
        // ready.
        m_widgets.projectStrip->SetEjectVisible(m_service.ServiceReady() && server.present &&
                                                !server.modelPath.empty());
    }
}

bool LocalModelController::IsCurrentServerEvent(const wxCommandEvent& event, const LocalServerFacts& server,
                                                const char* kind) const {
    // An event of an earlier launch (or of none) says nothing about the server running now.
    const long g = event.GetExtraLong();
    const int cur = server.present ? server.generation : 0;
    // Generation 0 stands for no launch and is refused even when it matches: with no server, cur
    // is 0 too, and an event with 0 would otherwise pass. An event of launch 3 is dropped once
    // launch 4 is running.
    if (g != 0 && g == cur)
        return true;
    LogWarning(m_app->logger, std::string("Frame dropped stale server ") + kind +
                                  " event: eventGeneration=" + std::to_string(g) +
                                  " currentGeneration=" + std::to_string(cur));
    return false;
}

// Runs when a local server has come up. After the checks for a stale event, a remote target and
// another window's model, one of two paths follows: a pending context reload resends the refused
// request and ends here, otherwise the protocol probe starts and the queued prompt, if there is
// one, is sent, held back for the verdict, or taken out of the queue.
void LocalModelController::OnServerReady(wxCommandEvent& event) {
    if (m_window.Closing() || !m_service.HasModelService())
        return;
    const LocalServerFacts server = m_service.Server();
    if (!IsCurrentServerEvent(event, server, "ready"))
        return;
    if (!m_app->active_target.is_local) {
        LogInfo(m_app->logger,
                "Local server ready while a remote endpoint is active; keeping the remote session.");
        return;
    }
    if (!m_road->WindowModelActive())
        return;
    // Kept because the next line wipes the verdict; the reload path puts it back when
    // KnownToolProtocol has no answer for this model.
    const int protocolBefore = m_toolProtocol;
    SetToolProtocol(kToolProtocolUndecided);
    ResetContextMeter();
    // After a reload for a longer context the one line about it says enough.
    m_switcher.ServerReady(!m_contextReloadPending);
    const std::string& modelPath = server.modelPath;
    const bool jinja = event.GetInt() != 0;
    if (!m_contextReloadPending && !server.portNotice.empty())
        m_host.AppendNotice(server.portNotice);
    if (m_contextReloadPending && !modelPath.empty()) {
        // The same model file with a longer context: its verdict stands, and the refused
        // request goes again at once (a probe now would only hold the slot it waits for).
        const int known = KnownToolProtocol(modelPath, server.projectorPath, jinja);
        SetToolProtocol(known != kToolProtocolUndecided ? known : protocolBefore);
        ResendAfterContextReload();
        return; // the window is busy: nothing else was queued
    }
    // If the probe cannot start, XML is set at once, so a queued prompt does not wait for a
    // verdict that will not come. An empty model path starts no probe and leaves the protocol
    // undecided.
    const auto startProbe = [&] {
        if (!modelPath.empty() && !m_service.StartProtocolProbe(server, jinja)) {
            SetToolProtocol(kToolProtocolXml);
            LogWarning(m_app->logger, "Tool protocol probe failed to start - falling back to xml");
        }
    };
    const bool needsProtocol = m_queuedPromptPending && m_road->RequestNeedsToolProtocol();
    // Captures by reference and reads m_toolProtocol at the time of the call. It is asked twice on
    // purpose: the second call sees the XML fallback if startProbe had to set it.
    const auto decide = [&] {
        return DecideQueuedOnServerReady(m_queuedPromptPending, m_queuedModel, modelPath, m_toolProtocol,
                                         needsProtocol);
    };
    if (decide() == QueuedReadyAction::SendBeforeProbe) {
        // A plain chat's request goes at once; the probe's own request then waits its turn on
        // the server behind it instead of holding the reply up.
        SendQueuedPrompt();
        startProbe();
        return;
    }
    startProbe();
    switch (decide()) {
    case QueuedReadyAction::None:
        break;
    case QueuedReadyAction::SendNow:
    case QueuedReadyAction::SendBeforeProbe:
        SendQueuedPrompt();
        break;
    case QueuedReadyAction::AwaitProtocol:
        // From here either OnProtocolDetected or the timeout sends the prompt. Whichever comes
        // first clears both flags and stops the timer, so the other finds nothing to send.
        m_protocolProbePending = true;
        m_probeTimer.StartOnce(kProbeTimeoutMs);
        break;
    case QueuedReadyAction::WrongModel:
        ClearQueuedPrompt();
        m_host.AppendNotice("A different model finished loading than the one your message was "
                            "queued for. Your message is still in "
                            "the input box — press Send to use this model.");
        break;
    }
}

void LocalModelController::OnProtocolDetected(wxThreadEvent& event) {
    if (m_window.Closing() || !m_service.HasModelService())
        return;
    const LocalServerFacts server = m_service.Server();
    if (!server.present)
        return;
    const ProtocolDetectionResult result = event.GetPayload<ProtocolDetectionResult>();
    // The result is matched by model path, so a verdict for a model that has since been replaced
    // does not count for the current one.
    if (result.server_key != server.modelPath)
        return;
    LogInfo(m_app->logger, "Tool protocol detected: " + ToolProtocolName(result.protocol) +
                               (result.from_cache ? " (cache hit)" : "") + " - " + result.detail);
    SetToolProtocol(result.protocol);
    // The verdict releases the prompt only if it was waiting for one and was queued for this very
    // model.
    if (m_queuedPromptPending && m_protocolProbePending &&
        QueuedModelMatches(m_queuedModel, result.server_key))
        SendQueuedPrompt();
    m_window.SchedulePrewarm("model ready");
}

void LocalModelController::OnServerError(wxCommandEvent& event) {
    if (m_window.Closing() || !m_service.HasModelService())
        return;
    const LocalServerFacts server = m_service.Server();
    if (!IsCurrentServerEvent(event, server, "error"))
        return;
    if (!m_road->WindowModelActive())
        return;
    const std::string message = ChatEventText(event);
    SetToolProtocol(kToolProtocolUndecided);
    ShowServerNotReady();
    // This return leaves the queued prompt and a pending context reload as they are, so the next
    // ready event picks them up; the code below ends both.
    if (event.GetInt() == LOCAL_SERVER_RESTARTING) {
        // The server is on its way back: a queued message waits for it.
        m_host.AppendNotice(message);
        return;
    }
    m_host.AppendNotice("Server error: " + message);
    m_switcher.ForgetFirstRunDownload();
    LogError(m_app->logger, "Server error: " + message);
    if (m_queuedPromptPending) {
        ClearQueuedPrompt();
        m_host.AppendNotice("Your queued message was not sent because the model failed to "
                            "load. It is still in the input box.");
    }
    // The flag has to fall here, or the next ready event would take the reload path and resend a
    // request the user has already seen fail.
    if (m_contextReloadPending) {
        // The request that waited for the reload ends with the error above.
        m_contextReloadPending = false;
        m_probeTimer.Stop();
        m_host.EndReloadWaitOnError();
    }
}

// --- The queued prompt ---

void LocalModelController::ParkQueuedPrompt(const std::string& modelPath) {
    m_queuedPromptPending = true;
    m_queuedModel = modelPath;
    // Send becomes a disabled "Queued" button, so a second message cannot be queued with it;
    // ClearQueuedPrompt reverses what is set here.
    if (wxButton* send = m_widgets.sendButton) {
        send->SetLabel("Queued");
        send->Disable();
        // Stop beside it takes the message out of the queue.
        if (m_widgets.stopButton)
            m_widgets.stopButton->Show();
        if (send->GetParent())
            send->GetParent()->Layout();
    }
}

// The prompt is parked before the load is requested, so that the ready event finds it waiting.
// modelPath is kept as well, to tell later whether the model that came up is the one the message
// was meant for.
void LocalModelController::QueueForModelLoad(const std::string& modelPath) {
    ParkQueuedPrompt(modelPath);
    SetToolProtocol(kToolProtocolUndecided);
    ShowServerNotReady();
    m_host.AppendNotice(LoadingModelNotice(ModelDisplayName(modelPath)));
    m_service.RequestLocalModel(modelPath);
}

void LocalModelController::SendQueuedPrompt() {
    if (!m_queuedPromptPending)
        return;
    // The queue is emptied before the check, so the prompt is spent whether or not it can start,
    // and a late verdict or timeout cannot send it twice. No text is held here, just a flag and a
    // model path; the message itself stays in the input box.
    ClearQueuedPrompt();
    if (!m_road->MayStart()) {
        m_host.InsertNoticeAboveActive("Another operation started before the model finished "
                                       "loading. Your message is still in the input box.");
        return;
    }
    m_road->SendDraft();
}

void LocalModelController::ClearQueuedPrompt() {
    // Stopped even with nothing queued, so no old timeout is left running.
    if (m_probeTimer.IsRunning())
        m_probeTimer.Stop();
    if (!m_queuedPromptPending)
        return;
    m_queuedPromptPending = false;
    m_protocolProbePending = false;
    m_queuedModel.clear();
    if (wxButton* send = m_widgets.sendButton) {
        send->SetLabel("Send");
        send->Enable();
        // Stop stays visible while the window is busy, because a running turn still needs it.
        if (m_widgets.stopButton && !m_window.Busy())
            m_widgets.stopButton->Hide();
        if (send->GetParent())
            send->GetParent()->Layout();
    }
}

void LocalModelController::StopQueuedPrompt() {
    if (!m_queuedPromptPending)
        return;
    ClearQueuedPrompt();
    m_host.AppendNotice("Your queued message was not sent. It is still in the input box.");
}

void LocalModelController::ResetContextMeter() {
    if (!m_contextStats)
        return;
    m_contextStats->ResetContextStats();
    m_contextStats->RefreshContextMeter();
}

void LocalModelController::OnProtocolProbeTimeout(wxTimerEvent&) {
    if (m_window.Closing())
        return;
    // A timeout may already be on its way when the prompt is sent or withdrawn, so both flags are
    // checked again here.
    if (!m_queuedPromptPending || !m_protocolProbePending)
        return;
    // XML fills in only when there is still no verdict. The choice is provisional: a probe result
    // that arrives later replaces it through OnProtocolDetected.
    if (m_toolProtocol == kToolProtocolUndecided) {
        SetToolProtocol(kToolProtocolXml);
        LogWarning(m_app->logger,
                   "Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    SendQueuedPrompt();
}

// --- The context reload ---

bool LocalModelController::ReloadForContextOverflow(int promptTokens, std::string& advice) {
    // Decides what to do with a request that was refused as too long for the context. True means a
    // reload has been started and the request will go out again from OnServerReady; false means no
    // reload, and the caller is left with the text in advice. That text is set in both cases.
    const LocalServerFacts server = m_service.Server();
    const ChatTarget target = m_switcher.ResolveTarget();
    ContextFitSituation s;
    s.promptTokens = promptTokens;
    // A reload makes sense only for a ready local server that runs this window's model; if one of
    // these conditions fails, the request counts as not local.
    s.local = target.is_local && server.present && m_service.ServiceReady() && !server.modelPath.empty() &&
              m_road->WindowModelActive();
    s.servedContext = server.present ? server.servedContext : 0;
    s.trainingContext = server.present ? server.trainingContext : 0;
    s.reloadUsed = m_contextReloadUsed;
    s.otherWindowBusy = m_service.OtherWindowBusyOnLocalServer();
    s.agentRequest = m_host.AgentTurnInProgress();
    const ContextFitDecision decision = DecideContextFit(s);
    advice = decision.notice;
    if (decision.reloadContext <= 0)
        return false;
    LogInfo(m_app->logger, "Context length changed from " + std::to_string(m_app->context_length) + " to " +
                               std::to_string(decision.reloadContext) + " for a request of " +
                               std::to_string(promptTokens) + " tokens");
    // RequestLocalModel takes just a path, so the new length must be in the app state before the
    // load is asked for. If the decision is 16384 for a request of 10000 tokens, 16384 is stored
    // and saved, and stays the setting afterwards.
    m_app->context_length = decision.reloadContext;
    m_app->SaveSettings();
    // The refused request leaves no trace; the window stays busy (Stop ends the wait).
    m_host.DropRefusedReply();
    m_road->ReleaseRequest();
    // Both flags are set before the load request. The pending one steers the next ready event to
    // the resend; the used one is passed to DecideContextFit if the request overflows again.
    m_contextReloadUsed = true;
    m_contextReloadPending = true;
    m_host.AppendNotice(decision.notice);
    m_service.RequestLocalModel(server.modelPath);
    return true;
}

void LocalModelController::ResendAfterContextReload() {
    // Cleared first, so a further ready event is handled as an ordinary one and does not resend
    // again.
    m_contextReloadPending = false;
    m_protocolProbePending = false;
    m_probeTimer.Stop();
    // An agent turn is continued where it stopped, with the context length now valid for the
    // target; a plain chat starts its model request anew.
    if (m_host.AgentTurnInProgress()) {
        m_host.ContinueAgentTurn(m_switcher.TargetContextLength());
        return;
    }
    m_road->StartModelRequest();
}

// --- Eject ---

void LocalModelController::EjectModelFromStrip() {
    std::string error;
    // On failure the switcher's own error text is shown unchanged.
    if (m_switcher.EjectModel(error))
        m_host.InsertNoticeAboveActive("Model unloaded. It reloads when you send your next message.");
    else
        m_host.InsertNoticeAboveActive(error);
}

// --- Working-context prewarm ---

bool LocalModelController::LogPrewarmNotStarted(const std::string& reason, const std::string& explanation) {
    // Returns false so that PrewarmWorkingContext can log and give up in one statement.
    LogDebug(m_app->logger, "prewarm: not started (" + reason + "): " + explanation);
    return false;
}

bool LocalModelController::PrewarmWorkingContext(const std::string& reason) {
    PrewarmGate gate;
    gate.closing = m_window.Closing();
    gate.agentMode = m_host.AgentMode();
    // A queued prompt counts as busy too: it is waiting for the same server and should not have to
    // compete with a prewarm.
    gate.busy = m_window.Busy() || m_queuedPromptPending;
    gate.messageCount = m_host.MessageCount();
    gate.modelReady = m_road->ConversationModelReady();
    ChatTarget target;
    // The target is resolved only when the simpler conditions hold. Otherwise the gate carries the
    // values of a default ChatTarget, next to the condition that has already failed.
    if (!gate.closing && gate.agentMode && !gate.busy && gate.messageCount == 0 && gate.modelReady)
        target = m_switcher.ResolveTarget();
    gate.targetLocal = target.is_local;
    gate.targetToolless = target.image_output || target.no_tools;
    gate.toolProtocol = m_toolProtocol;
    const std::string refusal = PrewarmRefusal(gate);
    if (!refusal.empty())
        return LogPrewarmNotStarted(reason, refusal);

    const bool native = m_toolProtocol == kToolProtocolNative;
    // The tool definitions go into the request only with the native protocol; otherwise the string
    // stays empty, in the body as well as in the key.
    const std::string tools = native ? GetNativeToolsJson() : std::string();
    const std::string prompt = m_road->BuildAgentSystemPrompt(true);
    const std::string modelId = m_road->RequestModelId();
    // A context length below 1 means none is set: 0 becomes 8192, while 4096 stays 4096.
    const int ctx = m_app->context_length < 1 ? 8192 : m_app->context_length;
    // A throwaway history, so the real conversation is not touched. Its single "." message gives
    // the request a user turn, and the think level is copied from the host because it is part of
    // the request.
    ChatHistory scratch;
    scratch.m_think = m_host.ThinkLevel();
    scratch.AddUserMessage(".", "", {});
    const std::string body =
        scratch.BuildChatRequestJson(modelId, prompt, ctx, tools, {.nativeTools = native, .agentMode = true});
    // The body above contains the full prompt; this prefix serves the key and the byte count in
    // the log.
    const std::string prefix = CutStablePrefix(prompt, kWorkingContextHeading);
    const std::string protocolName = ToolProtocolName(m_toolProtocol);
    // The key changes with the model, the protocol, the thinking level, the stable prefix or the
    // tools, so a prewarm made under other settings is not taken for this one.
    const std::string key =
        PrewarmKey(modelId, protocolName, PrewarmThinkingName(m_host.ThinkLevel()), prefix, tools);
    std::string explanation;
    // The service may decline as well; its explanation is logged in the same way as a refusal by
    // the gate.
    if (!m_service.PrewarmPromptPrefix(body, kWorkingContextHeading, key, explanation))
        return LogPrewarmNotStarted(reason, explanation);
    LogInfo(m_app->logger, "prewarm: queued (" + reason + ", " + protocolName + ", " +
                               std::to_string(prefix.size()) + " stable system bytes) [key " + key + "]");
    return true;
}
