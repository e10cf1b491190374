/*
 * Runs an HTTP server on the loopback address that records requests and answers them from a fixed
 * reply or a handler, with delays and broken-off streams on demand. One thread accepts connections
 * and starts a thread for each, which reads a single request, stores it, answers it and waits for
 * the client to close. A mutex guards the requests, counters, reply and chunk times, and a
 * condition variable wakes tests waiting for a request or a close. The free functions at the end
 * build the server-sent events that go into a reply's chunks.
 */
#include "support/openai_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

namespace cw_test {

namespace {

using Clock = std::chrono::steady_clock;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

std::string ReasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Follows the closed choices array, hence the leading comma, and its last brace closes the whole
// object.
const char* const kChunkTail =
    R"(,"created":1797850207,"id":"chatcmpl-standin","model":"models/tiny.gguf","system_fingerprint":"b0-unknown","object":"chat.completion.chunk"})";

// Leaves the outer object, the choices array and the choice open: the caller adds the delta, then
// "}]" and kChunkTail.
const char* const kDeltaHead = R"({"choices":[{"finish_reason":null,"index":0,"delta":)";

std::string DeltaChunk(const std::string& delta) { return SseData(kDeltaHead + delta + "}]" + kChunkTail); }

} // namespace

// Header names match without regard to case. The first match wins, and a missing header gives an
// empty string.
std::string StandInRequest::Header(const std::string& name) const {
    const std::string want = Lower(name);
    for (const auto& [n, v] : headers) {
        if (Lower(n) == want) return v;
    }
    return {};
}

struct OpenAiStandIn::Impl {
    int listenFd = -1;
    int port = 0;
    // Atomic because the loops of every thread read it without the mutex.
    std::atomic<bool> stop{false};
    std::thread acceptThread;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<std::thread> connections;
    std::vector<StandInRequest> requests;
    int accepted = 0;
    // Equals accepted when no accepted connection is still being served.
    int closed = 0;
    // When set, it takes precedence over reply.
    Handler handler;
    StandInReply reply;
    std::atomic<bool> hangUpBeforeBody{false};
    std::vector<Clock::time_point> chunkTimes;

