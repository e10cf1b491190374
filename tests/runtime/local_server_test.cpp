/*
 * Runs LocalServerController against a fake llama-server, a real child process whose behaviour is
 * set through FakeLlamaControl, and checks launching, readiness, failure, retry and stopping. A
 * launch goes from StartServer through polling of /health to a ready or error event, which reaches
 * EventSink only while the test pumps events. The generation number ties an event to its launch,
 * since each start and stop moves it on. The port must be settled before the child is started, so
 * several tests put another program on it first. The tests at the end need no controller: they
 * check the command line, the search for the program and the failure texts.
 */
#include "runtime/local_server.h"

#include "app/app_folders.h"
#include "platform/process.h"
#include "app/local_models.h"
#include "runtime/slot_queue.h"
#include "runtime/runtime_events.h"
#include "runtime/server_failure_diagnosis.h"
#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cw_test::FakeLlamaControl;

namespace {

// A plain copy of what a test needs from an event, as the event object itself is gone once its
// handler returns.
struct ServerEvent {
    bool ready;
    // The launch the event belongs to; tests compare it with the controller's Generation().
    int generation;
    std::string text;
    int kind; // the event's int
};

// Receives the controller's events the way the model service does.
class EventSink : public wxEvtHandler {
public:
    // Ready and error events go into one list, so the order in which they arrived can be checked
    // too.
    EventSink() {
        Bind(EVT_LOCAL_SERVER_READY, [this](wxCommandEvent& e) { Take(true, e); });
        Bind(EVT_LOCAL_SERVER_ERROR, [this](wxCommandEvent& e) { Take(false, e); });
    }
    // Handed to the controller together with the raw pointer to this sink; being shared, the flag
    // itself can outlive the sink.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<ServerEvent> events;

    // Pumps queued events until `count` have arrived.
    bool WaitFor(size_t count, int timeoutMs = 20000) {
        // Counts all events since the start of the test, so the second launch is awaited with 2,
        // not 1. False means that the time ran out.
        return cw_test::PumpUntil([&] { return events.size() >= count; }, timeoutMs);
    }
    // Used to show that nothing more arrives: events are handled only while something pumps.
    void Pump(int ms) { cw_test::PumpFor(ms); }

private:
    void Take(bool ready, wxCommandEvent& e) {
        events.push_back({ready, int(e.GetExtraLong()), e.GetString().utf8_string(), e.GetInt()});
    }
};

bool Contains(const std::vector<std::string>& v, const std::string& item) {
    return std::find(v.begin(), v.end(), item) != v.end();
}

// Sets up a small model, a free port and a controller for each test. The sink and the log are
// declared before m_server, because the controller holds on to both and has to be destroyed first.
class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureAppFolders();
        m_model = EffectiveModelsFolder() + "/tiny-q4_k_m.gguf";
        // Has no nextn key, so the default launch carries no drafting flags and matches
        // ExpectedArgs.
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(m_model);
        m_options.port = cw_test::FreeLoopbackPort();
        m_server = std::make_unique<LocalServerController>(&m_sink, m_sink.alive, m_log.Logger());
        // Gives a slow machine 3 seconds for an orderly exit before the controller resorts to
        // SIGKILL.
        m_server->SetStopGraceMs(3000);
    }
    void TearDown() override {
        // Has to be read before the reset, as there is no controller left to ask afterwards. 0
        // means that no server is running, for example after Stop.
        const int group = m_server->ProcessGroup();
        m_server.reset();
        if (group) {
            // Checks after each test that destroying the controller also ended the server and
            // whatever shares its process group.
            EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 3000));
        }
    }

    // The full argument list of a default launch without the program itself, in order. A new
    // default flag in the command builder has to be added here as well.
    std::vector<std::string> ExpectedArgs() const {
        return {"-m",      m_model,  "--port", std::to_string(m_options.port), "--host", "127.0.0.1",
                "-c",      "8192",   "--jinja", "-ngl", "-1", "--flash-attn", "on", "-ctk", "q8_0", "-ctv", "q8_0",
                "--cache-reuse", "256", "--parallel", "1", "--slots", "--slot-save-path",
                GetKvSlotsFolder()};
    }

    FakeLlamaControl m_fake;
    EventSink m_sink;
    cw_test::LogCapture m_log;
    std::string m_model;
    LocalServerOptions m_options;
    std::unique_ptr<LocalServerController> m_server;
};

} // namespace

TEST_F(LocalServerTest, ReportsReadyAfterTheServerTurnsHealthyAndStopLeavesNothing) {
    // Loading takes 700 ms, so the controller has to see the server in its loading state before it
    // sees it ready.
    m_fake.Set("load_ms", "700");
    m_fake.Set("loading_polls", "1"); // the first look is answered 503 even when it comes late
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Read right after the start, so the event can be tied to this launch.
    const int gen = m_server->Generation();
    ASSERT_TRUE(m_sink.WaitFor(1)) << m_log.Joined();
    EXPECT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    EXPECT_EQ(m_sink.events[0].generation, gen);
    EXPECT_TRUE(m_server->IsProcessAlive());
    EXPECT_TRUE(m_server->IsJinjaEnabled());
    EXPECT_EQ(m_server->ModelPath(), m_model);

    // /health answered 503 while loading and was polled until 200.
    EXPECT_GE(m_fake.Requests("/health").size(), 2u);
    const auto launches = m_fake.Launches();
    // Has to hold before launches[0] is read.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], ExpectedArgs());
    EXPECT_TRUE(m_log.Has("Command: \"" + cw_test::FakeLlamaControl::WrapperPath() + "\" -m \"" + m_model + "\" --port"))
        << m_log.Joined();
    // The slot check is logged around the time of the ready event and may come after it, so the
    // test lets it finish.
    m_sink.Pump(300);
    EXPECT_TRUE(m_log.Has("I slotpin: verified single slot (n_slots=1)")) << m_log.Joined();

    // The server got a key of its own, and every request but the public /health carried it;
    // the key is in no log line.
    EXPECT_EQ(m_fake.LaunchesWithKey(), std::vector<bool>{true});
    // Without this, the loop below would prove nothing if only /health had been asked.
    ASSERT_FALSE(m_fake.Requests("/slots").empty());
    for (const auto& r : m_fake.Requests()) EXPECT_TRUE(r.authorized) << r.method << " " << r.path;
    const std::string key = m_server->Address().api_key;
    EXPECT_EQ(key.size(), 64u);
    EXPECT_FALSE(m_log.Has(key));
    EXPECT_EQ(m_server->Address().base_url, "http://127.0.0.1:" + std::to_string(m_options.port));

    // Noted before Stop, which makes the controller forget the group; the check below needs the
    // number.
    const int group = m_server->ProcessGroup();
    ASSERT_EQ(group, m_fake.LastProcessGroup());
    m_server->Stop(true);
    // Stopping moves the generation on by one, so an event still under way from the stopped launch
    // no longer matches the current number.
    EXPECT_EQ(m_server->Generation(), gen + 1);
    EXPECT_FALSE(m_server->IsProcessAlive());
    EXPECT_TRUE(m_server->ModelPath().empty());
    EXPECT_FALSE(cw_test::ProcessGroupAlive(group));
}

