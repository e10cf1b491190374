/*
 * Drives a modal dialog in which one state value decides what the buttons, notes and gauge show.
 * Handlers for the user's clicks and for finished work pick the next state, and SetState turns it
 * into widgets. The check and the download run on workers that get copies of what they need and
 * send results back as events, so members change on the GUI thread alone. The result of the check
 * stays in m_info, which the download then reads for its URL, hash and version. An atomic flag,
 * shared with the worker, carries a cancel from the dialog to a running download.
 */
#include "ui/models/about_dialog.h"

#include "models/update_flow.h"
#include "platform/browser.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <utility>

namespace {

// In DIPs: callers pass it through FromDIP before wrapping the status and notes.
constexpr int kWrapWidth = 460;

// FromUTF8 gives an empty string for invalid UTF-8, so such text shows as nothing.
wxString U(const std::string& text) {
    return wxString::FromUTF8(text);
}
// U+2026, the ellipsis of the busy button labels.
wxString Ellipsis() {
    // Spelled as UTF-8 bytes and decoded explicitly, so the result does not depend on the locale's
    // narrow encoding.
    return wxString::FromUTF8("\xE2\x80\xA6");
}

// The parent window owns the button, as with every wx child here, so nothing deletes it by hand.
wxButton* MakeAboutButton(wxWindow* parent, const wxString& label, const ThemeData& theme, bool primary) {
    auto* button = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    wxFont font = button->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetMinSize(parent->FromDIP(wxSize(150, 32)));
    button->SetBackgroundColour(primary ? theme.accent : theme.surface);
    button->SetForegroundColour(primary ? theme.on_accent : theme.text_muted);
    return button;
}

// The button grows past its minimum width when its label (with room on both sides) needs more.
void FitButtonWidth(wxButton* button, int minWidth) {
    // With 28 pixels of room at 100% scaling, a label 170 wide needs 198 and exceeds a minimum of
    // 150, while one 60 wide needs 88 and leaves a minimum of 96 in force. The caller passes the
    // base minimum each time, so a button can also shrink back after a long label.
    const int needed = button->GetTextExtent(button->GetLabel()).x + button->FromDIP(28);
    button->SetMinSize(wxSize(needed > minWidth ? needed : minWidth, button->GetMinSize().y));
}

wxStaticText* MakeAboutLabel(wxWindow* parent, const wxString& text, const wxColour& colour, int points,
                             bool bold, long style = 0) {
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style);
    wxFont font = label->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(bold ? 700 : 400);
    label->SetFont(font);
    label->SetForegroundColour(colour);
    return label;
}

