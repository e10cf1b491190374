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
#include "mainwindow/composer_height.h"
#include "mainwindow/send_decision.h"
#include "mainwindow/tool_runners.h"
#include "tools/process/python_session_manager.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "mainwindow/frame_logic.h"
#include "ui/mainwindow/header_bar.h"
#include "models/model_switcher.h"
#include "tools/tool_paths.h"
#include "transcript/pending_attachments.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/mainwindow/context_hud.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/reminder_controller.h"
#include "ui/mainwindow/bench_command_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/update_controller.h"
#include "tools/web/reminder_store.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/my_frame_hosts.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/reply_stall_watch.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "ui/mainwindow/tool_result_controller.h"
#include "ui/projects/project_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/project_menu_controller.h"
#include "ui/mainwindow/agent_sink_controller.h"
#include "ui/mainwindow/slash_command_controller.h"

#include "ui/models/model_downloader_dialog.h"
#include "ui/models/model_manager_dialog.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/widgets/modal_loops.h"

#include <wx/app.h>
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
#include <utility>

namespace {

// A close waits at most this long for a streaming reply's arrived text to be read, and ends
// the wait once its server has been quiet this long and nothing waits on its socket.
int s_closeCatchUpMs = 500;
constexpr int kCloseQuietMs = 20;

// What the model switcher shows, written into this window's header and transcript.
class FrameSwitcherView : public ModelSwitcherView {
public:
    // Stores its arguments as they are and owns none of them, so the frame, the chat display and
    // the header widgets must outlive the view. The theme and the hooks are held by pointer: a
    // theme change or a hook set after construction is seen at the next call without rebuilding
    // the view.
    FrameSwitcherView(wxWindow* frame, ChatDisplay* display, StatusDot* dot, wxStaticText* label,
                      const ThemeData* theme, const ModelWindowHooks* hooks)
        : m_frame(frame), m_display(display), m_dot(dot), m_label(label), m_theme(theme), m_hooks(hooks) {}
    void AppendNotice(const std::string& text) override { m_display->AppendSystemMessage(text); }
    void InsertNoticeAboveActive(const std::string& text) override {
        m_display->InsertSystemMessageAboveActive(text);
    }
    // The dot keeps its lit state in a plain field, so storing it draws nothing; the Refresh call
    // is what brings the new state to the screen.
    void SetStatusDotLit(bool lit) override {
        m_dot->m_ready = lit;
        m_dot->Refresh();
    }
    void ShowModelPillText(const std::string& text) override {
        // No model known yet: the pill keeps saying it is loading.
        if (text.empty()) return;
        const wxString label = wxString::FromUTF8(text);
        // An unchanged name ends here, which spares the header a new layout each time the pill is
        // synced to the same model.
        if (m_label->GetLabel() == label) return;
        m_label->SetLabel(label);
        // The cached best size still belongs to the previous name. It is dropped before the refit
        // below, which would otherwise measure the label by the old text.
        m_label->InvalidateBestSize();
        // The label takes the width of the name as far as the header has room; the whole
        // name stays in the tooltip.
        m_label->SetToolTip(label);
        if (wxWindow* pill = m_label->GetParent()) {
            // The pill is a window of its own around the label, so the tooltip is set on both;
            // with the label alone, hovering the pill's border or brackets would not show the
            // name.
            pill->SetToolTip(label);
            if (pill->GetParent()) RefitHeaderBar(pill->GetParent());
        }
    }

    // Returns the id of the chosen model, or an empty string when the list is empty, the menu is
    // dismissed, or one of the window's own entries was picked. The menu is modal: PopupMenu comes
    // back once it has closed, so the choice can be collected in a local variable and returned.
    std::string ShowModelPicker(const std::vector<ModelPickerEntry>& entries,
                                const std::function<void(wxMenu&)>& extend) override {
        if (entries.empty()) return {};
        // A hook replaces the whole menu, and the extend callback is not called in that case. The
        // empty-list test above comes first, so a hook is never asked to choose from nothing.
        if (m_hooks->picker) return m_hooks->picker(entries);
        wxMenu menu;
        std::map<int, std::string> ids; // a copy: a list change while the menu is open shifts nothing
        for (const ModelPickerEntry& e : entries) {
            if (e.separatorBefore) menu.AppendSeparator();
            // Each entry gets a fresh id from the toolkit, so it cannot clash with the fixed ids
            // of the entries that extend adds. The ids are given back after the menu closes.
            const int id = wxWindow::NewControlId();
            menu.AppendCheckItem(id, wxString::FromUTF8(e.text))->Check(e.checked);
            ids[id] = e.modelId;
        }
        // The window's own entries go below the models, behind a separator. They are not entered
        // in the id map, and that is how the handler below tells them from models.
        if (extend) {
            menu.AppendSeparator();
            extend(menu);
        }
        std::string chosen;
        // The window's own items keep their handlers: this one only notes a model entry.
        menu.Bind(wxEVT_MENU, [&](wxCommandEvent& event) {
            auto it = ids.find(event.GetId());
            if (it == ids.end()) {
                // Skipping passes the event on from the menu to the window that opened it, where
                // the handlers of its own entries are bound. Without it, those entries would do
                // nothing when clicked.
                event.Skip();
                return;
            }
            chosen = it->second;
        });
        wxWindow* pill = m_label->GetParent();
        if (!pill) return {};
        // PopupMenu wants client coordinates of the frame, while the pill may be nested in other
        // panels, so its position goes through screen coordinates. Adding the pill's height opens
        // the menu right below it: a pill at y 8 and 24 high gives a menu at y 32.
        wxPoint at = m_frame->ScreenToClient(pill->GetScreenPosition());
        at.y += pill->GetSize().GetHeight();
        m_frame->PopupMenu(&menu, at);
        for (const auto& [id, model] : ids) wxWindow::UnreserveControlId(id);
        return chosen;
    }

    bool ConfirmModelSwitch(const std::string& question) override {
        // With a hook set, its answer stands and no box opens; otherwise only an explicit Yes
        // counts as consent, and closing the box counts as No.
        if (m_hooks->confirmSwitch) return m_hooks->confirmSwitch(question);
        return CwMessageBox(wxString::FromUTF8(question), "Model Switch", wxYES_NO | wxICON_WARNING, m_frame) == wxYES;
    }

    // The eject callback is handed through to the dialog or the hook, which decide whether and
    // when to call it. Its string argument carries the reason when the model cannot be unloaded,
    // and its result tells whether it was.
    void OpenModelManager(const std::string& loadedPath, const std::string& currentModel,
                          const std::function<bool(std::string&)>& eject) override {
        if (m_hooks->modelManager) {
            m_hooks->modelManager(eject);
            return;
        }
        ModelManagerDialog dialog(m_frame, m_theme, loadedPath, currentModel, eject);
        CwShowModal(dialog);
    }

