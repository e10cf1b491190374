// The slash and typed commands of the send road, the answer to an approval card and the
// "/yay" animation. MyFrame methods; GUI thread only. The parsing and the replies live in
// mainwindow/slash_commands.
#include "ui/mainwindow/my_frame.h"

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "agent/approvals.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/fireworks_animation.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/slash_commands.h"
#include "mainwindow/tool_context_setup.h"
#include "tools/invocation_checks.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_paths.h"
#include "tools/tool_registry.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/tool_result_controller.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/transcript/chat_display.h"

#include <exception>
#include <random>

// Tries the text as a typed command; true means it was consumed here and the composer emptied. The
// parsed kind picks the branch: some answer in the transcript at once, while the working folder,
// bench and typed tool commands go on to their own handlers. Text that parses as no command gets
// one more chance as a reply to an open Skill design session. If that declines it too, false comes
// back with the composer untouched.
bool MyFrame::HandleSlashCommand(const std::string& text, bool hasAttachments) {
    const SlashCommand command = ParseSlashCommand(text, hasAttachments);
    if (command.kind == SlashCommandKind::None) {
        // While a Skill design session is open, a cancel or a draft request is its reply.
        if (!m_skillDesign->IsActive() || !m_skillDesign->HandleTypedReply(text))
            return false;
        m_input->Clear();
        OnInputTextChanged();
        return true;
    }
    m_input->Clear();
    OnInputTextChanged();
    switch (command.kind) {
    case SlashCommandKind::None:
        break;
    case SlashCommandKind::Yay: {
        m_chatDisplay->AppendSystemMessage("* fireworks *");
        // A second command during a running animation ends the first one before its generator is
        // replaced, so the new run begins with a frame of its own.
        if (m_fireworks) {
            m_animationTimer.Stop();
            m_chatDisplay->EndAnimation(); // the old frame stays as text
        }
        std::random_device seed;
        m_fireworks = std::make_unique<FireworksAnimation>(seed());
        m_fireworks->Reset();
        // OnAnimationTimer stops the timer when it finds no m_fireworks, so the generator has to
        // exist before the ticks start. They repeat until Step() reports the end.
        m_animationTimer.Start(m_fireworks->FrameIntervalMs(), wxTIMER_CONTINUOUS);
        break;
    }
    case SlashCommandKind::Cd:
        SetWorkingDirectory(command.argument);
        break;
    case SlashCommandKind::AgentSteps: {
        const int old = m_app->agent_max_tool_steps;
        const AgentStepsReply reply = AgentStepsCommand(command.argument, old);
        // Saving the setting and changing the loop's cap are separate decisions of the reply. The
        // setting comes first because the cap below is read back from it and then clamped.
        if (reply.settingChanged) {
            m_app->agent_max_tool_steps = reply.cap;
            m_app->SaveSettings();
            LogInfo(m_app->logger, "Agent max tool steps changed from " + std::to_string(old) + " to " +
                                       std::to_string(reply.cap));
        }
        if (reply.setCap)
            m_agentLoop->SetStepCap(ClampAgentToolSteps(m_app->agent_max_tool_steps));
        m_chatDisplay->AppendSystemMessage(reply.message);
        break;
    }
    case SlashCommandKind::Think: {
        const ThinkReply reply = ThinkCommand(command.argument, m_chatHistory->m_think);
        // SetThinkingLevel writes its own notice, so reply.message is shown only when the level is
        // negative and nothing is to be set.
        if (reply.level >= 0)
            SetThinkingLevel(reply.level);
        else
            m_chatDisplay->AppendSystemMessage(reply.message);
        break;
    }
    case SlashCommandKind::Bench:
        HandleBenchCommand(command.argument);
        break;
    case SlashCommandKind::Reminder:
        HandleTypedToolCommand(command.toolName, command.argument);
        break;
    }
    return true;
}

// The decision is made from the argument, the folder in use and the chat's own folder, with path
// resolving and the existence test passed in as functions. A failed decision changes nothing but
// still shows its message.
void MyFrame::SetWorkingDirectory(const std::string& argument) {
    const WorkingDirectoryOutcome outcome = DecideWorkingDirectory(
        argument, ToolCwd(), m_chatHistory->m_toolCwd, ResolveToolPath, DirectoryExists);
    if (outcome.success)
        ChooseConversationToolCwd(*m_chatHistory, outcome.folder);
    m_chatDisplay->AppendSystemMessage(outcome.message);
    // A chat with no messages is not saved just because a folder was chosen; the choice stays in
    // m_chatHistory.
    if (outcome.success && !m_chatHistory->m_messages.empty())
        m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
}

