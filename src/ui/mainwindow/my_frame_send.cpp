// The send road, reply completion and failure, the window's model and server state, the
// working-context prewarm and Stop. MyFrame methods; GUI thread only. The display-free
// rules live in send_road_logic and tool_context_setup.

#include "ui/mainwindow/my_frame.h"

#include "agent/approval_replies.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/conversation_title.h"
#include "conversation/reasoning_types.h"
#include "runtime/local_models.h"
#include "mainwindow/bench_controller.h"
#include "mainwindow/context_fit.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "tools/native_tools.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "projects/skill_design.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/mainwindow/composer_widgets.h"
#include "mainwindow/frame_logic.h"
#include "ui/mainwindow/header_bar.h"
#include "mainwindow/send_decision.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/tool_context_setup.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "transcript/pending_attachments.h"
#include "models/model_ids.h"
#include "models/model_switcher.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

// How long a parked prompt waits for the protocol verdict once its model is up: OnServerReady arms
// m_probeTimer with it, and after 15 seconds without a verdict OnProtocolProbeTimeout sends with
// XML.
constexpr int kProbeTimeoutMs = 15000;

// The error_code overload turns a failed lookup into false instead of an exception, and a
// directory gives false too. Paths here are UTF-8, hence u8path.
bool FileExistsUtf8(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

} // namespace

// --- Model state of this window ---

bool MyFrame::WindowModelActive() const {
    // Tells whether the service's current model is the one this conversation wants. An empty
    // selection follows whatever model is current, so it counts as a match. A saved model that
    // could not be matched is ruled out first, or an empty selection would let it through. The
    // server event handlers use this to ignore news about a model this window does not use.
    if (!m_modelSwitcher || !m_modelService)
        return false;
    if (m_modelSwitcher->IsSavedModelUnmatched())
        return false;
    const std::string& selection = m_modelSwitcher->Selection();
    return selection.empty() || SameModelId(selection, m_modelService->GetCurrentModel());
}

// Both tests are needed: the service can be ready with a model that this window did not select,
// and a matching selection says nothing about whether the model has finished loading.
bool MyFrame::ConversationModelReady() const {
    return m_modelService && m_modelService->IsReady() && WindowModelActive();
}

// A request may start only when the window's phase is Idle, no recovery from a failed save is open
// and the agent loop has no turn. The loop is asked separately because it keeps its own turn state
// beside m_turnPhase.
bool MyFrame::MayStart() const {
    if (m_turnPhase != TurnPhase::Idle)
        return false;
    if (m_conversations && m_conversations->IsSaveFailureRecoveryOpen())
        return false;
    return !(m_agentLoop && m_agentLoop->IsTurnInProgress());
}

// Without a switcher the id falls back to the app-wide model.
std::string MyFrame::RequestModelId() const {
    return m_modelSwitcher ? m_modelSwitcher->EffectiveModelId() : m_app->model;
}

// --- Tool context and prompts ---

void MyFrame::EnsureConversationFolderForChat() {
    m_workFolders.EnsureConversationFolderForChat(*m_chatHistory);
}

std::string MyFrame::ToolCwd() {
    return m_workFolders.ToolCwd(*m_chatHistory);
}

// The protocol for the next request, as opposed to m_toolProtocol, which holds the window's last
// verdict and is only one input here. The window's selection comes first, then the service's
// current model.
int MyFrame::EffectiveToolProtocol() const {
    std::string id = m_modelSwitcher ? m_modelSwitcher->Selection() : std::string();
    if (id.empty() && m_modelService)
        id = m_modelService->GetCurrentModel();
    ChatTarget remote;
    // rfind with position 0 is a prefix test: "remote:abc" gives 0, while "my-remote:abc" gives
    // npos. For other ids the target stays default-constructed.
    if (id.rfind("remote:", 0) == 0)
        remote = m_modelSwitcher->ResolveTargetForConversation();
    return EffectiveToolProtocolFor(id, remote, m_toolProtocol);
}

std::string MyFrame::BuildChatSystemPrompt() const {
    // The leading :: picks the free function; without it the name would resolve to this method,
    // which takes no arguments.
    return ::BuildChatSystemPrompt(m_promptContext->GetPromptBlock(),
                                   m_skillDesign ? m_skillDesign->BuildSkillDesignInstructions() : std::string());
}

// Uses EffectiveToolProtocol, so the prompt describes tools in the protocol the request will use.
// StartModelRequest passes false for the placeholder folder; the prewarm passes true, because it
// runs before the conversation has a message.
std::string MyFrame::BuildAgentSystemPrompt(bool allowPlaceholderCwd) {
    return BuildAgentSystemPromptFor(*m_chatHistory, m_workFolders, allowPlaceholderCwd,
                                     EffectiveToolProtocol(), m_promptContext->GetPromptBlock(),
                                     m_skillDesign ? m_skillDesign->BuildSkillDesignInstructions() : std::string());
}

// The setup callback may be called off the GUI thread or after the window is gone, so it captures
// a weak_ptr to m_lifetime beside this and checks it before touching a member.
ToolContext MyFrame::BuildToolContext() {
    ToolContextInputs inputs;
    std::weak_ptr<int> life = m_lifetime;
    inputs.setupConnection = [this, life](const std::string& provider, const std::string& modelQuery) {
        SetupConnectionHooks hooks;
        hooks.onGuiThread = wxThread::IsMain();
        // The order matters: expired() is tested first, so m_closing is not read through a
        // destroyed frame, and it is read on the GUI thread only. In the early return below, the
        // hooks carry just these flags and no callbacks.
        hooks.closing = life.expired() || (hooks.onGuiThread && m_closing);
        if (hooks.closing || !hooks.onGuiThread)
            return RunSetupConnection(hooks);
        hooks.agentTurnActive = m_agentLoop && m_agentLoop->IsTurnInProgress();
        hooks.runSetup = [this, provider, modelQuery](std::string& selectedModel) {
            return RunSetUpAiProvider(this, m_app->GetEndpointStore(), m_app->GetSecretsStore(), m_app->theme,
                                      provider, modelQuery, &selectedModel);
        };
        // Only stores the model id, whereas switchModelNow switches at once. Both are handed over
        // together with agentTurnActive, so a switch need not happen in the middle of a running
        // turn.
        hooks.deferModelSwitch = [this](const std::string& model) { m_deferredModelSwitch = model; };
        hooks.switchModelNow = [this](const std::string& model) {
            m_modelSwitcher->SwitchModel(model);
            FocusComposer();
        };
        return RunSetupConnection(hooks);
    };
    inputs.contextTokens = m_modelSwitcher->ContextLengthForTarget();
    inputs.aliveToken = m_alive;
    return BuildToolContextFor(*m_chatHistory, m_workFolders, std::move(inputs));
}

// --- Send road ---

