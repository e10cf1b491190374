// The provider editor's roads on the display, against stand-ins on 127.0.0.1: an OpenRouter
// connection over TLS (key check, catalogue, search, ticking, the test's chat and ping round
// trip, "Save and use"), typed OpenAI model ids, a local llama-server found by the scan that
// stops and comes back, and a ChatGPT plan sign-in through the sign-in stand-in and a test
// browser. No key is ever found in the clear on disk or in the log. Closing the editor while
// its work runs drops the result, and a worker whose thread cannot start ends its state.
#include "ui/connections/endpoint_edit_dialog.h"

#include "ui/connections/endpoint_edit_access.h"
#include "ui/connections/endpoints_dialog.h"

#include "app/post_event.h"
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/editor_worker.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"
#include "connections/service_hosts.h"
#include "connections/user_protection.h"
#include "platform/process.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/gguf_writer.h"
#include "support/screenshot.h"
#include "support/signin_stub.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "transport/tls_setup.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Access = EndpointEditDialogTestAccess;
using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

// One constant serves as the typed key, the header the stub demands and the text searched for on
// disk and in the log, so the checks cannot drift apart.
const char* const kRouterKey = "sk-or-v1-0123456789abcdefSECRET";

// Every wx log message, to look for keys in.
class LogRecorder : public wxLog {
public:
    // Installing the recorder returns the previous target, which the destructor puts back. Without
    // that, wx would go on logging to a destroyed object after the test.
    LogRecorder() : m_old(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(m_old); }
    // Returns a copy made under the lock, so the caller can search it while further messages are
    // still being added.
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

protected:
    // wx hands this hook the message already formatted, and returning without passing it on keeps
    // it out of the old target. The newline keeps two messages from running together into one
    // searchable text.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += msg.utf8_string() + "\n";
    }

private:
    wxLog* m_old;
    std::mutex m_mutex;
    std::string m_text;
};

