// SlashCommandController: what the composer's commands do ("/yay", "/cd", "/agent-steps",
// "/think", "/bench", the typed tool commands), the answer to an approval card, and the
// "/yay" fireworks with their timer. The parsing and the replies live in
// mainwindow/slash_commands.
// GUI thread only; owned by the window, which outlives it.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "tools/tool_result.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>

class AgentLoop;
class ChatDisplay;
class ChatHistory;
class FireworksAnimation;
class ToolRunners;
struct AppState;

class SlashCommandController : public wxEvtHandler {
public:
    struct Services {
        ChatDisplay* display = nullptr;
        ChatHistory** history = nullptr; // the window's slot of its conversation, read at every use
        AppState* app = nullptr;
        AgentLoop* agentLoop = nullptr;
        ToolRunners* runners = nullptr; // what a typed tool command runs on
    };
    // What the commands ask of the window; an empty callback does nothing (or answers empty).
    struct Callbacks {
        // The handled command leaves the composer.
        std::function<void()> clearComposer;
        // True when an open Skill design session took the text as its reply.
        std::function<bool(const std::string&)> skillDesignReply;
        std::function<void(int)> setThinkingLevel;
        std::function<void(const std::string&)> benchCommand; // "/bench" with the text after it
        std::function<std::string()> toolCwd;
        std::function<ToolContext()> buildToolContext;
        // Shows a typed tool command's result and adds it to the conversation.
        std::function<void(const ToolResult&)> presentToolResult;
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        std::function<void(bool)> setApprovalPending;
    };

    explicit SlashCommandController(Services services);
    ~SlashCommandController() override;
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

    // True when the text was a command (or a Skill design session's reply) and has been handled.
    bool HandleSlashCommand(const std::string& text, bool hasAttachments);
    // "/cd": the conversation's tool working folder, or why it stays.
    void SetWorkingDirectory(const std::string& argument);
    // Runs a tool the user typed; a call that would need the approval card is refused.
    void HandleTypedToolCommand(const std::string& toolName, const std::string& args);
    // The approval card's answer (buttons or a typed reply); always trusts the chat's folders.
    void ResolveApproval(bool approve, bool always);

    bool IsAnimationRunning() const { return m_fireworks != nullptr; }
    // Ends the fireworks; the last frame stays as text.
    void StopAnimation();

private:
    void StartAnimation();
    void OnAnimationTimer(wxTimerEvent& event);
    ChatHistory* History() const { return m_services.history ? *m_services.history : nullptr; }
    void SaveIfAny();

    Services m_services;
    Callbacks m_cb;
    wxTimer m_animationTimer;
    std::unique_ptr<FireworksAnimation> m_fireworks;
};