SendSituation MyFrame::CurrentSendSituation(const std::string& text) const {
    // Gathers everything DecideSend looks at into one snapshot, so the decision itself needs no
    // widgets. It is valid only for the moment it is taken: OnSend takes a second one after
    // activating a remote target, because that changes several of these fields.
    SendSituation s;
    s.approvalPending = m_turnPhase == TurnPhase::AwaitingApproval;
    s.mayStart = MayStart();
    s.queued = m_queuedPromptPending;
    s.probePending = m_protocolProbePending;
    s.hasText = !text.empty();
    s.hasAttachments = !m_attachments->entries.empty();
    s.ready = ConversationModelReady();
    s.activeTargetLocal = m_app->active_target.is_local;
    s.otherWindowBusyOnLocal = m_modelService->AnyOtherWindowBusyOnLocalServer(this);
    s.selectionDiffersFromActive = m_modelSwitcher->SelectionDiffersFromActive();
    s.savedModelUnmatched = m_modelSwitcher->IsSavedModelUnmatched();
    if (s.savedModelUnmatched)
        s.unmatchedModelMessage = m_modelSwitcher->UnmatchedSavedModelMessage();
    s.pendingModelPath = m_modelSwitcher->PendingModelPath();
    s.currentModel = m_modelService->GetCurrentModel();
    s.serviceState = static_cast<ModelServiceState>(m_modelService->GetState());
    s.selection = m_modelSwitcher->Selection();
    s.requestModelId = RequestModelId();
    // Passed as functions, not results, so the disk is searched only if the decision asks.
    s.fileExists = FileExistsUtf8;
    s.anyLocalModel = [] { return !ListLocalModelPaths().empty(); };
    return s;
}

// Reads the draft, lets a pending approval consume it, then has DecideSend choose one action and
// carries that out. The input box is not cleared here except for an approval answer.
// AppendUserTurn clears it once the text becomes a message, so the early returns and the queueing
// actions leave the draft in place.
void MyFrame::OnSend() {
    if (m_closing || m_fireworks) // the "/yay" animation runs
        return;
    std::string text = StripLeadingSendWhitespace(WxStringToUtf8(m_input->GetValue()));
    if (m_turnPhase == TurnPhase::AwaitingApproval) {
        // A typed answer works as the card's buttons; any other text stays as the draft.
        const int reply = ClassifyApprovalReply(text);
        // The two flags passed below mean approved and approved for the whole chat: Deny gives
        // (false, false), ApproveForChat gives (true, true), and a plain approval gives (true,
        // false). Text that is no answer falls through to DecideSend with approvalPending set.
        if (reply != static_cast<int>(ApprovalReply::None)) {
            m_input->Clear();
            ResolveApproval(reply != static_cast<int>(ApprovalReply::Deny),
                            reply == static_cast<int>(ApprovalReply::ApproveForChat));
            return;
        }
    }
    // An empty confirm text means there is nothing to ask, and the short-circuit then skips the
    // message box.
    const auto confirmed = [this](const SendDecision& d) {
        return d.confirm.empty() || wxMessageBox(wxString::FromUTF8(d.confirm), "Model Switch",
                                                 wxYES_NO | wxICON_QUESTION, this) == wxYES;
    };
    SendDecision decision = DecideSend(CurrentSendSituation(text));
    // Activating a remote selection is a step on the way, not an outcome. When the user agrees and
    // it succeeds, the situation is read again and decided a second time, with remoteActivated
    // telling DecideSend that this step is done. A refusal or failed activation returns with the
    // draft untouched.
    if (decision.action == SendAction::ActivateRemote) {
        if (!confirmed(decision) || !m_modelSwitcher->ActivateRemoteSelection(m_modelSwitcher->Selection()))
            return;
        SendSituation after = CurrentSendSituation(text);
        after.remoteActivated = true;
        decision = DecideSend(after);
    }
    // Asks for whichever decision now stands; after a remote activation that is the second one,
    // with its own confirm text.
    if (!confirmed(decision))
        return;
    // Taken only after the confirmation, so answering No leaves the pending model path where it
    // was.
    if (decision.takePendingModel)
        m_modelSwitcher->TakePendingModelPath();
    switch (decision.action) {
    case SendAction::Nothing:
    case SendAction::ActivateRemote: // cannot come twice
        break;
    case SendAction::KeepDraft:
        m_chatDisplay->AppendSystemMessage(decision.notice);
        FocusComposer();
        break;
    case SendAction::InsertNotice:
        m_chatDisplay->InsertSystemMessageAboveActive(decision.notice);
        break;
    case SendAction::Notice:
        m_chatDisplay->AppendSystemMessage(decision.notice);
        break;
    case SendAction::Start: {
        if (!decision.notice.empty())
            m_chatDisplay->AppendSystemMessage(decision.notice);
        const bool hasAttachments = !m_attachments->entries.empty();
        // A handled slash command ends the send here: no user message is stored and no request
        // goes out.
        if (HandleSlashCommand(text, hasAttachments))
            break;
        // The attachments are still listed after this call because StartModelRequest needs them
        // for the request body; it clears them once the request has started.
        AppendUserTurn(std::move(text), hasAttachments);
        StartModelRequest();
        break;
    }
    case SendAction::LoadModel:
        QueueForModelLoad(decision.modelPath);
        break;
    // Queues the prompt without requesting a load, unlike LoadModel above, which does both.
    case SendAction::Park:
        ParkQueuedPrompt(decision.modelPath);
        m_chatDisplay->AppendSystemMessage(LoadingModelNotice(ModelDisplayName(decision.modelPath)));
        break;
    }
}

// Marks the draft as queued without copying it: the text stays in the input box and the files in
// the attachment list. SendQueuedPrompt reads both again later, so what goes out is what they hold
// at that time. m_queuedModel is kept to compare with the model that finishes loading.
void MyFrame::ParkQueuedPrompt(const std::string& modelPath) {
    m_queuedPromptPending = true;
    m_queuedModel = modelPath;
    m_sendButton->SetLabel("Queued");
    m_sendButton->Disable();
    if (m_sendButton->GetParent())
        m_sendButton->GetParent()->Layout();
}

// Parks the prompt before asking for the load, so the ready or error event finds it queued. The
// protocol goes back to undecided because the verdict of the previous model says nothing about the
// next one.
void MyFrame::QueueForModelLoad(const std::string& modelPath) {
    ParkQueuedPrompt(modelPath);
    if (m_protocolLabel)
        ApplyToolProtocolIndicator(kToolProtocolUndecided);
    m_toolProtocol = kToolProtocolUndecided;
    if (m_statusDot) {
        m_statusDot->m_ready = false;
        m_statusDot->Refresh();
    }
    m_chatDisplay->AppendSystemMessage(LoadingModelNotice(ModelDisplayName(modelPath)));
    m_modelService->RequestLocalModel(modelPath); // a failure arrives as a server error event
}

