/*
 * Runs one chat request from token to final event on a detached thread. Entry drives the steps in
 * a fixed order: sign in, check headers, build the body, resolve, connect, send, judge the status,
 * then hand the stream to ChatStreamReader. The reader reports through WorkerSink, which puts text
 * into the shared ChatRequestControl and posts events to the owner. That control also carries the
 * cancel flag, which is checked after the blocking steps. Failures arrive either as a refusal text
 * or as an exception, and both leave through the reader's Fail, except a context overflow, which
 * RefusalOf posts itself.
 */
#include "transport/chat_worker.h"

#include "app/ascii_text.h"
#include "app/base_url.h"
#include "app/text_utils.h"
#include "platform/process.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "transport/chat_stream.h"
#include "transport/responses_request.h"
#include "transport/tls_setup.h"
#include "transport/transport_text.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <ctime>
#include <istream>
#include <mutex>

namespace {

// Limit in seconds for connecting and sending, and for receiving until the request has gone out.
constexpr int kConnectSeconds = 30;
// Limit in seconds for one wait on the socket for the answer, not for the whole reply: a stream
// may run longer than 15 minutes as long as bytes keep coming.
constexpr int kWaitSeconds = 900;
constexpr size_t kErrorBodyLimit = 65536;

// Guards g_tokens, which SetChatAccountTokens may replace while workers are reading it.
std::mutex g_tokensMutex;
ChatAccountTokens g_tokens;

// The function is copied under the lock and called after it is released, so a slow token source
// holds up no other worker. With no source at all, error is filled here and the result is false.
bool GetAccessToken(const ChatTarget& target, std::string& token, std::string& error) {
    std::function<bool(const std::string&, std::string&, std::string&)> get;
    {
        std::lock_guard<std::mutex> lock(g_tokensMutex);
        get = g_tokens.get;
    }
    // Each function falls back by itself: an override that sets only get still leaves invalidate
    // to the target's own source.
    if (!get && target.account_tokens)
        get = target.account_tokens->get;
    if (get)
        return get(target.chatgpt_account, token, error);
    error = "No ChatGPT sign-in is available for this request.";
    return false;
}

// Copies under the lock and calls outside it, as GetAccessToken does. Without a function in either
// place it does nothing.
void InvalidateAccessToken(const ChatTarget& target) {
    std::function<void(const std::string&)> invalidate;
    {
        std::lock_guard<std::mutex> lock(g_tokensMutex);
        invalidate = g_tokens.invalidate;
    }
    if (!invalidate && target.account_tokens)
        invalidate = target.account_tokens->invalidate;
    if (invalidate)
        invalidate(target.chatgpt_account);
}

std::string ReadErrorBody(std::istream& stream) {
    std::string text;
    char buffer[4096];
    while (text.size() < kErrorBodyLimit && stream) {
        // The last piece is shortened so that the text never grows past the limit before the mark
        // is added.
        const size_t want = std::min(sizeof buffer, kErrorBodyLimit - text.size());
        stream.read(buffer, static_cast<std::streamsize>(want));
        // A read that hits the end sets the fail state but may still have delivered bytes. They
        // are counted and appended here, before the loop condition looks at the stream.
        const std::streamsize got = stream.gcount();
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    if (text.size() >= kErrorBodyLimit) text += " ... (truncated)";
    return text;
}

// The first byte of the body that is not blank (consumed blanks), or EOF.
int FirstNonBlank(std::istream& in) {
    std::streambuf* buffer = in.rdbuf();
    if (!buffer)
        return std::char_traits<char>::eof();
    // sgetc only looks at the byte, so the one returned is still there for the reader or
    // ReadErrorBody. Going through the buffer also leaves the stream's own state flags untouched.
    int c = buffer->sgetc();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        buffer->sbumpc();
        c = buffer->sgetc();
    }
    return c;
}

// The timeout is put on the socket too, since it is already connected when this is called.
// Exceptions are swallowed: a timeout that cannot be changed does not end the request.
void SetSessionReceiveTimeout(Poco::Net::HTTPClientSession& session, int seconds) {
    try {
        const Poco::Timespan timeout(seconds, 0);
        session.setTimeout(Poco::Timespan(kConnectSeconds, 0), Poco::Timespan(kConnectSeconds, 0), timeout);
        session.socket().setReceiveTimeout(timeout);
    } catch (...) {
    }
}

// For a name quoted in an error text; each CR or LF becomes one space.
std::string WithoutLineBreaks(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// Headers that could split the request, or change its framing, are refused before anything
// is sent.
std::string CheckHeaders(const ChatTarget& target) {
    auto refuse = [](const std::string& name) {
        return "The connection's header \"" + WithoutLineBreaks(name) +
               "\" contains a line break. No request was sent.";
    };
    // The pair is checked under the same condition as SendPost sends it: with either half empty it
    // is not sent at all.
    if (!target.auth_header_name.empty() && !target.auth_header_value.empty() &&
        (HasLineBreak(target.auth_header_name) || HasLineBreak(target.auth_header_value)))
        return refuse(target.auth_header_name);
    for (const auto& [name, value] : target.extra_headers) {
        if (name.empty()) continue;
        if (HasLineBreak(name) || HasLineBreak(value)) return refuse(name);
        // Header names ignore case, hence the lowering. SendPost sets extra headers after the
        // length, so an extra "CONTENT-LENGTH: 5" would replace the real value and a server would
        // take only the first 5 bytes of a longer body.
        if (ToLowerAscii(name) == "content-length")
            return "The connection's extra header \"Content-Length\" is not allowed: the length is set from the "
                   "request body. No request was sent.";
    }
    return {};
}

ChatWorkerThread::ServerAddress ResolveServer(const ChatTarget& target) {
    ChatWorkerThread::ServerAddress server;
    server.uri = Poco::URI(JoinBaseUrl(target.base_url, target.request_path));
    // TLS when the flag says so or the address does: a key never travels in the clear
    // because one of the two was off.
    server.tls = target.is_https || ToLowerAscii(server.uri.getScheme()) == "https";
    server.port = server.uri.getPort();
    // Poco gives 0 when the address names no port and its scheme has no well-known one.
    if (server.port == 0) server.port = server.tls ? 443 : 80;
    // Must come before Connect asks the SSLManager for its client context.
    if (server.tls) EnsureTlsInitialized();
    // Looks the host name up, which can block and throws on failure; Entry's handlers turn that
    // into the failure event.
    server.address = Poco::Net::SocketAddress(server.uri.getHost(), server.port);
    return server;
}

// Posts the reader's results to the owner.
class WorkerSink : public ChatStreamSink {
public:
    WorkerSink(ChatWorkerThread& worker, std::shared_ptr<ChatRequestControl> control)
        : m_worker(worker), m_shared(std::move(control)), m_control(*m_shared) {}

    bool PostDelta(std::string&& text) override {
        // The text travels in the control, not in the event, which only tells the owner that there
        // is something to fetch. When AddStreamBatch returns false no event is posted, and the
        // reader carries on as after a posted one.
        if (!m_control.AddStreamBatch(std::move(text))) return true;
        return m_worker.PostToOwner(MakeChatEvent(EVT_STREAM_DELTA, std::string(), 0));
    }
    // The reply's text stays in the request, which the owner may still be taking it from.
    void PostComplete(std::unique_ptr<AssistantCompletePayload> payload) override {
        payload->textSource = m_shared;
        m_worker.PostToOwner(MakeAssistantCompleteEvent(std::move(payload), 0));
    }
    void PostFailed(const std::string& text) override {
        m_worker.PostToOwner(MakeChatEvent(EVT_REQUEST_FAILED, text, 0));
    }
    bool IsCancelled() const override { return m_control.IsCancelled(); }
    void SetReceiveTimeout(int seconds) override {
        // Does nothing until Entry has connected and set the session.
        if (m_session) SetSessionReceiveTimeout(*m_session, seconds);
    }
    void NoteReceived() override { m_control.NoteReceived(); }
    bool PostAtOnce() const override { return m_control.Hurried(); }
    void SetSession(Poco::Net::HTTPClientSession* session) { m_session = session; }

private:
    ChatWorkerThread& m_worker;
    // Keeps the control alive and goes into the completion as its text source. It must stay
    // declared before m_control, which is initialised from it.
    std::shared_ptr<ChatRequestControl> m_shared;
    ChatRequestControl& m_control;
    // Borrowed: Entry holds the owning pointer.
    Poco::Net::HTTPClientSession* m_session = nullptr;
};

// Unregisters the socket before the objects that own it are destroyed.
struct Registration {
    ChatRequestControl& control;
    ~Registration() { control.UnregisterSession(); }
};

} // namespace

// A worker that has already copied a function from the old record still finishes its call with
// that one.
void SetChatAccountTokens(ChatAccountTokens tokens) {
    std::lock_guard<std::mutex> lock(g_tokensMutex);
    g_tokens = std::move(tokens);
}

// A detached wxThread deletes itself when it ends, so it must be created with new, and its pointer
// must not be used once it may have finished.
ChatWorkerThread::ChatWorkerThread(wxEvtHandler* owner, ChatTarget target, std::string requestJson,
                                   std::shared_ptr<ChatRequestControl> control, WeakAliveToken alive, int requestId)
    : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_target(std::move(target)), m_body(std::move(requestJson)),
      m_control(std::move(control)), m_alive(std::move(alive)), m_requestId(requestId) {}

bool ChatWorkerThread::PostToOwner(wxEvent* event) {
    // Only command events have room for the id; any other event is posted without it.
    if (auto* command = dynamic_cast<wxCommandEvent*>(event)) command->SetExtraLong(m_requestId);
    return PostEventIfAlive(m_owner, m_alive, event);
}

wxThread::ExitCode ChatWorkerThread::Entry() {
    // Done before the first possible return, so every way out of Entry gives the guard back.
    ReleaseInFlightAtThreadExit(std::move(m_inFlight));
    // Last of all: everything the request will add to its control is there by then.
    struct Done {
        ChatRequestControl& control;
        ~Done() { control.NoteWorkerDone(); }
    } done{*m_control};
    // Before it: the reader's buffers are gone by then.
    struct GiveBack {
        ~GiveBack() { cw_platform::ReturnFreeMemory(); }
    } giveBack;
    // Either the flag or the path is enough to select the Responses format, for the request body
    // and for the reader alike.
    const bool responses = m_target.is_responses || IsResponsesPath(m_target.request_path);
    const bool plan = !m_target.chatgpt_account.empty();
    ChatTurnStats stats;
    stats.model = m_target.model;
    stats.isRemote = m_target.is_local ? 0 : 1;
    WorkerSink sink(*this, m_control);
    // Locals go in reverse order: reader, sink, giveBack, done. Declaring the reader above done
    // would let it still touch the control after NoteWorkerDone.
    ChatStreamReader reader(sink, responses, stats);

    // An exception that follows a cancel ends the thread silently instead of being reported as a
    // failure.
    auto fail = [&](const std::string& text) {
        if (!m_control->IsCancelled()) reader.Fail(text);
    };

    try {
        // Comes before CheckHeaders because it writes the Authorization header, which is then
        // checked like any other.
        if (plan && !SignInForPlan(reader)) return nullptr;
        const std::string headerProblem = CheckHeaders(m_target);
        if (!headerProblem.empty()) {
            fail(headerProblem);
            return nullptr;
        }
        // Cleaning can change the length, so it has to happen before SendPost takes the body's
        // size for Content-Length.
        SanitizeUtf8InPlace(m_body);
        if (responses) m_body = cw_responses::BuildResponsesRequest(m_body, plan);

        const ServerAddress server = ResolveServer(m_target);
        // Giving the address family opens the descriptor at once, so it can be registered before
        // the connect, which may block for up to 30 seconds.
        Poco::Net::StreamSocket socket(server.address.family());
        // Before the registration: the session closes the socket when it goes, after the unregistering.
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        Registration registration{*m_control};
        // On false nothing has been sent, and the thread ends without an event.
        if (!m_control->RegisterSession(static_cast<int>(socket.impl()->sockfd()))) return nullptr;
        session = Connect(server, socket);
        if (!session) return nullptr; // cancelled while connecting
        sink.SetSession(session.get());

        // Connect checks for a cancel before the TLS attach; this catches one that came during it.
        if (m_control->IsCancelled()) return nullptr;
        // Taken before sending, so the measured times include the upload of the body.
        reader.MarkRequestSent();
        SendPost(*session, server, responses);

        // Must precede receiveResponse, which blocks until the headers arrive: with Connect's 30
        // seconds, a server that works longer than that on the prompt would be reported as a
        // network error.
        SetSessionReceiveTimeout(*session, kWaitSeconds);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        m_control->NoteReceived();
        const std::string refusal = RefusalOf(response, in, responses, plan);
        if (!refusal.empty()) {
            fail(refusal);
            return nullptr;
        }
        // An empty refusal normally means the answer can be read. After an overflow the body is
        // already consumed and the failure posted, so going on to Read could post a second final
        // event.
        if (m_overflowPosted) return nullptr;
        reader.SetChatGptPlan(plan);
        reader.Read(in);
    } catch (const Poco::Net::HTTPException& e) {
        // The handlers run from the most derived type to the base: HTTPException is a
        // NetException, that is a Poco::Exception, and that is a std::exception. In another order
        // the broader one would take them all.
        fail("HTTP Error: " + e.displayText());
    } catch (const Poco::Net::NetException& e) {
        fail("Network Error: " + e.displayText());
    } catch (const Poco::Exception& e) {
        fail("Poco Error: " + e.displayText());
    } catch (const std::exception& e) {
        fail(std::string("Error: ") + e.what());
    } catch (...) {
        fail("Error: unknown failure");
    }
    return nullptr;
}

bool ChatWorkerThread::SignInForPlan(ChatStreamReader& reader) {
    std::string token, error;
    const bool ok = GetAccessToken(m_target, token, error);
    // Checked before the result, so a sign-in that fails after a cancel is not reported.
    if (m_control->IsCancelled()) return false;
    if (!ok) {
        reader.Fail(error);
        return false;
    }
    // Replaces whatever authentication header the target carried, in this thread's own copy only.
    m_target.auth_header_name = "Authorization";
    m_target.auth_header_value = "Bearer " + token;
    return true;
}

// Null means cancelled; a failed connection or TLS setup throws instead.
std::unique_ptr<Poco::Net::HTTPClientSession> ChatWorkerThread::Connect(const ServerAddress& server,
                                                                        Poco::Net::StreamSocket& socket) {
    socket.connect(server.address, Poco::Timespan(kConnectSeconds, 0));
    // Set on the plain socket before the TLS attach, so that the handshake does not wait without
    // limit on a silent server.
    socket.setSendTimeout(Poco::Timespan(kConnectSeconds, 0));
    socket.setReceiveTimeout(Poco::Timespan(kConnectSeconds, 0));
    // A cancel that came while connecting must not let the request reach the server.
    if (m_control->IsCancelled()) return nullptr;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (server.tls) {
        // The socket was connected to a resolved address, so the host name is passed along for TLS
        // to check the certificate against.
        Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(
            socket, server.uri.getHost(), Poco::Net::SSLManager::instance().defaultClientContext());
        // A plain session over the attached socket: HTTPSClientSession's constructor sets
        // the port, which Poco refuses on a connected socket, so every TLS request failed.
        session = std::make_unique<Poco::Net::HTTPClientSession>(secure);
    } else {
        session = std::make_unique<Poco::Net::HTTPClientSession>(socket);
    }
    session->setTimeout(Poco::Timespan(kConnectSeconds, 0));
    return session;
}

void ChatWorkerThread::SendPost(Poco::Net::HTTPClientSession& session, const ServerAddress& server,
                                bool responses) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, server.uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(server.uri.getHost(), server.port);
    request.set("Content-Type", "application/json");
    if (responses) request.set("Accept", "text/event-stream");
    // Fixes how many bytes the server will expect; the write below must send exactly m_body.
    request.setContentLength(static_cast<std::streamsize>(m_body.size()));
    if (!m_target.auth_header_name.empty() && !m_target.auth_header_value.empty())
        request.set(m_target.auth_header_name, m_target.auth_header_value);
    // These come last, and set replaces a header of the same name in any letter case: an extra
    // "accept" takes the place of text/event-stream.
    for (const auto& [name, value] : m_target.extra_headers) {
        if (!name.empty()) request.set(name, value);
    }
    std::ostream& out = session.sendRequest(request);
    out.write(m_body.data(), static_cast<std::streamsize>(m_body.size()));
    // Pushes out what is still buffered before Entry starts waiting for the answer.
    out.flush();
}

