// About and the update it offers: the install waits while a chat in any window is busy, closes
// the other windows, then hands over to the installer. GUI thread only; owned by the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxFrame;
class ChatDisplay;
class ConversationController;
class ModelService;
struct AppState;

class UpdateController {
public:
    // What the window does for it. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy
        // The application's other chat windows still open, in a copy (closing one changes the list).
        std::function<std::vector<wxFrame*>()> otherWindows;
    };

    // Nothing is owned; a null model service is a window without one.
    struct Services {
        wxFrame* frame = nullptr; // closed once the installer runs
        AppState* app = nullptr;
        ModelService* modelService = nullptr;
        ChatDisplay* display = nullptr;
        ConversationController* conversations = nullptr;
    };

    UpdateController(Services services, Callbacks callbacks);
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    void OnAbout();
    // Empty when an update may be installed now.
    wxString UpdateBlockReason() const;
    void InstallUpdate(const std::string& installerPath);

private:
    const ChatWindowState& Window() const { return StateOf(m_cb.window); }
    void Notice(const std::string& text, bool scroll = true);

    Services m_s;
    Callbacks m_cb;
};
