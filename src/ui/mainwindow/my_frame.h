// MyFrame: the main window of one chat. Each window owns its conversation, transcript,
// controllers and timers, and shares only the application state and the process's model
// service (found through the installed AppContext). The window is a thin shell: layout in
// BuildMainLayout (my_frame.cpp), event wiring and the stream road in my_frame_events.cpp,
// composer and busy state in my_frame_composer.cpp, the agent loop's sink and the receipt
// check in my_frame_agent.cpp; display-free rules in src/mainwindow/.
// GUI thread only.
#pragma once

#include "agent/agent_events.h"
#include "agent/agent_loop.h"
#include "agent/agent_trace.h"
#include "conversation/chat_history.h"
#include "mainwindow/context_meter.h"
#include "app/post_event.h"
#include "mainwindow/composer_height.h"
#include "mainwindow/drop_importer.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/stream_coalescer.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_switcher.h"
#include "projects/project_prompt_context.h"
#include "tools/tool_call_stream_detector.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/activity_strip.h"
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
class BenchController;
class ChatDisplay;
class ContextHud;
class FireworksAnimation;
class GrepRunner;
class PythonRunner;
class PythonSessionManager;
class WaitExecutor;
class ProjectController;
class ProjectPrompts;
struct ProjectDialogHooks;
class WebFetchRunner;
class ToolResultController;
class SkillDesignController;
struct ContextSnapshot;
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
struct SettingsResult;
enum class FrameBusyKind;
struct ThemeData;

// Fixed ids of the window's timers and of the project and Skill menu commands.
enum MyFrameTimerId {
    kAnimationTimerId = 8000,
    kStreamTimerId = 8001,
    kReminderTimerId = 8002,
    kSessionTimerId = 8003,
    kProbeTimerId = 8004,
    kRetryTimerId = 8005,
};
enum class MyFrameCommandId : int {
    NewProject = 8100,
    AttachProject,
    OpenProjectFolder,
    OpenProjectsFolder,
    OpenProjectMd,
    AddSourceFiles,
    OpenSourcesFolder,
    NewWorkflow,
    NewWorkflowWithScript,
    OpenWorkflow,
    OpenWorkflowsFolder,
    DetachProject,
    DeleteProject,
    NewSkill,
    ImportSkill,
    ExportSkill,
    OpenSkill,
    OpenSkillsFolder, // 8117
};

// Stand-ins for the model switcher's modal menu and dialogs, set by tests.
struct ModelWindowHooks {
    std::function<std::string(const std::vector<ModelPickerEntry>&)> picker;
    std::function<bool(const std::string& question)> confirmSwitch;
    std::function<void(const std::function<bool(std::string&)>& eject)> modelManager;
    std::function<std::string()> firstRunDownloader; // the downloaded path, or ""
    std::function<std::string()> modelDownloader;    // the same, for the usual downloader
};

class MyFrame : public wxFrame, public AgentEventSink {
public:

    // Throws std::runtime_error when the application context is missing.
    MyFrame();
    ~MyFrame() override;

    bool IsBusy() const;
    FrameBusyKind BusyKind() const;
    void ApplyTheme();
    // The chat font on the transcript and the composer: the fixed-pitch face at ChatFontSize.
    void ApplyChatFontSize();

