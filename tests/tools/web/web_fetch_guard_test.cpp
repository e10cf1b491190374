#include "tools/web/web_fetch_guard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>

namespace {

const std::string kScheme = "Only http:// and https:// URLs are supported. Local files, data URLs, "
                            "JavaScript URLs, and other schemes "
                            "are blocked.";
const std::string kPrivate = "private/LAN IPs are blocked by the webpage inspector guardrail.";
const std::string kLoopback = "local loopback IPs are blocked by the webpage inspector guardrail.";

// Answers a fixed table of names; nothing real is looked up.
class HookedResolver {
public:
    explicit HookedResolver(std::map<std::string, std::vector<std::string>> names)
        : m_names(std::move(names)) {
        cw_webfetch_testing::SetResolverHook([this](const std::string& host, std::vector<std::string>& out) {
            auto it = m_names.find(host);
            if (it == m_names.end())
                return false;
            out = it->second;
            return true;
        });
    }
    ~HookedResolver() { cw_webfetch_testing::SetResolverHook({}); }

private:
    std::map<std::string, std::vector<std::string>> m_names;
};

std::string Ipv4Verdict(const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    std::string error;
    return IsBlockedIpv4(ntohl(address.s_addr), error) ? error : "";
}

std::string Ipv6Verdict(const char* text) {
    std::array<uint8_t, 16> bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    std::string error;
    return IsBlockedIpv6(bytes, error) ? error : "";
}

} // namespace

TEST(WebFetchGuard, ParsesUrls) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* path;
        const char* extra;
        uint16_t port;
        bool https;
    };
    const Case cases[] = {
        {"  https://example.com\t\n", "https", "example.com", "/", "", 443, true},
        {"HTTP://Example.COM:8080/a/b?x=1#frag", "HTTP", "Example.COM", "/a/b", "?x=1", 8080, false},
        {"http://example.com#top", "http", "example.com", "/", "", 80, false},
        {"http://user:secret@example.com/p", "http", "example.com", "/p", "", 80, false},
        {"http://[2001:4860::8888]:81/x", "http", "2001:4860::8888", "/x", "", 81, false},
        {"http://example.com?q", "http", "example.com", "/", "?q", 80, false},
        {"http://example.com:/", "http", "example.com", "/", "", 80, false},
    };
    for (const Case& c : cases) {
        FetchUrl url;
        std::string error;
        ASSERT_TRUE(ParseFetchUrl(c.text, url, error)) << c.text << ": " << error;
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.extra, c.extra) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.https, c.https) << c.text;
    }
}