// Turns the draft into a stored user message: images go to disk, the bubble appears, the box is
// cleared, and the text for the model is built and added to the history. It sends nothing;
// StartModelRequest follows and builds the body from that history.
void MyFrame::AppendUserTurn(std::string text, bool hasAttachments) {
    using Kind = PendingAttachmentKind;
    m_contextReloadUsed = false; // a new turn may reload once for its context
    // Worked out now because text is replaced below by the attachments' request text, after which
    // an empty draft could no longer be recognised.
    const bool attachedOnly = text.empty() && hasAttachments;
    std::vector<AttachmentInfo> infos = m_attachments->BuildAttachmentInfos();
    std::vector<std::string> imagePaths;
    if (m_attachments->HasKind(Kind::Image)) {
        // Images are stored beside the conversation, so its file path is fixed now.
        if (m_chatHistory->m_filePath.empty())
            m_chatHistory->m_filePath = NewConversationFilePath();
        // Finds a title for the new folder in steps: the stored title, the one derived from the
        // history, the user's text, the first attachment's file name. A stored title that begins
        // with the session-context prefix is machine text and is replaced. For a lone picture in a
        // new chat, the later steps apply: if the empty text yields no title, "cat.png" names the
        // folder.
        std::string title = m_chatHistory->GetTitle();
        if (title.empty() || title == "Untitled conversation" || title.rfind("[Session context:", 0) == 0)
            title = m_chatHistory->DeriveTitle();
        if (title == "Untitled conversation")
            title = TitleFromUserText(text);
        if (title.empty() && !infos.empty())
            title = infos.front().filename;
        const std::string& path = m_chatHistory->m_filePath;
        EnsureConversationFolder(path, title);
        const std::string folder = ResolveConversationFolder(path);
        if (!m_attachments->SaveImagesToDisk(JoinPath(folder, "attachments"), "attachments",
                                             m_chatHistory->m_messages.size(), infos))
            LogWarning(m_app->logger, "Not every attached image could be stored in " + folder);
        // Only images that received a storage path can be shown from disk. That path is relative
        // to the conversation folder, so the folder is put in front.
        for (const AttachmentInfo& info : infos)
            if (info.kind == kAttachmentImage && !info.storage_path.empty())
                imagePaths.push_back(folder + "/" + info.storage_path);
    }
    // The bubble gets the user's own words and the attachment names. File contents and the
    // session-context prefix go only into the history text built below.
    m_chatDisplay->AppendUserMessage(BuildUserBubbleText(text, m_attachments->DisplayNames()), "",
                                     imagePaths);
    m_input->Clear();
    OnInputTextChanged();
    if (hasAttachments) {
        const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
        // The same test as agentRequest in StartModelRequest, so the wording about attachments
        // fits the kind of request that follows.
        const bool toolsUsable = m_agentMode && !target.image_output && !target.no_tools;
        text = m_attachments->BuildRequestText(text, toolsUsable, m_agentMode);
    }
    const std::string prefix =
        BuildSessionContextPrefix(FormatSessionContextTime(wxDateTime::Now()), attachedOnly);
    // The time prefix becomes part of the stored message, so later requests repeat it unchanged
    // instead of showing a new time for an old turn.
    m_chatHistory->AddUserMessage(prefix + "\n\n" + text, "", infos);
}

// Builds the body from the history, adds an empty assistant message to receive the stream, and
// hands the body to the launcher. The user message must already be stored, which also lets
// ResendAfterContextReload call this again without a new one. If the launcher refuses, the empty
// reply is removed and the window becomes idle.
void MyFrame::StartModelRequest() {
    const std::string modelId = RequestModelId();
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    m_chatHistory->m_reasoningDialect = target.reasoning_dialect;
    m_chatHistory->m_responsesMode = target.is_responses;
    // Must run before the body is built, since the body takes its reasoning level from m_think.
    // The change belongs to the conversation, so it is marked dirty and saved, and the user is
    // told.
    if (!target.image_output && !target.is_local && m_chatHistory->m_think == kThinkOff &&
        target.reasoning_dialect == kReasoningOpenAi && target.model == "gpt-6-astra") {
        m_chatHistory->m_think = kThinkLow;
        m_chatHistory->MarkDirty(true);
        UpdateThinkingLabel();
        m_chatDisplay->AppendSystemMessage(
            "This model does not support Thinking Off. Changed this conversation to "
            "Low, its lowest supported reasoning effort.");
        m_conversations->SaveCurrentConversation(true, false, true);
    }
    // Agent mode alone is not enough: a target that outputs images or takes no tools gets a plain
    // chat request, with a notice in the branch below.
    const bool agentRequest = m_agentMode && !target.image_output && !target.no_tools;
    const int ctx = m_modelSwitcher->ContextLengthForTarget();
    std::string body;
    int protocol = kToolProtocolUndecided;
    // Elided tool texts are spooled into the folder the model's tools read from.
    const std::string toolCwd = ToolCwd();
    m_chatHistory->SetElisionFolder(toolCwd);
    if (agentRequest) {
        SetConversationToolCwd(*m_chatHistory, toolCwd);
        protocol = EffectiveToolProtocol();
        const bool native = protocol == kToolProtocolNative;
        // With the native protocol the tool definitions travel in the body as JSON. Otherwise this
        // string is empty, the native flag is false, and the system prompt has been built for the
        // other protocol.
        const std::string tools = native ? GetNativeToolsJson() : std::string();
        body = m_chatHistory->BuildChatRequestJson(modelId, true, BuildAgentSystemPrompt(false), ctx, tools,
                                                   native, true, false);
        // The loop takes over from the first reply: it runs the calls and sends the rest.
        m_agentLoop->SetContextTokens(ctx);
        // The turn is opened before the launch, so the completion and failure handlers find
        // IsTurnInProgress true and take their agent paths.
        m_agentLoop->BeginTurn();
        m_agentLoop->SetRequestProtocol(protocol);
    } else {
        if (m_agentMode) {
            if (target.image_output)
                m_chatDisplay->AppendSystemMessage("image model: agent tools are disabled for this turn.");
            else if (target.no_tools)
                m_chatDisplay->AppendSystemMessage(
                    "chat/reasoning-only model: agent tools are disabled for this turn.");
        }
        SetConversationToolCwd(*m_chatHistory, toolCwd);
        body = m_chatHistory->BuildChatRequestJson(modelId, true, BuildChatSystemPrompt(), ctx, "", false,
                                                   false, target.image_output);
    }
    // Skipped when the history reports that its body already had images, so that the same pictures
    // are not sent twice.
    if (m_attachments->HasKind(PendingAttachmentKind::Image) && !m_chatHistory->m_lastRequestHadImages)
        body = InjectImagesIntoRequest(*m_attachments, body);
    LogDebug(m_app->logger, "Request sent (" + std::to_string(body.size()) + " bytes)");
    // Counted before the empty reply is added, so the log line gives the number of messages in the
    // request.
    const size_t messagesBefore = m_chatHistory->m_messages.size();
    m_chatHistory->m_streamBuffer.clear();
    // Must come after the body is built, or the request would end with an empty assistant message.
    m_chatHistory->AddAssistantMessage("", modelId);
    m_chatDisplay->BeginAssistantMessage(ModelDisplayName(modelId), Theme().assistant_accent);
    if (m_chatHistory->m_filePath.empty())
        m_chatHistory->m_filePath = NewConversationFilePath();
    m_modelService->NoteSlotOwner(this, m_chatHistory->m_filePath);
    // The index is that of the empty reply just added: with one user message before it the size is
    // 2 and the index 1.
    m_chatDisplay->SetArtifactsTarget(
        JoinPath(ResolveConversationFolder(m_chatHistory->m_filePath), "artifacts"),
        m_chatHistory->m_messages.size() - 1);
    if (agentRequest) {
        m_streamDetector.Reset();
        m_shownVisibleLength = 0;
    }
    ResetStreamBuffer();
    // Completion, failure and stop work by this number. Events carry the id of their request, and
    // handlers drop those that differ: once it goes from 7 to 8, a late event of request 7 has no
    // effect.
    const int id = ++m_requestId;
    SetBusy(true);
    LogInfo(m_app->logger, RequestShapeLogLine(m_toolProtocol, body, messagesBefore));
    LogDebug(m_app->logger, OutboundProjectionLogLine(target.request_path, m_toolProtocol, body));
    if (target.is_local)
        CancelProtocolProbes(); // the server's one slot is the user's now
    if (m_launcher->Start(target, body, id)) {
        // Cleared only after a successful start; when the launch fails, the files stay attached.
        m_attachments->Clear();
        return;
    }
    if (m_agentLoop->IsTurnInProgress()) {
        m_streamDetector.Reset();
        m_shownVisibleLength = 0;
    }
    // Undoes the steps above: the window becomes idle, the display closes the reply, and the empty
    // assistant message leaves the history. The agent turn is failed last, after that message is
    // gone.
    SetBusy(false);
    m_chatDisplay->EndAssistantMessage();
    m_chatDisplay->AppendSystemMessage("Failed to start chat request");
    m_chatHistory->DropTrailingAssistantMessage();
    if (m_agentLoop->IsTurnInProgress())
        m_agentLoop->FailTurnOnModelError("Failed to start chat request"); // already told
}