// The files under the temporary home whose bytes hold the text.
std::vector<std::string> FilesHolding(const std::string& text) {
    // Matches exact bytes, so an encoded or encrypted form of the text does not count as a find.
    // An empty result therefore means that no regular file held it in the clear.
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overload turns a home that cannot be opened into an empty walk instead of an
    // exception.
    for (const auto& entry : fs::recursive_directory_iterator(cw_test::CurrentHome(), ec))
        if (entry.is_regular_file(ec) &&
            cw_test::Slurp(entry.path().string()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// Throws when the text is malformed or its top level is not an object, so a bad request body
// cannot pass as an empty one.
Poco::JSON::Object::Ptr Json(const std::string& text) {
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// An OpenAI-compatible chat answer for the connection test's three requests.
StubResponse ChatAnswer(const StubRequest& r) {
    // Tells the three requests apart by their shape, so the stub keeps no state. No "tools" is the
    // plain chat and gets "OK"; tools with one message gets the ping call; tools with more
    // messages, meaning the call and its result came back, gets the closing sentence. The body
    // must hold a "messages" array.
    const Poco::JSON::Object::Ptr body = Json(r.body);
    const bool tools = body->has("tools");
    const size_t messages = body->getArray("messages")->size();
    std::string message;
    if (!tools)
        message = R"({"role":"assistant","content":"OK"})";
    else if (messages == 1)
        message = R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
                  R"("function":{"name":"ping","arguments":"{}"}}]})";
    else
        message = R"({"role":"assistant","content":"It said CORALWING_PROBE_OK."})";
    return Reply(200, "application/json", R"({"choices":[{"index":0,"message":)" + message + "}]}");
}

// Gives each test fresh stores, a parent window and certificates in the temporary home. Tests
// build an editor with Editor(), drive it through Access and wait with Wait(), which keeps the
// event loop turning. Stubs and dialogs are locals of the test body, so they are gone before
// TearDown runs.
class EditorFlows : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Comes first because the CA path exported next, and the certificate Tls() serves, are
        // both filled in here.
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", m_pki, error)) << error;
        ::setenv("SSL_CERT_FILE", m_pki.caCert.c_str(), 1);
        // Follows the change of SSL_CERT_FILE, as it does in TearDown, so that TLS set up from
        // here on starts with the variable's current value.
        cw_tls_testing::Reset();
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        // The endpoint store gets its key store before either is loaded, and the keys are loaded
        // first. The tests that read the saved files back keep the same order.
        m_endpoints.SetSecretsStore(&m_secrets);
        ASSERT_TRUE(m_secrets.Load());
        ASSERT_TRUE(m_endpoints.Load());
        m_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(30, 30), wxSize(1000, 760));
        m_parent->Show();
        // The condition is never true, so this pumps events for the full 100 ms and gives the
        // frame time to appear.
        cw_test::PumpDialogUntil([] { return false; }, 100);
    }
    void TearDown() override {
        // Destroy() on a frame defers the deletion to the event loop, so the short pump after it
        // is what really frees the window.
        m_parent->Destroy();
        cw_test::PumpDialogUntil([] { return false; }, 30);
        // Background work must have ended before the sign-in service, hosts and TLS state are
        // reset below, or a late worker would run against half-reset globals. The call gives back
        // 0 when nothing is left in flight; anything else fails the test.
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        SetServiceHostsForTesting(ServiceHosts{});
        ::unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    // The dialog receives pointers to the fixture's own stores, so what it saves can be read from
    // m_endpoints and m_secrets afterwards. Tests that edit a stored connection pass isNew as
    // false and -1 as the preset.
    std::unique_ptr<EndpointEditDialog> Editor(const EndpointStore::Endpoint& e, bool isNew, int preset,
                                               const wxString& search = "") {
        return std::make_unique<EndpointEditDialog>(m_parent, isNew ? "Add AI provider" : "Edit AI provider",
                                                    e, &m_secrets, m_theme, isNew, &m_endpoints, search,
                                                    preset);
    }
    // Serves the certificate made in SetUp, whose CA SSL_CERT_FILE points to. A client that
    // verifies certificates can therefore connect without switching verification off.
    std::unique_ptr<cw_test::StubHttpServer> Tls(cw_test::StubHttpServer::Handler handler) {
        return std::make_unique<cw_test::StubHttpServer>(std::move(handler), m_pki.serverCert,
                                                         m_pki.serverKey);
    }
    // The stand-in llama-server with one model on the port.
    std::unique_ptr<cw_platform::ChildProcess> StartLlama(int port) {
        const std::string model = cw_test::CurrentHome() + "/tiny.gguf";
        // A tiny file with a single metadata entry stands in for the model, as the fake server
        // needs no real weights. Its path also becomes the model id the editor lists.
        cw_test::GgufWriter().U32("a.b", 1).WriteTo(model);
        cw_platform::ChildSpec spec;
        spec.argv = {cw_test::FakeLlamaControl::WrapperPath(),
                     "-m",
                     model,
                     "--port",
                     std::to_string(port),
                     "-c",
                     "16384",
                     "--fake-load-ms=0"};
        std::string error;
        auto child = cw_platform::ChildProcess::Start(spec, error);
        EXPECT_TRUE(child) << error;
        // Polls until the model list answers, so a scan started after this call cannot miss the
        // server. The pauses add up to at most 500 x 20 ms = 10 s, plus the time of the requests.
        // Running out of tries is not reported here; it shows up in the caller's expectations.
        for (int i = 0; i < 500; ++i) {
            if (cw_test::HttpGet("http://127.0.0.1:" + std::to_string(port) + "/v1/models", 1).status == 200)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Kept because the expected rows and the chosen id contain this path. A second start
        // writes the same path, so it stays valid across a restart.
        m_model = model;
        // The caller owns the process, and dropping the pointer is how the scan test makes the
        // server go away.
        return child;
    }
    // Returns false when the time runs out, so callers wrap it in ASSERT_TRUE. It pumps events
    // rather than sleeping, since a blocked UI thread could never handle a worker's result.
    static bool Wait(const std::function<bool()>& done, int ms = 10000) {
        return cw_test::PumpDialogUntil(done, ms);
    }

    cw_test::QuietProviders m_quiet;
    cw_test::TestPki m_pki;
    cw_test::FakeLlamaControl m_fake;
    ThemeData m_theme = ResolveTheme("dark");
    // Declared before m_endpoints, which holds a pointer to it; members are destroyed in reverse
    // order, so the key store outlives its user.
    SecretsStore m_secrets;
    EndpointStore m_endpoints;
    // Owned by wx and released through Destroy() in TearDown, never deleted directly.
    wxFrame* m_parent = nullptr;
    std::string m_model;
};

} // namespace

// Walks one new connection from typed key to saved model inside a single modal run, then checks
// three records of it: the requests the stub saw, the files on disk and the log. An ASSERT inside
// the lambda leaves the lambda, not the test.
TEST_F(EditorFlows, OpenRouterKeyCatalogueTestAndSaveAndUse) {
    LogRecorder log;
    // Switches the stub to answers that quote the key. Atomic because the test flips it while the
    // server may be handling a request, and declared before the router so that it outlives the
    // handler referring to it.
    std::atomic<bool> echoKey{false};
    auto router = Tls([&](const StubRequest& r) {
        const auto auth = r.headers.find("Authorization");
        // Compares the whole header value, so a missing "Bearer " or a key with stray characters
        // is refused like no key at all.
        const bool keyed = auth != r.headers.end() && auth->second == std::string("Bearer ") + kRouterKey;
        if (echoKey)
            return Reply(401, "application/json", "{\"error\":\"no such key: " + auth->second + "\"}");
        if (!keyed)
            return Reply(401, "application/json", R"({"error":"missing key"})");
        if (r.target == "/api/v1/key")
            return Reply(200, "application/json", R"({"data":{"label":"test key","usage":0}})");
        if (r.target == "/api/v1/models")
            return Reply(200, "application/json",
                         R"({"data":[{"id":"openai/gpt-4o-mini","context_length":128000},)"
                         R"({"id":"anthropic/claude-sonnet-4.6","context_length":200000},)"
                         R"({"id":"meta/llama-4-scout","context_length":10000000}]})");
        if (r.target == "/api/v1/chat/completions")
            return ChatAnswer(r);
        return Reply(404, "text/plain", "nope");
    });
    ServiceHosts hosts;
    // The editor adds "/v1/..." to this base, which is why the handler matches "/api/v1/key" and
    // its siblings.
    hosts.openrouter_base_url = router->BaseUrl() + "/api";
    SetServiceHostsForTesting(hosts);

    auto dialog = Editor(MakeProviderPreset(kPresetOpenRouter), true, kPresetOpenRouter);
    Access a{*dialog};
    const int result = cw_test::RunModal(*dialog, [&] {
        EXPECT_EQ(a.Primary(), "Connect");
        a.TypeKeyByHand(kRouterKey);
        a.ClickPrimary();
        // Read straight after the click with no events pumped, so the click itself must set the
        // busy state rather than the worker's first message.
        EXPECT_EQ(a.Primary(), "Connecting...");
        EXPECT_EQ(a.Status(), "Checking the connection and loading models...");
        ASSERT_TRUE(Wait([&] { return !a.Fetching(); }));
        EXPECT_EQ(a.ConnectionLine(), WithCheck("Connected to OpenRouter."));
        EXPECT_EQ(a.Status(), "Click a model to add it to your picker.");
        // The stub lists the ids unsorted. 128000 is exactly 125 x 1024 and shows as 125K; 200000
        // is no multiple of 1024 and shows as 200K, and 10000000 as 10M.
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{"anthropic/claude-sonnet-4.6   \xC2\xB7 200K",
                                                      "meta/llama-4-scout   \xC2\xB7 10M",
                                                      "openai/gpt-4o-mini   \xC2\xB7 125K"}))
            << "the catalogue sorted by id, with the sizes it gave";
        EXPECT_EQ(a.Primary(), "Save and use model");
        EXPECT_TRUE(a.SaveShown());

        // Search, then tick: the catalogue's size shows as a hint, the model joins the picker.
        a.TypeSearch("SONNET");
        // Upper-case "SONNET" finds the lower-case id, so the search ignores case.
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{"anthropic/claude-sonnet-4.6   \xC2\xB7 200K"}));
        // The totals cover the whole catalogue (3) while "1 shown" follows the search. Ticking the
        // model below raises the first two counts to 1 and leaves the other two alone.
        EXPECT_EQ(a.Summary(), "0 models in your picker  \xC2\xB7  0 of this server's 3  (1 shown)");
        a.SetTicked("anthropic/claude-sonnet-4.6", true);
        EXPECT_EQ(a.Highlighted(), "anthropic/claude-sonnet-4.6");
        EXPECT_EQ(a.Summary(), "1 model in your picker  \xC2\xB7  1 of this server's 3  (1 shown)");
        EXPECT_EQ(a.OptionHeading(), "anthropic/claude-sonnet-4.6");
        // The catalogue gave no display name, so this one is made from the id: the "anthropic/"
        // part goes and the rest becomes words. The primary button then carries the same name.
        EXPECT_EQ(a.OptionName(), "Claude Sonnet 4.6");
        EXPECT_EQ(a.ContextHintText(), "Provider lists 200K.");
        EXPECT_EQ(a.Primary(), "Save and use Claude Sonnet 4.6");
        a.TypeSearch("");
        // Clearing the search brings back all three rows, so filtering hides entries without
        // dropping them from the list.
        EXPECT_EQ(a.Rows().size(), 3u);

        // The test: a plain chat, then the ping round trip.
        a.ClickTest();
        EXPECT_EQ(a.TestChat(), "Testing...");
        EXPECT_FALSE(a.TestEnabled());
        ASSERT_TRUE(Wait([&] { return !a.TestRunning(); }));
        // rfind(..., 0) == 0 tests for a prefix. What follows "Chat " and "Tool call " is left
        // open, and the full text is printed on failure.
        EXPECT_EQ(a.TestChat().rfind(WithCheck("Chat "), 0), 0u) << a.TestChat();
        EXPECT_EQ(a.TestTool().rfind(WithCheck("Tool call "), 0), 0u) << a.TestTool();
        EXPECT_EQ(a.Status(),
                  WithCheck("anthropic/claude-sonnet-4.6: chat and tool round trip passed at auto "
                            "reasoning. This checks a test tool, not every agent tool."));
        EXPECT_TRUE(a.TestEnabled());
        cw_test::PumpDialogUntil([] { return false; }, 150);
        cw_test::Screenshot("endpoint_editor_openrouter_tested");

        // A failing fetch whose answer echoes the key shows it redacted.
        echoKey = true;
        // This refresh gets a 401 whose body repeats the Authorization header. The message must
        // keep the server's words but with the key replaced, both halves of which are checked
        // below.
        a.ClickRefresh();
        ASSERT_TRUE(Wait([&] { return !a.Fetching(); }));
        EXPECT_EQ(a.ConnectionLine(), WithCross("The key was rejected. Replace it on the left."));
        EXPECT_NE(a.Status().find("[redacted]"), std::string::npos) << a.Status();
        EXPECT_EQ(a.Status().find(kRouterKey), std::string::npos);
        // A rejected key brings the entry field back, so the user can type another without
        // reopening the editor.
        EXPECT_TRUE(a.KeyEntryShown());
        EXPECT_EQ(a.Rows().size(), 3u) << "a failure keeps the list";
        echoKey = false;

        a.Highlight("anthropic/claude-sonnet-4.6");
        a.ClickPrimary();
    });
    EXPECT_EQ(result, wxID_OK);
    // The chosen id is "remote:", the connection id, "/" and the model id. The model id holds a
    // slash of its own, so only the first slash ends the connection id.
    EXPECT_EQ(dialog->ChosenModelId(), "remote:openrouter/anthropic/claude-sonnet-4.6");

    // Key check and catalogue, then the test's three requests, each with the key and headers.
    std::vector<std::string> targets;
    for (const StubRequest& r : router->Requests())
        targets.push_back(r.method + " " + r.target);
    // Guards the range below, which would run past the end with fewer than five requests. The
    // failed refresh adds more after them, so just the first five are compared.
    ASSERT_GE(targets.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(targets.begin(), targets.begin() + 5),
        (std::vector<std::string>{"GET /api/v1/key", "GET /api/v1/models", "POST /api/v1/chat/completions",
                                  "POST /api/v1/chat/completions", "POST /api/v1/chat/completions"}));
    // Index 3 is the first request that offers the tool: 0 is the key check, 1 the catalogue, 2
    // the plain chat and 4 the follow-up with the tool's result.
    const StubRequest ping = router->Requests()[3];
    EXPECT_EQ(ping.headers.at("HTTP-Referer"), hosts.product_site);
    EXPECT_EQ(ping.headers.at("X-Title"), "Coralwing");
    EXPECT_EQ(Json(ping.body)->getValue<std::string>("model"), "anthropic/claude-sonnet-4.6");

    // Saved: the key in the key store, the connection naming it; the key nowhere in the clear.
    SecretsStore keys;
    EndpointStore stored;
    stored.SetSecretsStore(&keys);
    ASSERT_TRUE(keys.Load() && stored.Load());
    EXPECT_EQ(keys.Resolve("openrouter", "api_key"), kRouterKey);
    const EndpointStore::Endpoint* saved = stored.Find("openrouter");
    ASSERT_TRUE(saved);
    ASSERT_EQ(PickerModels(saved->models).size(), 1u);
    EXPECT_EQ(saved->models[0].id, "anthropic/claude-sonnet-4.6");
    // The 200K seen in the editor was a hint, so the limit stays at 0. The local server test
    // expects the opposite, because there the size is the server's actual window.
    EXPECT_EQ(saved->models[0].context_limit, 0) << "a provider's size is a hint, not a setting";
    EXPECT_TRUE(FilesHolding(kRouterKey).empty());
    EXPECT_EQ(log.Text().find(kRouterKey), std::string::npos) << log.Text();
}

