/*
 * Drives the ChatGPT sign-in against a local stub of the service. BeginSignIn prepares an attempt
 * with its callback address and gives the browser URL; RunSignIn then blocks until a callback, a
 * cancel or the deadline, so the tests mostly run it on another thread and play the browser
 * themselves. The stub's fields and its on_token handler decide what the service answers, and have
 * to be set before the URL is followed. The service, its hosts and the wait outlive a single test,
 * so the fixture sets them up and puts them back.
 */
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"

#include "app/sha256.h"
#include "connections/service_hosts.h"
#include "connections/user_protection.h"

#include "support/signin_stub.h"
#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace cw_chatgpt;

namespace {

using cw_test::Slurp;

// Returns the raw keys in the order they appear, repeats included, so a test can compare the order
// itself. "a?x=1&y&x=2" gives x, y, x: a piece without "=" is its own key, because find() then
// returns npos and substr() takes the whole piece.
std::vector<std::string> QueryKeys(const std::string& url) {
    std::vector<std::string> keys;
    std::string query = url.substr(url.find('?') + 1);
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        keys.push_back(piece.substr(0, piece.find('=')));
        start = end + 1;
    }
    return keys;
}

class ChatGptSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_stub.Install();
        AuthService::Instance().ResetForTesting();
        AuthService::Instance().Initialize(ConnectionsDataDir());
        SetSignInWaitForTesting(30);
    }
    void TearDown() override {
        AuthService::Instance().ResetForTesting();
        SetServiceHostsForTesting(ServiceHosts{});
        SetSignInWaitForTesting(600);
    }
    // Also fills m_url, the address to open. A failure is recorded but does not end the test, so a
    // caller that reads the attempt should check the pointer first.
    std::shared_ptr<SignInAttempt> Begin(const std::string& account = "") {
        std::string error;
        auto attempt = AuthService::Instance().BeginSignIn(account, m_url, error);
        EXPECT_TRUE(attempt) << error;
        return attempt;
    }
    std::future<SignInResult> Run(const std::shared_ptr<SignInAttempt>& attempt) {
        // launch::async forces a real thread; a deferred call would not start until get(), and the
        // browser's requests would go unanswered. The lambda holds its own shared_ptr. The future
        // waits in its destructor, so a test that leaves early still waits until the sign-in ends.
        return std::async(std::launch::async, [attempt] { return AuthService::Instance().RunSignIn(attempt); });
    }
    cw_test::SigninStub m_stub;
    std::string m_url;
};

TEST_F(ChatGptSignInTest, EndToEndThroughTheBrowser) {
    auto attempt = Begin();
    ASSERT_TRUE(attempt);
    const std::vector<std::string> order{"client_id", "agent_name_hint", "ext_agent_host_id", "response_type",
                                         "redirect_uri", "scope", "resource", "state", "nonce",
                                         "code_challenge_method", "code_challenge"};
    EXPECT_EQ(QueryKeys(m_url), order);
    EXPECT_EQ(m_url.rfind(m_stub.Origin() + "/api/accounts/authorize?client_id=app_coralwing_signin&", 0), 0u);
    EXPECT_NE(m_url.find("scope=openid%20profile%20email%20offline_access%20resource.invoke%20chatgpt.tokens.use."
                         "direct&"),
              std::string::npos);
    const auto digest = Sha256Digest(attempt->code_verifier);
    // PKCE: the address shows only the SHA-256 of the verifier, and the verifier itself goes out
    // later with the code, in the token request checked below.
    EXPECT_NE(m_url.find("&code_challenge=" + Base64UrlEncode(digest.data(), digest.size())), std::string::npos);
    EXPECT_EQ(attempt->state.size(), 43u);
    EXPECT_NE(attempt->state, attempt->nonce);
    EXPECT_EQ(attempt->redirect_uri.rfind("http://127.0.0.1:", 0), 0u);
    // Cuts the last path part, which leaves the address up to /auth; the icon request below cuts
    // once more to reach the root.
    const std::string callbackBase = attempt->redirect_uri.substr(0, attempt->redirect_uri.rfind('/'));

    auto result = Run(attempt);
    // The browser's icon request and a stray page's forged callback are turned away.
    const auto icon = cw_test::HttpGet(callbackBase.substr(0, callbackBase.rfind('/')) + "/favicon.ico");
    EXPECT_EQ(icon.status, 404);
    EXPECT_NE(icon.body.find("This address only accepts the ChatGPT sign-in callback."), std::string::npos);
    const auto forged = cw_test::HttpGet(attempt->redirect_uri + "?state=guess&code=evil&client_id=evil");
    EXPECT_EQ(forged.status, 400);
    // The forged state got its 400 but must not end the attempt, or a stray request to the port
    // would spoil the sign-in. A timeout here means that RunSignIn is still waiting.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "still waiting";

    const auto page = cw_test::FollowSignIn(m_url);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Coralwing is connected to ChatGPT"), std::string::npos);
    EXPECT_NE(page.body.find("Requests on this connection now use your ChatGPT plan."), std::string::npos);
    EXPECT_EQ(page.body.rfind("<!doctype html><html><head><meta charset=\"utf-8\"><title>", 0), 0u);

    const SignInResult r = result.get();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.account.account_id, "client_new_123");
    EXPECT_EQ(r.account.email, "user@example.test");
    EXPECT_TRUE(r.account.signed_in);
    EXPECT_TRUE(r.account.plan_allowed);

    // The code exchange carried the verifier that matches the challenge.
    std::string tokenBody;
    for (const auto& req : m_stub.Requests())
        if (req.target == "/api/accounts/oauth/token") tokenBody = req.body;
    // Compared as a whole encoded body, so the order of the fields counts too. redirect_uri must
    // be the one sent in the authorize address.
    EXPECT_EQ(tokenBody, EncodeForm({{"grant_type", "authorization_code"},
                                     {"client_id", "client_new_123"},
                                     {"code", "auth-code-1"},
                                     {"code_verifier", attempt->code_verifier},
                                     {"redirect_uri", attempt->redirect_uri},
                                     {"resource", "https://api.example.test/v1"}}));

    const std::string file = Slurp(ConnectionsDataDir() + "/chatgpt_accounts.json");
    EXPECT_NE(file.find("client_new_123"), std::string::npos);
    for (const char* secret : {"access-1", "refresh-1", "eyJ"}) EXPECT_EQ(file.find(secret), std::string::npos);
    AccountStatus s;
    ASSERT_TRUE(AuthService::Instance().GetAccountStatus("client_new_123", &s));
    EXPECT_TRUE(s.signed_in);
}

