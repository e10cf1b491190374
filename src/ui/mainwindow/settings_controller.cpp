/*
 * Shows the settings dialog and turns its accepted result into changes to the app state, the
 * model, the local server and the window. The dialog starts from a snapshot of the current values,
 * and nothing is applied here unless it ends with OK. Server values are stored first, then one
 * model or server action at most runs, then font, theme and the remaining switches follow. Actions
 * that empty the conversation go through the save check first, and a failed check ends the run.
 * Notices in the chat tell the user which of these happened.
 */
#include "ui/mainwindow/settings_controller.h"

#include "app/app_state.h"
#include "app/local_models.h"
#include "app/logging.h"
#include "conversation/chat_history.h"
#include "mainwindow/window_actions.h"
#include "models/model_switcher.h"
#include "models/settings_result.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/models/settings_dialog.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_scrim.h"
#include "ui/widgets/modal_loops.h"

#include <wx/msgdlg.h>
#include <wx/window.h>

namespace {

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

SettingsController::SettingsController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    // The callbacks are called further down without a null test, so a new one belongs in this list
    // too.
    wxASSERT_MSG(m_cb.window && m_cb.focusComposer && m_cb.relayoutComposer && m_cb.clearQueuedPrompt &&
                     m_cb.setStatusDotLit && m_cb.resetToolProtocol && m_cb.conversationModelReady &&
                     m_cb.confirmModelSwitch && m_cb.applyChatFontSize && m_cb.applyTheme,
                 "SettingsController: a callback is missing");
}

SettingsController::~SettingsController() = default;

// Without a display the text is dropped.
void SettingsController::Notice(const std::string& text, bool scroll) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text, scroll);
}

// A closing window is left silently, a busy one gets a message box. The closing test comes first
// so that no box opens on a window that is going away.
void SettingsController::OnSettings() {
    if (Window().Closing())
        return;
    if (Window().Busy()) {
        CwMessageBox(kSettingsBusyText, "Settings", wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    // Null without a model service; the dialog then gets an empty loaded model path.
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

void SettingsController::ApplySettingsResult(const SettingsResult& result) {
    // Copies, because a refusal below must be able to withdraw these changes. Later steps test the
    // copies, not the flags in the result.
    bool modelChanged = result.modelChanged;
    bool foldersChanged = result.modelsFolderChanged;
    bool contextChanged = result.contextLengthChanged;
    bool kvChanged = result.kvCacheChanged;
    bool mtpChanged = result.mtpChanged;
    bool serverSettings = true;
    // Asks only when a change touches the local server while another window is generating on it. A
    // named model to switch to skips the question here and goes to the switcher.
    if (result.modelToSwitchTo.empty() &&
        (foldersChanged || modelChanged || contextChanged || kvChanged || mtpChanged) && m_s.modelService &&
        m_s.modelService->AnyOtherWindowBusyOnLocalServer(m_s.frame) &&
        !m_cb.confirmModelSwitch(kAnotherWindowGeneratingQuestion)) {
        // Clearing the flags makes the model and server branches below fall through, and
        // serverSettings keeps the new values from being stored. The look, the agent default and
        // the context meter still go ahead.
        modelChanged = foldersChanged = contextChanged = kvChanged = mtpChanged = false;
        serverSettings = false;
        Notice("Model/server changes were not applied \xE2\x80\x94 another window is "
               "generating. Visual settings were applied.");
    }

    if (serverSettings) {
        bool save = false;
        // The clamped length is compared, not the raw one: with 8192 stored, a request that clamps
        // to 8192 logs and saves nothing.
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
        // One save covers up to three changed values.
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
    // The first match wins. If both the models folder and the context length changed, only the
    // folder branch runs; the new length is already stored above.
    if (!result.modelToSwitchTo.empty()) {
        m_cb.clearQueuedPrompt();
        m_s.switcher->SwitchModel(result.modelToSwitchTo);
        m_cb.focusComposer();
    } else if (foldersChanged) {
        // The returned path is discarded, since this branch ends with no model selected.
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        // Must come before anything is cleared: on false the conversation stays as it is. The
        // return also skips the look settings below, while the server values stored above remain.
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
        // Comes after clearConversation, which would wipe it from the display.
        Notice("Models folder changed. Open Settings to load a model.");
    } else if (modelChanged) {
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        if (!m_s.conversations->ShowSaveFailureRecovery(true))
            return;
        m_s.switcher->SelectModelForConversation(result.modelPath);
        dimModel();
        clearConversation();
        m_s.switcher->RefreshModelPill();
        m_s.conversations->UpdateWindowTitle();
        // Posted after the display is cleared, so it stays visible while the model loads.
        Notice("Loading " + ModelDisplayName(result.modelPath) + "...");
        if (m_s.modelService)
            m_s.modelService->RequestLocalModel(result.modelPath);
    } else if (kvChanged || contextChanged || mtpChanged) {
        m_s.switcher->TakePendingModelPath();
        m_cb.clearQueuedPrompt();
        // The conversation is kept in this branch, so it is saved only if it has messages.
        if (!History()->m_messages.empty())
            m_s.conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
        m_cb.setStatusDotLit(false);
        // Reads the app state, not the result, so it reports the clamped context length stored
        // above.
        Notice(SettingsReloadMessage(m_s.app->context_length, m_s.app->kv_cache_q8, m_s.app->mtp_enabled));
        LocalServerController* server = m_s.modelService ? m_s.modelService->GetServer() : nullptr;
        // A reload needs both a model on the server and a local active target. With a remote
        // target the values just wait for the next local load.
        if (server && !server->ModelPath().empty() && m_s.app->active_target.is_local) {
            m_s.modelService->RequestLocalModel(server->ModelPath());
        } else {
            // Nothing is reloading, so the dot dimmed above is lit again if the conversation's
            // model is ready.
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
    // Compared with the app state directly; an unchanged value causes no save or log line.
    if (result.agentDefaultOn != m_s.app->agent_default_on) {
        m_s.app->agent_default_on = result.agentDefaultOn;
        m_s.app->SaveSettings();
        LogInfo(m_s.app->logger, std::string("Agent default changed to ") + OnOff(result.agentDefaultOn));
    }
    // Uses the copies, so a refused model or folder change keeps the statistics.
    if (modelChanged || foldersChanged)
        m_s.contextStats->ResetContextStats();
    if (result.contextMeterOn != m_s.app->context_meter_on) {
        m_s.app->context_meter_on = result.contextMeterOn;
        m_s.app->SaveSettings();
        LogInfo(m_s.app->logger, std::string("Context meter changed to ") + OnOff(result.contextMeterOn));
    }
    // Runs even if the meter switch did not change, because a new context length or reset
    // statistics affect it too.
    m_s.contextStats->RefreshContextMeter();

    // The conversation was emptied and the loading notice is already shown, so there is nothing to
    // redraw or add.
    if (modelChanged)
        return;
    // A folder change has emptied the conversation, and one without messages has nothing to
    // redraw.
    const bool redrawn =
        (result.themeChanged || result.fontSizeChanged) && !foldersChanged && !History()->m_messages.empty();
    if (redrawn)
        m_s.conversations->RedrawConversation();
    // Folder and context changes have posted their own notice. A KV cache or prediction change
    // does not stop the look message, so both can appear. After a refusal the flags are false, and
    // the look message can still follow.
    if (!foldersChanged && !contextChanged) {
        const std::string text = SettingsLookMessage(result, m_s.app->chat_font_size);
        // A reader who scrolled up stays where they were reading.
        if (!text.empty())
            Notice(text, !redrawn);
    }
}