// Called when the model is ready, when the protocol is detected or when the wait for it runs out.
// The queue mark is cleared before anything else, so whichever of these comes second finds nothing
// to send.
void MyFrame::SendQueuedPrompt() {
    if (!m_queuedPromptPending)
        return;
    ClearQueuedPrompt();
    if (!MayStart()) {
        m_chatDisplay->InsertSystemMessageAboveActive("Another operation started before the model finished "
                                                      "loading. Your message is still in the input box.");
        return;
    }
    // Reads the box anew. If it was emptied during the load and nothing is attached, nothing is
    // sent.
    std::string text = StripLeadingSendWhitespace(WxStringToUtf8(m_input->GetValue()));
    const bool hasAttachments = !m_attachments->entries.empty();
    if ((text.empty() && !hasAttachments) || HandleSlashCommand(text, hasAttachments))
        return;
    AppendUserTurn(std::move(text), hasAttachments);
    StartModelRequest();
}

void MyFrame::OnProtocolProbeTimeout(wxTimerEvent&) {
    if (m_closing)
        return;
    // Both marks must still be set: a prompt that was sent or dropped in the meantime makes this
    // timer meaningless.
    if (!m_queuedPromptPending || !m_protocolProbePending)
        return;
    // Only an undecided protocol falls back to XML; a verdict that is already there stands.
    if (m_toolProtocol == kToolProtocolUndecided) {
        m_toolProtocol = kToolProtocolXml;
        ApplyToolProtocolIndicator(kToolProtocolXml);
        LogWarning(m_app->logger,
                   "Tool protocol detection did not report in time for a queued prompt - sending with xml");
    }
    SendQueuedPrompt();
}

// --- Reply completion and failure ---

bool MyFrame::IsSkillDraftRequest(long requestId) const {
    // Drafts arrive through the same events as chat replies, so it takes both an active draft and
    // the matching request id to route a reply to the skill designer.
    return m_skillDesign && m_skillDesign->IsDrafting() &&
           static_cast<unsigned long>(requestId) == m_skillDesign->DraftRequestId();
}

// Called on each path that is done with a request, before the step that may start another one.
void MyFrame::ReleaseRequest() {
    m_launcher->Finish();
}

// Ends a streamed reply: settles what is on screen, replaces the streamed text in the history with
// the full answer, records token counts, and then either gives the reply to the agent loop or
// saves the conversation. The history must be complete before the loop runs, because the loop
// builds its next request from it.
void MyFrame::OnAssistantComplete(wxCommandEvent& event) {
    if (HoldUntilStreamShown(event))
        return; // runs again once the streamed text is on screen
    // Ownership is taken before the stale check, so the payload of a dropped event is freed as
    // well. It must not be taken before the hold above, because the held event needs its payload
    // when it runs again.
    std::unique_ptr<AssistantCompletePayload> payload(TakeAssistantCompletePayload(event));
    if (m_closing || static_cast<int>(event.GetExtraLong()) != m_requestId)
        return;
    FlushStreamBuffer();
    // The reply travels in the payload as UTF-8; it is moved, not copied, on its way to the
    // conversation.
    std::string answer = payload ? std::move(payload->text) : std::string();
    const bool repetition = payload && payload->stats.stoppedByRepetition;
    if (IsSkillDraftRequest(event.GetExtraLong())) {
        // The Draft Builder's reply becomes files; it is neither shown nor stored as a reply.
        if (repetition)
            m_skillDesign->OnSkillDraftFailed(kSkillDraftRepetitionText);
        else
            m_skillDesign->OnSkillDraftReady(answer);
        return;
    }
    // Kept in a variable because the loop calls further down can end the turn, while the rest of
    // this method must still follow the path it began on.
    const bool agentTurn = m_agentLoop->IsTurnInProgress();
    if (payload) {
        // A negative count means that no prompt size was reported, and the earlier figures then
        // stay. Otherwise the report is stored together with the history revision it belongs to.
        // The calibration is also told whether results or arguments were elided from that request.
        if (payload->promptTokens >= 0) {
            m_reportedPromptTokens = payload->promptTokens;
            m_tokensSinceReport = AnswerTokensForReply(
                answer, payload->toolCallsJson, payload->completionTokens, payload->stats.reasoningTokens);
            m_reportedExact = true;
            m_reportRevision = static_cast<int64_t>(m_chatHistory->m_revision);
            m_chatHistory->m_calibration.Update(
                m_chatHistory->m_lastRequestModel, m_chatHistory->m_lastRequestBytes, payload->promptTokens,
                m_chatHistory->m_resultsElidedThisBuild > 0 || m_chatHistory->m_argsElidedThisBuild > 0);
            AppendCalibrationRecord(payload->promptTokens);
        }
        m_lastReplyStats = payload->stats;
        if (repetition)
            m_chatDisplay->InsertSystemMessageAboveActive(agentTurn ? kRepetitionStopAgentText
                                                                    : kRepetitionStopPlainText);
        m_lastRequestMakeup = m_chatHistory->m_lastRequestStats;
        if (TurnStatsMeasured(payload->stats))
            PushTurnStatsRow(m_turnStatsRows, payload->stats);
        AppendTurnStats(m_lastReplyStats);
        RefreshContextMeter();
    }
    std::string toolCalls = payload ? payload->toolCallsJson : std::string();
    const std::vector<std::string> images = payload ? payload->images : std::vector<std::string>();
    // A reply cut off for repeating itself must not run tools, so its calls are dropped before
    // they are stored or reach the loop.
    if (repetition)
        toolCalls.clear();
    const bool blank = answer.find_first_not_of(" \t\r\n") == std::string::npos;
    // Read before the reset below sets the length to 0.
    const bool unshown = m_shownVisibleLength == 0;
    bool discard = false;
    if (agentTurn) {
        // The detector can still hold text back when the stream ends. It is shown now unless it
        // contains a complete tool-call marker: a held "<tool" is ordinary text and appears, while
        // "<tool_call>{" stays hidden.
        if (!m_streamDetector.stopped && !m_streamDetector.pending.empty()) {
            const std::string& held = m_streamDetector.pending;
            if (held.find("<tool_call>") == std::string::npos &&
                held.find("<|tool_call>call") == std::string::npos)
                m_chatDisplay->AppendAssistantDelta(held);
        }
        // The bubble is removed when nothing was shown and one of three things holds: the detector
        // stopped the stream, the reply has tool calls but no text, or it is empty altogether. A
        // reply with only images, not stopped by the detector, fails all three and keeps its
        // bubble.
        discard = (m_streamDetector.stopped && unshown) || (!toolCalls.empty() && blank && unshown) ||
                  (toolCalls.empty() && images.empty() && blank && unshown);
        m_streamDetector.Reset();
        m_shownVisibleLength = 0;
    }
    if (discard)
        m_chatDisplay->DiscardAssistantMessage();
    else
        m_chatDisplay->EndAssistantMessage();
    // Streamed pieces go in first, then the full answer replaces them. A blank answer does not
    // overwrite what was streamed. The agent branch copies the answer and the plain one moves it,
    // since only the loop needs it again.
    m_chatHistory->FlushAssistantDelta();
    if (!blank && agentTurn)
        m_chatHistory->SetLastAssistantContent(answer); // the loop reads it below
    else if (!blank)
        m_chatHistory->SetLastAssistantContent(std::move(answer));
    else if (toolCalls.empty() && images.empty())
        LogWarning(m_app->logger, "Assistant complete event arrived empty; keeping streamed content");
    if (!toolCalls.empty()) {
        // In a turn the loop stores only the calls that run, so none is left without a result.
        if (!agentTurn)
            m_chatHistory->SetLastAssistantToolCalls(toolCalls);
        if (payload && !payload->responsesOutputJson.empty())
            m_chatHistory->SetLastAssistantResponsesOutput(payload->responsesOutputJson);
    }
    // Must precede the loop and the save below: the pictures are attached to the last assistant
    // message, which has to be still this one.
    if (!images.empty())
        SaveGeneratedImages(images);
    if (agentTurn) {
        ReleaseRequest(); // the loop may start the next request right away
        if (repetition) {
            m_agentLoop->FailTurnOnModelError("repetition loop"); // the notice above says why
            return;
        }
        // True leaves the window busy, because the loop carries on with the turn. On false the
        // window becomes idle here.
        if (m_agentLoop->HandleAssistantReply(answer, toolCalls))
            return;
        SetBusy(false);
        LogInfo(m_app->logger, "Chat response completed");
        return;
    }
    ReleaseRequest();
    SetBusy(false);
    m_chatDisplay->ClearArtifactsTarget();
    m_conversations->SaveCurrentConversation(true, false, true);
    LogInfo(m_app->logger, "Chat response completed");
}

