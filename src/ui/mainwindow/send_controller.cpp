// The window's send road: Send, the user turn, the model request, the reply's end or failure,
// the retry countdown, Stop, and the prompts and tool context of the conversation. The
// display-free rules live in send_decision, send_road_logic and tool_context_setup.

#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "agent/model_retry.h"
#include "agent/approval_replies.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/conversation_title.h"
#include "conversation/reasoning_types.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/send_decision.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_ids.h"
#include "models/model_switcher.h"
#include "projects/project_prompt_context.h"
#include "projects/skill_design.h"
#include "app/local_models.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "tools/native_tools.h"
#include "tools/tool_call_stream_detector.h"
#include "tools/tool_result.h"
#include "transcript/pending_attachments.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/mainwindow/bench_command_controller.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/reply_stall_watch.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "ui/mainwindow/slash_command_controller.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"

#include <wx/datetime.h>
#include <wx/thread.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// A request's body is built: the payload is the BuiltRequest.
wxDEFINE_EVENT(EVT_REQUEST_BUILT, wxThreadEvent);

// From this many bytes of conversation on, a request's body is built on a worker.
constexpr uint64_t kWorkerBuildBytes = uint64_t(1) << 20;

bool FileExistsUtf8(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

// The window's slash-command and /bench controllers as the send road meets them.
class SendCommandsLink final : public SendCommands {
public:
    SendCommandsLink(SlashCommandController& commands, BenchCommandController& bench)
        : m_commands(commands), m_bench(bench) {}

    bool AnimationRunning() const override { return m_commands.IsAnimationRunning(); }
    bool HandleSlashCommand(const std::string& text, bool hasAttachments) override {
        return m_commands.HandleSlashCommand(text, hasAttachments);
    }
    void ResolveApproval(bool approve, bool always) override { m_commands.ResolveApproval(approve, always); }
    bool StopBenchOrAnimation() override {
        if (m_bench.StopBench())
            return true;
        if (!m_commands.IsAnimationRunning())
            return false;
        m_commands.StopAnimation();
        return true;
    }

private:
    SlashCommandController& m_commands;
    BenchCommandController& m_bench;
};

} // namespace

std::unique_ptr<SendCommands> MakeSendCommandsLink(SlashCommandController& commands,
                                                   BenchCommandController& bench) {
    return std::make_unique<SendCommandsLink>(commands, bench);
}

SendController::SendController(Services services)
    : m_s(std::move(services)), m_host(*m_s.host), m_commands(*m_s.commands) {
    m_workFolders.SetLogger(m_s.app->logger);
    m_retryTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &SendController::OnRetryTimer, this, m_retryTimer.GetId());
    Bind(EVT_REQUEST_BUILT, &SendController::OnRequestBuilt, this);
}

SendController::~SendController() {
    m_retryTimer.Stop();
}

// --- Model state of this window ---

bool SendController::WindowModelActive() const {
    if (!m_s.switcher || !m_s.modelService)
        return false;
    if (m_s.switcher->IsSavedModelUnmatched())
        return false;
    const std::string& selection = m_s.switcher->Selection();
    return selection.empty() || SameModelId(selection, m_s.modelService->GetCurrentModel());
}

bool SendController::ConversationModelReady() const {
    return m_s.modelService && m_s.modelService->IsReady() && WindowModelActive();
}

bool SendController::MayStart() const {
    if (m_host.Phase() != TurnPhase::Idle)
        return false;
    if (m_s.conversations && m_s.conversations->IsSaveFailureRecoveryOpen())
        return false;
    return !(m_s.agentLoop && m_s.agentLoop->IsTurnInProgress());
}

std::string SendController::RequestModelId() const {
    return m_s.switcher ? m_s.switcher->EffectiveModelId() : m_s.app->model;
}

// --- Tool context and prompts ---

void SendController::EnsureConversationFolderForChat() {
    m_workFolders.EnsureConversationFolderForChat(History());
}

std::string SendController::ToolCwd() {
    return m_workFolders.ToolCwd(History());
}

int SendController::EffectiveToolProtocol() const {
    std::string id = m_s.switcher ? m_s.switcher->Selection() : std::string();
    if (id.empty() && m_s.modelService)
        id = m_s.modelService->GetCurrentModel();
    ChatTarget remote;
    if (id.rfind("remote:", 0) == 0)
        remote = m_s.switcher->ResolveTargetForConversation();
    return EffectiveToolProtocolFor(id, remote, m_s.localModel->ToolProtocol());
}

