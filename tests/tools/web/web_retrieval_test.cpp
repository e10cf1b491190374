/*
 * Runs the fetch code against small local servers whose handlers write raw HTTP answers, then
 * checks the error text, status, body and final URL that come back. The first group runs twice,
 * over plain HTTP and over TLS, and covers redirects, request headers, size limits and compressed
 * bodies. The remaining tests deal with time-outs, certificates and refused connections. A handler
 * picks its answer from the request path, so one server can serve several fetches in a test.
 */
#include "tools/web/web_fetch_fixture.h"

#include <Poco/Net/StreamSocket.h>

#include <zlib.h>

#include <chrono>
#include <thread>

using cw_test::FetchForTest;
using cw_test::HttpAnswer;
using cw_test::RequestPath;
using cw_test::SendAll;
using cw_test::WebFetchTest;

namespace {

// In zlib, windowBits selects the wrapper: 15 gives a zlib stream, as HTTP's deflate encoding
// expects, and 15 + 16 gives gzip.
std::string Compress(const std::string& data, int windowBits) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream. The buffer is cut to the bytes really written afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The head must already end with a line break, since further header lines are appended to it
// directly. The piece must not be empty: its size line would be 0, which ends a chunked body.
std::string Chunked(const std::string& head, const std::string& piece, size_t count) {
    std::string text = head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    // Chunk sizes are written in hexadecimal, so a piece of 65536 bytes is announced as 10000.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (size_t i = 0; i < count; ++i)
        text += size + piece + "\r\n";
    return text + "0\r\n\r\n";
}

// The parameter is handed to StandIn to choose the server: false for plain HTTP, true for TLS.
class WebRetrieval : public cw_test::WebFetchTest, public ::testing::WithParamInterface<bool> {};

} // namespace

// Five redirects in every Location form are followed; the sixth is refused.
TEST_P(WebRetrieval, FollowsFiveRedirectsAndRefusesTheSixth) {
    // The handler needs the server's own address, which is known only after the server exists. It
    // therefore captures this string by reference, and the string is filled in before the first
    // fetch.
    std::string base;
    auto server = StandIn(
        [&base](Poco::Net::StreamSocket& socket, const std::string& head, const std::atomic<bool>&) {
            // /ok<n> redirects to /ok<n+1> until /ok5 answers; /no<n> redirects for ever.
            const std::string path = RequestPath(head);
            const std::string prefix = path.substr(1, 2);
            // Conversion stops at the first character that is not a digit, so a query after the
            // number does no harm: "/ok5?q=1" still gives 5.
            const int hop = std::stoi(path.substr(3));
            if (prefix == "ok" && hop == 5) {
                SendAll(socket, HttpAnswer(200, "text/plain", "arrived"));
                return;
            }
            const std::string next = prefix + std::to_string(hop + 1);
            // The hop number picks the form: absolute, root-relative, relative, scheme-relative,
            // and relative with a query. Hops 0 to 4 thus use each form once on the way to /ok5.
            const std::string forms[] = {base + "/" + next, "/" + next, next,
                                         "//" + base.substr(base.find("//") + 2) + "/" + next, next + "?q=1"};
            // 399 is reached at /no5, the sixth answer of the endless chain, and has to count as a
            // redirect there like the better-known codes.
            const int codes[] = {301, 302, 303, 307, 308, 399};
            SendAll(socket, HttpAnswer(codes[hop % 6], "", "", "Location: " + forms[hop % 5] + "\r\n"));
        },
        GetParam());
    base = server->BaseUrl();
    const auto ok = FetchForTest(base + "/ok0");
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.body, "arrived");
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.contentType, "text/plain");
    // Just the beginning is compared, because the last redirect, from hop 4, adds "?q=1" to the
    // address.
    EXPECT_EQ(ok.finalUrl.rfind(base + "/ok5", 0), 0u) << ok.finalUrl;

    const auto tooMany = FetchForTest(base + "/no0");
    EXPECT_EQ(tooMany.error, "Too many redirects while fetching webpage.");
    // Each request opens its own connection: /ok0 to /ok5 make six and /no0 to /no5 another six.
    // The sixth redirect is refused without requesting /no6.
    EXPECT_EQ(server->Connections(), 12);
}

