/*
 * Decides whether a URL may be fetched: the text is split into a FetchUrl, the host is resolved,
 * and one address in a blocked range refuses the whole host. ParseFetchUrl leaves the splitting to
 * CrackUrl, and CheckHost sends each IPv4 or IPv6 address to its range check. Mind the return
 * values: the parse and check functions return true for success, the IsBlocked functions and
 * IsFetchHostBlocked return true for refusal. The only shared state is the pair of test settings,
 * guarded by one mutex.
 */
#include "tools/web/web_fetch_guard.h"

#include "app/text_utils.h"
#include "tools/web/web_fetch_result.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>

namespace {

constexpr int kDefaultResolveTimeoutMs = 5000;
const char* const kSchemeRefusal = "Only http:// and https:// URLs are supported. Local files, data URLs, "
                                   "JavaScript URLs, and other schemes "
                                   "are blocked.";

std::mutex g_testingMutex;
cw_webfetch_testing::ResolverHook g_resolverHook;
uint16_t g_exemptPort = 0;

// Returns a copy, so the hook runs without the mutex held: it may call the setters itself, and
// replacing it meanwhile does not destroy the one in use.
cw_webfetch_testing::ResolverHook CurrentHook() {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    return g_resolverHook;
}

uint16_t ExemptPort() {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    return g_exemptPort;
}

bool IsSpaceOrControl(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Code points of CP1252's 0x80..0x9F; the five unassigned bytes map to the C1 controls.
constexpr char32_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII only and without "%", so host names are never percent-decoded and an international name
// has to arrive in its "xn--" form.
bool IsHostNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsIpv6LiteralChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool CrackFailure(std::string& error, const char* why) {
    error = std::string("Could not parse URL (") + why + ").";
    return false;
}

// Splits scheme://[userinfo@]host[:port][path][?query][#fragment]. The user name and
// password are skipped, never kept.
bool CrackUrl(const std::string& text, FetchUrl& url, std::string& error) {
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return CrackFailure(error, "no scheme");
    url.scheme = text.substr(0, schemeEnd);
    const size_t authorityStart = schemeEnd + 3;
    // The authority ends at the first of these characters, so an "@" or ":" in the path or query
    // cannot affect the host or port.
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = text.size();
    std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);

    std::string portText;
    bool hasPort = false;
    // Brackets need their own branch because the colons inside would otherwise be taken for the
    // port separator.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return CrackFailure(error, "unclosed IPv6 address");
        // Stored without brackets; BracketIpv6Host puts them back when the URL is formatted.
        url.host = authority.substr(1, close - 1);
        for (unsigned char c : url.host)
            if (!IsIpv6LiteralChar(c))
                return CrackFailure(error, "invalid IPv6 address");
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return CrackFailure(error, "invalid text after the IPv6 address");
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails later: "::1" gives an empty host and the port
        // text ":1", which is not a number.
        const size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        for (unsigned char c : url.host)
            if (!IsHostNameChar(c))
                return CrackFailure(error, "invalid host name");
    }

    const bool https = ToLowerAscii(url.scheme) == "https";
    // Any scheme but https gets 80 here; ParseFetchUrl refuses the ones that are not http.
    url.port = https ? 443 : 80;
    if (hasPort && !portText.empty()) {
        // Five digits reach at most 99999, so the sum below cannot overflow. The price is that
        // "000080" is refused.
        if (portText.size() > 5)
            return CrackFailure(error, "invalid port");
        unsigned value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9')
                return CrackFailure(error, "invalid port");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535)
            return CrackFailure(error, "invalid port");
        url.port = static_cast<uint16_t>(value);
    }

    const std::string rest = text.substr(authorityEnd);
    const size_t query = rest.find_first_of("?#");
    url.path = rest.substr(0, query);
    url.extra.clear();
    // "/a?b=1#c" gives path "/a" and extra "?b=1". The fragment is dropped, and a "?" behind a "#"
    // belongs to it. Without a "#" the count is huge and substr clips it to the end.
    if (query != std::string::npos && rest[query] == '?')
        url.extra = rest.substr(query, rest.find('#', query) - query);
    return true;
}

