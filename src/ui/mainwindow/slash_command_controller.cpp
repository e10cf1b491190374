/*
 * Carries out the commands typed into the composer, answers approval cards and plays a
 * timer-driven animation in the transcript. HandleSlashCommand sees the text first, and its result
 * tells the caller whether the text is used up or still to be sent. The conversation is read
 * through a slot at each use, so a switched or absent one is noticed. Effects on the window go
 * through callbacks that may be empty. The animation counts as running while m_fireworks is set;
 * the timer only steps it.
 */
#include "ui/mainwindow/slash_command_controller.h"

#include "agent/agent_loop.h"
#include "agent/approvals.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/fireworks_animation.h"
#include "mainwindow/frame_logic.h"
#include "mainwindow/slash_commands.h"
#include "mainwindow/tool_context_setup.h"
#include "mainwindow/tool_runners.h"
#include "tools/invocation_checks.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_paths.h"
#include "tools/tool_registry.h"
#include "ui/transcript/chat_display.h"

#include <exception>
#include <random>

// The binding is by timer id, so it has to follow SetOwner, which can give the timer a new id.
SlashCommandController::SlashCommandController(Services services) : m_services(services) {
    m_animationTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &SlashCommandController::OnAnimationTimer, this, m_animationTimer.GetId());
}

// Members are destroyed in reverse order, m_fireworks before the timer, so the ticks end before
// the object they step goes away.
SlashCommandController::~SlashCommandController() {
    m_animationTimer.Stop();
}

bool SlashCommandController::HandleSlashCommand(const std::string& text, bool hasAttachments) {
    const SlashCommand command = ParseSlashCommand(text, hasAttachments);
    // On false the composer is left untouched, so the caller still has the text to send as a
    // normal message.
    if (command.kind == SlashCommandKind::None) {
        // While a Skill design session is open, a cancel or a draft request is its reply.
        if (!m_cb.skillDesignReply || !m_cb.skillDesignReply(text))
            return false;
        if (m_cb.clearComposer)
            m_cb.clearComposer();
        return true;
    }
    // Cleared before the command runs, so a command that ends in a refusal or an error message
    // leaves the composer empty too.
    if (m_cb.clearComposer)
        m_cb.clearComposer();
    ChatDisplay* display = m_services.display;
    switch (command.kind) {
    case SlashCommandKind::None:
        break;
    case SlashCommandKind::Yay:
        display->AppendSystemMessage("* fireworks *");
        StartAnimation();
        break;
    case SlashCommandKind::Cd:
        SetWorkingDirectory(command.argument);
        break;
    case SlashCommandKind::AgentSteps: {
        AppState* app = m_services.app;
        const int old = app->agent_max_tool_steps;
        // The reply's two flags are independent: settingChanged stores the new cap, while setCap
        // only passes the stored value to the loop.
        const AgentStepsReply reply = AgentStepsCommand(command.argument, old);
        if (reply.settingChanged) {
            app->agent_max_tool_steps = reply.cap;
            app->SaveSettings();
            LogInfo(app->logger, "Agent max tool steps changed from " + std::to_string(old) + " to " +
                                     std::to_string(reply.cap));
        }
        // Reads the setting after the update above, so a cap changed by this command reaches the
        // loop at once.
        if (reply.setCap && m_services.agentLoop)
            m_services.agentLoop->SetStepCap(ClampAgentToolSteps(app->agent_max_tool_steps));
        display->AppendSystemMessage(reply.message);
        break;
    }
    case SlashCommandKind::Think: {
        const ChatHistory* history = History();
        const ThinkReply reply = ThinkCommand(command.argument, history ? history->m_think : 0);
        // Zero is a level like the others; only a negative one means that there is nothing to set
        // and the message is shown instead.
        if (reply.level >= 0) {
            if (m_cb.setThinkingLevel)
                m_cb.setThinkingLevel(reply.level);
        } else {
            display->AppendSystemMessage(reply.message);
        }
        break;
    }
    case SlashCommandKind::Bench:
        if (m_cb.benchCommand)
            m_cb.benchCommand(command.argument);
        break;
    case SlashCommandKind::Reminder:
        HandleTypedToolCommand(command.toolName, command.argument);
        break;
    }
    return true;
}

// The reply is shown whether or not the folder changes. The resolver and the existence test are
// passed in, so the decision itself touches no conversation.
void SlashCommandController::SetWorkingDirectory(const std::string& argument) {
    ChatHistory* history = History();
    if (!history)
        return;
    const WorkingDirectoryOutcome outcome =
        DecideWorkingDirectory(argument, m_cb.toolCwd ? m_cb.toolCwd() : std::string(), history->m_toolCwd,
                               ResolveToolPath, DirectoryExists);
    if (outcome.success)
        ChooseConversationToolCwd(*history, outcome.folder);
    m_services.display->AppendSystemMessage(outcome.message);
    // A chat without messages is not written for a folder change alone; the folder then stays in
    // memory.
    if (outcome.success)
        SaveIfAny();
}

