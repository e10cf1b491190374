// New Chat and a new Skill's design session: the window's conversation starts afresh (saved
// first), or a starter Skill is created and its design session opened in this chat.
// GUI thread only; owned by the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include <functional>
#include <memory>
#include <string>

class wxWindow;
class ChatDisplay;
class ChatHistory;
class ContextStatsController;
class ConversationController;
class ConversationSidebar;
class ModelService;
class ModelSwitcher;
class ProjectMenuController;
class SkillDesignController;
struct AppContext;
struct AppState;
struct PendingAttachments;

class NewChatController {
public:
    // What the window does for it. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, prewarm
        std::function<void()> focusComposer;
        std::function<void()> clearQueuedPromptAndSkillDesign;
        // Agent mode back to the default of the settings, its button with it.
        std::function<void()> applyAgentDefault;
    };

    // Nothing is owned; a null model service is a window without one. historySlot, where
    // given, is the window's pointer to its current conversation, read on every call.
    struct Services {
        wxWindow* frame = nullptr; // the model service's key for this window; parent of prompts
        AppState* app = nullptr;
        AppContext* context = nullptr;
        ModelService* modelService = nullptr;
        ChatHistory* const* historySlot = nullptr;
        ChatDisplay* display = nullptr;
        PendingAttachments* attachments = nullptr;
        ModelSwitcher* switcher = nullptr;
        ConversationController* conversations = nullptr;
        ConversationSidebar* sidebar = nullptr;
        SkillDesignController* skillDesign = nullptr;
        ProjectMenuController* projectMenus = nullptr;
        ContextStatsController* contextStats = nullptr;
    };

    NewChatController(Services services, Callbacks callbacks);
    ~NewChatController();
    NewChatController(const NewChatController&) = delete;
    NewChatController& operator=(const NewChatController&) = delete;

    // Each refuses while the window is busy.
    void OnNewChat();
    // Creates the starter Skill named name and opens its design session in this chat; false
    // with the reason shown when the Skill cannot be created.
    bool StartNewSkillDesign(const std::string& name);

private:
    const ChatWindowState& Window() const { return StateOf(m_cb.window); }
    ChatHistory* History() const { return *m_s.historySlot; }
    void Notice(const std::string& text, bool scroll = true);

    Services m_s;
    Callbacks m_cb;
};
