/*
 * Drives the token side of AuthService against a stub sign-in server: handing out a stored access
 * token, renewing it, reacting to refused renewals, and signing out with revocation. The fixture
 * plants one account, "acct", straight into the service's state, and a test scripts the server's
 * answer before it asks for a token. Outcomes are checked through the returned token or error
 * text, the stored account afterwards, and the requests the stub recorded. The service, the host
 * table and the in-flight registry are process-wide, so setup and teardown must run in the order
 * given or one test's state reaches the next.
 */
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"

#include "app/post_event.h"
#include "connections/service_hosts.h"
#include "connections/user_protection.h"

#include "support/signin_stub.h"
#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

using namespace cw_chatgpt;

namespace {

const std::string kHint = " Open Settings > Connections, edit ChatGPT plan, and choose Continue with ChatGPT.";

using cw_test::Slurp;

class ChatGptTokensTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_stub.Install();
        // Shortens the waits between revoke attempts so the retry test finishes quickly; TearDown
        // puts 1000 back.
        SetRevokeBackoffUnitForTesting(10);
        AuthService::Instance().ResetForTesting();
        AuthService::Instance().Initialize(ConnectionsDataDir());
        // Tests use this pointer to read and change accounts behind the public interface, so each
        // access has to take the mutex inside it.
        m_impl = AuthService::Instance().ImplForTesting();
        Store(3600);
    }
    void TearDown() override {
        // Background revokes have to end before the reset and the host change below, or a late one
        // would run into the next test's state.
        InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5));
        AuthService::Instance().ResetForTesting();
        SetServiceHostsForTesting(ServiceHosts{});
        SetRevokeBackoffUnitForTesting(1000);
    }
    // Replaces the whole account list in memory and writes nothing to disk. A secondsLeft of 0
    // gives a token that has already expired, which forces a renewal on the next Get.
    void Store(int64_t secondsLeft, int64_t earliestRefresh = 0) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        StoredAccount a;
        a.client_id = "acct";
        a.subject = "user-sub";
        a.scopes = kRequestedScopes;
        a.access_token = "a0";
        a.refresh_token = "r0";
        a.expires_at = NowSeconds() + secondsLeft;
        a.earliest_refresh_at = earliestRefresh;
        m_impl->accounts = {a};
    }
    // Returns a copy taken under the lock, so callers can inspect it while other threads run. A
    // missing account comes back as a default one, so empty tokens alone don't prove that the
    // entry still exists.
    StoredAccount Account() {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        const StoredAccount* a = m_impl->FindAccount("acct");
        return a ? *a : StoredAccount{};
    }
    bool Get(std::string& token, std::string& error) {
        return AuthService::Instance().GetValidAccessToken("acct", token, error);
    }
    // Sets the token endpoint's reply until the next call replaces it. The values are captured by
    // copy because the handler runs long after this function has returned.
    void Answer(int status, const std::string& body, int delayMs = 0) {
        m_stub.on_token = [status, body, delayMs](const auto&) {
            auto r = cw_test::Reply(status, "application/json", body);
            r.delay_ms = delayMs;
            return r;
        };
    }
    size_t Renewals() const { return m_stub.Count("/api/accounts/oauth/token"); }
    std::vector<std::string> RevokeBodies() const {
        std::vector<std::string> out;
        for (const auto& r : m_stub.Requests())
            if (r.target == "/api/accounts/oauth/revoke") out.push_back(r.body);
        return out;
    }

    cw_test::SigninStub m_stub;
    std::shared_ptr<AuthImpl> m_impl;
};

TEST_F(ChatGptTokensTest, FreshTokensComeFromMemory) {
    std::string token, error;
    // With 121 seconds left the token is served as it is. With only 60 left, an
    // earliest_refresh_at 300 seconds ahead still holds the renewal back, so the stub sees no
    // request in either case.
    Store(121);
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(token, "a0");
    Store(60, NowSeconds() + 300);
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(token, "a0");
    EXPECT_EQ(Renewals(), 0u);
}

