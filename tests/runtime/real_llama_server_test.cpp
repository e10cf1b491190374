// The runtime against the real llama-server (label "llama"): what the stand-in cannot prove.
// The model is written at test time (tests/support/tiny_llama.h): it loads in a moment,
// answers "Coral wing." and calls an offered tool natively.
#include "runtime/local_server.h"

#include "app/app_folders.h"
#include "app/post_event.h"
#include "app/text_utils.h"
#include "platform/process.h"
#include "runtime/llama_http.h"
#include "app/local_models.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "runtime/server_failure_diagnosis.h"
#include "runtime/slot_queue.h"
#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/real_llama.h"
#include "support/temp_home.h"
#include "support/tiny_llama.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One outcome of a server start. The default, not ready and without text, is also what Next
// returns when nothing arrives.
struct ServerEvent {
    bool ready = false;
    std::string text;
};

// Drives a LocalServerController with a real server process. The controller posts its outcomes to
// m_sink, Take puts them in m_events, and Next pumps the event loop and hands them out one by one.
class RealLlamaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Without the real server the test fails rather than being skipped. A fatal failure here
        // skips the test body, but TearDown still runs and finds m_server null.
        ASSERT_TRUE(cw_test::RealLlamaServerFound(why)) << why;
        EnsureAppFolders();
        m_model = EffectiveModelsFolder() + "/tiny-chat.gguf";
        WriteModel(m_model, {});
        m_options.port = cw_test::FreeLoopbackPort();
        // A server spinning on every core crawls on a machine busy with other builds.
        m_options.threads = 2;
        // Both kinds of event go into one list, so a test sees failures and successes in the order
        // they came.
        m_sink.Bind(EVT_LOCAL_SERVER_READY, [this](wxCommandEvent& e) { Take(true, e); });
        m_sink.Bind(EVT_LOCAL_SERVER_ERROR, [this](wxCommandEvent& e) { Take(false, e); });
        m_server = std::make_unique<LocalServerController>(&m_sink, m_alive, m_log.Logger());
        m_server->SetStopGraceMs(5000);
    }
    void TearDown() override {
        if (!m_server)
            return;
        // Has to be read before the controller is destroyed; 0 means there is no process to wait
        // for.
        const int group = m_server->ProcessGroup();
        // Destroying the controller must end the server, also when a test stopped halfway. The
        // wait below checks the whole process group, not just the server's own process.
        m_server.reset();
        if (group) {
            EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 5000));
        }
    }

    static void WriteModel(const std::string& path, const cw_test::TinyLlamaShape& shape) {
        std::string error;
        // ASSERT only leaves this helper. The calling test carries on, with the failure recorded.
        ASSERT_TRUE(cw_test::WriteTinyLlama(path, shape, error)) << error;
    }
    // The next readiness outcome of the controller.
    ServerEvent Next() {
        // Events already handed out stay in the list and m_taken counts them. In a retry test the
        // first call waits for one event and returns m_events[0], the second waits for two and
        // returns m_events[1].
        const size_t want = m_taken + 1;
        if (!cw_test::PumpUntil([&] { return m_events.size() >= want; }, 60000)) {
            ADD_FAILURE() << "no server event\n" << m_log.Joined();
            return {};
        }
        return m_events[m_taken++];
    }
    // Searches everything logged since the test began, so a line from an earlier start satisfies
    // it at once. Pick a text that only the awaited step writes.
    bool WaitForLog(const std::string& text, int ms = 30000) {
        return cw_test::PumpUntil([&] { return m_log.Has(text); }, ms);
    }
    std::string ServerLog() const { return cw_test::Slurp(JoinPath(GetLogsFolder(), "server.log")); }
    // StartServer returning true only means that the launch went through; whether the model loaded
    // comes later as an event. This uses up that event, so a following Next waits for a new one.
    void StartReady(const std::string& model) {
        ASSERT_TRUE(m_server->StartServer(model, m_options)) << m_log.Joined();
        const ServerEvent e = Next();
        ASSERT_TRUE(e.ready) << e.text << "\n" << m_log.Joined();
    }

    std::string m_model;
    LocalServerOptions m_options;
    wxEvtHandler m_sink;
    AliveToken m_alive = MakeAliveToken();
    std::vector<ServerEvent> m_events;
    size_t m_taken = 0;
    cw_test::LogCapture m_log;
    // Declared last and so destroyed first: the sink, the token and the log it was given outlive
    // it.
    std::unique_ptr<LocalServerController> m_server;

