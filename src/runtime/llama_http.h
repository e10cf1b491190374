// The one way the runtime speaks HTTP to its own llama-server (readiness, slots, props,
// prewarm, the protocol probe). Every request carries the launch's key as a bearer token:
// the server is started with it in LLAMA_API_KEY and refuses requests without it, so no
// other program of this machine can use our server, and a server of another program on
// our port is told apart from ours. Any thread; nothing here logs (the key never reaches a
// log line or a file).
#pragma once

#include <memory>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

// Where one launch of our llama-server listens, and its key (empty: no Authorization
// header, as for a server that was started without one).
struct LlamaServerAddress {
    std::string base_url; // "http://127.0.0.1:" + port
    std::string api_key;

    bool operator==(const LlamaServerAddress&) const = default;
};

LlamaServerAddress LocalLlamaServerAddress(int port, const std::string& apiKey);

// A fresh per-launch key: 32 random bytes as 64 lower-case hex digits; empty when the
// system generator fails.
std::string NewLlamaServerKey();

// A session to the server's host and port with one time-out for connecting, sending and
// receiving. Another thread may shut its socket down to abort a request in flight.
std::shared_ptr<Poco::Net::HTTPClientSession> MakeLlamaSession(const LlamaServerAddress& server, int timeoutMs);

// One request on the session: GET, or POST with body as application/json. Returns the
// HTTP status with the body read whole. Network failures and aborts throw.
int SendLlamaRequest(Poco::Net::HTTPClientSession& session, const LlamaServerAddress& server,
                     const std::string& method, const std::string& pathAndQuery, const std::string& body,
                     std::string& response);
// The same on a session of its own.
int SendLlamaRequest(const LlamaServerAddress& server, const std::string& method, const std::string& pathAndQuery,
                     const std::string& body, int timeoutMs, std::string& response);
