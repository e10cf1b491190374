/*
 * Sends requests to a llama-server and reads the answers whole. MakeLlamaSession turns an address
 * into a session with a time-out; one SendLlamaRequest does a single exchange on a given session,
 * the other makes a session just for its call. A caller that may have to abort needs the first
 * form, since only there does it hold the session.
 */
#include "runtime/llama_http.h"

#include "platform/random.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <cstdint>
#include <stdexcept>

LlamaServerAddress LocalLlamaServerAddress(int port, const std::string& apiKey) {
    return {"http://127.0.0.1:" + std::to_string(port), apiKey};
}

std::string NewLlamaServerKey() {
    unsigned char bytes[32];
    if (!cw_platform::FillRandomBytes(bytes, sizeof bytes)) return {};
    std::string key;
    key.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        // Two digits for each byte, high half first: 0xA7 gives "a7".
        key += "0123456789abcdef"[b >> 4];
        key += "0123456789abcdef"[b & 15];
    }
    return key;
}

std::shared_ptr<Poco::Net::HTTPClientSession> MakeLlamaSession(const LlamaServerAddress& server, int timeoutMs) {
    const Poco::URI uri(server.base_url);
    auto session = std::make_shared<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
    // Timespan counts microseconds. The value is widened first, as 3000000 ms times 1000 would
    // overflow an int.
    session->setTimeout(Poco::Timespan(int64_t(timeoutMs) * 1000));
    return session;
}

int SendLlamaRequest(Poco::Net::HTTPClientSession& session, const LlamaServerAddress& server,
                     const std::string& method, const std::string& pathAndQuery, const std::string& body,
                     std::string& response) {
    Poco::Net::HTTPRequest request(method, pathAndQuery, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!server.api_key.empty()) request.set("Authorization", "Bearer " + server.api_key);
    const bool post = method == Poco::Net::HTTPRequest::HTTP_POST;
    if (post) {
        request.setContentType("application/json");
        request.setContentLength(std::streamsize(body.size()));
        session.sendRequest(request) << body;
    } else {
        session.sendRequest(request);
    }
    Poco::Net::HTTPResponse reply;
    std::istream& in = session.receiveResponse(reply);
    response.clear();
    // A body of 10000 bytes comes as 8192 and 1808; the second read fails, but its count still has
    // to be appended.
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) response.append(buf, size_t(in.gcount()));
    // The stream turns an exception during a read into its bad state, so without this check a body
    // cut short would pass as whole.
    if (in.bad()) throw std::runtime_error("response body could not be read");
    return int(reply.getStatus());
}

int SendLlamaRequest(const LlamaServerAddress& server, const std::string& method, const std::string& pathAndQuery,
                     const std::string& body, int timeoutMs, std::string& response) {
    const auto session = MakeLlamaSession(server, timeoutMs);
    return SendLlamaRequest(*session, server, method, pathAndQuery, body, response);
}
