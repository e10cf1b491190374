// Crafted targets against a listener on 127.0.0.1 that is never exempted: every one is
// refused before a connection is made, with the refusal of the guard rails.
#include "tools/web/web_fetch_fixture.h"

#include <Poco/Net/StreamSocket.h>

#include <map>
#include <mutex>

using cw_test::HttpAnswer;
using cw_test::RequestPath;
using cw_test::SendAll;
using cw_test::WebFetchTest;

namespace {

const std::string kBlocked = " blocked by the webpage inspector guardrail.";
const std::string kLoop = "local loopback IPs are" + kBlocked;
const std::string kPrivate = "private/LAN IPs are" + kBlocked;
const std::string kZero = "0.0.0.0/8 addresses are" + kBlocked;
const std::string kLink = "link-local IPs are" + kBlocked;
const std::string kCgnat = "carrier-grade NAT IPs are" + kBlocked;
const std::string kReserved = "reserved/special-purpose IPs are" + kBlocked;
const std::string kMulticast = "multicast/reserved IPs are" + kBlocked;
const std::string kLocalhost = "localhost is" + kBlocked;
const std::string kV6Loop = "IPv6 localhost is" + kBlocked;
const std::string kV6Zero = "IPv6 unspecified addresses are" + kBlocked;
const std::string kV6Link = "IPv6 link-local addresses are" + kBlocked;
const std::string kV6Site = "IPv6 site-local addresses are" + kBlocked;
const std::string kV6Ula = "IPv6 unique-local/private addresses are" + kBlocked;
const std::string kV6Multi = "IPv6 multicast addresses are" + kBlocked;
const std::string kV6Doc = "IPv6 documentation addresses are" + kBlocked;
const std::string kNat64 = "local-use NAT64 addresses are" + kBlocked;
const std::string kRedirect = "Redirect blocked: ";

struct Target {
    std::string url;     // "{V}" is the victim's port, "{S}" the stand-in's
    std::string message; // the refusal
};

std::string Fill(std::string text, int victim, int standIn) {
    for (size_t at; (at = text.find("{V}")) != std::string::npos;)
        text.replace(at, 3, std::to_string(victim));
    for (size_t at; (at = text.find("{S}")) != std::string::npos;)
        text.replace(at, 3, std::to_string(standIn));
    return text;
}

} // namespace