    // Composer and busy state.
    void SetBusy(bool busy);
    void SetApprovalPending(bool pending);
    void SetThinkingLevel(int level);
    void UpdateThinkingLabel();
    void BuildThinkingMenu(wxMenu& menu);
    void AppendThinkingSubmenu(wxMenu& menu);
    bool ModelRequiresReasoning() const;
    void OnAgentToggle();
    void RebuildAttachmentChips();
    wxImage GetAttachmentThumbnail(size_t index);
    // Each true when the file was attached.
    bool AttachImageFile(const std::string& path);
    bool AttachTextFile(const std::string& path);
    void OnAttachFiles();
    // The files chosen in the attach dialog, each routed by its kind; says what was refused.
    void AttachPickedFiles(const wxArrayString& paths);
    // Pastes (my_frame_paste.cpp): each true when the paste was handled here.
    bool PasteTextAsAttachment();
    bool AttachPastedText(const std::string& text);
    bool PasteClipboardImage();
    // Warnings of the paste road go here instead of a message box when set.
    std::function<void(const std::string&, const wxString&)> m_warningSinkForTesting;
    std::function<bool(const wxString&)> m_reminderPromptForTesting;
    // The reminder popup: true when the user chose to snooze.
    bool AskReminderSnooze(const wxString& text);
    // A new window 48 px right and down of this one; null when it could not be made.
    MyFrame* OpenNewWindow();
    // Dropped and picked documents (my_frame_drop.cpp): copied into the working folder.
    void InitializeDropImports();
    bool ImportDocument(const std::string& path, DroppedFileKind kind);
    // True when at least one of the files was taken.
    bool OnFilesDropped(const wxArrayString& files);

    // Stream road.
    void OnStreamDelta(wxCommandEvent& event);
    void OnStreamTimer();
    // One tick's worth of the gathered text (the rest follows on later ticks).
    void FlushStreamBuffer();
    // All of it at once (a save, Stop, a close); a held end of the reply is dropped or runs
    // on the next tick.
    void DrainStreamBuffer(bool dropHeldEnd);
    // At the reply's end: true when the event was taken to run after the last streamed text
    // is shown.
    bool HoldUntilStreamShown(wxCommandEvent& event);
    void DropHeldStreamEnd();
    void FlushStream(bool all);
    bool ShowStreamedText(const std::string& text);
    void ResetStreamBuffer();

    // Send road, replies and Stop (my_frame_send.cpp).
    void OnSend();
    void QueueForModelLoad(const std::string& modelPath);
    void AppendUserTurn(std::string text, bool hasAttachments);
    void StartModelRequest();
    void OnStop();
    void OnAssistantComplete(wxCommandEvent& event);
    void OnRequestFailed(wxCommandEvent& event);
    void OnRetryTimer(wxTimerEvent& event);
    // A local request the server refused as longer than its context: true when the model
    // is being reloaded with a context that fits (the request goes again once it is ready);
    // otherwise advice holds what the user can do.
    bool ReloadForContextOverflow(int promptTokens, std::string& advice);
    // The reloaded server is ready and its tool protocol known: the refused request again.
    void ResendAfterContextReload();
    bool IsContextReloadPending() const { return m_contextReloadPending; }
    // Every second: shows a due reminder, in one window of the process at a time
    // (my_frame_reminders.cpp).
    void OnReminderTimer(wxTimerEvent& event);
    // Answers the reminder popup instead of the modal dialog when set: true for "Snooze 10 min".
    void SetReminderPromptForTesting(std::function<bool(const wxString& text)> prompt) {
        m_reminderPromptForTesting = std::move(prompt);
    }

    // Slash and typed commands (my_frame_commands.cpp).
    // True when the text was a command and has been handled.
    bool HandleSlashCommand(const std::string& text, bool hasAttachments);
    void SetWorkingDirectory(const std::string& argument);
    void HandleTypedToolCommand(const std::string& toolName, const std::string& args);
    void ResolveApproval(bool approve, bool always);
    void OnAnimationTimer(wxTimerEvent& event);
    void StopAnimation();

    // Statistics files, the context meter and its popup (my_frame_stats.cpp).
    void AppendTurnStats(const ChatTurnStats& stats);
    void AppendCalibrationRecord(int64_t promptTokens);
    void ReadTurnStats();
    void ResetContextStats();
    int64_t EstimatePromptTokens(const ChatHistory& history, int windowTokens, bool* trimmed);
    ContextOccupancy ComputeContextOccupancy();
    ContextSnapshot MakeContextSnapshot();
    void RefreshContextMeter();
    std::function<void()> MakeOpenLogAction();
    void ToggleContextHud();
    void CloseContextHud();
    void RefreshContextHud();
    // The popup follows the window's activation (every 250 ms while it is open).
    void OnHudTimer();
    // After the title changed (a conversation opened, created, retitled or saved): the
    // project strip, the statistics of a conversation seen for the first time, the meter.
    void RefreshConversationStatus();

