/*
 * Runs a Poco HTTP or HTTPS server inside the test process and answers requests with what the
 * test's handler returns. Both constructors fill the Impl and pass a bound loopback socket to
 * Start; Poco's threads then get a StubHandler from the factory, which records the request, calls
 * the handler and writes the answer. Those threads share the Impl with the test's own thread, and
 * the mutex guards just the list of requests.
 */
#include "support/stub_http_server.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace cw_test {

// The handler, port and tls flag are set before the server starts and are only read afterwards, so
// they need no lock. The handler can run on several threads at once and has to guard any state it
// captures.
struct StubHttpServer::Impl {
    Handler handler;
    mutable std::mutex mutex;
    std::vector<StubRequest> requests;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    int port = 0;
    bool tls = false;
    std::atomic<bool> stopping{false}; // cuts a scripted delay short when the server goes
};

namespace {

class StubHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit StubHandler(StubHttpServer::Impl* impl) : m_impl(impl) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
        StubRequest r;
        r.method = req.getMethod();
        r.target = req.getURI();
        // A header sent twice keeps its last value. The map is case-sensitive, so a test must look
        // a name up as the client spelled it.
        for (const auto& [name, value] : req) r.headers[name] = value;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(req.stream(), body);
        r.body = body.str();
        {
            // Recording comes before the handler runs, so a request still waiting out its delay is
            // already counted. The lock ends with this block, which lets the handler call
            // Requests() without a deadlock.
            std::lock_guard<std::mutex> lock(m_impl->mutex);
            m_impl->requests.push_back(r);
        }
        const StubResponse answer = m_impl->handler(r);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.delay_ms);
        while (!m_impl->stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (answer.raw) {
            auto& request = dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(req);
            // Once detached, the socket is this function's to close, and resp must not be used any
            // more.
            Poco::Net::StreamSocket socket = request.detachSocket();
            // A client that hangs up during the write makes the stream or socket throw; swallowing
            // that lets the close below still run.
            try {
                Poco::Net::SocketStream out(socket);
                answer.raw(out);
                out.flush();
                socket.shutdownSend();
            } catch (...) {
            }
            socket.close();
            return;
        }
        resp.setStatusAndReason(Poco::Net::HTTPResponse::HTTPStatus(answer.status));
        resp.setContentType(answer.content_type);
        // set() replaces a header of the same name, so an entry here can override the content type
        // from the line above.
        for (const auto& [name, value] : answer.headers) resp.set(name, value);
        // With -1 neither branch runs and no length is announced. With a 5-byte body and
        // content_length 10, the client is promised 10 bytes and gets 5. The -2 case measures
        // body, not what a writer will produce.
        if (answer.content_length == -2)
            resp.setContentLength64(static_cast<Poco::Int64>(answer.body.size()));
        else if (answer.content_length >= 0)
            resp.setContentLength64(answer.content_length);
        std::ostream& out = resp.send();
        if (answer.writer)
            answer.writer(out);
        else
            out.write(answer.body.data(), std::streamsize(answer.body.size()));
    }

private:
    StubHttpServer::Impl* m_impl;
};

class StubFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit StubFactory(StubHttpServer::Impl* impl) : m_impl(impl) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new StubHandler(m_impl);
    }

private:
    StubHttpServer::Impl* m_impl;
};

} // namespace

namespace {
// Poco sockets are handles to a shared implementation, so a SecureServerSocket passed as a plain
// ServerSocket still speaks TLS.
void Start(StubHttpServer::Impl* impl, Poco::Net::ServerSocket socket) {
    // The socket was bound to port 0, so the number the system picked has to be read back from it.
    impl->port = socket.address().port();
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    // Without keep-alive a connection ends after its one request, so idle clients do not hold up
    // the destructor's wait.
    params->setKeepAlive(false);
    impl->server = std::make_unique<Poco::Net::HTTPServer>(new StubFactory(impl), socket, params);
    impl->server->start();
}
} // namespace

std::function<void(std::ostream&)> StreamGgufBody(unsigned long long total, int pauseMs, size_t chunkBytes) {
    // With total 10 and chunkBytes 4 the writes are "GGUF", "gggg" and "gg": the magic is
    // overwritten after the first piece, and the last piece is cut to what remains. Each call
    // builds its own chunk, so the function can serve several requests.
    return [total, pauseMs, chunkBytes](std::ostream& out) {
        std::string chunk(chunkBytes, 'g');
        const size_t magic = std::min<size_t>(4, chunk.size());
        chunk.replace(0, magic, "GGUF", magic);
        for (unsigned long long sent = 0; sent < total && out.good();) {
            const size_t n = size_t(std::min<unsigned long long>(chunk.size(), total - sent));
            out.write(chunk.data(), std::streamsize(n));
            out.flush();
            if (sent == 0) chunk.replace(0, magic, "gggg", magic);
            sent += n;
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    };
}

StubHttpServer::StubHttpServer(Handler handler) : m_impl(std::make_unique<Impl>()) {
    // Set before Start, because a request may arrive as soon as the server runs.
    m_impl->handler = std::move(handler);
    Start(m_impl.get(), Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
}

StubHttpServer::StubHttpServer(Handler handler, const std::string& certFile, const std::string& keyFile)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = true;
    // Poco takes the key before the certificate, the reverse of this constructor's order.
    // VERIFY_NONE means that clients need no certificate.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, keyFile, certFile,
                                                             "", Poco::Net::Context::VERIFY_NONE);
    Start(m_impl.get(), Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context));
}

StubHttpServer::~StubHttpServer() {
    // Raised before the wait below, so that a handler thread in a long scripted delay leaves it
    // within about 5 ms.
    m_impl->stopping = true;
    m_impl->server->stopAll(true);
    // stopAll does not wait for connections in flight: their threads use m_impl and Poco's
    // own statics, so none may outlive the server (nor, at the end, the program).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((m_impl->server->currentConnections() > 0 || m_impl->server->currentThreads() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int StubHttpServer::Port() const { return m_impl->port; }

std::string StubHttpServer::BaseUrl() const {
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::vector<StubRequest> StubHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

size_t StubHttpServer::CountRequests(const std::string& pathPrefix) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    size_t n = 0;
    // A plain prefix test on path and query: "/v1/models" also counts "/v1/models?limit=1" and
    // "/v1/models/x".
    for (const auto& r : m_impl->requests)
        if (r.target.compare(0, pathPrefix.size(), pathPrefix) == 0) ++n;
    return n;
}

} // namespace cw_test
