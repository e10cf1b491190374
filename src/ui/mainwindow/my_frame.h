// MyFrame: the main window of one chat. Each window owns its conversation, transcript,
// controllers and timers, and shares only the application state and the process's model
// service (found through the installed AppContext). The window is a thin shell: layout in
// BuildMainLayout (my_frame.cpp), event wiring in my_frame_events.cpp, the stream road in
// ReplyStreamController, the composer in ComposerController and AttachmentController; the
// agent loop's sink, the commands and the tool runners are controllers of their own; display-free rules in src/mainwindow/.
// GUI thread only.
#pragma once

#include "agent/agent_events.h"
#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "app/post_event.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_switcher.h"
#include "projects/project_prompt_context.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/activity_strip.h"
#include "ui/mainwindow/chat_window_state.h"
#include "ui/projects/project_status_strip.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"

#include <wx/arrstr.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxWrapSizer;
class wxImage;
class wxMenu;
class AttachmentController;
class ComposerController;
class ChatDisplay;
class ContextHud;
class AgentSinkController;
class SlashCommandController;
class ToolRunners;
class ContextStatsController;
class ReminderController;
class BenchCommandController;
class NewChatController;
class SettingsController;
class UpdateController;
class ProjectMenuController;
class ToolResultController;
class LocalModelController;
class LocalModelHost;
class LocalModelService;
class LocalModelSwitcher;
class FrameLocalModelHost;
class SendController;
class ReplyStallWatch;
class ReplyStreamController;
class SendHost;
class SendCommands;
class FrameSendHost;
class SkillDesignController;
class ChatDisplayCtrl;
class ChatHistory;
class ChatInputCtrl;
class ChatRequestLauncher;
class CwScrollRail;
class ModelService;
class ModelSwitcher;
class ModelSwitcherView;
class StatusDot;
struct PendingAttachments;
struct AppState;
struct SendSituation;
enum class FrameBusyKind;
struct ThemeData;

// Fixed ids of the window's timers.
enum MyFrameTimerId {
    kSessionTimerId = 8003,
};
// Stand-ins for the model switcher's modal menu and dialogs, set by tests.
struct ModelWindowHooks {
    std::function<std::string(const std::vector<ModelPickerEntry>&)> picker;
    std::function<bool(const std::string& question)> confirmSwitch;
    std::function<void(const std::function<bool(std::string&)>& eject)> modelManager;
    std::function<std::string()> firstRunDownloader; // the downloaded path, or ""
    std::function<std::string()> modelDownloader;    // the same, for the usual downloader
};

class MyFrame : public wxFrame {
public:
    // Tests: how long a close lets a running request catch up (an instrumented build reads slower).
    static void SetCloseCatchUpMsForTesting(int ms);

    // Throws std::runtime_error when the application context is missing.
    MyFrame();
    ~MyFrame() override;

    bool IsBusy() const;
    // A termination signal: the open conversation goes to disk now, before any dialog ends
    // or the window closes (a recovery copy when it cannot be saved in place).
    void WriteConversationBeforeExit();
    FrameBusyKind BusyKind() const;
    void ApplyTheme();
    // The chat font on the transcript and the composer: the fixed-pitch face at ChatFontSize.
    void ApplyChatFontSize();

    // The composer (busy state, thinking level, agent toggle, height, focus, activity strip)
    // and the attachments of the next message.
    ComposerController* GetComposer() const { return m_composer.get(); }
    AttachmentController* GetAttachmentController() const { return m_attachmentController.get(); }
    // A new window 48 px right and down of this one; null when it could not be made.
    MyFrame* OpenNewWindow();

    // The stream road: the reply's text to the conversation and the transcript.
    ReplyStreamController* GetReplyStream() const { return m_replyStream.get(); }
    ReplyStallWatch* GetStallWatch() const { return m_stallWatch.get(); }
    ChatRequestLauncher* GetLauncher() const { return m_launcher.get(); }

    void OnSidebarToggle();
    ProjectStatusStrip* GetProjectStrip() const { return m_projectStrip.get(); }
    ProjectMenuController* GetProjectMenus() const { return m_projectMenus.get(); }
    // The local model road: server state, protocol probe, queued prompt, context reload.
    LocalModelController* GetLocalModel() const { return m_localModel.get(); }
    // The send road: Send, the request, the reply's end, Stop, prompts and tool context.
    SendController* GetSend() const { return m_send.get(); }

    ActivityStrip* GetActivityStrip() const { return m_activityStrip.get(); }

