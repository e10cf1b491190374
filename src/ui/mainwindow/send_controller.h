// SendController: one window's send road. Send decides what the composer's text does (start
// a turn, load or switch a model, answer an approval, keep the draft), the user turn goes into
// the conversation, the model request starts, and the reply's completion or failure ends it
// (a retry countdown, a context reload or a notice); Stop ends whatever runs. It also builds
// the conversation's prompts and tool context. The stream road, the composer and the core
// objects come in Services, the slash commands and /bench through SendCommands; what only the
// window answers is reached through SendHost.
// GUI thread only; owned by the window, which outlives it.
#pragma once

#include "ui/mainwindow/chat_window_state.h"
#include "ui/mainwindow/local_model_controller.h"

#include "agent/next_request.h"
#include "agent/tool_work_folders.h"
#include "app/post_event.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

class AgentLoop;
class AssistantCompletePayload;
class BenchCommandController;
class ChatDisplay;
class ChatHistory;
class ChatRequestLauncher;
class ComposerController;
class ConversationController;
class ReplyStallWatch;
class LocalModelController;
class ModelService;
class ModelSwitcher;
class ProjectPromptContext;
class ReplyStreamController;
class SkillDesignController;
class SlashCommandController;
class StatusDot;
class wxWindow;
struct AppState;
struct ChatRequestKind;
struct PendingAttachments;
struct SendSituation;
struct ToolContext;
enum class TurnPhase;

// The window's typed commands as the send road meets them. MakeSendCommandsLink gives the
// window's slash-command and /bench controllers; tests give a fake.
class SendCommands {
public:
    virtual ~SendCommands() = default;

    virtual bool AnimationRunning() const = 0; // the "/yay" fireworks
    // True when the text was a command and has been handled.
    virtual bool HandleSlashCommand(const std::string& text, bool hasAttachments) = 0;
    virtual void ResolveApproval(bool approve, bool always) = 0;
    // What Stop ends before a request: true when it ended one of them.
    virtual bool StopBenchOrAnimation() = 0;
};

std::unique_ptr<SendCommands> MakeSendCommandsLink(SlashCommandController& commands,
                                                   BenchCommandController& bench);

// What the send road asks of its window.
class SendHost {
public:
    virtual ~SendHost() = default;

    virtual TurnPhase Phase() const = 0;
    virtual bool AgentMode() const = 0;

    // The composer.
    virtual std::string DraftText() const = 0;
    virtual void ClearDraft() = 0;
    // The "Model Switch" question: true for yes.
    virtual bool ConfirmModelSwitch(const std::string& question) = 0;

    // A long tool run asks first: false when the user kept it or it changed meanwhile.
    virtual bool ConfirmStopOfLongRun() = 0;

    // The reply's usage and statistics (the context meter and the statistics files).
    virtual void RecordReplyStats(const AssistantCompletePayload& payload, const std::string& answer) = 0;
};

class SendController : public wxEvtHandler, public SendRoad {
public:
    struct Services {
        SendHost* host = nullptr;
        SendCommands* commands = nullptr;
        const ChatWindowState* windowState = nullptr; // closing, busy, saving
        wxWindow* window = nullptr; // parent of dialogs; the model service's key for this window
        AppState* app = nullptr;
        ModelService* modelService = nullptr; // may be null
        ModelSwitcher* switcher = nullptr;
        ChatHistory** history = nullptr; // the window's slot of its current conversation
        ChatDisplay* display = nullptr;
        PendingAttachments* attachments = nullptr;
        AgentLoop* agentLoop = nullptr;
        ConversationController* conversations = nullptr;
        ChatRequestLauncher* launcher = nullptr;
        SkillDesignController* skillDesign = nullptr;
        ProjectPromptContext* promptContext = nullptr;
        LocalModelController* localModel = nullptr;
        ReplyStreamController* stream = nullptr;
        ComposerController* composer = nullptr; // not null in a window
        StatusDot* statusDot = nullptr; // may be null
        ReplyStallWatch* stallWatch = nullptr; // may be null
        WeakAliveToken alive;
        std::weak_ptr<int> lifetime; // expires when the window goes
    };

    explicit SendController(Services services);
    ~SendController() override;

    // Send and the composer's draft.
    void OnSend();
    // The composer's text and attachments as a new user turn, or a slash command.
    void SendDraft() override;
    SendSituation CurrentSendSituation(const std::string& text) const;
    bool MayStart() const override;
    bool WindowModelActive() const override;
    bool ConversationModelReady() const override;
    std::string RequestModelId() const override;
    bool RequestNeedsToolProtocol() const override;
    void AppendUserTurn(std::string text, bool hasAttachments);
    void StartModelRequest() override;
    // The agent loop's next request: built as StartModelRequest builds its body (a long
    // conversation's on a worker), then sent. False when it cannot start.
    bool StartAgentStepRequest(AgentNextRequest&& request, unsigned long requestId);
    // Whether a request's body is still being built (the launcher starts once it is).
    bool RequestBuilding() const { return m_buildingId != 0 && m_buildingId == m_requestId; }

    // Stop, the reply's end and the agent loop's retry countdown.
    void OnStop();
    void OnAssistantComplete(wxCommandEvent& event);
    void OnRequestFailed(wxCommandEvent& event);
    void OnRetryTimer(wxTimerEvent& event);
    void StopRetryTimer() { m_retryTimer.Stop(); }
    void ReleaseRequest() override;
    void SaveGeneratedImages(const std::vector<std::string>& images);
    bool IsSkillDraftRequest(long requestId) const;

    // Events of older request ids are dropped.
    int CurrentRequestId() const { return m_requestId; }
    unsigned long NextRequestId() { return static_cast<unsigned long>(++m_requestId); }
    void SetCurrentRequestIdForTesting(int id) { m_requestId = id; }
    // Test seam: the retry timer waits the loop's delay times this factor (1 outside tests).
    void SetRetryDelayScaleForTesting(double scale) { m_retryDelayScale = scale; }

    // Tool context and prompts of the conversation.
    void EnsureConversationFolderForChat();
    std::string ToolCwd();
    int EffectiveToolProtocol() const;
    std::string BuildChatSystemPrompt() const;
    std::string BuildAgentSystemPrompt(bool allowPlaceholderCwd) override;
    ToolContext BuildToolContext();

private:
    struct BuiltRequest;
    bool StartRequestBuild(std::shared_ptr<BuiltRequest> built, std::string model, std::string systemPrompt, int ctx,
                           std::string tools, ChatRequestKind kind);
    void OnRequestBuilt(wxThreadEvent& event);
    void LaunchBuiltRequest(BuiltRequest& built);
    bool LaunchAgentStep(BuiltRequest& built);
    void FailRequestStart();
    ChatHistory& History() const { return **m_s.history; }
    const ChatWindowState& Window() const { return StateOf(m_s.windowState); }

    Services m_s;
    SendHost& m_host;
    SendCommands& m_commands;
    int m_requestId = 0;
    int m_buildingId = 0; // the request whose body a worker builds
    wxTimer m_retryTimer;
    int m_retrySerial = 0; // the loop's retry serial when the timer was started
    double m_retryDelayScale = 1.0;
    int m_plainRetries = 0;          // rate-limit retries of the plain request under way
    bool m_plainRetryPending = false; // the retry timer sends the plain request again
    ConversationWorkFolders m_workFolders;
};
