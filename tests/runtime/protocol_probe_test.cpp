#include "runtime/protocol_probe.h"

#include "app/app_folders.h"
#include "app/post_event.h"
#include "platform/process.h"
#include "runtime/local_server.h"
#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <ctime>
#include <thread>

namespace {

// Plays the window that asked for a probe and keeps the results in order of arrival. Results come
// in only while somebody pumps events, which Wait does.
class ProbeWindow : public wxEvtHandler {
public:
    ProbeWindow() {
        Bind(EVT_PROTOCOL_DETECTED, [this](wxThreadEvent& e) { results.push_back(e.GetPayload<ProtocolDetectionResult>()); });
    }
    // n is a total, not a number of further results: once one has arrived, Wait() returns true at
    // once. It gives up with false after 15 seconds.
    bool Wait(size_t n = 1) { return cw_test::PumpUntil([&] { return results.size() >= n; }, 15000); }
    AliveToken alive = MakeAliveToken();
    std::vector<ProtocolDetectionResult> results;
};

class ProtocolProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The models folder has to exist before the file below can be written into it.
        EnsureAppFolders();
        m_model = GetDefaultModelsFolder() + "/tiny.gguf";
        cw_test::GgufWriter().U32("a.b", 1).WriteTo(m_model);
    }
    // Starts a stand-in with --jinja, a key of its own and the given --fake-* settings;
    // answers its address.
    LlamaServerAddress Serve(std::vector<std::string> fake) {
        const int port = cw_test::FreeLoopbackPort();
        cw_platform::ChildSpec spec;
        spec.argv = {cw_test::FakeLlamaControl::WrapperPath(), "-m", m_model, "--port", std::to_string(port), "--jinja",
                     "--fake-load-ms=0"};
        // Callers leave out the prefix: "native-tools=0" is passed on as "--fake-native-tools=0".
        for (auto& f : fake) spec.argv.push_back("--fake-" + f);
        // The same key goes into the returned address, so a probe with that address is accepted.
        spec.setEnv = {{"LLAMA_API_KEY", "probe-key"}};
        std::string error;
        m_server = cw_platform::ChildProcess::Start(spec, error);
        EXPECT_TRUE(m_server) << error;
        // Polls up to 1000 times with 20 ms between, about 20 seconds. Running out of tries is not
        // reported here; it shows in the caller's expectations.
        for (int i = 0; i < 1000 && !ProbeHealthOnPort(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return LocalLlamaServerAddress(port, "probe-key");
    }
    // Runs one probe from start to result with a window of its own. If no result arrives the test
    // is marked as failed and a default result comes back, so callers can read the fields without
    // a check.
    ProtocolDetectionResult Probe(const LlamaServerAddress& base, const std::string& projector = "") {
        ProbeWindow w;
        EXPECT_TRUE(StartProtocolProbe(&w, w.alive, base, m_model, projector, true));
        EXPECT_TRUE(w.Wait());
        return w.results.empty() ? ProtocolDetectionResult() : w.results[0];
    }

    // Declared before m_server and therefore destroyed after it. Its request record spans all
    // servers of one test, which lets a test count requests across a restart.
    cw_test::FakeLlamaControl m_fake;
    std::string m_model;
    std::unique_ptr<cw_platform::ChildProcess> m_server;
};

// Stores a value under the real cache key without going through FormatToolCapabilityValue, so
// malformed and outdated entries can be set up too.
void WriteRawCacheEntry(const std::string& model, const std::string& projector, const std::string& value) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write(wxString::FromUTF8("ToolCapabilities/" + ToolCapabilityCacheKey(model, projector)),
                  wxString::FromUTF8(value));
    config.Flush();
}

} // namespace