void AddInfoRow(wxWindow* parent, wxFlexGridSizer* grid, const ThemeData& theme, const wxString& label,
                const wxString& value) {
    grid->Add(MakeAboutLabel(parent, label, theme.text_muted, 9, false), 0, wxALIGN_CENTER_VERTICAL);
    // A long path is shortened in the middle to fit its cell instead of widening the dialog; the
    // tooltip keeps the full value.
    wxStaticText* text =
        MakeAboutLabel(parent, value, theme.text, 9, false, wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    text->SetMinSize(wxSize(parent->FromDIP(380), -1));
    text->SetToolTip(value);
    grid->Add(text, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
}

} // namespace

// Events are bound after BuildUi has created the widgets their handlers use. No result can arrive
// earlier, because the first check starts only from the show event. Any theme not named "light"
// gets the dark title bar.
CwAboutDialog::CwAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& installedVersion,
                             const std::string& model, const std::string& endpoint,
                             const std::string& modelsFolder, std::function<wxString()> installBlockedReason)
    : wxDialog(parent, wxID_ANY, "About Coralwing", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_theme(theme), m_installedVersion(installedVersion),
      m_installBlockedReason(std::move(installBlockedReason)), m_alive(MakeAliveToken()),
      m_cancelDownload(std::make_shared<std::atomic<bool>>(false)) {
    SetBackgroundColour(m_theme.surface);
    BuildUi(model, endpoint, modelsFolder);
    Bind(EVT_UPDATE_CHECK_DONE, &CwAboutDialog::OnCheckDone, this);
    Bind(EVT_INSTALLER_PROGRESS, &CwAboutDialog::OnInstallerProgress, this);
    Bind(EVT_INSTALLER_DONE, &CwAboutDialog::OnInstallerDone, this);
    ApplyDarkTitleBar(this, m_theme.name != "light");
    Bind(wxEVT_SHOW, &CwAboutDialog::OnShow, this);
}

CwAboutDialog::~CwAboutDialog() {
    // A download still running sees the flag through its own shared pointer, which stays valid
    // after the dialog is gone. Clearing the token then keeps late results from being posted to a
    // destroyed window.
    m_cancelDownload->store(true);
    ClearAliveToken(m_alive);
}

void CwAboutDialog::BuildUi(const std::string& model, const std::string& endpoint,
                            const std::string& modelsFolder) {
    const int s16 = FromDIP(16);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(MakeAboutLabel(this, "Coralwing", m_theme.text, 16, true), 0, wxLEFT | wxRIGHT | wxTOP, s16);
    column->Add(MakeAboutLabel(this, U("Beta v" + m_installedVersion), m_theme.text_muted, 10, false), 0,
                wxLEFT | wxRIGHT, s16);
    column->AddSpacer(FromDIP(8));
    column->Add(MakeAboutLabel(this, "Private local desktop AI assistant for Linux.\nPowered by llama.cpp.",
                               m_theme.text, 10, false),
                0, wxLEFT | wxRIGHT, s16);
    column->Add(MakeDividerLine(this, m_theme), 0, wxEXPAND | wxALL, FromDIP(12));

    auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(12));
    // The value column takes the spare width; the label column keeps its natural one.
    grid->AddGrowableCol(1);
    AddInfoRow(this, grid, m_theme, "Model", model.empty() ? wxString("(none)") : U(model));
    AddInfoRow(this, grid, m_theme, "Endpoint", U(endpoint));
    AddInfoRow(this, grid, m_theme, "Models", U(modelsFolder));
    column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, s16);
    column->Add(MakeDividerLine(this, m_theme), 0, wxEXPAND | wxALL, FromDIP(12));
    column->AddSpacer(FromDIP(4));
    column->Add(MakeAboutLabel(this, "Beta software: features and behavior may change before 1.0.",
                               m_theme.text_muted, 9, false),
                0, wxLEFT | wxRIGHT, s16);
    column->Add(MakeDividerLine(this, m_theme), 0, wxEXPAND | wxALL, FromDIP(12));

    m_statusText = MakeAboutLabel(this, "", m_theme.text, 10, false);
    column->Add(m_statusText, 0, wxEXPAND | wxLEFT | wxRIGHT, s16);
    m_notesText = MakeAboutLabel(this, "", m_theme.text_muted, 9, false);
    column->Add(m_notesText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(4));
    // Hidden items take no space in a sizer, so the notes and the gauge leave no gap until
    // SetState shows them and fits the dialog again.
    m_notesText->Hide();
    m_progress = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, FromDIP(6)),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
    column->Add(m_progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(8));
    m_progress->Hide();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_primaryButton = MakeAboutButton(this, "Check for Updates", m_theme, true);
    buttons->Add(m_primaryButton, 0, wxRIGHT, FromDIP(12));
    m_closeButton = MakeAboutButton(this, "Close", m_theme, false);
    m_closeButton->SetMinSize(FromDIP(wxSize(96, 32)));
    buttons->Add(m_closeButton, 0);
    column->Add(buttons, 0, wxEXPAND | wxALL, s16);

    m_primaryButton->Bind(wxEVT_BUTTON, &CwAboutDialog::OnPrimaryButton, this);
    m_closeButton->Bind(wxEVT_BUTTON, &CwAboutDialog::OnCloseButton, this);
    // Turns off wx's own Escape handling, which could end the dialog during a download. OnKey
    // sends Escape through OnCloseButton instead.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, &CwAboutDialog::OnKey, this);
    SetSizerAndFit(column);
    // The size fitted here, with the status still empty, becomes the minimum for later fits.
    SetMinSize(GetSize());
    CentreOnParent();
    // Must come after all widgets exist, since SetState writes to each of them. Starting in
    // NotConfigured also keeps OnShow from launching a check.
    if (UpdateChecker::ConfiguredUpdateHosts().Configured())
        SetState(UpdateState::Idle, U("Installed: v" + m_installedVersion));
    else
        SetState(UpdateState::NotConfigured, U(cw_update::NotConfiguredText()));
}

// Changes the text but not the state, so the buttons stay usable; StartDownload uses it to explain
// a blocked install.
void CwAboutDialog::ShowStatus(const wxString& status) {
    m_statusText->SetLabel(status);
    m_statusText->Wrap(FromDIP(kWrapWidth));
    Layout();
    Fit();
}

