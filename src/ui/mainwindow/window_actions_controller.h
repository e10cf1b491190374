// The window's actions: New Chat, a new Skill's design session, Settings (and applying the
// dialog's record), About and the update install, and the "/bench" command with the benchmark
// run it owns. Texts and clamps live in mainwindow/window_actions. GUI thread only; owned by
// the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>

class wxFrame;
class BenchController;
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
struct SettingsResult;

class WindowActionsController {
public:
    // What the window does for its actions. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, prewarm
        std::function<void()> focusComposer;
        std::function<void()> relayoutComposer;
        std::function<void()> clearQueuedPrompt;
        std::function<void()> clearQueuedPromptAndSkillDesign;
        // Agent mode back to the default of the settings, its button with it.
        std::function<void()> applyAgentDefault;
        std::function<void(bool lit)> setStatusDotLit;
        std::function<void()> resetToolProtocol; // undecided, and its indicator
        std::function<bool()> windowModelActive;
        std::function<bool()> conversationModelReady;
        std::function<bool(const std::string& question)> confirmModelSwitch;
        std::function<void()> applyChatFontSize;
        std::function<void()> applyTheme;
        std::function<std::string()> modelLabel; // the header's model name
    };

    // Nothing is owned; a null model service is a window without one. historySlot is the
    // window's pointer to its current conversation, read on every call.
    struct Services {
        wxFrame* frame = nullptr;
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

    WindowActionsController(Services services, Callbacks callbacks);
    ~WindowActionsController();
    WindowActionsController(const WindowActionsController&) = delete;
    WindowActionsController& operator=(const WindowActionsController&) = delete;

    // Each refuses while the window is busy.
    void OnNewChat();
    // New Skill: creates the starter Skill named name and opens its design session in this
    // chat; false with the reason shown when the Skill cannot be created.
    bool StartNewSkillDesign(const std::string& name);
    void OnSettings();
    // Applies an accepted settings dialog's record: model and server first, then the look.
    void ApplySettingsResult(const SettingsResult& result);
    void OnAbout();
    // Empty when an update may be installed now.
    wxString UpdateBlockReason() const;
    void InstallUpdate(const std::string& installerPath);
    // "/bench" with the text after it.
    void HandleBenchCommand(const std::string& argument);

    bool IsBenchRunning() const;
    // Stop while a benchmark runs: false when none was running.
    bool StopBench();

private:
    ChatHistory* History() const { return *m_s.historySlot; }
    void Notice(const std::string& text, bool scroll = true);

    const ChatWindowState& Window() const { return StateOf(m_cb.window); }

    Services m_s;
    Callbacks m_cb;
    std::unique_ptr<BenchController> m_bench; // created by the first /bench
};
