// The catalogue fetch, the OpenRouter key check and the ChatGPT plan catalogue against TLS
// stand-ins behind the service hosts.
#include "connections/model_catalog.h"

#include "app/post_event.h"
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/provider_presets.h"
#include "connections/service_hosts.h"
#include "connections/signin_helpers.h"
#include "connections/user_protection.h"
#include "transport/tls_setup.h"

#include "support/signin_stub.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace {

using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

// A TLS stand-in whose answers a test scripts per request.
class ScriptedTls {
public:
    // The handler captures this, so the object has to stay at one address; the fixture holds it
    // through a unique_ptr. The lock is held while the script runs, so a script must not call
    // Answer on the same object, which would lock the mutex twice. Slow answers set delay_ms on
    // the response instead of sleeping in the script.
    explicit ScriptedTls(const cw_test::TestPki& pki)
        : m_server(std::make_unique<cw_test::StubHttpServer>(
              [this](const StubRequest& r) {
                  std::lock_guard<std::mutex> lock(m_mutex);
                  return m_answer ? m_answer(r) : Reply(404, "text/plain", "no script");
              },
              pki.serverCert, pki.serverKey)) {}
    // Requests may be handled on another thread while the test swaps the script, hence the lock.
    void Answer(std::function<StubResponse(const StubRequest&)> answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }
    void AnswerJson(const std::string& body) {
        Answer([body](const StubRequest&) { return Reply(200, "application/json", body); });
    }
    cw_test::StubHttpServer& Server() { return *m_server; }
    std::string Url(const std::string& path) const { return m_server->BaseUrl() + path; }

private:
    std::mutex m_mutex;
    std::function<StubResponse(const StubRequest&)> m_answer;
    // Declared last so that it is destroyed first, while the mutex and the script its handler uses
    // still exist.
    std::unique_ptr<cw_test::StubHttpServer> m_server;
};

class ModelCatalogTest : public ::testing::Test {
protected:
    // The order matters: the certificates must exist before SSL_CERT_FILE names them, and both
    // servers must run before PointHosts can read their ports.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", m_pki, error)) << error;
        ::setenv("SSL_CERT_FILE", m_pki.caCert.c_str(), 1);
        // Follows each change of SSL_CERT_FILE, here and in TearDown, so that TLS setup does not
        // go on with state from the former value.
        cw_tls_testing::Reset();
        m_openai = std::make_unique<ScriptedTls>(m_pki);
        m_router = std::make_unique<ScriptedTls>(m_pki);
        PointHosts(ServiceHosts{});
    }
    void TearDown() override {
        SetServiceHostsForTesting(ServiceHosts{});
        ::unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    // The OpenAI and OpenRouter hosts of the given hosts record point at the stand-ins.
    void PointHosts(ServiceHosts hosts) {
        // The OpenAI entry is a bare host and port, while the OpenRouter one is a full URL with
        // its /api path.
        hosts.openai_api_host = "127.0.0.1:" + std::to_string(m_openai->Server().Port());
        hosts.openrouter_base_url = m_router->Url("/api");
        SetServiceHostsForTesting(hosts);
    }
    // Fetches without a key or extra headers. The last argument is the time limit in seconds.
    FetchModelsResult Catalog(const std::string& body) {
        m_openai->AnswerJson(body);
        return FetchModelCatalog(m_openai->Url("/v1/models"), "", "", {}, false, 15);
    }

    cw_test::TestPki m_pki;
    std::unique_ptr<ScriptedTls> m_openai, m_router;
};

// The call's parentheses keep the commas together inside EXPECT_EQ, where a bare braced list would
// be split into several macro arguments.
std::vector<std::string> V(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

} // namespace

