#include "connections/endpoint_store.h"

#include "app/chat_target.h"
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/secrets_store.h"
#include "connections/service_hosts.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <cstdlib>

namespace {

using Scheme = EndpointStore::AuthScheme;

EndpointStore::Endpoint Make(const std::string& id, const std::string& base, const std::string& path,
                             Scheme scheme = Scheme::Bearer) {
    EndpointStore::Endpoint ep;
    ep.id = id;
    ep.display_name = id + " name";
    ep.base_url = base;
    ep.chat_path = path;
    ep.auth_scheme = scheme;
    ep.secret_provider = id;
    ep.extra_headers = {{"X-One", "1"}, {"X-Two", "2"}};
    return ep;
}

class EndpointResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        m_store.Load();
        m_keys.SetValue("openai", "api_key", "sk-openai");
        m_keys.SetValue("other", "api_key", "sk-other");
        m_keys.SetValue("caps", "api_key", "sk-caps");
        m_keys.SetValue("openai-v1", "api_key", "sk-v1");
    }
    void TearDown() override { cw_chatgpt::AuthService::Instance().ResetForTesting(); }

    ChatTarget Resolve(const std::string& id, const std::string& model) {
        ChatTarget t;
        std::string message;
        EXPECT_TRUE(m_store.ResolveEndpointForChat(id, model, &m_keys, &t, &message)) << message;
        return t;
    }
    std::string Fail(const std::string& id, const std::string& model) {
        ChatTarget t;
        t.model = "untouched";
        std::string message;
        EXPECT_FALSE(m_store.ResolveEndpointForChat(id, model, &m_keys, &t, &message));
        EXPECT_EQ(t.model, "untouched");
        return message;
    }

    wxLogNull m_quiet;
    EndpointStore m_store;
    SecretsStore m_keys;
};

TEST_F(EndpointResolutionTest, ResponsesPathAndDialectTable) {
    auto openai = Make("openai", "https://api.openai.com", "/v1/chat/completions");
    openai.models = {{"gpt-image", "img", true}, {"gpt-x", "x", false, true}};
    m_store.Upsert(openai);
    m_store.Upsert(Make("openai-v1", "https://api.openai.com/v1", "/chat/completions/"));
    auto other = Make("other", "https://user:pw@API.OpenAI.com:443/v1", "/v1/Chat/Completions");
    other.reasoning_dialect = "Template";
    m_store.Upsert(other);
    m_store.Upsert(Make("caps", "HTTPS://api.example.test", "/v1/chat/completions", Scheme::XApiKey));
    auto local = Make("local", "http://127.0.0.1:8080", "/v1/chat/completions", Scheme::None);
    m_store.Upsert(local);
    auto tmpl = local;
    tmpl.id = "tmpl";
    tmpl.reasoning_dialect = "Template";
    tmpl.chat_path = "/v1/responses/";
    m_store.Upsert(tmpl);

    const struct {
        std::string endpoint, model, path;
        bool responses;
        int dialect;
    } cases[] = {
        {"openai", "gpt-5", "/v1/responses", true, 1},
        {"openai", "gpt-4o-AUDIO-preview", "/v1/chat/completions", false, 1},
        {"openai", "gpt-4o-search-preview", "/v1/chat/completions", false, 1},
        {"openai", "gpt-3.5-turbo-instruct", "/v1/chat/completions", false, 1},
        {"openai", "gpt-image", "/v1/chat/completions", false, 1},
        {"openai-v1", "gpt-5", "/responses", true, 1},
        {"other", "gpt-5", "/v1/Chat/Completions", false, 2},
        {"caps", "m", "/v1/chat/completions", false, 0},
        {"local", "m", "/v1/chat/completions", false, 0},
        {"tmpl", "m", "/v1/responses/", true, 1},
    };
    for (const auto& c : cases) {
        const ChatTarget t = Resolve(c.endpoint, c.model);
        EXPECT_EQ(t.request_path, c.path) << c.endpoint << " " << c.model;
        EXPECT_EQ(t.is_responses, c.responses) << c.endpoint << " " << c.model;
        EXPECT_EQ(t.reasoning_dialect, c.dialect) << c.endpoint << " " << c.model;
        EXPECT_FALSE(t.is_local);
        EXPECT_EQ(t.model, c.model);
        EXPECT_EQ(t.error, "");
    }

    // User information and a port still name the OpenAI host for the dialect rule.
    auto userinfo = Make("other", "https://u:p@api.openai.com:443", "/custom");
    m_store.Upsert(userinfo);
    EXPECT_EQ(Resolve("other", "m").reasoning_dialect, 1);

    ChatTarget t = Resolve("openai", "gpt-x");
    EXPECT_TRUE(t.is_https);
    EXPECT_EQ(t.auth_header_name, "Authorization");
    EXPECT_EQ(t.auth_header_value, "Bearer sk-openai");
    EXPECT_TRUE(t.no_tools);
    EXPECT_EQ(t.extra_headers, openai.extra_headers);
    EXPECT_TRUE(Resolve("openai", "gpt-image").image_output);

    t = Resolve("caps", "m");
    EXPECT_TRUE(t.is_https) << "any case of the scheme is TLS";
    EXPECT_EQ(t.auth_header_name, "x-api-key");
    EXPECT_EQ(t.auth_header_value, "sk-caps");

    t = Resolve("local", "m");
    EXPECT_FALSE(t.is_https);
    EXPECT_EQ(t.auth_header_name, "");
    EXPECT_EQ(t.auth_header_value, "");
}

