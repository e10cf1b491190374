// The local server scan over an injected port list: the stand-in llama-server, scripted
// servers of other kinds, and ports where nothing listens.
#include "connections/local_discovery.h"

#include "connections/model_catalog.h"
#include "platform/process.h"

#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace {

using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

class LocalDiscoveryTest : public ::testing::Test {
protected:
    // The port list and the hook are set through free functions and outlive the fixture object, so
    // they are cleared here to keep them out of the next test.
    void TearDown() override {
        cw_discovery_testing::SetScanPorts({});
        cw_discovery_testing::SetThreadStartHook(nullptr);
    }
    // The stand-in llama-server with one model and the given context size; answers its port.
    int StartLlamaServer(int contextSize) {
        const std::string model = cw_test::CurrentHome() + "/tiny.gguf";
        cw_test::GgufWriter().U32("a.b", 1).WriteTo(model);
        // The port is chosen before the server starts, because it is passed to the server as an
        // argument and the test needs it for its scan list.
        const int port = cw_test::FreeLoopbackPort();
        std::string error;
        m_llama = cw_test::StartFakeLlamaServer(
            model, port, {"-c", std::to_string(contextSize), "--fake-load-ms=0"}, error);
        // A gtest ASSERT needs a function that returns void, so a failed start is recorded here
        // and the test goes on with the port.
        EXPECT_TRUE(m_llama) << error;
        m_llamaModel = model;
        return port;
    }
    static std::unique_ptr<cw_test::StubHttpServer>
    Server(std::function<StubResponse(const StubRequest&)> h) {
        return std::make_unique<cw_test::StubHttpServer>(std::move(h));
    }
    // Both arguments are captured by value because the handler outlives this call. Paths other
    // than /v1/models get a 404, /props included, and the delay applies to the catalogue answer
    // alone.
    static std::function<StubResponse(const StubRequest&)> Catalog(const std::string& models,
                                                                   int delayMs = 0) {
        return [models, delayMs](const StubRequest& r) {
            if (r.target != "/v1/models")
                return Reply(404, "text/plain", "nope");
            StubResponse answer = Reply(200, "application/json", models);
            answer.delay_ms = delayMs;
            return answer;
        };
    }

    // Declared before m_llama, so it is destroyed after the server process handle.
    cw_test::FakeLlamaControl m_fake;
    std::unique_ptr<cw_platform::ChildProcess> m_llama;
    std::string m_llamaModel;
};

} // namespace

TEST_F(LocalDiscoveryTest, FindsTheStandInLlamaServerWithItsPropsContext) {
    // Closed ports on both sides of the live one show that a dead port neither ends the scan nor
    // leaves an entry in the result.
    const int closedA = cw_test::FreeLoopbackPort();
    const int llama = StartLlamaServer(8192);
    const int closedB = cw_test::FreeLoopbackPort();
    cw_discovery_testing::SetScanPorts({closedA, llama, closedB});
    const auto start = std::chrono::steady_clock::now();
    const std::vector<LocalServerInfo> found = ScanLocalServers();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, llama);
    EXPECT_EQ(found[0].baseUrl, "http://127.0.0.1:" + std::to_string(llama));
    EXPECT_EQ(found[0].kind, "llama.cpp server");
    ASSERT_EQ(found[0].modelIds.size(), 1u);
    EXPECT_EQ(found[0].modelIds[0], m_llamaModel);
    // Limits are keyed by model id. The 8192 given to the server with -c comes back through the
    // single /props request counted below.
    EXPECT_EQ(found[0].contextLimits.at(m_llamaModel), 8192);
    EXPECT_EQ(m_fake.Requests("/props").size(), 1u);
    // Generous: the timing target itself is measured by the scan benchmark.
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(LocalDiscoveryTest, ReportsInTableOrderAndSkipsWhatIsNotACatalogue) {
    // The 600 ms delay sits on the first port, so a list built in order of arrival would put vLLM
    // first and fail the checks below.
    auto slowOllama = Server(Catalog(R"({"data":[{"id":"qwen3:8b","owned_by":"library"}]})", 600));
    auto vllm = Server(Catalog(R"({"data":[{"id":"a","owned_by":"vLLM"},{"id":"b","owned_by":"vLLM"}]})"));
    // This server and the next two are left out for different reasons: a refusal, a body that is
    // not JSON, and a catalogue without models. That leaves two results from five ports.
    auto wantsKey =
        Server([](const StubRequest&) { return Reply(401, "application/json", R"({"error":"key"})"); });
    auto notJson = Server([](const StubRequest&) { return Reply(200, "text/html", "<html>"); });
    auto empty = Server(Catalog(R"({"data":[]})"));
    cw_discovery_testing::SetScanPorts(
        {slowOllama->Port(), wantsKey->Port(), notJson->Port(), empty->Port(), vllm->Port()});
    const std::vector<LocalServerInfo> found = ScanLocalServers();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port, slowOllama->Port()); // answered last, listed first
    EXPECT_EQ(found[0].kind, "Local server");     // "library" says nothing; only port 11434 is Ollama
    EXPECT_EQ(found[1].port, vllm->Port());
    EXPECT_EQ(found[1].kind, "vLLM");
    EXPECT_EQ(found[1].modelIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(found[1].contextLimits.empty());
    EXPECT_EQ(vllm->CountRequests("/props"), 0u); // two models: no settings asked
    // No key goes to a server that is not ours.
    for (const auto& r : wantsKey->Requests())
        EXPECT_EQ(r.headers.count("Authorization"), 0u);
}