    bool ShowFirstRunDownloader(std::string& path) override {
        return ShowDownloader(true, m_hooks->firstRunDownloader, path);
    }
    bool ShowModelDownloader(std::string& path) override {
        return ShowDownloader(false, m_hooks->modelDownloader, path);
    }

private:
    // Shared by both downloaders, which differ in the firstRun flag and in the hook they look at.
    // The result says that a downloader was shown, not that a model arrived: path is cleared first
    // and stays empty when the dialog is cancelled, so callers must test the path.
    bool ShowDownloader(bool firstRun, const std::function<std::string()>& hook, std::string& path) {
        path.clear();
        if (hook) {
            path = hook();
            return true;
        }
        ModelDownloaderDialog dialog(m_frame, m_theme, firstRun);
        if (CwShowModal(dialog) == wxID_OK) path = dialog.DownloadedModelPath();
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
    // The name alone decides: every theme not called "light" gets dark title bars, so a theme
    // added under another name is treated as dark here.
    const bool dark = theme.name != "light";
    ApplyDarkTitleBarByDefault(dark);
    ApplyDarkTitleBar(frame, dark);
}

// The window no longer speaks for a conversation once it closes.
void ForgetWindowConversationKey(wxWindow* frame) {
    // The map is keyed by the window's address, so an entry left behind would point at a destroyed
    // frame. Both OnClose and the destructor come here; erasing a key that is already gone does
    // nothing.
    if (AppContext* context = GetAppContext()) context->windowConversationKeys.erase(frame);
}

} // namespace

// The order of the steps is fixed by what they use. Core services set m_app, which Theme()
// dereferences; the layout creates the widgets that the chat display wraps; the controllers take
// raw pointers to both; and events are bound once the controllers they reach exist. A step moved
// forward would meet a null pointer.
MyFrame::MyFrame() : wxFrame(nullptr, wxID_ANY, "Coralwing", wxDefaultPosition, wxSize(1100, 700)) {
    InitializeCoreServices();
    SetBackgroundColour(Theme().window_bg);
    // Each paint of the frame's background asks it for its font and text colour; a top-level
    // window that has none of its own asks the toolkit's style machinery every time, and the
    // frame paints along with the transcript on every streamed line. Children do not inherit
    // these (the same values either way).
    SetOwnFont(GetFont());
    // GetFont and GetForegroundColour return the values in effect, and setting them as the frame's
    // own pins them. The "Own" setters are what keeps the children from inheriting them.
    SetOwnForegroundColour(GetForegroundColour());
    FollowThemeInTitleBars(this, Theme());
    BuildMainLayout();
    InitializeChatDisplayAndDropImports();
    CreateControllersAndCallbacks();
    BindFrameEvents();
    InstallInputIntegrations();
    FinishStartup();
}

// Undoes the links that others hold to this window. The alive token is cleared first, so that work
// still running elsewhere sees the window as gone, and then the payloads of events already queued
// are freed. Some of this repeats OnClose, because a frame can also be destroyed without a close
// event.
MyFrame::~MyFrame() {
    ClearAliveToken(m_alive);
    FreeQueuedPayloads(*this);
    if (m_toolRunners) m_toolRunners->CancelRuns();
    if (m_modelService) m_modelService->DetachFrameSink(this);
    ForgetWindowConversationKey(this);
    // Timers owned by the window stop before the members they touch go.
    if (m_replyStream) m_replyStream->StopTimer();
    // The stall watch is destroyed here by hand and not left to the order in which members are
    // destroyed, since it holds raw pointers to the launcher and the chat display.
    m_stallWatch.reset();
    m_delayedActionTimer.Stop();
}

// Returns the application's live theme, not a copy. A reference kept by a caller therefore shows
// the new colours after a theme change, but widgets that were given colours earlier still need
// ApplyTheme.
const ThemeData& MyFrame::Theme() const { return m_app->theme; }

// The limit is one static value, so a change applies to every window of the process and stays
// until it is set again.
void MyFrame::SetCloseCatchUpMsForTesting(int ms) { s_closeCatchUpMs = ms; }

// Sets up what the rest of the constructor relies on, before any widget exists. It throws when
// there is no application state, because nearly every later step reads m_app without a check.
void MyFrame::InitializeCoreServices() {
    AppContext* context = GetAppContext();
    if (!context || !context->appState) throw std::runtime_error("The application state is not available.");
    m_alive = MakeAliveToken();
    m_app = context->appState;
    m_launcher = std::make_unique<ChatRequestLauncher>(this, m_alive);
    m_chatHistory = std::make_unique<ChatHistory>();
    // The slot is a raw pointer to the conversation now shown. Controllers receive the address of
    // the slot and not the history itself, so they follow when another conversation takes its
    // place. It must be moved together with m_chatHistory, which owns the object; otherwise all of
    // them would read a freed conversation.
    m_historySlot = m_chatHistory.get();
    m_promptContext = std::make_unique<ProjectPromptContext>(&m_historySlot);
    m_attachments = std::make_unique<PendingAttachments>();

    // These functions are shared by the controllers as the window's common state. isClosing and
    // isBusy can be called from the start, since IsBusy tests its pointers; setBusy and
    // saveConversation use the composer and the conversation controller unchecked, so nothing may
    // call them until those are built.
    m_windowState.isClosing = [this] { return m_closing; };
    m_windowState.isBusy = [this] { return IsBusy(); };
    m_windowState.setBusy = [this](bool busy) { m_composer->SetBusy(busy); };
    m_windowState.saveConversation = [this] {
        m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
    };
    // Requests in quick succession merge into one: starting the timer again restarts its second,
    // and the last reason wins. A request at 0 ms and another at 600 ms lead to one firing at
    // about 1600 ms, with the second reason.
    m_windowState.schedulePrewarm = [this](const std::string& reason) {
        m_delayedActionReason = reason;
        m_delayedActionTimer.StartOnce(1000);
    };

    m_sessionTimer.SetOwner(this, kSessionTimerId);

    m_turnPhase = TurnPhase::Idle;
    m_agentMode = m_app->agent_default_on;

    m_modelService = context->modelService;
    // The service may be missing, and then the window works without local models; code that uses
    // m_modelService has to allow for null. The callback handed over lets the service ask at any
    // time how busy this window is, even before its controllers exist.
    if (m_modelService) {
        m_modelService->AttachFrameSink(this, m_alive, [this] { return BusyKind(); });
    }
}

// Sorts the window's state for the model service by comparing the model this window has selected
// with the one the service serves. The service can ask from the moment the sink is attached,
// before the switcher is created, so a missing switcher is passed on as a flag with an empty
// selection.
FrameBusyKind MyFrame::BusyKind() const {
    return ClassifyFrameBusy(IsBusy(), m_modelSwitcher != nullptr,
                             m_modelSwitcher ? m_modelSwitcher->Selection() : std::string(),
                             m_modelService ? m_modelService->GetCurrentModel() : std::string());
}

// The window is busy while a turn is under way, a benchmark runs, the save recovery is open or the
// agent loop is inside a turn. The agent loop is asked separately because the turn phase alone
// need not cover the time between two of its requests. The null tests are needed: this is
// reachable through m_windowState while the controllers are still being created.
bool MyFrame::IsBusy() const {
    if (m_turnPhase != TurnPhase::Idle) return true;
    if (m_bench && m_bench->IsBenchRunning()) return true;
    if (m_conversations && m_conversations->IsSaveFailureRecoveryOpen()) return true;
    return m_agentLoop && m_agentLoop->IsTurnInProgress();
}

// Builds the widgets from top to bottom: header, project strip, then a row with the sidebar and
// the main panel, which stacks transcript, activity strip and composer. The composer and
// attachment controllers are made here too, because they need little more than the widgets. Many
// callbacks name controllers that come later, so they look up the member when called and not when
// they are set.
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
    // The strip exists before the project menus and the local model controller, hence the null
    // tests: a click that arrives too early does nothing.
    strip.projectMenu = [this](wxWindow* anchor) {
        if (m_projectMenus) m_projectMenus->ShowProjectMenu(anchor);
    };
    strip.skillsMenu = [this](wxWindow* anchor) {
        if (m_projectMenus) m_projectMenus->ShowSkillsMenu(anchor);
    };
    strip.ejectModel = [this] {
        if (m_localModel) m_localModel->EjectModelFromStrip();
    };
    m_projectStrip = std::make_unique<ProjectStatusStrip>(this, theme, std::move(strip));
    root->Add(m_projectStrip->m_root, 0, wxEXPAND, 0);

