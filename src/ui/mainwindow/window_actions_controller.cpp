/*
 * Carries out the window's larger actions: a new chat, a new Skill, changed settings, About with
 * its update, and the benchmark. Most of them test first whether the window is closing or busy,
 * and the steps that would drop a conversation wait until it is saved. The work is spread over the
 * services, while the window's own controls are reached through callbacks. Within an action the
 * order matters: state is cleared before notices are posted, and the model selection is set before
 * the pill and title are redrawn.
 */
#include "ui/mainwindow/window_actions_controller.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/bench_controller.h"
#include "mainwindow/window_actions.h"
#include "models/model_switcher.h"
#include "models/settings_result.h"
#include "models/update_installer.h"
#include "projects/project_manager.h"
#include "app/local_models.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/models/about_dialog.h"
#include "ui/models/settings_dialog.h"
#include "ui/projects/project_menu_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_scrim.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

#include <vector>

namespace {

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

// The assert tests m_cb, since callbacks has already been moved from. The methods call these
// without a check of their own, so an empty one would throw when used.
WindowActionsController::WindowActionsController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    wxASSERT_MSG(m_cb.window && m_cb.focusComposer &&
                     m_cb.relayoutComposer && m_cb.clearQueuedPrompt &&
                     m_cb.clearQueuedPromptAndSkillDesign && m_cb.applyAgentDefault &&
                     m_cb.setStatusDotLit && m_cb.resetToolProtocol && m_cb.windowModelActive &&
                     m_cb.conversationModelReady && m_cb.confirmModelSwitch && m_cb.applyChatFontSize &&
                     m_cb.applyTheme && m_cb.modelLabel,
                 "WindowActionsController: a callback is missing");
}

WindowActionsController::~WindowActionsController() = default;

void WindowActionsController::Notice(const std::string& text, bool scroll) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text, scroll);
}

// The controller is first created by a /bench that gets as far as starting, so null simply means
// that none has run.
bool WindowActionsController::IsBenchRunning() const {
    return m_bench && m_bench->IsRunning();
}

// The result tells the caller whether there was a run to stop, so the same user action can mean
// something else when there was none.
bool WindowActionsController::StopBench() {
    if (!IsBenchRunning())
        return false;
    m_bench->Stop();
    return true;
}

// Empties this window's conversation in place. Nothing is changed until the old chat is saved, so
// a failed or cancelled recovery leaves it as it was.
void WindowActionsController::OnNewChat() {
    if (Window().Closing() || Window().Busy())
        return;
    // Read now because the cleanup below ends the session, and the notice after it would otherwise
    // have nothing to go by.
    const bool skillDesignActive = m_s.skillDesign && m_s.skillDesign->IsActive();
    if (!m_s.conversations->ShowSaveFailureRecovery(true))
        return;
    // The old conversation's KV cache can be restored when it is opened again.
    if (m_s.modelService)
        m_s.modelService->SaveSlotStateForConversation(m_s.frame, History()->GetConversationKey());
    // Comes after the slot save, which needs the old conversation's key.
    History()->Clear();
    // The empty key replaces the old one, so this window is no longer recorded as showing the chat
    // it has just left.
    if (AppContext* context = m_s.context)
        RememberPathKey(context->windowConversationKeys, m_s.frame, "");

    m_cb.clearQueuedPromptAndSkillDesign();
    m_s.projectMenus->RefreshProjectStrip();
    // Cleared before the Skill notice is posted, or the notice would be wiped with the old
    // transcript.
    m_s.display->Clear();
    if (skillDesignActive)
        Notice("Skill design session cancelled because a new chat was started.");

    m_s.attachments->Clear();
    // The selection goes back first, as the pill is then drawn from it.
    m_s.switcher->ResetSelectionToActiveModel();
    m_s.switcher->SyncPillWithSelection();
    m_s.conversations->UpdateWindowTitle();
    m_s.contextStats->RefreshConversationStatus();
    m_s.sidebar->OpenedChat("");
    if (m_s.sidebar->m_root->IsShown())
        m_s.sidebar->Refresh(History()->GetConversationKey());
    m_cb.focusComposer();

    m_cb.applyAgentDefault();
    LogInfo(m_s.app->logger, "New chat started");
    // Last, when the history is empty and the model selection is final.
    Window().SchedulePrewarm("new chat");
}