TEST_F(ModelCatalogTest, DataCatalogIsSortedWithLimitsAndOwner) {
    // Entries with an empty or absent id, or that are not objects, are skipped. The numeric id 7
    // becomes the text "7" and sorts before the letters, and the max_model_len given as a string
    // is read as a number.
    const FetchModelsResult r = Catalog(R"({"object":"list","data":[
        {"id":"b","owned_by":"","context_length":8192},
        {"id":"a","owned_by":"vllm","max_model_len":"32768"},
        {"id":"b","context_length":16384},
        {"id":""}, {"no_id":1}, "text", {"id":7,"owned_by":"later"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.modelIds, V({"7", "a", "b"}));
    EXPECT_TRUE(r.displayNames.empty());
    EXPECT_EQ(r.contextLimits.at("a"), 32768);
    EXPECT_EQ(r.contextLimits.at("b"), 16384); // a later entry overwrites
    // The first owner that is not empty is kept: the empty one of the first entry is passed over,
    // and "later" comes too late.
    EXPECT_EQ(r.ownedBy, "vllm");
    EXPECT_FALSE(r.keyVerified);
}

TEST_F(ModelCatalogTest, ModelsCatalogAndItsVisibilityFilter) {
    // Once one entry has a visibility member, an entry needs the value "list" to stay, so the one
    // without the member goes as well. A repeated slug keeps its first name, and an empty slug
    // falls back to the id.
    FetchModelsResult r = Catalog(R"({"models":[
        {"slug":"gpt-6","display_name":"GPT-6","visibility":"list"},
        {"slug":"hidden-one","visibility":"hide"},
        {"slug":"no-visibility"},
        {"slug":"gpt-6","display_name":"Again","visibility":"list"},
        {"slug":"","id":"by-id","visibility":"list"}]})");
    ASSERT_TRUE(r.ok) << r.error;
    // The listed order is kept here; sorting, as done for "data", would put by-id first.
    EXPECT_EQ(r.modelIds, V({"gpt-6", "by-id"}));
    // The second entry has no display name, so one is made from its id: by-id becomes By Id.
    EXPECT_EQ(r.displayNames, V({"GPT-6", "By Id"}));

    // Without any visibility member nothing is dropped.
    r = Catalog(R"({"models":[{"slug":"x-1"},{"id":"y"},{"name":"no key"}]})");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.modelIds, V({"x-1", "y"}));

    // A "models" list that names nothing (as a llama.cpp server's) gives way to "data".
    r = Catalog(
        R"({"models":[{"name":"m.gguf","model":"m.gguf"}],"data":[{"id":"m.gguf","owned_by":"llamacpp"}]})");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.modelIds, V({"m.gguf"}));
    EXPECT_TRUE(r.displayNames.empty());
    EXPECT_EQ(r.ownedBy, "llamacpp");

    // An empty "models" array is a valid catalogue with nothing in it, unlike an answer that has
    // neither list.
    r = Catalog(R"({"models":[]})");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.modelIds.empty());
}

TEST_F(ModelCatalogTest, UnusableAnswers) {
    // These bodies are valid JSON of the wrong shape, so they get fixed messages. The status stays
    // 200 because the HTTP exchange itself succeeded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"id":"a"}])", "Unexpected response (not a JSON object)."},
        {R"("text")", "Unexpected response (not a JSON object)."},
        {R"({"data":{"id":"a"}})",
         "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?"},
        {R"({"object":"list"})",
         "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?"}};
    for (const auto& [body, error] : cases) {
        const FetchModelsResult r = Catalog(body);
        EXPECT_FALSE(r.ok) << body;
        EXPECT_EQ(r.error, error) << body;
        EXPECT_EQ(r.status, 200);
    }
    // Cut-off JSON fails in parsing, so the test asks for some message and not for its exact
    // words.
    const FetchModelsResult broken = Catalog("{\"data\":[");
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.error.empty());
}

