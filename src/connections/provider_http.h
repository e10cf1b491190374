// One request of the connection probes (catalogue, key check, server settings, connection
// test) with Poco's HTTP client: no redirects, no retries, a bounded body. Any thread; each
// call opens and closes its own session.
#pragma once

#include <Poco/JSON/Object.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProviderHttpRequest {
    std::string method = "GET";
    std::string url;
    // Set in this order, each replacing an earlier one of the same name; an empty name is
    // skipped. With a body its length is set last, so no header can change the framing.
    HeaderList headers;
    std::string body;
    bool hasBody = false;
    bool plainHttpOnly = false; // never TLS, whatever the scheme says
    int timeoutSeconds = 15;
    size_t readPiece = 8192;
    size_t reserve = 0;
    size_t bodyLimit = 4194304; // reading stops once the body reaches this size
};

struct ProviderHttpReply {
    int status = 0;
    std::string reason;
    std::string body;
};

// The headers of a probe: "User-Agent" "Coralwing/1.0" and "Accept" "application/json", then
// more (in order), the authorisation (none for an empty name), then the connection's extra ones.
HeaderList ProbeHeaders(const HeaderList& more, const std::string& authHeaderName,
                        const std::string& authHeaderValue, const HeaderList& extraHeaders);

// Sends the request and reads the answer into reply. Throws on any failure before or while
// reading (address, connection, TLS, time-out, a header holding a line break); reply keeps the
// status once one was received.
void SendProviderRequest(const ProviderHttpRequest& request, ProviderHttpReply& reply);

// The JSON object of a reply body; null when the root is anything else (Poco cannot even
// parse some scalar roots). Throws the parser's error for a body that begins like an object.
Poco::JSON::Object::Ptr ParseReplyObject(const std::string& body);

// The text of a caught exception: Poco's display text, else what().
std::string ExceptionText(const std::exception& e);
