/*
 * Runs a chat session in which a Skill is designed and then drafted by one separate model request.
 * Beginning a session records its paths and the chat position it starts from; HandleTypedReply
 * then sorts typed text into cancel, draft command or ordinary turn. A draft command freezes the
 * transcript as the brief and launches the request, whose end comes back through the ready,
 * stopped or failed handler. Those three handlers go through EndDraftRequest first, which releases
 * the launcher and the busy state. Being active and drafting are separate flags, so a session can
 * close while its request still runs.
 */
#include "ui/projects/skill_design_controller.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "models/model_switcher.h"
#include "projects/skill_contract_edit.h"
#include "projects/skill_design.h"
#include "projects/skill_draft_builder.h"
#include "projects/skill_folders.h"
#include "app/local_models.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "transport/chat_request.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"

SkillDesignController::SkillDesignController(Services services) : m_services(services) {}

void SkillDesignController::StartNewSkillDesign(const std::string& skillName,
                                                const std::string& contractPath) {
    BeginSkillDesign(skillName, contractPath);
    m_services.display->AppendSystemMessage(SkillDesignStartNotice(contractPath));
    if (m_cb.invalidatePromptContext)
        m_cb.invalidatePromptContext();
    if (m_cb.refreshProjectStrip)
        m_cb.refreshProjectStrip();
}

// Opening a session overwrites the one before it; the helper path and brief stay empty until a
// draft command fills them in.
void SkillDesignController::BeginSkillDesign(const std::string& skillName, const std::string& contractPath) {
    m_active = true;
    m_skillName = skillName;
    m_contractPath = contractPath;
    m_helperScriptPath.clear();
    m_designBrief.clear();
    ChatHistory* history = m_services.history ? *m_services.history : nullptr;
    // Marks where the design talk starts: with 12 messages already in the chat the index is 12,
    // and the transcript is built with that as its start. Without a history it is 0.
    m_startIndex = history ? history->m_messages.size() : 0;
}

// Leaves m_drafting and the request id alone, because a request still in flight needs
// EndDraftRequest to finish the launcher and clear the busy state.
void SkillDesignController::ResetSkillDesign() {
    m_active = false;
    m_skillName.clear();
    m_contractPath.clear();
    m_helperScriptPath.clear();
    m_designBrief.clear();
    m_startIndex = 0;
}

std::string SkillDesignController::BuildSkillDesignInstructions() const {
    // Outside a session the result is empty, so a caller gets no design block to add.
    return m_active ? BuildSkillDesignBlock(m_skillName, m_contractPath) : std::string();
}

std::string SkillDesignController::BuildSkillDesignTranscript() const {
    // The slot is read again on each call and not kept, since the window may point it at another
    // history.
    ChatHistory* history = m_services.history ? *m_services.history : nullptr;
    if (!m_active || !history)
        return {};
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    return ::BuildSkillDesignTranscript(history->m_messages, m_startIndex);
}

// The switcher's effective model wins; the app's model setting serves only when there is no
// switcher. The result may be empty, which StartSkillDrafting checks for.
std::string SkillDesignController::ChatModelId() const {
    return m_services.switcher ? m_services.switcher->EffectiveModelId() : m_services.app->model;
}

// Puts the text both on screen and in the history under the same model id, so the saved chat holds
// what the user saw.
void SkillDesignController::ShowAssistantMessage(const std::string& text) {
    const std::string model = ChatModelId();
    m_services.display->AppendAssistantMessage(ModelDisplayName(model), text,
                                               m_services.app->theme.assistant_accent);
    (*m_services.history)->AddAssistantMessage(text, model);
}

void SkillDesignController::SaveConversation() {
    ChatHistory* history = *m_services.history;
    if (history && !history->m_messages.empty() && m_services.conversations)
        m_services.conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
}