TEST_F(ModelCatalogTest, RequestCarriesTheHeadersInOrder) {
    m_openai->AnswerJson(R"({"data":[]})");
    // The query string must reach the server unchanged, and the pair with an empty header name is
    // left out of the request.
    const FetchModelsResult r =
        FetchModelCatalog(m_openai->Url("/v1/models?x=1"), "x-api-key", "k-1",
                          {{"X-Title", "Coralwing"}, {"", "skipped"}, {"Accept", "*/*"}}, false, 15);
    ASSERT_TRUE(r.ok) << r.error;
    const StubRequest req = m_openai->Server().Requests().back();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/v1/models?x=1");
    EXPECT_EQ(req.headers.at("User-Agent"), "Coralwing/1.0");
    EXPECT_EQ(req.headers.at("x-api-key"), "k-1");
    EXPECT_EQ(req.headers.at("X-Title"), "Coralwing");
    EXPECT_EQ(req.headers.at("Accept"), "*/*"); // a later header of the same name replaces it

    // A header that would split the request is refused before anything is sent.
    const size_t before = m_openai->Server().Requests().size();
    const FetchModelsResult refused =
        FetchModelCatalog(m_openai->Url("/v1/models"), "Authorization", "Bearer a\r\nX: y", {}, false, 15);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("line break"), std::string::npos) << refused.error;
    EXPECT_EQ(m_openai->Server().Requests().size(), before);
}

TEST_F(ModelCatalogTest, RefusalsShowTheBodyOnlyUpTo300Bytes) {
    for (const size_t size : {size_t(300), size_t(301), size_t(2048), size_t(0)}) {
        const std::string page(size, 'p');
        m_openai->Answer([page](const StubRequest&) { return Reply(404, "text/html", page); });
        const FetchModelsResult r = FetchModelCatalog(m_openai->Url("/v1/models"), "", "", {}, false, 15);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 404);
        // A body of 300 bytes is shown whole, while one of 301 bytes is left out entirely and not
        // shortened. An empty body must not leave a dangling " - " behind the status text.
        EXPECT_EQ(r.error, size >= 1 && size <= 300 ? "HTTP 404 Not Found - " + page : "HTTP 404 Not Found")
            << size;
    }
    m_openai->Answer([](const StubRequest&) {
        StubResponse moved = Reply(301, "text/plain", "");
        moved.headers.emplace_back("Location", "https://elsewhere.test/");
        return moved;
    });
    const FetchModelsResult moved = FetchModelCatalog(m_openai->Url("/v1/models"), "", "", {}, false, 15);
    EXPECT_EQ(moved.error, "HTTP 301 Moved Permanently");
    // Four sizes plus the redirect make five requests. Following the Location header would also
    // have replaced the 301 text checked above.
    EXPECT_EQ(m_openai->Server().CountRequests("/v1/models"), 5u); // no redirect followed
}

TEST_F(ModelCatalogTest, BodyIsCutAt4MiB) {
    // The second id alone fills 4 MiB, so the limit falls inside that string and even the complete
    // first entry is not returned.
    std::string big = R"({"data":[{"id":"first"},{"id":")" + std::string(4 * 1024 * 1024, 'x') + R"("}]})";
    const FetchModelsResult r = Catalog(big);
    EXPECT_FALSE(r.ok); // the cut body no longer parses
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.status, 200);

    big.resize(0);
    // The JSON around the padding takes 33 bytes, so the whole body is 67 bytes under the limit
    // and must arrive complete.
    big = R"({"data":[{"id":"fits"}],"pad":")" + std::string(4 * 1024 * 1024 - 100, 'y') + R"("})";
    const FetchModelsResult fits = Catalog(big);
    EXPECT_TRUE(fits.ok) << fits.error;
}

TEST_F(ModelCatalogTest, FailuresWithoutAnAnswer) {
    // Port 1 normally has no listener, so the connection is refused; status 0 stands for no HTTP
    // answer at all.
    const FetchModelsResult refused = FetchModelCatalog("http://127.0.0.1:1/v1/models", "", "", {}, false, 3);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());

    m_openai->Answer([](const StubRequest&) {
        StubResponse slow = Reply(200, "application/json", R"({"data":[]})");
        // The answer would be valid, but it comes after 2.5 s and the call below allows 1 s.
        slow.delay_ms = 2500;
        return slow;
    });
    const FetchModelsResult slow = FetchModelCatalog(m_openai->Url("/v1/models"), "", "", {}, false, 1);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.status, 0);
    EXPECT_FALSE(slow.error.empty());

    // The bracket that opens an IPv6 address is never closed, so the URL has no usable host.
    const FetchModelsResult bad = FetchModelCatalog("http://[broken/v1/models", "", "", {}, false, 3);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
}