    // The agent loop's sink (my_frame_agent.cpp): only the loop calls these, through
    // OnAgentEvent, synchronously.
    void OnAgentEvent(const AgentEvent& event) override;
    void OnLoopBegin() override;
    void OnIterationBegin() override;
    void OnToolBlock(const ToolBlock& block, bool startExpanded) override;
    void OnApprovalRequired(const ToolBlock& block) override;
    void OnTurnComplete(const std::string& message) override;
    void OnLoopEnd(AgentEndReason reason, const std::string& message) override;
    void WriteAgentTrace(const AgentEvent& event);
    std::string MakeAgentTracePath();
    // Lists the final reply's hex values that nothing in the conversation or its tool
    // output folders backs; the file scan runs on a worker.
    void RunReceiptCheck();

    // Tool context and prompts of the conversation.
    void EnsureConversationFolderForChat();
    std::string ToolCwd();
    int EffectiveToolProtocol() const;
    std::string BuildChatSystemPrompt() const;
    std::string BuildAgentSystemPrompt(bool allowPlaceholderCwd);
    ToolContext BuildToolContext();

    // Model and server state.
    void OnModelServiceState(wxCommandEvent& event);
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);
    void OnProtocolDetected(wxThreadEvent& event);
    void ApplyToolProtocolIndicator(int protocol);
    bool PrewarmWorkingContext(const std::string& reason);

    // Queued prompt road.
    void ClearQueuedPrompt();
    void ClearQueuedPromptAndSkillDesign();
    bool IsSkillDraftRequest(long requestId) const;
    void SendQueuedPrompt();
    void OnProtocolProbeTimeout(wxTimerEvent& event);

    void RestoreComposerFocusDeferred();
    void FocusComposer();
    void OnSidebarToggle();
    // The project strip's eject: unloads the local model, or says why not.
    void EjectModelFromStrip();
    ProjectStatusStrip* GetProjectStrip() const { return m_projectStrip.get(); }
    ProjectController* GetProjectController() const { return m_projectController.get(); }

    // Projects and Skills (my_frame_projects.cpp). The menus open under anchor (the window's
    // origin when null) and are built anew each time.
    void RefreshProjectStrip();
    void ShowProjectMenu(wxWindow* anchor);
    void ShowSkillsMenu(wxWindow* anchor);
    void OnProjectFolderOpen();
    void OnProjectsFolderOpen();
    void OnProjectMdOpen();
    void OnSourcesFolderOpen();
    void OnWorkflowsFolderOpen();
    void OnProjectDelete();
    void OnSkillNew();
    void OnSkillImport();
    void OnSkillExport();
    void OnSkillOpen();
    void OnSkillsFolderOpen();
    // The Open Skill dialog's delete: true when the Skill folder at skills[index] was removed
    // (and the entry erased, so indexes follow the dialog's rows).
    bool DeleteListedSkill(wxWindow* dialog, std::vector<ProjectWorkflowInfo>& skills, int index,
                           const wxString& label);
    // The sidebar's context menus; actions are closures on the menu holding copies.
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor);
    void ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor);
    // Replaces the project and Skill commands' message boxes, dialogs and pop-up menus.
    void SetProjectDialogHooksForTesting(ProjectDialogHooks hooks);
    ActivityStrip* GetActivityStrip() const { return m_activityStrip.get(); }

    // Window actions (my_frame_actions.cpp). Each refuses while the window is busy.
    void OnNewChat();
    void OnSettings();
    // Applies an accepted settings dialog's record: model and server first, then the look.
    void ApplySettingsResult(const SettingsResult& result);
    void OnAbout();
    // Empty when an update may be installed now.
    wxString UpdateBlockReason() const;
    void InstallUpdate(const std::string& installerPath);
    // "/bench" with the text after it.
    void HandleBenchCommand(const std::string& argument);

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
    // New Skill: creates the starter Skill named name and opens its design session in this
    // chat; false with the reason shown when the Skill cannot be created.
    bool StartNewSkillDesign(const std::string& name);
    SkillDesignController* GetSkillDesign() const { return m_skillDesign.get(); }
    int CurrentRequestId() const { return m_requestId; }
    void SetCurrentRequestIdForTesting(int id) { m_requestId = id; }
    // Test seam: the retry timer waits the loop's delay times this factor (1 outside tests).
    void SetRetryDelayScaleForTesting(double scale) { m_retryDelayScale = scale; }
    bool IsClosing() const { return m_closing; }
    TurnPhase CurrentTurnPhase() const { return m_turnPhase; }
    bool AgentMode() const { return m_agentMode; }
    int InputAreaHeight() const { return m_inputAreaHeight; }
    int ComposerAutoHeight() const;
    wxPanel* GetResizeHandle() const { return m_resizeHandle; }
    // The resize handle's drag, by screen y (the handle's mouse closures call these).
    void OnResizeDragStart(int screenY);
    void OnResizeDragMove(int screenY);
    void OnResizeDragEnd();
    void OnResizeHandleReset();
    int AgentStepCap() const { return m_agentLoop->StepCap(); }
    AgentLoop* GetAgentLoop() const { return m_agentLoop.get(); }
    WaitExecutor* GetWaitExecutor() const { return m_waitExecutor.get(); }
    PythonRunner* GetPythonRunner() const { return m_pythonRunner.get(); }
    ToolWorkerRunner* GetToolWorker() const { return m_toolWorker.get(); }
    WebFetchRunner* GetWebFetchRunner() const { return m_webFetch.get(); }
    PythonSessionManager* GetPySessions() const { return m_pySessions.get(); }
    bool IsStreamTimerRunning() const { return m_streamTimer.IsRunning(); }
    std::string_view PendingStream() const { return m_streamCoalescer.Pending(); }
    int PendingStreamRequestId() const { return m_streamCoalescer.PendingRequestId(); }
    // Counts transcript writes of streamed text (one per flush that shows something).
    int StreamFlushCount() const { return m_streamFlushes; }
    // The most streamed text one transcript write has shown, in bytes.
    size_t LargestStreamFlush() const { return m_largestStreamFlush; }
    // The reply ended while streamed text was still to be shown; its end runs after it.
    bool IsStreamEndHeld() const { return m_heldStreamEnd.event != nullptr; }
    bool IsDelayedActionTimerRunning() const { return m_delayedActionTimer.IsRunning(); }
    bool IsPromptQueued() const { return m_queuedPromptPending; }
    int ToolProtocol() const { return m_toolProtocol; } // ToolProtocol
    const ChatTurnStats& LastReplyStats() const { return m_lastReplyStats; }
    const std::vector<ChatTurnStats>& TurnStatsRows() const { return m_turnStatsRows; }
    ToolResultController* GetToolResults() const { return m_toolResults.get(); }
    ContextHud* GetContextHud() const { return m_contextHud; }
    wxStaticText* GetContextMeter() const { return m_contextMeter; }
    bool IsAnimationRunning() const { return m_fireworks != nullptr; }
    // Empty while no agent trace file is open.
    const std::string& AgentTracePath() const { return m_agentTrace.Path(); }
    int ReceiptChecksInFlight() const { return m_receiptChecksInFlight; }
    const std::string& DeferredModelSwitch() const { return m_deferredModelSwitch; }
    void SetDeferredModelSwitchForTesting(const std::string& modelId) { m_deferredModelSwitch = modelId; }
    // Replaces the model picker, the "Model Switch" question, the model manager and the
    // first-run downloader; a hook left empty opens the real one.
    void SetModelWindowHooksForTesting(ModelWindowHooks hooks) { m_modelWindowHooks = std::move(hooks); }