// The whole message with the port filled in twice, so the test compares the exact text the user
// reads.
std::string PortHeldText(int port) {
    const std::string p = std::to_string(port);
    return "Port " + p + " is held by another program, not by the llama-server that Coralwing started, so the model "
           "cannot be served there.\n\nClose the program that uses port " + p +
           " (or use remote endpoints in this window) and try again.";
}

// The context a ready server has (its slot's n_ctx, capped at the training context) and the
// model's training context, from the answers of /slots and /v1/models.
TEST(ServedContext, SlotAndTrainingContextsAreReadFromTheServersAnswers) {
    // The value is taken from the first slot of a JSON array. The loop below gives the shapes that
    // count as unknown and yield 0: an empty array, a slot without n_ctx, a bare object and text
    // that is not JSON.
    EXPECT_EQ(ParseSlotContextTokens(R"([{"id":0,"n_ctx":8192,"speculative":false,"is_processing":false}])"), 8192);
    // The meta object holds both n_ctx (8192) and n_ctx_train (32768); the larger one is expected,
    // so mixing up the two keys would show.
    EXPECT_EQ(ParseTrainingContextTokens(
                  R"({"object":"list","data":[{"id":"m.gguf","object":"model","meta":{"n_vocab":262,"n_ctx":8192,)"
                  R"("n_ctx_train":32768,"n_embd":64}}]})"),
              32768);
    // 0 stands for "not known" here, and a bad answer must not throw.
    for (const char* body : {"[]", R"([{"id":0}])", R"({"n_ctx":8192})", "[1]", "not json", ""})
        EXPECT_EQ(ParseSlotContextTokens(body), 0) << body;
    for (const char* body : {R"({"data":[]})", R"({"data":[{"id":"m"}]})", R"({"data":[{"meta":{}}]})",
                             R"({"models":[]})", "[]", ""})
        EXPECT_EQ(ParseTrainingContextTokens(body), 0) << body;
}

// A llama-server of another user on the port is no Coralwing of ours: it keeps its port, ours
// is served on another, and it is asked nothing but /health.
TEST_F(LocalServerTest, AServerOfAnotherUserOnThePortKeepsItAndIsAskedOnlyItsHealth) {
    // It answers /health only after 400 ms: slower than a quick look at the port.
    cw_test::PortSquatter squatter(400);
    ASSERT_TRUE(squatter.Started());
    // Replaces the free port from SetUp with one that is already taken.
    m_options.port = squatter.Port();
    ASSERT_TRUE(m_server->StartServer(m_model, m_options)) << m_log.Joined();
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    // Port() is the port in use, which may differ from the one in the options.
    EXPECT_NE(m_server->Port(), squatter.Port());
    EXPECT_NE(m_server->PortNotice().find("is held by a llama-server that Coralwing did not start"),
              std::string::npos)
        << m_server->PortNotice();
    // One launch only: the port is changed before the program is started, not after a failed
    // attempt.
    EXPECT_EQ(m_fake.Launches().size(), 1u);
    // It was asked only what any program may be asked: /health, without the key.
    for (const std::string& line : squatter.Requests())
        EXPECT_EQ(line, "REQUEST GET /health auth=no");
}

// A program that is not a llama-server (a web page of another tool) keeps its port; ours is
// served on a free loopback port, proven ours as on any port, and the user is told why.
TEST_F(LocalServerTest, AProgramThatIsNotALlamaServerKeepsItsPortAndOursIsServedOnAnother) {
    // This program answers, but with something that is not a llama-server's health reply, so the
    // notice has a different wording from the one in the test above.
    cw_test::PortSquatter squatter(0, false, true);
    ASSERT_TRUE(squatter.Started());
    m_options.port = squatter.Port();
    ASSERT_TRUE(m_server->StartServer(m_model, m_options)) << m_log.Joined();
    ASSERT_TRUE(m_sink.WaitFor(1));
    ASSERT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    // The port the controller picked. Address, command line and notice are all checked against it,
    // since a caller may use any of them.
    const int served = m_server->Port();
    EXPECT_NE(served, squatter.Port());
    EXPECT_GT(served, 0);
    EXPECT_EQ(m_server->Address().base_url, "http://127.0.0.1:" + std::to_string(served));
    const auto launches = m_fake.Launches();
    ASSERT_EQ(launches.size(), 1u);
    const auto& argv = launches[0];
    const auto at = std::find(argv.begin(), argv.end(), "--port");
    // Guards the next line, which reads the argument after the flag.
    ASSERT_NE(at, argv.end());
    EXPECT_EQ(*(at + 1), std::to_string(served));
    // Names both ports, the one asked for and the one in use, and the reason for the change.
    EXPECT_EQ(m_server->PortNotice(), "Port " + std::to_string(squatter.Port()) +
                                          " is held by another program (it does not answer as a llama-server "
                                          "does), so the local model is served on port " +
                                          std::to_string(served) + " instead.");
    EXPECT_FALSE(m_log.Has("foreign server detected")) << m_log.Joined();
    EXPECT_FALSE(m_fake.Requests("/slots").empty()) << "ours answers on its own port";
    for (const std::string& line : squatter.Requests())
        EXPECT_EQ(line, "REQUEST GET /health auth=no");

    // The notice belongs to the running server, so it must not remain once that server is stopped.
    m_server->Stop(true);
    EXPECT_TRUE(m_server->PortNotice().empty());
}

