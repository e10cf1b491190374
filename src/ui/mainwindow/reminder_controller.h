// The due-reminder popup of one main window: every second the window's timer asks the
// process-wide reminder store for a due reminder (the store hands one to one window at a time)
// and the popup's answer snoozes or dismisses it. GUI thread only; owned by the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include <wx/string.h>
#include <wx/timer.h>

#include <functional>
#include <string>

class wxWindow;
class ReminderStore;

class ReminderController {
public:
    // What the window does for the popup. Both must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        std::function<void(const std::string& text)> notice; // a line in the transcript
    };

    // parent is the popup's parent; nothing is owned.
    ReminderController(wxWindow* parent, ReminderStore& store, Callbacks callbacks);
    ~ReminderController();
    ReminderController(const ReminderController&) = delete;
    ReminderController& operator=(const ReminderController&) = delete;

    // The 1 s timer; Start does nothing while it runs.
    void Start();
    void Stop();
    bool IsRunning() const { return m_timer.IsRunning(); }

    // One tick: shows what the store hands out, each reminder in its own popup.
    void OnTick();
    // The popup: true when the user chose to snooze.
    bool AskSnooze(const wxString& text);
    // Answers the popup instead of the modal dialog when set: true for "Snooze 10 min".
    void SetPromptForTesting(std::function<bool(const wxString& text)> prompt) {
        m_prompt = std::move(prompt);
    }

private:
    class Timer : public wxTimer {
    public:
        explicit Timer(ReminderController& owner) : m_owner(owner) {}
        void Notify() override { m_owner.OnTick(); }

    private:
        ReminderController& m_owner;
    };

    wxWindow* m_parent;
    ReminderStore& m_store;
    Callbacks m_cb;
    Timer m_timer{*this};
    std::function<bool(const wxString&)> m_prompt;
};
