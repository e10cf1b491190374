/*
 * Supplies the building blocks of a sign-in: a blocking HTTP call, form and query coding, random
 * identifiers, tolerant JSON reading and time arithmetic. The functions share no state of their
 * own here. Data from outside is read leniently, with a fallback or empty result for malformed
 * input, while failing random numbers throw. A typical path is EncodeForm for the body,
 * SendHttpRequest to send it, then ParseOAuthError and IsDeadRefreshTokenError to judge a refusal.
 */
#include "connections/signin_helpers.h"

#include "app/text_utils.h"

#include "app/atomic_file.h"
#include "app/sha256.h"
#include "app/json_helpers.h"
#include "transport/tls_setup.h"
#include "platform/random.h"

#include <wx/string.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <chrono>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace cw_chatgpt {

// Sends one request and waits for the answer; redirects are not followed. An HTTP status such as
// 400 is not an error here: status and body come back, so the caller can read the reason.
// Transport failures set the error text instead. The body and contentType arguments matter for
// POST alone.
HttpResult SendHttpRequest(const std::string& method, const std::string& url, const std::string& contentType,
                           const std::string& body, const FormFields& headers) {
    HttpResult result;
    try {
        Poco::URI uri(url);
        // Poco lower-cases the scheme, so "HTTPS://" is TLS as well.
        const std::string scheme = uri.getScheme();
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (scheme == "https") {
            // Has to come before the HTTPS session is created, because that session relies on the
            // TLS set-up of the process.
            EnsureTlsInitialized();
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort());
        } else if (scheme == "http") {
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        } else {
            result.error = "unsupported address";
            return result;
        }
        // Twenty seconds for each network wait, not for the whole exchange; a server that keeps
        // sending slowly can take longer.
        session->setTimeout(Poco::Timespan(20, 0));
        std::string target = uri.getPathAndQuery();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("User-Agent", "Coralwing/1.0");
        request.set("Accept", "application/json");
        // Applied after the two defaults, so a caller can replace User-Agent or Accept.
        for (const auto& [name, value] : headers) request.set(name, value);
        if (method == Poco::Net::HTTPRequest::HTTP_POST) {
            request.setContentType(contentType);
            request.setContentLength(std::streamsize(body.size()));
            std::ostream& out = session->sendRequest(request);
            out.write(body.data(), std::streamsize(body.size()));
        } else {
            session->sendRequest(request);
        }
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        result.status = int(response.getStatus());
        char buf[8192];
        // The limit is tested before each read, so the last block can carry the body past it by
        // less than one buffer.
        while (in.good() && result.body.size() < kMaxHttpBodyBytes) {
            in.read(buf, sizeof buf);
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            result.body.append(buf, size_t(n));
        }
    } catch (const Poco::Exception& e) {
        // Drops a status or partial body received before the failure, so a broken transfer does
        // not look like an answer.
        result = HttpResult{};
        result.error = e.displayText();
    } catch (const std::exception& e) {
        result = HttpResult{};
        result.error = e.what();
    }
    return result;
}

// Keeps letters, digits and "-._~" and writes every other byte as "%" with two hex digits: a space
// becomes "%20" and "/" becomes "%2F". It works on bytes, so a UTF-8 character gives several
// groups.
std::string PercentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that bytes from 128 up give a valid index into the hex digits.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string EncodeForm(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return out;
}

