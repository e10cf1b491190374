// Settings: opens the dialog and applies its accepted record, the model and server first, then
// the look. Texts and clamps live in mainwindow/window_actions. GUI thread only; owned by the
// window.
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
class ModelService;
class ModelSwitcher;
struct AppState;
struct PendingAttachments;
struct SettingsResult;

class SettingsController {
public:
    // What the window does for it. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy
        std::function<void()> focusComposer;
        std::function<void()> relayoutComposer;
        std::function<void()> clearQueuedPrompt;
        std::function<void(bool lit)> setStatusDotLit;
        std::function<void()> resetToolProtocol; // undecided, and its indicator
        std::function<bool()> conversationModelReady;
        std::function<bool(const std::string& question)> confirmModelSwitch;
        std::function<void()> applyChatFontSize;
        std::function<void()> applyTheme;
    };

    // Nothing is owned; a null model service is a window without one. historySlot, where
    // given, is the window's pointer to its current conversation, read on every call.
    struct Services {
        wxWindow* frame = nullptr; // parent of the dialog; the model service's key for this window
        AppState* app = nullptr;
        ModelService* modelService = nullptr;
        ChatHistory* const* historySlot = nullptr;
        ChatDisplay* display = nullptr;
        PendingAttachments* attachments = nullptr;
        ModelSwitcher* switcher = nullptr;
        ConversationController* conversations = nullptr;
        ContextStatsController* contextStats = nullptr;
    };

    SettingsController(Services services, Callbacks callbacks);
    ~SettingsController();
    SettingsController(const SettingsController&) = delete;
    SettingsController& operator=(const SettingsController&) = delete;

    // Refuses while the window is busy.
    void OnSettings();
    // Applies an accepted settings dialog's record: model and server first, then the look.
    void ApplySettingsResult(const SettingsResult& result);

private:
    const ChatWindowState& Window() const { return StateOf(m_cb.window); }
    ChatHistory* History() const { return *m_s.historySlot; }
    void Notice(const std::string& text, bool scroll = true);

    Services m_s;
    Callbacks m_cb;
};
