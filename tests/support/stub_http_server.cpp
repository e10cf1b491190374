#include "support/stub_http_server.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace cw_test {

struct StubHttpServer::Impl {
    Handler handler;
    mutable std::mutex mutex;
    std::vector<StubRequest> requests;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    int port = 0;
};

namespace {

class StubHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit StubHandler(StubHttpServer::Impl* impl) : m_impl(impl) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
        StubRequest r;
        r.method = req.getMethod();
        r.target = req.getURI();
        for (const auto& [name, value] : req) r.headers[name] = value;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(req.stream(), body);
        r.body = body.str();
        {
            std::lock_guard<std::mutex> lock(m_impl->mutex);
            m_impl->requests.push_back(r);
        }
        const StubResponse answer = m_impl->handler(r);
        if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
        resp.setStatus(Poco::Net::HTTPResponse::HTTPStatus(answer.status));
        resp.setContentType(answer.content_type);
        for (const auto& [name, value] : answer.headers) resp.set(name, value);
        resp.setContentLength(std::streamsize(answer.body.size()));
        resp.send().write(answer.body.data(), std::streamsize(answer.body.size()));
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

StubHttpServer::StubHttpServer(Handler handler) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    m_impl->port = socket.address().port();
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    params->setKeepAlive(false);
    m_impl->server = std::make_unique<Poco::Net::HTTPServer>(new StubFactory(m_impl.get()), socket, params);
    m_impl->server->start();
}

StubHttpServer::~StubHttpServer() { m_impl->server->stopAll(true); }

int StubHttpServer::Port() const { return m_impl->port; }

std::string StubHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::vector<StubRequest> StubHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

size_t StubHttpServer::CountRequests(const std::string& pathPrefix) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    size_t n = 0;
    for (const auto& r : m_impl->requests)
        if (r.target.compare(0, pathPrefix.size(), pathPrefix) == 0) ++n;
    return n;
}

} // namespace cw_test
