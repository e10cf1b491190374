/*
 * Runs VerifyIdToken against tokens signed by a local sign-in stub and compares the exact error
 * text. The fixture installs the stub before a test and puts the default service hosts back
 * afterwards. One AuthImpl lives as long as the test and holds the downloaded key list, so the
 * first verification fetches it and later ones can reuse it. The claim rules and the RSA check are
 * also called directly, which lets those tests choose the clock or change the key bytes.
 */
#include "connections/chatgpt_auth_impl.h"

#include "app/sha256.h"
#include "connections/service_hosts.h"
#include "app/json_helpers.h"

#include "support/signin_stub.h"

#include <gtest/gtest.h>

using namespace cw_chatgpt;

namespace {

std::string B64(const std::string& s) { return Base64UrlEncode(s.data(), s.size()); }

class IdTokenTest : public ::testing::Test {
protected:
    void SetUp() override { m_stub.Install(); }
    void TearDown() override { SetServiceHostsForTesting(ServiceHosts{}); }

    // Returns the error text, so an empty string means the token was accepted. The check inside
    // ties both results together: success must leave the error empty and failure must fill it.
    // Calls share m_impl, so a key list cached by one call is there for the next.
    std::string Verify(const std::string& token, const std::string& nonce = "n1") {
        Poco::JSON::Object::Ptr claims;
        std::string error;
        const bool ok = VerifyIdToken(m_impl, token, "client-1", nonce, claims, error);
        EXPECT_EQ(ok, error.empty());
        return error;
    }
    // The claims match the defaults of Verify, audience client-1 and nonce n1. expOffset counts
    // seconds from now.
    std::string Good(long long expOffset = 3600) {
        return m_stub.SignToken(m_stub.Claims("client-1", "n1", NowSeconds() + expOffset));
    }

    cw_test::SigninStub m_stub;
    AuthImpl m_impl;
};

TEST_F(IdTokenTest, AcceptsAGoodTokenAndHandsOutItsClaims) {
    Poco::JSON::Object::Ptr claims;
    std::string error;
    ASSERT_TRUE(VerifyIdToken(m_impl, Good(), "client-1", "n1", claims, error)) << error;
    ASSERT_TRUE(claims);
    EXPECT_EQ(JsonGetString(claims, "sub"), "user-sub");
    EXPECT_EQ(m_stub.Count("/.well-known/jwks.json"), 1u);
    EXPECT_EQ(Verify(Good()), "");
    EXPECT_EQ(m_stub.Count("/.well-known/jwks.json"), 1u) << "the key list is cached";
}

TEST_F(IdTokenTest, FormAlgorithmAndSignatureFailures) {
    const std::string good = Good();
    const size_t lastDot = good.rfind('.');
    // Keeping the last dot gives three segments with an empty signature; the next inputs have four
    // segments, two segments, and a character outside the base64url alphabet.
    EXPECT_EQ(Verify(good.substr(0, lastDot + 1)), "the ID token is malformed");
    EXPECT_EQ(Verify(good + ".x"), "the ID token is malformed");
    EXPECT_EQ(Verify("onlyone.dot"), "the ID token is malformed");
    EXPECT_EQ(Verify("a b.c.d"), "the ID token is malformed");

    const std::string payload = m_stub.Claims("client-1", "n1", NowSeconds() + 3600);
    // The algorithm name is compared with its case, so rs256 is refused just as none is.
    EXPECT_EQ(Verify(m_stub.SignToken(payload, "k1", "rs256")), "the ID token uses an unexpected signature algorithm");
    EXPECT_EQ(Verify(m_stub.SignToken(payload, "k1", "none")), "the ID token uses an unexpected signature algorithm");
    // The header decodes to a JSON array, which has no algorithm member to read.
    EXPECT_EQ(Verify(B64("[1]") + "." + B64(payload) + ".c2ln"), "the ID token uses an unexpected signature algorithm");

    // A payload swapped under a valid signature.
    const std::string other = m_stub.SignToken(m_stub.Claims("client-1", "n1", NowSeconds() + 9999));
    const size_t d1 = good.find('.'), d2 = good.rfind('.');
    // The middle piece runs from the first dot of the other token up to its last, so it brings its
    // own leading dot, and good.substr(d2) brings the second. Header and signature stay those of
    // the good token.
    const std::string forged = good.substr(0, d1) + other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
                               good.substr(d2);
    EXPECT_EQ(Verify(forged), "the ID token signature did not verify");
}

TEST_F(IdTokenTest, ClaimChecks) {
    // A fixed clock makes the expiry allowance exact: 1799999701 is 299 seconds past and passes,
    // 1799999699 is 301 seconds past and fails.
    const long long now = 1800000000;
    const std::string iss = m_stub.Origin();
    // An empty want means accepted. Rows with an empty nonce pass without a nonce claim. The
    // largest 64-bit exp must be accepted too, so the allowance cannot simply be added to exp,
    // which would overflow.
    const struct {
        std::string payload;
        std::string nonce;
        std::string want;
    } cases[] = {
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1800000000,"sub":"s","nonce":"n1"})", "n1", ""},
        {R"({"iss":")" + iss + R"(/","aud":"client-1","exp":1800000000,"sub":"s"})", "", "the ID token issuer is wrong"},
        {R"({"aud":"client-1","exp":1800000000,"sub":"s"})", "", "the ID token issuer is wrong"},
        {R"({"iss":")" + iss + R"(","aud":"other","exp":1800000000,"sub":"s"})", "",
         "the ID token was issued for a different client"},
        {R"({"iss":")" + iss + R"(","aud":["x","client-1"],"exp":1800000000,"sub":"s"})", "", ""},
        {R"({"iss":")" + iss + R"(","aud":[1,"client-1"],"exp":1800000000,"sub":"s"})", "",
         "the ID token was issued for a different client"},
        {R"({"iss":")" + iss + R"(","exp":1800000000,"sub":"s"})", "", "the ID token was issued for a different client"},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1799999701,"sub":"s"})", "", ""},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1799999699,"sub":"s"})", "", "the ID token has expired"},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":"1800000000","sub":"s"})", "", ""},
        {R"({"iss":")" + iss + R"(","aud":"client-1","sub":"s"})", "", "the ID token has expired"},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":9223372036854775807,"sub":"s"})", "", ""},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1800000000,"sub":"s","nonce":"bad"})", "n1",
         "the ID token nonce does not match this sign-in"},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1800000000,"sub":"s"})", "n1",
         "the ID token nonce does not match this sign-in"},
        {R"({"iss":")" + iss + R"(","aud":"client-1","exp":1800000000,"sub":""})", "", "the ID token has no subject"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckIdTokenClaims(ParseJsonObject(c.payload), "client-1", c.nonce, now), c.want)
            << c.payload;
    EXPECT_EQ(CheckIdTokenClaims(nullptr, "client-1", "", now), "the ID token has no claims");
}