// A llama-server the user started on the port is not another Coralwing: it keeps its port
// and goes on answering, ours is served on a free one, and the user is told why.
TEST_F(LocalServerTest, AUsersOwnLlamaServerKeepsItsPortAndOursIsServedOnAnother) {
    std::string error;
    // Started without the slot folder on its command line, which is what separates it from a
    // server launched by the app. The handle keeps it running for the whole test.
    auto users = cw_test::StartFakeLlamaServer(m_model, m_options.port,
                                               {"--fake-reply=From the user's server."}, error);
    ASSERT_TRUE(users) << error;
    ASSERT_TRUE(m_server->StartServer(m_model, m_options)) << m_log.Joined();
    ASSERT_TRUE(m_sink.WaitFor(1));
    ASSERT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    const int served = m_server->Port();
    EXPECT_NE(served, m_options.port);
    EXPECT_EQ(m_server->PortNotice(),
              "Port " + std::to_string(m_options.port) +
                  " is held by a llama-server that Coralwing did not start (it is left "
                  "running), so the local model is served on port " +
                  std::to_string(served) + " instead.");
    EXPECT_FALSE(m_log.Has("foreign server detected")) << m_log.Joined();
    EXPECT_TRUE(m_log.Has("is held by a llama-server that Coralwing did not start")) << m_log.Joined();
    // Both servers run at once here: the user's still holds its port, and ours is recognised on
    // the new one by its command line.
    EXPECT_EQ(FindLoopbackPortHolder(m_options.port), LoopbackPortHolder::LlamaServer);
    EXPECT_EQ(FindLoopbackPortHolder(served), LoopbackPortHolder::CoralwingServer);
}

