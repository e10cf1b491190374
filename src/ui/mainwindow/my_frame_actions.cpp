// The window's actions: New Chat, Settings, About and the update install, and the "/bench"
// command. MyFrame methods; GUI thread only. Texts and clamps live in mainwindow/window_actions.
#include "ui/mainwindow/my_frame.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/bench_controller.h"
#include "mainwindow/window_actions.h"
#include "models/settings_result.h"
#include "models/update_installer.h"
#include "projects/project_manager.h"
#include "runtime/local_models.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/models/about_dialog.h"
#include "ui/models/settings_dialog.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/widgets/modal_scrim.h"
#include "ui/widgets/themed_icons.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/skill_design_controller.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <vector>

namespace {

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

// Does nothing while the window is closing or a reply runs. Past the save check the steps only
// move forward: the old chat is saved, then the history, queue, transcript and attachments are
// emptied, then the model pill, title, status and sidebar are brought in line with the empty chat.
void MyFrame::OnNewChat() {
    if (m_closing || IsBusy())
        return;
    // Read now because ClearQueuedPromptAndSkillDesign runs before the notice that depends on it.
    // The notice itself has to wait until the transcript has been cleared, or it would be wiped
    // with the rest.
    const bool skillDesignActive = m_skillDesign && m_skillDesign->IsActive();
    if (!m_conversations->ShowSaveFailureRecovery(true))
        return;
    // The old conversation's KV cache can be restored when it is opened again.
    if (m_modelService)
        m_modelService->SaveSlotStateForConversation(this, m_chatHistory->GetConversationKey());
    // The slot save above uses the old conversation's key, so it must come before this clear. From
    // here on the old chat exists only where it was saved.
    m_chatHistory->Clear();
    if (AppContext* context = GetAppContext())
        RememberPathKey(context->windowConversationKeys, this, "");

    ClearQueuedPromptAndSkillDesign();
    RefreshProjectStrip();
    m_chatDisplay->Clear();
    if (skillDesignActive)
        m_chatDisplay->AppendSystemMessage("Skill design session cancelled because a new chat was started.");

    m_attachments->Clear();
    // The selection is reset first, since the pill is then synced with whatever is selected.
    m_modelSwitcher->ResetSelectionToActiveModel();
    m_modelSwitcher->SyncPillWithSelection();
    m_conversations->UpdateWindowTitle();
    RefreshConversationStatus();
    m_sidebar->OpenedChat("");
    if (m_sidebar->m_root->IsShown())
        m_sidebar->Refresh(m_chatHistory->GetConversationKey());
    FocusComposer();

    // A new chat starts from the saved default, not from the last chat's setting. With the default
    // off and agent mode switched on by hand, m_agentMode goes back to false here and the button
    // is redrawn; when the two already agree the button is left alone.
    if (m_agentMode != m_app->agent_default_on) {
        m_agentMode = m_app->agent_default_on;
        ApplyAgentButtonTheme(m_agentButton, Theme(), m_agentMode);
    }
    LogInfo(m_app->logger, "New chat started");
    // The reason is stored before the one-shot timer starts, so it is in place when the timer
    // fires 1000 ms later. Starting a wxTimer that is already running restarts it, so a second New
    // Chat within the second pushes the action back.
    m_delayedActionReason = "new chat";
    m_delayedActionTimer.StartOnce(1000);
}

// Returns true only when the Skill's scaffold exists on disk and the design session was started
// with its path. A false return has either shown the error or, when the window is closing or busy,
// shown nothing.
bool MyFrame::StartNewSkillDesign(const std::string& name) {
    if (m_closing || IsBusy())
        return false;
    ProjectWorkflowInfo created;
    // An empty error is the success signal for the whole chain below. Success clears any text the
    // scaffold call left behind, a failure with its own text keeps it, and a failure without text
    // gets the general one, so no failure can pass as success.
    std::string error;
    if (!ProjectManager::EnsureSkillsFolder())
        error = "Could not create the Coralwing Skills folder.";
    else if (ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, name, false,
                                                    created, nullptr, error))
        error.clear();
    else if (error.empty())
        error = "Could not create Skill.";
    if (!error.empty()) {
        m_projectPrompts->Message(this, wxString::FromUTF8(error), "Skills", wxOK | wxICON_ERROR);
        return false;
    }
    LogInfo(m_app->logger, "Skill design started: " + created.path);
    // The session gets the trimmed name, and the path reported in created rather than one built
    // again from the name.
    m_skillDesign->StartNewSkillDesign(TrimWhitespace(name), created.path);
    FocusComposer();
    return true;
}

