#include "ui/mainwindow/signal_close.h"

#include "ui/mainwindow/my_frame.h"
#include "ui/widgets/modal_loops.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <vector>

namespace {

std::vector<MyFrame*> MainWindows() {
    std::vector<MyFrame*> frames;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<MyFrame*>(window); frame && !frame->IsBeingDeleted())
            frames.push_back(frame);
    return frames;
}

} // namespace

SignalClose::SignalClose(Steps steps) : m_steps(std::move(steps)), m_alive(std::make_shared<bool>(true)) {}

SignalClose::~SignalClose() {
    *m_alive = false;
    if (m_retry)
        m_retry->Stop();
}

void SignalClose::Begin() {
    // The chats go to disk before anything else: a dialog that will not end, or a second
    // signal, must not cost a turn.
    for (MyFrame* frame : MainWindows())
        frame->WriteConversationBeforeExit();
    if (m_steps.chatsWritten)
        m_steps.chatsWritten();
    std::weak_ptr<bool> alive = m_alive;
    CwEndAllModalLoops([this, alive] {
        if (auto live = alive.lock(); live && *live)
            CloseWhenLoopsEnded();
    });
}

void SignalClose::CloseWhenLoopsEnded() {
    // A box opened on a window runs its loop inside that window's call: the window can only
    // go once the loop has returned, or answering the box lands in a destroyed window.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    const bool nested = active && wxTheApp && wxTheApp->GetMainLoop() && active != wxTheApp->GetMainLoop();
    if (CwOpenModalLoops() > 0 || nested) {
        if (!m_retry) {
            m_retry = std::make_unique<wxTimer>();
            m_retry->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseWhenLoopsEnded(); });
        }
        m_retry->StartOnce(20);
        return;
    }
    for (MyFrame* frame : MainWindows())
        frame->Close(true);
    if (m_steps.closed)
        m_steps.closed();
}
