// Which folder a conversation's tools work in, and which folders count as its own: the
// conversation folder and Workspace, a usable project root, or a folder granted or chosen in
// this session. A folder read from a conversation file is trusted only when it passes these
// rules. Core (no windows); GUI thread only.
#pragma once

#include <string>

class ChatHistory;
namespace Poco {
class Logger;
}

// Remembers the last conversation path whose folder and Workspace this window made sure
// of, so the disk is touched once per conversation and window.
class ConversationWorkFolders {
public:
    // Gives the conversation a file path when it has none and makes sure its folder exists.
    void EnsureConversationFolderForChat(ChatHistory& history);
    // The conversation's own tool folder, else its Workspace folder (created once). A tool
    // folder read from the conversation file is dropped (and the log says why) unless
    // IsOwnToolWorkFolder holds for it or the user chose it with /cd in this session.
    std::string ToolCwd(ChatHistory& history);
    // The working folder the agent prompt shows; with allowPlaceholder, a conversation that
    // was never saved and has no folder of its own shows the placeholder and creates nothing.
    std::string PromptCwd(ChatHistory& history, bool allowPlaceholder);

    // Where a dropped tool folder is reported; may be null.
    void SetLogger(Poco::Logger* logger) { m_logger = logger; }

private:
    Poco::Logger* m_logger = nullptr;
    std::string m_lastEnsuredChatPath;
    std::string m_lastWorkspaceChatPath;
};

extern const char kPlaceholderCwd[];

// Sets the conversation's tool working folder when it differs (marks the conversation changed).
void SetConversationToolCwd(ChatHistory& history, const std::string& folder);
// The same for a folder the user chose (/cd): it stays the tool folder while the program runs.
void ChooseConversationToolCwd(ChatHistory& history, const std::string& folder);
// Whether folder is at or inside one of the conversation's own work folders: its conversation
// folder (with every lane), the workspace, its usable project root or any usable project
// root, or a folder granted to it in this session.
bool IsOwnToolWorkFolder(const ChatHistory& history, const std::string& folder);