// Builds by hand the invocation for a tool typed by the user, validates it and runs it on this
// thread. The result is presented as soon as dispatch returns, so tools marked async or
// genericWorker are turned into an error instead, as are unknown names and invalid arguments.
void MyFrame::HandleTypedToolCommand(const std::string& toolName, const std::string& args) {
    ToolInvocation call;
    call.name = toolName;
    call.args = args;
    std::string error;
    call.valid = ValidateToolInvocation(toolName, args, error);
    call.error = error;
    const ToolContext context = BuildToolContext();
    const ToolSpec* spec = FindTool(GetToolRegistry(), toolName);
    DispatchOutcome outcome;
    if (spec && !spec->safety.async && !spec->safety.genericWorker && call.valid) {
        // A call that would wait for the user's approval card is not run from the composer.
        ApprovalCard card;
        // Only the need for a card matters here; its contents are dropped. The folder grant is
        // tried first, and the approval check runs only if no grant is needed.
        if (BuildFolderGrantCard(call, context, card) || BuildApprovalCard(call, context, card)) {
            m_toolResults->PresentTypedToolResult(
                TypedCommandBlockedResult(toolName, args, spec->title, spec->icon));
            return;
        }
        // A standard exception from the tool becomes an ordinary error result, so it is presented
        // and saved like any other outcome.
        try {
            const DispatchDeps deps{m_grepRunner.get(), m_cmdRunner.get(), m_pythonRunner.get(),
                                    m_pySessions.get(), m_webFetch.get()};
            outcome = DispatchToolInvocation(call, context, deps);
        } catch (const std::exception& e) {
            outcome = MakeToolError(call, std::string("The tool failed: ") + e.what());
        }
    } else {
        // The validator's text is preferred; the general wording covers a refusal for which it
        // left no text.
        outcome = MakeToolError(call, error.empty() ? std::string("Invalid tool invocation.") : error);
    }
    m_toolResults->PresentTypedToolResult(outcome.result);
    if (!m_chatHistory->m_messages.empty())
        m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
}

// Takes the user's answer to the card. The card goes away first, whether or not a call is still
// waiting, so a late click cannot leave it in the transcript.
void MyFrame::ResolveApproval(bool approve, bool always) {
    m_chatDisplay->RemoveApprovalCard();
    const bool pending = m_agentLoop && m_agentLoop->IsApprovalPending();
    // Worked out before the answer is given, while the loop still holds the pending call and its
    // grant folder.
    const bool trustChat = ApprovalTrustsChat({.approve = approve, .always = always}, pending,
                                              pending ? m_agentLoop->PendingGrantFolder() : std::string());
    SetApprovalPending(false);
    if (!pending) {
        m_chatDisplay->AppendSystemMessage(kNoApprovalPending);
        return;
    }
    if (trustChat) {
        // The trust outlives this window's conversation list until the process exits.
        const std::string key = NormalizePathKey(m_chatHistory->GetConversationKey());
        // An empty key is not stored, since it would not identify a chat. The current call still
        // gets trustChat below.
        if (AppContext* context = GetAppContext(); context && !key.empty())
            context->allowAlwaysConversations.insert(key);
    }
    // The answer may run the call, show the next card, or end the turn.
    if (approve)
        m_agentLoop->ApprovePending(trustChat);
    else
        m_agentLoop->DenyPending();
    // SetApprovalPending(false) above put the window in the idle state. If the turn goes on
    // without another question, it must be made busy again; if a new card is waiting, the controls
    // are left alone.
    if (m_agentLoop->IsTurnInProgress() && !m_agentLoop->IsApprovalPending())
        SetBusy(true);
}

// One tick draws one frame. A tick that finds no generator only stops the timer.
void MyFrame::OnAnimationTimer(wxTimerEvent&) {
    if (!m_fireworks) {
        m_animationTimer.Stop();
        return;
    }
    if (m_fireworks->Step()) {
        m_chatDisplay->ReplaceAnimationFrame(m_fireworks->Frame());
        return;
    }
    m_animationTimer.Stop();
    m_fireworks.reset();
    m_chatDisplay->EndAnimation();
}

// Ends the animation early, and may also be called when none is running.
void MyFrame::StopAnimation() {
    if (m_animationTimer.IsRunning())
        m_animationTimer.Stop();
    m_fireworks.reset();
    m_chatDisplay->EndAnimation();
}