bool SkillDesignController::HandleTypedReply(const std::string& typed) {
    if (!m_active)
        return false;
    ChatHistory* history = *m_services.history;
    const std::string text = TrimWhitespace(typed);
    // The last assistant text goes into the classification too, so a reply can be judged against
    // what it answers.
    const SkillSessionReply reply =
        ClassifySkillSessionReply(text, history ? history->LastAssistantText() : "");
    if (reply == SkillSessionReply::Ordinary)
        return false;
    // Cancelling returns before anything is added to the history, so the typed cancel appears in
    // neither the chat view nor the saved messages.
    if (reply == SkillSessionReply::Cancel) {
        ResetSkillDesign();
        m_services.display->AppendSystemMessage(kSkillDesignCancelledText);
        return true;
    }
    // The transcript is taken before the draft command itself joins the conversation.
    const std::string transcript = BuildSkillDesignTranscript();
    m_services.display->AppendUserMessage(text, "", {});
    history->AddUserMessage(text, "", {});
    if (transcript.empty()) {
        ShowAssistantMessage(kSkillDesignNoContextText);
        SaveConversation();
        return true;
    }
    // Both fields must be set before StartSkillDrafting, which returns without a word when the
    // brief is empty and passes the helper path on in its request.
    m_designBrief = transcript;
    m_helperScriptPath = SkillHelperScriptPath(m_contractPath);
    ShowAssistantMessage(kSkillDraftStartingText);
    // Saved before the request starts, so the command and its answer are in the chat whatever
    // becomes of the draft.
    SaveConversation();
    StartSkillDrafting();
    return true;
}

void SkillDesignController::StartSkillDrafting() {
    // These cases end silently; the later ones tell the user why. The m_drafting test keeps it to
    // one draft at a time, as the handlers and m_draftRequestId can track just one.
    if ((m_cb.isClosing && m_cb.isClosing()) || !m_active || m_contractPath.empty() ||
        m_designBrief.empty() || m_drafting || (m_cb.isBusy && m_cb.isBusy()))
        return;
    ModelService* service = m_services.modelService;
    ModelSwitcher* switcher = m_services.switcher;
    const std::string& selection = switcher->Selection();
    // An empty selection asks for no particular model, so any ready one will do. A named selection
    // must match the loaded model: with A selected while B is loaded, the notice appears and
    // nothing is sent.
    if (!service || !service->IsReady() || switcher->IsSavedModelUnmatched() ||
        (!selection.empty() && !SameModelId(selection, service->GetCurrentModel()))) {
        m_services.display->AppendSystemMessage(kSkillDraftNotReadyText);
        return;
    }
    const std::string modelId = ChatModelId();
    if (modelId.empty()) {
        m_services.display->AppendSystemMessage(kSkillDraftNoModelText);
        return;
    }
    const SkillDraftRequest request{m_skillName, m_contractPath, m_helperScriptPath, m_designBrief};
    // A separate history: the design conversation itself neither goes along nor changes.
    ChatHistory draft;
    draft.AddUserMessage(BuildSkillDraftRequestMessage(request), "", {});
    const std::string body =
        draft.BuildChatRequestJson(modelId, BuildSkillDraftBuilderPrompt(request),
                                   switcher->ContextLengthForTarget(), "", {.agentMode = true});
    if (m_cb.resetStreamBuffer)
        m_cb.resetStreamBuffer();
    // Set ahead of the launch and taken back below if Start fails, so IsDrafting already holds
    // when the request begins.
    m_drafting = true;
    if (LocalServerController* server = service->GetServer())
        server->InvalidateSlotOwnership(); // the server's cache no longer holds any conversation
    // Without a callback the ids count up from the last one: 0 before the first draft, then 1, 2
    // and so on.
    m_draftRequestId = m_cb.nextRequestId ? m_cb.nextRequestId() : m_draftRequestId + 1;
    if (m_cb.markGenerating)
        m_cb.markGenerating();
    if (m_cb.setBusy)
        m_cb.setBusy(true);
    m_services.display->AppendSystemMessage(kSkillDraftBuildingText);
    if (m_services.launcher->Start(switcher->ResolveTargetForConversation(), body, int(m_draftRequestId)))
        return;
    // Undoes the drafting flag and the busy state by hand, as no request is running to finish. The
    // brief and paths stay, and so does the session.
    m_drafting = false;
    if (m_cb.setBusy)
        m_cb.setBusy(false);
    m_services.display->AppendSystemMessage(kSkillDraftStartFailedText);
}