    m_bodySizer = new wxBoxSizer(wxHORIZONTAL);
    root->Add(m_bodySizer, 1, wxEXPAND, 0);

    m_sidebar = std::make_unique<ConversationSidebar>(this, theme, MakeSidebarCallbacks(),
                                                      m_app->LoadCollapsedProjects());
    // The value -1 stands for no stored width. It passes through the same clamp as a stored one,
    // so a damaged setting cannot give a sidebar of unusable width.
    long sidebarWidth = -1;
    {
        // The inner scope lets go of the settings object as soon as the value is read, so it is
        // not held while the rest of the window is built.
        SettingsConfig config = OpenSettingsConfig();
        config->Read("SidebarWidth", &sidebarWidth, -1L);
    }
    // The sidebar sits in its sizer with proportion 0, so its minimum width is also the width it
    // is given. UpdateMinimumSize reads the same value back as the sidebar's share of the window.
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
    // No matching end call follows in this method: the transcript is written by the program, and
    // recording undo steps for streamed text would cost memory and time for nothing.
    m_chatCtrl->BeginSuppressUndo();
    // The narrowest and lowest transcript that still reads as one: the window's minimum
    // size is built around it (UpdateMinimumSize).
    m_chatPanel->SetMinSize(FromDIP(wxSize(320, 120)));
    chatRow->Add(m_chatPanel, 1, wxEXPAND, 0);
    m_chatRail = new CwScrollRail(m_mainPanel, m_chatPanel, m_chatCtrl, m_chatCtrl,
                                  [this]() -> const ThemeData& { return Theme(); });
    m_chatRail->SetTrackColour(&ThemeData::window_bg);
    // Moving the rail scrolls the transcript from outside, so the control has to be told that
    // other lines are visible now. The request is the deferred kind, which suits the many small
    // steps of a drag.
    m_chatRail->SetOnScrolled([this] {
        if (m_chatCtrl) m_chatCtrl->NotifyViewportChangedSoon();
    });
    chatRow->Add(m_chatRail, 0, wxEXPAND, 0);
    m_contentSizer->Add(chatRow, 1, wxEXPAND | wxLEFT, 8);

    // The activity strip is added between the transcript row and the composer, and the order of
    // the Add calls is the order on screen. Only the transcript row has proportion 1, so it alone
    // gives up height when the strip or a taller composer needs it.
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
    // The attachment controller is created further down and takes m_attachments as an argument, so
    // the list comes first and its change callback has to bear a missing controller.
    m_attachments->onChanged = [this] {
        if (m_attachmentController) m_attachmentController->RebuildAttachmentChips();
    };

    m_agentButton = new wxButton(m_composerPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(44, 46),
                                 wxBORDER_NONE);
    ApplyAgentButtonTheme(m_agentButton, theme, m_agentMode);
    m_agentButton->SetToolTip("Agent mode: when ON, the model can call tools (read, ls, open, grep, pwd, "
                              "powershell) to answer your questions.  Click to toggle.");
    auto* agentColumn = new wxBoxSizer(wxVERTICAL);
    // The buttons are aligned at the bottom of the row but differ in height; the padding below the
    // agent button is worked out from both heights so that it lines up with the attach button.
    // That is why it is wrapped in a sizer of its own.
    agentColumn->Add(m_agentButton, 0, wxBOTTOM,
                     SendButtonBottomPad(m_attachButton->GetSize().y, m_agentButton->GetSize().y));
    // BuildComposer lays out the row, so the attach button is looked up and its position is not
    // assumed. Found at index 2, it puts the agent button at index 3, directly to its right. If it
    // is missing, debug builds assert and other builds append the button at the end, so agent mode
    // stays reachable.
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

    // Zero means that no height was stored, and the composer then sizes itself to its text;
    // FinishStartup makes the same distinction when it tests for a height of zero or less.
    long inputHeight = 0;
    {
        SettingsConfig config = OpenSettingsConfig();
        config->Read("InputAreaHeight", &inputHeight, 0L);
    }

    ComposerController::Widgets composerWidgets;
    composerWidgets.frame = this;
    composerWidgets.input = m_input;
    composerWidgets.sendButton = m_sendButton;
    composerWidgets.stopButton = m_stopButton;
    composerWidgets.attachButton = m_attachButton;
    composerWidgets.agentButton = m_agentButton;
    composerWidgets.settingsButton = m_settingsButton;
    composerWidgets.newChatButton = m_newChatButton;
    composerWidgets.inputRowSizer = m_inputRowSizer;
    composerWidgets.thinkingLabel = m_thinkingLabel;
    composerWidgets.composerPanel = m_composerPanel;
    composerWidgets.mainPanel = m_mainPanel;
    composerWidgets.resizeHandle = m_resizeHandle;
    composerWidgets.activityStrip = m_activityStrip.get();
    ComposerController::Callbacks composerCallbacks;
    // The composer gets the address of the shared window state, so the state must live as long as
    // the controller does; both are members of the frame.
    composerCallbacks.window = &m_windowState;
    composerCallbacks.turnPhase = [this] { return m_turnPhase; };
    composerCallbacks.setTurnPhase = [this](TurnPhase phase) { m_turnPhase = phase; };
    composerCallbacks.agentMode = [this] { return m_agentMode; };
    composerCallbacks.setAgentMode = [this](bool on) { m_agentMode = on; };
    // Before the switcher exists there is no target to name, and the empty optional says so. The
    // composer must treat that as unknown and not as a model without abilities.
    composerCallbacks.conversationTarget = [this]() -> std::optional<ChatTarget> {
        if (!m_modelSwitcher) return std::nullopt;
        return m_modelSwitcher->ResolveTargetForConversation();
    };
    composerCallbacks.appendNotice = [this](const std::string& text) {
        if (m_chatDisplay) m_chatDisplay->AppendSystemMessage(text);
    };
    composerCallbacks.setTranscriptActionsEnabled = [this](bool enabled) {
        if (m_chatDisplay) m_chatDisplay->m_actionsEnabled = enabled;
    };
    composerCallbacks.refreshContextMeter = [this] { if (m_contextStats) m_contextStats->RefreshContextMeter(); };
    composerCallbacks.updateMinimumSize = [this] { UpdateMinimumSize(); };
    composerCallbacks.saveInputAreaHeight = [this](int height) { m_app->SaveInputAreaHeight(height); };
    m_composer = std::make_unique<ComposerController>(composerWidgets, &m_app->theme, &m_historySlot,
                                                      std::move(composerCallbacks));

    AttachmentController::Widgets attachmentWidgets;
    attachmentWidgets.frame = this;
    attachmentWidgets.input = m_input;
    attachmentWidgets.composerPanel = m_composerPanel;
    attachmentWidgets.mainPanel = m_mainPanel;
    attachmentWidgets.transcript = m_chatCtrl;
    attachmentWidgets.chipPanel = m_chipPanel;
    attachmentWidgets.chipSizer = m_chipSizer;
    AttachmentController::Callbacks attachmentCallbacks;
    attachmentCallbacks.window = &m_windowState;
    attachmentCallbacks.report = [this](const std::string& text) {
        if (m_chatDisplay) m_chatDisplay->InsertSystemMessageAboveActive(text);
    };
    // The next three callbacks use m_send and m_composer without a test. m_send is created only in
    // CreateControllersAndCallbacks, so no attachment action that needs a folder may run before
    // the constructor has passed that step.
    attachmentCallbacks.workingFolder = [this] { return m_send->ToolCwd(); };
    attachmentCallbacks.ensureConversationFolder = [this] { m_send->EnsureConversationFolderForChat(); };
    attachmentCallbacks.restoreFocusSoon = [this] { m_composer->RestoreComposerFocusDeferred(); };
    m_attachmentController =
        std::make_unique<AttachmentController>(attachmentWidgets, &m_app->theme, &m_historySlot,
                                               m_attachments.get(), std::move(attachmentCallbacks));

