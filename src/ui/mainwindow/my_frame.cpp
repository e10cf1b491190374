// Construction, layout, theme and the close handler of the main window.
#include "ui/mainwindow/my_frame.h"

#include "app/fonts.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/themed_icons.h"
#include "app/themes.h"
#include "ui/widgets/window_state.h"
#include "app/text_utils.h"
#include "connections/secrets_store.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/bench_controller.h"
#include "mainwindow/composer_height.h"
#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/process/python_session_manager.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_worker.h"
#include "tools/web/web_fetch_tool.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/composer_widgets.h"
#include "mainwindow/frame_logic.h"
#include "ui/mainwindow/header_bar.h"
#include "models/model_switcher.h"
#include "tools/tool_paths.h"
#include "transcript/pending_attachments.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/mainwindow/context_hud.h"
#include "ui/mainwindow/tool_result_controller.h"
#include "ui/projects/project_controller.h"
#include "ui/projects/project_prompts.h"
#include "mainwindow/fireworks_animation.h"

#include "ui/models/model_downloader_dialog.h"
#include "ui/models/model_manager_dialog.h"
#include "ui/projects/skill_design_controller.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/fileconf.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

// What the model switcher shows, written into this window's header and transcript.
class FrameSwitcherView : public ModelSwitcherView {
public:
    FrameSwitcherView(wxWindow* frame, ChatDisplay* display, StatusDot* dot, wxStaticText* label,
                      const ThemeData* theme, const ModelWindowHooks* hooks)
        : m_frame(frame), m_display(display), m_dot(dot), m_label(label), m_theme(theme), m_hooks(hooks) {}
    void AppendNotice(const std::string& text) override { m_display->AppendSystemMessage(text); }
    void InsertNoticeAboveActive(const std::string& text) override {
        m_display->InsertSystemMessageAboveActive(text);
    }
    void SetStatusDotLit(bool lit) override {
        m_dot->m_ready = lit;
        m_dot->Refresh();
    }
    void ShowModelPillText(const std::string& text) override {
        // No model known yet: the pill keeps saying it is loading.
        if (text.empty()) return;
        const wxString label = wxString::FromUTF8(text);
        if (m_label->GetLabel() == label) return;
        m_label->SetLabel(label);
        m_label->InvalidateBestSize();
        // The label takes the width of the name as far as the header has room; the whole
        // name stays in the tooltip.
        m_label->SetToolTip(label);
        if (wxWindow* pill = m_label->GetParent()) {
            pill->SetToolTip(label);
            if (pill->GetParent()) RefitHeaderBar(pill->GetParent());
        }
    }

    std::string ShowModelPicker(const std::vector<ModelPickerEntry>& entries,
                                const std::function<void(wxMenu&)>& extend) override {
        if (entries.empty()) return {};
        if (m_hooks->picker) return m_hooks->picker(entries);
        wxMenu menu;
        std::map<int, std::string> ids; // a copy: a list change while the menu is open shifts nothing
        for (const ModelPickerEntry& e : entries) {
            if (e.separatorBefore) menu.AppendSeparator();
            const int id = wxWindow::NewControlId();
            menu.AppendCheckItem(id, wxString::FromUTF8(e.text))->Check(e.checked);
            ids[id] = e.modelId;
        }
        if (extend) {
            menu.AppendSeparator();
            extend(menu);
        }
        std::string chosen;
        // The window's own items keep their handlers: this one only notes a model entry.
        menu.Bind(wxEVT_MENU, [&](wxCommandEvent& event) {
            auto it = ids.find(event.GetId());
            if (it == ids.end()) {
                event.Skip();
                return;
            }
            chosen = it->second;
        });
        wxWindow* pill = m_label->GetParent();
        if (!pill) return {};
        wxPoint at = m_frame->ScreenToClient(pill->GetScreenPosition());
        at.y += pill->GetSize().GetHeight();
        m_frame->PopupMenu(&menu, at);
        for (const auto& [id, model] : ids) wxWindow::UnreserveControlId(id);
        return chosen;
    }

    bool ConfirmModelSwitch(const std::string& question) override {
        if (m_hooks->confirmSwitch) return m_hooks->confirmSwitch(question);
        return wxMessageBox(wxString::FromUTF8(question), "Model Switch", wxYES_NO | wxICON_WARNING, m_frame) == wxYES;
    }

    void OpenModelManager(const std::string& loadedPath, const std::string& currentModel,
                          const std::function<bool(std::string&)>& eject) override {
        if (m_hooks->modelManager) {
            m_hooks->modelManager(eject);
            return;
        }
        ModelManagerDialog dialog(m_frame, m_theme, loadedPath, currentModel, eject);
        dialog.ShowModal();
    }