TEST(LoopbackPortHolder, ACoralwingLaunchIsToldByTheSlotFolderOnItsCommandLine) {
    // What counts is the value after --slot-save-path and whether it ends in the app's slot
    // folder, with or without a trailing slash. The program name does not matter, as python3
    // shows. The folder without the flag, the flag without a value and a model path below the
    // app's data folder are not enough.
    const struct {
        std::vector<std::string> argv;
        bool coralwing;
    } cases[] = {
        {{"/opt/bin/llama-server", "-m", "a.gguf", "--slots", "--slot-save-path",
          "/home/ann/.local/share/Coralwing/cache/kvslots"},
         true},
        {{"python3", "fake.py", "--slot-save-path", "/x/Coralwing/cache/kvslots/"}, true},
        {{"llama-server", "--slot-save-path", "/home/ann/slots"}, false},
        {{"llama-server", "-m", "/home/ann/.local/share/Coralwing/models/a.gguf", "--port", "8384"}, false},
        {{"llama-server", "--slot-save-path"}, false},
        {{"llama-server", "/x/Coralwing/cache/kvslots"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, and the last case has no arguments.
        EXPECT_EQ(IsCoralwingServerCommandLine(c.argv), c.coralwing) << (c.argv.empty() ? "" : c.argv.back());
    }
}

// Status and body have to fit together: 200 with the status "ok", or 503 with an error object. A
// 404 with a good body and a 503 with the body of a 200 are both refused.
TEST(LoopbackPortHolder, OnlyALlamaServersHealthAnswerCountsAsOne) {
    struct Case {
        int status;
        const char* body;
        bool llama;
    } cases[] = {
        {200, R"({"status":"ok"})", true},
        {503, R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})", true},
        {200, R"({"status":"loading"})", false},
        {200, "<html>ok</html>", false},
        {404, R"({"status":"ok"})", false},
        {503, R"({"status":"ok"})", false},
        {503, "Service Unavailable", false},
        {200, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLlamaHealthAnswer(c.status, c.body), c.llama) << c.status << " " << c.body;
    // The three holders are told apart by a live look at the port: nobody answers, something else
    // answers, or a llama-server's health reply comes back.
    EXPECT_EQ(FindLoopbackPortHolder(cw_test::FreeLoopbackPort()), LoopbackPortHolder::Nobody);
    cw_test::PortSquatter web(0, false, true);
    ASSERT_TRUE(web.Started());
    EXPECT_EQ(FindLoopbackPortHolder(web.Port()), LoopbackPortHolder::OtherProgram);
    cw_test::PortSquatter lenient(0);
    ASSERT_TRUE(lenient.Started());
    EXPECT_EQ(FindLoopbackPortHolder(lenient.Port()), LoopbackPortHolder::LlamaServer);
}

TEST_F(LocalServerTest, AServerOfAnotherUserThatTakesThePortDuringTheLaunchIsNeverReady) {
    // Our server is still starting (it has not opened the port) when the other program
    // begins to answer on it.
    m_fake.Set("no_listen", "1");
    // The squatter takes a port but does not answer on it until Listen is called.
    cw_test::PortSquatter squatter(0, true);
    ASSERT_TRUE(squatter.Started());
    m_options.port = squatter.Port();
    // Succeeds because nothing answers on the port yet; the conflict appears only while the launch
    // is being watched.
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Has to come after StartServer. If the squatter answered earlier, the controller would move
    // to another port and the test would follow a different path.
    squatter.Listen();
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_FALSE(m_sink.events[0].ready);
    EXPECT_EQ(m_sink.events[0].text, PortHeldText(m_options.port));
    EXPECT_EQ(m_sink.events[0].kind, LOCAL_SERVER_SERVING_FAILURE);
    // Keeps pumping after the failure to show that it is reported once and that no ready event
    // follows.
    m_sink.Pump(1500);
    EXPECT_EQ(m_sink.events.size(), 1u);
    // Neither the key nor anything but a look at /health went there.
    for (const std::string& line : squatter.Requests()) EXPECT_EQ(line, "REQUEST GET /health auth=no");
}

TEST_F(LocalServerTest, AServerThatExitsAfterReadyIsReportedAsAServerError) {
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    ASSERT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    // Read while the server is still running; the ASSERT keeps a 0 out of kill, where it would
    // mean the test's own process group.
    const int group = m_server->ProcessGroup();
    ASSERT_GT(group, 0);
    ::kill(-group, SIGKILL);
    // The first event was the ready one, so the loss of the server is the second.
    ASSERT_TRUE(m_sink.WaitFor(2));
    const ServerEvent& e = m_sink.events[1];
    EXPECT_FALSE(e.ready);
    // A crash does not move the generation on, so the error still belongs to the current launch.
    EXPECT_EQ(e.generation, m_server->Generation());
    EXPECT_EQ(e.kind, LOCAL_SERVER_SERVING_FAILURE);
    // 137 is 128 + 9, the usual way to show a death by SIGKILL. rfind with position 0 checks that
    // the text starts this way.
    EXPECT_EQ(e.text.rfind("llama-server exited (code 137) while serving the model.", 0), 0u) << e.text;
    EXPECT_FALSE(m_server->IsProcessAlive());
}

TEST_F(LocalServerTest, EarlyExitIsReportedWithTheHintAndTheLogTail) {
    // The fake server ends with code 3 after printing the message below, so the error text can be
    // traced back to both.
    m_fake.Set("exit_early", "3");
    m_fake.Set("exit_message", "ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate 9 GiB");
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    const ServerEvent& e = m_sink.events[0];
    EXPECT_FALSE(e.ready);
    // The order is fixed: exit code first, then the hint drawn from the log, then the log tail,
    // which is checked below.
    EXPECT_EQ(e.text.rfind("llama-server exited (code 3) before becoming ready.\n\nThe model didn't fit in memory.", 0), 0u)
        << e.text;
    EXPECT_NE(e.text.find("\n\nLast log output:\n"), std::string::npos);
    EXPECT_NE(e.text.find("failed to allocate 9 GiB"), std::string::npos);
    EXPECT_EQ(e.text.find("See log"), std::string::npos);

    // Not a template error: no retry, and the reason is logged.
    EXPECT_FALSE(m_server->RetryAfterStartFailure(e.text));
    EXPECT_TRUE(m_log.Has("W Server startup failed while --jinja was enabled, but the error does not look"));
    EXPECT_EQ(m_fake.Launches().size(), 1u);
}

// The failure text leads to a second launch with the same request. That launch has its own
// generation, and the event list goes on from 1 to 2.
TEST_F(LocalServerTest, RefusedJinjaIsRetriedOnceWithoutIt) {
    m_fake.Set("refuse_flag", "--jinja");
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    ASSERT_FALSE(m_sink.events[0].ready);
    const int firstGen = m_sink.events[0].generation;
    // True means that a new launch is under way, not that it has worked; the outcome arrives as
    // the next event.
    ASSERT_TRUE(m_server->RetryAfterStartFailure(m_sink.events[0].text));
    EXPECT_GT(m_server->Generation(), firstGen);
    ASSERT_TRUE(m_sink.WaitFor(2));
    EXPECT_TRUE(m_sink.events[1].ready) << m_sink.events[1].text;
    EXPECT_EQ(m_sink.events[1].generation, m_server->Generation());
    EXPECT_FALSE(m_server->IsJinjaEnabled());

    const auto launches = m_fake.Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0], ExpectedArgs());
    std::vector<std::string> noJinja = ExpectedArgs();
    // Replaced in place: the flag keeps its position and the rest of the command must be
    // identical.
    std::replace(noJinja.begin(), noJinja.end(), std::string("--jinja"), std::string("--no-jinja"));
    EXPECT_EQ(launches[1], noJinja);
    EXPECT_TRUE(m_log.Has("W Server failed to start with a Jinja/template error; retrying without --jinja."));
    EXPECT_TRUE(m_log.Has("jinja=off"));

    // A repeat of the same request keeps the retry flags; other options clear them.
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Starting with --jinja again would only repeat the failure already seen for this model and
    // these options.
    EXPECT_FALSE(m_server->IsJinjaEnabled());
    LocalServerOptions other = m_options;
    // One changed option is enough to make it a new request, for which the template engine is
    // tried again.
    other.context_size = 4096;
    ASSERT_TRUE(m_server->StartServer(m_model, other));
    EXPECT_TRUE(m_server->IsJinjaEnabled());
}

TEST_F(LocalServerTest, ARepeatedRequestReplacesTheServerAndASlotCountOtherThanOneIsLogged) {
    // Makes the fake server report two slots although --parallel 1 was asked for.
    m_fake.Set("slots", "2");
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    // Group, generation and key are noted now, as the second start replaces all three.
    const int firstGroup = m_server->ProcessGroup();
    const int firstGen = m_server->Generation();
    const std::string firstKey = m_server->Address().api_key;
    // The slot count is read from the running server and may be logged after the ready event, so
    // the test waits for the line itself.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_log.Has("E slotpin: llama-server reports 2 slots despite --parallel 1."); },
                                   10000))
        << m_log.Joined();
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    EXPECT_NE(m_server->Address().api_key, firstKey); // each launch has a key of its own
    // No waiting is needed here: the old process group is already gone when StartServer returns.
    EXPECT_FALSE(cw_test::ProcessGroupAlive(firstGroup));
    EXPECT_EQ(m_server->Generation(), firstGen + 1);
    ASSERT_TRUE(m_sink.WaitFor(2));
    // Only one more event arrives, from the new launch; replacing the old server is not reported
    // as an error.
    EXPECT_EQ(m_sink.events[1].generation, firstGen + 1);
    EXPECT_EQ(m_fake.Launches().size(), 2u);
}

