/*
 * Fetches a URL over HTTP or HTTPS and returns the decoded body, following redirects hop by hop.
 * FetchUrlBody clears the outputs and hands them by reference to a Retrieval; its Run loop
 * resolves and checks each host, and Hop connects to the checked addresses, sends the request and
 * reads the answer. Failures end in one error string, which also tells an empty page from a failed
 * fetch. One time budget spans the hops, and the cancel flag is looked at between blocking steps,
 * while a socket shutdown wakes a step that is blocked.
 */
#include "tools/web/web_retrieval.h"

#include "app/text_utils.h"
#include "transport/tls_setup.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <memory>
#include <optional>

namespace {

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/137.0.0.0 Safari/537.36 Coralwing/0.1";
const char* const kAccept =
    "text/html, text/plain, application/xhtml+xml, application/json, application/xml, */*;q=0.8";

using Clock = std::chrono::steady_clock;

std::string ExceptionText(const Poco::Exception& e) {
    if (e.code() > 0)
        return FormatSystemError(e.code()) + " " + e.displayText();
    return e.displayText();
}

// Bytes that cannot stand in a request line are percent-encoded; the rest goes as written.
std::string RequestTarget(const FetchUrl& url) {
    static const char* const hex = "0123456789ABCDEF";
    std::string target;
    // Percent signs pass through, so escapes already present are not encoded twice: "/a b%20c"
    // goes out as "/a%20b%20c". Control bytes are encoded, so a line break in the URL cannot end
    // the request line.
    for (unsigned char c : url.path + url.extra) {
        if (c <= 0x20 || c >= 0x7F) {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        } else {
            target += static_cast<char>(c);
        }
    }
    return target.empty() ? "/" : target;
}

std::string HostHeader(const FetchUrl& url) {
    std::string host = BracketIpv6Host(url.host);
    // The port is left out only when it is the scheme's own: https with port 443 gives
    // "example.com", with port 8443 "example.com:8443".
    const bool defaultPort = (url.https && url.port == 443) || (!url.https && url.port == 80);
    if (!defaultPort)
        host += ":" + std::to_string(url.port);
    return host;
}

Poco::Net::SocketAddress ToSocketAddress(const cw_platform::ResolvedAddress& address, uint16_t port) {
    const Poco::Net::IPAddress ip(address.bytes.data(), address.family == AF_INET ? 4 : 16);
    return Poco::Net::SocketAddress(ip, port);
}

bool IsTestLoopback(const cw_platform::ResolvedAddress& a) {
    return a.family == AF_INET && a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1;
}

std::string AddressText(const cw_platform::ResolvedAddress& address) {
    const Poco::Net::IPAddress ip(address.bytes.data(), address.family == AF_INET ? 4 : 16);
    return ip.toString();
}

// Turns gzip or zlib data into the body, counting decoded bytes against the cap.
class Inflater {
public:
    // 15 is zlib's largest window, and adding 32 makes it detect a gzip or zlib header by itself,
    // so one setup serves both. A failed start is reported by the first Feed.
    Inflater() { m_ok = inflateInit2(&m_stream, 15 + 32) == Z_OK; }
    ~Inflater() {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False with error set when the data is damaged or the body passes the cap.
    bool Feed(const char* data, size_t size, std::string& body, std::string& error) {
        if (!m_ok) {
            error = "Read failed: could not start the decompressor.";
            return false;
        }
        if (m_ended)
            return true; // bytes after the end of the stream are ignored
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(size);
        char out[65536];
        // A full output buffer may mean that zlib still holds decoded bytes, so the loop goes on
        // without input until a round leaves room in the buffer.
        while (m_stream.avail_in > 0 || m_stream.avail_out == 0) {
            m_stream.next_out = reinterpret_cast<Bytef*>(out);
            m_stream.avail_out = sizeof out;
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            const size_t produced = sizeof out - m_stream.avail_out;
            // Checked before the append and on decoded bytes: a small body that expands hugely
            // stops here, at most 65536 bytes past the cap.
            if (body.size() + produced > kWebFetchBodyCap) {
                error = "Download exceeded the 10 MB webpage inspector limit.";
                return false;
            }
            body.append(out, produced);
            if (rc == Z_STREAM_END) {
                m_ended = true;
                return true;
            }
            if (rc == Z_BUF_ERROR && produced == 0)
                return true; // needs more input
            if (rc != Z_OK) {
                error =
                    "Read failed: the compressed body is damaged (zlib error " + std::to_string(rc) + ").";
                return false;
            }
        }
        return true;
    }
    bool Ended() const { return m_ended; }

private:
    z_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
};

// The declared Content-Length when it is digits only (saturating); nothing for another form.
std::optional<uint64_t> DeclaredLength(const Poco::Net::HTTPResponse& response) {
    const std::string declared = TrimAsciiSpace(response.get("Content-Length", ""));
    if (declared.empty() ||
        !std::all_of(declared.begin(), declared.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : declared) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The bound is value * 10 + digit <= UINT64_MAX solved for value, so the test itself
        // cannot overflow. A number too long for 64 bits sticks at UINT64_MAX and still compares
        // as over the cap, where wrapping round could have made it look small.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

std::string DeclaredLengthRefusal(uint64_t value) {
    return "Response declares Content-Length " + FormatFetchSize(value) +
           ", which exceeds the 10 MB webpage inspector limit.";
}

// Counts from its construction on the steady clock, so a change of the system time neither ends
// nor extends a fetch.
struct Budget {
    Clock::time_point start = Clock::now();
    int64_t budgetMs = 0;
    std::string message;
    int64_t RemainingMs() const {
        return budgetMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    bool UsedUp() const { return RemainingMs() <= 0; }
};

// What one hop ends with.
enum class HopEnd { Failed, Redirect, Done };

// The state of one fetch over its hops. The outputs are references to the caller's variables and
// are written as the fetch goes on, so after a failure status, type and URL still describe the
// last response head received. Meant for a single Run, since the budget starts with construction.
class Retrieval {
public:
    Retrieval(uint32_t timeoutMs, const WebFetchCancelFlag& cancel, uint32_t& status,
              std::string& contentType, std::string& finalUrl, std::string& error)
        : m_cancel(cancel), m_status(status), m_contentType(contentType), m_finalUrl(finalUrl),
          m_error(error) {
        // Each step gets its own ceiling within t, and the whole fetch gets four times t. With
        // 15000 that is 5000 ms to resolve and to connect, 10000 to send, 15000 for a receive and
        // 60000 in all; with 2000 each step has 2000 and the total is 8000.
        const uint32_t t = timeoutMs == 0 ? 15000 : std::min<uint32_t>(timeoutMs, 120000);
        m_resolveMs = static_cast<int>(std::min<uint32_t>(t, 5000));
        m_connectMs = static_cast<int>(std::min<uint32_t>(t, 5000));
        m_sendMs = static_cast<int>(std::min<uint32_t>(t, 10000));
        m_receiveMs = static_cast<int>(std::min<uint32_t>(t, 15000));
        m_budget.budgetMs = int64_t(4) * t;
        m_budget.message = "Web fetch exceeded its overall time budget (" +
                           std::to_string(4 * uint64_t(t) / 1000) +
                           "s); the server was responding too slowly.";
    }

    std::string Run(const FetchUrl& start) {
        FetchUrl current = start;
        std::vector<cw_platform::ResolvedAddress> addresses;
        // Set once a redirect target has been resolved below, so the loop does not look it up
        // again: Hop connects to the very addresses that passed the check.
        bool resolved = false;
        int redirects = 0;
        for (;;) {
            if (Cancelled())
                return Fail(kWebFetchCancelledText);
            if (m_budget.UsedUp())
                return Fail(m_budget.message);
            if (!resolved) {
                std::string refusal;
                if (!ResolveGuardedAddresses(current, m_resolveMs, m_cancel, addresses, refusal))
                    return Fail(Cancelled() ? kWebFetchCancelledText : refusal);
            }
            std::string body, location;
            const HopEnd end = Hop(current, addresses, body, location);
            if (end == HopEnd::Failed)
                return {};
            if (end == HopEnd::Done) {
                m_finalUrl = FormatFetchUrl(current);
                return body;
            }
            if (location.empty())
                return Fail("HTTP redirect did not include a Location header.");
            // Tested before the count goes up, so exactly kWebFetchMaxRedirects redirects are
            // followed and the next one fails.
            if (redirects == kWebFetchMaxRedirects)
                return Fail("Too many redirects while fetching webpage.");
            FetchUrl next;
            std::string refusal;
            // The reference is first joined to the current URL, then goes through the same parsing
            // and address check as a starting URL. Without this a redirect could lead to a host
            // that would be refused if asked for directly.
            if (!ParseFetchUrl(ResolveFetchUrl(current, location), next, refusal))
                return Fail("Redirect blocked: " + refusal);
            if (!ResolveGuardedAddresses(next, m_resolveMs, m_cancel, addresses, refusal))
                return Fail(Cancelled() ? kWebFetchCancelledText : "Redirect blocked: " + refusal);
            resolved = true;
            current = std::move(next);
            ++redirects;
        }
    }

private:
    bool Cancelled() const { return IsCancelRequested(m_cancel); }

    std::string Fail(const std::string& text) {
        m_error = text;
        return {};
    }

    HopEnd HopFail(const std::string& text) {
        // A shutdown by a cancel surfaces as an ordinary network error, so the flag is asked first
        // and its text replaces whatever the socket reported.
        m_error = Cancelled() ? kWebFetchCancelledText : text;
        return HopEnd::Failed;
    }

    // A receive time limit that never outlasts the budget.
    void LimitReceive(Poco::Net::StreamSocket& socket) {
        // With 15000 ms per receive and 4000 left in the budget, the limit is 4000. The floor of 1
        // matters because a time-out of zero means no limit on a socket; the factor 1000 below
        // turns milliseconds into Timespan's microseconds.
        const int64_t remaining =
            std::max<int64_t>(1, std::min<int64_t>(m_receiveMs, m_budget.RemainingMs()));
        socket.setReceiveTimeout(Poco::Timespan(remaining * 1000));
    }

    HopEnd Hop(const FetchUrl& url, const std::vector<cw_platform::ResolvedAddress>& addresses,
               std::string& body, std::string& location) {
        // The socket outlives its registration: a late cancel can only shut it down, and the
        // descriptor is closed here, by its owner.
        std::optional<Poco::Net::StreamSocket> socket;
        RequestAbortRegistration registration;
        std::string connectError = "no address to connect to";
        for (const cw_platform::ResolvedAddress& address : addresses) {
            if (address.family != AF_INET && address.family != AF_INET6)
                continue;
            if (cw_webfetch_testing::ResolverHookActive() && !IsTestLoopback(address)) {
                connectError = "test run, not connecting to " + AddressText(address);
                continue;
            }
            try {
                const Poco::Net::SocketAddress target = ToSocketAddress(address, url.port);
                socket.emplace(target.family());
                registration = RegisterRequestAbort(m_cancel, static_cast<int>(socket->impl()->sockfd()));
                // Registered first, then checked: a cancel sets the flag before it looks for a
                // socket, so it either finds this one or is seen here. The other order would leave
                // a gap in which a cancel is missed.
                if (Cancelled())
                    return HopFail(kWebFetchCancelledText);
                socket->connect(target, Poco::Timespan(int64_t(m_connectMs) * 1000));
                break;
            } catch (const Poco::Exception& e) {
                connectError = ExceptionText(e);
            } catch (const std::exception& e) {
                connectError = e.what();
            }
            // Reached only after a failed attempt, as success leaves the loop. The registration
            // ends before the socket is closed, so no cancel can hit a descriptor number that has
            // been given out again.
            registration.Release();
            socket.reset();
        }
        if (!socket)
            return HopFail("Connect failed: " + connectError);
        if (Cancelled())
            return HopFail(kWebFetchCancelledText);

        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        // Destroyed before the session, which closes the descriptor when it goes.
        struct ReleaseFirst {
            // Locals go in reverse order, so without this guard the session, declared after the
            // registration, would close the descriptor while a cancel could still find it.
            RequestAbortRegistration& registration;
            ~ReleaseFirst() { registration.Release(); }
        } releaseFirst{registration};
        try {
            socket->setSendTimeout(Poco::Timespan(int64_t(m_sendMs) * 1000));
            // Set before the handshake, which waits for the server too and must not block without
            // a limit.
            LimitReceive(*socket);
            if (url.https) {
                EnsureTlsInitialized();
                Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(
                    *socket, url.host, Poco::Net::SSLManager::instance().defaultClientContext());
                // A plain session over the secure socket: the HTTPS session would insist on
                // setting its port, which a connected session refuses.
                session = std::make_unique<Poco::Net::HTTPClientSession>(secure);
            } else {
                session = std::make_unique<Poco::Net::HTTPClientSession>(*socket);
            }
        } catch (const Poco::Exception& e) {
            return HopFail(m_budget.UsedUp() ? m_budget.message
                                             : "TLS handshake failed: " + ExceptionText(e));
        } catch (const std::exception& e) {
            return HopFail(std::string("TLS handshake failed: ") + e.what());
        }

        Poco::Net::HTTPResponse response;
        std::istream* in = nullptr;
        try {
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, RequestTarget(url),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("Host", HostHeader(url));
            request.set("User-Agent", kUserAgent);
            request.set("Accept", kAccept);
            request.set("Accept-Language", "en-US,en;q=0.9");
            // Names just the codings that ReadBody hands to the Inflater; a body in another coding
            // would be stored as received.
            request.set("Accept-Encoding", "gzip, deflate");
            session->sendRequest(request);
            // The handshake and the sending have used up time, so the limit is cut again to what
            // the budget still holds.
            LimitReceive(*socket);
            in = &session->receiveResponse(response);
        } catch (const Poco::Exception& e) {
            // A length too large for the network library to hold fails while the head is read.
            const auto declared = DeclaredLength(response);
            if (declared && *declared > kWebFetchBodyCap)
                return HopFail(DeclaredLengthRefusal(*declared));
            return HopFail(m_budget.UsedUp() ? m_budget.message : "HTTP request failed: " + ExceptionText(e));
        } catch (const std::exception& e) {
            return HopFail(std::string("HTTP request failed: ") + e.what());
        }
        if (Cancelled())
            return HopFail(kWebFetchCancelledText);

        m_status = static_cast<uint32_t>(response.getStatus());
        m_contentType = response.get("Content-Type", "");
        m_finalUrl = FormatFetchUrl(url);
        // A status from 300 to 399 counts as a redirect whatever its exact code, and its body is
        // left unread. Run deals with a missing Location.
        if (m_status >= 300 && m_status <= 399) {
            location = response.get("Location", "");
            return HopEnd::Redirect;
        }
        return ReadBody(*socket, response, *in, body) ? HopEnd::Done : HopEnd::Failed;
    }

    bool ReadBody(Poco::Net::StreamSocket& socket, const Poco::Net::HTTPResponse& response, std::istream& in,
                  std::string& body) {
        // A body declared too large is refused before any of it is read. Otherwise the length only
        // sizes the reserve, which this check bounds; the running cap below still applies, as a
        // compressed body can grow past its declared size.
        if (const auto declared = DeclaredLength(response)) {
            if (*declared > kWebFetchBodyCap) {
                m_error = DeclaredLengthRefusal(*declared);
                return false;
            }
            body.reserve(static_cast<size_t>(*declared));
        }

        const std::string encoding = ToLowerAscii(TrimAsciiSpace(response.get("Content-Encoding", "")));
        std::unique_ptr<Inflater> inflater;
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
            inflater = std::make_unique<Inflater>();

        char buffer[65536];
        try {
            // The stream would swallow a failed receive as a plain end; it must surface.
            in.exceptions(std::ios::badbit);
            for (;;) {
                if (Cancelled())
                    return BodyFail(kWebFetchCancelledText);
                if (m_budget.UsedUp())
                    return BodyFail(m_budget.message);
                LimitReceive(socket);
                // One byte blocks for at most one receive; what it buffered comes without waiting.
                in.read(buffer, 1);
                // At the end of the body the read sets eofbit and failbit but not badbit, so
                // nothing is thrown and the count is 0.
                std::streamsize got = in.gcount();
                if (got <= 0)
                    break;
                // Takes what is already buffered, at most 65535 bytes after the one read above.
                // Going round the loop after each piece lets cancel, budget and receive limit be
                // looked at again while a slow server trickles data.
                got += in.readsome(buffer + 1, sizeof buffer - 1);
                const size_t size = static_cast<size_t>(got);
                if (inflater) {
                    if (!inflater->Feed(buffer, size, body, m_error))
                        return BodyFail(m_error);
                } else {
                    if (body.size() + size > kWebFetchBodyCap)
                        return BodyFail("Download exceeded the 10 MB webpage inspector limit.");
                    body.append(buffer, size);
                }
            }
        } catch (const Poco::TimeoutException& e) {
            // LimitReceive shortens the wait to the rest of the budget, so a time-out here may be
            // the budget running out and is then reported as that.
            return BodyFail(m_budget.UsedUp() ? m_budget.message : "Read failed: " + ExceptionText(e));
        } catch (const Poco::Exception& e) {
            return BodyFail("Read failed: " + ExceptionText(e));
        } catch (const std::exception& e) {
            return BodyFail(std::string("Read failed: ") + e.what());
        }
        // A shutdown by Stop ends the stream like a closing server would.
        if (Cancelled())
            return BodyFail(kWebFetchCancelledText);
        return true;
    }

    bool BodyFail(const std::string& text) {
        m_error = Cancelled() ? kWebFetchCancelledText : text;
        return false;
    }

    const WebFetchCancelFlag& m_cancel;
    uint32_t& m_status;
    std::string& m_contentType;
    std::string& m_finalUrl;
    std::string& m_error;
    int m_resolveMs = 0, m_connectMs = 0, m_sendMs = 0, m_receiveMs = 0;
    Budget m_budget;
};

} // namespace

std::string FetchUrlBody(const FetchUrl& start, uint32_t timeoutMs, uint32_t& status,
                         std::string& contentType, std::string& finalUrl, std::string& error,
                         const WebFetchCancelFlag& cancelFlag) {
    status = 0;
    contentType.clear();
    finalUrl.clear();
    error.clear();
    if (IsCancelRequested(cancelFlag)) {
        error = kWebFetchCancelledText;
        return {};
    }
    try {
        Retrieval retrieval(timeoutMs, cancelFlag, status, contentType, finalUrl, error);
        std::string body = retrieval.Run(start);
        // Run returns an empty string both for a failure and for an empty page; the error text
        // decides which it was.
        if (!error.empty())
            return {};
        return body;
    } catch (const std::exception& e) {
        error = IsCancelRequested(cancelFlag) ? kWebFetchCancelledText
                                              : std::string("Web fetch failed: ") + e.what();
    } catch (...) {
        error = IsCancelRequested(cancelFlag) ? kWebFetchCancelledText : "Web fetch failed: unknown failure";
    }
    return {};
}

// Joins a reference, such as a Location value, to the URL it came from. Its first characters
// decide how much of the base it replaces: all of it, all after the scheme, the path, what follows
// the path, or just the last path segment. A blank reference gives an empty string.
std::string ResolveFetchUrl(const FetchUrl& base, const std::string& reference) {
    const std::string ref = TrimAsciiSpace(reference);
    if (ref.empty())
        return {};
    if (StartsWithAsciiNoCase(ref, "http://") || StartsWithAsciiNoCase(ref, "https://"))
        return ref;
    const std::string scheme = ToLowerAscii(base.scheme);
    std::string origin = scheme + "://" + BracketIpv6Host(base.host);
    const bool defaultPort = (scheme == "http" && base.port == 80) || (scheme == "https" && base.port == 443);
    if (!defaultPort && base.port != 0)
        origin += ":" + std::to_string(base.port);

    if (ref.rfind("//", 0) == 0)
        return scheme + ":" + ref;
    // A fragment alone points into the same document, so the base URL comes back without it.
    if (ref[0] == '#')
        return origin + base.path + base.extra;
    if (ref[0] == '?')
        return origin + base.path + ref;
    if (ref[0] == '/')
        return origin + ref;

    // Replaces what follows the base's last slash. From /a/b/c.html, "../x.png?v=1" merges to
    // /a/b/../x.png?v=1, folds to the segments a and x.png, and ends as /a/x.png?v=1.
    const size_t slash = base.path.rfind('/');
    std::string merged =
        (slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1)) + ref;
    std::string suffix;
    // Cut off before the folding, so that slashes and dots in a query such as ?u=../y stay as they
    // are.
    const size_t cut = merged.find_first_of("?#");
    if (cut != std::string::npos) {
        suffix = merged.substr(cut);
        merged.erase(cut);
    }
    std::vector<std::string> kept;
    size_t pos = 0;
    while (pos <= merged.size()) {
        size_t next = merged.find('/', pos);
        if (next == std::string::npos)
            next = merged.size();
        const std::string segment = merged.substr(pos, next - pos);
        if (segment == "..") {
            // A ".." above the root is dropped: /../x gives /x.
            if (!kept.empty())
                kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        pos = next + 1;
    }
    std::string joined = "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i)
            joined += "/";
        joined += kept[i];
    }
    // The folding skips empty segments and so loses a closing slash; it is put back here, and
    // docs/ stays docs/. The test on joined keeps a bare root from becoming "//".
    if (!merged.empty() && merged.back() == '/' && joined.back() != '/')
        joined += "/";
    return origin + joined + suffix;
}

std::string StripUtf8Bom(const std::string& text) {
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return text.substr(3);
    return text;
}

std::string FormatFetchSize(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const uint64_t unit = bytes < 1048576 ? 1024 : 1048576;
    // Integer arithmetic: the text never depends on the locale's decimal mark.
    uint64_t whole = bytes / unit;
    // Adding half a unit rounds to the nearest tenth: 1536 bytes give (5120 + 512) / 1024 = 5, so
    // "1.5 KB". For 2047 the result is 10, which carries into the whole number as "2.0 KB". The
    // unit is chosen before the rounding, so 1048575 gives "1024.0 KB".
    uint64_t tenths = ((bytes % unit) * 10 + unit / 2) / unit;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return std::to_string(whole) + "." + std::to_string(tenths) + (unit == 1024 ? " KB" : " MB");
}
