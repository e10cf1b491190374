// What a termination signal does on the GUI thread: every unsaved chat goes to disk first,
// then every modal loop ends as Cancel, innermost first, and then every main window closes
// as its close box would close it. GUI thread only.
#pragma once

#include <functional>
#include <memory>

class wxTimer;

class SignalClose {
public:
    struct Steps {
        std::function<void()> chatsWritten; // after the first step, before any loop ends
        std::function<void()> closed;       // every main window was closed
    };
    explicit SignalClose(Steps steps);
    ~SignalClose();
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // One signal. A later one (another kind) writes the chats again and joins the close
    // under way.
    void Begin();

private:
    // Closes the windows once no loop is open or unwinding; else tries again shortly.
    void CloseWhenLoopsEnded();

    Steps m_steps;
    std::unique_ptr<wxTimer> m_retry; // the next look, from a timer: a call queued now would
                                      // run inside a loop still unwinding
    std::shared_ptr<bool> m_alive;
};