TEST_F(ChatGptSignInTest, SignInAgainUsesTheStoredAccount) {
    auto impl = AuthService::Instance().ImplForTesting();
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        StoredAccount a;
        a.client_id = "client_old";
        a.email = "old@example.test";
        a.subject = "user-sub";
        // Long enough that the address with the hint would be too long, so the hint is left out;
        // the shorter login_hint stays.
        a.id_token = std::string(2000, 'h');
        impl->accounts.push_back(a);
    }
    auto attempt = Begin("client_old");
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(attempt->new_client);
    EXPECT_EQ(m_url.find("id_token_hint"), std::string::npos) << "a too long address drops the hint";
    EXPECT_NE(m_url.find("login_hint=old%40example.test"), std::string::npos);
    EXPECT_EQ(m_url.find("agent_name_hint"), std::string::npos);

    // The stored account has the subject user-sub. An answer for another subject must fail instead
    // of turning the connection over to a different account.
    m_stub.subject = "someone-else";
    auto result = Run(attempt);
    const auto page = cw_test::FollowSignIn(m_url);
    const SignInResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "You signed in to a different ChatGPT account than this connection uses. Sign out of the "
                         "connection first to switch accounts.");
    EXPECT_NE(page.body.find("Return to Coralwing to try again."), std::string::npos);
}

struct CallbackCase {
    std::string query; // after "state=<right>"
    std::string message;
};

// The state is right in each case, so the callback is accepted and ends the sign-in with an error.
// The browser still gets status 200 with a failure page, unlike the 400 for a wrong state, after
// which the wait goes on.
TEST_F(ChatGptSignInTest, CallbackFailures) {
    // The service's description is cut to 200 characters. A client_id equal to the app's own
    // sign-in id counts as none, since a new registration must return an id of its own.
    const CallbackCase cases[] = {
        {"&error=access_denied", "Sign-in was cancelled, or ChatGPT plan use wasn't allowed."},
        {"&error=server_error&error_description=" + std::string(500, 'd'),
         "ChatGPT sign-in failed (server_error: " + std::string(200, 'd') + ")."},
        {"&client_id=c9", "The sign-in response had no authorization code."},
        {"&code=x", "ChatGPT didn't finish registering Coralwing (no client id was returned)."},
        {"&code=x&client_id=app_coralwing_signin",
         "ChatGPT didn't finish registering Coralwing (no client id was returned)."},
    };
    for (const auto& c : cases) {
        auto attempt = Begin();
        ASSERT_TRUE(attempt);
        auto result = Run(attempt);
        const auto page = cw_test::HttpGet(attempt->redirect_uri + "?state=" + attempt->state + c.query);
        const SignInResult r = result.get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Coralwing sign-in didn't finish"), std::string::npos);
    }
}

