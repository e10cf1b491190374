// One streaming chat request on its own detached thread: token, body, connection, POST,
// status, stream, and exactly one completion or failure event (none once cancelled).
#pragma once

#include "app/chat_target.h"
#include "app/post_event.h"

#include <wx/thread.h>

#include <functional>
#include <memory>
#include <string>

class ChatRequestControl;
class wxEvent;
class wxEvtHandler;

class ChatWorkerThread : public wxThread {
public:
    ChatWorkerThread(wxEvtHandler* owner, ChatTarget target, std::string requestJson,
                     std::shared_ptr<ChatRequestControl> control, WeakAliveToken alive, int requestId);

    // Puts the request id into the event and posts it; false when the owner is gone.
    bool PostToOwner(wxEvent* event);

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* m_owner;
    ChatTarget m_target;
    std::string m_body;
    std::shared_ptr<ChatRequestControl> m_control;
    WeakAliveToken m_alive;
    int m_requestId;
    // Counted from its creation, so the exit drain waits for it; given back when the thread
    // has ended.
    InFlightWorkGuard m_inFlight = InFlightWorkRegistry::Instance().Take();
};

// A token source that overrides the one each ChatGPT-plan target carries (tests register a
// double). Any thread. An empty record gives every target its own source back.
void SetChatAccountTokens(ChatAccountTokens tokens);