// Covers the way round the connection check: the key is still demanded, but the models come from
// typed lines. The connection line must admit that nothing was checked, and saving must work all
// the same.
TEST_F(EditorFlows, TypedOpenAiIdsShowTheResponsesRouteAndSaveWithoutConnecting) {
    // No OpenAI host answers here: nothing may be sent.
    auto dialog = Editor(MakeProviderPreset(kPresetOpenAi), true, kPresetOpenAi);
    Access a{*dialog};
    const int result = cw_test::RunModal(*dialog, [&] {
        a.ClickTypeIds();
        EXPECT_EQ(a.Status(), "Paste your API key to continue.") << "the shortcut still needs the key";
        a.TypeKeyByHand("sk-openai-typed-0123456789");
        a.ClickTypeIds();
        EXPECT_TRUE(a.TextMode());
        EXPECT_EQ(a.ConnectionLine(), "Typed model IDs: the connection hasn't been checked.");
        EXPECT_EQ(a.Status(), "Type one model ID per line, then Show model list to pick the one to use.");
        // The trailing newline must not create a third, empty model; the two rows below confirm
        // it.
        a.TypeModelsText("gpt-4o\ngpt-image-1\n");
        a.ClickPrimary(); // in text mode: back to the list
        EXPECT_FALSE(a.TextMode());
        EXPECT_EQ(a.Status(),
                  "Highlight the checked model to use, then Save and use. Save keeps the list without "
                  "switching.");
        // Typed ids arrive already ticked. The image mark comes from the id itself, as no
        // catalogue was loaded to say so.
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{"gpt-4o [x]", "gpt-image-1   [image] [x]"}));
        a.Highlight("gpt-4o");
        EXPECT_EQ(a.ModelNote(),
                  "Routed through OpenAI Responses: tools and reasoning work together at any /think "
                  "level.");
        // For a model on this route the click explains itself in the status line and starts no
        // worker, so TestRunning() is read without waiting.
        a.ClickTest();
        EXPECT_EQ(a.Status(),
                  "This model uses OpenAI Responses. Test it by sending a chat message (and a tool "
                  "request with Agent mode on); this test only speaks Chat Completions.");
        EXPECT_FALSE(a.TestRunning());
        a.Highlight("gpt-image-1");
        EXPECT_FALSE(a.AgentToolsEnabled());
        EXPECT_EQ(a.ModelNote(),
                  "Agent tools are offered when Agent mode is on. Image models use a separate, "
                  "tools-free request.");
        // An id with a capital or a "-" is refused, with Advanced opened to fix it.
        for (const char* bad : {"My_API", "my-api"}) {
            // The refused save leaves the dialog open, so the loop can try the second bad id and
            // the good one can follow.
            a.TypeId(bad);
            a.ClickSave();
            EXPECT_EQ(a.Status(), WithCross("Choose an id under Advanced using lowercase letters, digits or "
                                            "underscores."));
            EXPECT_TRUE(a.AdvancedExpanded());
        }
        a.TypeId("openai");
        a.ClickSave();
    });
    EXPECT_EQ(result, wxID_OK);
    // Plain Save stores the connection without switching to a model, so the chosen id stays empty
    // even though a model was highlighted.
    EXPECT_EQ(dialog->ChosenModelId(), "");
    const EndpointStore::Endpoint* saved = m_endpoints.Find("openai");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->models.size(), 2u);
    // Index 1 is the second typed line, gpt-image-1, so the order of typing is kept and its image
    // mark is saved with it.
    EXPECT_TRUE(saved->models[1].image_output);
    EXPECT_EQ(m_secrets.Resolve("openai", "api_key"), "sk-openai-typed-0123456789");
    EXPECT_TRUE(FilesHolding("sk-openai-typed-0123456789").empty());
}