// Returns true for "blocked", the opposite of CrackFailure, so a range check can return it
// directly.
bool Refuse(std::string& error, const char* what) {
    error = std::string(what) + " blocked by the webpage inspector guardrail.";
    return true;
}

bool IsExemptForTesting(const cw_platform::ResolvedAddress& address, uint16_t port) {
    const uint16_t exempt = ExemptPort();
    return exempt != 0 && port == exempt && address.family == AF_INET && address.bytes[0] == 127 &&
           address.bytes[1] == 0 && address.bytes[2] == 0 && address.bytes[3] == 1;
}

int ResolveWithHook(const cw_webfetch_testing::ResolverHook& hook, const std::string& host,
                    std::vector<cw_platform::ResolvedAddress>& out) {
    std::vector<std::string> texts;
    // A hook that returns false stands for a name that does not exist.
    if (!hook(host, texts))
        return EAI_NONAME;
    for (const std::string& text : texts) {
        cw_platform::ResolvedAddress address;
        if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
            address.family = AF_INET;
        } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
            address.family = AF_INET6;
        }
        out.push_back(address); // an unreadable answer stays as an entry without an address
    }
    return 0;
}

// The host check proper, on the host after its brackets are gone.
bool CheckHost(const std::string& rawHost, uint16_t port, int timeoutMs, const WebFetchCancelFlag& cancel,
               std::vector<cw_platform::ResolvedAddress>& addresses, std::string& error) {
    // Cleared first and filled only at the very end, so a refusal leaves the caller with no
    // addresses.
    addresses.clear();
    std::string host = rawHost;
    // CrackUrl has removed the brackets already; this serves hosts handed directly to
    // IsFetchHostBlocked.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string lower = ToLowerAscii(host);
    if (lower.empty()) {
        error = "URL host is empty.";
        return false;
    }
    // Refused by name, before any lookup. Other names that lead to the local machine are caught by
    // their addresses below. The trailing dot is the fully qualified spelling.
    if (lower == "localhost" || lower == "localhost.") {
        error = "localhost is blocked by the webpage inspector guardrail.";
        return false;
    }

    std::vector<cw_platform::ResolvedAddress> list;
    int code = 0;
    const auto hook = CurrentHook();
    if (hook) {
        // Numeric hosts bypass the hook, so a test cannot remap a literal address.
        if (!cw_platform::ParseNumericHost(host, list))
            code = ResolveWithHook(hook, host, list);
    } else {
        code = cw_platform::ResolveHostAddresses(
            host, timeoutMs, [&cancel] { return IsCancelRequested(cancel); }, list);
    }
    // The flag is read again after the lookup, so a cancel that arrives meanwhile wins over both a
    // result and a resolver error.
    if (code == cw_platform::kResolveCancelled || IsCancelRequested(cancel)) {
        error = kWebFetchCancelledText;
        return false;
    }
    // Success with an empty list is treated as a failure and reported as EAI_NODATA; otherwise the
    // loop below would have nothing to refuse.
    if (code != 0 || list.empty()) {
        error = "Could not resolve host for webpage guardrail validation: " +
                cw_platform::ResolverErrorText(code != 0 ? code : EAI_NODATA);
        return false;
    }
    for (const cw_platform::ResolvedAddress& address : list) {
        if (address.family == AF_INET) {
            const uint32_t value = (uint32_t(address.bytes[0]) << 24) | (uint32_t(address.bytes[1]) << 16) |
                                   (uint32_t(address.bytes[2]) << 8) | uint32_t(address.bytes[3]);
            if (!IsExemptForTesting(address, port) && IsBlockedIpv4(value, error))
                return false;
        } else if (address.family == AF_INET6) {
            if (IsBlockedIpv6(address.bytes, error))
                return false;
        } else {
            error = "Resolved host address was empty.";
            return false;
        }
    }
    addresses = std::move(list);
    return true;
}