    // Waits up to ms for the client to close; true when it did (or the server stops).
    bool PeerClosedWithin(int fd, int ms) {
        // The deadline is fixed once, so bytes the client sends meanwhile are read and dropped
        // without prolonging the wait.
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!stop) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            // Waits at most 50 ms at a time so that a stop is noticed soon.
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
            if (rc > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // Zero is an orderly close and a negative result a broken connection; both count
                // as closed.
                if (n <= 0) return true;
            }
        }
        return true;
    }

    bool SendAll(int fd, std::string_view data, int flags = 0) {
        size_t sent = 0;
        while (sent < data.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error; without it SIGPIPE would end the test process.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | flags);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Collects bytes until the blank line, parses the head once, then goes on until the body is
    // complete. False means there is nothing to answer: the client closed, the server stops, the
    // bytes are not HTTP, or a hang-up was asked for.
    bool ReadRequest(int fd, StandInRequest& request) {
        std::string data;
        size_t headerEnd = std::string::npos;
        size_t bodyLength = 0;
        char buffer[8192];
        while (!stop) {
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    const std::string head = data.substr(0, headerEnd);
                    size_t lineEnd = head.find("\r\n");
                    const std::string first = head.substr(0, lineEnd);
                    const size_t s1 = first.find(' ');
                    const size_t s2 = first.find(' ', s1 + 1);
                    request.method = first.substr(0, s1);
                    // For "POST /v1/chat HTTP/1.1" the spaces are at 4 and 13, so the target is
                    // the 8 characters from 5.
                    request.target = first.substr(s1 + 1, s2 - s1 - 1);
                    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
                    while (pos < head.size()) {
                        size_t end = head.find("\r\n", pos);
                        // The last header line has no line end of its own, because head was cut
                        // just before the blank line.
                        if (end == std::string::npos) end = head.size();
                        const std::string line = head.substr(pos, end - pos);
                        const size_t colon = line.find(':');
                        if (colon != std::string::npos) {
                            std::string value = line.substr(colon + 1);
                            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                            request.headers.emplace_back(line.substr(0, colon), value);
                        }
                        pos = end + 2;
                    }
                    const std::string length = request.Header("Content-Length");
                    bodyLength = length.empty() ? 0 : std::stoul(length);
                    // Comes after the head is parsed and before the body is awaited. The request
                    // is not recorded, so WaitForRequests does not count it.
                    if (hangUpBeforeBody) return false;
                }
            }
            // Tested before the next read because head and body may arrive together. With the head
            // ending at 60 and a body of 10, 74 bytes are needed.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) {
                request.body = data.substr(headerEnd + 4, bodyLength);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<size_t>(n));
            // Not HTTP (a TLS client hello, say): close rather than wait for a request line.
            if (data[0] < 'A' || data[0] > 'Z') return false;
        }
        return false;
    }

    void Serve(int fd) {
        StandInRequest request;
        bool clientClosed = false;
        if (ReadRequest(fd, request)) {
            StandInReply r;
            Handler h;
            // Copied before the lock: a long body copied under it would hold every caller that
            // asks how many requests came (a benchmark's window among them).
            StandInRequest kept = request;
            {
                // Recording the request and choosing its reply under one lock means that a test
                // woken by this request can call SetReply for the next one without changing this
                // answer.
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(std::move(kept));
                h = handler;
                if (!h) r = reply;
            }
            cv.notify_all();
            // Runs without the mutex, so a handler may block or call Requests. Handlers of several
            // connections can run at the same time.
            if (h) r = h(request);
            clientClosed = Answer(fd, r);
        } else {
            clientClosed = true;
        }
        // Gives the client up to ten seconds to close first.
        if (!clientClosed) clientClosed = PeerClosedWithin(fd, 10000);
        ::close(fd);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted after the descriptor is closed, so WaitAllClosed cannot return before that.
            ++closed;
        }
        cv.notify_all();
    }

    // Writes the reply; true when the client closed the connection on the way.
    bool Answer(int fd, const StandInReply& r) {
        // Holds the connection open for up to an hour, or until the client closes or the server
        // stops.
        if (r.neverAnswer) return PeerClosedWithin(fd, 3600 * 1000);
        if (r.headerDelayMs > 0 && PeerClosedWithin(fd, r.headerDelayMs)) return true;
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                           (r.reason.empty() ? ReasonFor(r.status) : r.reason) + "\r\n";
        if (!r.contentType.empty()) head += "Content-Type: " + r.contentType + "\r\n";
        for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
        std::string whole;
        if (r.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // Content-Length has to be sent ahead of the body, so the chunks are joined first.
            for (const std::string& c : r.chunks) whole += c;
            head += "Content-Length: " + std::to_string(whole.size()) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (!SendAll(fd, head)) return true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Drops the times noted for an earlier reply, also when this one is not chunked.
            chunkTimes.clear();
        }
        // Chunk delays, pauses, pacing and dropBeforeEnd apply to chunked replies only.
        if (!r.chunked) return !SendAll(fd, whole);
        // Each chunk is due at a time counted from here, so slow sends do not add up: with an
        // interval of 2000 us, the chunk at index 4 is due after 8 ms, and a late one goes out at
        // once.
        const Clock::time_point paceStart = Clock::now();
        size_t index = 0;
        // False when the client closed the connection.
        auto send = [&](const std::string& c) {
            if (r.chunkDelayMs > 0 && PeerClosedWithin(fd, r.chunkDelayMs)) return false;
            for (const auto& [at, ms] : r.pausesMs) {
                if (at == index && PeerClosedWithin(fd, ms)) return false;
            }
            if (r.chunkIntervalUs > 0)
                std::this_thread::sleep_until(paceStart + std::chrono::microseconds(r.chunkIntervalUs) * index);
            // Counts empty chunks too, so the positions in pausesMs refer to the list as the test
            // wrote it.
            ++index;
            char size[32];
            // The size line is hexadecimal: 26 bytes give "1a".
            std::snprintf(size, sizeof size, "%zx\r\n", c.size());
            // A chunk of size zero would end the body, so an empty one sends nothing and only
            // takes up its delay and its index.
            if (c.empty()) return true;
            // MSG_MORE holds back the size line and the data until the closing line end, so that a
            // chunk is not sent as three small packets.
            if (!SendAll(fd, size, MSG_MORE) || !SendAll(fd, c, MSG_MORE) || !SendAll(fd, "\r\n")) return false;
            std::lock_guard<std::mutex> lock(mutex);
            chunkTimes.push_back(Clock::now());
            return true;
        };
        for (const std::string& c : r.chunks)
            if (!send(c)) return true;
        // moreChunks fills c and returns false to end the reply. It gets the same string each
        // time, still holding the previous chunk.
        for (std::string c; r.moreChunks && r.moreChunks(c);)
            if (!send(c)) return true;
        // Without this last chunk the client sees the stream end in the middle of the body, which
        // is what dropBeforeEnd is for.
        if (!r.dropBeforeEnd && !SendAll(fd, "0\r\n\r\n")) return true;
        ::shutdown(fd, SHUT_WR);
        return false;
    }

    void AcceptLoop() {
        while (!stop) {
            pollfd p{listenFd, POLLIN, 0};
            // A plain accept would block and not notice a stop.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            ++accepted;
            connections.emplace_back([this, fd] { Serve(fd); });
        }
    }
};

// Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
// listening before the constructor returns, so a client can connect at once.
OpenAiStandIn::OpenAiStandIn() : m_impl(std::make_unique<Impl>()) {
    m_impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_impl->listenFd, 64);
    socklen_t length = sizeof address;
    ::getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_impl->port = ntohs(address.sin_port);
    m_impl->acceptThread = std::thread([this] { m_impl->AcceptLoop(); });
}

// The accept thread is joined first, so that no connection is added after the list is taken.
OpenAiStandIn::~OpenAiStandIn() {
    m_impl->stop = true;
    m_impl->acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // The threads are joined outside the lock because Serve takes the same mutex before it
        // ends.
        threads.swap(m_impl->connections);
    }
    for (auto& t : threads) t.join();
    ::close(m_impl->listenFd);
}

void OpenAiStandIn::SetReply(StandInReply reply) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->reply = std::move(reply);
    // A handler left in place would hide the new reply.
    m_impl->handler = nullptr;
}

void OpenAiStandIn::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // An empty handler brings back the reply set last.
    m_impl->handler = std::move(handler);
}

void OpenAiStandIn::SetHangUpBeforeBody(bool hangUp) { m_impl->hangUpBeforeBody = hangUp; }

int OpenAiStandIn::Port() const { return m_impl->port; }

std::string OpenAiStandIn::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::vector<StandInRequest> OpenAiStandIn::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

int OpenAiStandIn::Connections() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->accepted;
}

int OpenAiStandIn::ClosedConnections() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->closed;
}

bool OpenAiStandIn::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // n counts all requests since the start, not those after this call.
    return m_impl->cv.wait_for(lock, timeout, [&] { return m_impl->requests.size() >= n; });
}

bool OpenAiStandIn::WaitAllClosed(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // Also true before the first connection, when both counts are 0; a test waits for its request
    // first.
    return m_impl->cv.wait_for(lock, timeout, [&] { return m_impl->closed == m_impl->accepted; });
}

std::vector<std::chrono::steady_clock::time_point> OpenAiStandIn::ChunkTimes() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->chunkTimes;
}

// The blank line ends the event, so json must not hold line breaks of its own.
std::string SseData(const std::string& json) { return "data: " + json + "\n\n"; }