    bool ShowFirstRunDownloader(std::string& path) override {
        return ShowDownloader(true, m_hooks->firstRunDownloader, path);
    }
    bool ShowModelDownloader(std::string& path) override {
        return ShowDownloader(false, m_hooks->modelDownloader, path);
    }

private:
    bool ShowDownloader(bool firstRun, const std::function<std::string()>& hook, std::string& path) {
        path.clear();
        if (hook) {
            path = hook();
            return true;
        }
        ModelDownloaderDialog dialog(m_frame, m_theme, firstRun);
        if (dialog.ShowModal() == wxID_OK) path = dialog.DownloadedModelPath();
        return true;
    }

    wxWindow* m_frame;
    ChatDisplay* m_display;
    StatusDot* m_dot;
    wxStaticText* m_label;
    const ThemeData* m_theme;
    const ModelWindowHooks* m_hooks;
};

// The window's title bar and those of the dialogs nobody themes follow the theme.
void FollowThemeInTitleBars(wxTopLevelWindow* frame, const ThemeData& theme) {
    const bool dark = theme.name != "light";
    ApplyDarkTitleBarByDefault(dark);
    ApplyDarkTitleBar(frame, dark);
}

} // namespace

MyFrame::MyFrame() : wxFrame(nullptr, wxID_ANY, "Coralwing", wxDefaultPosition, wxSize(1100, 700)) {
    InitializeCoreServices();
    SetBackgroundColour(Theme().window_bg);
    // Each paint of the frame's background asks it for its font and text colour; a top-level
    // window that has none of its own asks the toolkit's style machinery every time, and the
    // frame paints along with the transcript on every streamed line. Children do not inherit
    // these (the same values either way).
    SetOwnFont(GetFont());
    SetOwnForegroundColour(GetForegroundColour());
    FollowThemeInTitleBars(this, Theme());
    BindMenuCommands();
    BuildMainLayout();
    InitializeChatDisplayAndDropImports();
    CreateControllersAndCallbacks();
    BindFrameEvents();
    InstallInputIntegrations();
    FinishStartup();
}

MyFrame::~MyFrame() {
    ClearAliveToken(m_alive);
    FreeQueuedPayloads(*this);
    CancelToolRuns();
    if (m_modelService) m_modelService->DetachFrameSink(this);
    ForgetRegistryEntries();
    // Timers owned by the window stop before the members they touch go.
    m_streamTimer.Stop();
    m_probeTimer.Stop();
    m_delayedActionTimer.Stop();
    m_hudTimer.Stop();
    m_animationTimer.Stop();
}

const ThemeData& MyFrame::Theme() const { return m_app->theme; }

void MyFrame::CancelToolRuns() {
    // A command's process tree ends with its cancel flag.
    if (m_cmdRunner) m_cmdRunner->cancel->store(true);
    if (m_pythonRunner) m_pythonRunner->cancel->store(true);
    if (m_grepRunner) m_grepRunner->cancel->store(true);
    if (m_toolWorker) m_toolWorker->cancel->store(true);
    if (m_pySessions) m_pySessions->Shutdown();
    // A fetch's socket is shut down now.
    if (m_webFetch) m_webFetch->CancelFetch();
}

void MyFrame::ForgetRegistryEntries() {
    if (AppContext* context = GetAppContext()) context->windowConversationKeys.erase(this);
}

void MyFrame::InitializeCoreServices() {
    AppContext* context = GetAppContext();
    if (!context || !context->appState) throw std::runtime_error("The application state is not available.");
    m_alive = MakeAliveToken();
    m_requestId = 0;
    m_app = context->appState;
    m_workFolders.SetLogger(m_app->logger);
    m_launcher = std::make_unique<ChatRequestLauncher>(this, m_alive);
    m_launcher->HandOverStreamText();
    m_chatHistory = std::make_unique<ChatHistory>();
    m_historySlot = m_chatHistory.get();
    m_promptContext = std::make_unique<ProjectPromptContext>(&m_historySlot);
    m_attachments = std::make_unique<PendingAttachments>();

    m_probeTimer.SetOwner(this, kProbeTimerId);
    m_retryTimer.SetOwner(this, kRetryTimerId);
    m_animationTimer.SetOwner(this, kAnimationTimerId);
    m_sessionTimer.SetOwner(this, kSessionTimerId);
    m_streamTimer.SetOwner(this, kStreamTimerId);
    m_reminderTimer.SetOwner(this, kReminderTimerId);

    m_streamDetector.Reset();
    m_shownVisibleLength = 0;
    m_turnPhase = TurnPhase::Idle;
    m_agentMode = m_app->agent_default_on;

    m_modelService = context->modelService;
    if (m_modelService) {
        m_modelService->AttachFrameSink(this, m_alive, [this] { return BusyKind(); });
    }
}