// A provider documents its address with the version, as the hint's example does not: the
// catalogue, the test and the preview all reach one "/v1", and the address is saved as typed.
TEST_F(EditorFlows, AnAddressEndingInTheVersionReachesEachPathOnce) {
    // Answers 404 to a doubled path such as "/v1/v1/models", so a wrongly joined address fails the
    // load instead of passing unnoticed.
    cw_test::StubHttpServer provider([](const StubRequest& r) {
        if (r.target == "/v1/models")
            return Reply(200, "application/json", R"({"data":[{"id":"versioned-model"}]})");
        if (r.target == "/v1/chat/completions")
            return ChatAnswer(r);
        if (r.target == "/props") // a llama.cpp server's own, at its root
            return Reply(200, "application/json", R"({"default_generation_settings":{"n_ctx":32768}})");
        return Reply(404, "text/plain", "no such path");
    });
    const std::string address = provider.BaseUrl() + "/v1";
    auto dialog = Editor(MakeProviderPreset(kPresetCustom), true, kPresetCustom);
    Access a{*dialog};
    const int result = cw_test::RunModal(*dialog, [&] {
        // The hint must not show a version, since the address typed next deliberately differs from
        // it.
        EXPECT_EQ(a.AddressHint().find("/v1"), std::string::npos) << a.AddressHint();
        a.EditAddress(address);
        a.ChooseNoKey();
        a.TypeId("versioned");
        // The base ends in "/v1" and the chat path begins with it, yet the preview holds it once:
        // ".../v1" and "/v1/chat/completions" give ".../v1/chat/completions".
        EXPECT_EQ(a.Preview(), "POST " + address + "/chat/completions");
        a.ClickPrimary();
        ASSERT_TRUE(Wait([&] { return !a.Fetching(); }));
        // The one model, ticked, with the context the server's root reports.
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{"versioned-model   \xC2\xB7 32K [x]"})) << a.Status();
        a.ClickTest();
        ASSERT_TRUE(Wait([&] { return !a.TestRunning(); }));
        EXPECT_EQ(a.TestChat().rfind(WithCheck("Chat "), 0), 0u) << a.TestChat();
        a.ClickSave();
    });
    EXPECT_EQ(result, wxID_OK);
    std::vector<std::string> targets;
    for (const StubRequest& r : provider.Requests())
        targets.push_back(r.method + " " + r.target);
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], "GET /v1/models");
    // The context size is asked for at the root, not under the typed "/v1". Its n_ctx of 32768 is
    // the 32K in the row above.
    EXPECT_EQ(targets[1], "GET /props");
    // After the two loading requests there may be nothing but chat calls. The size check before
    // the loop makes sure there is at least one.
    for (size_t i = 2; i < targets.size(); ++i)
        EXPECT_EQ(targets[i], "POST /v1/chat/completions");
    EndpointStore stored;
    SecretsStore keys;
    stored.SetSecretsStore(&keys);
    ASSERT_TRUE(keys.Load() && stored.Load());
    ASSERT_TRUE(stored.Find("versioned"));
    // Both saved values keep their "/v1": the address exactly as typed and the path in full. The
    // overlap is removed when the two are joined, not when they are stored.
    EXPECT_EQ(stored.Find("versioned")->base_url, address);
    EXPECT_EQ(stored.Find("versioned")->chat_path, "/v1/chat/completions");
}