TEST_P(WebRetrieval, SendsBrowserHeadersAndNoUserInfo) {
    auto server = StandIn(
        [](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
            // An HTTP error status is not a fetch error: the page body and the status come back
            // with an empty error text.
            SendAll(socket, HttpAnswer(404, "Text/HTML; charset=UTF-8", "<p>missing</p>"));
        },
        GetParam());
    const std::string base = server->BaseUrl();
    // Inserts a user name and password straight after the scheme's slashes.
    const std::string withUser =
        base.substr(0, base.find("//") + 2) + "alice:secret@" + base.substr(base.find("//") + 2);
    const auto outcome = FetchForTest(withUser + "/a%20b/c d?x=1#frag");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.status, 404u);
    EXPECT_EQ(outcome.body, "<p>missing</p>");
    EXPECT_EQ(outcome.contentType, "Text/HTML; charset=UTF-8");
    // The final URL keeps the raw space, while the request line below carries it as %20; the
    // escape already present is not encoded a second time. User info and fragment appear in
    // neither.
    EXPECT_EQ(outcome.finalUrl, base + "/a%20b/c d?x=1");
    ASSERT_EQ(server->Heads().size(), 1u);
    const std::string head = server->Heads()[0];
    EXPECT_EQ(head.rfind("GET /a%20b/c%20d?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n"), std::string::npos);
    EXPECT_NE(
        head.find("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/137.0.0.0 Safari/537.36 Coralwing/0.1\r\n"),
        std::string::npos);
    EXPECT_NE(
        head.find("Accept: text/html, text/plain, application/xhtml+xml, application/json, application/xml, "
                  "*/*;q=0.8\r\n"),
        std::string::npos);
    EXPECT_NE(head.find("Accept-Language: en-US,en;q=0.9\r\n"), std::string::npos);
    EXPECT_NE(head.find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos);
    EXPECT_EQ(head.find("secret"), std::string::npos);
    EXPECT_EQ(head.find("alice"), std::string::npos);
    // Searching for the plain name and password would miss credentials sent in Base64, so the
    // header itself must be absent too.
    EXPECT_EQ(head.find("Authorization"), std::string::npos);
}

TEST_P(WebRetrieval, DeclaredLengthCap) {
    auto server = StandIn(
        [](Poco::Net::StreamSocket& socket, const std::string& head, const std::atomic<bool>&) {
            const std::string path = RequestPath(head);
            if (path == "/at-cap") {
                // 10485760 is 10 x 1024 x 1024, the largest size accepted.
                SendAll(socket, HttpAnswer(200, "application/octet-stream", std::string(10485760, 'x')));
            } else if (path == "/over-cap") {
                // One byte over the limit is declared but four bytes are sent: the refusal must
                // come from the header, without waiting for the body.
                SendAll(socket,
                        "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\nConnection: close\r\n\r\nxxxx");
            } else {
                // This length does not fit in 64 bits. It must count as too large and not wrap
                // round to a small number; the size in the expected message is the one shown for
                // UINT64_MAX.
                SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n");
            }
        },
        GetParam());
    const auto atCap = FetchForTest(server->BaseUrl() + "/at-cap");
    EXPECT_EQ(atCap.error, "");
    EXPECT_EQ(atCap.body.size(), 10485760u);
    EXPECT_EQ(FetchForTest(server->BaseUrl() + "/over-cap").error,
              "Response declares Content-Length 10.0 MB, which exceeds the 10 MB webpage inspector limit.");
    EXPECT_EQ(
        FetchForTest(server->BaseUrl() + "/huge").error,
        "Response declares Content-Length 17592186044416.0 MB, which exceeds the 10 MB webpage inspector "
        "limit.");
}

