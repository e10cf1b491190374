// How the window answers its controllers: each host interface is filled from the window's
// members here, so the controllers see only what they ask for. GUI thread only.

#include "ui/mainwindow/my_frame_hosts.h"

#include "app/app_state.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/send_road_logic.h"
#include "models/model_switcher.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/transcript/chat_display.h"

class FrameLocalModelHost final : public LocalModelHost {
public:
    explicit FrameLocalModelHost(MyFrame& frame) : f(frame) {}

    bool IsClosing() const override { return f.m_closing; }
    bool IsBusy() const override { return f.IsBusy(); }
    bool AgentMode() const override { return f.m_agentMode; }
    bool WindowModelActive() const override { return f.WindowModelActive(); }
    bool ConversationModelReady() const override { return f.ConversationModelReady(); }
    bool MayStart() const override { return f.MayStart(); }
    bool AgentTurnInProgress() const override { return f.m_agentLoop && f.m_agentLoop->IsTurnInProgress(); }

    bool HasModelService() const override { return f.m_modelService != nullptr; }
    LocalServerFacts Server() const override {
        LocalServerFacts facts;
        const LocalServerController* server = f.m_modelService ? f.m_modelService->GetServer() : nullptr;
        if (!server)
            return facts;
        facts.present = true;
        facts.generation = server->Generation();
        facts.modelPath = server->ModelPath();
        facts.projectorPath = server->ProjectorPath();
        facts.portNotice = server->PortNotice();
        facts.servedContext = server->ServedContextTokens();
        facts.trainingContext = server->TrainingContextTokens();
        return facts;
    }
    bool ServiceReady() const override { return f.m_modelService && f.m_modelService->IsReady(); }
    int ServiceSequence() const override { return f.m_modelService->GetSequence(); }
    int RemoteToolProtocol() const override { return f.m_modelService->GetRemoteToolProtocol(); }
    bool OtherWindowBusyOnLocalServer() const override {
        return f.m_modelService && f.m_modelService->AnyOtherWindowBusyOnLocalServer(&f);
    }
    ChatTarget ResolveTarget() const override { return f.m_modelSwitcher->ResolveTargetForConversation(); }
    int TargetContextLength() const override { return f.m_modelSwitcher->ContextLengthForTarget(); }
    void RequestLocalModel(const std::string& modelPath) override { f.m_modelService->RequestLocalModel(modelPath); }
    bool StartProtocolProbe(const LocalServerFacts& server, bool jinja) override {
        const LocalServerController* served = f.m_modelService->GetServer();
        return served && ::StartProtocolProbe(&f, f.m_alive, served->Address(), server.modelPath,
                                              server.projectorPath, jinja);
    }
    bool PrewarmPromptPrefix(const std::string& body, const std::string& heading, const std::string& key,
                             std::string& explanation) override {
        return f.m_modelService->PrewarmPromptPrefix(&f, body, heading, key, explanation);
    }
    void SyncModelPill() override { f.m_modelSwitcher->SyncPillWithSelection(); }
    void SwitcherServerReady(bool announce) override { f.m_modelSwitcher->OnServerReady(announce); }
    void ForgetFirstRunDownload() override { f.m_modelSwitcher->SetFirstRunDownloadDone(false); }
    bool EjectModel(std::string& error) override { return f.m_modelSwitcher->EjectModel(error); }

    int ThinkLevel() const override { return f.m_chatHistory->m_think; }
    size_t MessageCount() const override { return f.m_chatHistory->m_messages.size(); }
    std::string RequestModelId() const override { return f.RequestModelId(); }
    std::string AgentSystemPrompt() override { return f.BuildAgentSystemPrompt(true); }
    void SendDraft() override {
        std::string text = StripLeadingSendWhitespace(WxStringToUtf8(f.m_input->GetValue()));
        const bool hasAttachments = !f.m_attachments->entries.empty();
        if ((text.empty() && !hasAttachments) || f.HandleSlashCommand(text, hasAttachments))
            return;
        f.AppendUserTurn(std::move(text), hasAttachments);
        f.StartModelRequest();
    }
    void StartModelRequest() override { f.StartModelRequest(); }
    void ReleaseRequest() override { f.ReleaseRequest(); }
    void DropRefusedReply() override {
        if (f.m_chatHistory->IsTrailingAssistantEmpty())
            f.m_chatHistory->DropTrailingAssistantMessage();
        f.m_chatDisplay->DiscardAssistantMessage();
    }
    void ContinueAgentTurn(int contextTokens) override {
        f.m_agentLoop->SetContextTokens(contextTokens);
        f.m_agentLoop->ContinueOrFinish();
    }
    void EndReloadWaitOnError() override {
        f.SetBusy(false);
        f.m_chatDisplay->ClearArtifactsTarget();
        if (f.m_agentLoop->IsTurnInProgress())
            f.m_agentLoop->FailTurnOnModelError("the model failed to reload", true); // saves
        else if (!f.m_chatHistory->m_messages.empty())
            f.m_conversations->SaveCurrentConversation(true, false, true);
    }
    void ResetSkillDesign() override {
        if (f.m_skillDesign && f.m_skillDesign->IsActive())
            f.m_skillDesign->ResetSkillDesign();
    }

    void AppendNotice(const std::string& text) override { f.m_chatDisplay->AppendSystemMessage(text); }
    void InsertNoticeAboveActive(const std::string& text) override {
        f.m_chatDisplay->InsertSystemMessageAboveActive(text);
    }
    void ResetContextMeter() override {
        f.ResetContextStats();
        f.RefreshContextMeter();
    }
    void SchedulePrewarm(const std::string& reason) override {
        f.m_delayedActionReason = reason;
        f.m_delayedActionTimer.StartOnce(1000);
    }

private:
    MyFrame& f;
};

std::unique_ptr<LocalModelHost> MakeFrameLocalModelHost(MyFrame& frame) {
    return std::make_unique<FrameLocalModelHost>(frame);
}