TEST_F(LocalServerTest, PendingSlotWorkIsPurgedByANewChatRequestAndPrewarmsByARestore) {
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    // Hold the worker so that queued actions stay queued.
    std::vector<std::function<void()>> held;
    // The body of the worker is kept instead of run, which freezes the queue so its length can be
    // checked step by step.
    m_server->SlotQueue()->start_thread = [&](std::function<void()> body) { held.push_back(std::move(body)); };
    auto pending = [&] {
        // The list is shared with the worker thread, so it is read under the queue's mutex.
        std::lock_guard<std::mutex> lock(m_server->SlotQueue()->mutex);
        return m_server->SlotQueue()->actions.size();
    };
    const std::string chat = cw_test::CurrentHome() + "/chats/one.json";
    const std::string other = cw_test::CurrentHome() + "/chats/two.json";
    // Puts a saved slot where a restore of this chat looks for it: in the slot folder, under the
    // name made from the model and the chat path.
    std::ofstream(GetKvSlotsFolder() + "/" + MakeSlotFileName(m_model, other)) << "kv";

    // Marks the slot as holding this chat, so the save that follows has an owner to match.
    m_server->StampSlotOwner(chat);
    m_server->SaveSlotForConversation(chat);
    m_server->RestoreSlotForConversation(other);
    // The save of the first chat and the restore of the second.
    EXPECT_EQ(pending(), 2u);
    // A new chat request needs the slot at once, so both waiting actions are dropped. One log line
    // covers them together.
    m_server->StampSlotOwner(chat);
    EXPECT_EQ(pending(), 0u);
    const auto lines = m_log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("kvslot: purged queued action(s)") != std::string::npos; }),
              1);

    std::string reason;
    ASSERT_TRUE(m_server->QueuePrewarm("{}", "H", "key-1", reason));
    // The same key is refused while the first prewarm still waits, and the reason is returned
    // through the last argument.
    EXPECT_FALSE(m_server->QueuePrewarm("{}", "H", "key-1", reason));
    EXPECT_EQ(reason, "a prewarm of this prefix is already queued or running");
    // A prewarm fills the slot with a prefix that belongs to no chat, so the owner is cleared as
    // soon as it is queued.
    EXPECT_TRUE(m_server->SlotOwnerKey().empty());
    // A restore would overwrite what the prewarm built, so the queued prewarm is dropped. The
    // owner is set at once, before the worker has run.
    m_server->RestoreSlotForConversation(other);
    EXPECT_TRUE(m_log.Has("I prewarm: cancelled (dropped queued)"));
    EXPECT_EQ(m_server->SlotOwnerKey(), MakeSlotFileName(m_model, other));
    EXPECT_EQ(pending(), 1u); // the restore

    // Let the worker go: the restore reaches the server. The worker is joined, not detached:
    // the stand-in records the request before it answers, and a worker still logging after
    // the test would outlive the captured logger.
    ASSERT_EQ(held.size(), 1u);
    std::thread(held[0]).join();
    EXPECT_EQ(m_fake.Requests("/slots/0?action=restore").size(), 1u);
    EXPECT_TRUE(m_log.Has("I kvslot: restore \"" + MakeSlotFileName(m_model, other) + "\" ok")) << m_log.Joined();
}

TEST_F(LocalServerTest, RefusedMtpIsRetriedWithoutDraftingThenATemplateErrorWithoutJinja) {
    // Overwrites the model from SetUp with one that has a nextn layer, which is what turns
    // drafting on.
    cw_test::GgufWriter().U32("qwen35.nextn_predict_layers", 1).Trailer(std::string(32, '\0')).WriteTo(m_model);
    // The first launch carries --spec-type and is refused for it. The three launches are then:
    // drafting with --jinja, no drafting with --jinja, and neither.
    m_fake.Set("refuse_flag", "--spec-type");
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Already set when StartServer returns, as it follows from the model file and the options.
    EXPECT_TRUE(m_server->IsMtpActive());
    ASSERT_TRUE(m_sink.WaitFor(1));
    ASSERT_FALSE(m_sink.events[0].ready);
    EXPECT_TRUE(IsMtpStartupError(m_sink.events[0].text)) << m_sink.events[0].text;

    // The drafting retry refuses again, now over the template: the second retry drops --jinja.
    m_fake.Set("refuse_flag", "--jinja");
    // Takes away only the drafting. The template flag stays, because the first error did not
    // concern it.
    ASSERT_TRUE(m_server->RetryAfterStartFailure(m_sink.events[0].text));
    ASSERT_TRUE(m_sink.WaitFor(2));
    ASSERT_FALSE(m_sink.events[1].ready);
    // The second retry adds to the first: drafting stays off while --jinja goes as well, as the
    // last launch shows.
    ASSERT_TRUE(m_server->RetryAfterStartFailure(m_sink.events[1].text));
    ASSERT_TRUE(m_sink.WaitFor(3));
    EXPECT_TRUE(m_sink.events[2].ready) << m_sink.events[2].text;

    const auto launches = m_fake.Launches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_TRUE(Contains(launches[0], "draft-mtp"));
    EXPECT_FALSE(Contains(launches[1], "draft-mtp"));
    EXPECT_TRUE(Contains(launches[1], "--jinja"));
    EXPECT_FALSE(Contains(launches[2], "draft-mtp"));
    EXPECT_FALSE(Contains(launches[2], "--jinja"));
    EXPECT_TRUE(m_log.Has("I mtp: disabled for this retry attempt after startup failure"));
    EXPECT_TRUE(m_log.Has("W mtp: startup failed with an MTP-related error; retrying normally without MTP."));

    // A third failure of the same request is not retried.
    EXPECT_FALSE(m_server->RetryAfterStartFailure("llama-server exited (code 1): chat template error"));
}