    // For the window's owner and tests.
    ChatDisplay* GetChatDisplay() const { return m_chatDisplay.get(); }
    ChatDisplayCtrl* GetChatCtrl() const { return m_chatCtrl; }
    ChatHistory* GetChatHistory() const { return m_chatHistory.get(); }
    ChatInputCtrl* GetInput() const { return m_input; }
    wxButton* GetSendButton() const { return m_sendButton; }
    wxButton* GetStopButton() const { return m_stopButton; }
    wxPanel* GetHeaderPanel() const { return m_headerPanel; }
    wxStaticText* GetModelLabel() const { return m_modelLabel; }
    wxStaticText* GetThinkingLabel() const { return m_thinkingLabel; }
    StatusDot* GetStatusDot() const { return m_statusDot; }
    ConversationSidebar* GetSidebar() const { return m_sidebar.get(); }
    ConversationController* GetConversations() const { return m_conversations.get(); }
    PendingAttachments* GetAttachments() const { return m_attachments.get(); }
    ModelSwitcher* GetModelSwitcher() const { return m_modelSwitcher.get(); }
    wxPanel* GetChipPanel() const { return m_chipPanel; }
    const WeakAliveToken AliveWeak() const { return m_alive; }
    SkillDesignController* GetSkillDesign() const { return m_skillDesign.get(); }
    bool IsClosing() const { return m_closing; }
    TurnPhase CurrentTurnPhase() const { return m_turnPhase; }
    bool AgentMode() const { return m_agentMode; }
    int AgentStepCap() const { return m_agentLoop->StepCap(); }
    AgentLoop* GetAgentLoop() const { return m_agentLoop.get(); }
    // The agent loop's sink; the slash and typed commands, approvals and "/yay"; the tool runners.
    AgentSinkController* GetAgentSink() const { return m_agentSink.get(); }
    SlashCommandController* GetSlashCommands() const { return m_slashCommands.get(); }
    ToolRunners* GetToolRunners() const { return m_toolRunners.get(); }
    bool IsDelayedActionTimerRunning() const { return m_delayedActionTimer.IsRunning(); }
    ToolResultController* GetToolResults() const { return m_toolResults.get(); }
    ContextStatsController* GetContextStats() const { return m_contextStats.get(); }
    ReminderController* GetReminders() const { return m_reminders.get(); }
    // New Chat and a Skill's design; Settings; About and the update; "/bench".
    NewChatController* GetNewChat() const { return m_newChat.get(); }
    SettingsController* GetSettings() const { return m_settings.get(); }
    UpdateController* GetUpdate() const { return m_update.get(); }
    BenchCommandController* GetBench() const { return m_bench.get(); }
    // Replaces the model picker, the "Model Switch" question, the model manager and the
    // first-run downloader; a hook left empty opens the real one.
    void SetModelWindowHooksForTesting(ModelWindowHooks hooks) { m_modelWindowHooks = std::move(hooks); }

private:
    friend class FrameLocalModelHost;
    friend class FrameSendHost;

    // Construction steps, in this order.
    void InitializeCoreServices();
    void BuildMainLayout();
    void InitializeChatDisplayAndDropImports();
    void CreateControllersAndCallbacks();
    void BindFrameEvents();
    void InstallInputIntegrations();
    void FinishStartup();

    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    // The smallest size at which the header, the transcript and the composer stay usable with
    // the sidebar as it is; a window below it grows to it. Asked again whenever one of them
    // changes what it needs.
    void UpdateMinimumSize();
    void SetPillHover(bool hovered);
    ConversationSidebar::Callbacks MakeSidebarCallbacks();
    // A chat chosen in the sidebar. While a reply runs the click is kept, not refused: the
    // chat opens once the window is free, at once when the reply has arrived whole and only
    // its display is behind (what is still to show is not laid out). The latest click wins.
    void OpenChatFromSidebar(const std::string& path);
    void OpenPendingChat();
    // The sidebar's and the chat menu's delete: the Python sessions first, then the files.
    void DeleteConversations(const std::vector<std::string>& paths);
    const ThemeData& Theme() const;