std::string SendController::BuildChatSystemPrompt() const {
    return ::BuildChatSystemPrompt(m_s.promptContext->GetPromptBlock(),
                                   m_s.skillDesign ? m_s.skillDesign->BuildSkillDesignInstructions()
                                                   : std::string());
}

std::string SendController::BuildAgentSystemPrompt(bool allowPlaceholderCwd) {
    return BuildAgentSystemPromptFor(History(), m_workFolders, allowPlaceholderCwd, EffectiveToolProtocol(),
                                     m_s.promptContext->GetPromptBlock(),
                                     m_s.skillDesign ? m_s.skillDesign->BuildSkillDesignInstructions()
                                                     : std::string());
}

ToolContext SendController::BuildToolContext() {
    ToolContextInputs inputs;
    std::weak_ptr<int> life = m_s.lifetime;
    inputs.setupConnection = [this, life](const std::string& provider, const std::string& modelQuery) {
        SetupConnectionHooks hooks;
        hooks.onGuiThread = wxThread::IsMain();
        hooks.closing = life.expired() || (hooks.onGuiThread && Window().Closing());
        if (hooks.closing || !hooks.onGuiThread)
            return RunSetupConnection(hooks);
        hooks.agentTurnActive = m_s.agentLoop && m_s.agentLoop->IsTurnInProgress();
        hooks.runSetup = [this, provider, modelQuery](std::string& selectedModel) {
            return RunSetUpAiProvider(m_s.window, m_s.app->GetEndpointStore(), m_s.app->GetSecretsStore(),
                                      m_s.app->theme, provider, modelQuery, &selectedModel);
        };
        hooks.deferModelSwitch = [this](const std::string& model) {
            m_s.localModel->SetDeferredModelSwitch(model);
        };
        hooks.switchModelNow = [this](const std::string& model) {
            m_s.switcher->SwitchModel(model);
            m_s.composer->FocusComposer();
        };
        return RunSetupConnection(hooks);
    };
    inputs.contextTokens = m_s.switcher->ContextLengthForTarget();
    inputs.aliveToken = m_s.alive;
    return BuildToolContextFor(History(), m_workFolders, std::move(inputs));
}

// --- Send road ---

SendSituation SendController::CurrentSendSituation(const std::string& text) const {
    SendSituation s;
    s.approvalPending = m_host.Phase() == TurnPhase::AwaitingApproval;
    s.mayStart = MayStart();
    s.queued = m_s.localModel->IsPromptQueued();
    s.probePending = m_s.localModel->IsProtocolProbePending();
    s.hasText = !text.empty();
    s.hasAttachments = !m_s.attachments->entries.empty();
    s.ready = ConversationModelReady();
    s.activeTargetLocal = m_s.app->active_target.is_local;
    s.otherWindowBusyOnLocal = m_s.modelService->AnyOtherWindowBusyOnLocalServer(m_s.window);
    s.selectionDiffersFromActive = m_s.switcher->SelectionDiffersFromActive();
    s.savedModelUnmatched = m_s.switcher->IsSavedModelUnmatched();
    if (s.savedModelUnmatched)
        s.unmatchedModelMessage = m_s.switcher->UnmatchedSavedModelMessage();
    s.pendingModelPath = m_s.switcher->PendingModelPath();
    s.currentModel = m_s.modelService->GetCurrentModel();
    s.serviceState = static_cast<ModelServiceState>(m_s.modelService->GetState());
    s.selection = m_s.switcher->Selection();
    s.requestModelId = RequestModelId();
    s.fileExists = FileExistsUtf8;
    s.anyLocalModel = [] { return !ListLocalModelPaths().empty(); };
    return s;
}

