/*
 * Settles which directory a conversation's tools run in and creates the default one on first need.
 * A stored folder is checked once against the conversation's permitted roots; when it is dropped
 * or empty, the Workspace folder is used, which requires the conversation to have a file path
 * first. The chosen folder lives in the history object, while the paths remembered here only save
 * repeated disk work.
 */
#include "agent/tool_work_folders.h"

#include "app/app_folders.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "projects/project_manager.h"
#include "tools/tool_paths.h"

#include <filesystem>
#include <system_error>

// Display text for the prompt, not a directory that can be opened.
const char kPlaceholderCwd[] = "(this chat's Workspace folder, created with the first message)";

void ConversationWorkFolders::EnsureConversationFolderForChat(ChatHistory& history) {
    if (history.m_filePath.empty())
        history.m_filePath = NewConversationFilePath();
    // Only the latest path is kept, so visiting A, B and A again ensures a folder three times.
    if (history.m_filePath == m_lastEnsuredChatPath)
        return;
    EnsureConversationFolder(history.m_filePath, history.GetTitle());
    m_lastEnsuredChatPath = history.m_filePath;
}

bool IsOwnToolWorkFolder(const ChatHistory& history, const std::string& folder) {
    if (folder.empty())
        return false;
    if (!history.m_filePath.empty() &&
        IsPathWithinRoot(folder, ResolveConversationFolder(history.m_filePath)))
        return true;
    if (IsPathWithinRoot(folder, GetEffectiveWorkspaceFolder()))
        return true;
    if (!history.m_projectId.empty() && IsUsableProjectRoot(history.m_projectRoot) &&
        IsPathWithinRoot(folder, history.m_projectRoot))
        return true;
    // This accepts the project root itself, not folders below it.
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
        // The flag is already cleared, so the check and its warning happen once. A folder the user
        // chose skips the check.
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
    // Must run first: it fills in m_filePath, from which the next line derives the folder.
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
    // ToolCwd would assign a file path and create folders, so the placeholder has to be returned
    // before calling it.
    if (allowPlaceholder && history.m_toolCwd.empty() && history.m_filePath.empty())
        return kPlaceholderCwd;
    return ToolCwd(history);
}

void SetConversationToolCwd(ChatHistory& history, const std::string& folder) {
    // Cleared before the comparison, so setting the folder already stored also settles the check,
    // without marking a change.
    history.m_toolCwdUnchecked = false;
    if (history.m_toolCwd == folder)
        return;
    history.m_toolCwd = folder;
    history.MarkDirty(true);
}

void ChooseConversationToolCwd(ChatHistory& history, const std::string& folder) {
    SetConversationToolCwd(history, folder);
    // Set even when the folder was unchanged, so ToolCwd keeps it if the check is ever requested
    // again.
    history.m_toolCwdChosen = true;
}
