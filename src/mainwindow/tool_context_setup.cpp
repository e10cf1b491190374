/*
 * Gathers what a conversation's history, folders and project say into the inputs of the system
 * prompt and into the context that tools receive. Both builders ask the same
 * ConversationWorkFolders for the working directory, one through PromptCwd and the other through
 * ToolCwd. A separate function runs the connection set-up through hooks and turns each outcome
 * into a sentence for the caller.
 */
#include "mainwindow/tool_context_setup.h"

#include "agent/agent_system_prompt.h"
#include "app/app_folders.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "projects/project_manager.h"
#include "tools/native_tools.h"
#include "tools/tool_invocation.h"
#include "tools/tool_paths.h"
#include "tools/tool_registry.h"
#include "tools/web/user_notes.h"

#include <filesystem>
#include <system_error>

std::string BuildAgentSystemPromptFor(ChatHistory& history, ConversationWorkFolders& folders,
                                      bool allowPlaceholderCwd, int toolProtocol,
                                      const std::string& projectBlock, const std::string& skillDesignBlock) {
    SystemPromptInputs inputs;
    inputs.isDefaultWorkspace = history.m_toolCwd.empty();
    inputs.workingDirectory = folders.PromptCwd(history, allowPlaceholderCwd);
    inputs.projectBlock = projectBlock;
    inputs.skillDesignBlock = skillDesignBlock;
    // Built anew on each call, so the prompt follows the registry as it is at that moment.
    inputs.toolSafetySummary = BuildToolSafetySummary(GetToolRegistry());
    return toolProtocol == kToolProtocolNative ? BuildNativeProtocolSystemPrompt(inputs)
                                               : BuildTextProtocolSystemPrompt(inputs);
}

ToolContext BuildToolContextFor(ChatHistory& history, ConversationWorkFolders& folders,
                                ToolContextInputs inputs) {
    ToolContext context;
    context.setupConnection = std::move(inputs.setupConnection);
    context.cwd = folders.ToolCwd(history);
    // A stored timeout of zero or less means none was chosen, and 300000 ms (five minutes)
    // applies.
    context.toolTimeoutMs = history.m_toolTimeoutMs > 0 ? history.m_toolTimeoutMs : 300000;
    context.contextTokens = inputs.contextTokens;
    context.aliveToken = std::move(inputs.aliveToken);
    // This is a plain pointer, so the history must outlive each use of it through the context.
    context.history = &history;
    // A root taken from the conversation file counts only when it is a real project folder:
    // a copied or edited file must not make another folder a write root.
    if (!history.m_projectId.empty() && IsUsableProjectRoot(history.m_projectRoot)) {
        // The three project fields are set together or keep their defaults, so tools never see a
        // project id beside a root that failed the check.
        context.projectId = history.m_projectId;
        context.projectName = history.m_projectName;
        context.projectRoot = history.m_projectRoot;
    }
    // The user data root and the user root are one folder here.
    context.skillsFolder = JoinPath(GetUserRoot(), "Skills");
    context.notesFolder = GetNotesFolder();
    context.grantedFolders = history.m_grantedFolders;
    return context;
}

std::string RunSetupConnection(const SetupConnectionHooks& hooks) {
    // Tested before the flow starts, so a refused call changes nothing.
    if (!hooks.onGuiThread || hooks.closing || !hooks.runSetup)
        return "Connection setup is unavailable.";
    std::string selected;
    if (!hooks.runSetup(selected))
        return "Connection setup cancelled. No changes were saved.";
    // An empty name means the connection was saved without picking a model, so neither switch hook
    // runs.
    if (selected.empty())
        return "Connection saved. Model selection unchanged.";
    // While an agent turn is running the switch is handed over for later, so the model does not
    // change in the middle of the turn.
    if (hooks.agentTurnActive) {
        if (hooks.deferModelSwitch)
            hooks.deferModelSwitch(selected);
        return "Connection saved. Applying your selected model when this setup turn ends.";
    }
    if (hooks.switchModelNow)
        hooks.switchModelNow(selected);
    return "Connection saved. Model selection requested.";
}