// Writes the images to the conversation's artifacts folder, then records relative paths in the
// history and gives full paths to the display. Images that fail produce notices; if none was
// stored, the message is left unchanged. Without a conversation path there is no folder, so the
// images are dropped with a notice.
void MyFrame::SaveGeneratedImages(const std::vector<std::string>& images) {
    if (m_chatHistory->m_filePath.empty()) {
        m_chatDisplay->AppendSystemMessage("generated image dropped: conversation has no save path.");
        return;
    }
    EnsureConversationFolder(m_chatHistory->m_filePath, m_chatHistory->GetTitle());
    const std::string dir = JoinPath(ResolveConversationFolder(m_chatHistory->m_filePath), "artifacts");
    const std::string stamp = WxStringToUtf8(wxDateTime::Now().Format("%Y%m%d_%H%M%S"));
    const GeneratedImagesSaved saved = SaveGeneratedImageFiles(dir, stamp, images);
    for (const std::string& notice : saved.notices)
        m_chatDisplay->AppendSystemMessage(notice);
    if (saved.relativePaths.empty())
        return;
    m_chatHistory->SetLastAssistantImages(saved.relativePaths);
    m_chatDisplay->AppendImages(saved.fullPaths);
    std::string joined;
    for (const std::string& rel : saved.relativePaths)
        joined += (joined.empty() ? "" : ", ") + rel;
    m_chatDisplay->AppendSystemMessage("saved: " + joined);
    LogInfo(m_app->logger,
            "Generated image(s) saved: " + std::to_string(saved.relativePaths.size()) + " file(s) in " + dir);
}

// Tries the outcomes in order: a failed skill draft, a reload with a longer context, a timed retry
// of the agent request, and at last a failure shown to the user. The reload and the retry return
// with the window still busy, so the idle steps at the end belong to the last outcome only.
void MyFrame::OnRequestFailed(wxCommandEvent& event) {
    if (HoldUntilStreamShown(event))
        return; // runs again once the streamed text is on screen
    if (m_closing || static_cast<int>(event.GetExtraLong()) != m_requestId)
        return;
    const std::string error = ChatEventText(event);
    FlushStreamBuffer();
    if (IsSkillDraftRequest(event.GetExtraLong())) {
        LogError(m_app->logger, "Skill drafting failed: " + error);
        m_skillDesign->OnSkillDraftFailed(error); // no retry: the user asks again
        return;
    }
    m_chatHistory->FlushAssistantDelta();
    const bool agentTurn = m_agentLoop->IsTurnInProgress();
    if (agentTurn) {
        m_streamDetector.Reset();
        m_shownVisibleLength = 0;
    }
    const std::string name = ModelDisplayName(RequestModelId());
    LogError(m_app->logger, "Chat error (" + name + "): " + error);
    // A prompt longer than the server's context: the local model reloads with a context that
    // fits, or the user is told in plain words what to do.
    const int overflowTokens = event.GetInt();
    // Filled even when no reload starts; the advice is then added to the error text below.
    std::string overflowAdvice;
    if (overflowTokens > 0 && ReloadForContextOverflow(overflowTokens, overflowAdvice))
        return;
    int attempt = 0;
    int delayMs = 0;
    // Retried only while the reply is still empty, so no partial text is shown or stored twice.
    // ShouldRetryModelError comes last in the test and fills in the attempt and delay used below.
    if (agentTurn && m_chatHistory->IsTrailingAssistantEmpty() &&
        m_agentLoop->ShouldRetryModelError(error, attempt, delayMs)) {
        // The same request goes again when the timer fires; the window stays busy, so Stop
        // ends the turn during the countdown.
        m_chatHistory->DropTrailingAssistantMessage();
        m_chatDisplay->DiscardAssistantMessage();
        ReleaseRequest();
        m_chatDisplay->InsertSystemMessageAboveActive(RetryNoticeText(error, attempt, delayMs));
        // Remembers which retry this timer belongs to; OnRetryTimer ignores the timer if the
        // loop's serial has moved on.
        m_retrySerial = m_agentLoop->RetrySerial();
        // The delay is never below 1 ms: 2000 ms at a scale of 0.5 waits 1000 ms, while a scale of
        // 0 would give 0 and becomes 1.
        m_retryTimer.StartOnce(std::max(1, static_cast<int>(delayMs * m_retryDelayScale)));
        return;
    }
    RequestFailureText shown = ChooseRequestFailureText(error, name);
    if (overflowTokens > 0)
        shown.text = error + " " + overflowAdvice;
    if (shown.connectionFailure && m_statusDot) {
        m_statusDot->m_ready = false;
        m_statusDot->Refresh();
    }
    // A reply that showed nothing leaves no empty header above the failure.
    if (m_chatDisplay->ReplyHasContent())
        m_chatDisplay->EndAssistantMessage();
    else
        m_chatDisplay->DiscardAssistantMessage();
    // A turn's failure is told by its Agent Status card, an overflow by its advice.
    if (!agentTurn || overflowTokens > 0)
        m_chatDisplay->AppendSystemMessage(shown.text);
    // Text that arrived before the error stays in the conversation; only an empty reply is
    // removed.
    if (m_chatHistory->IsTrailingAssistantEmpty())
        m_chatHistory->DropTrailingAssistantMessage();
    ReleaseRequest();
    SetBusy(false);
    m_chatDisplay->ClearArtifactsTarget();
    if (agentTurn) {
        m_agentLoop->FailTurnOnModelError(error, overflowTokens > 0); // saves the conversation
        return;
    }
    if (!m_chatHistory->m_messages.empty())
        m_conversations->SaveCurrentConversation(true, false, true);
}

