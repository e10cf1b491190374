#include "ui/mainwindow/reply_stall_watch.h"

#include "transport/chat_request.h"
#include "ui/transcript/chat_display.h"

#include <algorithm>

ReplyStallWatch::ReplyStallWatch(ChatRequestLauncher* launcher, ChatDisplay* display)
    : m_launcher(launcher), m_display(display) {
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &ReplyStallWatch::OnTick, this, m_timer.GetId());
}

ReplyStallWatch::~ReplyStallWatch() {
    m_timer.Stop();
}

std::string ReplyStallWatch::NoticeText(int silentMs) {
    const int seconds = std::max(1, (silentMs + 500) / 1000);
    return "The server has sent nothing for " + std::to_string(seconds) +
           " seconds. The request is still open: wait for it, or press Stop to end it.";
}

void ReplyStallWatch::Arm() {
    m_said = false;
    // A look a few times per notice span: the notice comes at most a quarter late.
    m_timer.Start(std::clamp(m_noticeAfterMs / 4, 20, 1000));
}

void ReplyStallWatch::OnTick(wxTimerEvent&) {
    const int64_t silent = m_launcher ? m_launcher->MillisSinceReceived() : -1;
    if (silent < 0) {
        m_timer.Stop(); // no request runs
        return;
    }
    if (silent < m_noticeAfterMs) {
        m_said = false; // bytes came: a later silence is said again
        return;
    }
    if (m_said || !m_display)
        return;
    m_said = true;
    m_display->InsertSystemMessageAboveActive(NoticeText(m_noticeAfterMs));
}