TEST_F(LocalServerTest, HangingServerTimesOutAndKeepsRunningUntilStopped) {
    m_fake.Set("hang", "1");
    // Long enough for the stand-in to start listening even on a loaded machine.
    m_server->SetReadinessTimeoutMs(4000);
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Waits well beyond the 4 seconds of the readiness limit, so the timeout comes from the
    // controller and not from the test.
    ASSERT_TRUE(m_sink.WaitFor(1, 15000));
    const ServerEvent& e = m_sink.events[0];
    EXPECT_FALSE(e.ready);
    // The 4 comes from the 4000 ms set above; a change there has to be made in this text too.
    EXPECT_EQ(e.text.rfind("Server did not become ready within 4 seconds.\n\nLast log output:\n", 0), 0u) << e.text;
    EXPECT_NE(e.text.find("starting the main loop"), std::string::npos) << e.text;
    // Running out of time is only reported. The process is left alone until Stop, and its group is
    // still known for the check.
    EXPECT_TRUE(m_server->IsProcessAlive());
    const int group = m_server->ProcessGroup();
    m_server->Stop(true);
    EXPECT_FALSE(cw_test::ProcessGroupAlive(group));
}

TEST_F(LocalServerTest, StopEscalatesToSigkillForAServerThatIgnoresSigterm) {
    m_fake.Set("ignore_sigterm", "1");
    // Shortens the grace period of the fixture; the log line below shows it as 1s.
    m_server->SetStopGraceMs(1000);
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    const int group = m_server->ProcessGroup();
    // Returns only after the escalation is over: the group is checked straight away, without
    // waiting.
    m_server->Stop(true);
    EXPECT_FALSE(cw_test::ProcessGroupAlive(group));
    EXPECT_TRUE(m_log.Has("did not exit after 1s; sending SIGKILL to its process group")) << m_log.Joined();
}

TEST_F(LocalServerTest, StoppedLaunchReportsNothing) {
    m_fake.Set("load_ms", "600");
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Comes while the model is still loading, before any event could be sent.
    m_server->Stop(true);
    // 1200 ms is twice the load time, so a report from the stopped launch would have arrived by
    // now.
    m_sink.Pump(1200);
    EXPECT_TRUE(m_sink.events.empty());
}