// Reverses form coding: "a+b%2Fc" gives "a b/c". A "%" without two hex digits behind it, as in
// "%zz" or a final "%2", stays as it is.
std::string FormDecode(const std::string& component) {
    std::string out;
    out.reserve(component.size());
    for (size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < component.size() && HexDigitValue(component[i + 1]) >= 0 && HexDigitValue(component[i + 2]) >= 0) {
            out += char(HexDigitValue(component[i + 1]) * 16 + HexDigitValue(component[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at "&" and at the first "=" before decoding, so a coded "%26" or "%3D" inside a value
// does not split it. Empty pieces are skipped and a name without "=" gets an empty value: "a=1&&b"
// gives a as "1" and b as "".
QueryParams ParseQueryString(const std::string& query) {
    QueryParams params;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            const std::string name = FormDecode(piece.substr(0, eq));
            const std::string value = eq == std::string::npos ? std::string() : FormDecode(piece.substr(eq + 1));
            params.emplace(name, value);
        }
        start = end + 1;
    }
    return params;
}

// Throws when the generator fails, so no caller goes on with zero bytes as if they were random.
std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 && !cw_platform::FillRandomBytes(bytes.data(), count))
        throw std::runtime_error("The system random number generator failed.");
    return bytes;
}

std::string RandomUrlToken() {
    const std::string bytes = RandomBytes(32);
    return Base64UrlEncode(bytes.data(), bytes.size());
}

// Makes a random version 4 UUID in URN form, 45 characters long.
std::string NewHostId() {
    std::string b = RandomBytes(16);
    // Puts version 4 in the upper half of byte 6 and the variant bits 10 at the top of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    b[6] = char((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = char((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out = "urn:uuid:";
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const unsigned char c = static_cast<unsigned char>(b[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Matches whole words between single spaces, with case: "openid email" contains "email" but not
// "mail".
bool ScopeListContains(const std::string& list, const std::string& word) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(' ', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
        start = end + 1;
    }
    return false;
}

// Accepts integers, decimal fractions and strings made of digits alone. Absent, null, boolean,
// out-of-range or unreadable values give the fallback, as do the strings "-5" and "1.5". Nothing
// is thrown.
int64_t JsonGetInt64(const Poco::JSON::Object::Ptr& object, const std::string& name, int64_t fallback) {
    try {
        if (!object || !object->has(name)) return fallback;
        const Poco::Dynamic::Var v = object->get(name);
        // Booleans are turned away before the integer test, so true does not come out as 1.
        if (v.isEmpty() || v.isBoolean()) return fallback;
        if (v.isString()) {
            const std::string s = v.extract<std::string>();
            if (s.empty()) return fallback;
            int64_t value = 0;
            for (char c : s) {
                if (c < '0' || c > '9') return fallback;
                const int digit = c - '0';
                // Checks before multiplying, so the sum cannot overflow: after 922337203685477580
                // a digit 7 still fits and gives the maximum, while an 8 returns the fallback.
                if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return fallback;
                value = value * 10 + digit;
            }
            return value;
        }
        if (v.isInteger()) {
            if (!v.isSigned()) {
                const uint64_t u = v.convert<uint64_t>();
                return u > uint64_t(std::numeric_limits<int64_t>::max()) ? fallback : int64_t(u);
            }
            return v.convert<int64_t>();
        }
        if (v.isNumeric()) {
            const double d = v.convert<double>();
            // Out of range (or NaN) is no time we can use.
            if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
            // The fraction is cut off, so 12.9 gives 12. The range test must come first, because
            // converting a double that does not fit is undefined in C++.
            return int64_t(d);
        }
    } catch (...) {
    }
    return fallback;
}

// Reads two shapes: {"error":"invalid_grant","error_description":"..."} and
// {"error":{"code":"...","message":"..."}}, where "type" stands in for a missing code. A body that
// is no JSON object leaves both outputs empty.
void ParseOAuthError(const std::string& body, std::string& code, std::string& description) {
    code.clear();
    description.clear();
    const Poco::JSON::Object::Ptr root = ParseJsonObject(body);
    if (!root) return;
    code = JsonGetString(root, "error");
    description = JsonGetString(root, "error_description");
    if (code.empty()) {
        Poco::JSON::Object::Ptr inner;
        try {
            inner = root->getObject("error");
        } catch (...) {
        }
        if (inner) {
            code = JsonGetString(inner, "code");
            if (code.empty()) code = JsonGetString(inner, "type");
            description = JsonGetString(inner, "message");
        }
    }
    if (description.size() > 300) description.resize(300);
}

bool IsDeadRefreshTokenError(const std::string& code) {
    return code == "invalid_grant" || code == "invalid_refresh_token" || code == "token_expired" ||
           code == "refresh_token_expired" || code == "refresh_token_invalidated" || code == "refresh_token_reused";
}

// Values above 100000000000 are taken as milliseconds: 1700000000000 becomes 1700000000, while
// 1700000000 stays. As seconds, that limit lies beyond the year 5000.
int64_t NormalizeEpochSeconds(int64_t t) { return t > 100000000000LL ? t / 1000 : t; }

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// Wall-clock time since the Unix epoch, so it can jump when the system clock is set.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    return ReadWholeFile(wxString::FromUTF8(path), bytes);
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes) {
    return WriteFileAtomically(wxString::FromUTF8(path), bytes);
}

// Escapes in a single pass, so the "&" of an entity just written is not escaped again. Single
// quotes pass unchanged, so an attribute that holds the result must use double quotes.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace cw_chatgpt