// Returns true when a reload was started and the request waits for it. On false the caller goes on
// with its failure path, and advice holds what to tell the user. The rule itself is in
// DecideContextFit, and m_contextReloadUsed lets it refuse a second reload for the same user turn.
bool MyFrame::ReloadForContextOverflow(int promptTokens, std::string& advice) {
    LocalServerController* server = m_modelService ? m_modelService->GetServer() : nullptr;
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    ContextFitSituation s;
    s.promptTokens = promptTokens;
    // A non-null server implies a non-null m_modelService, so the tests after it may use both. A
    // reload concerns only a ready local model, loaded from a file, that this window is using.
    s.local = target.is_local && server && m_modelService->IsReady() && !server->ModelPath().empty() &&
              WindowModelActive();
    s.servedContext = server ? server->ServedContextTokens() : 0;
    s.trainingContext = server ? server->TrainingContextTokens() : 0;
    s.reloadUsed = m_contextReloadUsed;
    s.otherWindowBusy = m_modelService && m_modelService->AnyOtherWindowBusyOnLocalServer(this);
    s.agentRequest = m_agentLoop->IsTurnInProgress();
    const ContextFitDecision decision = DecideContextFit(s);
    advice = decision.notice;
    if (decision.reloadContext <= 0)
        return false;
    LogInfo(m_app->logger, "Context length changed from " + std::to_string(m_app->context_length) + " to " +
                               std::to_string(decision.reloadContext) + " for a request of " +
                               std::to_string(promptTokens) + " tokens");
    // This is the app-wide setting, and it is saved, so the longer context also applies after this
    // conversation.
    m_app->context_length = decision.reloadContext;
    m_app->SaveSettings();
    // The refused request leaves no trace; the window stays busy (Stop ends the wait).
    if (m_chatHistory->IsTrailingAssistantEmpty())
        m_chatHistory->DropTrailingAssistantMessage();
    m_chatDisplay->DiscardAssistantMessage();
    ReleaseRequest();
    // Both marks are set before the load is requested, so the ready or error event knows that a
    // refused request is waiting.
    m_contextReloadUsed = true;
    m_contextReloadPending = true;
    m_chatDisplay->AppendSystemMessage(decision.notice);
    m_modelService->RequestLocalModel(server->ModelPath()); // a failure arrives as a server error event
    return true;
}

// Sends the refused request again; its user message is still in the history, so none is added. A
// running agent turn must continue through the loop with the new context size, because
// StartModelRequest would begin a new turn.
void MyFrame::ResendAfterContextReload() {
    m_contextReloadPending = false;
    m_protocolProbePending = false;
    m_probeTimer.Stop();
    if (m_agentLoop->IsTurnInProgress()) {
        m_agentLoop->SetContextTokens(m_modelSwitcher->ContextLengthForTarget());
        m_agentLoop->ContinueOrFinish();
        return;
    }
    StartModelRequest();
}

// --- Stop and the retry timer ---

void MyFrame::OnStop() {
    // Stops the first thing found running, in a fixed order: benchmark, animation, pending
    // approval, skill draft, then the request or agent turn. A long-running tool first needs a
    // confirmation.
    if (m_closing)
        return;
    if (m_bench && m_bench->IsRunning()) {
        m_bench->Stop();
        return;
    }
    if (m_fireworks) {
        StopAnimation();
        return;
    }
    if (m_turnPhase == TurnPhase::AwaitingApproval) {
        m_chatDisplay->RemoveApprovalCard();
        SetApprovalPending(false);
        if (m_agentLoop->IsApprovalPending())
            m_agentLoop->CancelPendingApproval();
        return;
    }
    if (m_activityStrip && m_activityStrip->IsActive()) {
        const auto elapsed = static_cast<int64_t>(m_activityStrip->ElapsedSeconds());
        if (elapsed > kLongToolStopConfirmSeconds) {
            // The message box keeps processing events, so the tool can finish and another can
            // start while the question is open. The answer counts only if the same activity is
            // still running.
            const int serial = m_activityGeneration;
            const int answer =
                wxMessageBox(wxString::FromUTF8(LongRunningStopQuestion(elapsed)), "Stop Long-Running Task",
                             wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this);
            if (answer != wxYES || m_closing)
                return;
            if (!m_activityStrip->IsActive() || serial != m_activityGeneration)
                return;
        }
    }
    if (m_skillDesign->IsDrafting()) {
        ++m_requestId; // late events of the draft are dropped
        m_skillDesign->OnSkillDraftStopped();
        return;
    }
    // No return here: the window is still busy during the countdown, so the steps below end the
    // turn.
    if (m_retryTimer.IsRunning())
        m_retryTimer.Stop();
    if (!IsBusy())
        return;
    m_contextReloadPending = false; // the reloaded model is not waited for
    const bool agentTurn = m_agentLoop->IsTurnInProgress();
    if (agentTurn) {
        m_agentLoop->RequestStop();
        if (m_agentLoop->IsBackgroundRunning())
            return; // the stopped call's result ends the turn
    }
    // Text that has already arrived is drained first, so it stays part of the stopped reply. The
    // id changes before Cancel, so an event caused by the cancellation is already stale.
    DrainStreamBuffer(true);
    ++m_requestId; // late events of the stopped request are dropped
    m_launcher->Cancel();
    ReleaseRequest();
    m_chatDisplay->EndAssistantMessage();
    m_chatDisplay->AppendSystemMessage("Generation stopped by user");
    m_chatHistory->FlushAssistantDelta();
    if (m_chatHistory->IsTrailingAssistantEmpty())
        m_chatHistory->DropTrailingAssistantMessage();
    m_streamDetector.Reset();
    m_shownVisibleLength = 0;
    SetBusy(false);
    m_chatDisplay->ClearArtifactsTarget();
    // Asked again because the steps above may have ended the turn already. Calls still waiting are
    // marked as not executed before EndTurn, so that they are in the history it saves.
    if (agentTurn && m_agentLoop->IsTurnInProgress() && !m_agentLoop->IsApprovalPending()) {
        m_agentLoop->SetStopRequested();
        m_agentLoop->MarkQueuedNotExecuted("the agent loop was stopped by the user.");
        m_agentLoop->EndTurn(AgentEndReason::Cancelled, ""); // saves the conversation
        return;
    }
    if (!m_chatHistory->m_messages.empty())
        m_conversations->SaveCurrentConversation(true, false, true);
}

