// Tells the user when the server of the running request has gone silent: after a long time
// without a byte the transcript says so, and that Stop ends the request; the request itself
// runs on (its receive time-out is far longer). Said once per silence. GUI thread only.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>

class ChatDisplay;
class ChatRequestLauncher;

class ReplyStallWatch : public wxEvtHandler {
public:
    static constexpr int kNoticeAfterMs = 60000;

    ReplyStallWatch(ChatRequestLauncher* launcher, ChatDisplay* display);
    ~ReplyStallWatch() override;
    ReplyStallWatch(const ReplyStallWatch&) = delete;
    ReplyStallWatch& operator=(const ReplyStallWatch&) = delete;

    // A request went out: watch it until the launcher is idle again.
    void Arm();
    // Tests: the silence that is worth a notice.
    void SetNoticeAfterMsForTesting(int ms) { m_noticeAfterMs = ms; }
    static std::string NoticeText(int silentMs);

private:
    void OnTick(wxTimerEvent& event);

    ChatRequestLauncher* m_launcher;
    ChatDisplay* m_display;
    wxTimer m_timer;
    int m_noticeAfterMs = kNoticeAfterMs;
    bool m_said = false; // for the silence under way
};
