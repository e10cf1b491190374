// What tools and requests need to know about a window's conversation: its folder, its tool
// working folder, the agent system prompt, the ToolContext handed to executors and the
// answer of the connection set-up callback. Core (no windows); GUI thread only.
#pragma once

#include "tools/tool_result.h"

#include <functional>
#include <memory>
#include <string>

class ChatHistory;
class MyFrame;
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

// Builds the agent system prompt for the conversation: native builder for protocol 2,
// else the text-protocol builder.
std::string BuildAgentSystemPromptFor(ChatHistory& history, ConversationWorkFolders& folders,
                                      bool allowPlaceholderCwd, int toolProtocol,
                                      const std::string& projectBlock, const std::string& skillDesignBlock);

struct ToolContextInputs {
    std::function<std::string(const std::string&, const std::string&)> setupConnection;
    int contextTokens = 8192;
    MyFrame* frame = nullptr;
    std::weak_ptr<std::atomic<bool>> aliveToken;
};
ToolContext BuildToolContextFor(ChatHistory& history, ConversationWorkFolders& folders,
                                ToolContextInputs inputs);

// The set-up callback's decision, with the window's side effects behind hooks.
struct SetupConnectionHooks {
    bool onGuiThread = true;
    bool closing = false;
    bool agentTurnActive = false;
    // Runs the set-up flow; true when a connection was saved, with the picked model (may be empty).
    std::function<bool(std::string& selectedModel)> runSetup;
    std::function<void(const std::string&)> deferModelSwitch; // during an agent turn
    std::function<void(const std::string&)> switchModelNow;
};
std::string RunSetupConnection(const SetupConnectionHooks& hooks);