TEST_F(LocalServerTest, RefusesAnotherCoralwingsServerAndAMissingModel) {
    // Another Coralwing's server, as its command line tells: the slot folder of a Coralwing.
    cw_platform::ChildSpec spec;
    // The slot folder is what marks this server as one of the app's own. It is started directly
    // and not by the controller, so the controller does not know it.
    spec.argv = {FakeLlamaControl::WrapperPath(),
                 "-m",
                 m_model,
                 "--port",
                 std::to_string(m_options.port),
                 "--slots",
                 "--slot-save-path",
                 GetKvSlotsFolder()};
    std::string error;
    auto foreign = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(foreign) << error;
    // The other server has to answer before the start is tried, or the controller would find the
    // port free.
    for (int i = 0; i < 1000 && !ProbeHealthOnPort(m_options.port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int before = m_server->Generation();
    EXPECT_FALSE(m_server->StartServer(m_model, m_options));
    // A refused start moves the generation on as well, so its error event can be told from events
    // of earlier launches.
    EXPECT_EQ(m_server->Generation(), before + 1);
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(m_sink.events[0].text, "Another Coralwing instance is already running a local server on port " +
                                         std::to_string(m_options.port) +
                                         ".\n\nClose the other Coralwing window (or use remote endpoints in this one) "
                                         "and try again.");
    EXPECT_EQ(m_sink.events[0].generation, before + 1);
    // Ends the other server, so the next failure can only come from the missing model file.
    foreign.reset();

    const std::string missing = EffectiveModelsFolder() + "/gone.gguf";
    // Fails before anything is launched, and still reports through an event besides returning
    // false.
    EXPECT_FALSE(m_server->StartServer(missing, m_options));
    ASSERT_TRUE(m_sink.WaitFor(2));
    EXPECT_EQ(m_sink.events[1].text, "Model file not found:\n" + missing);
    EXPECT_TRUE(m_log.Has("E GGUF model not found: " + missing));
}

TEST_F(LocalServerTest, AFileNameWithShellCharactersReachesTheServerIntact) {
    // A shell would act on the quote, the $(...), the backticks and the semicolon. The name must
    // reach the server as a single argument, byte for byte.
    const std::string odd = EffectiveModelsFolder() + "/we\"ird $(touch pwned) `id`; name.gguf";
    // A copy of a valid model, so only the name is unusual and the launch can succeed.
    fs::copy_file(m_model, odd);
    ASSERT_TRUE(m_server->StartServer(odd, m_options));
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_TRUE(m_sink.events[0].ready) << m_sink.events[0].text;
    ASSERT_EQ(m_fake.Launches().size(), 1u);
    // The recorded arguments leave out the program, so index 0 is -m and index 1 is the path.
    EXPECT_EQ(m_fake.Launches()[0][1], odd);
    // The file that the command inside the name would create, looked for both in the models folder
    // and in the current one.
    EXPECT_FALSE(fs::exists(fs::path(EffectiveModelsFolder()) / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(LocalServerTest, KillingTheAppWithSigkillLeavesNoServerRunning) {
    // The helper stands for the application: it starts the stand-in through the platform
    // layer and is then killed without any chance to clean up.
    auto helper = cw_test::StartHelperApp({FakeLlamaControl::WrapperPath(), "-m", m_model, "--port",
                                           std::to_string(m_options.port)});
    const auto& app = helper.process;
    // The server's process group as told by the helper; it is needed once the helper is gone.
    const int serverGroup = helper.childGroup;
    ASSERT_GT(serverGroup, 0) << helper.error;
    // The server has to be up first, or the test would only show that a process dies during its
    // start.
    for (int i = 0; i < 1000 && !ProbeHealthOnPort(m_options.port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(cw_test::ProcessGroupAlive(serverGroup));
    ::kill(app->Pid(), SIGKILL);
    cw_platform::ChildExit how;
    // Makes sure the helper has really ended before the server's group is watched.
    ASSERT_TRUE(app->WaitFor(5000, how));
    // Nobody is left to stop the server in an orderly way, so it has to end because its parent
    // died.
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(serverGroup, 5000));
}

// ---- pure functions ----

TEST(LlamaServerCommand, PiecesFollowTheOptions) {
    const std::string home = cw_test::CurrentHome();
    const std::string models = home + "/models";
    fs::create_directories(models + "/Vision");
    fs::create_directories(models + "/Drafted");
    const std::string plain = models + "/plain.gguf";
    const std::string nextn = models + "/nextn.gguf";
    const std::string vision = models + "/Vision/vision.gguf";
    const std::string projector = models + "/Vision/mmproj-vision.gguf";
    const std::string drafted = models + "/Drafted/big.gguf";
    const std::string draft = models + "/Drafted/small-draft.gguf";
    // The four models differ only in what the builder reads: no nextn key here, one layer for
    // nextn, two for the vision and the drafted model.
    cw_test::GgufWriter().U32("a.b", 1).Trailer("xx").WriteTo(plain);
    cw_test::GgufWriter().U32("x.nextn_predict_layers", 1).WriteTo(nextn);
    cw_test::GgufWriter().U32("x.nextn_predict_layers", 2).WriteTo(vision);
    cw_test::GgufWriter().U32("x.nextn_predict_layers", 2).WriteTo(drafted);
    std::ofstream(projector) << "p";
    std::ofstream(draft) << "d";
    const std::string kv = home + "/kv";

    // The two flags are those a retry sets: the first turns off the template engine, the second
    // drafting. The log pointer is null, so the builder has to work without one.
    auto build = [&](const std::string& model, LocalServerOptions o, bool noJinja = false, bool noMtp = false) {
        return BuildLlamaServerCommand("/opt/llama-server", model, o, noJinja, noMtp, kv, models, nullptr);
    };
    const LocalServerOptions defaults;
    const std::vector<std::string> tail = {"--parallel", "1", "--slots", "--slot-save-path", kv};
    // Adds the five closing arguments that all of these commands share, so an expectation lists
    // only what differs.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> rest) {
        head.insert(head.end(), rest.begin(), rest.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> head = {"/opt/llama-server", "-m", plain, "--port", "8384", "--host", "127.0.0.1",
                                           "-c", "8192", "--jinja"};

    EXPECT_EQ(build(plain, defaults).argv,
              with(head, {"-ngl", "-1", "--flash-attn", "on", "-ctk", "q8_0", "-ctv", "q8_0", "--cache-reuse", "256"}));

    LocalServerOptions o = defaults;
    // With 0 GPU layers and flash attention off, -ngl, --flash-attn, -ctk and -ctv are all gone,
    // and -t appears because a thread count is set.
    o.gpu_layers = 0;
    o.threads = 6;
    o.flash_attn = false;
    o.port = 9000;
    o.context_size = 4096;
    EXPECT_EQ(build(plain, o, true).argv,
              with({"/opt/llama-server", "-m", plain, "--port", "9000", "--host", "127.0.0.1", "-c", "4096"},
                   {"--no-jinja", "-t", "6", "--cache-reuse", "256"}));

    // MTP: added for a model with nextn layers, left out on the retry and when disabled.
    auto mtpCmd = build(nextn, defaults);
    EXPECT_TRUE(mtpCmd.mtp);
    auto a = mtpCmd.argv;
    // The closing part has 5 arguments, so the 4 in front of it, from end - 9 to end - 5, are the
    // drafting flags.
    EXPECT_EQ(std::vector<std::string>(a.end() - 9, a.end() - 5),
              (std::vector<std::string>{"--spec-type", "draft-mtp", "--spec-draft-n-max", "2"}));
    EXPECT_FALSE(build(nextn, defaults, false, true).mtp);
    o = defaults;
    o.mtp_enabled = false;
    EXPECT_FALSE(build(nextn, o).mtp);

    // A bundle's projector replaces --cache-reuse; a huge context moves it off the GPU.
    o = defaults;
    // The largest context that still keeps the projector on the GPU; one token more, 262145, adds
    // --no-mmproj-offload.
    o.context_size = 262144;
    auto v = build(vision, o);
    EXPECT_EQ(v.projectorPath, projector);
    EXPECT_TRUE(Contains(v.argv, "--mmproj"));
    // The projector rules out cache reuse but not drafting: the same command still has draft-mtp.
    EXPECT_FALSE(Contains(v.argv, "--cache-reuse"));
    EXPECT_TRUE(Contains(v.argv, "draft-mtp"));
    EXPECT_FALSE(Contains(v.argv, "--no-mmproj-offload"));
    o.context_size = 262145;
    EXPECT_TRUE(Contains(build(vision, o).argv, "--no-mmproj-offload"));

    // A bundle's draft model: -md with -ngld 99, never draft-mtp.
    auto d = build(drafted, defaults);
    EXPECT_EQ(d.draftPath, draft);
    // This model has nextn layers too, but a draft file in the bundle takes their place, so just
    // one kind of drafting is asked for.
    EXPECT_FALSE(d.mtp);
    const auto md = std::find(d.argv.begin(), d.argv.end(), "-md");
    ASSERT_NE(md, d.argv.end());
    EXPECT_EQ(std::vector<std::string>(md, md + 4), (std::vector<std::string>{"-md", draft, "-ngld", "99"}));
}

TEST(LlamaServerCommand, LogFormQuotesTheProgramAndEveryPathAsTheyAre) {
    // The text is meant for reading and not for a shell: quotes are put around the program and the
    // paths, but quotes inside a name are not escaped. Plain values such as 8384 or 99 stay bare.
    EXPECT_EQ(JoinCommandForLog({"/bin/llama-server", "-m", "/m/My Model \"7B\" $x `y`.gguf", "--port", "8384",
                                 "--mmproj", "/m/p.gguf", "-md", "/m/d.gguf", "-ngld", "99", "--slots",
                                 "--slot-save-path", "/k v"}),
              "\"/bin/llama-server\" -m \"/m/My Model \"7B\" $x `y`.gguf\" --port 8384 --mmproj \"/m/p.gguf\" -md "
              "\"/m/d.gguf\" -ngld 99 --slots --slot-save-path \"/k v\"");
}

TEST(LlamaServerLookup, BinFoldersOfTheProgramAndThreeParents) {
    const std::string root = cw_test::CurrentHome() + "/app";
    // The search covers the start folder d and its parents c, b and a. The root above them is the
    // fourth level up and is not searched.
    const std::string start = root + "/a/b/c/d";
    fs::create_directories(start);
    auto place = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
    };
    EXPECT_EQ(FindLlamaServerExeFrom(start, false), "");
    place(root + "/bin/cpu/llama-server"); // four levels up: out of reach
    EXPECT_EQ(FindLlamaServerExeFrom(start, false), "");
    place(root + "/a/bin/cuda12/llama-server");
    // This search does not fall back: a CUDA program is not returned when the CPU one was asked
    // for.
    EXPECT_EQ(FindLlamaServerExeFrom(start, false), "");
    EXPECT_EQ(FindLlamaServerExeFrom(start, true), root + "/a/bin/cuda12/llama-server");
    // Lies in bin itself and not in a backend folder, so it answers both requests, and it is found
    // before the one in a/bin because b is closer to the start.
    place(root + "/a/b/bin/llama-server"); // directly in bin: both backends, and nearer
    EXPECT_EQ(FindLlamaServerExeFrom(start, false), root + "/a/b/bin/llama-server");
    EXPECT_EQ(FindLlamaServerExeFrom(start, true), root + "/a/b/bin/llama-server");
    // The start folder comes first, so this one now hides those found above it.
    place(start + "/bin/cpu/llama-server");
    EXPECT_EQ(FindLlamaServerExeFrom(start, false), start + "/bin/cpu/llama-server");
}

TEST(LlamaServerLookup, ThePreferredBackendThenTheOtherOne) {
    const std::string start = cw_test::CurrentHome() + "/app";
    fs::create_directories(start + "/bin/cpu");
    std::ofstream(start + "/bin/cpu/llama-server") << "#!/bin/sh\n";
    struct Case {
        bool preferCuda;
        const char* backend;
        bool fellBack;
    };
    // Only the CPU program exists so far. Asking for CUDA still finds it, and fellBack tells the
    // caller that the wish was not met.
    for (const Case& c : {Case{false, "CPU", false}, Case{true, "CPU", true}}) {
        const LlamaServerProgram program = LocateLlamaServerFrom(start, c.preferCuda);
        EXPECT_EQ(program.exe, start + "/bin/cpu/llama-server") << c.preferCuda;
        EXPECT_EQ(program.backend, c.backend) << c.preferCuda;
        EXPECT_EQ(program.fellBack, c.fellBack) << c.preferCuda;
    }
    fs::create_directories(start + "/bin/cuda12");
    std::ofstream(start + "/bin/cuda12/llama-server") << "#!/bin/sh\n";
    // The same request as before, now with the CUDA program in place: the preferred one wins and
    // fellBack is false.
    const LlamaServerProgram cuda = LocateLlamaServerFrom(start, true);
    EXPECT_EQ(cuda.exe, start + "/bin/cuda12/llama-server");
    EXPECT_EQ(cuda.backend, "CUDA12");
    EXPECT_FALSE(cuda.fellBack);
}

TEST(ServerFailureTexts, HintsAndClassifiers) {
    const std::string arch = "This model uses the 'Qwen9Next' architecture, which the llama.cpp engine bundled with "
                             "Coralwing doesn't support yet.";
    // The words match in any case, but the name keeps its own spelling. The text also mentions
    // memory, so this shows that the architecture hint is chosen first.
    EXPECT_EQ(DescribeServerFailure("llama_model_load: error: UNKNOWN MODEL ARCHITECTURE: 'Qwen9Next' out of memory")
                  .rfind(arch, 0),
              0u);
    // Without a closing quote the name stays empty, and the hint is given all the same.
    EXPECT_EQ(DescribeServerFailure("unknown model architecture: 'abc").rfind("This model uses the '' architecture", 0), 0u);
    EXPECT_EQ(DescribeServerFailure("cudaMalloc failed: out of memory").rfind("The model didn't fit in memory.", 0), 0u);
    EXPECT_EQ(DescribeServerFailure("gguf: invalid magic characters").rfind("The model file looks damaged", 0), 0u);
    // An empty text means that there is no hint to show.
    EXPECT_EQ(DescribeServerFailure("all good"), "");

    struct Case {
        const char* text;
        bool mtp, jinja;
    };
    // A text can count as both kinds, as the first case does. The name draft-mtp alone does not
    // decide: with "fatal" it counts as a drafting error, with "error in template parsing" only as
    // a template error.
    const Case cases[] = {
        {"failed to load draft model; chat template", true, true},
        {"draft-mtp error in template parsing", false, true},
        {"draft-mtp: fatal", true, false},
        {"creating speculative implementation", false, false},
        {"something about Jinja", false, true},
        {"unsupported chat template", false, true},
        {"segfault", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMtpStartupError(c.text), c.mtp) << c.text;
        EXPECT_EQ(IsJinjaStartupError(c.text), c.jinja) << c.text;
    }
}

TEST(ServerFailureTexts, LogTailStartsAtALine) {
    const std::string path = cw_test::CurrentHome() + "/server.log";
    std::string text;
    for (int i = 0; text.size() < 10000; ++i) text += "line " + std::to_string(i) + " of the server log\n";
    // Cuts the text to exactly 10000 bytes, so the last 4096 begin at byte 5904, wherever that
    // falls in a line.
    text.resize(10000);
    std::ofstream(path, std::ios::binary) << text;
    const std::string tail = ReadServerLogTail(path);
    EXPECT_LE(tail.size(), 4096u);
    const std::string piece = text.substr(text.size() - 4096);
    // The broken first line is dropped, so the tail is a little shorter than 4096 bytes and starts
    // with a whole line.
    EXPECT_EQ(tail, piece.substr(piece.find('\n') + 1));
    // A missing file and an empty one both give an empty tail, so a failure text can be built even
    // if the server wrote nothing.
    EXPECT_EQ(ReadServerLogTail(cw_test::CurrentHome() + "/none.log"), "");
    std::ofstream(cw_test::CurrentHome() + "/empty.log");
    EXPECT_EQ(ReadServerLogTail(cw_test::CurrentHome() + "/empty.log"), "");
}