TEST_F(EndpointResolutionTest, ChooseResponsesPathRules) {
    EXPECT_EQ(ChooseResponsesPath("https://api.openai.com", "/v1/chat/completions?x=1", "gpt-5"),
              "/v1/chat/completions?x=1");
    EXPECT_EQ(ChooseResponsesPath("https://api.openai.com", "/V1/chat/completions", "gpt-5"), "/V1/chat/completions");
    EXPECT_EQ(ChooseResponsesPath("https://api.openai.com", "/v1/chat/completions", ""), "/v1/chat/completions");
    EXPECT_EQ(ChooseResponsesPath("https://example.com", "/v1/chat/completions", "gpt-5"), "/v1/chat/completions");
    EXPECT_EQ(ChooseResponsesPath("https://API.OPENAI.COM", "/v1/chat/completions/", "gpt-5"), "/v1/responses");
    EXPECT_EQ(ChooseResponsesPath("https://api.openai.com", "/responses", "gpt-realtime"), "/responses");
    EXPECT_EQ(ChooseResponsesPath("http://[::1", "/v1/chat/completions", "gpt-5"), "/v1/chat/completions");
}

TEST_F(EndpointResolutionTest, FailureMessages) {
    EXPECT_EQ(Fail("missing", "m"), "The AI provider 'missing' isn't set up any more. Pick another model, or add the "
                                    "provider again in Settings -> Connections.");
    m_store.Upsert(Make("openai", "https://api.openai.com", "/v1/chat/completions"));
    EXPECT_EQ(Fail("openai", ""), "No model id given for endpoint 'openai name'.");

    auto env = Make("envkey", "https://x.test", "/v1/chat/completions");
    m_store.Upsert(env);
    m_keys.SetEnvReference("envkey", "api_key", "CW_RESOLVE_UNSET");
    unsetenv("CW_RESOLVE_UNSET");
    EXPECT_EQ(Fail("envkey", "m"), "No API key for 'envkey name'. Open Settings -> Connections, edit 'envkey name', and "
                                   "paste the key (saved as envkey.api_key).");
    setenv("CW_RESOLVE_UNSET", "from-env", 1);
    EXPECT_EQ(Resolve("envkey", "m").auth_header_value, "Bearer from-env");
    unsetenv("CW_RESOLVE_UNSET");
}

TEST_F(EndpointResolutionTest, ChatGptPlanConnections) {
    auto plan = Make("plan", "http://elsewhere.test", "/v1/chat/completions", Scheme::ChatGpt);
    plan.chatgpt_account = "client_a";
    plan.protocol = 1;
    plan.reasoning_dialect = "template";
    plan.models = {{"gpt-5", "GPT-5", true, true}};
    m_store.Upsert(plan);
    const std::string notSignedIn = "'plan name' isn't signed in to ChatGPT. Open Settings -> Connections, edit it, and "
                                    "choose Continue with ChatGPT.";
    EXPECT_EQ(Fail("plan", "gpt-5"), notSignedIn);

    auto impl = cw_chatgpt::AuthService::Instance().ImplForTesting();
    ASSERT_TRUE(impl);
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        cw_chatgpt::StoredAccount a;
        a.client_id = "client_a";
        a.scopes = "openid";
        impl->accounts.push_back(a);
    }
    EXPECT_EQ(Fail("plan", "gpt-5"), notSignedIn);
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->accounts[0].refresh_token = "r";
    }
    EXPECT_EQ(Fail("plan", "gpt-5"), "ChatGPT plan use wasn't allowed when 'plan name' was signed in. Edit it and choose "
                                     "Continue with ChatGPT again.");
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->accounts[0].scopes = cw_chatgpt::kRequestedScopes;
    }
    const ChatTarget t = Resolve("plan", "gpt-5");
    EXPECT_EQ(t.base_url, "https://api.openai.com");
    EXPECT_EQ(t.request_path, "/v1/responses");
    EXPECT_TRUE(t.is_responses);
    EXPECT_TRUE(t.is_https);
    EXPECT_EQ(t.auth_header_name, "Authorization");
    EXPECT_EQ(t.auth_header_value, "");
    EXPECT_EQ(t.chatgpt_account, "client_a");
    EXPECT_TRUE(t.extra_headers.empty());
    EXPECT_EQ(t.protocol, 2);
    EXPECT_FALSE(t.image_output);
    EXPECT_TRUE(t.no_tools);
    EXPECT_EQ(t.reasoning_dialect, 1);

    plan.chatgpt_account.clear();
    m_store.Upsert(plan);
    EXPECT_EQ(Fail("plan", "gpt-5"), notSignedIn);
}

} // namespace