TEST_F(ChatGptSignInTest, TokenExchangeFailures) {
    const struct {
        std::function<cw_test::StubResponse(const std::map<std::string, std::string>&)> token;
        std::string message;
    } cases[] = {
        {[](const auto&) { return cw_test::Reply(400, "application/json", R"({"error":"invalid_grant","error_description":"used"})"); },
         "ChatGPT rejected the sign-in (HTTP 400, invalid_grant: used)."},
        {[](const auto&) { return cw_test::Reply(502, "text/html", "<html>"); }, "ChatGPT rejected the sign-in (HTTP 502)."},
        {[](const auto&) { return cw_test::Reply(200, "application/json", R"({"access_token":"a","refresh_token":"r"})"); },
         "ChatGPT's token response was incomplete."},
        {[this](const auto& form) {
             // The token is signed by the stub for the right client and has not expired, so it is
             // the nonce that gets it refused.
             return cw_test::Reply(200, "application/json",
                 R"({"access_token":"a","refresh_token":"r","id_token":")" +
                     m_stub.SignToken(m_stub.Claims(form.at("client_id"), "wrong-nonce", NowSeconds() + 600)) + "\"}");
         },
         "Sign-in couldn't be verified: the ID token nonce does not match this sign-in."},
    };
    for (const auto& c : cases) {
        m_stub.on_token = c.token;
        auto attempt = Begin();
        ASSERT_TRUE(attempt);
        auto result = Run(attempt);
        cw_test::FollowSignIn(m_url);
        const SignInResult r = result.get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    AccountStatus s;
    EXPECT_FALSE(AuthService::Instance().GetAccountStatus("client_new_123", &s));
}

TEST_F(ChatGptSignInTest, StoredTimesFollowTheResponse) {
    m_stub.on_token = [this](const auto& form) {
        // The nonce must be the one from the authorize address just followed, or the ID token
        // would be refused.
        const auto q = m_stub.LastAuthorizeQuery();
        return cw_test::Reply(200, "application/json",
            R"({"access_token":"a","refresh_token":"r","expires_in":30,"earliest_refresh_at":1900000000123,"id_token":")" +
                m_stub.SignToken(m_stub.Claims(form.at("client_id"), q.at("nonce"), NowSeconds() + 600)) + "\"}");
    };
    m_stub.scope = "openid";
    auto attempt = Begin();
    auto result = Run(attempt);
    const auto page = cw_test::FollowSignIn(m_url);
    const SignInResult r = result.get();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.account.plan_allowed);
    EXPECT_NE(page.body.find("ChatGPT plan use wasn't allowed"), std::string::npos);
    auto impl = AuthService::Instance().ImplForTesting();
    std::lock_guard<std::mutex> lock(impl->mutex);
    const StoredAccount* a = impl->FindAccount("client_new_123");
    ASSERT_TRUE(a);
    // A lifetime of 30 seconds is raised to 60.
    EXPECT_EQ(a->expires_at, a->saved_at + 60);
    // 1900000000123 is taken as milliseconds and divided by 1000; the fraction is dropped.
    EXPECT_EQ(a->earliest_refresh_at, 1900000000);
    EXPECT_EQ(a->scopes, "openid") << "the callback's scope stands in for a missing one";
}

TEST_F(ChatGptSignInTest, CancelTimeoutAndNoService) {
    auto attempt = Begin();
    auto result = Run(attempt);
    // Gives RunSignIn time to be waiting, so that the cancel hits a running wait and not its
    // start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    attempt->cancelled = true;
    SignInResult r = result.get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.message, "");

    SetSignInWaitForTesting(1);
    r = AuthService::Instance().RunSignIn(Begin());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Sign-in timed out. Choose Continue with ChatGPT to try again.");

    EXPECT_EQ(AuthService::Instance().RunSignIn(nullptr).message, "No sign-in is in progress.");
    AuthService::Instance().ResetForTesting();
    std::string url, error;
    EXPECT_FALSE(AuthService::Instance().BeginSignIn("", url, error));
    EXPECT_EQ(error, "ChatGPT sign-in storage is not ready. Restart Coralwing and try again.");
}

