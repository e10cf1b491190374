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

// Where the worker gets ChatGPT-plan access tokens: cw_chatgpt::AuthService unless another
// source is registered (tests register a double).
struct ChatAccountTokens {
    std::function<bool(const std::string& accountId, std::string& token, std::string& error)> get;
    std::function<void(const std::string& accountId)> invalidate;
};

// Any thread. An empty record goes back to the sign-in service.
void SetChatAccountTokens(ChatAccountTokens tokens);