TEST_F(ChatGptTokensTest, RenewalStoresNewTokensAndSavesThem) {
    Answer(200, R"({"access_token":"a1","refresh_token":"r1","expires_in":0})");
    // The stored token has an hour left, so without this call Get would return a0 and never
    // contact the server.
    AuthService::Instance().InvalidateAccessToken("acct");
    std::string token, error;
    ASSERT_TRUE(Get(token, error)) << error;
    EXPECT_EQ(token, "a1");
    ASSERT_EQ(Renewals(), 1u);
    const auto req = m_stub.Requests().back();
    // The body is compared as one string, so the order of the fields matters as well as their
    // values.
    EXPECT_EQ(req.body, EncodeForm({{"grant_type", "refresh_token"},
                                    {"client_id", "acct"},
                                    {"refresh_token", "r0"},
                                    {"resource", "https://api.example.test/v1"}}));
    StoredAccount a = Account();
    EXPECT_EQ(a.refresh_token, "r1");
    EXPECT_EQ(a.scopes, kRequestedScopes);
    // The reply said expires_in 0, yet the token is given 60 seconds from the time it was saved
    // instead of expiring at once.
    EXPECT_EQ(a.expires_at, a.saved_at + 60);
    const std::string file = Slurp(ConnectionsDataDir() + "/chatgpt_accounts.json");
    EXPECT_NE(file.find("\"acct\""), std::string::npos);
    EXPECT_EQ(file.find("\"a1\""), std::string::npos); // quoted: the sealed blob may hold a1 by chance

    // A renewal without a new refresh token or scope keeps the stored ones.
    Answer(200, R"({"access_token":"a2","expires_in":"7200"})");
    AuthService::Instance().InvalidateAccessToken("acct");
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(token, "a2");
    a = Account();
    EXPECT_EQ(a.refresh_token, "r1");
    // Here expires_in arrived as the string "7200" and is still read as a number.
    EXPECT_EQ(a.expires_at, a.saved_at + 7200);
}

TEST_F(ChatGptTokensTest, RenewedIdTokenIsKeptOnlyWhenItVerifiesForTheSameSubject) {
    const int64_t exp = NowSeconds() + 3600;
    const std::string good = m_stub.SignToken(m_stub.Claims("acct", "", exp));
    Answer(200, R"({"access_token":"a1","id_token":")" + good + "\"}");
    AuthService::Instance().InvalidateAccessToken("acct");
    std::string token, error;
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(Account().id_token, good);

    // This token is properly signed, but for another subject. The renewal still succeeds and a2 is
    // used; only the id token is dropped, and the earlier one stays.
    const std::string other = m_stub.SignToken(m_stub.Claims("acct", "", exp, "someone-else"));
    Answer(200, R"({"access_token":"a2","id_token":")" + other + "\"}");
    AuthService::Instance().InvalidateAccessToken("acct");
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(token, "a2");
    EXPECT_EQ(Account().id_token, good);
}

TEST_F(ChatGptTokensTest, FailingServerFallsBackWhileTheOldTokenLasts) {
    Answer(500, R"({"error":"server_error"})");
    std::string token, error;
    // The failed renewal stays hidden while the old token has a minute left: the caller gets a0
    // and an empty error.
    Store(60);
    ASSERT_TRUE(Get(token, error));
    EXPECT_EQ(token, "a0");
    EXPECT_EQ(error, "");
    // Three seconds is too little to fall back on, so the failure surfaces and the token argument
    // is cleared. None of the failures below removes the account, so each case can reuse it.
    Store(3);
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(token, "");
    EXPECT_EQ(error, "ChatGPT couldn't renew the sign-in (HTTP 500, server_error). Try again in a minute.");
    Answer(503, "<html>");
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "ChatGPT couldn't renew the sign-in (HTTP 503). Try again in a minute.");
    Answer(200, R"({"token":"nope"})");
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "ChatGPT's token renewal response had no access token. Try again.");
    Answer(401, R"({"error":"invalid_client"})");
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "ChatGPT no longer recognizes this Coralwing registration (invalid_client). Sign out of the "
                     "ChatGPT plan connection and sign in again.");

    ServiceHosts hosts = GetServiceHosts();
    // Nothing is expected to listen on this port, so the connection itself fails. Only the start
    // of the message is compared, since the text in the brackets depends on the system.
    hosts.signin_origin = "http://127.0.0.1:1";
    SetServiceHostsForTesting(hosts);
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error.rfind("Couldn't reach ChatGPT to renew the sign-in (", 0), 0u) << error;
}

TEST_F(ChatGptTokensTest, DeadRefreshTokenSignsTheAccountOut) {
    Answer(400, R"({"error":"invalid_refresh_token"})");
    Store(0);
    std::string token, error;
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "Your ChatGPT sign-in has expired." + kHint);
    const StoredAccount a = Account();
    EXPECT_EQ(a.refresh_token, "");
    EXPECT_EQ(a.access_token, "");
    EXPECT_EQ(a.expires_at, 0);
    // The first failure wiped the tokens, so this call finds no refresh token and reports a
    // different error.
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "This connection isn't signed in to ChatGPT." + kHint);

    // Reloading the saved file shows it signed out too.
    AuthService::Instance().ResetForTesting();
    AuthService::Instance().Initialize(ConnectionsDataDir());
    AccountStatus s;
    // The entry itself is still in the file; only its sign-in is gone.
    ASSERT_TRUE(AuthService::Instance().GetAccountStatus("acct", &s));
    EXPECT_FALSE(s.signed_in);
}