TEST_F(ProtocolProbeTest, NativeToolCallsAreDetectedAndCachedOnTheGuiThread) {
    const LlamaServerAddress base = Serve({});
    ProbeWindow w;
    ASSERT_TRUE(StartProtocolProbe(&w, w.alive, base, m_model, "", true));
    // The worker's answer waits for the GUI thread: nothing is written before it runs.
    for (int i = 0; i < 500 && m_fake.Requests("/v1/chat/completions").empty(); ++i) {
        // Sleeps instead of pumping: a pumped event loop would deliver the result and spoil the
        // check below.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The request has been seen, but its answer may still be on the way. The pause lets the worker
    // finish, so that the missing entry is due to the idle GUI thread and not to a slow probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int cached = 0;
    EXPECT_FALSE(ReadCachedToolProtocol(m_model, "", cached));
    ASSERT_TRUE(w.Wait());
    const ProtocolDetectionResult& r = w.results[0];
    EXPECT_EQ(r.protocol, 2);
    EXPECT_FALSE(r.from_cache);
    EXPECT_EQ(r.server_key, m_model);
    // The detail joins the two stages with a semicolon: first the look at the template, then the
    // smoke test.
    EXPECT_EQ(r.detail, "chat_template carries tool markers; smoke test: native tool_calls confirmed");
    EXPECT_TRUE(ReadCachedToolProtocol(m_model, "", cached));
    EXPECT_EQ(cached, 2);

    const auto smoke = m_fake.Requests("/v1/chat/completions");
    // Fatal on purpose, because smoke[0] is read below.
    ASSERT_EQ(smoke.size(), 1u);
    for (const auto& request : m_fake.Requests()) EXPECT_TRUE(request.authorized) << request.path;
    Poco::JSON::Parser parser;
    const auto body = parser.parse(smoke[0].body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(body->getValue<std::string>("tool_choice"), "required");
    EXPECT_EQ(body->getValue<int>("max_tokens"), kSmokeTestMaxTokens);
    EXPECT_LE(kSmokeTestMaxTokens, 128) << "the answer is a short call; the test holds the only slot";
    // Thinking text would count against the small token limit and could use it up before the call
    // is written.
    EXPECT_FALSE(body->getObject("chat_template_kwargs")->getValue<bool>("enable_thinking"));
    EXPECT_EQ(body->getArray("tools")->getObject(0)->getObject("function")->getValue<std::string>("name"), "pwd");

    // Next time: from the cache, without asking the server.
    const ProtocolDetectionResult again = Probe(base);
    EXPECT_EQ(again.protocol, 2);
    EXPECT_TRUE(again.from_cache);
    // This wording belongs to the settings file; a verdict remembered in this run reads "kept for
    // this model file: ..." instead.
    EXPECT_EQ(again.detail, "cache hit");
    EXPECT_EQ(m_fake.Requests("/v1/chat/completions").size(), 1u);
    // With a projector it is another entry.
    EXPECT_FALSE(ReadCachedToolProtocol(m_model, m_model + ".mmproj", cached));
}

TEST_F(ProtocolProbeTest, EverythingElseFallsBackToTextForThisRunOnly) {
    struct Case {
        std::vector<std::string> fake;
        std::string detail;
    };
    // The cases fail at different stages: the first four reach the smoke test, the fifth stops at
    // the template and the last at /props. The tool name is compared with case, and 201 fails just
    // as 500 does.
    const Case cases[] = {
        {{"native-tools=0"}, "chat_template carries tool markers; smoke test: message.tool_calls absent"},
        {{"tool-name=PWD"}, "chat_template carries tool markers; smoke test: tool name was 'PWD', expected 'pwd'"},
        {{"chat-status=201"}, "chat_template carries tool markers; smoke test HTTP 201"},
        {{"chat-status=500"}, "chat_template carries tool markers; smoke test HTTP 500"},
        {{"template-markers=0"}, "no tool markers found in chat templates"},
        {{"props-status=500"}, "no /props payload"},
    };
    for (const auto& c : cases) {
        // The path is the same in each round, so without this the second case would get the first
        // one's kept verdict and its detail would not match.
        ForgetToolProtocolVerdictsForTesting(); // each case is another model file
        const ProtocolDetectionResult r = Probe(Serve(c.fake));
        EXPECT_EQ(r.protocol, 1) << c.detail;
        EXPECT_EQ(r.detail, c.detail);
        int cached = 0;
        EXPECT_FALSE(ReadCachedToolProtocol(m_model, "", cached)) << c.detail;
        m_server.reset();
    }
    // A server that does not take the key, and nobody listening at all.
    LlamaServerAddress wrongKey = Serve({});
    // Only the client's copy changes; the server still expects "probe-key".
    wrongKey.api_key = "another-key";
    for (const LlamaServerAddress& base :
         {wrongKey, LocalLlamaServerAddress(cw_test::FreeLoopbackPort(), "probe-key")}) {
        ForgetToolProtocolVerdictsForTesting();
        const ProtocolDetectionResult r = Probe(base);
        EXPECT_EQ(r.protocol, 1);
        EXPECT_EQ(r.detail, "no /props payload");
    }
}

// The server's answer belongs to the model file: a later start of the same file (another
// context) is not asked again, and windows that ask while a probe runs share it. Only
// answers the model gave are kept: a time-out or an unreadable /props is asked again.
TEST_F(ProtocolProbeTest, AVerdictIsKeptForTheModelFileAndOneProbeServesEveryWindow) {
    // The 300 ms delay keeps the first probe busy while the second window asks.
    const LlamaServerAddress first = Serve({"native-tools=0", "chat-delay-ms=300"});
    ProbeWindow a, b;
    ASSERT_TRUE(StartProtocolProbe(&a, a.alive, first, m_model, "", true));
    // Also answers true when it joins a probe that is already running.
    ASSERT_TRUE(StartProtocolProbe(&b, b.alive, first, m_model, "", true));
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    EXPECT_EQ(a.results[0].protocol, 1);
    EXPECT_EQ(b.results[0].detail, a.results[0].detail);
    EXPECT_EQ(m_fake.Requests("/v1/chat/completions").size(), 1u);
    EXPECT_FALSE(ProtocolProbeRunning());
    EXPECT_EQ(KnownToolProtocol(m_model, "", true), 1);
    int cached = 0;
    EXPECT_FALSE(ReadCachedToolProtocol(m_model, "", cached))
        << "the text protocol is not cached for 30 days";

    // The same file on a new server: the kept verdict, at once.
    m_server.reset();
    // This server would confirm native calls, so a 1 below can only come from the kept verdict.
    const LlamaServerAddress second = Serve({});
    const ProtocolDetectionResult again = Probe(second);
    EXPECT_EQ(again.protocol, 1);
    EXPECT_TRUE(again.from_cache);
    EXPECT_EQ(again.detail, "kept for this model file: " + a.results[0].detail);
    EXPECT_EQ(m_fake.Requests("/v1/chat/completions").size(), 1u);
    // Another projector is another question.
    EXPECT_EQ(KnownToolProtocol(m_model, m_model + ".mmproj", true), 0);
    // The last argument tells whether the server runs with Jinja. Without it the answer is the
    // text protocol, as in WithoutJinjaTheAnswerIsImmediate.
    EXPECT_EQ(KnownToolProtocol(m_model, "", false), 1);
}

// A chat request needs the server's one slot: the probe's request is aborted at once, its
// windows get the text protocol for this run, and nothing is kept.
TEST_F(ProtocolProbeTest, ACancelledProbeEndsAtOnceWithTheTextProtocolAndKeepsNothing) {
    // A minute is far more than the 15 seconds Wait allows, so Wait can only succeed if the
    // request is really aborted.
    const LlamaServerAddress base = Serve({"chat-delay-ms=60000"});
    ProbeWindow w;
    ASSERT_TRUE(StartProtocolProbe(&w, w.alive, base, m_model, "", true));
    // The request must have reached the server before the cancel; otherwise the probe could end in
    // an earlier stage with another detail.
    for (int i = 0; i < 500 && m_fake.Requests("/v1/chat/completions").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_fake.Requests("/v1/chat/completions").size(), 1u);
    EXPECT_TRUE(ProtocolProbeRunning());
    CancelProtocolProbes();
    ASSERT_TRUE(w.Wait()); // well before the stand-in's minute
    EXPECT_EQ(w.results[0].protocol, 1);
    EXPECT_EQ(
        w.results[0].detail,
        "chat_template carries tool markers; smoke test cancelled: a chat request was sent to the server");
    EXPECT_FALSE(ProtocolProbeRunning());
    // 0 and not 1: the text protocol given to the window was not remembered.
    EXPECT_EQ(KnownToolProtocol(m_model, "", true), 0);
    CancelProtocolProbes(); // nothing runs: nothing happens
}

TEST_F(ProtocolProbeTest, WithoutJinjaTheAnswerIsImmediate) {
    ProbeWindow w;
    // Nobody has to listen on port 1, since without Jinja the verdict needs no server. The result
    // still arrives as an event.
    ASSERT_TRUE(StartProtocolProbe(&w, w.alive, LocalLlamaServerAddress(1, ""), m_model, "", false));
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(w.results[0].protocol, 1);
    EXPECT_EQ(w.results[0].detail, "server is running without --jinja; native tool calling unavailable");
    int cached = 0;
    EXPECT_FALSE(ReadCachedToolProtocol(m_model, "", cached));
    // Three starts are refused with false: no window, an empty model path and, further down, a
    // cleared alive token.
    EXPECT_FALSE(StartProtocolProbe(nullptr, w.alive, LocalLlamaServerAddress(1, ""), m_model, "", false));
    EXPECT_FALSE(StartProtocolProbe(&w, w.alive, LocalLlamaServerAddress(1, ""), "", "", true));
    ClearAliveToken(w.alive);
    EXPECT_FALSE(StartProtocolProbe(&w, w.alive, LocalLlamaServerAddress(1, ""), m_model, "", false));
}

TEST_F(ProtocolProbeTest, CacheEntriesAreReadWithinThirtyDays) {
    const long long now = static_cast<long long>(std::time(nullptr));
    struct Case {
        std::string value;
        bool used;
    };
    // An entry is "v3|protocol|seconds since 1970" and counts for 30 days, 30 * 86400 = 2592000
    // seconds. The clock runs on between writing and reading, so the cases near the limit keep two
    // seconds of distance: ages of 2591998 and 2592003. Version and protocol must match exactly,
    // while the number may have a leading space and trailing text.
    const Case cases[] = {
        {"v3|native|" + std::to_string(now - 2592000 + 2), true}, // a moment inside the limit
        {"v3|xml|" + std::to_string(now + 1000), true},           // from the future
        {"v3|native|" + std::to_string(now - 2592001 - 2), false},
        {"v2|native|" + std::to_string(now), false},
        {"v3|Native|" + std::to_string(now), false},
        {"v3|native|", false},
        {"v3|native", false},
        {"v3|xml| " + std::to_string(now) + "junk", true},
        {"", false},
    };
    for (const auto& c : cases) {
        WriteRawCacheEntry(m_model, "", c.value);
        // Starts at -1 so that the 0 expected below proves the reader resets it on failure.
        int protocol = -1;
        EXPECT_EQ(ReadCachedToolProtocol(m_model, "", protocol), c.used) << c.value;
        if (!c.used) {
            EXPECT_EQ(protocol, 0) << c.value;
        }
    }
    int protocol = 0;
    long long age = 0;
    // Parsing does not judge the age: a value right at the limit is still taken apart. The age may
    // be one second more if the clock ticks in between.
    ASSERT_TRUE(ParseToolCapabilityValue("v3|native|" + std::to_string(now - 2592000), protocol, age));
    EXPECT_EQ(protocol, 2);
    EXPECT_GE(age, 2592000);
    EXPECT_LE(age, 2592001);

    EXPECT_EQ(ToolCapabilityCacheKey("m", "").size(), 40u);
    EXPECT_NE(ToolCapabilityCacheKey("m", ""), ToolCapabilityCacheKey("m", "p"));
    EXPECT_EQ(FormatToolCapabilityValue(1).rfind("v3|xml|", 0), 0u);
    WriteCachedToolProtocol(m_model, "", 0); // ignored
    // The writer itself accepts the text protocol. That a probe's text verdict stays out of the
    // settings is decided before this call.
    WriteCachedToolProtocol(m_model, "", 1);
    EXPECT_TRUE(ReadCachedToolProtocol(m_model, "", protocol));
    EXPECT_EQ(protocol, 1);
}
