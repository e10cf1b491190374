#include "ui/mainwindow/frame_stubs.h"

#include "app/themes.h"
#include "models/model_switcher.h"

#include <wx/panel.h>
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

ActivityStrip::ActivityStrip(wxWindow* parent, const ThemeData& theme) {
    m_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_label = new wxStaticText(m_panel, wxID_ANY, wxEmptyString);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_label, 1, wxALL, 4);
    m_panel->SetSizer(sizer);
    m_panel->Hide();
    ApplyTheme(theme);
}

void ActivityStrip::Start(const std::string& text, int, bool) {
    m_label->SetLabel(wxString::FromUTF8(text));
    m_started = std::chrono::steady_clock::now();
    m_active = true;
    m_panel->Show();
    if (m_panel->GetParent()) m_panel->GetParent()->Layout();
}

int ActivityStrip::Stop() {
    if (!m_active) return 0;
    m_active = false;
    m_panel->Hide();
    if (m_panel->GetParent()) m_panel->GetParent()->Layout();
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started).count());
}

void ActivityStrip::SetDetail(const std::string&) {}

int64_t ActivityStrip::ElapsedSeconds() const {
    if (!m_active) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started).count();
}

void ActivityStrip::ApplyTheme(const ThemeData& theme) {
    m_panel->SetBackgroundColour(theme.window_bg);
    m_label->SetForegroundColour(theme.text_muted);
}

bool ModelSwitching::ActivateRemoteSelection(const std::string&) {
    m_view->AppendNotice("This conversation uses a remote model that is not the active one, and switching "
                         "models is not available yet. Start a new chat to use the active model. No request "
                         "was sent.");
    return false;
}

bool ModelSwitching::SwitchModel(const std::string&) {
    m_view->AppendNotice("The connection was saved, but switching to its model is not available yet.");
    return false;
}

void ModelSwitching::OnServerReady() { m_switcher->SyncPillWithSelection(); }

} // namespace cw_stub