    m_composer->RestoreInputAreaHeight(static_cast<int>(inputHeight));
}

// Both the sidebar and the project menus delete through here, so the Python sessions are reset on
// either path. A session is found by its conversation's Workspace folder, so the path built here
// must match the one the tools used when they started it. The reset comes first because a running
// kernel may still be using files in that folder.
void MyFrame::DeleteConversations(const std::vector<std::string>& paths) {
    // The kernels of these conversations end even when the deletion is then declined.
    if (m_toolRunners)
        for (const std::string& path : paths)
            m_toolRunners->GetPySessions()->ResetSession(
                JoinPath(ResolveConversationFolder(path), "Workspace"));
    if (m_conversations) m_conversations->DeleteConversations(paths);
}

// Notes the wanted chat and tries at once. A second click while the first is still waiting
// overwrites the path, so only the chat clicked last is opened.
void MyFrame::OpenChatFromSidebar(const std::string& path) {
    if (m_closing || !m_conversations)
        return;
    m_pendingChat = path;
    OpenPendingChat();
}

// Opens the noted chat if the window is idle, and otherwise leaves a repeating 50 ms timer running
// so that the attempt can be made again. The path stays in m_pendingChat for as long as it waits;
// an empty path or a closing window ends the wait, and clears the flag so that the next wait shows
// its notice again.
void MyFrame::OpenPendingChat() {
    if (m_closing || m_pendingChat.empty()) {
        m_pendingChatTimer.Stop();
        m_pendingChatSaid = false;
        return;
    }
    // A reply may be complete and only held back by the display. Ending it can make the window
    // idle on the spot, which is why IsBusy is asked a second time right after: the chat then
    // opens without waiting for the timer.
    if (IsBusy())
        m_replyStream->EndHeldReplyNow();
    if (IsBusy()) {
        if (!m_pendingChatTimer.IsRunning())
            m_pendingChatTimer.Start(50);
        // Once per wait: the click is kept, and Stop is the way not to wait.
        if (!m_pendingChatSaid && m_chatDisplay) {
            m_pendingChatSaid = true;
            m_chatDisplay->InsertSystemMessageAboveActive(kChatOpensAfterReplyNotice);
        }
        return;
    }
    m_pendingChatTimer.Stop();
    m_pendingChatSaid = false;
    // The path is taken out of the member before the load begins. If loading lets events run and
    // this method is entered again, it finds nothing pending and does not load the chat twice.
    m_conversations->LoadConversation(std::exchange(m_pendingChat, std::string()));
}

// Called while the layout is being built, when most controllers do not exist yet. The callbacks
// therefore capture the frame and test the member at the time of the click.
ConversationSidebar::Callbacks MyFrame::MakeSidebarCallbacks() {
    ConversationSidebar::Callbacks cb;
    cb.openConversation = [this](const std::string& path) { OpenChatFromSidebar(path); };
    cb.newChat = [this] {
        if (m_newChat) m_newChat->OnNewChat();
    };
    cb.newWindow = [this] { OpenNewWindow(); };
    cb.deleteConversations = [this](const std::vector<std::string>& paths) { DeleteConversations(paths); };
    cb.dropFiles = [this](const wxArrayString& files) { m_attachmentController->OnFilesDropped(files); };
    // Copies the function itself and not its result, so it must already be set:
    // InitializeCoreServices has to run before the layout is built. A copy taken earlier would be
    // empty and throw when called.
    cb.isBusy = m_windowState.isBusy;
    cb.sidebarWidthChanged = [this](int width) {
        // Through the one settings object: a second one would be overwritten by its next flush.
        SettingsConfig config = OpenSettingsConfig();
        config->Write("SidebarWidth", static_cast<long>(width));
        // Written out at once, so the width survives even if the program does not end normally.
        // The window's minimum width depends on the sidebar and is worked out again right after.
        config.Flush();
        UpdateMinimumSize();
    };
    cb.collapsedProjectsChanged = [this](const std::vector<std::string>& ids) { m_app->SaveCollapsedProjects(ids); };
    cb.showChatContextMenu = [this](const std::vector<std::string>& paths, wxWindow* anchor) {
        if (m_projectMenus) m_projectMenus->ShowSidebarChatContextMenu(paths, anchor);
    };
    cb.showProjectHeaderContextMenu = [this](const std::string& projectId, wxWindow* anchor) {
        if (m_projectMenus) m_projectMenus->ShowSidebarProjectHeaderContextMenu(projectId, anchor);
    };
    cb.moveChatsToProject = [this](const std::vector<std::string>& paths, const std::string& projectId) {
        if (m_projectMenus) m_projectMenus->Projects()->MoveChatsToProject(paths, projectId);
    };
    return cb;
}

void MyFrame::InitializeChatDisplayAndDropImports() {
    ApplyChatFontSize();
    m_chatDisplay = std::make_unique<ChatDisplay>(m_chatCtrl);
    m_chatDisplay->ApplyTheme(Theme());
    // A path the transcript shows resolves exactly as a read-only tool resolves it.
    m_chatDisplay->displayPath = [this](const std::string& path) {
        // Until the send controller exists there is no working folder to resolve against, and the
        // path is shown as it was written.
        if (!m_chatHistory || !m_send) return path;
        return ResolveReadablePath(path, m_send->ToolCwd(), m_chatHistory->m_projectRoot, nullptr);
    };
    m_chatDisplay->onToolBlockStarted = [this](const ToolBlock& block) {
        m_composer->OnActivityStarted(block.waitSeconds, block.limitSeconds, block.title, block.waitReason);
    };
    m_chatDisplay->onActivityEnded = [this] { m_composer->OnActivityEnded(); };
    // The first argument of ResolveApproval says whether the tool may run, the second whether the
    // answer also holds from now on. Deny passes false for both, so a refusal is not remembered.
    m_chatDisplay->onApprovalChoice = [this](ChatDisplay::ApprovalChoice choice) {
        switch (choice) {
        case ChatDisplay::ApprovalChoice::AllowOnce:
            m_slashCommands->ResolveApproval(true, false);
            break;
        case ChatDisplay::ApprovalChoice::AllowAlways:
            m_slashCommands->ResolveApproval(true, true);
            break;
        case ChatDisplay::ApprovalChoice::Deny:
            m_slashCommands->ResolveApproval(false, false);
            break;
        }
    };
    m_attachmentController->InitializeDropImports();
}