// Returns the failure text, or "" in two cases: the answer may be read, or the overflow event has
// already gone out, which m_overflowPosted tells apart.
std::string ChatWorkerThread::RefusalOf(const Poco::Net::HTTPResponse& response, std::istream& in,
                                        bool responses, bool plan) {
    const int status = static_cast<int>(response.getStatus());
    if (status != 200) {
        // The stream can be read only once, so every case below works from this copy.
        const std::string body = ReadErrorBody(in);
        ContextOverflow overflow;
        if (!plan && ParseContextOverflow(body, overflow)) {
            // One sentence instead of the server's JSON; the prompt's size goes along for
            // the window, which may reload the local model with a context that fits.
            if (!m_control->IsCancelled()) {
                wxCommandEvent* event = MakeChatEvent(EVT_REQUEST_FAILED, ContextOverflowText(overflow), 0);
                event->SetInt(overflow.promptTokens);
                PostToOwner(event);
            }
            // Set even when cancelled, so that Entry stops before Read either way.
            m_overflowPosted = true;
            return {};
        }
        if (!plan && status == 429) {
            // The wait the server asks for goes along, so that a retry honours it.
            const long long now = static_cast<long long>(std::time(nullptr));
            return RateLimitedErrorText(response.getReason(), body,
                                        ParseRetryAfterSeconds(response.get("Retry-After", ""), now));
        }
        if (!plan) {
            // An error page of a proxy or web server says its status in its title or first line.
            std::string page;
            const bool html = SummarizeHtmlPage(response.getContentType(), body, page);
            // A 502 with an HTML page gives "API Error (502): Bad Gateway - " and the page's
            // summary; other bodies follow in full, up to the read limit.
            return "API Error (" + std::to_string(status) + "): " + response.getReason() + " - " +
                   (html ? page : body);
        }
        // The request is not sent again here; the source is told, and the failure still goes to
        // the owner.
        if (status == 401) InvalidateAccessToken(m_target);
        return FormatChatGptPlanHttpError(status, body);
    }
    // For Chat Completions a 200 is enough: the content type is not looked at.
    if (!responses) return {};
    const std::string type = ToLowerAscii(response.getContentType());
    // A prefix test, so "text/event-stream; charset=utf-8" passes; a missing type is taken for a
    // stream too.
    if (type.empty() || type.rfind("text/event-stream", 0) == 0) return {};
    // One JSON document is read as the whole response.
    if (IsJsonContentType(type) || FirstNonBlank(in) == '{')
        return {};
    const std::string body = ReadErrorBody(in);
    std::string text = "The Responses endpoint returned " + type + " instead of a stream.";
    std::string page;
    if (SummarizeHtmlPage(type, body, page)) {
        if (!page.empty())
            text += " Start of reply: " + page;
    } else if (!body.empty()) {
        // Shows at most 300 bytes, cut where no multi-byte character is split.
        text += " Start of reply: " + body.substr(0, Utf8CutPoint(body, 300));
    }
    return text;
}