    ChatDisplayCtrl* m_chatCtrl = nullptr;
    wxPanel* m_chatPanel = nullptr;
    CwScrollRail* m_chatRail = nullptr;
    CwScrollRail* m_inputRail = nullptr;
    ChatInputCtrl* m_input = nullptr;
    wxButton* m_sendButton = nullptr;
    wxButton* m_stopButton = nullptr;
    wxButton* m_attachButton = nullptr;
    wxButton* m_agentButton = nullptr;
    wxButton* m_settingsButton = nullptr;
    wxButton* m_newChatButton = nullptr;
    wxButton* m_sidebarToggleButton = nullptr;
    wxButton* m_aboutButton = nullptr;
    wxPanel* m_chipPanel = nullptr;
    wxWrapSizer* m_chipSizer = nullptr;
    wxBoxSizer* m_inputRowSizer = nullptr;
    wxBoxSizer* m_bodySizer = nullptr;
    wxBoxSizer* m_contentSizer = nullptr;
    wxPanel* m_headerPanel = nullptr;
    wxStaticText* m_titleLabel = nullptr;
    wxPanel* m_modelPill = nullptr;
    wxPanel* m_headerSeparator = nullptr;
    wxPanel* m_mainPanel = nullptr;
    wxPanel* m_composerPanel = nullptr;
    wxPanel* m_inputFramePanel = nullptr;
    wxPanel* m_resizeHandle = nullptr;
    std::unique_ptr<ConversationSidebar> m_sidebar;
    bool m_closing = false;
    wxStaticText* m_modelLabel = nullptr;
    wxStaticText* m_thinkingLabel = nullptr;
    wxStaticText* m_pillOpenBracket = nullptr;
    wxStaticText* m_pillCloseBracket = nullptr;
    StatusDot* m_statusDot = nullptr;
    wxStaticText* m_protocolLabel = nullptr;
    wxStaticText* m_contextMeter = nullptr;
    std::unique_ptr<ContextStatsController> m_contextStats;
    wxTimer m_delayedActionTimer;
    std::string m_delayedActionReason;
    std::string m_pendingChat; // a chat clicked while a reply ran, opened once the window is free
    bool m_pendingChatSaid = false; // the user was told it waits for the reply
    wxTimer m_pendingChatTimer;
    AliveToken m_alive;
    AppState* m_app = nullptr;
    ChatWindowState m_windowState; // what the controllers ask of the window, filled first
    std::unique_ptr<ChatRequestLauncher> m_launcher;
    std::unique_ptr<ChatDisplay> m_chatDisplay;
    std::unique_ptr<ReplyStallWatch> m_stallWatch; // goes before the launcher and the transcript
    std::unique_ptr<ChatHistory> m_chatHistory;
    ChatHistory* m_historySlot = nullptr; // what controllers follow when the conversation is replaced
    std::unique_ptr<ProjectPromptContext> m_promptContext; // follows m_historySlot
    std::unique_ptr<PendingAttachments> m_attachments;
    ModelService* m_modelService = nullptr;
    std::unique_ptr<ModelSwitcherView> m_switcherView; // the switcher's way to the header and transcript
    std::unique_ptr<ModelSwitcher> m_modelSwitcher;
    ModelWindowHooks m_modelWindowHooks; // tests stand in for the switcher's menus and dialogs
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ToolRunners> m_toolRunners;         // before the loop, which holds them
    std::unique_ptr<AgentSinkController> m_agentSink;   // likewise
    std::unique_ptr<AgentLoop> m_agentLoop;
    std::unique_ptr<SkillDesignController> m_skillDesign;
    std::unique_ptr<ProjectStatusStrip> m_projectStrip;
    std::unique_ptr<ProjectMenuController> m_projectMenus; // owns the project commands
    std::unique_ptr<ActivityStrip> m_activityStrip;
    std::unique_ptr<ComposerController> m_composer;
    std::unique_ptr<AttachmentController> m_attachmentController;
    bool m_agentMode = false;
    TurnPhase m_turnPhase = TurnPhase::Idle;
    wxTimer m_sessionTimer;
    std::unique_ptr<ReminderController> m_reminders;
    std::unique_ptr<ReplyStreamController> m_replyStream;
    std::unique_ptr<ToolResultController> m_toolResults;
    std::unique_ptr<NewChatController> m_newChat;
    std::unique_ptr<SettingsController> m_settings;
    std::unique_ptr<UpdateController> m_update;
    std::unique_ptr<BenchCommandController> m_bench;
    std::unique_ptr<SlashCommandController> m_slashCommands;
    wxSize m_minimumClientSize; // what UpdateMinimumSize last set
    std::unique_ptr<LocalModelHost> m_localModelHost; // before the controller that holds it
    std::unique_ptr<LocalModelService> m_modelServiceLink; // likewise
    std::unique_ptr<LocalModelSwitcher> m_switcherLink;    // likewise
    std::unique_ptr<LocalModelController> m_localModel;
    std::unique_ptr<SendHost> m_sendHost; // before the controller that holds it
    std::unique_ptr<SendCommands> m_sendCommands; // likewise
    std::unique_ptr<SendController> m_send;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // last: deferred calls check it
};
