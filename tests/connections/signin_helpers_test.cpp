/*
 * Exercises the sign-in helpers through their public functions. The text, token, scope and JSON
 * helpers are compared with literal results, so those tests need no setup. The HTTP tests start a
 * local stub server, let its handler choose the reply, and then read the requests it recorded to
 * see what was really sent. The TLS test also depends on process-wide state, an environment
 * variable and the TLS setup, so it sets both up before its first request and puts them back at
 * the end.
 */
#include "connections/signin_helpers.h"

#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "transport/tls_setup.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <limits>
#include <regex>

using namespace cw_chatgpt;

namespace {

// extract throws when the top level is not an object, so a mistyped literal stops the test instead
// of yielding a null pointer.
Poco::JSON::Object::Ptr Obj(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

TEST(SigninHelpers, PercentAndFormCoding) {
    EXPECT_EQ(PercentEncode("a b/c~d-e.f_g"), "a%20b%2Fc~d-e.f_g");
    // Encoding works byte by byte: the three UTF-8 bytes of one character give three escapes. A
    // plus must be escaped too, since FormDecode reads a bare one as a space.
    EXPECT_EQ(PercentEncode("\xE2\x82\xAC+"), "%E2%82%AC%2B");
    EXPECT_EQ(EncodeForm({}), "");
    EXPECT_EQ(EncodeForm({{"scope", "openid email"}, {"x", "&="}}), "scope=openid%20email&x=%26%3D");

    EXPECT_EQ(FormDecode("a+b"), "a b");
    EXPECT_EQ(FormDecode("%4"), "%4");
    EXPECT_EQ(FormDecode("100%"), "100%");
    // A malformed escape is copied as it stands and decoding goes on behind it, so %zz stays while
    // %41 still becomes A.
    EXPECT_EQ(FormDecode("%zz%41"), "%zzA");
    EXPECT_EQ(FormDecode("%e2%82%AC"), "\xE2\x82\xAC");

    // Four keys remain: the empty piece between the two ampersands adds nothing, the second a
    // loses to the first, and flag without an equals sign maps to an empty value.
    const QueryParams q = ParseQueryString("a=1&&b=2&a=3&flag&c=x%20y+z");
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.at("a"), "1");
    EXPECT_EQ(q.at("b"), "2");
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.at("c"), "x y z");
    EXPECT_TRUE(ParseQueryString("").empty());
}