// Sets every state-dependent widget on each call, so no state relies on what the previous one left
// behind. When a new result came in, m_info must be stored first: the notes and the primary label
// are read from it.
void CwAboutDialog::SetState(UpdateState state, const wxString& status) {
    m_state = state;
    m_statusText->SetLabel(status);
    m_statusText->Wrap(FromDIP(kWrapWidth));
    const bool withNotes =
        (state == UpdateState::UpdateAvailable || state == UpdateState::Downloading) && !m_info.notes.empty();
    if (withNotes) {
        m_notesText->SetLabel(U(m_info.notes));
        m_notesText->Wrap(FromDIP(kWrapWidth));
    }
    m_notesText->Show(withNotes);
    m_progress->Show(state == UpdateState::Downloading);
    // Defaults for all states; the cases below override them, as Downloading does by disabling the
    // primary button and turning Close into Cancel.
    m_primaryButton->Enable();
    m_closeButton->SetLabel("Close");
    switch (state) {
    case UpdateState::Idle:
    case UpdateState::UpToDate:
    case UpdateState::CheckFailed:
        m_primaryButton->SetLabel("Check for Updates");
        break;
    case UpdateState::Checking:
        m_primaryButton->SetLabel("Checking" + Ellipsis());
        m_primaryButton->Disable();
        break;
    case UpdateState::UpdateAvailable:
        m_primaryButton->SetLabel(CanDownloadAndInstall() ? "Download and Install" : "Open Download Page");
        break;
    case UpdateState::Downloading:
        m_primaryButton->SetLabel("Downloading" + Ellipsis());
        m_primaryButton->Disable();
        m_closeButton->SetLabel("Cancel");
        break;
    case UpdateState::NotConfigured:
        m_primaryButton->SetLabel("Check for Updates");
        m_primaryButton->Disable();
        break;
    }
    // Runs after the switch because the widths are measured from the final labels.
    FitButtonWidth(m_primaryButton, FromDIP(150));
    FitButtonWidth(m_closeButton, FromDIP(96));
    Layout();
    Fit();
}

bool CwAboutDialog::CanDownloadAndInstall() const {
    return cw_update::CanDownloadAndInstall(m_info);
}

void CwAboutDialog::OnShow(wxShowEvent& event) {
    event.Skip();
    // Only an Idle dialog checks by itself, so showing it again after a result does not repeat the
    // check. CallAfter lets the show event finish before the work begins.
    if (event.IsShown() && m_state == UpdateState::Idle)
        CallAfter([this] { StartCheck(); });
}

void CwAboutDialog::StartCheck() {
    // One job at a time: a second check would let two results compete for m_info.
    if (m_state == UpdateState::Checking || m_state == UpdateState::Downloading)
        return;
    if (!UpdateChecker::ConfiguredUpdateHosts().Configured()) {
        SetState(UpdateState::NotConfigured, U(cw_update::NotConfiguredText()));
        return;
    }
    SetState(UpdateState::Checking, U("Checking " + UpdateChecker::UpdateHost() + " for updates..."));
    WeakAliveToken alive = m_alive;
    wxEvtHandler* target = this;
    // Runs on the worker. The raw pointer is only handed on together with the token, which decides
    // whether the event may still be delivered.
    const auto post = [target, alive](const UpdateChecker::UpdateInfo& info) {
        auto* event = new wxThreadEvent(EVT_UPDATE_CHECK_DONE);
        event->SetPayload(info);
        PostEventIfAlive(target, alive, event);
    };
    // The version is copied into the job, so the worker never reads the dialog's members. The
    // second callback reports a check that could not run through the same event; without it the
    // dialog would stay in Checking with its button disabled.
    UpdateWorkerThreads::Instance().Start(
        [post, installed = m_installedVersion] { post(UpdateChecker::Check(installed)); },
        [post](const std::string& reason) {
            UpdateChecker::UpdateInfo failed;
            failed.error = "the check could not run (" + reason + ")";
            post(failed);
        });
}

void CwAboutDialog::OnCheckDone(wxThreadEvent& event) {
    // Stored before SetState, which reads the notes and the install choice from it.
    m_info = event.GetPayload<UpdateChecker::UpdateInfo>();
    if (m_info.ok && m_info.updateAvailable)
        SetState(UpdateState::UpdateAvailable,
                 U("v" + m_info.version + " is available  (installed: v" + m_installedVersion + ")"));
    else if (m_info.ok)
        SetState(UpdateState::UpToDate, U("You're up to date (v" + m_installedVersion + ")."));
    else
        SetState(UpdateState::CheckFailed, U("Couldn't check for updates: " + m_info.error));
}

void CwAboutDialog::OnPrimaryButton(wxCommandEvent&) {
    switch (m_state) {
    case UpdateState::Idle:
    case UpdateState::UpToDate:
    case UpdateState::CheckFailed:
        StartCheck();
        break;
    case UpdateState::UpdateAvailable:
        // The same test chose the button's label in SetState, so the click does what the label
        // says.
        if (CanDownloadAndInstall()) {
            StartDownload();
        } else {
            const std::string url = cw_update::DownloadPageUrl(m_info);
            // Without an address the click does nothing and the state stays as it is.
            if (url.empty()) {
                break;
            } else if (m_openUrl) {
                m_openUrl(url);
            } else {
                std::string error;
                cw_platform::OpenUrlInBrowser(url, error);
            }
        }
        break;
    case UpdateState::Checking:
    case UpdateState::Downloading:
    case UpdateState::NotConfigured:
        break;
    }
}