TEST_F(LocalDiscoveryTest, ContextOfASingleModel) {
    // The catalogue already states the context length, so /props is not asked.
    auto fromCatalog = Server(Catalog(R"({"data":[{"id":"m","context_length":32768}]})"));
    auto props404 = Server([](const StubRequest& r) {
        if (r.target == "/props")
            return Reply(404, "application/json", "{}");
        return Reply(200, "application/json", R"({"data":[{"id":"m"}]})");
    });
    // Here n_ctx stands at the top level and is a string; it must still be read as the number
    // 16384.
    auto propsRoot = Server([](const StubRequest& r) {
        if (r.target == "/props")
            return Reply(200, "application/json", R"({"n_ctx":"16384"})");
        return Reply(200, "application/json", R"({"data":[{"id":"m"}]})");
    });
    auto propsSlow = Server([](const StubRequest& r) {
        StubResponse a = Reply(200, "application/json", R"({"data":[{"id":"m"}]})");
        if (r.target == "/props") {
            a.body = R"({"default_generation_settings":{"n_ctx":4096}})";
            // Longer than the 3 s limit on the settings request. The late answer holds 4096, so an
            // empty limit map shows that it was dropped while the server itself stayed in the
            // list.
            a.delay_ms = 3600;
        }
        return a;
    });
    cw_discovery_testing::SetScanPorts(
        {fromCatalog->Port(), props404->Port(), propsRoot->Port(), propsSlow->Port()});
    const std::vector<LocalServerInfo> found = ScanLocalServers();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].contextLimits.at("m"), 32768);
    EXPECT_EQ(fromCatalog->CountRequests("/props"), 0u);
    EXPECT_TRUE(found[1].contextLimits.empty());
    EXPECT_EQ(found[2].contextLimits.at("m"), 16384);
    EXPECT_TRUE(found[3].contextLimits.empty()); // timed out after 3 s, probe still counts
    // The settings request follows the catalogue request, so it is the last one this server
    // recorded.
    const auto props = props404->Requests().back();
    EXPECT_EQ(props.target, "/props");
    EXPECT_EQ(props.headers.count("User-Agent"), 0u);
    EXPECT_EQ(props.headers.at("Accept"), "application/json");
}

TEST_F(LocalDiscoveryTest, NothingListeningGivesNothing) {
    // The scan has no error result: ports that refuse the connection just add nothing to the list.
    cw_discovery_testing::SetScanPorts({cw_test::FreeLoopbackPort(), cw_test::FreeLoopbackPort()});
    EXPECT_TRUE(ScanLocalServers().empty());
}

TEST_F(LocalDiscoveryTest, AProbeThreadThatCannotStartCountsAsEmpty) {
    // Two models each, so neither server would be asked for /props and the request counts stay
    // plain.
    auto a = Server(Catalog(R"({"data":[{"id":"a"},{"id":"b"}]})"));
    auto b = Server(Catalog(R"({"data":[{"id":"c"},{"id":"d"}]})"));
    const int refused = a->Port();
    cw_discovery_testing::SetScanPorts({b->Port(), a->Port()}); // one probe already runs
    // Throws the error std::thread gives when the system cannot start another thread. The scan has
    // to catch it and still collect the probe already running, since destroying a std::thread that
    // is still joinable ends the program.
    cw_discovery_testing::SetThreadStartHook([refused](int port) {
        if (port == refused)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    const std::vector<LocalServerInfo> found = ScanLocalServers();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, b->Port());
    EXPECT_EQ(a->Requests().size(), 0u);
}

TEST(LocalDiscovery, KindLabels) {
    struct Case {
        int port;
        std::string owner, kind;
    };
    // A recognised owner wins over the port: 11434 with llamacpp is a llama.cpp server, while
    // 11434 with no owner is Ollama. Case is ignored, as LLAMA.CPP shows, and an unrecognised
    // owner on an ordinary port gives Local server.
    const std::vector<Case> cases = {{1234, "organization_owner", "LM Studio"},
                                     {11434, "llamacpp", "llama.cpp server"},
                                     {8080, "library", "Local server"},
                                     {8000, "mistral-ai", "Mistral AI"},
                                     {8081, "vLLM", "vLLM"},
                                     {1919, "", "FreeToken"},
                                     {11434, "", "Ollama"},
                                     {8082, "LLAMA.CPP", "llama.cpp server"},
                                     {8083, "OpenAI", "Local server"},
                                     {8084, "", "Local server"}};
    for (const Case& c : cases)
        EXPECT_EQ(ServerKindLabel(c.port, c.owner), c.kind) << c.port << " " << c.owner;
}

TEST(LocalDiscovery, LoopbackKeysAndPortsText) {
    EXPECT_EQ(LoopbackUrlKey("HTTP://LocalHost:8080///"), "http://127.0.0.1:8080");
    EXPECT_EQ(LoopbackUrlKey("http://a/"), "http://a");
    // The slashes that belong to the scheme separator must survive the trimming.
    EXPECT_EQ(LoopbackUrlKey("https://"), "https://");
    EXPECT_EQ(LoopbackUrlKey("http://127.0.0.1:8080/"), LoopbackUrlKey("http://localhost:8080"));
    // The eleven consecutive ports 8080 to 8090 fold into one range, and the other four follow in
    // table order, not sorted, with "and" before the last.
    EXPECT_EQ(
        FormatScannedPortsText("Checked ports %s. Coralwing's own local server is left out."),
        "Checked ports 8080-8090, 1234, 1919, 8000 and 11434. Coralwing's own local server is left out.");
    const std::vector<int> table = {8080, 8081, 8082, 8083, 8084, 8085, 8086, 8087,
                                    8088, 8089, 8090, 1234, 1919, 8000, 11434};
    EXPECT_EQ(DefaultScanPorts(), table);
}
