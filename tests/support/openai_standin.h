// An OpenAI-compatible stand-in server on 127.0.0.1 (port 0) that replays scripted answers:
// Chat Completions and Responses event streams, error statuses, plain JSON bodies, delays
// before the header and between chunks, and connections that never answer. Requests and
// connection closes are recorded. Stopped and joined in the destructor, so a failing test
// still tears it down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cw_test {

struct StandInRequest {
    std::string method;
    std::string target; // path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (ASCII case ignored); empty when absent.
    std::string Header(const std::string& name) const;
};

struct StandInReply {
    int status = 200;
    std::string reason;                          // empty: the usual phrase for the status
    std::string contentType = "text/event-stream"; // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;             // written one after another
    // Chunked replies only: after `chunks`, each further chunk as it is sent, until it returns
    // false: a long stream made as it goes, never held whole.
    std::function<bool(std::string& chunk)> moreChunks;
    bool chunked = true;  // HTTP chunked framing, one HTTP chunk per entry; false: Content-Length
    int headerDelayMs = 0; // before the status line
    int chunkDelayMs = 0;  // before each chunk
    int chunkIntervalUs = 0; // paced stream: chunk i leaves i intervals after the first
    std::vector<std::pair<size_t, int>> pausesMs; // (chunk index, ms): a pause before that chunk
    bool neverAnswer = false;   // read the request, then wait for the client to go away
    bool dropBeforeEnd = false; // close without the terminating chunk
};

class OpenAiStandIn {
public:
    using Handler = std::function<StandInReply(const StandInRequest&)>;

    OpenAiStandIn();
    ~OpenAiStandIn();
    OpenAiStandIn(const OpenAiStandIn&) = delete;
    OpenAiStandIn& operator=(const OpenAiStandIn&) = delete;

    // Every request gets this reply (until replaced).
    void SetReply(StandInReply reply);
    void SetHandler(Handler handler);
    // Hang up as soon as a request's header has arrived, before reading its body.
    void SetHangUpBeforeBody(bool hangUp);

    int Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>"
    std::vector<StandInRequest> Requests() const;
    int Connections() const;
    int ClosedConnections() const;
    // Waits until n requests have arrived.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    // Waits until every accepted connection has been closed by the client.
    bool WaitAllClosed(std::chrono::milliseconds timeout) const;
    // When each chunk of the latest reply was handed to the socket.
    std::vector<std::chrono::steady_clock::time_point> ChunkTimes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Server-sent event framing.
std::string SseData(const std::string& json);                           // "data: <json>\n\n"
std::string SseEvent(const std::string& name, const std::string& json); // "event: <name>\ndata: ...\n\n"
std::string SseDone();                                                  // "data: [DONE]\n\n"

// A JSON string literal for text.
std::string JsonQuote(const std::string& text);

// Chat Completions chunks in the shape llama-server sends them (SSE-framed).
std::string ChatRoleChunk();
std::string ChatContentChunk(const std::string& text);
std::string ChatReasoningChunk(const std::string& text);
// What hosted models send when they decline: the answer in "refusal" instead of "content".
std::string ChatRefusalChunk(const std::string& text);
// A chunk around any "delta" object (JSON text), for shapes the helpers above do not cover.
std::string ChatDeltaChunk(const std::string& deltaJson);
std::string ChatFinishChunk(const std::string& reason);
// The separate "choices":[] chunk with usage (and llama.cpp timings) before [DONE].
std::string ChatUsageChunk(int promptTokens, int completionTokens, int cachedTokens, bool withTimings);
std::string ChatToolCallChunk(int index, const std::string& id, const std::string& name, const std::string& arguments);

} // namespace cw_test
