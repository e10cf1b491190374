// What the window's controllers ask of the window itself: whether it is closing or busy, the
// composer's busy state, saving the open conversation, and a prewarm of the working context.
// The window fills it once and hands it to each controller; a member left empty is a window
// that never closes, is never busy and does nothing. GUI thread only.
#pragma once

#include <functional>
#include <string>

struct ChatWindowState {
    std::function<bool()> isClosing;
    std::function<bool()> isBusy;
    std::function<void(bool busy)> setBusy;
    // Stamps the conversation's update time and refreshes the sidebar's entry.
    std::function<void()> saveConversation;
    // The working context is prewarmed a second from now, unless something asks first.
    std::function<void(const std::string& reason)> schedulePrewarm;

    bool Closing() const { return isClosing && isClosing(); }
    bool Busy() const { return isBusy && isBusy(); }
    void SetBusy(bool busy) const {
        if (setBusy)
            setBusy(busy);
    }
    void SaveConversation() const {
        if (saveConversation)
            saveConversation();
    }
    void SchedulePrewarm(const std::string& reason) const {
        if (schedulePrewarm)
            schedulePrewarm(reason);
    }
};

// The state a controller was given, or a window that never closes nor is busy.
inline const ChatWindowState& StateOf(const ChatWindowState* state) {
    static const ChatWindowState none;
    return state ? *state : none;
}
