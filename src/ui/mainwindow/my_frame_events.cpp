// Event wiring of the main window: bindings, keys, focus and the header's actions.
#include "ui/mainwindow/my_frame.h"

#include "app/app_context.h"
#include "app/app_state.h"
#include "ui/widgets/hover_tile.h"
#include "app/logging.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/process/python_session_manager.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_worker.h"
#include "tools/web/web_fetch_tool.h"
#include "ui/mainwindow/tool_result_controller.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/update_controller.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/tool_runners.h"
#include "ui/mainwindow/header_bar.h"
#include "models/model_switcher.h"
#include "transcript/pending_attachments.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/projects/skill_design_controller.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {
constexpr int kSessionTickMs = 60000;
} // namespace

void MyFrame::BindFrameEvents() {
    m_sendButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_send->OnSend(); });
    m_stopButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_send->OnStop(); });
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            m_toolRunners->GetPySessions()->CloseIdleSessions();
        },
        kSessionTimerId);
    m_sessionTimer.Start(kSessionTickMs, wxTIMER_CONTINUOUS);

    m_attachButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_attachmentController->OnAttachFiles(); });
    CwHoverTile::BindGlyph(m_attachButton, {});
    m_agentButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_composer->OnAgentToggle(); });
    CwHoverTile::BindGlyph(m_agentButton, {});
    m_input->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { m_send->OnSend(); });
    m_input->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        m_composer->OnInputTextChanged();
        e.Skip();
    });
    m_settingsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_settings->OnSettings(); });
    CwHoverTile::BindGlyph(m_settingsButton, {});
    m_newChatButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_newChat->OnNewChat(); });
    m_composer->BindIconHover(m_newChatButton, true);
    m_sidebarToggleButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSidebarToggle(); });
    m_composer->BindIconHover(m_sidebarToggleButton, true);
    m_aboutButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_update->OnAbout(); });
    m_composer->BindIconHover(m_aboutButton, true);

    m_delayedActionTimer.SetOwner(this);
    m_contextStats->BindMeterAndPopup();
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            if (!m_closing) m_localModel->PrewarmWorkingContext(m_delayedActionReason);
        },
        m_delayedActionTimer.GetId());
    m_pendingChatTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OpenPendingChat(); }, m_pendingChatTimer.GetId());
    Bind(wxEVT_ACTIVATE, &MyFrame::OnActivate, this);
    Bind(EVT_POWERSHELL_PROGRESS, [this](wxCommandEvent& e) {
        if (!m_closing && m_activityStrip) m_activityStrip->SetDetail(e.GetString().utf8_string());
    });

    Bind(EVT_STREAM_DELTA, &ReplyStreamController::OnStreamDelta, m_replyStream.get());
    Bind(EVT_ASSISTANT_COMPLETE, &SendController::OnAssistantComplete, m_send.get());
    Bind(EVT_REQUEST_FAILED, &SendController::OnRequestFailed, m_send.get());
    Bind(EVT_TOOL_WORKER_RESULT, &ToolResultController::OnToolWorkerResult, m_toolResults.get());
    Bind(EVT_POWERSHELL_RESULT, &ToolResultController::OnPowerShellResult, m_toolResults.get());
    Bind(EVT_POWERSHELL_ERROR, &ToolResultController::OnPowerShellError, m_toolResults.get());
    Bind(EVT_GREP_RESULT, &ToolResultController::OnGrepResult, m_toolResults.get());
    Bind(EVT_WAIT_RESULT, &ToolResultController::OnWaitResult, m_toolResults.get());
    Bind(EVT_PYTHON_RUNNER_RESULT, &ToolResultController::OnPythonRunnerResult, m_toolResults.get());
    Bind(EVT_PYTHON_RUNNER_ERROR, &ToolResultController::OnPythonRunnerError, m_toolResults.get());
    Bind(EVT_PY_SESSION_RESULT, &ToolResultController::OnPySessionResult, m_toolResults.get());
    Bind(EVT_WEB_FETCH_RESULT, &ToolResultController::OnWebFetchResult, m_toolResults.get());
    Bind(EVT_WEB_FETCH_ERROR, &ToolResultController::OnWebFetchError, m_toolResults.get());

    m_thinkingLabel->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { m_composer->ShowThinkingMenu(); });
    // Update-UI events reach only the windows that ask for them. By default the toolkit sends
    // one to every window of every frame on every idle cycle (hundreds a second while a reply
    // streams), and the thinking label is the one window here with a handler.
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    m_thinkingLabel->SetExtraStyle(m_thinkingLabel->GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
    m_thinkingLabel->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { m_composer->UpdateThinkingLabel(); });
    m_thinkingLabel->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
        m_thinkingLabel->SetForegroundColour(CwHoverAccent(Theme()));
        m_thinkingLabel->Refresh();
        e.Skip();
    });
    m_thinkingLabel->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        m_thinkingLabel->SetForegroundColour(Theme().text_muted);
        m_thinkingLabel->Refresh();
        e.Skip();
    });
    wxWindow* pillParts[] = {m_modelPill, m_modelLabel, m_statusDot, m_pillOpenBracket, m_pillCloseBracket};
    for (wxWindow* part : pillParts) {
        if (!part) continue;
        part->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { m_modelSwitcher->OnModelPillClick(); });
        part->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { m_modelSwitcher->OnModelPillRightClick(); });
        part->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
            SetPillHover(true);
            e.Skip();
        });
        part->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
            SetPillHover(false);
            e.Skip();
        });
    }

    LocalModelController* localModel = m_localModel.get();
    Bind(EVT_MODEL_SERVICE_STATE, &LocalModelController::OnModelServiceState, localModel);
    Bind(EVT_LOCAL_SERVER_READY, &LocalModelController::OnServerReady, localModel);
    Bind(EVT_LOCAL_SERVER_ERROR, &LocalModelController::OnServerError, localModel);
    Bind(EVT_PROTOCOL_DETECTED, &LocalModelController::OnProtocolDetected, localModel);
}