TEST_F(ModelCatalogTest, OpenRouterKeyCheckComesFirst) {
    const std::string base = m_router->Url("/api");
    // The catalogue path would answer 200 here, so a 401 in the result can come from the key check
    // alone.
    m_router->Answer([](const StubRequest& r) {
        if (r.target == "/api/v1/key")
            return Reply(401, "application/json", R"({"error":{"message":"No auth credentials found"}})");
        return Reply(200, "application/json", R"({"data":[{"id":"x/y"}]})");
    });
    FetchModelsResult r = FetchModelsForEndpoint(base, base + "/v1/models", "Authorization", "Bearer sk-or-1",
                                                 MakeProviderPreset(1).extra_headers, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.error, R"(HTTP 401 Unauthorized - {"error":{"message":"No auth credentials found"}})");
    EXPECT_FALSE(r.keyVerified);
    EXPECT_EQ(m_router->Server().CountRequests("/api/v1/key"), 1u);
    // A refused key ends the call before the catalogue is requested.
    EXPECT_EQ(m_router->Server().CountRequests("/api/v1/models"), 0u);
    EXPECT_EQ(m_router->Server().Requests().back().headers.at("Authorization"), "Bearer sk-or-1");
    // The preset's extra headers travel with the key check too, not just with the catalogue
    // request.
    EXPECT_EQ(m_router->Server().Requests().back().headers.at("HTTP-Referer"), "https://coralwing.app");

    m_router->Answer([](const StubRequest& r) {
        if (r.target == "/api/v1/key")
            return Reply(200, "application/json", R"({"data":{"label":"sk-or-v1-abc"}})");
        return Reply(200, "application/json", R"({"data":[{"id":"x/y","context_length":131072}]})");
    });
    r = FetchModelsForEndpoint(base, base + "/v1/models", "Authorization", "Bearer sk-or-1", {}, false);
    ASSERT_TRUE(r.ok) << r.error;
    // The key counts as verified when the key check passed and the catalogue was then read.
    EXPECT_TRUE(r.keyVerified);
    EXPECT_EQ(r.modelIds, V({"x/y"}));
    EXPECT_EQ(r.contextLimits.at("x/y"), 131072);

    // Status 200 is not enough: compared with the accepted answer above, this data object has no
    // label, and the check rejects it.
    m_router->Answer(
        [](const StubRequest&) { return Reply(200, "application/json", R"({"data":{"limit":null}})"); });
    r = FetchModelsForEndpoint(base, base + "/v1/models", "Authorization", "Bearer sk-or-1", {}, false);
    EXPECT_EQ(r.error, "The key check returned an unexpected response.");

    // No key: no check, and nothing is verified.
    const size_t checks = m_router->Server().CountRequests("/api/v1/key");
    m_router->AnswerJson(R"({"data":[]})");
    r = FetchModelsForEndpoint(base, base + "/v1/models", "", "", {}, true);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.keyVerified);
    EXPECT_EQ(m_router->Server().CountRequests("/api/v1/key"), checks);
}

TEST_F(ModelCatalogTest, OnlyTheExactPresetAddressesVerifyTheKey) {
    m_openai->AnswerJson(R"({"data":[{"id":"gpt-5"}]})");
    const std::string base = "https://127.0.0.1:" + std::to_string(m_openai->Server().Port());
    struct Case {
        std::string base;
        bool noKey;
        bool verified;
    };
    // The catalogue URL is the same in the three cases, so the base text and the key decide. One
    // trailing slash is enough to make the base differ from the preset address, and without a key
    // there is nothing to verify, even at the exact address.
    for (const Case& c : {Case{base, false, true}, Case{base + "/", false, false}, Case{base, true, false}}) {
        const FetchModelsResult r = FetchModelsForEndpoint(
            c.base, base + "/v1/models", c.noKey ? "" : "Authorization", "Bearer k", {}, c.noKey);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.keyVerified, c.verified) << c.base << " " << c.noKey;
    }
    // The exact address does not help when the server refuses the key.
    m_openai->Answer([](const StubRequest&) { return Reply(401, "application/json", "{}"); });
    const FetchModelsResult refused =
        FetchModelsForEndpoint(base, base + "/v1/models", "Authorization", "Bearer k", {}, false);
    EXPECT_FALSE(refused.keyVerified);
}