// Builds the controllers in the order of their dependencies. What is passed with get() is copied
// as a raw pointer, so the object must exist by then: the switcher before the conversation
// controller, that one before the tool results, and the send controller after all it drives.
// Callbacks are free of this order, because they read the members when they are called; that is
// how early controllers reach m_send.
void MyFrame::CreateControllersAndCallbacks() {
    const ThemeData& theme = Theme();
    m_statusDot->m_readyColour = theme.accent;
    m_statusDot->m_idleColour = theme.text_muted;
    m_statusDot->Refresh();

    m_toolRunners = std::make_unique<ToolRunners>(this, m_alive, m_app ? m_app->GetSecretsStore() : nullptr);
    m_agentSink =
        std::make_unique<AgentSinkController>(m_chatDisplay.get(), &m_historySlot, &m_app->theme, m_alive);
    AgentSinkController::Callbacks sink;
    // Finishing the launcher ends the request; the stream's detector is reset along with it, so
    // what it gathered from this reply does not carry over into the next step of the same agent
    // turn.
    sink.finishModelRequest = [this] {
        m_launcher->Finish();
        m_replyStream->ResetDetector();
    };
    sink.markGenerating = [this] { m_turnPhase = TurnPhase::Generating; };
    sink.window = &m_windowState;
    sink.setApprovalPending = [this](bool pending) { m_composer->SetApprovalPending(pending); };
    sink.replyModelId = [this] { return m_modelSwitcher->EffectiveModelId(); };
    sink.toolCwd = [this] { return m_send->BuildToolContext().cwd; };
    // Taking the name also clears it in the local model controller, so a switch asked for during a
    // turn is carried out once.
    sink.takeDeferredModelSwitch = [this] { return m_localModel->TakeDeferredModelSwitch(); };
    sink.switchModel = [this](const std::string& model) {
        m_modelSwitcher->SwitchModel(model);
        if (m_input) m_input->SetFocus();
    };
    m_agentSink->SetCallbacks(std::move(sink));
    // The loop's callbacks come with the window's controllers.
    const ToolRunners& runners = *m_toolRunners;
    // Created without callbacks, because these lead to controllers that are not there yet; they
    // follow further down through SetCallbacks. No turn may be started in between.
    m_agentLoop = std::make_unique<AgentLoop>(
        &m_historySlot, m_agentSink.get(), m_app, runners.GetGrepRunner(), runners.GetCmdRunner(),
        runners.GetPythonRunner(), runners.GetPySessions(), runners.GetWebFetchRunner(), runners.GetToolWorker(),
        runners.GetWaitExecutor());
    long steps = m_app->agent_max_tool_steps;
    // The setting is clamped before use, so a value edited by hand cannot give the loop a limit
    // outside the permitted range.
    m_agentLoop->SetStepCap(ClampAgentToolSteps(static_cast<int>(steps)));

    m_switcherView = std::make_unique<FrameSwitcherView>(this, m_chatDisplay.get(), m_statusDot, m_modelLabel,
                                                         &m_app->theme, &m_modelWindowHooks);
    m_modelSwitcher = std::make_unique<ModelSwitcher>(
        m_modelService, m_app, m_modelService ? m_modelService->GetServer() : nullptr, m_switcherView.get(),
        &m_historySlot, m_attachments.get(), this);

    LocalModelWidgets localWidgets;
    localWidgets.protocolLabel = m_protocolLabel;
    localWidgets.modelLabel = m_modelLabel;
    localWidgets.modelPill = m_modelPill;
    localWidgets.statusDot = m_statusDot;
    localWidgets.sendButton = m_sendButton;
    localWidgets.stopButton = m_stopButton;
    localWidgets.projectStrip = m_projectStrip.get();
    // The host and the two links are members because LocalModelController keeps references to
    // them, not copies. They must be created before it and must not be replaced while it lives.
    m_localModelHost = MakeFrameLocalModelHost(*this);
    m_modelServiceLink = MakeModelServiceLink(m_modelService, this, m_alive);
    m_switcherLink = MakeModelSwitcherLink(*m_modelSwitcher);
    m_localModel = std::make_unique<LocalModelController>(
        *m_localModelHost, *m_modelServiceLink, *m_switcherLink, m_windowState, m_app, localWidgets);

    ConversationController::Services services;
    services.frame = this;
    services.alive = m_alive;
    services.appState = m_app;
    services.context = GetAppContext();
    // The conversation controller receives the owning pointer as well as the slot, since it can
    // put another conversation in place. The other controllers get the slot alone and read through
    // it.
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
    switcher.isBusy = m_windowState.isBusy;
    switcher.saveConversation = m_windowState.saveConversation;
    switcher.updateWindowTitle = [this] { m_conversations->UpdateWindowTitle(); };
    // The switcher and the local model controller refer to each other. The controller takes the
    // switcher through its link at construction, and the way back is closed here, once both exist.
    switcher.toolProtocolChanged = [this](int protocol) { m_localModel->SetToolProtocol(protocol); };
    switcher.extendModelMenu = [this](wxMenu& menu) { m_composer->AppendThinkingSubmenu(menu); };
    m_modelSwitcher->SetCallbacks(std::move(switcher));

    // Leaving the conversation drops its queued prompt and an open Skill design.
    const auto clearQueuedPromptAndSkillDesign = [this] {
        // This function is used both by the conversation controller and by the new chat
        // controller, so every way out of a conversation drops the same state. Without it, a
        // prompt queued in one chat could be sent in the next once the model is ready.
        m_localModel->ClearQueuedPrompt();
        if (m_skillDesign && m_skillDesign->IsActive())
            m_skillDesign->ResetSkillDesign();
    };
    ConversationController::Callbacks conversations;
    conversations.isBusy = m_windowState.isBusy;
    conversations.refreshConversationStatus = [this] {
        if (m_contextStats) m_contextStats->RefreshConversationStatus();
    };
    conversations.resetTransientState = clearQueuedPromptAndSkillDesign;
    conversations.flushStreamedText = [this] { m_replyStream->Drain(false); };
    m_conversations->SetCallbacks(std::move(conversations));

    AgentLoop::Callbacks loop;
    // The request is moved along and not copied, so the loop must not use it after this call. The
    // id comes from the loop, which obtained it through nextRequestId below.
    loop.startRequest = [this](AgentNextRequest&& request, unsigned long requestId) {
        return m_send->StartAgentStepRequest(std::move(request), requestId);
    };
    loop.buildToolContext = [this] { return m_send->BuildToolContext(); };
    // False forbids the placeholder for a working folder not made yet: a prompt that is really
    // sent has to name the real folder, unlike one built only for prewarming.
    loop.buildSystemPrompt = [this] { return m_send->BuildAgentSystemPrompt(false); };
    loop.nextRequestId = [this] { return m_send->NextRequestId(); };
    loop.toolProtocol = [this] { return m_send->EffectiveToolProtocol(); };
    loop.currentModelId = [this] { return m_modelSwitcher ? m_modelSwitcher->EffectiveModelId() : std::string(); };
    m_agentLoop->SetCallbacks(std::move(loop));

    m_toolResults = std::make_unique<ToolResultController>(m_chatDisplay.get(), &m_historySlot, m_agentLoop.get(),
                                                           m_conversations.get());
    ToolResultController::Callbacks results;
    results.window = &m_windowState;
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
    designCallbacks.isBusy = m_windowState.isBusy;
    designCallbacks.isClosing = m_windowState.isClosing;
    // Skill design draws its ids from the same counter as chat and agent requests. The reply
    // stream compares against the current id of that counter, so a second counter could let a late
    // reply pass for the wrong request.
    designCallbacks.nextRequestId = [this] { return m_send->NextRequestId(); };
    designCallbacks.markGenerating = [this] { m_turnPhase = TurnPhase::Generating; };
    designCallbacks.setBusy = m_windowState.setBusy;
    designCallbacks.resetStreamBuffer = [this] { m_replyStream->Reset(); };
    designCallbacks.invalidatePromptContext = [this] { m_promptContext->Invalidate(); };
    designCallbacks.refreshProjectStrip = [this] {
        if (m_projectMenus) m_projectMenus->RefreshProjectStrip();
    };
    m_skillDesign->SetCallbacks(std::move(designCallbacks));

    ReplyStreamController::Services stream;
    stream.launcher = m_launcher.get();
    stream.history = &m_historySlot;
    stream.display = m_chatDisplay.get();
    stream.agentLoop = m_agentLoop.get();
    ReplyStreamController::Callbacks streamCallbacks;
    streamCallbacks.currentRequestId = [this] { return m_send->CurrentRequestId(); };
    streamCallbacks.window = &m_windowState;
    // While a skill is being drafted, the model's text belongs to the design and not to the chat,
    // so the stream is told to keep it out.
    streamCallbacks.dropsStreamedText = [this] { return m_skillDesign && m_skillDesign->IsDrafting(); };
    streamCallbacks.shown = [this] {
        if (m_chatRail) m_chatRail->Sync();
    };
    // The stored end event goes through the frame's normal event handling, so the same handlers
    // run as if it had just arrived. ProcessEvent is synchronous: the end has been dealt with when
    // this returns, which OpenPendingChat relies on when it asks again whether the window is busy.
    streamCallbacks.runHeldEnd = [this](wxCommandEvent& event) { GetEventHandler()->ProcessEvent(event); };
    // The stream may ask for a save after the turn has just ended; the busy test drops that
    // request, as a finished turn is saved by its own path. Unlike the general save function, this
    // one does not ask for a sidebar refresh, which would be wasteful in the middle of a stream.
    streamCallbacks.saveDuringStream = [this] {
        if (IsBusy())
            m_conversations->SaveCurrentConversation({.stampUpdatedAt = true});
    };
    m_replyStream = std::make_unique<ReplyStreamController>(stream, std::move(streamCallbacks));
    m_stallWatch = std::make_unique<ReplyStallWatch>(m_launcher.get(), m_chatDisplay.get());

    // The services are given by position, so their order must match the declaration of the struct;
    // two arguments of compatible type swapped by mistake would still compile.
    m_slashCommands = std::make_unique<SlashCommandController>(SlashCommandController::Services{
        m_chatDisplay.get(), &m_historySlot, m_app, m_agentLoop.get(), m_toolRunners.get()});
    SlashCommandController::Callbacks commands;
    commands.clearComposer = [this] {
        m_input->Clear();
        m_composer->OnInputTextChanged();
    };
    // Typed text is offered to the skill design only while one is active. False means the text was
    // not taken as a design reply and goes on as ordinary input.
    commands.skillDesignReply = [this](const std::string& text) {
        return m_skillDesign->IsActive() && m_skillDesign->HandleTypedReply(text);
    };
    commands.setThinkingLevel = [this](int level) { m_composer->SetThinkingLevel(level); };
    commands.benchCommand = [this](const std::string& argument) { m_bench->HandleBenchCommand(argument); };
    commands.toolCwd = [this] { return m_send->ToolCwd(); };
    commands.buildToolContext = [this] { return m_send->BuildToolContext(); };
    commands.presentToolResult = [this](const ToolResult& r) { m_toolResults->PresentTypedToolResult(r); };
    commands.window = &m_windowState;
    commands.setApprovalPending = [this](bool pending) { m_composer->SetApprovalPending(pending); };
    m_slashCommands->SetCallbacks(std::move(commands));

    const auto focusComposer = [this] { m_composer->FocusComposer(); };
    const auto relayoutComposer = [this] { m_composer->RelayoutComposer(); };
    BenchCommandController::Callbacks benchCallbacks;
    benchCallbacks.window = &m_windowState;
    benchCallbacks.focusComposer = focusComposer;
    benchCallbacks.relayoutComposer = relayoutComposer;
    benchCallbacks.windowModelActive = [this] { return m_send->WindowModelActive(); };
    // Reads the text from the header, so a benchmark is labelled with the name the user sees
    // there.
    benchCallbacks.modelLabel = [this] { return m_modelLabel->GetLabel().utf8_string(); };
    m_bench = std::make_unique<BenchCommandController>(
        BenchCommandController::Services{this, m_modelService, &m_historySlot, m_chatDisplay.get(),
                                         m_modelSwitcher.get()},
        std::move(benchCallbacks));

    SendController::Services send;
    // The host and the command link are kept as members, because the services carry plain pointers
    // to them. Held in local variables, they would be gone when this method returns.
    m_sendHost = MakeFrameSendHost(*this);
    send.host = m_sendHost.get();
    m_sendCommands = MakeSendCommandsLink(*m_slashCommands, *m_bench);
    send.commands = m_sendCommands.get();
    send.windowState = &m_windowState;
    send.window = this;
    send.app = m_app;
    send.modelService = m_modelService;
    send.switcher = m_modelSwitcher.get();
    send.history = &m_historySlot;
    send.display = m_chatDisplay.get();
    send.attachments = m_attachments.get();
    send.agentLoop = m_agentLoop.get();
    send.conversations = m_conversations.get();
    send.launcher = m_launcher.get();
    send.skillDesign = m_skillDesign.get();
    send.promptContext = m_promptContext.get();
    send.localModel = m_localModel.get();
    send.stream = m_replyStream.get();
    send.composer = m_composer.get();
    send.statusDot = m_statusDot;
    send.stallWatch = m_stallWatch.get();
    send.alive = m_alive;
    send.lifetime = m_lifetime;
    // The services are moved into the controller, so the local struct must not be read below this
    // line.
    m_send = std::make_unique<SendController>(std::move(send));
    // Completes the pair: the send controller needs the local model controller at construction, so
    // the way back can be connected only now. Until then the local model controller's pointer to
    // the send road is null, and no server or model event may reach it.
    m_localModel->ConnectSendRoad(*m_send);

    ProjectMenuController::Services menus;
    menus.frame = this;
    menus.historySlot = &m_historySlot;
    menus.display = m_chatDisplay.get();
    menus.appState = m_app;
    menus.context = GetAppContext();
    menus.promptContext = m_promptContext.get();
    menus.conversations = m_conversations.get();
    menus.sidebar = m_sidebar.get();
    menus.strip = m_projectStrip.get();
    menus.skillDesign = m_skillDesign.get();
    ProjectMenuController::Callbacks menuCallbacks;
    menuCallbacks.isBusy = m_windowState.isBusy;
    menuCallbacks.isClosing = m_windowState.isClosing;
    // True only when the new chat controller exists and did start the design. It is created after
    // the project menus, hence the test.
    menuCallbacks.startNewSkillDesign = [this](const std::string& name) {
        return m_newChat && m_newChat->StartNewSkillDesign(name);
    };
    menuCallbacks.deleteConversations = [this](const std::vector<std::string>& paths) {
        DeleteConversations(paths);
    };
    m_projectMenus = std::make_unique<ProjectMenuController>(menus, std::move(menuCallbacks));

    ContextStatsController::Services stats;
    stats.frame = this;
    stats.hudAnchor = m_chatPanel;
    stats.transcript = m_chatCtrl;
    stats.meter = m_contextMeter;
    stats.header = m_headerPanel;
    stats.app = m_app;
    stats.switcher = m_modelSwitcher.get();
    stats.historySlot = &m_historySlot;
    ContextStatsController::Callbacks statsCallbacks;
    statsCallbacks.window = &m_windowState;
    statsCallbacks.draftCharacters = [this] {
        // The text's length, not the control's last position: GTK shows the hint of an empty
        // unfocused composer as text in the control.
        return m_input ? static_cast<int64_t>(m_input->GetValue().length()) : int64_t{0};
    };
    // The meter is part of the header, and the header's width counts towards the window's minimum.
    // Showing or hiding it therefore means measuring again.
    statsCallbacks.meterShownChanged = [this] { UpdateMinimumSize(); };
    // Uses the project menus without a test, which holds because they are created just above.
    // Moving the context statistics ahead of them would break the status refresh that follows
    // their creation.
    statsCallbacks.refreshProjectStrip = [this] { m_projectMenus->RefreshProjectStrip(); };
    m_contextStats = std::make_unique<ContextStatsController>(stats, std::move(statsCallbacks));
    m_localModel->ConnectContextStats(*m_contextStats);
    m_contextStats->RefreshConversationStatus();

    ReminderController::Callbacks reminders;
    reminders.window = &m_windowState;
    reminders.notice = [this](const std::string& text) { m_chatDisplay->AppendSystemMessage(text); };
    m_reminders = std::make_unique<ReminderController>(this, GetReminderStore(), std::move(reminders));

    const auto clearQueuedPrompt = [this] { m_localModel->ClearQueuedPrompt(); };
    NewChatController::Services newChat;
    newChat.frame = this;
    newChat.app = m_app;
    newChat.context = GetAppContext();
    newChat.modelService = m_modelService;
    newChat.historySlot = &m_historySlot;
    newChat.display = m_chatDisplay.get();
    newChat.attachments = m_attachments.get();
    newChat.switcher = m_modelSwitcher.get();
    newChat.conversations = m_conversations.get();
    newChat.sidebar = m_sidebar.get();
    newChat.skillDesign = m_skillDesign.get();
    newChat.projectMenus = m_projectMenus.get();
    newChat.contextStats = m_contextStats.get();
    NewChatController::Callbacks newChatCallbacks;
    newChatCallbacks.window = &m_windowState;
    newChatCallbacks.focusComposer = focusComposer;
    newChatCallbacks.clearQueuedPromptAndSkillDesign = clearQueuedPromptAndSkillDesign;
    // A new chat returns to the configured default, whatever the previous chat was switched to.
    // The button is repainted only if the mode really changes.
    newChatCallbacks.applyAgentDefault = [this] {
        if (m_agentMode == m_app->agent_default_on) return;
        m_agentMode = m_app->agent_default_on;
        ApplyAgentButtonTheme(m_agentButton, Theme(), m_agentMode);
    };
    m_newChat = std::make_unique<NewChatController>(newChat, std::move(newChatCallbacks));

    SettingsController::Services settings;
    settings.frame = this;
    settings.app = m_app;
    settings.modelService = m_modelService;
    settings.historySlot = &m_historySlot;
    settings.display = m_chatDisplay.get();
    settings.attachments = m_attachments.get();
    settings.switcher = m_modelSwitcher.get();
    settings.conversations = m_conversations.get();
    settings.contextStats = m_contextStats.get();
    SettingsController::Callbacks settingsCallbacks;
    settingsCallbacks.window = &m_windowState;
    settingsCallbacks.focusComposer = focusComposer;
    settingsCallbacks.relayoutComposer = relayoutComposer;
    settingsCallbacks.clearQueuedPrompt = clearQueuedPrompt;
    settingsCallbacks.setStatusDotLit = [this](bool lit) {
        m_statusDot->m_ready = lit;
        m_statusDot->Refresh();
    };
    settingsCallbacks.resetToolProtocol = [this] { m_localModel->SetToolProtocol(kToolProtocolUndecided); };
    settingsCallbacks.conversationModelReady = [this] { return m_send->ConversationModelReady(); };
    // Goes through the switcher's view and not straight to a message box, so a hook set for the
    // confirmation also answers for the settings.
    settingsCallbacks.confirmModelSwitch = [this](const std::string& question) {
        return m_switcherView->ConfirmModelSwitch(question);
    };
    settingsCallbacks.applyChatFontSize = [this] { ApplyChatFontSize(); };
    settingsCallbacks.applyTheme = [this] { ApplyTheme(); };
    m_settings = std::make_unique<SettingsController>(settings, std::move(settingsCallbacks));

    UpdateController::Callbacks updateCallbacks;
    updateCallbacks.window = &m_windowState;
    updateCallbacks.otherWindows = [this] {
        std::vector<wxFrame*> others;
        // The toolkit's list holds all top-level windows, dialogs included, so the cast picks out
        // the main windows. A frame that is closing or already marked for deletion can stay in the
        // list for a while and is left out, as it can no longer take part in an update.
        for (wxWindow* window : wxTopLevelWindows) {
            auto* frame = dynamic_cast<MyFrame*>(window);
            if (frame && frame != this && !frame->IsClosing() && !wxTheApp->IsScheduledForDestruction(frame))
                others.push_back(frame);
        }
        return others;
    };
    m_update = std::make_unique<UpdateController>(
        UpdateController::Services{this, m_app, m_modelService, m_chatDisplay.get(), m_conversations.get()},
        std::move(updateCallbacks));
}