void SendController::OnSend() {
    if (Window().Closing() || m_commands.AnimationRunning()) // the "/yay" animation runs
        return;
    std::string text = StripLeadingSendWhitespace(m_host.DraftText());
    if (m_host.Phase() == TurnPhase::AwaitingApproval) {
        // A typed answer works as the card's buttons; any other text stays as the draft.
        const int reply = ClassifyApprovalReply(text);
        if (reply != static_cast<int>(ApprovalReply::None)) {
            m_host.ClearDraft();
            m_commands.ResolveApproval(reply != static_cast<int>(ApprovalReply::Deny),
                                       reply == static_cast<int>(ApprovalReply::ApproveForChat));
            return;
        }
    }
    const auto confirmed = [this](const SendDecision& d) {
        return d.confirm.empty() || m_host.ConfirmModelSwitch(d.confirm);
    };
    SendDecision decision = DecideSend(CurrentSendSituation(text));
    if (decision.action == SendAction::ActivateRemote) {
        if (!confirmed(decision) || !m_s.switcher->ActivateRemoteSelection(m_s.switcher->Selection()))
            return;
        SendSituation after = CurrentSendSituation(text);
        after.remoteActivated = true;
        decision = DecideSend(after);
    }
    if (!confirmed(decision))
        return;
    if (decision.takePendingModel)
        m_s.switcher->TakePendingModelPath();
    switch (decision.action) {
    case SendAction::Nothing:
    case SendAction::ActivateRemote: // cannot come twice
        break;
    case SendAction::KeepDraft:
        m_s.display->AppendSystemMessage(decision.notice);
        m_s.composer->FocusComposer();
        break;
    case SendAction::InsertNotice:
        m_s.display->InsertSystemMessageAboveActive(decision.notice);
        break;
    case SendAction::Notice:
        m_s.display->AppendSystemMessage(decision.notice);
        break;
    case SendAction::Start: {
        if (!decision.notice.empty())
            m_s.display->AppendSystemMessage(decision.notice);
        const bool hasAttachments = !m_s.attachments->entries.empty();
        if (m_commands.HandleSlashCommand(text, hasAttachments))
            break;
        AppendUserTurn(std::move(text), hasAttachments);
        StartModelRequest();
        break;
    }
    case SendAction::LoadModel:
        m_s.localModel->QueueForModelLoad(decision.modelPath);
        break;
    case SendAction::Park:
        m_s.localModel->ParkQueuedPrompt(decision.modelPath);
        m_s.display->AppendSystemMessage(LoadingModelNotice(ModelDisplayName(decision.modelPath)));
        break;
    }
}

void SendController::SendDraft() {
    std::string text = StripLeadingSendWhitespace(m_host.DraftText());
    const bool hasAttachments = !m_s.attachments->entries.empty();
    if ((text.empty() && !hasAttachments) || m_commands.HandleSlashCommand(text, hasAttachments))
        return;
    AppendUserTurn(std::move(text), hasAttachments);
    StartModelRequest();
}

void SendController::AppendUserTurn(std::string text, bool hasAttachments) {
    using Kind = PendingAttachmentKind;
    if (m_s.conversations)
        m_s.conversations->FinishReplay(); // a long chat still being written goes above it
    m_s.stream->FinishShowing();     // a stopped reply's tail goes above the new turn
    m_s.localModel->BeginUserTurn(); // a new turn may reload once for its context
    const bool attachedOnly = text.empty() && hasAttachments;
    std::vector<AttachmentInfo> infos = m_s.attachments->BuildAttachmentInfos();
    std::vector<std::string> imagePaths;
    if (m_s.attachments->HasKind(Kind::Image)) {
        // Images are stored beside the conversation, so its file path is fixed now.
        if (History().m_filePath.empty())
            History().m_filePath = NewConversationFilePath();
        std::string title = History().GetTitle();
        if (title.empty() || title == "Untitled conversation" || title.rfind("[Session context:", 0) == 0)
            title = History().DeriveTitle();
        if (title == "Untitled conversation")
            title = TitleFromUserText(text);
        if (title.empty() && !infos.empty())
            title = infos.front().filename;
        const std::string& path = History().m_filePath;
        EnsureConversationFolder(path, title);
        const std::string folder = ResolveConversationFolder(path);
        if (!m_s.attachments->SaveImagesToDisk(JoinPath(folder, "attachments"), "attachments",
                                               History().m_messages.size(), infos))
            LogWarning(m_s.app->logger, "Not every attached image could be stored in " + folder);
        for (const AttachmentInfo& info : infos)
            if (info.kind == kAttachmentImage && !info.storage_path.empty())
                imagePaths.push_back(folder + "/" + info.storage_path);
    }
    m_s.display->AppendUserMessage(BuildUserBubbleText(text, m_s.attachments->DisplayNames()), "",
                                   imagePaths);
    m_host.ClearDraft();
    m_s.composer->OnInputTextChanged();
    if (hasAttachments) {
        const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
        const bool toolsUsable = m_host.AgentMode() && !target.image_output && !target.no_tools;
        text = m_s.attachments->BuildRequestText(text, toolsUsable, m_host.AgentMode());
    }
    const std::string prefix =
        BuildSessionContextPrefix(FormatSessionContextTime(wxDateTime::Now()), attachedOnly);
    History().AddUserMessage(prefix + "\n\n" + text, "", infos);
}