// Follows one server through three states in the same open dialog: found by the scan, gone at a
// refresh, found again by the retry. The port stays the same throughout, as the retry asks the
// address already filled in.
TEST_F(EditorFlows, TheScanFindsALocalServerThatStopsAndComesBack) {
    const int port = cw_test::FreeLoopbackPort();
    // Started before the editor opens, because the dialog scans by itself and this test expects
    // its first scan to succeed.
    auto llama = StartLlama(port);
    // Limits the scan to the stub's port. The status text still names the usual ports, since its
    // wording is fixed and not built from this list.
    cw_discovery_testing::SetScanPorts({port});
    const std::string ps = std::to_string(port);

    auto dialog = Editor(MakeProviderPreset(kPresetLocal), true, kPresetLocal);
    Access a{*dialog};
    const int result = cw_test::RunModal(*dialog, [&] {
        ASSERT_TRUE(Wait([&] { return a.Checked(); }));
        EXPECT_EQ(a.ServerRows(), (std::vector<std::string>{
                                      "(o) llama.cpp server",
                                      "127.0.0.1:" + ps + "  \xC2\xB7  1 model  \xC2\xB7  16K context"}));
        EXPECT_EQ(a.ScanStatus(),
                  "Checked ports 8080-8090, 1234, 1919, 8000 and 11434. Coralwing's own local server "
                  "is left out.");
        EXPECT_EQ(a.ConnectionLine(),
                  WithCheck("llama.cpp server answered on port " + ps + ". No key needed."));
        EXPECT_EQ(a.Address(), "http://127.0.0.1:" + ps);
        EXPECT_EQ(a.Name(), "llama.cpp server");
        // The id is derived from the name, with the dot and the space turned into underscores:
        // "llama.cpp server" gives "llama_cpp_server". That fits the rule for ids which the
        // typed-ids test checks.
        EXPECT_EQ(a.Id(), "llama_cpp_server");
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{m_model + "   \xC2\xB7 16K [x]"}));
        EXPECT_EQ(a.Models().at(0).context_limit, 16384) << "the server's window";
        EXPECT_EQ(a.ContextHintText(), "Read from the server: 16K.");
        // The repeated scan is for when nothing was found; with a server in hand it must not be
        // armed.
        EXPECT_FALSE(a.RescanArmed());
        cw_test::PumpDialogUntil([] { return false; }, 150);
        cw_test::Screenshot("endpoint_editor_local_found");

        // The server goes away: the refresh finds nothing and keeps checking every 5 s.
        llama.reset();
        // Refresh asks the chosen address again instead of scanning. The failure arms a retry and
        // keeps the one row, so the user's ticked model is not lost.
        a.ClickRefresh();
        ASSERT_TRUE(Wait([&] { return !a.Fetching(); }));
        EXPECT_TRUE(a.NotListeningShown());
        EXPECT_EQ(a.NotListeningText(), "Nothing is listening on port " + ps);
        EXPECT_EQ(a.ConnectionLine(), WithCross("No answer from http://127.0.0.1:" + ps + "."));
        EXPECT_TRUE(a.RetryArmed());
        EXPECT_EQ(a.Rows().size(), 1u);

        llama = StartLlama(port);
        // 12 s leaves room for two retries 5 s apart, so a first one that comes just too early
        // does not fail the test.
        ASSERT_TRUE(Wait([&] { return !a.NotListeningShown(); }, 12000)) << "the retry found it again";
        // The wording differs from the scan's "llama.cpp server answered on port ...", because
        // this answer came from loading the address, not from a scan.
        EXPECT_EQ(a.ConnectionLine(), WithCheck("127.0.0.1:" + ps + " answered. No key used."));
        EXPECT_FALSE(a.RetryArmed());
        // The model is still ticked and highlighted from before the outage, so the primary button
        // can save and switch at once.
        a.ClickPrimary();
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog->ChosenModelId(), "remote:llama_cpp_server/" + m_model);
    const EndpointStore::Endpoint* saved = m_endpoints.Find("llama_cpp_server");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->auth_scheme, EndpointStore::AuthScheme::None);
    EXPECT_EQ(saved->base_url, "http://127.0.0.1:" + ps);
    EXPECT_EQ(saved->models.at(0).context_limit, 16384);
}