std::string SseEvent(const std::string& name, const std::string& json) {
    return "event: " + name + "\ndata: " + json + "\n\n";
}

std::string SseDone() { return "data: [DONE]\n\n"; }

namespace {

void AppendJsonQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// A chunk whose delta is one text member, built in one string: the stand-in serves long
// replies from inside the process being measured, where a chain of copies each as long as
// the text would count against it.
std::string TextDeltaChunk(const char* key, const std::string& text) {
    std::string out;
    // Leaves an eighth for escapes and 256 bytes for the fixed parts: 800 bytes of text reserve
    // 1156. Text with more escapes still fits, at the cost of a reallocation.
    out.reserve(text.size() + text.size() / 8 + 256);
    out += "data: ";
    out += kDeltaHead;
    out += "{\"";
    out += key;
    out += "\":";
    AppendJsonQuoted(out, text);
    // Closes the delta, the choice and the choices array; the tail closes the rest.
    out += "}}]";
    out += kChunkTail;
    out += "\n\n";
    return out;
}

} // namespace

std::string JsonQuote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    AppendJsonQuoted(out, text);
    return out;
}

std::string ChatRoleChunk() { return DeltaChunk(R"({"role":"assistant","content":null})"); }

std::string ChatContentChunk(const std::string& text) { return TextDeltaChunk("content", text); }

std::string ChatReasoningChunk(const std::string& text) { return TextDeltaChunk("reasoning_content", text); }

std::string ChatRefusalChunk(const std::string& text) { return TextDeltaChunk("refusal", text); }

// The text goes in as it stands, so it must be a complete JSON value.
std::string ChatDeltaChunk(const std::string& deltaJson) { return DeltaChunk(deltaJson); }

std::string ChatFinishChunk(const std::string& reason) {
    return SseData(R"({"choices":[{"finish_reason":)" + JsonQuote(reason) + R"(,"index":0,"delta":{}}])" +
                   kChunkTail);
}

// The cached tokens are reported as part of the prompt and not added to the total: 12 prompt and 5
// completion tokens give 17. The timings are fixed numbers except for the cached and completion
// counts.
std::string ChatUsageChunk(int promptTokens, int completionTokens, int cachedTokens, bool withTimings) {
    std::string json = R"({"choices":[],"usage":{"completion_tokens":)" + std::to_string(completionTokens) +
                       R"(,"prompt_tokens":)" + std::to_string(promptTokens) + R"(,"total_tokens":)" +
                       std::to_string(promptTokens + completionTokens) +
                       R"(,"prompt_tokens_details":{"cached_tokens":)" + std::to_string(cachedTokens) + "}}";
    if (withTimings)
        json += R"(,"timings":{"cache_n":)" + std::to_string(cachedTokens) +
                R"(,"prompt_n":1,"prompt_ms":0.763,"prompt_per_token_ms":0.763,"prompt_per_second":1310.6,)"
                R"("predicted_n":)" +
                std::to_string(completionTokens) +
                R"(,"predicted_ms":2.405,"predicted_per_token_ms":0.4,"predicted_per_second":2494.8})";
    return SseData(json + kChunkTail);
}

// An empty id leaves out id and type, and an empty name leaves out the name, so a call can be
// streamed as a first chunk with both and later ones with only the index and more arguments.
std::string ChatToolCallChunk(int index, const std::string& id, const std::string& name, const std::string& arguments) {
    std::string call = R"({"index":)" + std::to_string(index);
    if (!id.empty()) call += ",\"id\":" + JsonQuote(id) + ",\"type\":\"function\"";
    call += ",\"function\":{";
    if (!name.empty()) call += "\"name\":" + JsonQuote(name) + ",";
    // The arguments are a string that holds JSON, so {"a":1} is sent as "{\"a\":1}".
    call += "\"arguments\":" + JsonQuote(arguments) + "}}";
    return DeltaChunk(R"({"tool_calls":[)" + call + "]}");
}

} // namespace cw_test