// Runs last in the constructor. The minimum size is set before the stored geometry is applied, so
// that the restored window already has a lower bound. Focus and the model check are put off to the
// event loop, when the window is shown and its widgets have their real sizes.
void MyFrame::FinishStartup() {
    LoadAppIcon(*m_app, this);
    m_modelSwitcher->RefreshModelPill();
    UpdateMinimumSize();
    RestoreWindowState(*m_app, this);
    UpdateMinimumSize();
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    m_reminders->Start();

    // The weak pointer outlives the frame, while the captured this does not. The test for expiry
    // must stay first in the condition: m_closing is a member and may be read only when the frame
    // is known to exist.
    std::weak_ptr<int> life = m_lifetime;
    CallAfter([this, life] {
        if (life.expired() || m_closing) return;
        if (m_input) m_input->SetFocus();
        // A stored height waits for a long draft.
        if (m_composer->InputAreaHeight() <= 0) m_composer->OnInputTextChanged();
        UpdateMinimumSize(); // the widgets' sizes are the shown ones now
        // Without a service there is nothing to check or catch up with. Below, a window that wins
        // the claim while the application has the start-up check turned off refreshes its pill and
        // loads nothing.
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

// Works out the smallest client area in which no part is cut off, and enlarges the window if it is
// below that. Layout callbacks can call it while the window is still being built, so it returns
// until every widget it measures exists, and again once the window is closing.
void MyFrame::UpdateMinimumSize() {
    if (m_closing || !m_headerPanel || !m_headerSeparator || !m_sidebar || !m_contentSizer || !m_chatPanel ||
        !m_composerPanel || !m_input || !m_activityStrip || !m_projectStrip)
        return;
    // The refit changes how much room the header's labels ask for, so it has to come before the
    // header is measured.
    RefitHeaderBar(m_headerPanel);
    const wxSize header = m_headerPanel->GetEffectiveMinSize();
    wxPanel* sidebar = m_sidebar->m_root;
    const int sidebarWidth = sidebar->IsShown() ? sidebar->GetMinSize().x : 0;
    const int contentWidth = m_contentSizer->GetMinSize().x;
    // The header spans the whole window, while sidebar and content share the row below it, so the
    // wider of the two decides. A header of 700 over a sidebar of 220 and content of 560 gives
    // 780; a hidden sidebar counts as 0, and then the header's 700 decides.
    const int width = std::max(header.x, sidebarWidth + contentWidth);

    // The composer as tall as it gets by itself: its frame (chips, buttons, borders) around
    // an input of five lines. The activity strip counts as shown: a tool run must not cut
    // the transcript either.
    const int inputNow = m_input->GetMinSize().y > 0 ? m_input->GetMinSize().y : m_input->GetBestSize().y;
    // Takes the input's present height out of the composer's, which leaves the part that does not
    // grow with the text. A composer of 120 with an input of 60 has a frame of 60. Without this
    // the minimum would rise with every line typed, since the five-line height is added
    // separately.
    const int composerFrame = std::max(0, m_composerPanel->GetSizer()->GetMinSize().y - inputNow);
    const int autoMax = ComposerAutoHeightFor(m_input->GetCharHeight(), kComposerAutoLines, false);
    const wxPanel* strip = m_projectStrip->m_root;
    // Everything above the body row: a header of 40, a divider of 1 and a visible project strip of
    // 28 give 69. With an activity strip of 24 and a composer frame of 60, the fixed part comes to
    // 153.
    const int above = header.y + m_headerSeparator->GetMinSize().y +
                      (strip->IsShown() ? strip->GetEffectiveMinSize().y : 0);
    const int fixed = above + m_activityStrip->m_panel->GetMinSize().y + composerFrame;
    int height = MinimumClientHeight(fixed, m_chatPanel->GetMinSize().y, autoMax);
    // The sidebar stands beside the transcript and the composer, so its height competes with
    // theirs and is not added to it. Both begin below the same top part.
    if (sidebar->IsShown()) height = std::max(height, above + sidebar->GetEffectiveMinSize().y);

    const wxSize minimum(width, height);
    // Many callbacks lead here, and most change nothing. Stopping at an equal size avoids needless
    // resizing and the layout events that would follow.
    if (minimum == m_minimumClientSize) return;
    m_minimumClientSize = minimum;
    // The hint is set even for a maximized or full-screen window, so it holds when the window is
    // restored; only the resizing below is skipped for those, because it would disturb their
    // state.
    SetMinClientSize(minimum);
    // Without a window manager nothing enforces the hint; a window below it grows here.
    if (IsMaximized() || IsFullScreen()) return;
    const wxSize client = GetClientSize();
    // Each side grows on its own and neither shrinks: with a minimum of 780 by 560, a client area
    // of 800 by 500 becomes 800 by 560.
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

// Hands the current theme to every part that keeps its own colours. The theme must already be
// changed in m_app, as this only reads it. A widget added to the window needs its line here as
// well as in the layout, or it keeps the old colours until the next start.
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
    // The same two colours are set when the controllers are created; the dot stores copies, so
    // both places must agree.
    m_statusDot->m_readyColour = theme.accent;
    m_statusDot->m_idleColour = theme.text_muted;
    m_statusDot->Refresh();
    m_contextMeter->SetBackgroundColour(theme.header_bg);
    m_contextStats->RefreshContextMeter();
    // The popup exists only while it is in use, so a null pointer is normal here.
    if (ContextHud* hud = m_contextStats->GetContextHud()) hud->SetTheme(theme);
    m_projectStrip->ApplyTheme(theme);
    m_activityStrip->ApplyTheme(theme);
    m_sidebar->ApplyTheme(theme);
    m_projectMenus->RefreshProjectStrip();
    m_mainPanel->SetBackgroundColour(theme.window_bg);
    m_chatPanel->SetBackgroundColour(theme.window_bg);
    m_chatCtrl->SetBackgroundColour(theme.window_bg);
    m_chatCtrl->SetForegroundColour(theme.text);
    m_chatRail->ApplyTheme();
    m_inputFramePanel->SetBackgroundColour(theme.input_bg);
    m_chipPanel->SetBackgroundColour(theme.input_bg);
    // The chips are made anew and not recoloured one by one, so they pick up the theme as they are
    // created.
    m_attachmentController->RebuildAttachmentChips();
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
    // A hidden sidebar is spared the rebuild of its list. The conversation key is passed along so
    // that the open chat stays marked.
    if (m_sidebar->m_root->IsShown()) m_sidebar->Refresh(m_chatHistory->GetConversationKey());
    Refresh();
    Layout();
}

// For an exit that does not go through OnClose. Once m_closing is set, the close handler has
// already dealt with saving, and writing again could undo a choice the user made there.
void MyFrame::WriteConversationBeforeExit() {
    if (!m_closing && m_conversations) m_conversations->WriteBeforeExit();
}

// Falls into two halves. Up to the save the close can still be called off, so nothing is taken
// down that the window would need to carry on; after it there is no way back, and the links,
// timers and requests are ended before the frame goes. New steps belong in the half that matches
// whether they can be undone.
void MyFrame::OnClose(wxCloseEvent& event) {
    // A second close event finds the work done and is passed on to the toolkit, which destroys the
    // frame.
    if (m_closing) {
        event.Skip();
        return;
    }
    // A box opened on a window runs inside that window's call: the window goes only once
    // every box has returned (answering one over a destroyed window crashes).
    if (CwOpenModalLoops() > 0) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        // A close that cannot be refused has to end the open boxes first. The weak reference turns
        // null if the frame goes in the meantime, and it is tested twice because time passes at
        // both steps. CallAfter lets the boxes' calls unwind before Close(true) starts this
        // handler afresh; returning without Skip keeps the frame alive until then.
        wxWeakRef<MyFrame> self(this);
        CwEndAllModalLoops([self] {
            if (self) self->CallAfter([self] {
                if (self) self->Close(true);
            });
        });
        return;
    }
    // A reply still streaming runs on through the save (which takes its text so far and
    // leaves out an empty placeholder): a close vetoed after a failed save leaves the turn as
    // it was. What its server already sent is read first, within the close's bound, so a
    // close right after the last byte keeps the reply whole.
    if (m_launcher->IsBusy()) m_launcher->CatchUpBeforeClose(s_closeCatchUpMs, kCloseQuietMs);
    // The argument says whether the user may still cancel. A false result stops an ordinary close;
    // a forced one goes on despite the failed save, and the log entry is the only trace of it.
    if (!m_conversations->ShowSaveFailureRecovery(event.CanVeto())) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        LogError(m_app->logger, "Forced close after conversation save failure.");
    }
    // From here on, work running elsewhere sees the window as gone and the service stops counting
    // it. This must not happen earlier, since a vetoed close would leave a living window cut off
    // from its events.
    ClearAliveToken(m_alive);
    if (m_modelService) m_modelService->DetachFrameSink(this);
    ForgetWindowConversationKey(this);

    m_slashCommands->StopAnimation();
    m_reminders->Stop();
    m_send->StopRetryTimer();
    if (m_launcher->IsBusy()) {
        // The order matters: text that has arrived is taken over first, then the request is
        // cancelled, and only then can it be judged whether the reply is still empty. An empty
        // placeholder is removed, so the history does not end in a blank answer.
        m_replyStream->Drain(true);
        m_launcher->Cancel();
        if (m_chatHistory->IsTrailingAssistantEmpty()) m_chatHistory->DropTrailingAssistantMessage();
    }
    // The popup goes with the window; its setting stays, so it reopens at the next start.
    m_contextStats->DestroyContextHud();
    m_sessionTimer.Stop();
    m_pendingChatTimer.Stop();
    m_toolRunners->CancelRuns();

    // Set only now, because a vetoed close must leave the window fully usable. From this point the
    // methods that test it, such as UpdateMinimumSize and OpenPendingChat, return at once.
    m_closing = true;
    SaveWindowState(*m_app, this);
    // The local server is shared by all windows and is stopped by the last one. This window was
    // detached above, so any sink still listed belongs to another; asked before detaching, the
    // service would always find one and the server would run on.
    if (m_modelService && !m_modelService->HasFrameSinks()) m_modelService->StopLocalServer();
    // Passing the event on lets the toolkit's own handler destroy the frame; without it the window
    // would stay open with its controllers stopped.
    event.Skip();
}
