// A scripted HTTP server on 127.0.0.1 (port 0) for tests: every request goes to one
// handler, which returns the answer. Requests are also recorded. Stopped and joined in
// the destructor, so a failing test still tears it down.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cw_test {

struct StubRequest {
    std::string method;
    std::string target; // path and query
    std::string body;
    std::map<std::string, std::string> headers;
};

struct StubResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    int delay_ms = 0; // wait before answering
    std::vector<std::pair<std::string, std::string>> headers;
    // The Content-Length sent: -2 the body's size, -1 none (the body then ends when the
    // connection closes), anything else that value whatever is written.
    long long content_length = -2;
    // Streams the body instead of `body` (large or slow bodies); stop when the stream fails,
    // the client has gone.
    std::function<void(std::ostream&)> writer;
    // Writes the whole response, status line and headers included, straight onto the
    // connection (framing of its own: a chunked body cut short, more bytes than announced);
    // the connection is closed cleanly when it returns. The fields above are then unused.
    std::function<void(std::ostream&)> raw;
};

inline StubResponse Reply(int status, std::string contentType, std::string body) {
    StubResponse r;
    r.status = status;
    r.content_type = std::move(contentType);
    r.body = std::move(body);
    return r;
}

// A body writer for StubResponse::writer: total bytes beginning with "GGUF", written in pieces
// of chunkBytes and flushed, with a pause of pauseMs after each; it stops once the client has
// gone.
std::function<void(std::ostream&)> StreamGgufBody(unsigned long long total, int pauseMs = 0,
                                                  size_t chunkBytes = 65536);

class StubHttpServer {
public:
    using Handler = std::function<StubResponse(const StubRequest&)>;
    explicit StubHttpServer(Handler handler);
    // An HTTPS server with the given PEM certificate and key.
    StubHttpServer(Handler handler, const std::string& certFile, const std::string& keyFile);
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    int Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>" (https for a TLS server)
    std::vector<StubRequest> Requests() const;
    size_t CountRequests(const std::string& pathPrefix) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace cw_test