void MyFrame::OnSettings() {
    if (m_closing)
        return;
    // Unlike New Chat, a busy window answers with a message here instead of ignoring the click.
    if (IsBusy()) {
        wxMessageBox(kSettingsBusyText, "Settings", wxOK | wxICON_INFORMATION, this);
        return;
    }
    // The server pointer is null without a model service, and the dialog then gets an empty loaded
    // path. The window's own model and the loaded one are passed separately because they can
    // differ, for instance when this chat uses a remote model while the local server still holds
    // another.
    LocalServerController* server = m_modelService ? m_modelService->GetServer() : nullptr;
    SettingsDialog dialog(this,
                          {.modelPath = m_modelSwitcher->EffectiveModelId(),
                           .loadedModelPath = server ? server->ModelPath() : std::string(),
                           .themeId = m_app->theme.name,
                           .contextLength = m_app->context_length,
                           .chatFontSize = m_app->chat_font_size,
                           .agentDefaultOn = m_app->agent_default_on,
                           .contextMeterOn = m_app->context_meter_on,
                           .kvCacheQ8 = m_app->kv_cache_q8,
                           .mtpEnabled = m_app->mtp_enabled},
                          &m_app->theme, m_app->GetSecretsStore(), m_app->GetEndpointStore());
    if (CwShowModalWithScrim(*this, dialog, false) != wxID_OK)
        return;
    ApplySettingsResult(dialog.Result());
}