TEST_F(ChatGptTokensTest, DeadTokenAnswerForAReplacedRefreshTokenChangesNothing) {
    // Swaps the refresh token while the request is in flight, so the refusal concerns r0, which is
    // no longer stored. The handler takes the service's mutex, so a renewal that held it across
    // the request would deadlock here.
    m_stub.on_token = [this](const auto&) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->FindAccount("acct")->refresh_token = "r-new";
        return cw_test::Reply(400, "application/json", R"({"error":"invalid_grant"})");
    };
    Store(0);
    std::string token, error;
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(Account().refresh_token, "r-new");
}

TEST_F(ChatGptTokensTest, PlanScopeRules) {
    Answer(200, R"({"access_token":"a1","scope":"openid email"})");
    Store(0);
    std::string token, error;
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "ChatGPT plan use is no longer allowed for Coralwing." + kHint);
    // The renewed token is stored even though the call fails. The next Get then judges by the
    // stored scopes, which is why its message differs.
    EXPECT_EQ(Account().access_token, "a1");
    EXPECT_FALSE(Get(token, error));
    EXPECT_EQ(error, "ChatGPT plan use wasn't allowed when you signed in, so Coralwing can't use your plan." + kHint);
    EXPECT_FALSE(AuthService::Instance().GetValidAccessToken("nobody", token, error));
    EXPECT_EQ(error, "This connection isn't signed in to ChatGPT." + kHint);
}

TEST_F(ChatGptTokensTest, SignOutDuringASlowRenewalStaysSignedOut) {
    Answer(200, R"({"access_token":"a1","refresh_token":"r1"})", 400);
    Store(0);
    auto pending = std::async(std::launch::async, [this] {
        std::string token, error;
        const bool ok = Get(token, error);
        return std::make_pair(ok, error);
    });
    // Waits up to 20 seconds (4000 times 5 ms) for the renewal request to reach the stub. Signing
    // out earlier would miss the case under test, and the 400 ms reply delay keeps the request
    // open meanwhile.
    for (int i = 0; i < 4000 && Renewals() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    AuthService::Instance().SignOut("acct");
    const auto [ok, error] = pending.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "This ChatGPT connection was signed out.");
    const StoredAccount a = Account();
    EXPECT_EQ(a.refresh_token, "");
    EXPECT_EQ(a.access_token, "");
    EXPECT_EQ(a.client_id, "acct");
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
    auto bodies = RevokeBodies();
    // The two revokes may arrive in either order. The r1 one shows that a token delivered after
    // the sign-out is revoked too, not just forgotten.
    std::sort(bodies.begin(), bodies.end());
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "token=r0&token_type_hint=refresh_token&client_id=acct");
    EXPECT_EQ(bodies[1], "token=r1&token_type_hint=refresh_token&client_id=acct");
}

TEST_F(ChatGptTokensTest, SignOutRevokesWithRetries) {
    AuthService::Instance().SignOut("nobody");
    std::string error, token;
    m_stub.on_revoke = [](const auto&) { return cw_test::Reply(500, "application/json", "{}"); };
    const auto start = std::chrono::steady_clock::now();
    AuthService::Instance().SignOut("acct");
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    // Three attempts with waits of at least 14 backoff units between them, at the 10 ms set in
    // SetUp.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(RevokeBodies().size(), 3u);
    // The local sign-out holds although the server refused each revoke.
    EXPECT_FALSE(Get(token, error));

    // No refresh token left: nothing to revoke.
    AuthService::Instance().SignOut("acct");
    // Read without waiting first: this sign-out must not start any background work.
    EXPECT_EQ(InFlightWorkRegistry::Instance().Count(), 0);
    EXPECT_EQ(RevokeBodies().size(), 3u);
}

TEST_F(ChatGptTokensTest, UninitialisedServiceSaysSo) {
    AuthService::Instance().ResetForTesting();
    std::string token, error;
    EXPECT_FALSE(AuthService::Instance().GetValidAccessToken("acct", token, error));
    EXPECT_EQ(error, "ChatGPT sign-in storage is not ready. Restart Coralwing and try again.");
    // These two calls have no result to check; they only have to return without an initialized
    // service.
    AuthService::Instance().InvalidateAccessToken("acct");
    AuthService::Instance().SignOut("acct");
}

} // namespace
