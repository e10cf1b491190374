// LocalModelController: one window's side of the local model. It follows the model service's
// state and the local server's ready and error events, runs the tool-protocol probe and its
// timeout, holds the prompt queued while a model loads and sends it once the server is ready,
// reloads the model with a longer context for a refused request and sends that request again,
// and prewarms the working context of an empty agent chat. It drives the send road through
// SendRoad, uses the model service through LocalModelService and the model switcher through
// LocalModelSwitcher, resets the context meter, and asks the window itself through LocalModelHost.
// GUI thread only; owned by the window, which outlives it.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "app/post_event.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class ContextStatsController;
class ModelService;
class ModelSwitcher;
class ProjectStatusStrip;
class StatusDot;
class wxButton;
class wxStaticText;
class wxThreadEvent;
class wxWindow;
struct AppState;
struct ChatTarget;

// The local server as the window sees it when an event arrives.
struct LocalServerFacts {
    bool present = false;
    int generation = 0;    // a ready or error event of another generation is stale
    std::string modelPath; // empty while no model file is served
    std::string projectorPath;
    std::string portNotice; // non-empty when the server runs on another port than asked
    int servedContext = 0;
    int trainingContext = 0;
};

// The model service and its local server, as one window uses them. MakeModelServiceLink gives
// the service's own; tests give a fake.
class LocalModelService {
public:
    virtual ~LocalModelService() = default;

    virtual bool HasModelService() const = 0;
    virtual LocalServerFacts Server() const = 0;
    virtual bool ServiceReady() const = 0;
    virtual int ServiceSequence() const = 0;
    virtual int RemoteToolProtocol() const = 0;
    virtual bool OtherWindowBusyOnLocalServer() const = 0;
    // A failure arrives later as a server error event.
    virtual void RequestLocalModel(const std::string& modelPath) = 0;
    // False when the probe could not start; its verdict arrives as EVT_PROTOCOL_DETECTED.
    virtual bool StartProtocolProbe(const LocalServerFacts& server, bool jinja) = 0;
    virtual bool PrewarmPromptPrefix(const std::string& body, const std::string& heading,
                                     const std::string& key, std::string& explanation) = 0;
};

// service may be null (no local models); window is this window's key in the service and the
// target of the probe's verdict.
std::unique_ptr<LocalModelService> MakeModelServiceLink(ModelService* service, wxEvtHandler* window,
                                                        WeakAliveToken alive);

// The window's model switcher, as the controller uses it. MakeModelSwitcherLink gives the
// switcher's own; tests give a fake.
class LocalModelSwitcher {
public:
    virtual ~LocalModelSwitcher() = default;

    virtual ChatTarget ResolveTarget() const = 0;
    virtual int TargetContextLength() const = 0;
    virtual void SyncModelPill() = 0;
    virtual void ServerReady(bool announce) = 0;
    // The first run's model did not load: a later load of another model is not its success.
    virtual void ForgetFirstRunDownload() = 0;
    // True when the local model was unloaded; otherwise error says why not.
    virtual bool EjectModel(std::string& error) = 0;
};

std::unique_ptr<LocalModelSwitcher> MakeModelSwitcherLink(ModelSwitcher& switcher);

// The part of the send road the controller drives: the queued prompt goes, a refused request
// is released and starts again. SendController implements it; tests give a fake.
class SendRoad {
public:
    virtual ~SendRoad() = default;

    // The window's model selection is the one the service serves (or none is chosen).
    virtual bool WindowModelActive() const = 0;
    virtual bool ConversationModelReady() const = 0;
    // No turn, save recovery or agent turn holds the window.
    virtual bool MayStart() const = 0;
    virtual std::string RequestModelId() const = 0;
    // The composer's message would go as an agent request, whose tools need the protocol.
    virtual bool RequestNeedsToolProtocol() const = 0;
    // allowPlaceholderCwd: a placeholder stands for a working folder not made yet.
    virtual std::string BuildAgentSystemPrompt(bool allowPlaceholderCwd) = 0;
    // The composer's text and attachments as a new user turn (or a slash command).
    virtual void SendDraft() = 0;
    virtual void StartModelRequest() = 0;
    virtual void ReleaseRequest() = 0;
};

// What the controller asks of its window. MyFrame fills it; tests give a fake.
class LocalModelHost {
public:
    virtual ~LocalModelHost() = default;

    virtual bool AgentMode() const = 0;
    virtual bool AgentTurnInProgress() const = 0;

    // The conversation and the agent turn.
    virtual int ThinkLevel() const = 0;
    virtual size_t MessageCount() const = 0;
    // The refused reply leaves no trace in the conversation or the transcript.
    virtual void DropRefusedReply() = 0;
    // The agent turn goes on with the served context.
    virtual void ContinueAgentTurn(int contextTokens) = 0;
    // The request that waited for a reload ends: not busy, the turn failed or the chat saved.
    virtual void EndReloadWaitOnError() = 0;

