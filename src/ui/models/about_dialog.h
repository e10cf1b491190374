// "About Coralwing": the product facts and the whole self-update flow. It checks for a newer
// release once it is shown, offers the download, downloads and verifies the installer with
// progress and Cancel, and ends with kInstallReady when a verified installer waits;
// the owner then reads InstallerPath and starts it. The check and the download run on
// UpdateWorkerThreads and report through PostEventIfAlive. GUI thread only.
#pragma once

#include "app/post_event.h"
#include "app/themes.h"
#include "models/update_checker.h"

#include <wx/dialog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class wxButton;
class wxGauge;
class wxKeyEvent;
class wxShowEvent;
class wxStaticText;
class wxThreadEvent;

class CwAboutDialog : public wxDialog {
public:
    // The modal result of a dialog that has a verified installer ready.
    static constexpr int kInstallReady = 10101;

    enum class UpdateState {
        Idle = 0,
        Checking = 1,
        UpToDate = 2,
        UpdateAvailable = 3,
        Downloading = 4,
        CheckFailed = 5,
        NotConfigured = 6 // no update host is set: nothing is checked or contacted
    };

    // installBlockedReason, when set, is asked before a download starts; a text blocks it.
    CwAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& installedVersion,
                  const std::string& model, const std::string& endpoint, const std::string& modelsFolder,
                  std::function<wxString()> installBlockedReason);
    ~CwAboutDialog() override;

    // Set just before the dialog ends with kInstallReady.
    const std::string& InstallerPath() const { return m_installerPath; }
    UpdateState State() const { return m_state; }

    // Where the download page goes instead of the browser (tests).
    void SetUrlOpenerForTesting(std::function<void(const std::string&)> opener) {
        m_openUrl = std::move(opener);
    }

private:
    friend struct AboutDialogTestAccess;

    void BuildUi(const std::string& model, const std::string& endpoint, const std::string& modelsFolder);
    void SetState(UpdateState state, const wxString& status);
    bool CanDownloadAndInstall() const;
    void StartCheck();
    void StartDownload();
    void OnPrimaryButton(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnCheckDone(wxThreadEvent& event);
    void OnInstallerProgress(wxThreadEvent& event);
    void OnInstallerDone(wxThreadEvent& event);
    void OnShow(wxShowEvent& event);
    void OnKey(wxKeyEvent& event);
    void ShowStatus(const wxString& status);

    ThemeData m_theme;
    std::string m_installedVersion;
    std::function<wxString()> m_installBlockedReason;
    UpdateState m_state = UpdateState::Idle;
    UpdateChecker::UpdateInfo m_info;
    std::string m_installerPath;
    AliveToken m_alive;
    std::shared_ptr<std::atomic<bool>> m_cancelDownload;
    wxStaticText* m_statusText = nullptr;
    wxStaticText* m_notesText = nullptr;
    wxGauge* m_progress = nullptr;
    wxButton* m_primaryButton = nullptr;
    wxButton* m_closeButton = nullptr;
    std::function<void(const std::string&)> m_openUrl;
};