// Creates the files first and starts the session only if that worked. On failure the user sees a
// message, the open chat is untouched and the result is false.
bool WindowActionsController::StartNewSkillDesign(const std::string& name) {
    if (Window().Closing() || Window().Busy())
        return false;
    ProjectWorkflowInfo created;
    std::string error;
    // From here on an empty error means success. The last branch supplies a general text when the
    // scaffold failed without giving one.
    if (!ProjectManager::EnsureSkillsFolder())
        error = "Could not create the Coralwing Skills folder.";
    else if (ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, name, false,
                                                    created, nullptr, error))
        error.clear();
    else if (error.empty())
        error = "Could not create Skill.";
    if (!error.empty()) {
        m_s.projectMenus->Prompts().Message(m_s.frame, wxString::FromUTF8(error), "Skills",
                                            wxOK | wxICON_ERROR);
        return false;
    }
    LogInfo(m_s.app->logger, "Skill design started: " + created.path);
    m_s.skillDesign->StartNewSkillDesign(TrimWhitespace(name), created.path);
    m_cb.focusComposer();
    return true;
}

// A closing window ignores the request, while a busy one explains why it cannot be served. Nothing
// is applied unless the dialog ends with OK.
void WindowActionsController::OnSettings() {
    if (Window().Closing())
        return;
    if (Window().Busy()) {
        wxMessageBox(kSettingsBusyText, "Settings", wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    // Without a model service or server the dialog gets an empty loaded path, so the selected
    // model and the loaded one can differ.
    LocalServerController* server = m_s.modelService ? m_s.modelService->GetServer() : nullptr;
    SettingsDialog dialog(m_s.frame,
                          {.modelPath = m_s.switcher->EffectiveModelId(),
                           .loadedModelPath = server ? server->ModelPath() : std::string(),
                           .themeId = m_s.app->theme.name,
                           .contextLength = m_s.app->context_length,
                           .chatFontSize = m_s.app->chat_font_size,
                           .agentDefaultOn = m_s.app->agent_default_on,
                           .contextMeterOn = m_s.app->context_meter_on,
                           .kvCacheQ8 = m_s.app->kv_cache_q8,
                           .mtpEnabled = m_s.app->mtp_enabled},
                          &m_s.app->theme, m_s.app->GetSecretsStore(), m_s.app->GetEndpointStore());
    if (CwShowModalWithScrim(*m_s.frame, dialog, false) != wxID_OK)
        return;
    ApplySettingsResult(dialog.Result());
}

// Works on copies of the change flags, so that a refused server change can be switched off while
// the visual settings still apply. The server values are stored first, then one of the roads for
// model or server runs, and the font, theme and remaining switches follow.
void WindowActionsController::ApplySettingsResult(const SettingsResult& result) {
    bool modelChanged = result.modelChanged;
    bool foldersChanged = result.modelsFolderChanged;
    bool contextChanged = result.contextLengthChanged;
    bool kvChanged = result.kvCacheChanged;
    bool mtpChanged = result.mtpChanged;
    bool serverSettings = true;
    // The question comes last in the condition, so the user is asked only if a server change is
    // wanted and another window is generating on the local server. A model switch skips it here.
    if (result.modelToSwitchTo.empty() &&
        (foldersChanged || modelChanged || contextChanged || kvChanged || mtpChanged) && m_s.modelService &&
        m_s.modelService->AnyOtherWindowBusyOnLocalServer(m_s.frame) &&
        !m_cb.confirmModelSwitch(kAnotherWindowGeneratingQuestion)) {
        // Example: theme and context length were changed and the user declines. The context flag
        // drops and the old length stays, but the new theme is still applied below.
        modelChanged = foldersChanged = contextChanged = kvChanged = mtpChanged = false;
        serverSettings = false;
        Notice("Model/server changes were not applied \xE2\x80\x94 another window is "
               "generating. Visual settings were applied.");
    }

    if (serverSettings) {
        bool save = false;
        // Clamped before the comparison, so a length that clamps to the present one is neither
        // logged nor stored.
        const int context = ClampSettingsContextLength(result.contextLength);
        if (context != m_s.app->context_length) {
            LogInfo(m_s.app->logger, "Context length changed from " +
                                         std::to_string(m_s.app->context_length) + " to " +
                                         std::to_string(context));
            m_s.app->context_length = context;
            save = true;
        }
        if (result.kvCacheQ8 != m_s.app->kv_cache_q8) {
            m_s.app->kv_cache_q8 = result.kvCacheQ8;
            LogInfo(m_s.app->logger, std::string("8-bit KV cache changed to ") + OnOff(result.kvCacheQ8));
            save = true;
        }
        if (result.mtpEnabled != m_s.app->mtp_enabled) {
            m_s.app->mtp_enabled = result.mtpEnabled;
            LogInfo(m_s.app->logger,
                    std::string("Multi-token prediction changed to ") + OnOff(result.mtpEnabled));
            save = true;
        }
        // Up to three changed values share one write of the settings.
        if (save)
            m_s.app->SaveSettings();
    }

    // Every road below that drops the conversation first makes sure it is saved.
    const auto clearConversation = [this] {
        History()->Clear();
        m_s.display->Clear();
        m_s.attachments->Clear();
    };
    const auto dimModel = [this] {
        m_cb.setStatusDotLit(false);
        m_cb.resetToolProtocol();
    };
    // Only the first matching road runs. If the folder and the context length both changed, the
    // folder road is taken; the new length is already stored above and needs no road of its own.
    if (!result.modelToSwitchTo.empty()) {
        m_cb.clearQueuedPrompt();
        m_s.switcher->SwitchModel(result.modelToSwitchTo);
        m_cb.focusComposer();
    } else if (foldersChanged) {
        // Called for its effect alone; the returned path is not used.
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        // Asked before the server is stopped, so a chat that cannot be saved keeps its model and
        // its transcript.
        if (!m_s.conversations->ShowSaveFailureRecovery(true))
            return;
        if (m_s.modelService)
            m_s.modelService->StopLocalServer();
        m_s.switcher->SelectModelForConversation("");
        m_s.app->UpdateModelAndApi("", m_s.app->api_base_url, nullptr, nullptr);
        clearConversation();
        dimModel();
        m_s.switcher->RefreshModelPill();
        m_s.conversations->UpdateWindowTitle();
        // Posted after the transcript was cleared, or it would vanish with it.
        Notice("Models folder changed. Open Settings to load a model.");
    } else if (modelChanged) {
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        // Returning here leaves the selection and the conversation unchanged, and no load is
        // requested.
        if (!m_s.conversations->ShowSaveFailureRecovery(true))
            return;
        m_s.switcher->SelectModelForConversation(result.modelPath);
        dimModel();
        clearConversation();
        m_s.switcher->RefreshModelPill();
        m_s.conversations->UpdateWindowTitle();
        Notice("Loading " + ModelDisplayName(result.modelPath) + "...");
        // The load is requested last, when the pill, title and transcript already show the new
        // choice.
        if (m_s.modelService)
            m_s.modelService->RequestLocalModel(result.modelPath);
    } else if (kvChanged || contextChanged || mtpChanged) {
        // This road reloads the model but keeps the conversation, so an ordinary save is enough
        // and no recovery is asked for.
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        if (!History()->m_messages.empty())
            m_s.conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
        m_cb.setStatusDotLit(false);
        Notice(SettingsReloadMessage(m_s.app->context_length, m_s.app->kv_cache_q8, m_s.app->mtp_enabled));
        LocalServerController* server = m_s.modelService ? m_s.modelService->GetServer() : nullptr;
        // A reload needs a model on the local server and a local target in use. Otherwise the new
        // values wait for the next local load, and the dot is lit again if the conversation's
        // model is ready.
        if (server && !server->ModelPath().empty() && m_s.app->active_target.is_local) {
            m_s.modelService->RequestLocalModel(server->ModelPath());
        } else {
            if (m_cb.conversationModelReady())
                m_cb.setStatusDotLit(true);
            Notice("Local server settings will apply the next time a local model is loaded.");
        }
    }

    if (result.fontSizeChanged) {
        m_s.app->SetChatFontSize(result.fontSize);
        m_cb.applyChatFontSize();
        m_cb.relayoutComposer(); // the composer's height, and so the window's minimum, follow the font
    }
    if (result.themeChanged) {
        m_s.app->SetTheme(result.themeId);
        m_cb.applyTheme();
    }
    // Compared with the stored value, not with a flag from the dialog, so an unchanged choice
    // causes no write.
    if (result.agentDefaultOn != m_s.app->agent_default_on) {
        m_s.app->agent_default_on = result.agentDefaultOn;
        m_s.app->SaveSettings();
        LogInfo(m_s.app->logger, std::string("Agent default changed to ") + OnOff(result.agentDefaultOn));
    }
    // Tests the local copies, so statistics survive a model change that the user declined above.
    if (modelChanged || foldersChanged)
        m_s.contextStats->ResetContextStats();
    if (result.contextMeterOn != m_s.app->context_meter_on) {
        m_s.app->context_meter_on = result.contextMeterOn;
        m_s.app->SaveSettings();
        LogInfo(m_s.app->logger, std::string("Context meter changed to ") + OnOff(result.contextMeterOn));
    }
    m_s.contextStats->RefreshContextMeter();

    if (modelChanged)
        return;
    // The redraw has to follow applyTheme and applyChatFontSize, so that existing messages take on
    // the new look. An empty chat has nothing to draw again.
    const bool redrawn =
        (result.themeChanged || result.fontSizeChanged) && !foldersChanged && !History()->m_messages.empty();
    if (redrawn)
        m_s.conversations->RedrawConversation();
    if (!foldersChanged && !contextChanged) {
        const std::string text = SettingsLookMessage(result, m_s.app->chat_font_size);
        // A reader who scrolled up stays where they were reading.
        if (!text.empty())
            Notice(text, !redrawn);
    }
}

// An empty override means that the default models folder is in use, and the dialog is given that
// path instead.
void WindowActionsController::OnAbout() {
    if (Window().Closing())
        return;
    std::string modelsFolder = ReadModelsFolderOverride();
    if (modelsFolder.empty())
        modelsFolder = GetDefaultModelsFolder();
    // The dialog gets a function, not a fixed answer, so it can ask again as chats start and end
    // while it is open.
    CwAboutDialog dialog(m_s.frame, m_s.app->theme, kAppVersion, ModelDisplayName(m_s.app->model),
                         m_s.app->api_base_url, modelsFolder, [this] { return UpdateBlockReason(); });
    if (CwShowModalWithScrim(*m_s.frame, dialog, false) == CwAboutDialog::kInstallReady)
        InstallUpdate(dialog.InstallerPath());
}

wxString WindowActionsController::UpdateBlockReason() const {
    if (Window().Busy() || (m_s.modelService && m_s.modelService->AnyOtherWindowBusy(m_s.frame)))
        return kUpdateBlockedByChat;
    return wxString();
}

// Goes from what can be undone to what cannot: check, save this chat, close the other windows,
// check again, start the installer, close this window. Each failure posts a notice and leaves this
// window open.
void WindowActionsController::InstallUpdate(const std::string& installerPath) {
    // Posts the reason itself, so both callers only have to return.
    const auto blocked = [this] {
        const wxString reason = UpdateBlockReason();
        if (reason.empty())
            return false;
        Notice("Update not installed: " + reason.utf8_string() + " Open About to try again.");
        return true;
    };
    if (blocked())
        return;
    if (!m_s.conversations->ShowSaveFailureRecovery(true)) {
        Notice("Update paused: this conversation could not be saved, so Coralwing stayed "
               "open. Fix the save problem, then open About to try again.");
        return;
    }
    // A copy: closing a window changes the list.
    std::vector<MyFrame*> others;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<MyFrame*>(window);
        // Leaves out dialogs and other top-level windows, for which the cast gives null, this
        // window, and those already on their way out: wxWidgets keeps a closed frame in the list
        // until it is really deleted.
        if (frame && frame != m_s.frame && !frame->IsClosing() && !wxTheApp->IsScheduledForDestruction(frame))
            others.push_back(frame);
    }
    for (MyFrame* frame : others) {
        // Close(false) lets a window refuse, for instance over an unsaved chat. Windows closed
        // earlier in the loop are not opened again.
        if (!frame->Close(false)) {
            Notice("Update paused: another Coralwing window could not close. Close it "
                   "manually, then open About to try again.");
            return;
        }
    }
    // The save and the closes can take a while, and a chat may have started meanwhile.
    if (blocked())
        return;
    std::string error;
    if (UpdateInstaller::LaunchInstaller(installerPath, error)) {
        // Forced, so this window cannot refuse. It comes after the launch, so that a failed start
        // leaves the user a window with the error in it.
        m_s.frame->Close(true);
        return;
    }
    Notice("Update failed: " + error);
}

// Works through the reasons not to run, each ending in a notice. Only a run that really started
// makes the window busy.
void WindowActionsController::HandleBenchCommand(const std::string& argument) {
    BenchOptions options;
    bool stop = false;
    bool help = false;
    std::string error;
    if (!ParseBenchArguments(argument, options, stop, help, error)) {
        Notice(error + "\n" + BenchUsageText());
        return;
    }
    // Tested before stop, so if both are set the usage text is shown and a running benchmark goes
    // on.
    if (help) {
        Notice(BenchUsageText());
        return;
    }
    if (stop) {
        if (m_bench && m_bench->IsRunning())
            m_bench->Stop();
        else
            Notice("No benchmark is running.");
        return;
    }
    if (!m_s.modelService || !m_s.modelService->IsReady() || !m_cb.windowModelActive()) {
        Notice("Load a model first, then run /bench.");
        return;
    }
    const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
    if (target.image_output) {
        Notice("/bench measures text generation; this is an image-output model.");
        return;
    }
    // Other windows matter only for a local target, where they share the server; a remote model is
    // measured regardless.
    if (target.is_local && m_s.modelService->AnyOtherWindowBusyOnLocalServer(m_s.frame)) {
        Notice("Another window is using the model. Run /bench when it's idle so the timings aren't skewed.");
        return;
    }
    options.target = target;
    options.model = m_s.switcher->EffectiveModelId();
    options.modelName = BenchModelLabel(m_cb.modelLabel(), options.model);
    options.thinkLevel = History() ? History()->m_think : 0;
    options.outputFolder = JoinPath(JoinPath(GetUserRoot(), "Shared"), "Benchmarks");
    // Created once and reused by later runs. The callbacks may hold this because the controller is
    // owned here and goes away with it.
    if (!m_bench) {
        BenchController::Callbacks callbacks;
        callbacks.onProgress = [this](const std::string& text) {
            if (!Window().Closing())
                Notice(text);
        };
        callbacks.onFinished = [this](const std::string& report) {
            // A closing window gets neither the report nor the focus, and its controls are left
            // alone.
            if (Window().Closing())
                return;
            Notice(report);
            // Undoes the busy state set after the start, then lets the composer fit itself to the
            // idle window before it takes the focus.
            Window().SetBusy(false);
            m_cb.relayoutComposer();
            m_cb.focusComposer();
        };
        m_bench = std::make_unique<BenchController>(std::move(callbacks));
    }
    // The slot is noted before the run starts, under a path in the output folder and not under
    // this chat's key.
    if (target.is_local)
        m_s.modelService->NoteSlotOwner(m_s.frame, JoinPath(options.outputFolder, "bench.json"));
    if (!m_bench->Start(options, error)) {
        Notice(error);
        return;
    }
    // Set only after a successful start, since a refused one returns above with the window still
    // idle.
    Window().SetBusy(true);
    Notice(BenchStartMessage(options, target.is_local));
}