private:
    // Construction steps, in this order.
    void InitializeCoreServices();
    void BindMenuCommands();
    void BuildMainLayout();
    void InitializeChatDisplayAndDropImports();
    void CreateControllersAndCallbacks();
    void BindFrameEvents();
    void InstallInputIntegrations();
    void FinishStartup();

    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    // Fits the composer to its text (FitComposerHeight); runs on every text change.
    void OnInputTextChanged();
    void RelayoutComposer();
    // The smallest size at which the header, the transcript and the composer stay usable with
    // the sidebar as it is; a window below it grows to it. Asked again whenever one of them
    // changes what it needs.
    void UpdateMinimumSize();
    void BindInputResizeHandle();
    void ShowWarning(const std::string& text, const wxString& caption);
    // Sets the manual composer height and saves it when it differs from the saved one.
    void StoreInputAreaHeight(int height);
    void BindIconHover(wxButton* button, bool enableHover);
    void SetPillHover(bool hovered);
    void ShowThinkingMenu();
    void OnActivityStarted(int waitSeconds, int limitSeconds, const std::string& title, const std::string& reason);
    void OnActivityEnded();
    void OnReceiptCheckDone(wxCommandEvent& event);
    void ForgetRegistryEntries();
    // A closing window's tool runs have no one to report to: their workers stop now.
    void CancelToolRuns();
    ConversationSidebar::Callbacks MakeSidebarCallbacks();
    // The sidebar's and the chat menu's delete: the Python sessions first, then the files.
    void DeleteConversations(const std::vector<std::string>& paths);
    void CreateProjectController();
    void PopupAt(wxWindow* anchor, wxMenu& menu, bool atMouse);
    bool HasProjectAttached() const;
    // The notice and box of a project command without a project; withNotice adds the notice.
    void ReportNoProject(bool withNotice);
    bool WindowModelActive() const;
    bool ConversationModelReady() const;
    bool MayStart() const;
    std::string RequestModelId() const;
    SendSituation CurrentSendSituation(const std::string& text) const;
    void ParkQueuedPrompt(const std::string& modelPath);
    void ReleaseRequest();
    std::string StatsFolder();
    void SaveGeneratedImages(const std::vector<std::string>& images);
    bool LogPrewarmNotStarted(const std::string& reason, const std::string& explanation);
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
    std::map<std::string, wxImage> m_thumbnailCache;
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
    int m_inputAreaHeight = 0;
    int m_savedInputAreaHeight = 0;
    bool m_resizeDragging = false;
    int m_dragStartY = 0;
    int m_dragStartHeight = 0;
    int m_dragAutoHeight = 0;
    std::unique_ptr<ConversationSidebar> m_sidebar;
    bool m_closing = false;
    wxStaticText* m_modelLabel = nullptr;
    wxStaticText* m_thinkingLabel = nullptr;
    wxStaticText* m_pillOpenBracket = nullptr;
    wxStaticText* m_pillCloseBracket = nullptr;
    StatusDot* m_statusDot = nullptr;
    wxStaticText* m_protocolLabel = nullptr;
    int m_toolProtocol = kToolProtocolUndecided;
    wxStaticText* m_contextMeter = nullptr;
    wxTimer m_hudTimer;
    ContextHud* m_contextHud = nullptr;
    bool m_meterHovered = false;
    wxString m_meterLabelCache;
    wxString m_meterTooltipCache;
    std::string m_lastConversationKey; // what refreshConversationStatus saw last
    wxTimer m_delayedActionTimer;
    std::string m_delayedActionReason;
    AliveToken m_alive;
    int m_requestId = 0;
    AppState* m_app = nullptr;
    std::unique_ptr<ChatRequestLauncher> m_launcher;
    std::unique_ptr<ChatDisplay> m_chatDisplay;
    std::unique_ptr<ChatHistory> m_chatHistory;
    ChatHistory* m_historySlot = nullptr; // what controllers follow when the conversation is replaced
    std::unique_ptr<ProjectPromptContext> m_promptContext; // follows m_historySlot
    std::unique_ptr<PendingAttachments> m_attachments;
    ModelService* m_modelService = nullptr;
    std::unique_ptr<ModelSwitcherView> m_switcherView; // the switcher's way to the header and transcript
    std::unique_ptr<ModelSwitcher> m_modelSwitcher;
    ModelWindowHooks m_modelWindowHooks; // tests stand in for the switcher's menus and dialogs
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ToolWorkerRunner> m_toolWorker;     // before the loop, which holds it
    std::unique_ptr<CmdRunner> m_cmdRunner;             // likewise
    std::unique_ptr<PythonRunner> m_pythonRunner;       // likewise
    std::unique_ptr<PythonSessionManager> m_pySessions; // likewise
    std::unique_ptr<GrepRunner> m_grepRunner;           // the same
    std::unique_ptr<WaitExecutor> m_waitExecutor;       // the same
    std::unique_ptr<WebFetchRunner> m_webFetch;         // the same
    std::unique_ptr<AgentLoop> m_agentLoop;
    std::unique_ptr<SkillDesignController> m_skillDesign;
    std::unique_ptr<ProjectStatusStrip> m_projectStrip;
    std::unique_ptr<ProjectPrompts> m_projectPrompts;
    std::unique_ptr<ProjectController> m_projectController;
    std::unique_ptr<ActivityStrip> m_activityStrip;
    DropImporter m_dropImporter;
    int m_activityGeneration = 0;
    std::string m_deferredModelSwitch;
    bool m_agentMode = false;
    bool m_queuedPromptPending = false;
    bool m_protocolProbePending = false;
    bool m_contextReloadPending = false; // a refused request waits for the reloaded model
    bool m_contextReloadUsed = false;    // this user turn reloaded for its context once
    std::string m_queuedModel;
    wxTimer m_probeTimer;
    wxTimer m_retryTimer;
    int m_retrySerial = 0; // the loop's retry serial when the timer was started
    double m_retryDelayScale = 1.0;
    ToolCallStreamDetector m_streamDetector;
    size_t m_shownVisibleLength = 0;
    TurnPhase m_turnPhase = TurnPhase::Idle;
    wxTimer m_animationTimer;
    wxTimer m_sessionTimer;
    wxTimer m_streamTimer;
    StreamCoalescer m_streamCoalescer;
    wxTimer m_reminderTimer;
    int m_streamFlushes = 0;
    size_t m_largestStreamFlush = 0;
    struct HeldStreamEnd {
        std::unique_ptr<wxCommandEvent> event;
        std::unique_ptr<AssistantCompletePayload> payload;
    } m_heldStreamEnd;
    ConversationWorkFolders m_workFolders;
    int64_t m_reportedPromptTokens = -1;
    int64_t m_tokensSinceReport = 0;
    bool m_reportedExact = false;
    int64_t m_reportRevision = 0;
    int64_t m_estimatedPromptTokens = 0;
    bool m_estimateTrimmed = false;
    const ChatHistory* m_estimateHistory = nullptr;
    int64_t m_estimateRevision = 0;
    RequestStats m_lastRequestMakeup;
    ChatTurnStats m_lastReplyStats;
    std::vector<ChatTurnStats> m_turnStatsRows;
    std::string m_calibrationHeaderPath; // the ctx_calibration.tsv whose header is confirmed
    std::unique_ptr<FireworksAnimation> m_fireworks;
    std::unique_ptr<ToolResultController> m_toolResults;
    std::unique_ptr<BenchController> m_bench; // created by the first /bench
    AgentTraceWriter m_agentTrace;
    int m_receiptChecksInFlight = 0;
    wxSize m_minimumClientSize; // what UpdateMinimumSize last set
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // last: deferred calls check it
};
