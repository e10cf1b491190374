// What tools and requests need to know about a window's conversation: the agent system
// prompt, the ToolContext handed to executors and the answer of the connection set-up
// callback. The folder rules they build on are in agent/tool_work_folders.h. Core (no
// windows); GUI thread only.
#pragma once

#include "agent/tool_work_folders.h"
#include "tools/tool_result.h"

#include <functional>
#include <memory>
#include <string>

class ChatHistory;

// Builds the agent system prompt for the conversation: native builder for protocol 2,
// else the text-protocol builder.
std::string BuildAgentSystemPromptFor(ChatHistory& history, ConversationWorkFolders& folders,
                                      bool allowPlaceholderCwd, int toolProtocol,
                                      const std::string& projectBlock, const std::string& skillDesignBlock);

struct ToolContextInputs {
    std::function<std::string(const std::string&, const std::string&)> setupConnection;
    int contextTokens = 8192;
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