void CwAboutDialog::StartDownload() {
    // Asked at the click, not when the dialog opens, because the answer may change while it is
    // open. A reason leaves the state at UpdateAvailable, so the user can try again.
    if (m_installBlockedReason) {
        const wxString reason = m_installBlockedReason();
        if (!reason.empty()) {
            ShowStatus(reason);
            return;
        }
    }
    // Clears a cancel left from an earlier attempt, which would otherwise end this one at once. No
    // older worker can still be reading the flag, since Downloading is left only when its done
    // event arrives.
    m_cancelDownload->store(false);
    m_progress->SetValue(0);
    SetState(UpdateState::Downloading, U("Downloading v" + m_info.version + "..."));
    WeakAliveToken alive = m_alive;
    wxEvtHandler* target = this;
    const auto post = [target, alive](const UpdateInstaller::DownloadResult& result) {
        auto* event = new wxThreadEvent(EVT_INSTALLER_DONE);
        event->SetPayload(result);
        PostEventIfAlive(target, alive, event);
    };
    // The job holds its own copies of the URL, hash and version, and shares ownership of the
    // cancel flag, so it needs nothing from the dialog while it runs.
    UpdateWorkerThreads::Instance().Start(
        [target, alive, post, cancel = m_cancelDownload, url = m_info.installerUrl, sha = m_info.sha256,
         version = m_info.version] {
            auto progress = [target, alive](uint64_t received, uint64_t total) {
                auto* event = new wxThreadEvent(EVT_INSTALLER_PROGRESS);
                // The payload must have exactly the type that OnInstallerProgress asks for, a pair
                // of two uint64_t.
                event->SetPayload(std::make_pair(received, total));
                PostEventIfAlive(target, alive, event);
            };
            post(UpdateInstaller::DownloadInstaller(url, sha, version, progress, *cancel));
        },
        [post](const std::string& reason) {
            UpdateInstaller::DownloadResult failed;
            failed.error = "The download could not run (" + reason + ").";
            post(failed);
        });
}

void CwAboutDialog::OnInstallerProgress(wxThreadEvent& event) {
    // Progress events queued before a cancel may still arrive; dropping them keeps the
    // "Cancelling" text in place.
    if (m_state != UpdateState::Downloading || m_cancelDownload->load())
        return;
    const auto [received, total] = event.GetPayload<std::pair<uint64_t, uint64_t>>();
    int percent = 0;
    const std::string text = cw_update::DownloadProgressText(m_info.version, received, total, percent);
    // A negative percent means no known share, so the gauge only pulses. Values above 100 are held
    // at 100, the gauge's range: 103 shows as 100.
    if (percent >= 0)
        m_progress->SetValue(percent > 100 ? 100 : percent);
    else
        m_progress->Pulse();
    m_statusText->SetLabel(U(text));
}

void CwAboutDialog::OnCloseButton(wxCommandEvent&) {
    if (m_state != UpdateState::Downloading) {
        EndModal(wxID_CANCEL);
        return;
    }
    // The dialog stays open and in Downloading until the worker reports back; OnInstallerDone then
    // enables the button again and leaves the state.
    m_cancelDownload->store(true);
    m_closeButton->Disable();
    m_statusText->SetLabel("Cancelling" + Ellipsis());
}

void CwAboutDialog::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    // Escape acts like the Close button: it cancels during a download and closes the dialog in any
    // other state.
    wxCommandEvent close(wxEVT_BUTTON, m_closeButton->GetId());
    OnCloseButton(close);
}

void CwAboutDialog::OnInstallerDone(wxThreadEvent& event) {
    const UpdateInstaller::DownloadResult result = event.GetPayload<UpdateInstaller::DownloadResult>();
    m_closeButton->Enable();
    // The flag is tested as well as the result, because the user may cancel after the download has
    // finished but before this event is handled. Cancel wins then, and the finished installer is
    // discarded.
    if (result.cancelled || m_cancelDownload->load()) {
        if (result.ok && !result.installerPath.empty())
            UpdateInstaller::DiscardInstaller(result.installerPath);
        SetState(UpdateState::UpdateAvailable, "Download cancelled.");
        return;
    }
    if (!result.ok) {
        // Back to UpdateAvailable with m_info intact, so the same button starts another attempt.
        SetState(UpdateState::UpdateAvailable, U("Download failed: " + result.error));
        return;
    }
    // Must be set before EndModal, since the owner reads the path once the modal loop returns.
    m_installerPath = result.installerPath;
    m_statusText->SetLabel("Installing... Coralwing will close and reopen.");
    EndModal(kInstallReady);
}