private:
    void Take(bool ready, wxCommandEvent& e) { m_events.push_back({ready, e.GetString().utf8_string()}); }
};

} // namespace

TEST_F(RealLlamaServerTest, TheWholeCommandLineIsAcceptedAndStopLeavesNoProcess) {
    StartReady(m_model);
    const std::string port = std::to_string(m_options.port);
    // Compares the whole line, so a changed default or a changed order of switches shows up here.
    // Only the port, the paths and "-t 2" come from this test's setup.
    EXPECT_TRUE(
        m_log.Has("I Command: \"" + FindLlamaServerExe(false) + "\" -m \"" + m_model + "\" --port " + port +
                  " --host 127.0.0.1 -c 8192 --jinja -ngl -1 --flash-attn on -ctk q8_0 -ctv q8_0 -t 2 "
                  "--cache-reuse 256 --parallel 1 --slots --slot-save-path \"" +
                  GetKvSlotsFolder() + "\""))
        << m_log.Joined();
    EXPECT_TRUE(m_server->IsJinjaEnabled());
    // The slot check may finish after the ready event, hence the wait.
    EXPECT_TRUE(WaitForLog("I slotpin: verified single slot (n_slots=1)")) << m_log.Joined();
    const std::string log = ServerLog();
    EXPECT_NE(log.find("listening on http://127.0.0.1:" + port), std::string::npos) << log;
    // The launch's key in LLAMA_API_KEY: the server serves only requests that carry it.
    ASSERT_FALSE(m_server->Address().api_key.empty());
    std::string body;
    EXPECT_EQ(SendLlamaRequest(m_server->Address(), "GET", "/slots", "", 5000, body), 200) << body;
    EXPECT_EQ(SendLlamaRequest(LocalLlamaServerAddress(m_options.port, ""), "GET", "/slots", "", 5000, body),
              401)
        << body;
    EXPECT_EQ(log.find(m_server->Address().api_key), std::string::npos) << "the key stays out of server.log";

    // Kept in a variable because the group is still to be checked after the stop.
    const int group = m_server->ProcessGroup();
    ASSERT_GT(group, 0);
    // The checks follow without a wait: Stop(true) has to return only when the processes are gone.
    m_server->Stop(true);
    EXPECT_FALSE(m_server->IsProcessAlive());
    EXPECT_FALSE(cw_test::ProcessGroupAlive(group));
    EXPECT_FALSE(ProbeHealthOnPort(m_options.port));
}

TEST_F(RealLlamaServerTest, ABundledDraftModelAndAnnouncedNextnLayersAreAccepted) {
    // A bundle folder with one draft model: -md ... -ngld 99.
    const std::string bundle = EffectiveModelsFolder() + "/Tiny Pair";
    fs::create_directories(bundle);
    const std::string main = bundle + "/tiny-pair.gguf";
    const std::string draft = bundle + "/tiny-pair-draft.gguf";
    WriteModel(main, {});
    // Both files hold the same tiny model, so only the folder and the file name can mark this one
    // as the draft.
    WriteModel(draft, {});
    StartReady(main);
    // The path is quoted because the bundle folder has a space in its name.
    EXPECT_TRUE(m_log.Has(" -md \"" + draft + "\" -ngld 99 ")) << m_log.Joined();
    // The command line shows only what was asked for; the server's own log shows that the draft
    // was really loaded.
    EXPECT_NE(ServerLog().find("loading draft model"), std::string::npos) << ServerLog();

    // A model that announces a next-token-prediction layer drafts with it.
    const std::string nextn = EffectiveModelsFolder() + "/tiny-nextn.gguf";
    cw_test::TinyLlamaShape shape;
    shape.nextnLayers = 1;
    WriteModel(nextn, shape);
    // Follows without a Stop and on the same port, so the controller has to replace the running
    // server itself.
    StartReady(nextn);
    EXPECT_TRUE(m_server->IsMtpActive());
    EXPECT_TRUE(m_log.Has(" --spec-type draft-mtp --spec-draft-n-max 2 --parallel 1 ")) << m_log.Joined();
    EXPECT_NE(ServerLog().find("creating MTP draft context"), std::string::npos) << ServerLog();
}

