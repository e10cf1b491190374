// A loopback HTTP server for the web fetch tests that writes its answers byte by byte, so a
// test can send chunked, compressed, trickled or endless bodies. Plain or TLS, on 127.0.0.1
// port 0; it counts every connection it accepts. Stopped and joined in the destructor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Poco::Net {
class StreamSocket;
}

namespace cw_test {

class RawHttpServer {
public:
    // Called on a connection thread with the request head (request line and headers); the
    // handler writes the whole answer. stop turns true when the server is being destroyed.
    using Handler = std::function<void(Poco::Net::StreamSocket& socket, const std::string& head,
                                       const std::atomic<bool>& stop)>;
    explicit RawHttpServer(Handler handler);
    RawHttpServer(Handler handler, const std::string& certFile, const std::string& keyFile);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>" (https for TLS)
    int Connections() const;     // accepted so far, answered or not
    std::vector<std::string> Heads() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Writes all of text; false when the peer has gone.
bool SendAll(Poco::Net::StreamSocket& socket, const std::string& text);
// The path of a request head ("GET /a?b HTTP/1.1" gives "/a?b").
std::string RequestPath(const std::string& head);
// A complete answer with Content-Length.
std::string HttpAnswer(int status, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders = "");

} // namespace cw_test
