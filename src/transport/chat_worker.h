// One streaming chat request on its own detached thread: token, body, connection, POST,
// status, stream, and exactly one completion or failure event (none once cancelled).
#pragma once

#include "app/chat_target.h"
#include "app/post_event.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>
#include <wx/thread.h>

#include <iosfwd>

#include <functional>
#include <memory>
#include <string>

class ChatRequestControl;
class ChatStreamReader;
namespace Poco::Net {
class HTTPClientSession;
class HTTPResponse;
class StreamSocket;
} // namespace Poco::Net
class wxEvent;
class wxEvtHandler;

class ChatWorkerThread : public wxThread {
public:
    ChatWorkerThread(wxEvtHandler* owner, ChatTarget target, std::string requestJson,
                     std::shared_ptr<ChatRequestControl> control, WeakAliveToken alive, int requestId);

    // Puts the request id into the event and posts it; false when the owner is gone.
    bool PostToOwner(wxEvent* event);

    struct ServerAddress {
        Poco::URI uri;
        bool tls = false;
        unsigned short port = 0;
        Poco::Net::SocketAddress address;
    };

protected:
    ExitCode Entry() override;

private:
    // The steps of Entry. Each returns what the next one needs; a refusal is a text for the
    // failure event ("" when the answer may be read).
    bool SignInForPlan(ChatStreamReader& reader);
    std::unique_ptr<Poco::Net::HTTPClientSession> Connect(const ServerAddress& server,
                                                          Poco::Net::StreamSocket& socket);
    void SendPost(Poco::Net::HTTPClientSession& session, const ServerAddress& server, bool responses);
    std::string RefusalOf(const Poco::Net::HTTPResponse& response, std::istream& in, bool responses,
                          bool plan);

    wxEvtHandler* m_owner;
    ChatTarget m_target;
    std::string m_body;
    std::shared_ptr<ChatRequestControl> m_control;
    WeakAliveToken m_alive;
    int m_requestId;
    bool m_overflowPosted = false; // the failure went out with the prompt's size
    // Counted from its creation, so the exit drain waits for it; given back when the thread
    // has ended.
    InFlightWorkGuard m_inFlight = InFlightWorkRegistry::Instance().Take();
};

// A token source that overrides the one each ChatGPT-plan target carries (tests register a
// double). Any thread. An empty record gives every target its own source back.
void SetChatAccountTokens(ChatAccountTokens tokens);
