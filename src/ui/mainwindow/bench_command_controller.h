// "/bench" and the benchmark run it owns: the window is busy while it runs. Texts live in
// mainwindow/window_actions. GUI thread only; owned by the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include <functional>
#include <memory>
#include <string>

class wxWindow;
class BenchController;
class ChatDisplay;
class ChatHistory;
class ModelService;
class ModelSwitcher;

class BenchCommandController {
public:
    // What the window does for it. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy
        std::function<void()> focusComposer;
        std::function<void()> relayoutComposer;
        std::function<bool()> windowModelActive;
        std::function<std::string()> modelLabel; // the header's model name
    };

    // Nothing is owned; a null model service is a window without one. historySlot, where
    // given, is the window's pointer to its current conversation, read on every call.
    struct Services {
        wxWindow* frame = nullptr; // the model service's key for this window
        ModelService* modelService = nullptr;
        ChatHistory* const* historySlot = nullptr;
        ChatDisplay* display = nullptr;
        ModelSwitcher* switcher = nullptr;
    };

    BenchCommandController(Services services, Callbacks callbacks);
    ~BenchCommandController();
    BenchCommandController(const BenchCommandController&) = delete;
    BenchCommandController& operator=(const BenchCommandController&) = delete;

    // "/bench" with the text after it.
    void HandleBenchCommand(const std::string& argument);

    bool IsBenchRunning() const;
    // Stop while a benchmark runs: false when none was running.
    bool StopBench();

private:
    const ChatWindowState& Window() const { return StateOf(m_cb.window); }
    ChatHistory* History() const { return *m_s.historySlot; }
    void Notice(const std::string& text, bool scroll = true);

    Services m_s;
    Callbacks m_cb;
    std::unique_ptr<BenchController> m_bench; // created by the first /bench
};