void MyFrame::OnRetryTimer(wxTimerEvent&) {
    // A timer of a turn that ended, restarted or was stopped meanwhile does nothing.
    if (m_closing || !m_agentLoop->IsTurnInProgress() || !m_agentLoop->IsRetryPending() ||
        m_agentLoop->RetrySerial() != m_retrySerial)
        return;
    // Cleared before continuing, so this retry cannot be taken for one that is still pending.
    m_agentLoop->ClearRetryPending();
    m_agentLoop->ContinueOrFinish();
}

// --- Model and server state ---

void MyFrame::ApplyToolProtocolIndicator(int protocol) {
    // Keeps the label itself empty, hidden and without width, and puts the protocol into the
    // tooltip of the model label, pill and status dot, such as "Model" followed by "Tool protocol:
    // native". Undecided adds no second line. It does not set m_toolProtocol; callers set that
    // themselves.
    if (!m_protocolLabel)
        return;
    m_protocolLabel->SetLabel(wxEmptyString);
    m_protocolLabel->SetMinSize(wxSize(0, -1));
    m_protocolLabel->Hide();
    wxString base = m_modelLabel ? m_modelLabel->GetLabel() : wxString();
    if (base.empty())
        base = "Model";
    wxString tip = base;
    if (protocol == kToolProtocolNative)
        tip += "\nTool protocol: native";
    else if (protocol == kToolProtocolXml)
        tip += "\nTool protocol: XML fallback";
    for (wxWindow* w : {static_cast<wxWindow*>(m_modelLabel), static_cast<wxWindow*>(m_modelPill),
                        static_cast<wxWindow*>(m_statusDot)})
        if (w)
            w->SetToolTip(tip);
    // Two levels are laid out, so the space of the hidden label is given up in the outer row as
    // well.
    if (wxWindow* parent = m_protocolLabel->GetParent()) {
        parent->Layout();
        if (parent->GetParent())
            parent->GetParent()->Layout();
    }
}

void MyFrame::OnModelServiceState(wxCommandEvent& event) {
    if (m_closing || !m_modelService)
        return;
    // An event from an earlier service sequence describes a state that has since been replaced.
    if (static_cast<int>(event.GetExtraLong()) != m_modelService->GetSequence())
        return;
    m_modelSwitcher->SyncPillWithSelection();
    const int code = event.GetInt();
    const bool matches = WindowModelActive();
    const bool local = m_app->active_target.is_local;
    // A ready remote model brings its protocol with it. A ready local one matches neither branch,
    // so its verdict is left to the probe started in OnServerReady. Loading, failure, a stop or a
    // model of another window resets it.
    if (matches && m_modelService->IsReady() && !local) {
        m_toolProtocol = m_modelService->GetRemoteToolProtocol();
        ApplyToolProtocolIndicator(m_toolProtocol);
    } else if (code == MODEL_STATE_LOADING || code == MODEL_STATE_FAILED || code == MODEL_STATE_STOPPED ||
               !matches) {
        m_toolProtocol = kToolProtocolUndecided;
        ApplyToolProtocolIndicator(kToolProtocolUndecided);
    }
    if (code != MODEL_STATE_NONE) {
        ResetContextStats();
        RefreshContextMeter();
    }
    if (m_projectStrip) {
        const LocalServerController* server = m_modelService->GetServer();
        // Ejecting makes sense only for a model file held by the local server, so ready alone is
        // not enough.
        m_projectStrip->SetEjectVisible(m_modelService->IsReady() && server && !server->ModelPath().empty());
    }
}

void MyFrame::OnServerReady(wxCommandEvent& event) {
    if (m_closing || !m_modelService)
        return;
    LocalServerController* server = m_modelService->GetServer();
    const long g = event.GetExtraLong();
    const int cur = server ? server->Generation() : 0;
    // Generation 0 is not accepted, which also covers having no server, where cur is 0. An event
    // of generation 3 that arrives when the server is at 4 is dropped.
    if (g == 0 || g != cur) {
        LogWarning(m_app->logger, "Frame dropped stale server ready event: eventGeneration=" +
                                      std::to_string(g) + " currentGeneration=" + std::to_string(cur));
        return;
    }
    if (!m_app->active_target.is_local) {
        LogInfo(m_app->logger,
                "Local server ready while a remote endpoint is active; keeping the remote session.");
        return;
    }
    if (!WindowModelActive())
        return;
    // Saved before the reset, because a reload of the same model with a longer context may need it
    // below.
    const int protocolBefore = m_toolProtocol;
    m_toolProtocol = kToolProtocolUndecided;
    ApplyToolProtocolIndicator(kToolProtocolUndecided);
    ResetContextStats();
    RefreshContextMeter();
    // After a reload for a longer context the one line about it says enough.
    m_modelSwitcher->OnServerReady(!m_contextReloadPending);
    const std::string modelPath = server->ModelPath();
    if (!m_contextReloadPending && !server->PortNotice().empty())
        m_chatDisplay->AppendSystemMessage(server->PortNotice());
    if (m_contextReloadPending && !modelPath.empty()) {
        // The same model file with a longer context: its verdict stands, and the refused
        // request goes again at once (a probe now would only hold the slot it waits for).
        const int known = KnownToolProtocol(modelPath, server->ProjectorPath(), event.GetInt() != 0);
        // A known verdict for this file comes first; otherwise the one from before the reload is
        // kept.
        m_toolProtocol = known != kToolProtocolUndecided ? known : protocolBefore;
        ApplyToolProtocolIndicator(m_toolProtocol);
        ResendAfterContextReload();
        return; // the window is busy: nothing else was queued
    }
    // Must run before the queue decision below, which looks at m_toolProtocol. If the probe cannot
    // start, XML settles the protocol, so a queued prompt does not wait for a verdict that will
    // not come.
    if (!modelPath.empty() && !StartProtocolProbe(this, m_alive, server->Address(), modelPath,
                                                  server->ProjectorPath(), event.GetInt() != 0)) {
        m_toolProtocol = kToolProtocolXml;
        ApplyToolProtocolIndicator(kToolProtocolXml);
        LogWarning(m_app->logger, "Tool protocol probe failed to start - falling back to xml");
    }
    switch (DecideQueuedOnServerReady(m_queuedPromptPending, m_queuedModel, modelPath, m_toolProtocol)) {
    case QueuedReadyAction::None:
        break;
    case QueuedReadyAction::SendNow:
        SendQueuedPrompt();
        break;
    case QueuedReadyAction::AwaitProtocol:
        // From here either OnProtocolDetected or the timer sends the prompt, whichever comes
        // first.
        m_protocolProbePending = true;
        m_probeTimer.StartOnce(kProbeTimeoutMs);
        break;
    case QueuedReadyAction::WrongModel:
        ClearQueuedPrompt();
        m_chatDisplay->AppendSystemMessage("A different model finished loading than the one your message was "
                                           "queued for. Your message is still in "
                                           "the input box — press Send to use this model.");
        break;
    }
}

