// The web fetch runner and its worker: single flight, the time-out it runs with, Stop before,
// during and after the fetch, and a window that closes while a download is under way.
#include "support/event_pump.h"
#include "tools/web/web_fetch_fixture.h"
#include "tools/web/web_fetch_tool.h"

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <thread>

using cw_test::HttpAnswer;
using cw_test::SendAll;

namespace {

// Collects results in the order they arrive. The vector grows while events are pumped, so a test
// has to go through WaitFor, or pump by other means, before it looks at results.
class FetchSink : public wxEvtHandler {
public:
    FetchSink() { Bind(EVT_WEB_FETCH_RESULT, &FetchSink::OnResult, this); }
    std::vector<WebFetchResult> results;
    // The count is a running total, not a number of new results: a test waiting for its second
    // result must ask for 2. A total already reached satisfies the wait.
    bool WaitFor(size_t count) {
        return cw_test::PumpUntil([&] { return results.size() >= count; }, 10000);
    }

private:
    void OnResult(wxCommandEvent& event) {
        // The unique_ptr takes over the client object and the event's pointer is then cleared, so
        // nothing can reach, through the event, an object that is freed when this handler returns.
        // A client object of another type gives null here and ends the handler at the assertion.
        std::unique_ptr<WebFetchResultClientData> data(
            dynamic_cast<WebFetchResultClientData*>(event.GetClientObject()));
        event.SetClientObject(nullptr);
        ASSERT_TRUE(data);
        results.push_back(std::move(data->Result()));
    }
};

class WebFetchTool : public cw_test::WebFetchTest {
protected:
    void SetUp() override {
        WebFetchTest::SetUp();
        m_alive = MakeAliveToken();
        m_runner = std::make_unique<WebFetchRunner>(&m_sink, m_alive);
        m_context.cwd = cw_test::CurrentHome() + "/work";
    }
    void TearDown() override {
        // Hooks capture locals of the test body by reference, and those are gone once the body has
        // returned, so the hook is removed before anything else.
        cw_webfetch_testing::SetWorkerStageHook({});
        m_runner.reset();
        // The window-closing test has already cleared the token and destroyed the runner when it
        // gets here, so both steps must stay harmless when repeated.
        ClearAliveToken(m_alive);
        // Workers must have left the registry before the base fixture is taken down, or a late one
        // could still be using what that step removes.
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
        WebFetchTest::TearDown();
    }

