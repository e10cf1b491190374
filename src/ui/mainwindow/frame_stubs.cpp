#include "ui/mainwindow/frame_stubs.h"

#include "app/app_state.h"
#include "app/themes.h"
#include "runtime/local_models.h"
#include "runtime/model_service.h"
#include "ui/mainwindow/header_bar.h"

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

void PendingAttachments::Clear() {
    if (m_onChange) m_onChange();
}

ModelSwitcher::ModelSwitcher(ModelService* service, AppState* app, LocalServerController*, ChatDisplay*,
                             ChatHistory**, PendingAttachments*, StatusDot* statusDot, wxStaticText* modelLabel,
                             wxWindow*)
    : m_service(service), m_app(app), m_statusDot(statusDot), m_modelLabel(modelLabel) {}

std::string ModelSwitcher::EffectiveModelId() const { return m_app ? m_app->model : std::string(); }

ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    if (m_app && (!m_app->active_target.is_local || (m_service && m_service->IsReady()))) {
        ChatTarget target = m_app->active_target;
        if (!target.base_url.empty()) return target;
    }
    ChatTarget none;
    none.error = "No model is loaded. Choose a model from the model pill, then send again.";
    return none;
}

int ModelSwitcher::ContextLengthForTarget() const {
    if (!m_app) return 8192;
    if (m_app->active_target.is_local) return m_app->context_length < 1 ? 8192 : m_app->context_length;
    return 262144;
}

void ModelSwitcher::RefreshModelPill() {
    std::string model = m_service ? m_service->GetCurrentModel() : std::string();
    if (model.empty() && m_app && !m_app->active_target.is_local) model = m_app->active_target.model;
    if (m_modelLabel && !model.empty()) m_modelLabel->SetLabel(wxString::FromUTF8(ModelDisplayName(model)));
    if (m_statusDot) {
        m_statusDot->m_ready = m_service && m_service->IsReady();
        m_statusDot->Refresh();
    }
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

} // namespace cw_stub