TEST_F(RealLlamaServerTest, ADraftingFailureOfTheServerIsRecognisedAndRetriedWithoutIt) {
    // The drafting key under another architecture's name: the app drafts, this server cannot.
    cw_test::TinyLlamaShape shape;
    shape.extraMetadata = {{"qwen35.nextn_predict_layers", 1}};
    WriteModel(m_model, shape);
    // StartReady would not do here, since the first outcome is meant to be a failure.
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    // Already true before the server has answered: the app decides to draft from the file's
    // metadata alone.
    ASSERT_TRUE(m_server->IsMtpActive());
    const ServerEvent failed = Next();
    ASSERT_FALSE(failed.ready);
    EXPECT_NE(failed.text.find("before becoming ready"), std::string::npos) << failed.text;
    EXPECT_TRUE(IsMtpStartupError(failed.text)) << failed.text;

    // The failure text goes back in, and the retry is chosen from it. True means that a new start
    // is under way; its outcome is the next event.
    ASSERT_TRUE(m_server->RetryAfterStartFailure(failed.text));
    const ServerEvent retried = Next();
    EXPECT_TRUE(retried.ready) << retried.text;
    EXPECT_FALSE(m_server->IsMtpActive());
    EXPECT_TRUE(m_log.Has("I mtp: disabled for this retry attempt after startup failure"));
}

TEST_F(RealLlamaServerTest, ATemplateTheServerCannotUseIsRetriedWithJinjaOff) {
    // This server uses Jinja unless told --no-jinja: leaving out --jinja changes nothing.
    cw_test::TinyLlamaShape shape;
    // The template is well formed but names a filter that does not exist, so it fails on its
    // content and not on its syntax.
    shape.chatTemplate = "<|im_start|>{% for m in messages %}{{ m.content | no_such_filter }}{% endfor %}";
    WriteModel(m_model, shape);
    ASSERT_TRUE(m_server->StartServer(m_model, m_options));
    const ServerEvent failed = Next();
    ASSERT_FALSE(failed.ready);
    EXPECT_TRUE(IsJinjaStartupError(failed.text)) << failed.text;
    // The two checks must not both claim the same failure, because they lead to different retries:
    // one drops drafting, the other turns Jinja off.
    EXPECT_FALSE(IsMtpStartupError(failed.text)) << failed.text;

    ASSERT_TRUE(m_server->RetryAfterStartFailure(failed.text));
    const ServerEvent retried = Next();
    EXPECT_TRUE(retried.ready) << retried.text << "\n" << m_log.Joined();
    EXPECT_FALSE(m_server->IsJinjaEnabled());
    // The switch takes the place of --jinja, between the context size and -ngl, and the rest of
    // the line stays as it was.
    EXPECT_TRUE(m_log.Has(" -c 8192 --no-jinja -ngl -1 ")) << m_log.Joined();
}

TEST_F(RealLlamaServerTest, TheProtocolProbeConfirmsNativeToolCalls) {
    StartReady(m_model);
    // Looks at /props directly before probing, so that a template without markers is reported as
    // such and not as a failed probe.
    const ServerProps props = FetchServerProps(m_server->Address());
    ASSERT_TRUE(props.ok);
    EXPECT_NE(props.chat_template.find("<tool_call>"), std::string::npos) << props.chat_template;
    std::string reason;
    EXPECT_TRUE(TemplateHasToolMarkers(props, reason)) << reason;

    wxEvtHandler window;
    AliveToken alive = MakeAliveToken();
    std::vector<ProtocolDetectionResult> results;
    window.Bind(EVT_PROTOCOL_DETECTED,
                [&](wxThreadEvent& e) { results.push_back(e.GetPayload<ProtocolDetectionResult>()); });
    // The last argument says that the server runs with Jinja, which StartReady's default options
    // give.
    ASSERT_TRUE(StartProtocolProbe(&window, alive, m_server->Address(), m_model, "", true));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !results.empty(); }, 60000));
    EXPECT_EQ(results[0].protocol, 2) << results[0].detail;
    // The verdict has to come from this server and not from a stored entry; only then does it
    // prove anything about native calls.
    EXPECT_FALSE(results[0].from_cache);
    int cached = 0;
    EXPECT_TRUE(ReadCachedToolProtocol(m_model, "", cached));
    EXPECT_EQ(cached, 2);
}

