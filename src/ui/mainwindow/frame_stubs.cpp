#include "ui/mainwindow/frame_stubs.h"

#include "app/themes.h"

#include <wx/panel.h>
#include <wx/string.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace cw_stub {

ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks,
                                         const std::vector<std::string>&) {
    m_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    ApplyTheme(theme);
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme) { m_panel->SetBackgroundColour(theme.sidebar_bg); }

void ConversationSidebar::Refresh(const std::string&) { ++refreshCount; }

bool ConversationController::SaveCurrentConversation(bool, bool, bool) { return true; }

bool ConversationController::ShowSaveFailureRecovery(bool) {
    if (m_cb.flushStreamedText) m_cb.flushStreamedText();
    return true;
}

ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme) {
    m_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_panel->Hide();
    ApplyTheme(theme);
}

void ProjectStatusStrip::ApplyTheme(const ThemeData& theme) { m_panel->SetBackgroundColour(theme.window_bg); }

SettingsDialog::SettingsDialog(wxWindow* parent, std::string modelPath, std::string, std::string themeId,
                               int contextLength, int chatFontSize, bool agentDefaultOn, bool contextMeterOn,
                               bool kvCacheQ8, bool mtpEnabled, const ThemeData*, SecretsStore*,
                               EndpointStore*)
    : wxDialog(parent, wxID_ANY, "Settings") {
    m_result.modelPath = std::move(modelPath);
    m_result.themeId = std::move(themeId);
    m_result.contextLength = contextLength;
    m_result.fontSize = chatFontSize;
    m_result.agentDefaultOn = agentDefaultOn;
    m_result.contextMeterOn = contextMeterOn;
    m_result.kvCacheQ8 = kvCacheQ8;
    m_result.mtpEnabled = mtpEnabled;
}

CwAboutDialog::CwAboutDialog(wxWindow* parent, const ThemeData&, const std::string&, const std::string&,
                             const std::string&, const std::string&, std::function<wxString()>)
    : wxDialog(parent, wxID_ANY, "About Coralwing") {}

bool UpdateInstaller::LaunchInstaller(const std::string&, std::string& error) {
    error = "Installing updates is not available in this build.";
    return false;
}

} // namespace cw_stub