// Waits for the first scan to end empty, then looks at the editor in the middle of the next one. A
// rescan that cleared the rows or the status would make the display flicker every 5 seconds.
TEST_F(EditorFlows, AScanThatFindsNothingKeepsLookingQuietly) {
    auto dialog = Editor(MakeProviderPreset(kPresetLocal), true, kPresetLocal);
    Access a{*dialog};
    cw_test::RunModal(*dialog, [&] {
        ASSERT_TRUE(Wait([&] { return !a.Scanning() && a.RescanArmed(); }));
        EXPECT_EQ(a.ServerRows(), (std::vector<std::string>{"None answered on the usual ports."}));
        EXPECT_EQ(a.ScanStatus(),
                  "Checked ports 8080-8090, 1234, 1919, 8000 and 11434. Still looking every 5 "
                  "seconds; start your server and it will show up here.");
        // The quiet rescan keeps the rows and the line while it runs.
        bool looked = false;
        // The hook runs just after a rescan has begun, a moment that polling from outside could
        // easily miss.
        a.AfterNextRescanStarts([&] {
            looked = true;
            EXPECT_TRUE(a.Scanning());
            EXPECT_EQ(a.ServerRows(), (std::vector<std::string>{"None answered on the usual ports."}));
            EXPECT_NE(a.ScanStatus().find("Still looking"), std::string::npos);
        });
        // 7 s is longer than the 5 s pause between scans, so at least one rescan falls inside the
        // wait.
        ASSERT_TRUE(Wait([&] { return looked; }, 7000));
    });
}