class ChatGptCatalogTest : public ModelCatalogTest {
protected:
    // The base class goes first because PointHosts needs its two servers. PointHosts then runs
    // again with a record that also holds the sign-in origin, since it replaces the whole record.
    void SetUp() override {
        ModelCatalogTest::SetUp();
        ServiceHosts hosts;
        hosts.signin_origin = m_signin.Origin();
        hosts.api_resource = "https://api.example.test/v1";
        PointHosts(hosts);
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        cw_chatgpt::AuthService::Instance().Initialize(ConnectionsDataDir());
        auto impl = cw_chatgpt::AuthService::Instance().ImplForTesting();
        // The service's state is guarded by this mutex, so the account is put in while holding it.
        std::lock_guard<std::mutex> lock(impl->mutex);
        cw_chatgpt::StoredAccount a;
        a.client_id = "acct";
        a.subject = "user-sub";
        a.scopes = cw_chatgpt::kRequestedScopes;
        a.access_token = "at-0";
        a.refresh_token = "rt-0";
        // An hour of validity lets the stored token be used without a renewal first.
        a.expires_at = cw_chatgpt::NowSeconds() + 3600;
        impl->accounts = {a};
    }
    void TearDown() override {
        // Background work gets up to five seconds to finish before the service is reset, so it
        // does not run on into the next test. The base class comes last because it takes the hosts
        // and certificates away.
        InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5));
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        ModelCatalogTest::TearDown();
    }
    cw_test::SigninStub m_signin;
};

TEST_F(ChatGptCatalogTest, SignedInAccountListsItsModels) {
    m_openai->AnswerJson(R"({"data":[{"id":"gpt-5"},{"id":"gpt-5-mini"}]})");
    const FetchModelsResult r = FetchChatGptModels("acct");
    ASSERT_TRUE(r.ok) << r.error;
    // The sign-in token takes the place of a key, so a catalogue read with it counts as verified.
    EXPECT_TRUE(r.keyVerified);
    EXPECT_EQ(r.modelIds, V({"gpt-5", "gpt-5-mini"}));
    const StubRequest req = m_openai->Server().Requests().back();
    EXPECT_EQ(req.target, "/v1/models");
    EXPECT_EQ(req.headers.at("Authorization"), "Bearer at-0");
}

TEST_F(ChatGptCatalogTest, UnknownAccountSendsNothing) {
    const FetchModelsResult r = FetchChatGptModels("nobody");
    EXPECT_FALSE(r.ok);
    // No request was sent, so this 401 is set locally and does not come from a server.
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(m_openai->Server().Requests().empty());
}

TEST_F(ChatGptCatalogTest, RefusedTokenIsRedactedAndRenewedNextTime) {
    // The answer echoes the Authorization header, which puts the token into a body short enough to
    // be shown in the error. The token text must be replaced before the error reaches the caller.
    m_openai->Answer([](const StubRequest& r) {
        return Reply(401, "application/json",
                     "{\"error\":\"bad token " + r.headers.at("Authorization") + "\"}");
    });
    const FetchModelsResult r = FetchChatGptModels("acct");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.keyVerified);
    EXPECT_EQ(r.error.find("at-0"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("[redacted]"), std::string::npos) << r.error;

    // The refusal itself does not contact the token endpoint. The next GetValidAccessToken does,
    // although the stored expiry is still an hour away, so the refusal must have marked at-0 as no
    // longer usable.
    EXPECT_EQ(m_signin.Count("/api/accounts/oauth/token"), 0u);
    m_signin.on_token = [](const auto&) {
        return Reply(200, "application/json",
                     R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})");
    };
    std::string token, error;
    ASSERT_TRUE(cw_chatgpt::AuthService::Instance().GetValidAccessToken("acct", token, error)) << error;
    EXPECT_EQ(token, "at-1");
    EXPECT_EQ(m_signin.Count("/api/accounts/oauth/token"), 1u);
}