// Applies an accepted Settings result in order: consent when another window is generating, the
// stored server settings, at most one of the model roads, then the look, the agent default and the
// context meter. The server settings are stored before any model road runs, so a load requested
// there finds the new values in m_app.
void MyFrame::ApplySettingsResult(const SettingsResult& result) {
    // Local copies, because a refusal below withdraws the changes while result stays const. The
    // code further down must test these copies, not the flags in result.
    bool modelChanged = result.modelChanged;
    bool foldersChanged = result.modelsFolderChanged;
    bool contextChanged = result.contextLengthChanged;
    bool kvChanged = result.kvCacheChanged;
    bool mtpChanged = result.mtpChanged;
    bool serverSettings = true;
    // The conditions run from left to right, so the question appears only when something would
    // touch the server and another window is generating on it. A result that names a model to
    // switch to skips the question here and goes through SwitchModel.
    if (result.modelToSwitchTo.empty() &&
        (foldersChanged || modelChanged || contextChanged || kvChanged || mtpChanged) && m_modelService &&
        m_modelService->AnyOtherWindowBusyOnLocalServer(this) &&
        !m_switcherView->ConfirmModelSwitch(kAnotherWindowGeneratingQuestion)) {
        // With all five flags down the folder, model and reload roads are skipped, and
        // serverSettings keeps the context length, cache and prediction values from being stored.
        // The font, theme, agent default and meter are still applied.
        modelChanged = foldersChanged = contextChanged = kvChanged = mtpChanged = false;
        serverSettings = false;
        m_chatDisplay->AppendSystemMessage(
            "Model/server changes were not applied \xE2\x80\x94 another window is "
            "generating. Visual settings were applied.");
    }

    if (serverSettings) {
        bool save = false;
        // Clamped before the comparison, so a request outside the range that clamps to the current
        // length counts as no change and is neither logged nor saved. The three settings share one
        // save at the end.
        const int context = ClampSettingsContextLength(result.contextLength);
        if (context != m_app->context_length) {
            LogInfo(m_app->logger, "Context length changed from " + std::to_string(m_app->context_length) +
                                       " to " + std::to_string(context));
            m_app->context_length = context;
            save = true;
        }
        if (result.kvCacheQ8 != m_app->kv_cache_q8) {
            m_app->kv_cache_q8 = result.kvCacheQ8;
            LogInfo(m_app->logger, std::string("8-bit KV cache changed to ") + OnOff(result.kvCacheQ8));
            save = true;
        }
        if (result.mtpEnabled != m_app->mtp_enabled) {
            m_app->mtp_enabled = result.mtpEnabled;
            LogInfo(m_app->logger,
                    std::string("Multi-token prediction changed to ") + OnOff(result.mtpEnabled));
            save = true;
        }
        if (save)
            m_app->SaveSettings();
    }

    // Every road below that drops the conversation first makes sure it is saved.
    const auto clearConversation = [this] {
        m_chatHistory->Clear();
        m_chatDisplay->Clear();
        m_attachments->Clear();
    };
    // Used when the model itself goes away: the dot shows not ready, and the tool protocol settled
    // for the old model is not carried over to the next one.
    const auto dimModel = [this] {
        m_statusDot->m_ready = false;
        m_statusDot->Refresh();
        m_toolProtocol = kToolProtocolUndecided;
        ApplyToolProtocolIndicator(kToolProtocolUndecided);
    };
    // The first matching road wins. When a folder and the context length change together, only the
    // folder road runs; the new length is already stored and needs no reload, because that road
    // stops the server.
    if (!result.modelToSwitchTo.empty()) {
        ClearQueuedPrompt();
        m_modelSwitcher->SwitchModel(result.modelToSwitchTo);
        FocusComposer();
    } else if (foldersChanged) {
        m_modelSwitcher->TakePendingModelPath();
        ClearQueuedPrompt();
        // Asked before the server is stopped and the conversation cleared, so a false return keeps
        // both.
        if (!m_conversations->ShowSaveFailureRecovery(true))
            return;
        if (m_modelService)
            m_modelService->StopLocalServer();
        m_modelSwitcher->SelectModelForConversation("");
        // The model is emptied but the current API base URL is passed back in, so only the model
        // is dropped.
        m_app->UpdateModelAndApi("", m_app->api_base_url, nullptr, nullptr);
        clearConversation();
        dimModel();
        m_modelSwitcher->RefreshModelPill();
        m_conversations->UpdateWindowTitle();
        m_chatDisplay->AppendSystemMessage("Models folder changed. Open Settings to load a model.");
    } else if (modelChanged) {
        m_modelSwitcher->TakePendingModelPath();
        ClearQueuedPrompt();
        if (!m_conversations->ShowSaveFailureRecovery(true))
            return;
        m_modelSwitcher->SelectModelForConversation(result.modelPath);
        dimModel();
        clearConversation();
        m_modelSwitcher->RefreshModelPill();
        m_conversations->UpdateWindowTitle();
        // Posted after clearConversation, which would otherwise remove it, and before the load is
        // requested.
        m_chatDisplay->AppendSystemMessage("Loading " + ModelDisplayName(result.modelPath) + "...");
        if (m_modelService)
            m_modelService->RequestLocalModel(result.modelPath);
    } else if (kvChanged || contextChanged || mtpChanged) {
        m_modelSwitcher->TakePendingModelPath();
        ClearQueuedPrompt();
        // This road keeps the conversation on screen, so a plain save is enough and no recovery
        // question is asked. The tool protocol also stays as it is, because the same model is
        // loaded again.
        if (!m_chatHistory->m_messages.empty())
            m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
        m_statusDot->m_ready = false;
        m_statusDot->Refresh();
        m_chatDisplay->AppendSystemMessage(
            SettingsReloadMessage(m_app->context_length, m_app->kv_cache_q8, m_app->mtp_enabled));
        LocalServerController* server = m_modelService ? m_modelService->GetServer() : nullptr;
        // A reload makes sense only when the server has a model and the active target is local.
        // With a remote target the dot dimmed above is lit again if the conversation's model is
        // ready, and the user is told that the settings wait for the next local load.
        if (server && !server->ModelPath().empty() && m_app->active_target.is_local) {
            m_modelService->RequestLocalModel(server->ModelPath());
        } else {
            if (ConversationModelReady()) {
                m_statusDot->m_ready = true;
                m_statusDot->Refresh();
            }
            m_chatDisplay->AppendSystemMessage(
                "Local server settings will apply the next time a local model is loaded.");
        }
    }

    if (result.fontSizeChanged) {
        m_app->SetChatFontSize(result.fontSize);
        ApplyChatFontSize();
        RelayoutComposer(); // the composer's height, and so the window's minimum, follow the font
    }
    if (result.themeChanged) {
        m_app->SetTheme(result.themeId);
        ApplyTheme();
    }
    // Only the default changes; this window's m_agentMode stays as it is until OnNewChat compares
    // the two.
    if (result.agentDefaultOn != m_app->agent_default_on) {
        m_app->agent_default_on = result.agentDefaultOn;
        m_app->SaveSettings();
        LogInfo(m_app->logger, std::string("Agent default changed to ") + OnOff(result.agentDefaultOn));
    }
    if (modelChanged || foldersChanged)
        ResetContextStats();
    if (result.contextMeterOn != m_app->context_meter_on) {
        m_app->context_meter_on = result.contextMeterOn;
        m_app->SaveSettings();
        LogInfo(m_app->logger, std::string("Context meter changed to ") + OnOff(result.contextMeterOn));
    }
    RefreshContextMeter();

    // The model road has cleared the transcript and left its loading line there, so there is
    // nothing to redraw.
    if (modelChanged)
        return;
    // Messages already in the transcript are drawn again to pick up the new font or theme. An
    // empty conversation has none, and the folder road has just cleared its own.
    const bool redrawn = (result.themeChanged || result.fontSizeChanged) && !foldersChanged &&
                         !m_chatHistory->m_messages.empty();
    if (redrawn)
        m_conversations->RedrawConversation();
    if (!foldersChanged && !contextChanged) {
        const std::string text = SettingsLookMessage(result, m_app->chat_font_size);
        // A reader who scrolled up stays where they were reading.
        if (!text.empty())
            m_chatDisplay->AppendSystemMessage(text, !redrawn);
    }
}