namespace {

// The test browser: an xdg-open on PATH that writes the address it was given to a file.
class TestBrowser {
public:
    TestBrowser() {
        const std::string bin = cw_test::CurrentHome() + "/browser-bin";
        fs::create_directories(bin);
        // Set before the script is composed, because the path is written into its text.
        m_urlFile = cw_test::CurrentHome() + "/opened-url";
        // The script writes to a ".part" file and renames it, so Opened() sees either nothing or
        // the whole address, never half of one.
        cw_test::Spit(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + m_urlFile + ".part' && mv '" +
                                             m_urlFile + ".part' '" + m_urlFile + "'\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
    }
    ~TestBrowser() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    // The address the editor opened; empty until it did.
    std::string Opened() const { return cw_test::Slurp(m_urlFile); }
    // Needed between two sign-ins: with the old file left in place, a wait for Opened() would end
    // at once with the cancelled attempt's address. Removing a file that is not there is no error.
    void Forget() const { fs::remove(m_urlFile); }

private:
    std::string m_urlFile, m_oldPath;
};

} // namespace

// Runs the sign-in twice, first cancelled and then completed, since a cancelled attempt must leave
// the editor able to start again. The signed-in account is then compared in three places: the
// saved connection, the sign-in service and the Connections list.
TEST_F(EditorFlows, ChatGptPlanSignsInThroughTheBrowserAndLoadsItsModels) {
    cw_test::SigninStub signin;
    signin.Install();
    auto openai = Tls([](const StubRequest& r) {
        if (r.target == "/v1/models")
            return Reply(200, "application/json", R"({"data":[{"id":"gpt-5"},{"id":"gpt-5-mini"}]})");
        return Reply(404, "text/plain", "nope");
    });
    // Starts from the current hosts, not from a fresh ServiceHosts, so that whatever Install() set
    // for the sign-in stays in place when the API host is changed.
    ServiceHosts hosts = GetServiceHosts();
    hosts.openai_api_host = "127.0.0.1:" + std::to_string(openai->Port());
    SetServiceHostsForTesting(hosts);
    cw_chatgpt::AuthService::Instance().Initialize(ConnectionsDataDir());
    TestBrowser browser;

    auto dialog = Editor(MakeProviderPreset(kPresetChatGpt), true, kPresetChatGpt);
    Access a{*dialog};
    const int result = cw_test::RunModal(*dialog, [&] {
        EXPECT_EQ(a.Primary(), "Continue with ChatGPT");
        EXPECT_EQ(a.PlanStatus(), "Not signed in.");
        a.ClickPrimary(); // starts the sign-in like the section's own button
        EXPECT_TRUE(a.SigningIn());
        EXPECT_EQ(a.Status(),
                  "ChatGPT opened in your browser. Sign in, allow Coralwing to use your plan, then come "
                  "back here.");
        EXPECT_EQ(a.PlanStatus(),
                  "Waiting for you to finish in your browser... (sign in, then allow Coralwing to "
                  "use your plan)");
        EXPECT_FALSE(a.PrimaryEnabled());
        // Waits for the browser before cancelling, so the cancel hits a sign-in that is really
        // under way.
        ASSERT_TRUE(Wait([&] { return !browser.Opened().empty(); }));

        // A second press only cancels.
        a.ClickSignIn();
        ASSERT_TRUE(Wait([&] { return !a.SigningIn(); }));
        EXPECT_EQ(a.Status(), "Sign-in cancelled.");
        // The test browser just records the address and visits nothing, so the cancelled attempt
        // must leave no authorize request behind.
        EXPECT_EQ(signin.Count("/api/accounts/authorize"), 0u);

        browser.Forget();
        a.ClickSignIn();
        ASSERT_TRUE(Wait([&] { return !browser.Opened().empty(); }));
        // The visit runs on another thread because this one has to keep pumping events while the
        // editor waits for the answer. The address is copied into the lambda, so the thread does
        // not touch the browser object.
        auto visit =
            std::async(std::launch::async, [url = browser.Opened()] { return cw_test::FollowSignIn(url); });
        // Signing in leads straight on to loading the models, so all three conditions are needed:
        // the sign-in over, the connection checked and the load finished. The longer limit covers
        // both stages.
        ASSERT_TRUE(Wait([&] { return !a.SigningIn() && a.Checked() && !a.Fetching(); }, 15000))
            << a.Status();
        EXPECT_EQ(visit.get().status, 200);
        EXPECT_EQ(a.PlanStatus(), WithCheck("Signed in as user@example.test."));
        EXPECT_EQ(a.ConnectionLine(), WithCheck("Signed in to ChatGPT."));
        // The stub gives no context sizes, so the rows carry no size, and unlike typed ids they
        // start unticked.
        EXPECT_EQ(a.Rows(), (std::vector<std::string>{"gpt-5", "gpt-5-mini"}));
        a.SetTicked("gpt-5", true);
        EXPECT_FALSE(a.GenerateImagesEnabled());
        a.ClickSave();
    });
    EXPECT_EQ(result, wxID_OK);
    const EndpointStore::Endpoint* saved = m_endpoints.Find("chatgpt");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->auth_scheme, EndpointStore::AuthScheme::ChatGpt);
    EXPECT_FALSE(saved->chatgpt_account.empty());
    // The dialog object outlives its modal run, so its account can still be read here and compared
    // with the saved one.
    EXPECT_EQ(saved->chatgpt_account, a.Account());
    cw_chatgpt::AccountStatus status;
    ASSERT_TRUE(cw_chatgpt::AuthService::Instance().GetAccountStatus(saved->chatgpt_account, &status));
    EXPECT_EQ(status.email, "user@example.test");

    // The Connections list shows the account.
    EndpointsDialog list(m_parent, &m_endpoints, &m_secrets, m_theme);
    auto* rows = static_cast<wxListCtrl*>(list.FindWindow(9203));
    std::string shown;
    // Looks the row up by its name instead of assuming a position. If there is none, "shown" stays
    // empty and the comparison fails.
    for (long r = 0; r < rows->GetItemCount(); ++r)
        if (rows->GetItemText(r, 0) == "ChatGPT plan")
            shown = rows->GetItemText(r, 1).utf8_string();
    EXPECT_EQ(shown, "ChatGPT: user@example.test");
}