// A client that connects to the callback port and sends one byte of a request head every
// 400 ms, for as long as it runs.
class Trickler {
public:
    explicit Trickler(int port) {
        m_thread = std::thread([this, port] {
            // An exception that leaves a thread's function ends the program. A send on a
            // connection that the other side closed can throw, so an error here just ends the
            // thread.
            try {
                Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", Poco::UInt16(port)));
                // There is no line end in this text, so the request head never completes however
                // often it is repeated.
                const std::string head = "GET /auth/callback?state=";
                size_t i = 0;
                while (!m_stop) {
                    socket.sendBytes(&head[i % head.size()], 1);
                    ++i;
                    // 400 ms in steps of 50, so the destructor waits for about one step and not
                    // for the whole pause.
                    for (int t = 0; t < 8 && !m_stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            } catch (...) {
            }
        });
    }
    // The flag has to be set before join(), or join() could wait without end. A thread left
    // unjoined would end the program when it is destroyed.
    ~Trickler() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int PortOf(const std::string& redirectUri) {
    const size_t colon = redirectUri.rfind(':');
    return std::atoi(redirectUri.c_str() + colon + 1);
}

TEST_F(ChatGptSignInTest, ASlowClientNeitherHoldsTheSignInNorDelaysTheRealCallback) {
    {
        // Cancel ends the wait at once.
        auto attempt = Begin();
        auto result = Run(attempt);
        // Declared after the future, so it is destroyed first: when an ASSERT leaves the block,
        // the slow client is gone before the future's destructor waits for the sign-in.
        Trickler slow(PortOf(attempt->redirect_uri));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        attempt->cancelled = true;
        ASSERT_EQ(result.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "held past Cancel";
        EXPECT_TRUE(result.get().cancelled);
    }
    {
        // So does the sign-in's own deadline.
        SetSignInWaitForTesting(2);
        auto attempt = Begin();
        auto result = Run(attempt);
        Trickler slow(PortOf(attempt->redirect_uri));
        // Two seconds of wait plus slack: a sign-in that waited for the slow head to finish would
        // still be held after six.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(6)), std::future_status::ready) << "held past the deadline";
        EXPECT_EQ(result.get().message, "Sign-in timed out. Choose Continue with ChatGPT to try again.");
        SetSignInWaitForTesting(30);
    }
    {
        // The browser's callback behind the held connection completes.
        auto attempt = Begin();
        auto result = Run(attempt);
        Trickler slow(PortOf(attempt->redirect_uri));
        // Lets the slow client connect first, so the real callback arrives behind a connection
        // already held open.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto started = std::chrono::steady_clock::now();
        const auto page = cw_test::FollowSignIn(m_url);
        EXPECT_EQ(page.status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(result.get().ok);
    }
}

TEST_F(ChatGptSignInTest, BusyFirstPortFallsBackToOneTheSystemPicks) {
    // Hold 1455 ourselves: a sign-in of a test running alongside may have it just now and
    // give it up before ours begins, so wait for it rather than take its holding as ours.
    Poco::Net::ServerSocket holder;
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held && std::chrono::steady_clock::now() < deadline) {
        try {
            holder.bind(Poco::Net::SocketAddress("127.0.0.1", 1455), true, false);
            // On Linux two sockets with address reuse may both bind a port while neither listens,
            // so it is listen() that makes the port busy for the sign-in.
            holder.listen(1);
            held = true;
        } catch (...) {
            holder = Poco::Net::ServerSocket();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(held) << "127.0.0.1:1455 stayed busy";
    auto attempt = Begin();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->redirect_uri.find("127.0.0.1:1455/"), std::string::npos) << attempt->redirect_uri;
    EXPECT_NE(m_url.find("redirect_uri=" + PercentEncode(attempt->redirect_uri) + "&"), std::string::npos);
    attempt->cancelled = true;
    EXPECT_TRUE(AuthService::Instance().RunSignIn(attempt).cancelled);
}

TEST_F(ChatGptSignInTest, OnlyAnExactCallbackGetIsTheCallback) {
    QueryParams p;
    // With a repeated key the first value wins, so state is "a" and not "b".
    EXPECT_TRUE(ParseCallbackRequest("GET /auth/callback?state=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n", p));
    EXPECT_EQ(p.at("state"), "a");
    EXPECT_TRUE(ParseCallbackRequest("GET /auth/callback HTTP/1.1\r\n\r\n", p));
    // p still held the state from the call before, so a successful parse has to clear it.
    EXPECT_TRUE(p.empty());
    // Refused are a longer path, other methods and heads without a version. The path needs an
    // exact match, not a prefix.
    for (const char* head : {"GET /auth/callback/ HTTP/1.1\r\n\r\n", "GET /auth/callbackx?state=a HTTP/1.1\r\n\r\n",
                             "HEAD /auth/callback HTTP/1.1\r\n\r\n", "GET /auth/callback", "GET ",
                             "POST /auth/callback HTTP/1.1\r\n\r\n"})
        EXPECT_FALSE(ParseCallbackRequest(head, p)) << head;
}

} // namespace
