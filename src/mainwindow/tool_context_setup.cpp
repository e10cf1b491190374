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

const char kPlaceholderCwd[] = "(this chat's Workspace folder, created with the first message)";

void ConversationWorkFolders::EnsureConversationFolderForChat(ChatHistory& history) {
    if (history.m_filePath.empty())
        history.m_filePath = NewConversationFilePath();
    if (history.m_filePath == m_lastEnsuredChatPath)
        return;
    EnsureConversationFolder(history.m_filePath, history.GetTitle());
    m_lastEnsuredChatPath = history.m_filePath;
}

bool IsOwnToolWorkFolder(const ChatHistory& history, const std::string& folder) {
    if (folder.empty())
        return false;
    if (!history.m_filePath.empty() && IsPathWithinRoot(folder, ResolveConversationFolder(history.m_filePath)))
        return true;
    if (IsPathWithinRoot(folder, GetEffectiveWorkspaceFolder()))
        return true;
    if (!history.m_projectId.empty() && IsUsableProjectRoot(history.m_projectRoot) &&
        IsPathWithinRoot(folder, history.m_projectRoot))
        return true;
    if (IsUsableProjectRoot(folder))
        return true;
    for (const std::string& granted : history.m_grantedFolders)
        if (IsPathWithinRoot(folder, granted))
            return true;
    return false;
}

std::string ConversationWorkFolders::ToolCwd(ChatHistory& history) {
    if (history.m_toolCwdUnchecked) {
        // A conversation file can come from anywhere: what it names becomes a write root only
        // when it is one of our own work folders.
        history.m_toolCwdUnchecked = false;
        if (!history.m_toolCwdChosen && !IsOwnToolWorkFolder(history, history.m_toolCwd)) {
            LogWarning(m_logger,
                       "Stored tool folder not used: " + history.m_toolCwd +
                           " is not this conversation's folder, the workspace, a project or a folder granted "
                           "in this session; the conversation's Workspace is used instead.");
            history.m_toolCwd.clear();
        }
    }
    if (!history.m_toolCwd.empty())
        return history.m_toolCwd;
    EnsureConversationFolderForChat(history);
    const std::string cwd = JoinPath(ResolveConversationFolder(history.m_filePath), "Workspace");
    if (history.m_filePath != m_lastWorkspaceChatPath) {
        std::error_code ec; // a failure shows up in the tools that use the folder
        std::filesystem::create_directories(std::filesystem::u8path(cwd), ec);
        m_lastWorkspaceChatPath = history.m_filePath;
    }
    return cwd;
}

std::string ConversationWorkFolders::PromptCwd(ChatHistory& history, bool allowPlaceholder) {
    if (allowPlaceholder && history.m_toolCwd.empty() && history.m_filePath.empty())
        return kPlaceholderCwd;
    return ToolCwd(history);
}

void SetConversationToolCwd(ChatHistory& history, const std::string& folder) {
    history.m_toolCwdUnchecked = false;
    if (history.m_toolCwd == folder)
        return;
    history.m_toolCwd = folder;
    history.MarkDirty(true);
}

void ChooseConversationToolCwd(ChatHistory& history, const std::string& folder) {
    SetConversationToolCwd(history, folder);
    history.m_toolCwdChosen = true;
}

std::string BuildAgentSystemPromptFor(ChatHistory& history, ConversationWorkFolders& folders,
                                      bool allowPlaceholderCwd, int toolProtocol,
                                      const std::string& projectBlock, const std::string& skillDesignBlock) {
    SystemPromptInputs inputs;
    inputs.isDefaultWorkspace = history.m_toolCwd.empty();
    inputs.workingDirectory = folders.PromptCwd(history, allowPlaceholderCwd);
    inputs.projectBlock = projectBlock;
    inputs.skillDesignBlock = skillDesignBlock;
    inputs.toolSafetySummary = BuildToolSafetySummary(GetToolRegistry());
    return toolProtocol == kToolProtocolNative ? BuildNativeProtocolSystemPrompt(inputs)
                                               : BuildTextProtocolSystemPrompt(inputs);
}

ToolContext BuildToolContextFor(ChatHistory& history, ConversationWorkFolders& folders,
                                ToolContextInputs inputs) {
    ToolContext context;
    context.setupConnection = std::move(inputs.setupConnection);
    context.cwd = folders.ToolCwd(history);
    context.toolTimeoutMs = history.m_toolTimeoutMs > 0 ? history.m_toolTimeoutMs : 300000;
    context.contextTokens = inputs.contextTokens;
    context.aliveToken = std::move(inputs.aliveToken);
    context.history = &history;
    // A root taken from the conversation file counts only when it is a real project folder:
    // a copied or edited file must not make another folder a write root.
    if (!history.m_projectId.empty() && IsUsableProjectRoot(history.m_projectRoot)) {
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
    if (!hooks.onGuiThread || hooks.closing || !hooks.runSetup)
        return "Connection setup is unavailable.";
    std::string selected;
    if (!hooks.runSetup(selected))
        return "Connection setup cancelled. No changes were saved.";
    if (selected.empty())
        return "Connection saved. Model selection unchanged.";
    if (hooks.agentTurnActive) {
        if (hooks.deferModelSwitch)
            hooks.deferModelSwitch(selected);
        return "Connection saved. Applying your selected model when this setup turn ends.";
    }
    if (hooks.switchModelNow)
        hooks.switchModelNow(selected);
    return "Connection saved. Model selection requested.";
}