// Repeats the same steps for four kinds of work: start it, prove it is running, destroy the
// dialog, then let the answers arrive. A result delivered to the destroyed dialog would be a use
// after free.
TEST_F(EditorFlows, ClosingTheEditorWhileWorkRunsDropsTheResult) {
    // Every peer answers slowly, so the dialog is gone before anything comes back.
    cw_test::StubHttpServer slow([](const StubRequest& r) {
        StubResponse answer = r.target == "/v1/models"
                                  ? Reply(200, "application/json", R"({"data":[{"id":"m"}]})")
                                  : ChatAnswer(r);
        // 600 ms keeps the work running past the dialog's end, and the 900 ms pump further down is
        // long enough for the answers to come in afterwards.
        answer.delay_ms = 600;
        return answer;
    });
    cw_test::SigninStub signin;
    signin.Install();
    cw_chatgpt::AuthService::Instance().Initialize(ConnectionsDataDir());
    TestBrowser browser;

    EndpointStore::Endpoint local = MakeProviderPreset(kPresetCustom);
    local.id = "slow";
    local.display_name = "Slow";
    local.base_url = slow.BaseUrl();
    local.auth_scheme = EndpointStore::AuthScheme::None;
    local.models = {{"m", "M"}};
    // Stored first, so that the fetch and test rounds open an existing connection, which loads its
    // models without a click.
    m_endpoints.Upsert(local);

    for (const std::string what : {"scan", "fetch", "test", "sign-in"}) {
        SCOPED_TRACE(what);
        if (what == "scan")
            cw_discovery_testing::SetScanPorts({slow.Port()});
        std::unique_ptr<EndpointEditDialog> dialog =
            what == "scan"      ? Editor(MakeProviderPreset(kPresetLocal), true, kPresetLocal)
            : what == "sign-in" ? Editor(MakeProviderPreset(kPresetChatGpt), true, kPresetChatGpt)
                                : Editor(local, false, -1);
        Access a{*dialog};
        // Shown without a modal loop, so the test can destroy the dialog at the moment it picks.
        dialog->Show();
        if (what == "scan") {
            ASSERT_TRUE(Wait([&] { return a.Scanning(); }));
        } else if (what == "fetch") {
            ASSERT_TRUE(Wait([&] { return a.Fetching(); })); // the first load of a stored connection
        } else if (what == "test") {
            // The stored model is listed from the start, so the test can begin without waiting for
            // the slow first load.
            a.Highlight("m");
            a.ClickTest();
            ASSERT_TRUE(a.TestRunning()) << a.Status();
        } else {
            a.ClickSignIn();
            ASSERT_TRUE(a.SigningIn()) << a.Status();
        }
        dialog.reset();
        cw_test::PumpDialogUntil([] { return false; }, 900); // the answers arrive for nobody
        // Dropping the result is not enough: the worker has to finish too. In the sign-in round
        // nobody ever visits the address, so closing the editor has to end that wait.
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(3)), 0);
    }
}

// Makes the thread start fail for the scan, the model load, the chat test and the sign-in. Every
// time the busy state must be gone right away, because no worker exists that could clear it later.
TEST_F(EditorFlows, AWorkerWhoseThreadCannotStartEndsItsState) {
    cw_test::SigninStub signin;
    signin.Install();
    cw_chatgpt::AuthService::Instance().Initialize(ConnectionsDataDir());
    TestBrowser browser;
    cw_test::StubHttpServer server([](const StubRequest& r) {
        return r.target == "/v1/models" ? Reply(200, "application/json", R"({"data":[{"id":"m"}]})")
                                        : ChatAnswer(r);
    });
    EndpointStore::Endpoint local = MakeProviderPreset(kPresetCustom);
    local.id = "box";
    local.base_url = server.BaseUrl();
    local.auth_scheme = EndpointStore::AuthScheme::None;
    local.models = {{"m", "M"}};

    {
        auto dialog = Editor(MakeProviderPreset(kPresetLocal), true, kPresetLocal);
        Access a{*dialog};
        dialog->Show();
        // Lets the opening scan finish first, so that the forced failure hits the click below and
        // not a scan of the editor's own.
        Wait([&] { return !a.Scanning() && a.RescanArmed(); });
        cw_editor_testing::FailNextWorkerStarts(1);
        a.ClickScanAgain();
        EXPECT_FALSE(a.Scanning());
        // The earlier scan's answer stays on display; the failed start reports itself in the
        // status line alone.
        EXPECT_EQ(a.ServerRows(), (std::vector<std::string>{"None answered on the usual ports."}));
        EXPECT_EQ(a.Status(), WithCross("Could not start the local scan: thread creation failed: Resource "
                                        "temporarily unavailable."));
    }
    {
        m_endpoints.Upsert(local);
        // Set before the editor is built, because a stored connection begins loading by itself and
        // there is no click to put this in front of.
        cw_editor_testing::FailNextWorkerStarts(1); // the first load of the stored connection
        auto dialog = Editor(local, false, -1);
        Access a{*dialog};
        dialog->Show();
        Wait([&] { return !a.Status().empty(); }, 2000);
        EXPECT_FALSE(a.Fetching());
        EXPECT_TRUE(a.RefreshEnabled());
        EXPECT_EQ(a.Status().rfind(WithCross("Could not start loading the models: "), 0), 0u) << a.Status();
        // One failure was ordered and has been used up, so the same action now succeeds, which
        // shows that the failed start left nothing blocked.
        a.ClickRefresh(); // the next one starts
        ASSERT_TRUE(Wait([&] { return !a.Fetching() && a.Checked(); }));

        a.Highlight("m");
        // Ordered after the load has finished, so the chat test is the next worker to start and
        // takes the failure.
        cw_editor_testing::FailNextWorkerStarts(1);
        a.ClickTest();
        EXPECT_FALSE(a.TestRunning());
        EXPECT_TRUE(a.TestEnabled());
        // "Testing..." must not remain on the line when no test is running.
        EXPECT_EQ(a.TestChat(), "");
        EXPECT_EQ(a.Status().rfind(WithCross("Could not start the test: "), 0), 0u) << a.Status();
    }
    {
        auto dialog = Editor(MakeProviderPreset(kPresetChatGpt), true, kPresetChatGpt);
        Access a{*dialog};
        dialog->Show();
        // No events are pumped between this and the click, so nothing else can use up the failure
        // first.
        cw_editor_testing::FailNextWorkerStarts(1);
        a.ClickSignIn();
        EXPECT_FALSE(a.SigningIn());
        EXPECT_EQ(a.Primary(), "Continue with ChatGPT");
        EXPECT_TRUE(a.PrimaryEnabled());
        EXPECT_EQ(a.Status().rfind(WithCross("Could not start the sign-in: "), 0), 0u) << a.Status();
    }
    // A start that failed must not stay counted as work in flight, or this would wait the full 3 s
    // and give back more than 0.
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(3)), 0);
}