void MyFrame::OnAbout() {
    if (m_closing)
        return;
    // The override wins; an empty one means the default folder is shown.
    std::string modelsFolder = ReadModelsFolderOverride();
    if (modelsFolder.empty())
        modelsFolder = GetDefaultModelsFolder();
    // The dialog gets a callback rather than a fixed answer, so it can ask again while it is open,
    // as a reply in another window may start or end meanwhile.
    CwAboutDialog dialog(this, Theme(), kAppVersion, ModelDisplayName(m_app->model), m_app->api_base_url,
                         modelsFolder, [this] { return UpdateBlockReason(); });
    if (CwShowModalWithScrim(*this, dialog, false) == CwAboutDialog::kInstallReady)
        InstallUpdate(dialog.InstallerPath());
}

// An empty string means nothing blocks the update. Any busy window counts, whichever server it
// uses, because installing closes them all; the check in ApplySettingsResult looks only at the
// local server.
wxString MyFrame::UpdateBlockReason() const {
    if (IsBusy() || (m_modelService && m_modelService->AnyOtherWindowBusy(this)))
        return kUpdateBlockedByChat;
    return wxString();
}

// The order keeps a failure cheap: check for running replies, save this conversation, close the
// other windows, check again, and only then launch the installer. Each early return leaves this
// window open with a line saying why.
void MyFrame::InstallUpdate(const std::string& installerPath) {
    const auto blocked = [this] {
        const wxString reason = UpdateBlockReason();
        if (reason.empty())
            return false;
        m_chatDisplay->AppendSystemMessage("Update not installed: " + reason.utf8_string() +
                                           " Open About to try again.");
        return true;
    };
    if (blocked())
        return;
    if (!m_conversations->ShowSaveFailureRecovery(true)) {
        m_chatDisplay->AppendSystemMessage(
            "Update paused: this conversation could not be saved, so Coralwing stayed "
            "open. Fix the save problem, then open About to try again.");
        return;
    }
    // A copy: closing a window changes the list.
    std::vector<MyFrame*> others;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<MyFrame*>(window);
        // The cast drops top-level windows that are not chats, such as dialogs. Frames already
        // closing or waiting for destruction are skipped, since they need no second close.
        if (frame && frame != this && !frame->m_closing && !wxTheApp->IsScheduledForDestruction(frame))
            others.push_back(frame);
    }
    for (MyFrame* frame : others) {
        // Close(false) lets a window refuse, for example over its own unsaved chat. The first
        // refusal stops the update; windows closed before it stay closed.
        if (!frame->Close(false)) {
            m_chatDisplay->AppendSystemMessage(
                "Update paused: another Coralwing window could not close. Close it "
                "manually, then open About to try again.");
            return;
        }
    }
    // Asked a second time because saving and closing can show dialogs, and a reply may have
    // started while they were open.
    if (blocked())
        return;
    std::string error;
    if (UpdateInstaller::LaunchInstaller(installerPath, error)) {
        // Forced, so this window cannot veto once the installer is running. When the launch fails
        // the window stays open and shows the error.
        Close(true);
        return;
    }
    m_chatDisplay->AppendSystemMessage("Update failed: " + error);
}

