// ModelService: the one owner of the model state of the process. It decides which model is
// active (a local GGUF file served by llama-server, or a remote endpoint), publishes every
// change to all windows (frame sinks) as EVT_MODEL_SERVICE_STATE, owns the
// LocalServerController, turns the server's events into states (with the one automatic
// retry) and forwards them, and arbitrates between windows: the local server serves one
// request at a time, so slot work and prewarm are skipped while another window generates.
// GUI thread only: every operation asserts it.
#pragma once

#include "app/chat_target.h"

#include <wx/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AppState;
class LocalServerController;
struct LocalServerOptions;

// State codes of EVT_MODEL_SERVICE_STATE (its int; extra long = sequence number; string =
// the message, set only when not empty).
enum ModelServiceState {
    MODEL_STATE_NONE = 0, // also the catch-up event of a window that attaches
    MODEL_STATE_LOADING = 1,
    MODEL_STATE_READY = 2,
    MODEL_STATE_FAILED = 3, // message: the error text for the user
    MODEL_STATE_REMOTE = 4,
    MODEL_STATE_STOPPED = 5,
};

// What a window's busy predicate answers.
enum class FrameBusyKind { Idle = 0, Local = 1, Remote = 2 };

// A window's answer: Idle unless it is busy; Local when it has no model switcher; else Remote
// when the model it uses (its switcher's selection, else the service's current model) is a
// "remote:" id, else Local.
FrameBusyKind ClassifyFrameBusy(bool busy, bool hasModelSwitcher, const std::string& selectedModelId,
                                const std::string& serviceCurrentModel);

wxDECLARE_EVENT(EVT_MODEL_SERVICE_STATE, wxCommandEvent);

// The port the local server asks for; the controller moves off it while another program
// holds it.
constexpr int kLocalServerPort = 8384;

// The launch options of a model the user asks for: the settings' context length, KV-cache
// quantisation and multi-token prediction; every layer on the GPU; the server's own port
// (never the one of ApiBaseUrl, which names the active target, local or remote).
LocalServerOptions LocalServerOptionsFromSettings(const AppState& settings);
// What the windows are told when the served model's server died and is started again.
std::string ServerRestartNotice(const std::string& errorText, const std::string& modelPath);

class ModelService : public wxEvtHandler {
public:
    struct FrameSink {
        wxEvtHandler* target = nullptr;
        std::weak_ptr<std::atomic<bool>> alive;
        std::function<FrameBusyKind()> busy;
    };

    explicit ModelService(AppState* appState);
    ~ModelService() override;

    // Shut-down: no late server event reaches the service, and the server stops.
    void Shutdown();

    void AttachFrameSink(wxEvtHandler* target, std::weak_ptr<std::atomic<bool>> alive,
                         std::function<FrameBusyKind()> busy);
    void DetachFrameSink(const wxEvtHandler* target);
    bool HasFrameSinks() const { return !m_sinks.empty(); }
    bool AnyOtherWindowBusy(const wxEvtHandler* self) const;
    bool AnyOtherWindowBusyOnLocalServer(const wxEvtHandler* self) const;

    wxCommandEvent* MakeStateEvent(int code) const;
    void PublishState(int code, const std::string& message);
    void QueueCurrentStateTo(wxEvtHandler* target, const std::weak_ptr<std::atomic<bool>>& alive);
    // True for the first caller only; later windows catch up instead (see CatchUpWindow).
    bool ClaimStartupModelCheck();
    // For a window that finished start-up after the first: the current state and, when the
    // local server is up, a ready event of its generation.
    void CatchUpWindow(wxEvtHandler* target, const std::weak_ptr<std::atomic<bool>>& alive);

    bool IsReady() const { return m_ready; }
    int GetState() const { return m_state; }
    int GetSequence() const { return m_sequence; }
    const std::string& GetCurrentModel() const { return m_currentModel; }
    const std::string& GetMessage() const { return m_message; }
    int GetRemoteToolProtocol() const { return m_remoteToolProtocol; }
    LocalServerController* GetServer() const { return m_server.get(); }

    // The path is taken by value: callers pass the server's own ModelPath() or
    // GetCurrentModel(), which the launch changes.
    bool RequestLocalModel(std::string modelPath, const LocalServerOptions& options);
    // Loads modelPath with the launch options of the settings (LocalServerOptionsFromSettings).
    bool RequestLocalModel(std::string modelPath);
    void ActivateRemoteTarget(const std::string& selectionId, const ChatTarget& target);
    void StopLocalServer();

    void OnServerEvent(wxCommandEvent& event);

    // A request of the window's conversation goes to the local server (never called for a
    // remote one): stamps the slot's owner and gives back the one restart.
    void NoteSlotOwner(const wxEvtHandler* window, const std::string& conversationPath);
    void SaveSlotStateForConversation(const wxEvtHandler* window, const std::string& conversationPath);
    void RestoreSlotStateForConversation(const wxEvtHandler* window, const std::string& conversationPath);
    bool PrewarmPromptPrefix(const wxEvtHandler* window, const std::string& requestBody, const std::string& heading,
                             const std::string& key, std::string& reason);

    // True when the one restart after a death while serving was spent and no request has
    // gone to the local server since.
    bool RestartAllowanceSpent() const { return m_restartUsed; }
    // For tests: as after such a restart.
    void SpendRestartAllowanceForTesting() { m_restartUsed = true; }
    // For tests: the sequence number the next publication starts from.
    void SetSequenceForTesting(int sequence) { m_sequence = sequence; }
    // For tests: the port of loads that take the settings' options, in place of 8384.
    void SetLocalServerPortForTesting(int port) { m_localServerPortForTesting = port; }
    // For tests: the threads of those loads (a real server on every core crawls on a busy machine).
    void SetLocalServerThreadsForTesting(int threads) { m_localServerThreadsForTesting = threads; }

private:
    template <typename Pred>
    bool AnyOtherSink(const wxEvtHandler* self, Pred pred) const;
    ChatTarget LocalTarget(const std::string& model) const;
    bool RestartAfterServingFailure(const wxCommandEvent& event);

    std::shared_ptr<std::atomic<bool>> m_alive;
    AppState* m_appState;
    int m_localServerPortForTesting = 0;
    int m_localServerThreadsForTesting = 0;
    bool m_ready = false;
    bool m_restartUsed = false; // the one restart after a death while serving was spent
    bool m_startupCheckClaimed = false;
    int m_sequence = 0;
    int m_state = MODEL_STATE_NONE;
    int m_remoteToolProtocol = 0;
    std::string m_currentModel;
    std::string m_message;
    std::vector<FrameSink> m_sinks;
    std::unique_ptr<LocalServerController> m_server;
};
