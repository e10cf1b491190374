/*
 * Shows the About dialog and, when it reports an installer ready, carries out the update.
 * InstallUpdate saves this chat, closes the other windows, starts the installer and closes its own
 * window last. Each step that fails posts a notice and leaves this window open. UpdateBlockReason
 * serves both the dialog and the install.
 */
#include "ui/mainwindow/update_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/local_models.h"
#include "mainwindow/window_actions.h"
#include "models/update_installer.h"
#include "runtime/model_service.h"
#include "ui/models/about_dialog.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_scrim.h"

#include <wx/frame.h>

// The assert tests m_cb, since callbacks has already been moved from.
UpdateController::UpdateController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    wxASSERT_MSG(m_cb.window && m_cb.otherWindows, "UpdateController: a callback is missing");
}

UpdateController::~UpdateController() = default;

void UpdateController::Notice(const std::string& text, bool scroll) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text, scroll);
}

void UpdateController::OnAbout() {
    if (Window().Closing())
        return;
    std::string modelsFolder = ReadModelsFolderOverride();
    if (modelsFolder.empty())
        modelsFolder = GetDefaultModelsFolder();
    CwAboutDialog dialog(m_s.frame, m_s.app->theme, kAppVersion, ModelDisplayName(m_s.app->model),
                         m_s.app->api_base_url, modelsFolder, [this] { return UpdateBlockReason(); });
    if (CwShowModalWithScrim(*m_s.frame, dialog, false) == CwAboutDialog::kInstallReady)
        InstallUpdate(dialog.InstallerPath());
}

// Passing this frame leaves it out of the service's check, so its own busy state is tested
// separately.
wxString UpdateController::UpdateBlockReason() const {
    if (Window().Busy() || (m_s.modelService && m_s.modelService->AnyOtherWindowBusy(m_s.frame)))
        return kUpdateBlockedByChat;
    return wxString();
}

void UpdateController::InstallUpdate(const std::string& installerPath) {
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
    // Close(false) lets a window refuse. Windows closed earlier in the loop stay closed.
    for (wxFrame* frame : m_cb.otherWindows()) {
        if (!frame->Close(false)) {
            Notice("Update paused: another Coralwing window could not close. Close it "
                   "manually, then open About to try again.");
            return;
        }
    }
    // Asked again because a chat may have started during the save and the closes.
    if (blocked())
        return;
    std::string error;
    if (UpdateInstaller::LaunchInstaller(installerPath, error)) {
        // Forced, so it cannot be refused, and reached only once the installer has started.
        m_s.frame->Close(true);
        return;
    }
    Notice("Update failed: " + error);
}