bool SendController::RequestNeedsToolProtocol() const {
    const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
    return m_host.AgentMode() && !target.image_output && !target.no_tools;
}

// The body of one request, built on a worker from the conversation's copy.
struct SendController::BuiltRequest {
    std::unique_ptr<ChatHistory> copy;
    std::string body;
    int requestId = 0;
    ChatTarget target;
    size_t messagesBefore = 0;
    bool agentStep = false; // the agent loop's next request, not the user's send
};

void SendController::StartModelRequest() {
    const std::string modelId = RequestModelId();
    const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
    History().m_reasoningDialect = target.reasoning_dialect;
    History().m_responsesMode = target.is_responses;
    if (!target.image_output && !target.is_local && History().m_think == kThinkOff &&
        target.reasoning_dialect == kReasoningOpenAi && target.model == "gpt-6-astra") {
        History().m_think = kThinkLow;
        History().MarkDirty(true);
        m_s.composer->UpdateThinkingLabel();
        m_s.display->AppendSystemMessage(
            "This model does not support Thinking Off. Changed this conversation to "
            "Low, its lowest supported reasoning effort.");
        Window().SaveConversation();
    }
    const bool agentRequest = RequestNeedsToolProtocol();
    const int ctx = m_s.switcher->ContextLengthForTarget();
    std::string systemPrompt, tools;
    ChatRequestKind kind;
    // Elided tool texts are spooled into the folder the model's tools read from.
    const std::string toolCwd = ToolCwd();
    History().SetElisionFolder(toolCwd);
    if (agentRequest) {
        SetConversationToolCwd(History(), toolCwd);
        const int protocol = EffectiveToolProtocol();
        const bool native = protocol == kToolProtocolNative;
        tools = native ? GetNativeToolsJson() : std::string();
        systemPrompt = BuildAgentSystemPrompt(false);
        kind = {.nativeTools = native, .agentMode = true};
        // The loop takes over from the first reply: it runs the calls and sends the rest.
        m_s.agentLoop->SetContextTokens(ctx);
        m_s.agentLoop->BeginTurn();
        m_s.agentLoop->SetRequestProtocol(protocol);
    } else {
        if (m_host.AgentMode()) {
            if (target.image_output)
                m_s.display->AppendSystemMessage("image model: agent tools are disabled for this turn.");
            else if (target.no_tools)
                m_s.display->AppendSystemMessage(
                    "chat/reasoning-only model: agent tools are disabled for this turn.");
        }
        SetConversationToolCwd(History(), toolCwd);
        systemPrompt = BuildChatSystemPrompt();
        kind = {.imageOutput = target.image_output};
    }
    // The body of a long conversation takes a while to build: a worker builds it from a copy
    // that shares the messages, while the window shows the turn as started.
    auto built = std::make_shared<BuiltRequest>();
    built->copy = History().CopyForRequestBuild(modelId);
    built->target = target;
    built->messagesBefore = History().m_messages.size();
    History().m_streamBuffer.clear();
    History().AddAssistantMessage("", modelId);
    m_s.display->BeginAssistantMessage(ModelDisplayName(modelId), m_s.app->theme.assistant_accent);
    if (History().m_filePath.empty())
        History().m_filePath = NewConversationFilePath();
    // Only a request to the local server stamps its slot and gives back its one restart.
    if (target.is_local)
        m_s.modelService->NoteSlotOwner(m_s.window, History().m_filePath);
    m_s.display->SetArtifactsTarget(JoinPath(ResolveConversationFolder(History().m_filePath), "artifacts"),
                                    History().m_messages.size() - 1);
    if (agentRequest) {
        m_s.stream->ResetDetector();
    }
    m_s.stream->Reset();
    const int id = ++m_requestId;
    built->requestId = id;
    m_buildingId = id;
    Window().SetBusy(true);
    if (target.is_local)
        CancelProtocolProbes(); // the server's one slot is the user's now
    // The user's message is on disk before the request goes out: a crash during the reply
    // keeps it (and the reply's saves while it streams keep what came).
    Window().SaveConversation();
    if (built->copy->EstimatePromptBytes() < kWorkerBuildBytes) {
        // A short conversation's body costs the window less than a worker's round trip.
        built->body = built->copy->BuildChatRequestJson(modelId, systemPrompt, ctx, tools, kind);
        LaunchBuiltRequest(*built);
        return;
    }
    if (!StartRequestBuild(built, modelId, std::move(systemPrompt), ctx, std::move(tools), kind)) {
        m_buildingId = 0;
        History().AdoptRequestBuild(*built->copy);
        FailRequestStart();
    }
}