void MyFrame::OnProtocolDetected(wxThreadEvent& event) {
    if (m_closing || !m_modelService || !m_modelService->GetServer())
        return;
    const ProtocolDetectionResult result = event.GetPayload<ProtocolDetectionResult>();
    // Drops a verdict for a model that has been replaced since its probe began.
    if (result.server_key != m_modelService->GetServer()->ModelPath())
        return;
    LogInfo(m_app->logger, "Tool protocol detected: " + ToolProtocolName(result.protocol) +
                               (result.from_cache ? " (cache hit)" : "") + " - " + result.detail);
    // Set before the queued prompt goes out, so that its request is built with this protocol.
    m_toolProtocol = result.protocol;
    ApplyToolProtocolIndicator(m_toolProtocol);
    // The prompt is sent only if it was waiting for this verdict and for this very model.
    if (m_queuedPromptPending && m_protocolProbePending &&
        QueuedModelMatches(m_queuedModel, result.server_key))
        SendQueuedPrompt();
    m_delayedActionReason = "model ready";
    m_delayedActionTimer.StartOnce(1000);
}

// Applies the same generation and window tests as OnServerReady, then ends whatever was waiting
// for the load: a queued prompt goes back to being a draft, and a request held for a longer
// context is closed as failed.
void MyFrame::OnServerError(wxCommandEvent& event) {
    if (m_closing || !m_modelService)
        return;
    const long g = event.GetExtraLong();
    const int cur = m_modelService->GetServer() ? m_modelService->GetServer()->Generation() : 0;
    if (g == 0 || g != cur) {
        LogWarning(m_app->logger, "Frame dropped stale server error event: eventGeneration=" +
                                      std::to_string(g) + " currentGeneration=" + std::to_string(cur));
        return;
    }
    if (!WindowModelActive())
        return;
    const std::string message = ChatEventText(event);
    ApplyToolProtocolIndicator(kToolProtocolUndecided);
    m_toolProtocol = kToolProtocolUndecided;
    if (m_statusDot) {
        m_statusDot->m_ready = false;
        m_statusDot->Refresh();
    }
    m_chatDisplay->AppendSystemMessage("Server error: " + message);
    // The first run's model did not load: a later load of another model is not its success.
    m_modelSwitcher->SetFirstRunDownloadDone(false);
    LogError(m_app->logger, "Server error: " + message);
    if (m_queuedPromptPending) {
        ClearQueuedPrompt();
        m_chatDisplay->AppendSystemMessage("Your queued message was not sent because the model failed to "
                                           "load. It is still in the input box.");
    }
    if (m_contextReloadPending) {
        // The request that waited for the reload ends with the error above.
        m_contextReloadPending = false;
        m_probeTimer.Stop();
        // The window stayed busy through the reload, so it has to be released here. The
        // conversation is then saved on either path, by the loop or directly.
        SetBusy(false);
        m_chatDisplay->ClearArtifactsTarget();
        if (m_agentLoop->IsTurnInProgress())
            m_agentLoop->FailTurnOnModelError("the model failed to reload", true); // saves
        else if (!m_chatHistory->m_messages.empty())
            m_conversations->SaveCurrentConversation(true, false, true);
    }
}

// --- Working-context prewarm ---

bool MyFrame::LogPrewarmNotStarted(const std::string& reason, const std::string& explanation) {
    // Returns false so that the prewarm can log and refuse in one statement.
    LogDebug(m_app->logger, "prewarm: not started (" + reason + "): " + explanation);
    return false;
}

// Gives the service a request shaped like the first agent request of an empty conversation, so
// that its long, unchanging beginning can be processed before the user writes. The real
// conversation is not changed. Returns true only when the service has accepted the work.
bool MyFrame::PrewarmWorkingContext(const std::string& reason) {
    PrewarmGate gate;
    gate.closing = m_closing;
    gate.agentMode = m_agentMode;
    gate.busy = IsBusy() || m_queuedPromptPending;
    gate.messageCount = m_chatHistory->m_messages.size();
    gate.modelReady = ConversationModelReady();
    ChatTarget target;
    // The target is resolved only when the cheaper conditions hold. Otherwise it stays
    // default-constructed, and the gate already carries a reason to refuse.
    if (!gate.closing && gate.agentMode && !gate.busy && gate.messageCount == 0 && gate.modelReady)
        target = m_modelSwitcher->ResolveTargetForConversation();
    gate.targetLocal = target.is_local;
    gate.targetToolless = target.image_output || target.no_tools;
    gate.toolProtocol = m_toolProtocol;
    const std::string refusal = PrewarmRefusal(gate);
    if (!refusal.empty())
        return LogPrewarmNotStarted(reason, refusal);

    // Tools, prompt and flags must be built as StartModelRequest builds them, since a prepared
    // prefix helps only where the later request begins with the same text.
    const bool native = m_toolProtocol == kToolProtocolNative;
    const std::string tools = native ? GetNativeToolsJson() : std::string();
    const std::string prompt = BuildAgentSystemPrompt(true);
    const std::string modelId = RequestModelId();
    // A context length below 1 becomes 8192; a setting of 4096 is used as it is.
    const int ctx = m_app->context_length < 1 ? 8192 : m_app->context_length;
    // A separate history keeps the one-character message out of the user's conversation. The
    // thinking level is copied because it affects the request.
    ChatHistory scratch;
    scratch.m_think = m_chatHistory->m_think;
    scratch.AddUserMessage(".", "", {});
    const std::string body =
        scratch.BuildChatRequestJson(modelId, true, prompt, ctx, tools, native, true, false);
    // The part of the prompt before the working-context heading does not depend on the folder. It
    // goes into the key and the log, while the service gets the whole body together with the
    // heading.
    const std::string prefix = CutStablePrefix(prompt, kWorkingContextHeading);
    const std::string protocolName = ToolProtocolName(m_toolProtocol);
    // The key covers model, protocol, thinking level, stable prefix and tools, so a change in one
    // of them counts as different work.
    const std::string key =
        PrewarmKey(modelId, protocolName, PrewarmThinkingName(m_chatHistory->m_think), prefix, tools);
    std::string explanation;
    // The service can still refuse; its explanation then goes to the log in the same form as the
    // gate's.
    if (!m_modelService->PrewarmPromptPrefix(this, body, kWorkingContextHeading, key, explanation))
        return LogPrewarmNotStarted(reason, explanation);
    LogInfo(m_app->logger, "prewarm: queued (" + reason + ", " + protocolName + ", " +
                               std::to_string(prefix.size()) + " stable system bytes) [key " + key + "]");
    return true;
}