// Judges the IPv4 address embedded in an IPv6 one, starting at byte at: 2 for 6to4, 12 for the
// forms that carry it at the end.
bool Ipv4Verdict(const std::array<uint8_t, 16>& b, size_t at, std::string& error) {
    const uint32_t value = (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) |
                           (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
    return IsBlockedIpv4(value, error);
}

} // namespace

std::string TrimAsciiSpace(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpaceOrControl(text[begin]))
        ++begin;
    while (end > begin && IsSpaceOrControl(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool IsValidUtf8(const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        size_t skip = 0;
        const size_t length = Utf8SequenceLength(text, pos, skip);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

// Valid UTF-8 comes back unchanged. Otherwise every byte is read as one CP1252 character, so 0x80
// becomes U+20AC and 0xE9 becomes U+00E9; UTF-8 sequences mixed into such text are not recognised.
std::string Utf8OrAnsiToUtf8(const std::string& text) {
    if (IsValidUtf8(text))
        return text;
    std::wstring wide;
    wide.reserve(text.size());
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    return WideToUtf8(wide);
}

std::string FormatSystemError(int code) {
    return cw_platform::SystemErrorText(code);
}

// A colon marks an IPv6 address, since host names cannot contain one. A host already in brackets
// is returned as it is, so calling this twice does no harm.
std::string BracketIpv6Host(const std::string& host) {
    if (host.find(':') == std::string::npos)
        return host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host;
    return "[" + host + "]";
}

std::string FormatFetchUrl(const FetchUrl& url) {
    const std::string scheme = ToLowerAscii(url.scheme);
    std::string text = scheme + "://" + BracketIpv6Host(url.host);
    const bool defaultPort = (scheme == "http" && url.port == 80) || (scheme == "https" && url.port == 443);
    if (!defaultPort && url.port != 0)
        text += ":" + std::to_string(url.port);
    text += url.path.empty() ? "/" : url.path;
    text += url.extra;
    return text;
}

// Works on a local FetchUrl and moves it out at the end, so url is untouched when parsing fails.
bool ParseFetchUrl(const std::string& text, FetchUrl& url, std::string& error) {
    const std::string trimmed = TrimAsciiSpace(text);
    if (trimmed.empty()) {
        error = "web_fetch_url requires a URL.";
        return false;
    }
    // The ends are trimmed already, so a line break found here lies between two pieces of text.
    if (trimmed.find_first_of("\r\n") != std::string::npos) {
        error = "web_fetch_url accepts one URL only.";
        return false;
    }
    // Also ensures that the "://" CrackUrl looks for directly follows the scheme.
    if (!StartsWithAsciiNoCase(trimmed, "http://") && !StartsWithAsciiNoCase(trimmed, "https://")) {
        error = kSchemeRefusal;
        return false;
    }
    FetchUrl parsed;
    parsed.url = Utf8OrAnsiToUtf8(trimmed);
    if (parsed.url.empty()) {
        error = "Could not convert URL to Unicode form.";
        return false;
    }
    // Input and output overlap: CrackUrl reads parsed.url while it fills the other fields, so it
    // must not assign the url field.
    if (!CrackUrl(parsed.url, parsed, error))
        return false;
    const std::string scheme = ToLowerAscii(parsed.scheme);
    parsed.https = scheme == "https";
    if (scheme != "http" && scheme != "https") {
        error = "Only http:// and https:// URLs are supported.";
        return false;
    }
    if (parsed.path.empty())
        parsed.path = "/";
    url = std::move(parsed);
    return true;
}

bool IsBlockedIpv4(uint32_t a, std::string& error) {
    const auto in = [a](uint32_t network, int bits) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        return (a & mask) == network;
    };
    if (in(0x00000000, 8)) {
        error = "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail.";
        return true;
    }
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16))
        return Refuse(error, "private/LAN IPs are");
    if (in(0x7F000000, 8))
        return Refuse(error, "local loopback IPs are");
    if (in(0xA9FE0000, 16))
        return Refuse(error, "link-local IPs are");
    if (in(0x64400000, 10))
        return Refuse(error, "carrier-grade NAT IPs are");
    if (in(0xC0000000, 24) || in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24) ||
        in(0xC6120000, 15) || in(0xC0586300, 24))
        return Refuse(error, "reserved/special-purpose IPs are");
    if (a >= 0xE0000000)
        return Refuse(error, "multicast/reserved IPs are");
    return false;
}