    // Declared ahead of the runner, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the sink outlives the runner.
    FetchSink m_sink;
    AliveToken m_alive;
    std::unique_ptr<WebFetchRunner> m_runner;
    ToolContext m_context;
};

TEST_F(WebFetchTool, StartsOneFetchAtATime) {
    EXPECT_FALSE(StartWebFetchTool(*m_runner, "  \t ", "/web_fetch_url", m_context));
    // Set by hand so that the check below can tell a flag left alone from one that was reset to
    // false.
    m_runner->cancel->store(true);
    EXPECT_FALSE(StartWebFetchTool(*m_runner, "", "/web_fetch_url", m_context));
    EXPECT_FALSE(m_runner->busy->load());
    EXPECT_TRUE(m_runner->cancel->load()) << "a blank URL leaves the flags alone";

    // Holds back the answer, so the second start is certain to meet a fetch still under way. It is
    // declared before the server because the handler reads it by reference; the handler also
    // watches stop, so a failed assertion cannot leave it looping.
    std::atomic<bool> release{false};
    auto server = StandIn([&](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
        while (!release && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SendAll(socket, HttpAnswer(200, "text/plain", "first"));
    });
    ASSERT_TRUE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/a", "/web_fetch_url a", m_context));
    EXPECT_FALSE(m_runner->cancel->load()) << "a start clears an earlier Stop";
    EXPECT_TRUE(m_runner->busy->load());
    EXPECT_FALSE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/b", "/web_fetch_url b", m_context));
    release = true;
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(m_sink.results[0].commandEcho, "/web_fetch_url a");
    EXPECT_EQ(m_sink.results[0].error, "");
    EXPECT_FALSE(m_sink.results[0].cancelled);
    EXPECT_FALSE(m_runner->busy->load()) << "idle once the result is in";
    EXPECT_EQ(server->Connections(), 1) << "the refused start fetched nothing";

    // After a worker that could not be started, busy must read false again; a flag left set would
    // look like a fetch that never ends.
    cw_webfetch_testing::FailNextWorkerStart();
    EXPECT_FALSE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/a", "e", m_context));
    EXPECT_FALSE(m_runner->busy->load());
}

TEST_F(WebFetchTool, RunsWithAtMostFifteenSecondsAndStopsBeforeStarting) {
    std::vector<int> seen;
    cw_webfetch_testing::SetWorkerStageHook([&](cw_webfetch_testing::WorkerStage stage, const ToolContext& context) {
        if (stage != cw_webfetch_testing::WorkerStage::Started)
            return;
        seen.push_back(context.toolTimeoutMs);
        // Setting the flag before the start would not work, since a successful start clears it.
        // The hook runs after that, and the fetch ends without contacting the address.
        m_runner->cancel->store(true); // Stop before the worker's first look at the flag
    });
    // Zero stands for the full 15000, values from 1 to 15000 pass unchanged, and larger ones are
    // cut: 15001 and 300000 both become 15000.
    const std::pair<int, int> timeouts[] = {{0, 15000}, {1, 1}, {15000, 15000}, {15001, 15000}, {300000, 15000}};
    for (const auto& [given, used] : timeouts) {
        m_context.toolTimeoutMs = given;
        ASSERT_TRUE(StartWebFetchTool(*m_runner, "https://example.com/", "echo", m_context));
        ASSERT_TRUE(m_sink.WaitFor(seen.size()));
        // A start is refused while the previous fetch is busy, so each pass waits for the flag to
        // clear before the next one begins.
        ASSERT_TRUE(cw_test::PumpUntil([&] { return !m_runner->busy->load(); }, 5000));
        EXPECT_EQ(seen.back(), used) << given;
        const WebFetchResult& r = m_sink.results.back();
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.chips, std::vector<std::string>{"cancelled"});
        EXPECT_EQ(r.error, "Web fetch cancelled before it started.");
        EXPECT_EQ(r.commandEcho, "echo");
        EXPECT_EQ(r.outputLanguage, "markdown");
    }
}

TEST_F(WebFetchTool, StopAfterTheSaveKeepsTheReport) {
    auto server = StandIn([](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
        SendAll(socket, HttpAnswer(200, "text/html", "<p>A page with enough readable text to keep.</p>"));
    });
    cw_webfetch_testing::SetWorkerStageHook([&](cw_webfetch_testing::WorkerStage stage, const ToolContext&) {
        // At this stage the page has already been fetched, so Stop marks the result as cancelled
        // but does not discard it: the error stays empty, the output and both artifact paths are
        // kept, and the "cancelled" chip goes in front of the usual ones.
        if (stage == cw_webfetch_testing::WorkerStage::FetchReturned)
            m_runner->cancel->store(true);
    });
    ASSERT_TRUE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/page", "echo", m_context));
    ASSERT_TRUE(m_sink.WaitFor(1));
    const WebFetchResult& r = m_sink.results[0];
    EXPECT_TRUE(r.cancelled);
    ASSERT_EQ(r.chips.size(), 4u);
    EXPECT_EQ(r.chips[0], "cancelled");
    EXPECT_EQ(r.chips[1], "http 200");
    EXPECT_EQ(r.error, "");
    EXPECT_NE(r.output.find("Fetched webpage successfully."), std::string::npos);
    EXPECT_FALSE(r.rawArtifactPath.empty());
    EXPECT_FALSE(r.textArtifactPath.empty());
}

TEST_F(WebFetchTool, StopDuringADownloadEndsItAtOnce) {
    std::atomic<bool> sending{false};
    auto server = StandIn([&](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
        // The declared 9000000 bytes are below the 10485760 limit, so the length is accepted. At
        // one byte every 20 ms the body would take about 50 hours, so the download cannot finish
        // by itself during the test.
        SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9000000\r\n\r\n");
        while (!stop && SendAll(socket, "x")) {
            sending = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/slow", "echo", m_context));
    // Stop waits until a body byte has been sent. An earlier one could end the run before the
    // fetch starts, which gives a different error text.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return sending.load(); }, 5000));
    const auto stopAt = std::chrono::steady_clock::now();
    m_runner->CancelFetch();
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
    const WebFetchResult& r = m_sink.results[0];
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.chips[0], "cancelled");
    EXPECT_EQ(r.error, "Web fetch cancelled by user.");
    EXPECT_EQ(r.rawArtifactPath, "");
}

TEST_F(WebFetchTool, ClosingTheWindowDropsTheResultAndLeavesNoThread) {
    std::atomic<bool> sending{false};
    auto server = StandIn([&](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
        SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9000000\r\n\r\n<p>");
        while (!stop && SendAll(socket, "x")) {
            sending = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(StartWebFetchTool(*m_runner, server->BaseUrl() + "/slow", "echo", m_context));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return sending.load(); }, 5000));
    EXPECT_GE(InFlightWorkRegistry::Instance().Count(), 1) << "the exit drain waits for the worker";
    // This copy of the shared pointer keeps the flag readable after the runner is gone.
    const std::shared_ptr<std::atomic<bool>> busy = m_runner->busy;
    // What the window's close does: its token cleared, then its runner destroyed.
    ClearAliveToken(m_alive);
    m_runner.reset();
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
    EXPECT_FALSE(busy->load());
    // Gives a wrongly posted result the chance to be delivered. Without pumping, the list would be
    // empty even if the result had not been dropped.
    cw_test::PumpFor(100);
    EXPECT_TRUE(m_sink.results.empty()) << "the result of a closed window is dropped";
}

} // namespace