// Without a declared length the running count of decoded bytes stops the body: a chunked
// stream, a gzip bomb and a deflate bomb.
TEST_P(WebRetrieval, UndeclaredBodiesStopAtTheCap) {
    const std::string bomb = Compress(std::string(12 * 1024 * 1024, '\0'), 15 + 16);
    const std::string deflateBomb = Compress(std::string(12 * 1024 * 1024, 'a'), 15);
    // The compressed form must be far below the limit, so that its declared length is accepted and
    // the count of decoded bytes is what stops the fetch.
    ASSERT_LT(bomb.size(), 64u * 1024);
    auto server = StandIn(
        [&](Poco::Net::StreamSocket& socket, const std::string& head, const std::atomic<bool>&) {
            const std::string path = RequestPath(head);
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
            if (path == "/chunked") {
                // 161 pieces of 65536 bytes make 10551296, one piece over the limit. The 160
                // pieces of the last branch make exactly 10485760 and must pass.
                SendAll(socket, Chunked(ok, std::string(65536, 'c'), 161));
            } else if (path == "/gzip-bomb") {
                SendAll(socket, ok + "Content-Encoding: gzip\r\nContent-Length: " +
                                    std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
            } else if (path == "/deflate-bomb") {
                SendAll(socket, Chunked(ok + "Content-Encoding: deflate\r\n", deflateBomb, 1));
            } else if (path == "/gzip-small") {
                const std::string small = Compress("hello, compressed world", 15 + 16);
                // With neither a length nor chunks, the body ends where the connection closes.
                SendAll(socket, ok + "Content-Encoding: gzip\r\n\r\n" + small);
            } else {
                SendAll(socket, Chunked(ok, std::string(65536, 'c'), 160));
            }
        },
        GetParam());
    EXPECT_EQ(FetchForTest(server->BaseUrl() + "/chunked").error,
              "Download exceeded the 10 MB webpage inspector limit.");
    EXPECT_EQ(FetchForTest(server->BaseUrl() + "/gzip-bomb").error,
              "Download exceeded the 10 MB webpage inspector limit.");
    EXPECT_EQ(FetchForTest(server->BaseUrl() + "/deflate-bomb").error,
              "Download exceeded the 10 MB webpage inspector limit.");
    const auto small = FetchForTest(server->BaseUrl() + "/gzip-small");
    EXPECT_EQ(small.error, "");
    EXPECT_EQ(small.body, "hello, compressed world");
    const auto exact = FetchForTest(server->BaseUrl() + "/chunked-at-cap");
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(exact.body.size(), 10485760u);
}

TEST_P(WebRetrieval, RedirectsWithoutLocation) {
    auto server = StandIn(
        [](Poco::Net::StreamSocket& socket, const std::string& head, const std::atomic<bool>&) {
            // Both codes lie in the redirect range, so without a Location header they are errors;
            // the status is still reported.
            SendAll(socket, HttpAnswer(RequestPath(head) == "/304" ? 304 : 300, "", ""));
        },
        GetParam());
    for (const char* path : {"/300", "/304"}) {
        const auto outcome = FetchForTest(server->BaseUrl() + path);
        EXPECT_EQ(outcome.error, "HTTP redirect did not include a Location header.") << path;
        // Wrapping one side in std::string compares the text; two char pointers would be compared
        // by address.
        EXPECT_EQ(outcome.status, path == std::string("/304") ? 304u : 300u);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebRetrieval, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A server that keeps each read within the receive time-out but never finishes runs into the
// overall budget: 4 x 1000 ms.
TEST_F(WebFetchTest, SlowBodyRunsOutOfTheBudget) {
    auto server =
        StandIn([](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
            if (!SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"))
                return;
            // A byte every 200 ms keeps each read well inside the 1000 ms receive time-out, which
            // leaves the overall budget as the limit that ends the fetch.
            while (!stop && SendAll(socket, "x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = FetchForTest(server->BaseUrl() + "/slow", 1000);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome.error,
              "Web fetch exceeded its overall time budget (4s); the server was responding too slowly.");
    // The lower bound shows that the fetch lasted for the budget and did not fail at the first
    // 1000 ms; the 100 ms below 4 s allow for timer slack.
    EXPECT_GE(elapsed, std::chrono::milliseconds(3900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

// A server silent after the headers fails the read at the receive time-out (1000 ms here).
TEST_F(WebFetchTest, SilentServerFailsTheRead) {
    auto server =
        StandIn([](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
            if (!SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"))
                return;
            // Keeps the connection open for up to 5 s after two of the ten declared bytes. Closing
            // it sooner would end the read for another reason than the time-out.
            for (int i = 0; i < 100 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    const auto outcome = FetchForTest(server->BaseUrl() + "/silent", 1000);
    EXPECT_EQ(outcome.error.rfind("Read failed: ", 0), 0u) << outcome.error;
}

TEST_F(WebFetchTest, CertificatesAreVerified) {
    // One certificate is issued for another host and one is self-signed; either must end the fetch
    // in the handshake.
    const std::pair<std::string, std::string> wrong[] = {{m_pki.otherHostCert, m_pki.otherHostKey},
                                                         {m_pki.selfSignedCert, m_pki.selfSignedKey}};
    for (const auto& [cert, key] : wrong) {
        cw_test::RawHttpServer server(
            [](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
                SendAll(socket, HttpAnswer(200, "text/plain", "should not be read"));
            },
            cert, key);
        // The port is known only once the server has been created, so the exemption is set again
        // in each pass, ahead of the fetch.
        cw_webfetch_testing::SetExemptLoopbackPort(static_cast<uint16_t>(server.Port()));
        const auto outcome = FetchForTest(server.BaseUrl() + "/");
        EXPECT_EQ(outcome.error.rfind("TLS handshake failed: ", 0), 0u) << outcome.error;
        EXPECT_EQ(outcome.body, "");
        // No request may have been sent: the path and headers must not go to a server whose
        // certificate was rejected.
        EXPECT_TRUE(server.Heads().empty());
    }
}

TEST_F(WebFetchTest, ConnectFailureNamesTheStep) {
    uint16_t port = 0;
    {
        // A server is created and destroyed at once to obtain a port on which nothing listens any
        // more.
        cw_test::RawHttpServer closed(
            [](Poco::Net::StreamSocket&, const std::string&, const std::atomic<bool>&) {});
        port = static_cast<uint16_t>(closed.Port());
    }
    cw_webfetch_testing::SetExemptLoopbackPort(port);
    const auto outcome = FetchForTest("http://127.0.0.1:" + std::to_string(port) + "/");
    // 111 is the Linux number for a refused connection, so this text holds for that platform.
    EXPECT_EQ(outcome.error.rfind("Connect failed: 111 (Connection refused)", 0), 0u) << outcome.error;
}