TEST_F(RealLlamaServerTest, AConversationsSlotIsSavedUnderItsNameAndRestored) {
    StartReady(m_model);
    // Fill the slot the way the app does before a first message: a prewarm of the stable
    // part of the system prompt.
    std::string system;
    // Repeats a sentence of 49 characters until 2500 are reached, which takes 52 rounds and gives
    // 2548. It has no quotes or backslashes, so it can go into the JSON below as it is.
    while (system.size() < 2500)
        system += "You are a careful assistant who answers briefly. ";
    // The doubled backslashes leave \n escapes in the JSON text. The heading after them is the
    // marker passed to QueuePrewarm: what stands before it is the stable part.
    const std::string body =
        "{\"messages\":[{\"role\":\"system\",\"content\":\"" + system +
        "\\n\\n## Working context\\nNothing yet.\"},{\"role\":\"user\",\"content\":\"hi\"}]}";
    std::string reason;
    ASSERT_TRUE(m_server->QueuePrewarm(body, "## Working context", "prefix", reason)) << reason;
    // QueuePrewarm only queues the request. The slot has nothing worth saving until this line
    // appears.
    ASSERT_TRUE(WaitForLog("I prewarm: primed ")) << m_log.Joined();

    const std::string conversation = cw_test::CurrentHome() + "/Coralwing/Trip to Lisbon.json";
    const std::string name = MakeSlotFileName(m_model, conversation);
    // The name starts with the model's file name and the conversation's, without their extensions
    // and with hyphens for spaces; a further part follows. The conversation file itself is never
    // created here.
    ASSERT_EQ(name.rfind("tiny-chat__Trip-to-Lisbon__", 0), 0u) << name;
    // The prewarm named no conversation, so the slot is given its owner before it is saved.
    m_server->StampSlotOwner(conversation);
    m_server->SaveSlotForConversation(conversation);
    // Ends in front of the number, which this test does not know beforehand.
    const std::string saved = "I kvslot: save \"" + name + "\" ok (n_saved=";
    ASSERT_TRUE(WaitForLog(saved)) << m_log.Joined();
    const std::string file = JoinPath(GetKvSlotsFolder(), name);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_GT(fs::file_size(file), 1000u);

    m_server->RestoreSlotForConversation(conversation);
    ASSERT_TRUE(WaitForLog("I kvslot: restore \"" + name + "\" ok (n_restored=")) << m_log.Joined();
    // The restore brings back exactly what was saved.
    std::string savedCount, restoredCount;
    // Cuts the number out between the marker and the next comma: "ok (n_saved=530, ..." would give
    // "530". If several lines match, the last one counts.
    for (const auto& line : m_log.Lines()) {
        for (auto [marker, out] : {std::pair{std::string("ok (n_saved="), &savedCount},
                                   std::pair{std::string("ok (n_restored="), &restoredCount}}) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                *out = line.substr(at + marker.size(), line.find(',', at) - at - marker.size());
        }
    }
    EXPECT_FALSE(savedCount.empty());
    // Two zeros would be equal as well, so the comparison below needs a real count.
    EXPECT_NE(savedCount, "0");
    EXPECT_EQ(restoredCount, savedCount) << m_log.Joined();
}

TEST_F(RealLlamaServerTest, KillingTheAppWithSigkillLeavesNoServer) {
    // The helper stands for the application: it starts the real server through the platform
    // layer and is then killed without any chance to clean up.
    auto helper = cw_test::StartHelperApp({FindLlamaServerExe(false), "-m", m_model, "--port",
                                           std::to_string(m_options.port), "--host", "127.0.0.1", "-t", "2"});
    const auto& app = helper.process;
    // Read while the helper is alive; afterwards this number is the only way left to find the
    // server.
    const int serverGroup = helper.childGroup;
    ASSERT_GT(serverGroup, 0) << helper.error;
    // Up to 1500 tries 20 ms apart, about 30 seconds for the model to load.
    for (int i = 0; i < 1500 && !ProbeHealthOnPort(m_options.port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server must be seen running first, or the checks at the end would also pass for one that
    // never started.
    ASSERT_TRUE(ProbeHealthOnPort(m_options.port));
    ASSERT_TRUE(cw_test::ProcessGroupAlive(serverGroup));
    ::kill(app->Pid(), SIGKILL);
    cw_platform::ChildExit how;
    // SIGKILL cannot be caught, so no destructor or handler of the helper runs. Once its end is
    // confirmed here, the server has to disappear without any help from it.
    ASSERT_TRUE(app->WaitFor(5000, how));
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(serverGroup, 5000));
    EXPECT_FALSE(ProbeHealthOnPort(m_options.port));
}