void MyFrame::SetPillHover(bool hovered) {
    const ThemeData& theme = Theme();
    const wxColour bracket = hovered ? CwHoverAccent(theme) : theme.text_muted;
    m_pillOpenBracket->SetForegroundColour(bracket);
    m_pillCloseBracket->SetForegroundColour(bracket);
    m_modelLabel->SetForegroundColour(hovered ? CwHoverAccent(theme) : theme.text);
    m_pillOpenBracket->Refresh();
    m_pillCloseBracket->Refresh();
    m_modelLabel->Refresh();
}

void MyFrame::InstallInputIntegrations() {
    // Asked in this order on every paste; true means the paste became an attachment.
    m_input->m_imagePasteHook = [this] { return !IsBusy() && m_attachmentController->PasteClipboardImage(); };
    m_input->m_textPasteHook = [this] {
        return !IsBusy() && !m_closing && m_attachmentController->PasteTextAsAttachment();
    };
    m_input->SetToolTip("Enter to send; Shift+Enter for a new line.\nLarge pastes become text attachments.\n"
                        "Ctrl+Shift+V pastes directly into the message instead.");
    Bind(wxEVT_CHAR_HOOK, &MyFrame::OnCharHook, this);
}

void MyFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool ctrl = event.ControlDown();
    const bool shift = event.ShiftDown();
    const bool alt = event.AltDown();
    const bool inputFocused = wxWindow::FindFocus() == m_input;
    if (ctrl && shift && !alt && (key == 'V' || key == 'v') && inputFocused && m_input->IsEnabled() &&
        m_input->IsEditable()) {
        const bool previous = m_input->m_bypassPasteHooks;
        m_input->m_bypassPasteHooks = true;
        m_input->Paste();
        m_input->m_bypassPasteHooks = previous;
        return;
    }
    if (ctrl && !alt && (key == 'N' || key == 'n')) {
        if (shift) {
            OpenNewWindow();
        } else {
            m_newChat->OnNewChat();
        }
        return;
    }
    if (ctrl && !shift && !alt && (key == 'O' || key == 'o')) {
        if (!IsBusy()) m_conversations->OpenConversationFile();
        return;
    }
    if (ctrl && !shift && !alt && (key == 'S' || key == 's')) {
        if (!IsBusy()) m_conversations->SaveConversationAs();
        return;
    }
    if (shift && !ctrl && !alt && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && inputFocused) {
        m_input->WriteText("\n");
        return;
    }
    event.Skip();
}

MyFrame* MyFrame::OpenNewWindow() {
    MyFrame* frame = nullptr;
    try {
        frame = new MyFrame();
    } catch (const std::exception& e) {
        if (m_chatDisplay) m_chatDisplay->AppendSystemMessage(std::string("Could not open a new window: ") + e.what());
        return nullptr;
    }
    frame->Move(GetPosition() + wxPoint(kSecondWindowOffset, kSecondWindowOffset));
    frame->Show();
    return frame;
}

void MyFrame::OnActivate(wxActivateEvent& event) {
    if (event.GetActive() && !m_closing && !IsBusy() && m_input) m_input->SetFocus();
    event.Skip();
}

// Header actions.

void MyFrame::OnSidebarToggle() {
    wxPanel* panel = m_sidebar->m_root;
    panel->Show(!panel->IsShown());
    if (panel->IsShown()) m_sidebar->Refresh(m_chatHistory->GetConversationKey());
    m_bodySizer->Layout();
    Layout();
    UpdateMinimumSize();
}