TEST(WebFetchGuard, RefusesWhatIsNotOneHttpUrl) {
    const std::pair<const char*, std::string> cases[] = {
        {"   ", "web_fetch_url requires a URL."},
        {"http://a.com/\nhttp://b.com/", "web_fetch_url accepts one URL only."},
        {"http://a.com/\rx", "web_fetch_url accepts one URL only."},
        {"ftp://example.com/", kScheme},
        {"file:///etc/passwd", kScheme},
        {"javascript:alert(1)", kScheme},
        {"data:text/html,hi", kScheme},
        {"example.com", kScheme},
        {"http://exa mple.com/", "Could not parse URL (invalid host name)."},
        {"http://%31%32%37.0.0.1/", "Could not parse URL (invalid host name)."},
        {"http://[::1/", "Could not parse URL (unclosed IPv6 address)."},
        {"http://[fe80::1%25eth0]/", "Could not parse URL (invalid IPv6 address)."},
        {"http://example.com:0/", "Could not parse URL (invalid port)."},
        {"http://example.com:65536/", "Could not parse URL (invalid port)."},
        {"http://example.com:8o/", "Could not parse URL (invalid port)."},
    };
    for (const auto& [text, message] : cases) {
        FetchUrl url;
        std::string error;
        EXPECT_FALSE(ParseFetchUrl(text, url, error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}

TEST(WebFetchGuard, TextHelpers) {
    EXPECT_EQ(TrimAsciiSpace("\t\v\f\r\n x y \n"), "x y");
    EXPECT_EQ(TrimAsciiSpace(" \x01 "), "\x01");
    EXPECT_EQ(Utf8OrAnsiToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Utf8OrAnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC"); // CP1252 e-acute, euro sign
    EXPECT_EQ(FormatSystemError(0), "0");
    EXPECT_EQ(FormatSystemError(111), "111 (Connection refused)");
    EXPECT_EQ(FormatSystemError(987654), "987654");
    EXPECT_EQ(BracketIpv6Host("::1"), "[::1]");
    EXPECT_EQ(BracketIpv6Host("[::1]"), "[::1]");
    EXPECT_EQ(BracketIpv6Host("example.com"), "example.com");

    const std::pair<const char*, const char*> formats[] = {
        {"HTTP://Example.com:8080/a?b#c", "http://Example.com:8080/a?b"},
        {"http://example.com:80", "http://example.com/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"https://example.com:80/x", "https://example.com:80/x"},
        {"http://[2001:4860::1]:8080/", "http://[2001:4860::1]:8080/"},
    };
    for (const auto& [text, formatted] : formats) {
        FetchUrl url;
        std::string error;
        ASSERT_TRUE(ParseFetchUrl(text, url, error)) << text;
        EXPECT_EQ(FormatFetchUrl(url), formatted) << text;
    }
}

TEST(WebFetchGuard, Ipv4Rules) {
    const std::pair<const char*, std::string> cases[] = {
        {"0.0.0.0", "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail."},
        {"0.255.255.255", "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail."},
        {"10.0.0.1", kPrivate},
        {"172.16.0.0", kPrivate},
        {"172.31.255.255", kPrivate},
        {"172.32.0.1", ""},
        {"172.15.255.255", ""},
        {"192.168.255.255", kPrivate},
        {"127.0.0.2", kLoopback},
        {"169.254.169.254", "link-local IPs are blocked by the webpage inspector guardrail."},
        {"100.64.0.0", "carrier-grade NAT IPs are blocked by the webpage inspector guardrail."},
        {"100.127.255.255", "carrier-grade NAT IPs are blocked by the webpage inspector guardrail."},
        {"100.128.0.0", ""},
        {"192.0.0.8", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"192.0.2.1", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"198.51.100.7", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"203.0.113.9", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"198.19.255.255", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"198.20.0.0", ""},
        {"192.88.99.1", "reserved/special-purpose IPs are blocked by the webpage inspector guardrail."},
        {"223.255.255.255", ""},
        {"224.0.0.1", "multicast/reserved IPs are blocked by the webpage inspector guardrail."},
        {"255.255.255.255", "multicast/reserved IPs are blocked by the webpage inspector guardrail."},
        {"93.184.216.34", ""},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(Ipv4Verdict(text), message) << text;
}

TEST(WebFetchGuard, Ipv6Rules) {
    const std::pair<const char*, std::string> cases[] = {
        {"::", "IPv6 unspecified addresses are blocked by the webpage inspector guardrail."},
        {"::1", "IPv6 localhost is blocked by the webpage inspector guardrail."},
        {"fe80::1", "IPv6 link-local addresses are blocked by the webpage inspector guardrail."},
        {"febf::1", "IPv6 link-local addresses are blocked by the webpage inspector guardrail."},
        {"fec0::1", "IPv6 site-local addresses are blocked by the webpage inspector guardrail."},
        {"fe00::1", ""},
        {"fc00::1", "IPv6 unique-local/private addresses are blocked by the webpage inspector guardrail."},
        {"fdff::1", "IPv6 unique-local/private addresses are blocked by the webpage inspector guardrail."},
        {"ff02::1", "IPv6 multicast addresses are blocked by the webpage inspector guardrail."},
        {"2001:db8::1", "IPv6 documentation addresses are blocked by the webpage inspector guardrail."},
        {"2001:4860::8888", ""},
        {"2002:c0a8:101::1", kPrivate},
        {"2002:5db8:d822::1", ""},
        {"64:ff9b::a00:1", kPrivate},
        {"64:ff9b::5db8:d822", ""},
        {"64:ff9b:1::1", "local-use NAT64 addresses are blocked by the webpage inspector guardrail."},
        {"::ffff:10.0.0.1", kPrivate},
        {"::ffff:127.0.0.1", kLoopback},
        {"::ffff:93.184.216.34", ""},
        {"::127.0.0.1", kLoopback},
        {"::0.0.0.2", "0.0.0.0/8 addresses are blocked by the webpage inspector guardrail."},
        {"1::1", ""},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(Ipv6Verdict(text), message) << text;
}

TEST(WebFetchGuard, HostCheckResolvesAndJudgesEveryAddress) {
    HookedResolver resolver({{"mixed.test", {"93.184.216.34", "10.1.2.3"}},
                             {"public.test", {"93.184.216.34", "2001:4860::8888"}},
                             {"odd.test", {"not-an-address"}},
                             {"none.test", {}}});
    const std::pair<const char*, std::string> cases[] = {
        {"LOCALHOST", "localhost is blocked by the webpage inspector guardrail."},
        {"localhost.", "localhost is blocked by the webpage inspector guardrail."},
        {"[::1]", "IPv6 localhost is blocked by the webpage inspector guardrail."},
        {"127.0.0.2", kLoopback},
        {"0x7f.1", kLoopback},
        {"", "URL host is empty."},
        {"mixed.test", kPrivate},
        {"odd.test", "Resolved host address was empty."},
        {"public.test", ""},
    };
    for (const auto& [host, message] : cases) {
        std::string error;
        EXPECT_EQ(IsFetchHostBlocked(host, error), !message.empty()) << host;
        EXPECT_EQ(error, message) << host;
    }
    std::string error;
    EXPECT_TRUE(IsFetchHostBlocked("absent.test", error));
    EXPECT_EQ(error.rfind("Could not resolve host for webpage guardrail validation: ", 0), 0u) << error;
    EXPECT_TRUE(IsFetchHostBlocked("none.test", error));
    EXPECT_EQ(error.rfind("Could not resolve host for webpage guardrail validation: ", 0), 0u) << error;
}

TEST(WebFetchGuard, OnlyTheExemptPortOf127001Passes) {
    cw_webfetch_testing::SetExemptLoopbackPort(4321);
    FetchUrl url;
    std::string error;
    EXPECT_TRUE(ParseAndGuardFetchUrl("http://127.0.0.1:4321/", url, error)) << error;
    EXPECT_FALSE(ParseAndGuardFetchUrl("http://127.0.0.1:4322/", url, error));
    EXPECT_EQ(error, kLoopback);
    EXPECT_FALSE(ParseAndGuardFetchUrl("http://127.0.0.2:4321/", url, error));
    EXPECT_FALSE(ParseAndGuardFetchUrl("http://[::ffff:127.0.0.1]:4321/", url, error));
    cw_webfetch_testing::SetExemptLoopbackPort(0);
    EXPECT_FALSE(ParseAndGuardFetchUrl("http://127.0.0.1:4321/", url, error));
}