TEST_F(IdTokenTest, UnknownKeyIdIsFetchedAtMostOncePerMinute) {
    const std::string payload = m_stub.Claims("client-1", "n1", NowSeconds() + 3600);
    EXPECT_EQ(Verify(Good()), "");
    ASSERT_EQ(m_stub.Count("/.well-known/jwks.json"), 1u);
    EXPECT_EQ(Verify(m_stub.SignToken(payload, "k2")), "the ID token was signed with an unknown key");
    EXPECT_EQ(m_stub.Count("/.well-known/jwks.json"), 1u) << "list is younger than a minute";

    // Sixty seconds of age is enough to allow another download; the stub then lists its key as k2,
    // and the key id refused above is accepted.
    m_impl.signing_keys_fetched_at = NowSeconds() - 60;
    m_stub.on_jwks = [this] { return cw_test::Reply(200, "application/json", m_stub.JwksJson("k2")); };
    EXPECT_EQ(Verify(m_stub.SignToken(payload, "k2")), "");
    EXPECT_EQ(m_stub.Count("/.well-known/jwks.json"), 2u);
}

TEST_F(IdTokenTest, KeyListFailuresKeepTheCache) {
    m_stub.on_jwks = [] { return cw_test::Reply(500, "text/plain", "down"); };
    EXPECT_EQ(Verify(Good()), "OpenAI's signing keys could not be downloaded (HTTP 500)");
    m_stub.on_jwks = [] { return cw_test::Reply(200, "application/json", R"({"nokeys":1})"); };
    EXPECT_EQ(Verify(Good()), "OpenAI's signing key list was malformed");
    // The second call reached the server straight after the first had failed, so a failed download
    // does not start the one-minute wait.
    EXPECT_FALSE(m_impl.signing_keys);

    // A key of the right id but another type is never used.
    m_stub.on_jwks = [] {
        // The entry carries n and e like an RSA key, so the key type is what rules it out.
        return cw_test::Reply(200, "application/json", R"({"keys":[{"kty":"EC","kid":"k1","n":"AQAB","e":"AQAB"}]})");
    };
    EXPECT_EQ(Verify(Good()), "the ID token was signed with an unknown key");
}

TEST_F(IdTokenTest, RsaKeySizeRules) {
    const std::string good = Good();
    JwtParts parts;
    ASSERT_TRUE(SplitJwt(good, parts));
    const auto jwks = ParseJsonObject(m_stub.JwksJson());
    const auto key = jwks->getArray("keys")->getObject(0);
    std::string n, e;
    ASSERT_TRUE(Base64Decode(JsonGetString(key, "n"), n));
    ASSERT_TRUE(Base64Decode(JsonGetString(key, "e"), e));
    ASSERT_EQ(n.size(), 256u);
    EXPECT_TRUE(VerifyRs256Signature(n, e, parts.signing_input, parts.signature));
    // Leading zero bytes do not change a big-endian number, so a 257-byte modulus that starts with
    // a zero must still count as 2048 bits.
    EXPECT_TRUE(VerifyRs256Signature(std::string(1, '\0') + n, std::string(3, '\0') + e, parts.signing_input,
                                     parts.signature));
    EXPECT_FALSE(VerifyRs256Signature(n.substr(0, 128), e, parts.signing_input, parts.signature));
    // Nine non-zero bytes are 72 bits, more than a 64-bit exponent can hold, and there are no
    // leading zeros to strip.
    EXPECT_FALSE(VerifyRs256Signature(n, std::string(9, '\1'), parts.signing_input, parts.signature));
    EXPECT_FALSE(VerifyRs256Signature(n, e, parts.signing_input + "x", parts.signature));
}

} // namespace