bool SendController::StartRequestBuild(std::shared_ptr<BuiltRequest> built, std::string model,
                                       std::string systemPrompt, int ctx, std::string tools, ChatRequestKind kind) {
    try {
        std::thread([built = std::move(built), model = std::move(model), systemPrompt = std::move(systemPrompt), ctx,
                     tools = std::move(tools), kind, target = static_cast<wxEvtHandler*>(this), alive = m_s.alive,
                     inFlight = InFlightWorkRegistry::Instance().Take()]() mutable {
            try {
                built->body = built->copy->BuildChatRequestJson(model, systemPrompt, ctx, tools, kind);
            } catch (...) {
                built->body.clear(); // the window says the request could not start
            }
            auto* event = new wxThreadEvent(EVT_REQUEST_BUILT);
            event->SetPayload(built);
            built.reset();
            PostEventIfAlive(target, alive, event);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void SendController::OnRequestBuilt(wxThreadEvent& event) {
    std::shared_ptr<BuiltRequest> built = event.GetPayload<std::shared_ptr<BuiltRequest>>();
    // Stopped, or the window closes: the body goes unsent.
    if (!built || Window().Closing() || built->requestId != m_requestId)
        return;
    if (!built->agentStep) {
        LaunchBuiltRequest(*built);
        return;
    }
    if (!LaunchAgentStep(*built) && m_s.agentLoop->IsTurnInProgress())
        m_s.agentLoop->NextRequestNotSent();
}

bool SendController::StartAgentStepRequest(AgentNextRequest&& request, unsigned long requestId) {
    auto built = std::make_shared<BuiltRequest>();
    built->copy = History().CopyForRequestBuild(request.model);
    built->requestId = static_cast<int>(requestId);
    built->messagesBefore = History().m_messages.size();
    built->agentStep = true;
    const ChatRequestKind kind{.nativeTools = request.nativeTools, .agentMode = true};
    if (built->copy->EstimatePromptBytes() < kWorkerBuildBytes) {
        built->body = built->copy->BuildChatRequestJson(request.model, request.systemPrompt, request.contextTokens,
                                                        request.toolsJson, kind);
        return LaunchAgentStep(*built);
    }
    m_buildingId = built->requestId;
    if (StartRequestBuild(built, std::move(request.model), std::move(request.systemPrompt), request.contextTokens,
                          std::move(request.toolsJson), kind))
        return true;
    m_buildingId = 0;
    History().AdoptRequestBuild(*built->copy);
    return false;
}

bool SendController::LaunchAgentStep(BuiltRequest& built) {
    m_buildingId = 0;
    History().AdoptRequestBuild(*built.copy);
    built.copy.reset();
    if (built.body.empty())
        return false;
    // The model id is the loop's guess: the request goes to what the switcher resolves.
    const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
    History().m_reasoningDialect = target.reasoning_dialect;
    History().m_responsesMode = target.is_responses;
    if (target.is_local)
        CancelProtocolProbes(); // the server's one slot is the turn's now
    // As before a send: what the model is told (the calls it made, their results) is on disk
    // before the request goes out, so a crash during the reply keeps the tool steps.
    Window().SaveConversation();
    if (!m_s.launcher->Start(target, std::move(built.body), built.requestId))
        return false;
    if (m_s.stallWatch)
        m_s.stallWatch->Arm();
    return true;
}

void SendController::LaunchBuiltRequest(BuiltRequest& built) {
    m_buildingId = 0;
    History().AdoptRequestBuild(*built.copy);
    built.copy.reset();
    if (built.body.empty()) {
        FailRequestStart();
        return;
    }
    std::string body = std::move(built.body);
    if (m_s.attachments->HasKind(PendingAttachmentKind::Image) && !History().m_lastRequestHadImages)
        body = InjectImagesIntoRequest(*m_s.attachments, body);
    LogDebug(m_s.app->logger, "Request sent (" + std::to_string(body.size()) + " bytes)");
    const int shownProtocol = m_s.localModel->ToolProtocol();
    LogInfo(m_s.app->logger, RequestShapeLogLine(shownProtocol, body, built.messagesBefore));
    LogDebug(m_s.app->logger, OutboundProjectionLogLine(built.target.request_path, shownProtocol, body));
    if (m_s.launcher->Start(built.target, std::move(body), built.requestId)) {
        m_s.attachments->Clear();
        if (m_s.stallWatch)
            m_s.stallWatch->Arm();
        return;
    }
    FailRequestStart();
}

void SendController::FailRequestStart() {
    if (m_s.agentLoop->IsTurnInProgress()) {
        m_s.stream->ResetDetector();
    }
    Window().SetBusy(false);
    m_s.display->EndAssistantMessage();
    m_s.display->AppendSystemMessage("Failed to start chat request");
    History().DropTrailingAssistantMessage();
    if (m_s.agentLoop->IsTurnInProgress())
        m_s.agentLoop->FailTurnOnModelError("Failed to start chat request"); // already told
}

// --- Reply completion and failure ---

bool SendController::IsSkillDraftRequest(long requestId) const {
    return m_s.skillDesign && m_s.skillDesign->IsDrafting() &&
           static_cast<unsigned long>(requestId) == m_s.skillDesign->DraftRequestId();
}

void SendController::ReleaseRequest() {
    m_s.launcher->Finish();
}

void SendController::OnAssistantComplete(wxCommandEvent& event) {
    if (m_s.stream->HoldUntilShown(event))
        return; // runs again once the streamed text is on screen
    std::unique_ptr<AssistantCompletePayload> payload(TakeAssistantCompletePayload(event));
    if (Window().Closing() || static_cast<int>(event.GetExtraLong()) != m_requestId)
        return;
    m_plainRetries = 0;
    m_s.stream->Flush();
    // The reply travels in the payload as UTF-8 (from the request, which the stream road has
    // taken all of by now); it is moved, not copied, on its way to the conversation. A plain
    // turn's streamed reply is the conversation's already: what followed it joins it there,
    // and it is read there.
    std::string answer = payload ? payload->TakeText() : std::string();
    const std::string* streamed = nullptr;
    if (payload && payload->textInConversation) {
        History().TakeAssistantDelta(std::move(answer));
        streamed = History().LastAssistantContent();
    }
    const std::string& reply = streamed ? *streamed : answer;
    const bool repetition = payload && payload->stats.stoppedByRepetition;
    if (IsSkillDraftRequest(event.GetExtraLong())) {
        // The Draft Builder's reply becomes files; it is neither shown nor stored as a reply.
        if (repetition)
            m_s.skillDesign->OnSkillDraftFailed(kSkillDraftRepetitionText);
        else
            m_s.skillDesign->OnSkillDraftReady(reply);
        return;
    }
    const bool agentTurn = m_s.agentLoop->IsTurnInProgress();
    if (payload) {
        if (repetition)
            m_s.display->InsertSystemMessageAboveActive(agentTurn ? kRepetitionStopAgentText
                                                                  : kRepetitionStopPlainText);
        m_host.RecordReplyStats(*payload, reply);
    }
    std::string toolCalls = payload ? payload->toolCallsJson : std::string();
    const std::vector<std::string> images = payload ? payload->images : std::vector<std::string>();
    if (repetition)
        toolCalls.clear();
    const bool blank = reply.find_first_not_of(" \t\r\n") == std::string::npos;
    const bool unshown = m_s.stream->ShownVisibleLength() == 0;
    bool discard = false;
    if (agentTurn) {
        const ToolCallStreamDetector& detector = m_s.stream->Detector();
        if (!detector.stopped && !detector.pending.empty()) {
            const std::string& held = detector.pending;
            if (held.find("<tool_call>") == std::string::npos &&
                held.find("<|tool_call>call") == std::string::npos)
                m_s.display->AppendAssistantDelta(held);
        }
        discard = (detector.stopped && unshown) || (!toolCalls.empty() && blank && unshown) ||
                  (toolCalls.empty() && images.empty() && blank && unshown);
        m_s.stream->ResetDetector();
    }
    if (discard)
        m_s.display->DiscardAssistantMessage();
    else
        m_s.display->EndAssistantMessage();
    History().FlushAssistantDelta();
    if (streamed) { // the conversation holds it as it streamed
        if (agentTurn)
            answer = *streamed; // the loop reads it below, as the conversation changes
    } else if (!blank && agentTurn) {
        History().SetLastAssistantContent(answer); // the loop reads it below
    } else if (!blank) {
        History().SetLastAssistantContent(std::move(answer));
    }
    if (blank && toolCalls.empty() && images.empty())
        LogWarning(m_s.app->logger, "Assistant complete event arrived empty; keeping streamed content");
    if (!toolCalls.empty()) {
        // In a turn the loop stores only the calls that run, so none is left without a result.
        if (!agentTurn)
            History().SetLastAssistantToolCalls(toolCalls);
        if (payload && !payload->responsesOutputJson.empty())
            History().SetLastAssistantResponsesOutput(payload->responsesOutputJson);
    }
    if (!images.empty())
        SaveGeneratedImages(images);
    if (agentTurn) {
        ReleaseRequest(); // the loop may start the next request right away
        if (repetition) {
            m_s.agentLoop->FailTurnOnModelError("repetition loop"); // the notice above says why
            return;
        }
        if (m_s.agentLoop->HandleAssistantReply(answer, toolCalls))
            return;
        Window().SetBusy(false);
        LogInfo(m_s.app->logger, "Chat response completed");
        return;
    }
    ReleaseRequest();
    Window().SetBusy(false);
    m_s.display->ClearArtifactsTarget();
    Window().SaveConversation();
    LogInfo(m_s.app->logger, "Chat response completed");
}

void SendController::SaveGeneratedImages(const std::vector<std::string>& images) {
    if (History().m_filePath.empty()) {
        m_s.display->AppendSystemMessage("generated image dropped: conversation has no save path.");
        return;
    }
    EnsureConversationFolder(History().m_filePath, History().GetTitle());
    const std::string dir = JoinPath(ResolveConversationFolder(History().m_filePath), "artifacts");
    const std::string stamp = WxStringToUtf8(wxDateTime::Now().Format("%Y%m%d_%H%M%S"));
    const GeneratedImagesSaved saved = SaveGeneratedImageFiles(dir, stamp, images);
    for (const std::string& notice : saved.notices)
        m_s.display->AppendSystemMessage(notice);
    if (saved.relativePaths.empty())
        return;
    History().SetLastAssistantImages(saved.relativePaths);
    m_s.display->AppendImages(saved.fullPaths);
    std::string joined;
    for (const std::string& rel : saved.relativePaths)
        joined += (joined.empty() ? "" : ", ") + rel;
    m_s.display->AppendSystemMessage("saved: " + joined);
    LogInfo(m_s.app->logger,
            "Generated image(s) saved: " + std::to_string(saved.relativePaths.size()) + " file(s) in " + dir);
}

void SendController::OnRequestFailed(wxCommandEvent& event) {
    if (m_s.stream->HoldUntilShown(event))
        return; // runs again once the streamed text is on screen
    if (Window().Closing() || static_cast<int>(event.GetExtraLong()) != m_requestId)
        return;
    const std::string error = ChatEventText(event);
    m_s.stream->Flush();
    if (IsSkillDraftRequest(event.GetExtraLong())) {
        LogError(m_s.app->logger, "Skill drafting failed: " + error);
        m_s.skillDesign->OnSkillDraftFailed(error); // no retry: the user asks again
        return;
    }
    History().FlushAssistantDelta();
    const bool agentTurn = m_s.agentLoop->IsTurnInProgress();
    if (agentTurn) {
        m_s.stream->ResetDetector();
    }
    const std::string name = ModelDisplayName(RequestModelId());
    LogError(m_s.app->logger, "Chat error (" + name + "): " + error);
    // A prompt longer than the server's context: the local model reloads with a context that
    // fits, or the user is told in plain words what to do.
    const int overflowTokens = event.GetInt();
    std::string overflowAdvice;
    if (overflowTokens > 0 && m_s.localModel->ReloadForContextOverflow(overflowTokens, overflowAdvice))
        return;
    int attempt = 0;
    int delayMs = 0;
    // A rate limit is waited out outside agent turns too, no sooner than the server asked.
    const bool plainRetry = !agentTurn && History().IsTrailingAssistantEmpty() && IsRateLimitRetryable(error) &&
                            NextModelRetry(error, m_plainRetries, attempt, delayMs);
    if (plainRetry) {
        m_plainRetries = attempt;
        m_plainRetryPending = true;
    }
    if (plainRetry || (agentTurn && History().IsTrailingAssistantEmpty() &&
                       m_s.agentLoop->ShouldRetryModelError(error, attempt, delayMs))) {
        // The same request goes again when the timer fires; the window stays busy, so Stop
        // ends the turn during the countdown.
        History().DropTrailingAssistantMessage();
        m_s.display->DiscardAssistantMessage();
        ReleaseRequest();
        m_s.display->InsertSystemMessageAboveActive(RetryNoticeText(error, attempt, delayMs));
        m_retrySerial = m_s.agentLoop->RetrySerial();
        m_retryTimer.StartOnce(std::max(1, static_cast<int>(delayMs * m_retryDelayScale)));
        return;
    }
    m_plainRetries = 0;
    RequestFailureText shown = ChooseRequestFailureText(error, name, m_s.launcher->LatestTargetIsLocal());
    if (overflowTokens > 0)
        shown.text = error + " " + overflowAdvice;
    if (shown.connectionFailure && m_s.statusDot) {
        m_s.statusDot->m_ready = false;
        m_s.statusDot->Refresh();
    }
    // A reply that showed nothing leaves no empty header above the failure.
    if (m_s.display->ReplyHasContent())
        m_s.display->EndAssistantMessage();
    else
        m_s.display->DiscardAssistantMessage();
    // A turn's failure is told by its Agent Status card, an overflow by its advice.
    if (!agentTurn || overflowTokens > 0)
        m_s.display->AppendSystemMessage(shown.text);
    if (History().IsTrailingAssistantEmpty())
        History().DropTrailingAssistantMessage();
    ReleaseRequest();
    Window().SetBusy(false);
    m_s.display->ClearArtifactsTarget();
    if (agentTurn) {
        m_s.agentLoop->FailTurnOnModelError(error, overflowTokens > 0); // saves the conversation
        return;
    }
    if (!History().m_messages.empty())
        Window().SaveConversation();
}

// --- Stop and the retry timer ---

void SendController::OnStop() {
    if (Window().Closing())
        return;
    if (m_commands.StopBenchOrAnimation())
        return;
    if (m_host.Phase() == TurnPhase::AwaitingApproval) {
        m_s.display->RemoveApprovalCard();
        m_s.composer->SetApprovalPending(false);
        if (m_s.agentLoop->IsApprovalPending())
            m_s.agentLoop->CancelPendingApproval();
        return;
    }
    if (!Window().Busy() && m_s.localModel->IsPromptQueued()) {
        m_s.localModel->StopQueuedPrompt();
        m_s.composer->FocusComposer();
        return;
    }
    if (!m_host.ConfirmStopOfLongRun())
        return;
    if (m_s.skillDesign->IsDrafting()) {
        ++m_requestId; // late events of the draft are dropped
        m_s.skillDesign->OnSkillDraftStopped();
        return;
    }
    if (m_retryTimer.IsRunning())
        m_retryTimer.Stop();
    m_plainRetryPending = false;
    m_plainRetries = 0;
    if (!Window().Busy())
        return;
    m_s.localModel->CancelContextReload(); // the reloaded model is not waited for
    const bool agentTurn = m_s.agentLoop->IsTurnInProgress();
    if (agentTurn) {
        m_s.agentLoop->RequestStop();
        if (m_s.agentLoop->IsBackgroundRunning())
            return; // the stopped call's result ends the turn
    }
    m_s.stream->Drain(true);
    ++m_requestId; // late events of the stopped request are dropped
    m_s.launcher->Cancel();
    ReleaseRequest();
    // The window takes input at once; the transcript ends the reply once it shows all of it.
    m_s.stream->WhenShown([display = m_s.display] {
        display->EndAssistantMessage();
        display->AppendSystemMessage("Generation stopped by user");
        display->ClearArtifactsTarget();
    });
    History().FlushAssistantDelta();
    if (History().IsTrailingAssistantEmpty())
        History().DropTrailingAssistantMessage();
    m_s.stream->ResetDetector();
    Window().SetBusy(false);
    if (agentTurn && m_s.agentLoop->IsTurnInProgress() && !m_s.agentLoop->IsApprovalPending()) {
        m_s.agentLoop->SetStopRequested();
        m_s.agentLoop->MarkQueuedNotExecuted("the agent loop was stopped by the user.");
        m_s.agentLoop->EndTurn(AgentEndReason::Cancelled, ""); // saves the conversation
        return;
    }
    if (!History().m_messages.empty())
        Window().SaveConversation();
}

void SendController::OnRetryTimer(wxTimerEvent&) {
    if (m_plainRetryPending) {
        // The same conversation asks again; Stop during the wait has cleared the flag.
        m_plainRetryPending = false;
        if (!Window().Closing() && Window().Busy() && !m_s.agentLoop->IsTurnInProgress())
            StartModelRequest();
        return;
    }
    // A timer of a turn that ended, restarted or was stopped meanwhile does nothing.
    if (Window().Closing() || !m_s.agentLoop->IsTurnInProgress() || !m_s.agentLoop->IsRetryPending() ||
        m_s.agentLoop->RetrySerial() != m_retrySerial)
        return;
    m_s.agentLoop->ClearRetryPending();
    m_s.agentLoop->ContinueOrFinish();
}

// --- Model and server state ---

// --- Working-context prewarm ---