// Runs the tool within this call, without the agent loop. Failures become an ordinary error
// result, so they are shown and saved like a success.
void SlashCommandController::HandleTypedToolCommand(const std::string& toolName, const std::string& args) {
    ToolInvocation call;
    call.name = toolName;
    call.args = args;
    std::string error;
    call.valid = ValidateToolInvocation(toolName, args, error);
    call.error = error;
    const ToolContext context = m_cb.buildToolContext ? m_cb.buildToolContext() : ToolContext();
    const ToolSpec* spec = FindTool(GetToolRegistry(), toolName);
    DispatchOutcome outcome;
    // Unknown tools, invalid calls and tools marked async or genericWorker are not dispatched;
    // they get the error result below.
    if (spec && !spec->safety.async && !spec->safety.genericWorker && call.valid) {
        // A call that would wait for the user's approval card is not run from the composer.
        ApprovalCard card;
        // The card is built only to learn whether one is needed and is then thrown away. The
        // folder grant is tried first, and the second builder runs only if the first finds
        // nothing.
        if (BuildFolderGrantCard(call, context, card) || BuildApprovalCard(call, context, card)) {
            if (m_cb.presentToolResult)
                m_cb.presentToolResult(TypedCommandBlockedResult(toolName, args, spec->title, spec->icon));
            return;
        }
        try {
            const DispatchDeps deps = m_services.runners ? m_services.runners->Deps() : DispatchDeps{};
            outcome = DispatchToolInvocation(call, context, deps);
        } catch (const std::exception& e) {
            outcome = MakeToolError(call, std::string("The tool failed: ") + e.what());
        }
    } else {
        // The general text serves a call that passed validation but was turned away for another
        // reason, such as an async tool.
        outcome = MakeToolError(call, error.empty() ? std::string("Invalid tool invocation.") : error);
    }
    if (m_cb.presentToolResult)
        m_cb.presentToolResult(outcome.result);
    SaveIfAny();
}

// The card is removed before the loop is asked, so a card left over from an ended request
// disappears as well.
void SlashCommandController::ResolveApproval(bool approve, bool always) {
    AgentLoop* loop = m_services.agentLoop;
    m_services.display->RemoveApprovalCard();
    // Read once, before the answer changes the loop's state. True also implies that loop is not
    // null, which the calls below rely on.
    const bool pending = loop && loop->IsApprovalPending();
    const bool trustChat =
        ApprovalTrustsChat({.approve = approve, .always = always}, pending,
                           pending ? loop->PendingGrantFolder() : std::string());
    // Lowered before the loop gets its answer, because the answer can bring up another card;
    // lowering it afterwards would hit that card's flag.
    if (m_cb.setApprovalPending)
        m_cb.setApprovalPending(false);
    if (!pending) {
        m_services.display->AppendSystemMessage(kNoApprovalPending);
        return;
    }
    if (trustChat) {
        // The trust outlives this window's conversation list until the process exits.
        const ChatHistory* history = History();
        // A chat without a key is not added to the shared set, but trustChat still goes to the
        // loop below.
        const std::string key = history ? NormalizePathKey(history->GetConversationKey()) : std::string();
        if (AppContext* context = GetAppContext(); context && !key.empty())
            context->allowAlwaysConversations.insert(key);
    }
    // The answer may run the call, show the next card, or end the turn.
    if (approve)
        loop->ApprovePending(trustChat);
    else
        loop->DenyPending();
    // The window is busy only while the turn works on; if it waits at another card, the user has
    // to act.
    if (loop->IsTurnInProgress() && !loop->IsApprovalPending())
        StateOf(m_cb.window).SetBusy(true);
}

void SlashCommandController::SaveIfAny() {
    const ChatHistory* history = History();
    if (history && !history->m_messages.empty())
        StateOf(m_cb.window).SaveConversation();
}

void SlashCommandController::StartAnimation() {
    if (m_fireworks) {
        m_animationTimer.Stop();
        m_services.display->EndAnimation(); // the old frame stays as text
    }
    std::random_device seed;
    m_fireworks = std::make_unique<FireworksAnimation>(seed());
    m_fireworks->Reset();
    m_animationTimer.Start(m_fireworks->FrameIntervalMs(), wxTIMER_CONTINUOUS);
}

// A tick arriving after the animation was dropped only stops the timer.
void SlashCommandController::OnAnimationTimer(wxTimerEvent&) {
    if (!m_fireworks) {
        m_animationTimer.Stop();
        return;
    }
    // True means there is a frame to show; false ends the animation, and its last frame is left in
    // place.
    if (m_fireworks->Step()) {
        m_services.display->ReplaceAnimationFrame(m_fireworks->Frame());
        return;
    }
    m_animationTimer.Stop();
    m_fireworks.reset();
    m_services.display->EndAnimation();
}

// May be called with nothing running; EndAnimation is called in that case too.
void SlashCommandController::StopAnimation() {
    if (m_animationTimer.IsRunning())
        m_animationTimer.Stop();
    m_fireworks.reset();
    m_services.display->EndAnimation();
}
