/*
 * Sends one HTTP or HTTPS request and reads the reply into memory up to a limit. ProbeHeaders
 * builds the header list, SendProviderRequest checks it, opens a session and fills the reply, and
 * ParseReplyObject turns the body into JSON. Failures travel as exceptions, which ExceptionText
 * makes readable. No state is kept here between calls.
 */
#include "connections/provider_http.h"

#include "app/ascii_text.h"
#include "transport/tls_setup.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <memory>
#include <stdexcept>

namespace {

} // namespace

HeaderList ProbeHeaders(const HeaderList& more, const std::string& authHeaderName,
                        const std::string& authHeaderValue, const HeaderList& extraHeaders) {
    HeaderList headers = {{"User-Agent", "Coralwing/1.0"}, {"Accept", "application/json"}};
    headers.insert(headers.end(), more.begin(), more.end());
    if (!authHeaderName.empty())
        headers.emplace_back(authHeaderName, authHeaderValue);
    // The extra headers come last, so one of the same name replaces a default or the authorisation
    // when the request is built.
    headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
    return headers;
}

void SendProviderRequest(const ProviderHttpRequest& request, ProviderHttpReply& reply) {
    // Clearing first keeps the status of an earlier request from being taken for this one's if
    // sending fails.
    reply = ProviderHttpReply{};
    // A line break in a header would split the request; nothing is sent then.
    for (const auto& [name, value] : request.headers) {
        if (!name.empty() && (HasLineBreak(name) || HasLineBreak(value))) {
            std::string shown = name;
            for (char& c : shown)
                if (c == '\r' || c == '\n')
                    c = ' ';
            throw std::runtime_error("The connection's header \"" + shown +
                                     "\" contains a line break. No request was sent.");
        }
    }

    const Poco::URI uri(request.url);
    const bool tls = !request.plainHttpOnly && uri.getScheme() == "https";
    // getSpecifiedPort gives 0 when the URL names no port. The default then follows the tls flag
    // rather than the scheme: an https URL with plainHttpOnly goes to port 80.
    unsigned short port = uri.getSpecifiedPort();
    if (port == 0)
        port = tls ? 443 : 80;

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (tls) {
        EnsureTlsInitialized();
        session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), port);
    } else {
        session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), port);
    }
    // The time-out applies to each socket operation, not to the call as a whole, so a slowly
    // dripping reply can take longer.
    session->setTimeout(Poco::Timespan(request.timeoutSeconds, 0));

    const std::string pathAndQuery = uri.getPathAndQuery();
    const std::string target = pathAndQuery.empty() ? std::string(1, '/') : pathAndQuery;
    Poco::Net::HTTPRequest http(request.method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : request.headers)
        if (!name.empty())
            http.set(name, value);
    if (request.hasBody) {
        http.setContentLength(std::streamsize(request.body.size()));
        std::ostream& out = session->sendRequest(http);
        out.write(request.body.data(), std::streamsize(request.body.size()));
    } else {
        session->sendRequest(http);
    }

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    // Stored before the body is read, so the status survives a failure while reading.
    reply.status = int(response.getStatus());
    reply.reason = response.getReason();
    if (request.reserve)
        reply.body.reserve(request.reserve);
    std::string piece(request.readPiece, '\0');
    // The limit is tested between pieces, so the body can pass it by less than one piece: with a
    // limit of 10000 and pieces of 8192, up to 16384 bytes are kept.
    while (in.good() && reply.body.size() < request.bodyLimit) {
        in.read(piece.data(), std::streamsize(piece.size()));
        // The last read usually comes up short and sets the stream's fail bit, yet its bytes
        // count; hence gcount is used and not the stream state.
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        reply.body.append(piece.data(), size_t(n));
    }
}

Poco::JSON::Object::Ptr ParseReplyObject(const std::string& body) {
    Poco::Dynamic::Var parsed;
    try {
        parsed = Poco::JSON::Parser().parse(body);
    } catch (...) {
        // The first non-blank character sorts the failures: a cut-off {"a": is rethrown as a
        // broken object, while plain text or an empty body gives null.
        const size_t first = body.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && body[first] == '{')
            throw;
        return nullptr;
    }
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
        return nullptr;
    return parsed.extract<Poco::JSON::Object::Ptr>();
}

std::string ExceptionText(const std::exception& e) {
    // what() of a Poco exception gives only the kind of error; displayText adds the message.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e))
        return poco->displayText();
    return e.what();
}