void MyFrame::HandleBenchCommand(const std::string& argument) {
    BenchOptions options;
    bool stop = false;
    bool help = false;
    std::string error;
    if (!ParseBenchArguments(argument, options, stop, help, error)) {
        m_chatDisplay->AppendSystemMessage(error + "\n" + BenchUsageText());
        return;
    }
    if (help) {
        m_chatDisplay->AppendSystemMessage(BenchUsageText());
        return;
    }
    // Handled before the model checks, so a running benchmark can be stopped even when the model
    // is no longer ready.
    if (stop) {
        if (m_bench && m_bench->IsRunning())
            m_bench->Stop();
        else
            m_chatDisplay->AppendSystemMessage("No benchmark is running.");
        return;
    }
    // This also rules out a null model service, which the calls further down rely on without
    // testing again.
    if (!m_modelService || !m_modelService->IsReady() || !WindowModelActive()) {
        m_chatDisplay->AppendSystemMessage("Load a model first, then run /bench.");
        return;
    }
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    if (target.image_output) {
        m_chatDisplay->AppendSystemMessage("/bench measures text generation; this is an image-output model.");
        return;
    }
    // Only a local target shares the server with other windows, so a remote benchmark may start
    // while they generate.
    if (target.is_local && m_modelService->AnyOtherWindowBusyOnLocalServer(this)) {
        m_chatDisplay->AppendSystemMessage(
            "Another window is using the model. Run /bench when it's idle so the timings aren't skewed.");
        return;
    }
    options.target = target;
    options.model = m_modelSwitcher->EffectiveModelId();
    options.modelName = BenchModelLabel(m_modelLabel->GetLabel().utf8_string(), options.model);
    options.thinkLevel = m_chatHistory ? m_chatHistory->m_think : 0;
    options.outputFolder = JoinPath(JoinPath(GetUserRoot(), "Shared"), "Benchmarks");
    // Created on the first run and kept, so later runs reuse the same callbacks. They capture this
    // and test m_closing first, which keeps late results out of a window that is shutting down.
    if (!m_bench) {
        BenchController::Callbacks callbacks;
        callbacks.onProgress = [this](const std::string& text) {
            if (!m_closing)
                m_chatDisplay->AppendSystemMessage(text);
        };
        callbacks.onFinished = [this](const std::string& report) {
            if (m_closing)
                return;
            m_chatDisplay->AppendSystemMessage(report);
            // Ends the busy state set after a successful Start, so the composer is usable again
            // before it takes the focus.
            SetBusy(false);
            RelayoutComposer();
            FocusComposer();
        };
        m_bench = std::make_unique<BenchController>(std::move(callbacks));
    }
    // A local run uses the server's slot, so before it starts the slot is noted under a bench.json
    // path instead of the conversation's key.
    if (target.is_local)
        m_modelService->NoteSlotOwner(this, JoinPath(options.outputFolder, "bench.json"));
    if (!m_bench->Start(options, error)) {
        m_chatDisplay->AppendSystemMessage(error);
        return;
    }
    // Set only once Start has succeeded: onFinished is what clears it, and a run that never began
    // would leave the window busy.
    SetBusy(true);
    m_chatDisplay->AppendSystemMessage(BenchStartMessage(options, target.is_local));
}