FrameBusyKind MyFrame::BusyKind() const {
    return ClassifyFrameBusy(IsBusy(), m_modelSwitcher != nullptr,
                             m_modelSwitcher ? m_modelSwitcher->Selection() : std::string(),
                             m_modelService ? m_modelService->GetCurrentModel() : std::string());
}

bool MyFrame::IsBusy() const {
    if (m_turnPhase != TurnPhase::Idle) return true;
    if (m_bench && m_bench->IsRunning()) return true;
    if (m_conversations && m_conversations->IsSaveFailureRecoveryOpen()) return true;
    return m_agentLoop && m_agentLoop->IsTurnInProgress();
}

void MyFrame::BuildMainLayout() {
    const ThemeData& theme = Theme();
    auto* root = new wxBoxSizer(wxVERTICAL);

    const HeaderBarWidgets header = BuildHeaderBar(this, root, theme);
    m_headerPanel = header.panel;
    m_titleLabel = header.title;
    m_modelPill = header.modelPill;
    m_pillOpenBracket = header.pillOpen;
    m_modelLabel = header.modelLabel;
    m_pillCloseBracket = header.pillClose;
    m_statusDot = header.statusDot;
    m_protocolLabel = header.protocolBadge;
    m_thinkingLabel = header.thinkingLabel;
    m_contextMeter = header.contextMeter;
    m_sidebarToggleButton = header.sidebarToggle;
    m_newChatButton = header.newChatButton;
    m_settingsButton = header.settingsButton;
    m_aboutButton = header.aboutButton;
    m_headerSeparator = header.divider;

    ProjectStatusStripCallbacks strip;
    strip.projectMenu = [this](wxWindow* anchor) { ShowProjectMenu(anchor); };
    strip.skillsMenu = [this](wxWindow* anchor) { ShowSkillsMenu(anchor); };
    strip.ejectModel = [this] { EjectModelFromStrip(); };
    m_projectStrip = std::make_unique<ProjectStatusStrip>(this, theme, std::move(strip));
    root->Add(m_projectStrip->m_root, 0, wxEXPAND, 0);

    m_bodySizer = new wxBoxSizer(wxHORIZONTAL);
    root->Add(m_bodySizer, 1, wxEXPAND, 0);

    m_sidebar = std::make_unique<ConversationSidebar>(this, theme, MakeSidebarCallbacks(),
                                                      m_app->LoadCollapsedProjects());
    long sidebarWidth = -1;
    {
        SettingsConfig config = OpenSettingsConfig();
        config->Read("SidebarWidth", &sidebarWidth, -1L);
    }
    m_sidebar->m_root->SetMinSize(wxSize(ClampSidebarWidth(static_cast<int>(sidebarWidth)), -1));
    m_bodySizer->Add(m_sidebar->m_root, 0, wxEXPAND, 0);

    m_mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_mainPanel->SetBackgroundColour(theme.window_bg);
    m_bodySizer->Add(m_mainPanel, 1, wxEXPAND, 0);

    m_contentSizer = new wxBoxSizer(wxVERTICAL);
    auto* chatRow = new wxBoxSizer(wxHORIZONTAL);
    m_chatPanel = new wxPanel(m_mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_chatPanel->SetBackgroundColour(theme.window_bg);
    m_chatCtrl = new ChatDisplayCtrl(m_chatPanel, wxID_ANY, wxEmptyString);
    m_chatCtrl->SetBackgroundColour(theme.window_bg);
    m_chatCtrl->SetForegroundColour(theme.text);
    m_chatCtrl->BeginSuppressUndo();
    // The narrowest and lowest transcript that still reads as one: the window's minimum
    // size is built around it (UpdateMinimumSize).
    m_chatPanel->SetMinSize(FromDIP(wxSize(320, 120)));
    chatRow->Add(m_chatPanel, 1, wxEXPAND, 0);
    m_chatRail = new CwScrollRail(m_mainPanel, m_chatPanel, m_chatCtrl, m_chatCtrl,
                                  [this]() -> const ThemeData& { return Theme(); });
    m_chatRail->SetTrackColour(&ThemeData::window_bg);
    m_chatRail->SetOnScrolled([this] {
        if (m_chatCtrl) m_chatCtrl->NotifyViewportChangedSoon();
    });
    chatRow->Add(m_chatRail, 0, wxEXPAND, 0);
    m_contentSizer->Add(chatRow, 1, wxEXPAND | wxLEFT, 8);

    m_activityStrip = std::make_unique<ActivityStrip>(this, m_mainPanel, theme);
    m_contentSizer->Add(m_activityStrip->m_panel, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    const ComposerWidgets composer = BuildComposer(m_mainPanel, m_contentSizer, theme);
    m_composerPanel = composer.panel;
    m_resizeHandle = composer.resizeHandle;
    m_input = composer.input;
    m_sendButton = composer.sendButton;
    m_stopButton = composer.stopButton;
    m_attachButton = composer.attachButton;
    m_inputRowSizer = composer.rowSizer;
    m_inputFramePanel = composer.textArea;
    m_chipPanel = composer.chipPanel;
    m_chipSizer = composer.chipSizer;

    m_inputRail = new CwScrollRail(composer.textArea, composer.clip, m_input, nullptr,
                                   [this]() -> const ThemeData& { return Theme(); });
    m_inputRail->SetNativeScrollTarget(m_input);
    m_inputRail->SetTrackColour(&ThemeData::input_bg);
    composer.clipSizer->Add(m_inputRail, 0, wxEXPAND, 0);

    m_attachments->logger = m_app->logger;
    m_attachments->onChanged = [this] { RebuildAttachmentChips(); };

    m_agentButton = new wxButton(m_composerPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(44, 46),
                                 wxBORDER_NONE);
    ApplyAgentButtonTheme(m_agentButton, theme, m_agentMode);
    m_agentButton->SetToolTip("Agent mode: when ON, the model can call tools (read, ls, open, grep, pwd, "
                              "powershell) to answer your questions.  Click to toggle.");
    auto* agentColumn = new wxBoxSizer(wxVERTICAL);
    agentColumn->Add(m_agentButton, 0, wxBOTTOM,
                     SendButtonBottomPad(m_attachButton->GetSize().y, m_agentButton->GetSize().y));
    size_t attachIndex = 0;
    bool found = false;
    for (size_t i = 0; i < m_inputRowSizer->GetItemCount(); ++i) {
        if (m_inputRowSizer->GetItem(i)->GetWindow() == m_attachButton) {
            attachIndex = i;
            found = true;
            break;
        }
    }
    wxASSERT_MSG(found, "BuildMainLayout: attach button not found in input sizer");
    if (found)
        m_inputRowSizer->Insert(attachIndex + 1, agentColumn, 0, wxALIGN_BOTTOM | wxLEFT, 4);
    else
        m_inputRowSizer->Add(agentColumn, 0, wxALIGN_BOTTOM | wxLEFT, 4);

    m_mainPanel->SetSizer(m_contentSizer);
    SetSizer(root);

    long inputHeight = 0;
    {
        SettingsConfig config = OpenSettingsConfig();
        config->Read("InputAreaHeight", &inputHeight, 0L);
    }
    m_savedInputAreaHeight = static_cast<int>(inputHeight);
    m_inputAreaHeight = InputAreaHeightFromSetting(static_cast<int>(inputHeight));
    BindInputResizeHandle();
    // A stored manual height waits for a text of two or more lines; fitting the empty
    // composer now would drop it.
    if (m_inputAreaHeight <= 0) OnInputTextChanged();
}

void MyFrame::DeleteConversations(const std::vector<std::string>& paths) {
    // The kernels of these conversations end even when the deletion is then declined.
    if (m_pySessions)
        for (const std::string& path : paths)
            m_pySessions->ResetSession(JoinPath(ResolveConversationFolder(path), "Workspace"));
    if (m_conversations) m_conversations->DeleteConversations(paths);
}

ConversationSidebar::Callbacks MyFrame::MakeSidebarCallbacks() {
    ConversationSidebar::Callbacks cb;
    cb.openConversation = [this](const std::string& path) {
        if (m_conversations) m_conversations->LoadConversation(path);
    };
    cb.newChat = [this] { OnNewChat(); };
    cb.newWindow = [this] { OpenNewWindow(); };
    cb.deleteConversations = [this](const std::vector<std::string>& paths) { DeleteConversations(paths); };
    cb.dropFiles = [this](const wxArrayString& files) { OnFilesDropped(files); };
    cb.isBusy = [this] { return IsBusy(); };
    cb.sidebarWidthChanged = [this](int width) {
        // Through the one settings object: a second one would be overwritten by its next flush.
        SettingsConfig config = OpenSettingsConfig();
        config->Write("SidebarWidth", static_cast<long>(width));
        config.Flush();
        UpdateMinimumSize();
    };
    cb.collapsedProjectsChanged = [this](const std::vector<std::string>& ids) { m_app->SaveCollapsedProjects(ids); };
    cb.showChatContextMenu = [this](const std::vector<std::string>& paths, wxWindow* anchor) {
        ShowSidebarChatContextMenu(paths, anchor);
    };
    cb.showProjectHeaderContextMenu = [this](const std::string& projectId, wxWindow* anchor) {
        ShowSidebarProjectHeaderContextMenu(projectId, anchor);
    };
    cb.moveChatsToProject = [this](const std::vector<std::string>& paths, const std::string& projectId) {
        if (m_projectController)
            m_projectController->MoveChatsToProject(paths, projectId);
    };
    return cb;
}

void MyFrame::InitializeChatDisplayAndDropImports() {
    ApplyChatFontSize();
    m_chatDisplay = std::make_unique<ChatDisplay>(m_chatCtrl);
    m_chatDisplay->ApplyTheme(Theme());
    // A path the transcript shows resolves exactly as a read-only tool resolves it.
    m_chatDisplay->displayPath = [this](const std::string& path) {
        if (!m_chatHistory) return path;
        return ResolveReadablePath(path, ToolCwd(), m_chatHistory->m_projectRoot, nullptr);
    };
    m_chatDisplay->onToolBlockStarted = [this](const ToolBlock& block) {
        OnActivityStarted(block.waitSeconds, block.limitSeconds, block.title, block.waitReason);
    };
    m_chatDisplay->onActivityEnded = [this] { OnActivityEnded(); };
    m_chatDisplay->onApprovalChoice = [this](ChatDisplay::ApprovalChoice choice) {
        switch (choice) {
        case ChatDisplay::ApprovalChoice::AllowOnce:
            ResolveApproval(true, false);
            break;
        case ChatDisplay::ApprovalChoice::AllowAlways:
            ResolveApproval(true, true);
            break;
        case ChatDisplay::ApprovalChoice::Deny:
            ResolveApproval(false, false);
            break;
        }
    };
    InitializeDropImports();
}

void MyFrame::CreateControllersAndCallbacks() {
    const ThemeData& theme = Theme();
    m_statusDot->m_readyColour = theme.accent;
    m_statusDot->m_idleColour = theme.text_muted;
    m_statusDot->Refresh();

    m_toolWorker = std::make_unique<ToolWorkerRunner>();
    m_toolWorker->owner = this;
    m_toolWorker->aliveToken = m_alive;
    m_cmdRunner = std::make_unique<CmdRunner>(this, m_alive, std::make_shared<std::atomic<bool>>(false),
                                              std::make_shared<std::atomic<bool>>(false),
                                              m_app ? m_app->GetSecretsStore() : nullptr);
    m_pythonRunner = std::make_unique<PythonRunner>(this, m_alive, std::make_shared<std::atomic<bool>>(false),
                                                    std::make_shared<std::atomic<bool>>(false),
                                                    m_app ? m_app->GetSecretsStore() : nullptr);
    PySessionManagerOptions sessions;
    // The kernel gets the environment the runners give: none of the variables a key refers to.
    sessions.hiddenEnvironment = [this] {
        const SecretsStore* secrets = m_app ? m_app->GetSecretsStore() : nullptr;
        return secrets ? secrets->EnvReferenceNames() : std::vector<std::string>();
    };
    m_pySessions = std::make_unique<PythonSessionManager>(this, m_alive, std::move(sessions));
    m_grepRunner = std::make_unique<GrepRunner>();
    m_grepRunner->owner = this;
    m_grepRunner->alive = m_alive;
    m_waitExecutor = std::make_unique<WaitExecutor>(this, m_alive);
    m_webFetch = std::make_unique<WebFetchRunner>(this, m_alive);
    // The loop's callbacks come with the window's controllers.
    m_agentLoop = std::make_unique<AgentLoop>(&m_historySlot, this, m_app, m_grepRunner.get(), m_cmdRunner.get(),
                                              m_pythonRunner.get(), m_pySessions.get(), m_webFetch.get(),
                                              m_toolWorker.get(), m_waitExecutor.get());
    long steps = m_app->agent_max_tool_steps;
    m_agentLoop->SetStepCap(ClampAgentToolSteps(static_cast<int>(steps)));

    m_switcherView = std::make_unique<FrameSwitcherView>(this, m_chatDisplay.get(), m_statusDot, m_modelLabel,
                                                         &m_app->theme, &m_modelWindowHooks);
    m_modelSwitcher = std::make_unique<ModelSwitcher>(m_modelService, m_app,
                                                      m_modelService ? m_modelService->GetServer() : nullptr,
                                                      m_switcherView.get(), &m_historySlot, m_attachments.get(), this);
    ConversationController::Services services;
    services.frame = this;
    services.alive = m_alive;
    services.appState = m_app;
    services.context = GetAppContext();
    services.history = &m_chatHistory;
    services.historySlot = &m_historySlot;
    services.display = m_chatDisplay.get();
    services.attachments = m_attachments.get();
    services.sidebar = m_sidebar.get();
    services.modelSwitcher = m_modelSwitcher.get();
    services.statusDot = m_statusDot;
    services.modelService = m_modelService;
    m_conversations = std::make_unique<ConversationController>(std::move(services));

    ModelSwitcher::Callbacks switcher;
    switcher.isBusy = [this] { return IsBusy(); };
    switcher.saveConversation = [this] { m_conversations->SaveCurrentConversation(true, false, true); };
    switcher.updateWindowTitle = [this] { m_conversations->UpdateWindowTitle(); };
    switcher.toolProtocolChanged = [this](int protocol) {
        m_toolProtocol = protocol;
        if (m_protocolLabel) ApplyToolProtocolIndicator(protocol);
    };
    switcher.extendModelMenu = [this](wxMenu& menu) { AppendThinkingSubmenu(menu); };
    m_modelSwitcher->SetCallbacks(std::move(switcher));

    ConversationController::Callbacks conversations;
    conversations.isBusy = [this] { return IsBusy(); };
    conversations.refreshConversationStatus = [this] { RefreshConversationStatus(); };
    conversations.resetTransientState = [this] { ClearQueuedPromptAndSkillDesign(); };
    conversations.flushStreamedText = [this] { DrainStreamBuffer(false); };
    m_conversations->SetCallbacks(std::move(conversations));

    AgentLoop::Callbacks loop;
    loop.sendRequest = [this](const std::string&, const std::string& requestJson, unsigned long requestId) {
        // The model id is the loop's guess: the request goes to what the switcher resolves.
        const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
        if (m_chatHistory) {
            m_chatHistory->m_reasoningDialect = target.reasoning_dialect;
            m_chatHistory->m_responsesMode = target.is_responses;
        }
        if (target.is_local)
            CancelProtocolProbes(); // the server's one slot is the turn's now
        return m_launcher->Start(target, requestJson, static_cast<int>(requestId));
    };
    loop.buildToolContext = [this] { return BuildToolContext(); };
    loop.buildSystemPrompt = [this] { return BuildAgentSystemPrompt(false); };
    loop.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    loop.toolProtocol = [this] { return EffectiveToolProtocol(); };
    loop.currentModelId = [this] { return m_modelSwitcher ? m_modelSwitcher->EffectiveModelId() : std::string(); };
    m_agentLoop->SetCallbacks(std::move(loop));

    m_toolResults = std::make_unique<ToolResultController>(m_chatDisplay.get(), &m_historySlot, m_agentLoop.get(),
                                                           m_conversations.get());
    ToolResultController::Callbacks results;
    results.setBusy = [this](bool busy) { SetBusy(busy); };
    results.isClosing = [this] { return m_closing; };
    m_toolResults->SetCallbacks(std::move(results));

    SkillDesignController::Services design;
    design.history = &m_historySlot;
    design.display = m_chatDisplay.get();
    design.app = m_app;
    design.launcher = m_launcher.get();
    design.switcher = m_modelSwitcher.get();
    design.modelService = m_modelService;
    design.conversations = m_conversations.get();
    m_skillDesign = std::make_unique<SkillDesignController>(design);
    SkillDesignController::Callbacks designCallbacks;
    designCallbacks.isBusy = [this] { return IsBusy(); };
    designCallbacks.isClosing = [this] { return m_closing; };
    designCallbacks.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    designCallbacks.markGenerating = [this] { m_turnPhase = TurnPhase::Generating; };
    designCallbacks.setBusy = [this](bool busy) { SetBusy(busy); };
    designCallbacks.resetStreamBuffer = [this] { ResetStreamBuffer(); };
    designCallbacks.invalidatePromptContext = [this] { m_promptContext->Invalidate(); };
    designCallbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_skillDesign->SetCallbacks(std::move(designCallbacks));
    CreateProjectController();
    RefreshConversationStatus();
}

void MyFrame::RefreshConversationStatus() {
    RefreshProjectStrip();
    const std::string key = m_chatHistory ? m_chatHistory->GetConversationKey() : std::string();
    if (key != m_lastConversationKey) {
        m_lastConversationKey = key;
        const bool current = m_reportedExact && m_chatHistory && m_chatHistory->m_revision > 0 &&
                             static_cast<int64_t>(m_chatHistory->m_revision) >= m_reportRevision;
        if (!current) {
            ResetContextStats();
            ReadTurnStats();
        }
    }
    RefreshContextMeter();
}

void MyFrame::FinishStartup() {
    LoadAppIcon(*m_app, this);
    m_modelSwitcher->RefreshModelPill();
    UpdateMinimumSize();
    RestoreWindowState(*m_app, this);
    UpdateMinimumSize();
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    if (!m_reminderTimer.IsRunning()) m_reminderTimer.Start(1000, wxTIMER_CONTINUOUS);

    std::weak_ptr<int> life = m_lifetime;
    CallAfter([this, life] {
        if (life.expired() || m_closing) return;
        if (m_input) m_input->SetFocus();
        if (m_inputAreaHeight <= 0) OnInputTextChanged(); // a stored height waits for a long draft
        UpdateMinimumSize(); // the widgets' sizes are the shown ones now
        if (!m_modelService) return;
        // The first window runs the start-up model check (the last connection or model,
        // first-run guidance); later windows catch up with the service.
        if (!m_modelService->ClaimStartupModelCheck())
            m_modelService->CatchUpWindow(this, m_alive);
        else if (const AppContext* context = GetAppContext(); context && context->runStartupModelCheck)
            m_modelSwitcher->RunStartupModelCheck();
        else
            m_modelSwitcher->RefreshModelPill();
    });
}

void MyFrame::UpdateMinimumSize() {
    if (m_closing || !m_headerPanel || !m_headerSeparator || !m_sidebar || !m_contentSizer || !m_chatPanel ||
        !m_composerPanel || !m_input || !m_activityStrip || !m_projectStrip)
        return;
    RefitHeaderBar(m_headerPanel);
    const wxSize header = m_headerPanel->GetEffectiveMinSize();
    wxPanel* sidebar = m_sidebar->m_root;
    const int sidebarWidth = sidebar->IsShown() ? sidebar->GetMinSize().x : 0;
    const int contentWidth = m_contentSizer->GetMinSize().x;
    const int width = std::max(header.x, sidebarWidth + contentWidth);

    // The composer as tall as it gets by itself: its frame (chips, buttons, borders) around
    // an input of five lines. The activity strip counts as shown: a tool run must not cut
    // the transcript either.
    const int inputNow = m_input->GetMinSize().y > 0 ? m_input->GetMinSize().y : m_input->GetBestSize().y;
    const int composerFrame = std::max(0, m_composerPanel->GetSizer()->GetMinSize().y - inputNow);
    const int autoMax = ComposerAutoHeightFor(m_input->GetCharHeight(), kComposerAutoLines, false);
    const wxPanel* strip = m_projectStrip->m_root;
    const int above = header.y + m_headerSeparator->GetMinSize().y +
                      (strip->IsShown() ? strip->GetEffectiveMinSize().y : 0);
    const int fixed = above + m_activityStrip->m_panel->GetMinSize().y + composerFrame;
    int height = MinimumClientHeight(fixed, m_chatPanel->GetMinSize().y, autoMax);
    if (sidebar->IsShown()) height = std::max(height, above + sidebar->GetEffectiveMinSize().y);

    const wxSize minimum(width, height);
    if (minimum == m_minimumClientSize) return;
    m_minimumClientSize = minimum;
    SetMinClientSize(minimum);
    // Without a window manager nothing enforces the hint; a window below it grows here.
    if (IsMaximized() || IsFullScreen()) return;
    const wxSize client = GetClientSize();
    if (client.x < width || client.y < height)
        SetClientSize(wxSize(std::max(client.x, width), std::max(client.y, height)));
}

void MyFrame::ApplyChatFontSize() {
    // One fixed-pitch face for the transcript and the composer: the boxes and rules drawn with
    // box-drawing characters line up only when every glyph has the same width.
    const wxFont font(wxFontInfo(m_app->chat_font_size)
                          .Family(wxFONTFAMILY_TELETYPE)
                          .Style(wxFONTSTYLE_NORMAL)
                          .Weight(wxFONTWEIGHT_NORMAL)
                          .FaceName(wxString::FromUTF8(CwFontFaceName("Cascadia Code"))));
    m_chatCtrl->SetFont(font);
    m_input->SetFont(font);
}

void MyFrame::ApplyTheme() {
    const ThemeData& theme = Theme();
    SetBackgroundColour(theme.window_bg);
    FollowThemeInTitleBars(this, theme);
    m_headerPanel->SetBackgroundColour(theme.header_bg);
    m_sidebarToggleButton->SetBackgroundColour(theme.header_bg);
    m_sidebarToggleButton->SetForegroundColour(theme.text_muted);
    m_titleLabel->SetForegroundColour(theme.text);
    m_modelPill->SetBackgroundColour(theme.header_bg);
    m_modelLabel->SetForegroundColour(theme.text);
    m_thinkingLabel->SetForegroundColour(theme.text_muted);
    m_thinkingLabel->Refresh();
    m_pillOpenBracket->SetForegroundColour(theme.text_muted);
    m_pillCloseBracket->SetForegroundColour(theme.text_muted);
    m_protocolLabel->SetForegroundColour(theme.text_muted);
    m_newChatButton->SetBackgroundColour(theme.header_bg);
    m_newChatButton->SetForegroundColour(theme.text_muted);
    ApplyIconButtonTheme(m_settingsButton, 0, theme, theme.header_bg);
    m_aboutButton->SetBackgroundColour(theme.header_bg);
    m_aboutButton->SetForegroundColour(theme.text_muted);
    m_headerSeparator->SetBackgroundColour(theme.divider);
    m_statusDot->m_readyColour = theme.accent;
    m_statusDot->m_idleColour = theme.text_muted;
    m_statusDot->Refresh();
    m_contextMeter->SetBackgroundColour(theme.header_bg);
    RefreshContextMeter();
    if (m_contextHud) m_contextHud->SetTheme(theme);
    m_projectStrip->ApplyTheme(theme);
    m_activityStrip->ApplyTheme(theme);
    m_sidebar->ApplyTheme(theme);
    RefreshProjectStrip();
    m_mainPanel->SetBackgroundColour(theme.window_bg);
    m_chatPanel->SetBackgroundColour(theme.window_bg);
    m_chatCtrl->SetBackgroundColour(theme.window_bg);
    m_chatCtrl->SetForegroundColour(theme.text);
    m_chatRail->ApplyTheme();
    m_inputFramePanel->SetBackgroundColour(theme.input_bg);
    m_chipPanel->SetBackgroundColour(theme.input_bg);
    RebuildAttachmentChips();
    m_composerPanel->SetBackgroundColour(theme.icon_button_bg);
    m_resizeHandle->SetBackgroundColour(theme.divider);
    ApplyIconButtonTheme(m_attachButton, 1, theme, theme.icon_button_bg);
    ApplyAgentButtonTheme(m_agentButton, theme, m_agentMode);
    m_input->SetBackgroundColour(theme.input_bg);
    m_input->SetForegroundColour(theme.text);
    m_inputRail->ApplyTheme();
    m_sendButton->SetBackgroundColour(theme.accent);
    m_sendButton->SetForegroundColour(theme.on_accent);
    m_stopButton->SetBackgroundColour(theme.danger);
    m_stopButton->SetForegroundColour(theme.on_danger);
    m_chatDisplay->ApplyTheme(theme);
    if (m_sidebar->m_root->IsShown()) m_sidebar->Refresh(m_chatHistory->GetConversationKey());
    Refresh();
    Layout();
}

void MyFrame::OnClose(wxCloseEvent& event) {
    if (m_closing) {
        event.Skip();
        return;
    }
    // A reply still streaming runs on through the save (which takes its text so far and
    // leaves out an empty placeholder): a close vetoed after a failed save leaves the turn as
    // it was.
    if (!m_conversations->ShowSaveFailureRecovery(event.CanVeto())) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        LogError(m_app->logger, "Forced close after conversation save failure.");
    }
    ClearAliveToken(m_alive);
    if (m_modelService) m_modelService->DetachFrameSink(this);
    ForgetRegistryEntries();

    StopAnimation();
    m_reminderTimer.Stop();
    m_retryTimer.Stop();
    if (m_launcher->IsBusy()) {
        DrainStreamBuffer(true);
        m_launcher->Cancel();
        if (m_chatHistory->IsTrailingAssistantEmpty()) m_chatHistory->DropTrailingAssistantMessage();
    }
    // The popup goes with the window; its setting stays, so it reopens at the next start.
    m_hudTimer.Stop();
    if (m_contextHud) {
        m_contextHud->Destroy();
        m_contextHud = nullptr;
    }
    m_sessionTimer.Stop();
    CancelToolRuns();

    m_closing = true;
    SaveWindowState(*m_app, this);
    if (m_modelService && !m_modelService->HasFrameSinks()) m_modelService->StopLocalServer();
    event.Skip();
}
