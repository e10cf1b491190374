// How the window answers its controllers: each host interface is filled from the window's
// members here, so the controllers see only what they ask for. GUI thread only.

#include "ui/mainwindow/my_frame_hosts.h"

#include "app/app_state.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/send_road_logic.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "transport/chat_events.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_loops.h"

#include <wx/msgdlg.h>

class FrameLocalModelHost final : public LocalModelHost {
public:
    explicit FrameLocalModelHost(MyFrame& frame) : f(frame) {}

    bool AgentMode() const override { return f.m_agentMode; }
    bool AgentTurnInProgress() const override { return f.m_agentLoop && f.m_agentLoop->IsTurnInProgress(); }

    int ThinkLevel() const override { return f.m_chatHistory->m_think; }
    size_t MessageCount() const override { return f.m_chatHistory->m_messages.size(); }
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
        f.m_windowState.SetBusy(false);
        f.m_chatDisplay->ClearArtifactsTarget();
        if (f.m_agentLoop->IsTurnInProgress())
            f.m_agentLoop->FailTurnOnModelError("the model failed to reload", true); // saves
        else if (!f.m_chatHistory->m_messages.empty())
            f.m_windowState.SaveConversation();
    }

    void AppendNotice(const std::string& text) override { f.m_chatDisplay->AppendSystemMessage(text); }
    void InsertNoticeAboveActive(const std::string& text) override {
        f.m_chatDisplay->InsertSystemMessageAboveActive(text);
    }

private:
    MyFrame& f;
};

std::unique_ptr<LocalModelHost> MakeFrameLocalModelHost(MyFrame& frame) {
    return std::make_unique<FrameLocalModelHost>(frame);
}

class FrameSendHost final : public SendHost {
public:
    explicit FrameSendHost(MyFrame& frame) : f(frame) {}

    TurnPhase Phase() const override { return f.m_turnPhase; }
    bool AgentMode() const override { return f.m_agentMode; }

    std::string DraftText() const override { return WxStringToUtf8(f.m_input->GetValue()); }
    void ClearDraft() override { f.m_input->Clear(); }
    bool ConfirmModelSwitch(const std::string& question) override {
        return CwMessageBox(wxString::FromUTF8(question), "Model Switch", wxYES_NO | wxICON_QUESTION, &f) ==
               wxYES;
    }
    bool ConfirmStopOfLongRun() override {
        ActivityStrip* strip = f.m_activityStrip.get();
        if (!strip || !strip->IsActive())
            return true;
        const auto elapsed = static_cast<int64_t>(strip->ElapsedSeconds());
        if (elapsed <= kLongToolStopConfirmSeconds)
            return true;
        const int serial = f.m_composer->ActivityGeneration();
        const int answer =
            CwMessageBox(wxString::FromUTF8(LongRunningStopQuestion(elapsed)), "Stop Long-Running Task",
                         wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, &f);
        if (answer != wxYES || f.m_closing)
            return false;
        return f.m_activityStrip->IsActive() && serial == f.m_composer->ActivityGeneration();
    }

    void RecordReplyStats(const AssistantCompletePayload& payload, const std::string& answer) override {
        ChatHistory& history = *f.m_chatHistory;
        if (payload.promptTokens >= 0) {
            f.m_contextStats->NoteReportedPromptTokens(
                payload.promptTokens, AnswerTokensForReply(answer, payload.toolCallsJson,
                                                           payload.completionTokens,
                                                           payload.stats.reasoningTokens));
            history.m_calibration.Update(
                history.m_lastRequestModel, history.m_lastRequestBytes, payload.promptTokens,
                history.m_resultsElidedThisBuild > 0 || history.m_argsElidedThisBuild > 0);
            f.m_contextStats->AppendCalibrationRecord(payload.promptTokens);
        }
        f.m_contextStats->NoteReplyStats(payload.stats);
    }

private:
    MyFrame& f;
};

std::unique_ptr<SendHost> MakeFrameSendHost(MyFrame& frame) {
    return std::make_unique<FrameSendHost>(frame);
}