bool IsBlockedIpv6(const std::array<uint8_t, 16>& b, std::string& error) {
    const auto zero = [&b](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i)
            if (b[i] != 0)
                return false;
        return true;
    };
    if (zero(0, 15))
        return Refuse(error, "IPv6 unspecified addresses are");
    if (zero(0, 14) && b[15] == 1)
        return Refuse(error, "IPv6 localhost is");
    if (b[0] == 0xFE) {
        // The top two bits of the second byte tell the ranges apart: 10 is fe80 to febf, 11 is
        // fec0 to feff.
        if ((b[1] & 0xC0) == 0x80)
            return Refuse(error, "IPv6 link-local addresses are");
        if ((b[1] & 0xC0) == 0xC0)
            return Refuse(error, "IPv6 site-local addresses are");
    } else if (b[0] == 0xFC || b[0] == 0xFD) {
        return Refuse(error, "IPv6 unique-local/private addresses are");
    } else if (b[0] == 0xFF) {
        return Refuse(error, "IPv6 multicast addresses are");
    } else if (b[0] == 0x20) {
        if (b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
            return Refuse(error, "IPv6 documentation addresses are");
        if (b[1] == 0x02 && Ipv4Verdict(b, 2, error))
            return true;
    } else if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && b[4] == 0x00) {
        // 64:ff9b:1::/48 is refused whole, whatever IPv4 address it carries; 64:ff9b::/96 below is
        // judged by its last four bytes.
        if (b[5] == 0x01) {
            error = "local-use NAT64 addresses are blocked by the webpage inspector guardrail.";
            return true;
        }
        if (zero(5, 11))
            return Ipv4Verdict(b, 12, error);
    }
    if (zero(0, 9) && b[10] == 0xFF && b[11] == 0xFF)
        return Ipv4Verdict(b, 12, error);
    // What remains with twelve leading zero bytes is the old IPv4-compatible form, judged by its
    // last four bytes; other addresses are let through.
    if (!zero(0, 11))
        return false;
    return Ipv4Verdict(b, 12, error);
}

bool ResolveGuardedAddresses(const FetchUrl& url, int timeoutMs, const WebFetchCancelFlag& cancel,
                             std::vector<cw_platform::ResolvedAddress>& addresses, std::string& error) {
    return CheckHost(url.host, url.port, timeoutMs, cancel, addresses, error);
}

// Also true when the host is empty or cannot be resolved; error tells the cases apart.
bool IsFetchHostBlocked(const std::string& host, std::string& error) {
    std::vector<cw_platform::ResolvedAddress> addresses;
    return !CheckHost(host, 0, kDefaultResolveTimeoutMs, nullptr, addresses, error);
}

// When only the host check fails, url is already filled. The resolved list is dropped here;
// ResolveGuardedAddresses is the call that hands it out.
bool ParseAndGuardFetchUrl(const std::string& text, FetchUrl& url, std::string& error) {
    if (!ParseFetchUrl(text, url, error))
        return false;
    std::vector<cw_platform::ResolvedAddress> addresses;
    return CheckHost(url.host, url.port, kDefaultResolveTimeoutMs, nullptr, addresses, error);
}

namespace cw_webfetch_testing {
// An empty hook brings the real resolver back.
void SetResolverHook(ResolverHook hook) {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    g_resolverHook = std::move(hook);
}
bool ResolverHookActive() {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    return static_cast<bool>(g_resolverHook);
}
// 0 switches the exemption off.
void SetExemptLoopbackPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    g_exemptPort = port;
}
} // namespace cw_webfetch_testing