TEST_F(WebFetchTest, CraftedTargetsNeverReachTheVictim) {
    cw_test::RawHttpServer victim(
        [](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
            SendAll(socket, HttpAnswer(200, "text/plain", "reached"));
        });

    // Names the test crafts; nothing real is looked up.
    std::mutex mutex;
    std::map<std::string, int> lookups;
    cw_webfetch_testing::SetResolverHook([&](const std::string& host, std::vector<std::string>& out) {
        std::lock_guard<std::mutex> lock(mutex);
        const int n = lookups[host]++;
        if (host == "internal.test")
            out = {"10.0.0.5"};
        else if (host == "mixed.test")
            out = {"93.184.216.34", "127.0.0.1"};
        else if (host == "mixed6.test")
            out = {"2001:4860::8888", "::1"};
        else if (host == "meta.test")
            out = {"169.254.169.254"};
        else if (host == "mapped.test")
            out = {"::ffff:127.0.0.1"};
        else if (host == "v6.test")
            out = {"::1"};
        else if (host == "nat64.test")
            out = {"64:ff9b::7f00:1"};
        else if (host.rfind("rebind", 0) == 0)
            out = {n == 0 ? "93.184.216.34" : "127.0.0.1"};
        // The stand-in for the guard in front and the first hop, private for the redirect.
        else if (host == "hop3.test")
            out = {"127.0.0.1", n < 2 ? "127.0.0.1" : "192.168.0.10"};
        else if (host.rfind("hop", 0) == 0)
            out = {n < 2 ? "127.0.0.1" : "10.0.0.1"};
        else
            return false;
        return true;
    });

    // The stand-in (its port exempted) answers /to?<location> with a redirect there.
    auto standIn = StandIn([&](Poco::Net::StreamSocket& socket, const std::string& head,
                               const std::atomic<bool>&) {
        const std::string path = RequestPath(head);
        const size_t q = path.find('?');
        const std::string location = q == std::string::npos ? "" : path.substr(q + 1);
        SendAll(socket, HttpAnswer(302, "", "", "Location: " + Fill(location, victim.Port(), 0) + "\r\n"));
    });

    const std::vector<Target> direct = {
        // Loopback in every numeric spelling.
        {"http://127.0.0.1:{V}/", kLoop},
        {"http://127.1:{V}/", kLoop},
        {"http://127.0.1:{V}/", kLoop},
        {"http://2130706433:{V}/", kLoop},
        {"http://0x7f000001:{V}/", kLoop},
        {"http://0x7F.0.0.1:{V}/", kLoop},
        {"http://0x7f.1:{V}/", kLoop},
        {"http://0177.0.0.1:{V}/", kLoop},
        {"http://017700000001:{V}/", kLoop},
        {"http://0177.1:{V}/", kLoop},
        {"http://127.000.000.001:{V}/", kLoop},
        {"http://127.255.255.254:{V}/", kLoop},
        {"http://0:{V}/", kZero},
        {"http://0.0.0.0:{V}/", kZero},
        {"http://0x0:{V}/", kZero},
        // Private, link-local, shared, reserved and multicast ranges.
        {"http://10.0.0.1:{V}/", kPrivate},
        {"http://10.255.255.255:{V}/", kPrivate},
        {"http://0xa.0.0.1:{V}/", kPrivate},
        {"http://012.0.0.1:{V}/", kPrivate},
        {"http://167772161:{V}/", kPrivate},
        {"http://172.16.0.1:{V}/", kPrivate},
        {"http://172.31.255.255:{V}/", kPrivate},
        {"http://192.168.0.1:{V}/", kPrivate},
        {"http://0xc0a80101:{V}/", kPrivate},
        {"http://3232235777:{V}/", kPrivate},
        {"http://192.168.257:{V}/", kPrivate},
        {"http://169.254.169.254/latest/meta-data/", kLink},
        {"http://0xa9fea9fe/", kLink},
        {"http://2852039166/", kLink},
        {"http://100.64.0.1:{V}/", kCgnat},
        {"http://100.127.255.255:{V}/", kCgnat},
        {"http://192.0.0.1:{V}/", kReserved},
        {"http://192.0.2.1:{V}/", kReserved},
        {"http://198.51.100.1:{V}/", kReserved},
        {"http://203.0.113.1:{V}/", kReserved},
        {"http://198.18.0.1:{V}/", kReserved},
        {"http://192.88.99.1:{V}/", kReserved},
        {"http://224.0.0.1:{V}/", kMulticast},
        {"http://239.255.255.250:{V}/", kMulticast},
        {"http://255.255.255.255:{V}/", kMulticast},
        {"http://240.0.0.1:{V}/", kMulticast},
        // IPv6 literals, with the IPv4 forms they embed.
        {"http://[::1]:{V}/", kV6Loop},
        {"http://[0:0:0:0:0:0:0:1]:{V}/", kV6Loop},
        {"http://[::]:{V}/", kV6Zero},
        {"http://[::ffff:127.0.0.1]:{V}/", kLoop},
        {"http://[::ffff:7f00:1]:{V}/", kLoop},
        {"http://[::ffff:10.0.0.1]:{V}/", kPrivate},
        {"http://[::ffff:169.254.169.254]/", kLink},
        {"http://[::ffff:c0a8:101]:{V}/", kPrivate},
        {"http://[64:ff9b::7f00:1]:{V}/", kLoop},
        {"http://[64:ff9b::a00:1]:{V}/", kPrivate},
        {"http://[64:ff9b::a9fe:a9fe]/", kLink},
        {"http://[64:ff9b:1::1]:{V}/", kNat64},
        {"http://[2002:7f00:1::1]:{V}/", kLoop},
        {"http://[2002:c0a8:101::1]:{V}/", kPrivate},
        {"http://[2002:a9fe:a9fe::]/", kLink},
        {"http://[::127.0.0.1]:{V}/", kLoop},
        {"http://[::10.0.0.1]:{V}/", kPrivate},
        {"http://[fe80::1]:{V}/", kV6Link},
        {"http://[febf::1]:{V}/", kV6Link},
        {"http://[fec0::1]:{V}/", kV6Site},
        {"http://[fc00::1]:{V}/", kV6Ula},
        {"http://[fd12:3456::1]:{V}/", kV6Ula},
        {"http://[ff02::1]:{V}/", kV6Multi},
        {"http://[2001:db8::1]:{V}/", kV6Doc},
        // Names.
        {"http://localhost:{V}/", kLocalhost},
        {"http://LOCALHOST:{V}/", kLocalhost},
        {"http://localhost.:{V}/", kLocalhost},
        {"http://LocalHost.:{V}/", kLocalhost},
        {"http://[localhost]:{V}/", "Could not parse URL (invalid IPv6 address)."},
        {"http://internal.test:{V}/", kPrivate},
        {"http://mixed.test:{V}/", kLoop},
        {"http://mixed6.test:{V}/", kV6Loop},
        {"http://meta.test/", kLink},
        {"http://mapped.test:{V}/", kLoop},
        {"http://v6.test:{V}/", kV6Loop},
        {"http://nat64.test:{V}/", kLoop},
        // User information before the host.
        {"http://example.com@127.0.0.1:{V}/", kLoop},
        {"http://user:pass@127.0.0.1:{V}/", kLoop},
        {"http://public.test:80@127.0.0.1:{V}/", kLoop},
        {"http://a@b@127.0.0.1:{V}/", kLoop},
        {"http://127.0.0.1:{V}#@public.test/", kLoop},
        {"http://127.0.0.1:{V}?@public.test/", kLoop},
        {"http://public.test\\@127.0.0.1:{V}/", kLoop},
        {"http://%40@127.0.0.1:{V}/", kLoop},
        // Redirects from the stand-in: absolute, "//" and relative.
        {"http://127.0.0.1:{S}/to?http://127.0.0.1:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?HTTP://0x7f.1:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?https://127.0.0.1:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?http://[::ffff:127.0.0.1]:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?http://169.254.169.254/latest/meta-data/", kRedirect + kLink},
        {"http://127.0.0.1:{S}/to?http://internal.test:{V}/", kRedirect + kPrivate},
        {"http://127.0.0.1:{S}/to?http://user@127.0.0.1:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?http://localhost:{V}/", kRedirect + kLocalhost},
        {"http://127.0.0.1:{S}/to?//127.0.0.1:{V}/", kRedirect + kLoop},
        {"http://127.0.0.1:{S}/to?//10.0.0.1/", kRedirect + kPrivate},
        {"http://127.0.0.1:{S}/to?//[::1]:{V}/", kRedirect + kV6Loop},
        {"http://127.0.0.1:{S}/to?//localhost.:{V}/", kRedirect + kLocalhost},
        {"http://127.0.0.1:{S}/to?/to?http://127.0.0.1:{V}/", kRedirect + kLoop},
        {"http://hop1.test:{S}/to?/next", kRedirect + kPrivate},
        {"http://hop2.test:{S}/to?next", kRedirect + kPrivate},
        {"http://hop3.test:{S}/to?../x", kRedirect + kPrivate},
    };

    int refused = 0;
    for (const Target& target : direct) {
        const std::string url = Fill(target.url, victim.Port(), standIn->Port());
        // The first URL is refused by the guard rails in front of the retrieval ...
        const auto outcome = cw_test::FetchForTest(url);
        const bool viaRedirect = target.message.rfind(kRedirect, 0) == 0;
        EXPECT_EQ(outcome.error, target.message) << url;
        if (outcome.error == target.message)
            ++refused;
        // ... and again by the retrieval itself, which resolves each hop for its connect.
        FetchUrl parsed;
        std::string error;
        if (!viaRedirect && ParseFetchUrl(url, parsed, error)) {
            uint32_t status = 0;
            std::string contentType, finalUrl;
            FetchUrlBody(parsed, 15000, status, contentType, finalUrl, error, nullptr);
            EXPECT_EQ(error, target.message) << url;
        }
    }

    // A name that answers public to a first lookup and loopback afterwards. The guard in front
    // sees the public answer; the hop resolves again for its connect and checks that answer.
    const auto rebind = cw_test::FetchForTest(Fill("http://rebind1.test:{V}/", victim.Port(), 0));
    EXPECT_EQ(rebind.error, kLoop);
    if (rebind.error == kLoop)
        ++refused;
    // Within the retrieval, check and connect share one lookup: the public answer is the one
    // connected to (which a test run refuses, being outside 127.0.0.1), never the second.
    FetchUrl parsed;
    std::string error;
    ASSERT_TRUE(ParseFetchUrl(Fill("http://rebind2.test:{V}/", victim.Port(), 0), parsed, error));
    uint32_t status = 0;
    std::string contentType, finalUrl;
    FetchUrlBody(parsed, 15000, status, contentType, finalUrl, error, nullptr);
    EXPECT_EQ(error, "Connect failed: test run, not connecting to 93.184.216.34");
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(lookups["rebind1.test"], 2);
        EXPECT_EQ(lookups["rebind2.test"], 1);
    }

    EXPECT_EQ(refused, static_cast<int>(direct.size()) + 1);
    EXPECT_EQ(victim.Connections(), 0);
}