void SkillDesignController::EndDraftRequest() {
    m_drafting = false;
    m_services.launcher->Finish();
    if (m_cb.resetStreamBuffer)
        m_cb.resetStreamBuffer();
    if (m_cb.setBusy)
        m_cb.setBusy(false);
}

void SkillDesignController::OnSkillDraftReady(const std::string& reply) {
    // Comes before the session check, so that a reply arriving after a cancel still frees the
    // launcher and the window.
    EndDraftRequest();
    if (!m_active || m_contractPath.empty())
        return; // cancelled, or its Skill deleted, while the draft ran
    const SkillDraftParts parts = SplitSkillDraftReply(reply);
    // Checked before anything is written, so a rejected reply leaves both files as they were and
    // the session open.
    if (!IsConsistentSkillDraft(parts, m_helperScriptPath)) {
        m_services.display->AppendSystemMessage(kSkillDraftInconsistentText);
        SaveConversation();
        return;
    }
    std::string contract =
        EnsureSkillFrontMatter(parts.contractText, SkillFolderNameFromPath(m_contractPath));
    // The empty test must come first, since back() on an empty string is undefined. Text ending in
    // "abc" becomes "abc\n"; text that already ends in a line break is unchanged.
    if (contract.empty() || contract.back() != '\n')
        contract += '\n';
    std::string helper = parts.helperSource;
    // An empty helper stays empty here, unlike the contract, because emptiness means below that
    // there is no script to write.
    if (!helper.empty() && helper.back() != '\n')
        helper += '\n';
    // The contract is written first: if that fails, no helper is written and the session keeps its
    // state for another attempt.
    if (!WriteFileCreatingFolders(m_contractPath, contract)) {
        m_services.display->AppendSystemMessage(kSkillDraftUnsavedText);
        SaveConversation();
        return;
    }
    // A helper that can't be written doesn't undo the saved contract; the session still closes and
    // the outcome is passed to the report.
    SkillHelperOutcome outcome = SkillHelperOutcome::None;
    if (!helper.empty())
        outcome = WriteFileCreatingFolders(m_helperScriptPath, helper) ? SkillHelperOutcome::Saved
                                                                       : SkillHelperOutcome::NotSaved;
    // Copied because ResetSkillDesign clears both members, and the log line and report still need
    // the paths.
    const std::string contractPath = m_contractPath;
    const std::string helperPath = m_helperScriptPath;
    ResetSkillDesign();
    if (m_cb.invalidatePromptContext)
        m_cb.invalidatePromptContext();
    if (m_cb.refreshProjectStrip)
        m_cb.refreshProjectStrip();
    if (m_services.app->logger)
        LogInfo(m_services.app->logger, "Skill draft saved: " + contractPath);
    ShowAssistantMessage(SkillDraftReport(contractPath, helperPath, outcome));
    SaveConversation();
}

void SkillDesignController::OnSkillDraftStopped() {
    // The request is cancelled before EndDraftRequest finishes the launcher and lets the window
    // accept new work.
    m_services.launcher->Cancel();
    EndDraftRequest();
    m_services.display->AppendSystemMessage(kSkillDraftStoppedText);
}

void SkillDesignController::OnSkillDraftFailed(const std::string& error) {
    EndDraftRequest();
    m_services.display->AppendSystemMessage(SkillDraftFailedNotice(error));
    SaveConversation();
}
