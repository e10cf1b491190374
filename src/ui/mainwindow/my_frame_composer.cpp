// Composer and busy state of the main window: Send and Stop, the approval state, icon hover,
// the thinking label and menu, the agent toggle and the attachment chip row.
#include "ui/mainwindow/my_frame.h"

#include "app/app_state.h"
#include "app/hover_tile.h"
#include "app/themed_icons.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/frame_logic.h"
#include "ui/transcript/chat_display.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include <array>

namespace {

struct ThinkingItem {
    const char* label;
    int level;
};
constexpr std::array<ThinkingItem, 6> kThinkingItems = {{
    {"Auto (model default)", 0},
    {"Off", 2},
    {"On", 1},
    {"Low", 3},
    {"Medium", 4},
    {"High", 5},
}};

} // namespace

void MyFrame::SetBusy(bool busy) {
    if (busy && m_turnPhase == 0) m_turnPhase = 1;
    m_chatDisplay->m_actionsEnabled = !busy;
    m_sendButton->Show(!busy);
    m_stopButton->Show(busy);
    m_input->Enable(!busy);
    m_attachButton->Enable(!busy);
    m_agentButton->Enable(!busy);
    m_settingsButton->Enable(!busy);
    m_newChatButton->Enable(!busy);
    m_inputRowSizer->Layout();
    if (!busy) {
        m_turnPhase = 0;
        m_input->SetFocus();
    }
}

void MyFrame::SetApprovalPending(bool pending) {
    m_chatDisplay->m_actionsEnabled = true;
    m_sendButton->Show(!pending);
    m_stopButton->Show(pending);
    m_input->Enable(true);
    m_attachButton->Enable(!pending);
    m_agentButton->Enable(!pending);
    m_settingsButton->Enable(!pending);
    m_newChatButton->Enable(!pending);
    m_turnPhase = pending ? 2 : 0;
    m_inputRowSizer->Layout();
    m_input->SetFocus();
}

void MyFrame::BindIconHover(wxButton* button, bool enableHover) {
    CwHoverTile::HoverCallback onHover;
    if (enableHover) {
        onHover = [this, button](bool hovered) {
            const ThemeData& theme = Theme();
            button->SetForegroundColour(hovered ? CwHoverAccent(theme) : theme.text_muted);
            button->Refresh();
        };
    }
    CwHoverTile::BindGlyph(button, onHover);
}

void MyFrame::UpdateThinkingLabel() {
    if (!m_thinkingLabel || !m_chatHistory) return;
    const wxString text = wxString::FromUTF8(ThinkingLabelText(m_chatHistory->m_think));
    if (m_thinkingLabel->GetLabel() == text) return;
    m_thinkingLabel->SetLabel(text);
    m_thinkingLabel->Refresh();
    if (wxWindow* parent = m_thinkingLabel->GetParent()) {
        parent->Layout();
        if (parent->GetParent()) parent->GetParent()->Layout();
    }
}

bool MyFrame::ModelRequiresReasoning() const {
    if (!m_modelSwitcher) return false;
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    return !target.is_local && !target.image_output && target.reasoning_dialect == 1 &&
           target.model == "gpt-6-astra";
}

void MyFrame::BuildThinkingMenu(wxMenu& menu) {
    const int level = m_chatHistory ? m_chatHistory->m_think : 0;
    const bool requiresReasoning = ModelRequiresReasoning();
    std::array<int, kThinkingItems.size()> ids{};
    for (size_t i = 0; i < kThinkingItems.size(); ++i) {
        const bool offLocked = i == 1 && requiresReasoning;
        wxMenuItem* item =
            menu.AppendRadioItem(wxID_ANY, offLocked ? "Off (unavailable for this model)" : kThinkingItems[i].label);
        ids[i] = item->GetId();
        if (offLocked) item->Enable(false);
    }
    for (size_t i = 0; i < kThinkingItems.size(); ++i)
        if (kThinkingItems[i].level == level) menu.Check(ids[i], true);
    std::weak_ptr<int> life = m_lifetime;
    menu.Bind(wxEVT_MENU, [this, life, ids](wxCommandEvent& event) {
        if (life.expired() || !m_chatHistory || m_closing || IsBusy()) return;
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == event.GetId()) SetThinkingLevel(kThinkingItems[i].level);
    });
}

void MyFrame::ShowThinkingMenu() {
    if (!m_chatHistory || m_closing || IsBusy()) return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    m_thinkingLabel->PopupMenu(&menu, 0, m_thinkingLabel->GetSize().y);
    if (!m_closing) m_input->SetFocus();
}

void MyFrame::SetThinkingLevel(int level) {
    if (!m_chatHistory) return;
    if (level == 2 && ModelRequiresReasoning()) {
        m_chatDisplay->AppendSystemMessage(
            "This model requires reasoning. Choose Low for the lowest effort, or Auto to use the model's default. "
            "The current thinking setting has not changed.");
        return;
    }
    if (level != m_chatHistory->m_think) {
        m_chatHistory->m_think = level;
        m_chatHistory->MarkDirty(false);
    }
    UpdateThinkingLabel();
    std::string notice = "Thinking set to " + ThinkingLevelWord(level) +
                         " for this conversation. Applies to the next message.";
    if (level == 0) notice += " Using the model's default.";
    m_chatDisplay->AppendSystemMessage(notice);
    m_conversations->SaveCurrentConversation(true, false, true);
}

void MyFrame::OnAgentToggle() {
    if (IsBusy()) return;
    m_agentMode = !m_agentMode;
    ApplyAgentButtonTheme(m_agentButton, Theme(), m_agentMode);
    m_chatDisplay->AppendSystemMessage(
        m_agentMode ? "\xF0\x9F\xA4\x96 Agent mode ON. The model can use read/ls/open/grep/pwd/powershell."
                    : "\xF0\x9F\xA4\x96 Agent mode OFF.");
    if (m_agentMode) {
        m_delayedActionReason = "agent mode on";
        m_delayedActionTimer.StartOnce(1000);
    }
}

void MyFrame::RebuildAttachmentChips() {
    m_chipSizer->Clear(true);
    if (m_attachments->Empty()) {
        m_thumbnailCache.clear();
        m_chipPanel->Hide();
    } else {
        m_chipPanel->Show();
        m_chipPanel->Layout();
    }
    if (m_composerPanel) m_composerPanel->Layout();
    if (m_mainPanel) m_mainPanel->Layout();
}
