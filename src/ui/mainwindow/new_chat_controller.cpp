/*
 * Resets the window's single conversation for a new chat, or creates a Skill on disk and opens its
 * design session. Both entry points first refuse while the window is closing or busy. OnNewChat
 * then works in a fixed order: save, forget the old conversation, clear the transcript, and bring
 * the title, status, sidebar and model selection in line with the empty chat. StartNewSkillDesign
 * leaves the current conversation as it is.
 */
#include "ui/mainwindow/new_chat_controller.h"

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "models/model_switcher.h"
#include "projects/project_manager.h"
#include "runtime/model_service.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/projects/project_menu_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"

#include <wx/window.h>

NewChatController::NewChatController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    // Checked once here, because the methods below call these without testing them.
    wxASSERT_MSG(m_cb.window && m_cb.focusComposer && m_cb.clearQueuedPromptAndSkillDesign &&
                     m_cb.applyAgentDefault,
                 "NewChatController: a callback is missing");
}

NewChatController::~NewChatController() = default;

void NewChatController::Notice(const std::string& text, bool scroll) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text, scroll);
}

void NewChatController::OnNewChat() {
    if (Window().Closing() || Window().Busy())
        return;
    // Read before clearQueuedPromptAndSkillDesign ends the session, or the notice below would
    // never appear.
    const bool skillDesignActive = m_s.skillDesign && m_s.skillDesign->IsActive();
    // A false result leaves the old conversation, its transcript and any design session untouched.
    if (!m_s.conversations->ShowSaveFailureRecovery(true))
        return;
    // The old conversation's KV cache can be restored when it is opened again.
    if (m_s.modelService)
        m_s.modelService->SaveSlotStateForConversation(m_s.frame, History()->GetConversationKey());
    // Comes after the slot save, which needs the key of the conversation being left.
    History()->Clear();
    if (AppContext* context = m_s.context)
        RememberPathKey(context->windowConversationKeys, m_s.frame, "");

    m_cb.clearQueuedPromptAndSkillDesign();
    m_s.projectMenus->RefreshProjectStrip();
    m_s.display->Clear();
    // Written after the display is cleared, which would otherwise wipe it.
    if (skillDesignActive)
        Notice("Skill design session cancelled because a new chat was started.");

    m_s.attachments->Clear();
    m_s.switcher->ResetSelectionToActiveModel();
    m_s.switcher->SyncPillWithSelection();
    m_s.conversations->UpdateWindowTitle();
    m_s.contextStats->RefreshConversationStatus();
    // The same empty key as remembered for the window above: no stored chat is open.
    m_s.sidebar->OpenedChat("");
    if (m_s.sidebar->m_root->IsShown())
        m_s.sidebar->Refresh(History()->GetConversationKey());
    m_cb.focusComposer();

    m_cb.applyAgentDefault();
    LogInfo(m_s.app->logger, "New chat started");
    Window().SchedulePrewarm("new chat");
}

bool NewChatController::StartNewSkillDesign(const std::string& name) {
    if (Window().Closing() || Window().Busy())
        return false;
    ProjectWorkflowInfo created;
    std::string error;
    // Failure is carried by error alone: each failing branch leaves it non-empty, with a general
    // text when the scaffold gives no reason, and success empties it.
    if (!ProjectManager::EnsureSkillsFolder())
        error = "Could not create the Coralwing Skills folder.";
    else if (ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, name, false,
                                                    created, nullptr, error))
        error.clear();
    else if (error.empty())
        error = "Could not create Skill.";
    if (!error.empty()) {
        m_s.projectMenus->Prompts().Message(m_s.frame, wxString::FromUTF8(error), "Skills",
                                            wxOK | wxICON_ERROR);
        return false;
    }
    LogInfo(m_s.app->logger, "Skill design started: " + created.path);
    m_s.skillDesign->StartNewSkillDesign(TrimWhitespace(name), created.path);
    m_cb.focusComposer();
    return true;
}