TEST(SigninHelpers, RandomTokensAndHostIds) {
    const std::string a = RandomUrlToken(), b = RandomUrlToken();
    // 32 bytes are 256 bits, which at six bits a character take 43 characters of unpadded
    // base64url.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{43}")));
    for (int i = 0; i < 20; ++i) {
        const std::string id = NewHostId();
        // Nine characters of "urn:uuid:" and 36 of the UUID. The pattern pins the version digit 4
        // and the variant digit 8 to b; a random variant digit would pass one draw in four, which
        // is why a single draw proves little.
        EXPECT_EQ(id.size(), 45u);
        EXPECT_TRUE(std::regex_match(
            id, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
    }
    EXPECT_EQ(RandomBytes(0), "");
}

TEST(SigninHelpers, ScopesAndJsonReaders) {
    // Matching is by whole token, separated by spaces and case-sensitive. A longer scope that
    // merely starts with the wanted one does not count, nor does a tab separate two scopes.
    EXPECT_TRUE(ScopeListContains("openid chatgpt.tokens.use.direct", "chatgpt.tokens.use.direct"));
    EXPECT_FALSE(ScopeListContains("openid chatgpt.tokens.use.directly", "chatgpt.tokens.use.direct"));
    EXPECT_FALSE(ScopeListContains("openid\tprofile", "profile"));
    EXPECT_FALSE(ScopeListContains("OPENID", "openid"));

    const auto o = Obj(R"({"i":42,"f":59.9,"neg":-5,"s":"123","sneg":"-1","e":"","big":"99999999999999999999",
        "huge":1e300,"n":null,"b":true,"arr":[1]})");
    // The fallback 7 differs from what the inputs hold, so a 7 shows that the value was refused.
    // Fractions are cut (59.9 gives 59) and digit strings are read, but "-1" as a string is
    // refused while the number -5 is accepted. Numbers beyond 64 bits, null, booleans and arrays
    // take the fallback.
    const struct {
        const char* name;
        int64_t want;
    } cases[] = {{"i", 42}, {"f", 59}, {"neg", -5}, {"s", 123}, {"sneg", 7}, {"e", 7}, {"big", 7},
                 {"huge", 7}, {"n", 7},  {"b", 7},   {"arr", 7}, {"missing", 7}};
    for (const auto& c : cases) EXPECT_EQ(JsonGetInt64(o, c.name, 7), c.want) << c.name;
    EXPECT_EQ(JsonGetInt64(nullptr, "i", 7), 7);

    // Up to 100000000000 a value counts as seconds; above it, as milliseconds, so 100000000001 is
    // divided by 1000 and the remainder dropped.
    EXPECT_EQ(NormalizeEpochSeconds(100000000000), 100000000000);
    EXPECT_EQ(NormalizeEpochSeconds(100000000001), 100000000);
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Signed overflow is undefined in C++, so the sum has to be clamped to the nearest limit
    // rather than computed and checked afterwards.
    EXPECT_EQ(SaturatingAdd(max - 1, 3600), max);
    EXPECT_EQ(SaturatingAdd(std::numeric_limits<int64_t>::min(), -1), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(SaturatingAdd(10, -3), 7);
}

TEST(SigninHelpers, OAuthErrorsAndEscaping) {
    // Both strings are reused for the calls below, so text left over from an earlier reply would
    // show up when the HTML body must yield two empty strings.
    std::string code, desc;
    ParseOAuthError(R"({"error":"invalid_grant","error_description":"gone"})", code, desc);
    EXPECT_EQ(code, "invalid_grant");
    EXPECT_EQ(desc, "gone");
    ParseOAuthError(R"({"error":{"type":"server_error","message":"boom"}})", code, desc);
    EXPECT_EQ(code, "server_error");
    EXPECT_EQ(desc, "boom");
    // With both fields present, code wins over type; type served as the code above because code
    // was absent.
    ParseOAuthError(R"({"error":{"code":"c1","type":"t","message":"m"}})", code, desc);
    EXPECT_EQ(code, "c1");
    ParseOAuthError("<html>no</html>", code, desc);
    EXPECT_EQ(code, "");
    EXPECT_EQ(desc, "");
    ParseOAuthError(R"({"error":"x","error_description":")" + std::string(500, 'd') + "\"}", code, desc);
    EXPECT_EQ(desc.size(), 300u);

    // Names are compared exactly. invalid_client is about the client and not the token, so it must
    // not count as a dead refresh token.
    for (const char* dead : {"invalid_grant", "invalid_refresh_token", "token_expired", "refresh_token_expired",
                             "refresh_token_invalidated", "refresh_token_reused"})
        EXPECT_TRUE(IsDeadRefreshTokenError(dead)) << dead;
    EXPECT_FALSE(IsDeadRefreshTokenError("invalid_client"));
    EXPECT_FALSE(IsDeadRefreshTokenError("INVALID_GRANT"));

    EXPECT_EQ(HtmlEscape(R"(<a href="x">&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
}

TEST(SigninHelpers, HttpRequestSendsFixedHeadersAndCapsTheBody) {
    cw_test::StubHttpServer server([](const cw_test::StubRequest& r) {
        cw_test::StubResponse resp;
        if (r.target == "/big") {
            resp.status = 503;
            resp.body.assign(5 * 1024 * 1024, 'x');
        } else {
            resp.body = R"({"ok":true})";
        }
        return resp;
    });

    HttpResult r = SendHttpRequest("POST", server.BaseUrl() + "/token?x=1", "application/x-www-form-urlencoded",
                                   "a=1&b=2", {{"X-Extra", "one"}, {"X-Extra", "two"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/token?x=1");
    EXPECT_EQ(reqs[0].body, "a=1&b=2");
    EXPECT_EQ(reqs[0].headers.at("User-Agent"), "Coralwing/1.0");
    EXPECT_EQ(reqs[0].headers.at("Accept"), "application/json");
    EXPECT_EQ(reqs[0].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    // A header given twice ends up with the later value.
    EXPECT_EQ(reqs[0].headers.at("X-Extra"), "two");

    r = SendHttpRequest("GET", server.BaseUrl() + "/big", "", "", {});
    EXPECT_EQ(r.status, 503);
    // The body is cut near the cap and not rejected: the status survives, and up to 8192 bytes of
    // overshoot are allowed.
    EXPECT_GE(r.body.size(), kMaxHttpBodyBytes);
    EXPECT_LE(r.body.size(), kMaxHttpBodyBytes + 8192);

    // A base URL without a path must still give a valid request line, so the target becomes a
    // slash.
    r = SendHttpRequest("GET", server.BaseUrl(), "", "", {});
    EXPECT_EQ(server.Requests().back().target, "/");
}

TEST(SigninHelpers, HttpFailuresAreStatusZeroWithText) {
    // A refused connection, an unsupported scheme and an unparsable address all come back as a
    // result; an exception escaping from the call would fail the test.
    for (const char* url : {"http://127.0.0.1:1/x", "ftp://127.0.0.1/x", "not a url at all"}) {
        const HttpResult r = SendHttpRequest("GET", url, "", "", {});
        EXPECT_EQ(r.status, 0) << url;
        EXPECT_FALSE(r.error.empty()) << url;
    }
}

TEST(SigninHelpers, HttpsWithAnyCaseOfTheSchemeUsesVerifiedTls) {
    cw_test::TestPki pki;
    std::string error;
    ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
    // OpenSSL takes its default CA file from this variable. It is set before the reset, so that a
    // setup built afterwards finds the test CA.
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    cw_tls_testing::Reset();
    {
        cw_test::StubHttpServer good([](const cw_test::StubRequest&) { return cw_test::Reply(200, "application/json", "{}"); },
                                     pki.serverCert, pki.serverKey);
        const std::string port = std::to_string(good.Port());
        HttpResult r = SendHttpRequest("GET", "HTTPS://127.0.0.1:" + port + "/x", "", "", {});
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(good.Requests().size(), 1u);
        // Plain HTTP to a TLS port never gets an answer in the clear.
        r = SendHttpRequest("GET", "http://127.0.0.1:" + port + "/x", "", "", {});
        EXPECT_NE(r.status, 200);

        cw_test::StubHttpServer untrusted(
            [](const cw_test::StubRequest&) { return cw_test::Reply(200, "application/json", "{}"); },
            pki.selfSignedCert, pki.selfSignedKey);
        // This certificate is not signed by the test CA, so the handshake has to fail before the
        // request goes out; the empty request list proves that nothing was sent.
        r = SendHttpRequest("GET", untrusted.BaseUrl() + "/x", "", "", {});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(untrusted.Requests().empty());
    }
    // The variable belongs to the whole process and would otherwise still point later tests at
    // this CA.
    unsetenv("SSL_CERT_FILE");
    cw_tls_testing::Reset();
}

} // namespace