    // The window's display.
    virtual void AppendNotice(const std::string& text) = 0;
    virtual void InsertNoticeAboveActive(const std::string& text) = 0;
};

// The header and composer widgets the controller keeps up to date; any may be null.
struct LocalModelWidgets {
    wxStaticText* protocolLabel = nullptr;
    wxStaticText* modelLabel = nullptr;
    wxWindow* modelPill = nullptr;
    StatusDot* statusDot = nullptr;
    wxButton* sendButton = nullptr;
    wxButton* stopButton = nullptr; // shown beside "Queued" as the way out of the queue
    ProjectStatusStrip* projectStrip = nullptr;
};

class LocalModelController : public wxEvtHandler {
public:
    // window is the closing and busy state and the prewarm timer; it outlives the controller.
    LocalModelController(LocalModelHost& host, LocalModelService& service, LocalModelSwitcher& switcher,
                         const ChatWindowState& window, AppState* app, LocalModelWidgets widgets);
    ~LocalModelController() override;

    // The send road is built after this controller; the window connects it before any event.
    void ConnectSendRoad(SendRoad& road) { m_road = &road; }
    // The context meter, built later still; a new model or server resets it once connected.
    void ConnectContextStats(ContextStatsController& stats) { m_contextStats = &stats; }

    // EVT_MODEL_SERVICE_STATE, EVT_LOCAL_SERVER_READY, EVT_LOCAL_SERVER_ERROR and
    // EVT_PROTOCOL_DETECTED of the window.
    void OnModelServiceState(wxCommandEvent& event);
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);
    void OnProtocolDetected(wxThreadEvent& event);

    // The header's tooltips name the tool protocol (native, XML fallback or none yet).
    void ApplyToolProtocolIndicator(int protocol);
    int ToolProtocol() const { return m_toolProtocol; } // ToolProtocol
    // The protocol known for the served model, shown in the header.
    void SetToolProtocol(int protocol);
    // True when a prewarm request was queued; the reason goes to the log either way.
    bool PrewarmWorkingContext(const std::string& reason);

    // The queued prompt road: the draft waits while modelPath loads.
    void QueueForModelLoad(const std::string& modelPath);
    void ParkQueuedPrompt(const std::string& modelPath);
    void SendQueuedPrompt();
    void ClearQueuedPrompt();
    // Stop while a message is queued: the queue is left, the draft stays in the composer.
    void StopQueuedPrompt();
    bool IsPromptQueued() const { return m_queuedPromptPending; }
    bool IsProtocolProbePending() const { return m_protocolProbePending; }
    bool IsProbeTimerRunning() const { return m_probeTimer.IsRunning(); }
    // The probe did not answer in time for the queued prompt: it goes with the XML protocol.
    void OnProtocolProbeTimeout(wxTimerEvent& event);

    // A local request the server refused as longer than its context: true when the model
    // is being reloaded with a context that fits (the request goes again once it is ready);
    // otherwise advice holds what the user can do.
    bool ReloadForContextOverflow(int promptTokens, std::string& advice);
    // The reloaded server is ready and its tool protocol known: the refused request again.
    void ResendAfterContextReload();
    bool IsContextReloadPending() const { return m_contextReloadPending; }
    // Stop: the reloaded model is not waited for.
    void CancelContextReload() { m_contextReloadPending = false; }
    // A new user turn may reload once for its context.
    void BeginUserTurn() { m_contextReloadUsed = false; }

    // The project strip's eject: unloads the local model, or says why not.
    void EjectModelFromStrip();

    // A model switch asked for during an agent turn waits for its end.
    const std::string& DeferredModelSwitch() const { return m_deferredModelSwitch; }
    void SetDeferredModelSwitch(const std::string& modelId) { m_deferredModelSwitch = modelId; }
    std::string TakeDeferredModelSwitch();

private:
    bool IsCurrentServerEvent(const wxCommandEvent& event, const LocalServerFacts& server,
                              const char* kind) const;
    bool LogPrewarmNotStarted(const std::string& reason, const std::string& explanation);
    void ShowServerNotReady();
    void ResetContextMeter();

    LocalModelHost& m_host;
    LocalModelService& m_service;
    LocalModelSwitcher& m_switcher;
    SendRoad* m_road = nullptr;
    ContextStatsController* m_contextStats = nullptr;
    const ChatWindowState& m_window;
    AppState* m_app;
    LocalModelWidgets m_widgets;
    int m_toolProtocol;
    bool m_queuedPromptPending = false;
    bool m_protocolProbePending = false;
    bool m_contextReloadPending = false; // a refused request waits for the reloaded model
    bool m_contextReloadUsed = false;    // this user turn reloaded for its context once
    std::string m_queuedModel;
    std::string m_deferredModelSwitch;
    wxTimer m_probeTimer;
};
