/*
 * Runs ModelService against a fake llama-server and checks what two recording windows, the shared
 * AppState, the log and the fake's own records show afterwards. A request to the service starts a
 * child process, and its outcome comes back as wx events, so the tests pump the event loop until
 * the expected event or log line appears and only then compare. The fixture's windows store state,
 * ready and error events in one list in order of arrival, which lets a test check order across
 * kinds. Two tests need no service and cover how settings become server options. The last one
 * forks a whole application and kills it, because what happens to the servers then can only be
 * seen from another process.
 */
#include "runtime/model_service.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/post_event.h"
#include "runtime/local_server.h"
#include "runtime/runtime_events.h"
#include "runtime/slot_queue.h"
#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/gguf_writer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <filesystem>

namespace {

// One received event, copied out of the wxCommandEvent. The numbers depend on the kind: a state
// event carries a MODEL_STATE_ code and its sequence number, while a ready event carries 1 or 0
// for --jinja and the server generation.
struct Seen {
    std::string what; // "state", "ready" or "error"
    int code;
    long extra;
    std::string text;
};

// A main window as the service sees it: a frame sink with an alive token and a busy answer.
class Window : public wxEvtHandler {
public:
    Window() {
        Bind(EVT_MODEL_SERVICE_STATE, [this](wxCommandEvent& e) { Take("state", e); });
        Bind(EVT_LOCAL_SERVER_READY, [this](wxCommandEvent& e) { Take("ready", e); });
        Bind(EVT_LOCAL_SERVER_ERROR, [this](wxCommandEvent& e) { Take("error", e); });
    }
    // The callback reads busy when the service asks, so a test changes the answer by assigning the
    // field, without attaching again. It captures this, so a window that dies before the service
    // has to be detached first.
    void AttachTo(ModelService& service) {
        service.AttachFrameSink(this, alive, [this] { return busy; });
    }
    // Keeps repeats and arrival order, so a retried load shows up as LOADING, LOADING, READY.
    std::vector<int> StateCodes() const {
        std::vector<int> out;
        for (const auto& s : seen) {
            if (s.what == "state") out.push_back(s.code);
        }
        return out;
    }
    size_t Count(const std::string& what) const {
        return size_t(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.what == what; }));
    }

    AliveToken alive = MakeAliveToken();
    FrameBusyKind busy = FrameBusyKind::Idle;
    std::vector<Seen> seen;

private:
    void Take(const char* what, wxCommandEvent& e) {
        seen.push_back({what, e.GetInt(), e.GetExtraLong(), e.GetString().utf8_string()});
    }
};

// The windows are declared after the service and would be destroyed before it, so TearDown resets
// the service by hand while the sinks it points to still exist.
class ModelServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureAppFolders();
        m_model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
        // A tiny model file, one metadata entry and 32 zero bytes, is enough here because the fake
        // server stands in for the real one.
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(m_model);
        m_state.logger = m_log.Logger();
        m_service = std::make_unique<ModelService>(&m_state);
        m_service->GetServer()->SetStopGraceMs(3000);
        // A free port for each test keeps a run from colliding with a server already listening on
        // the default port.
        m_options.port = cw_test::FreeLoopbackPort();
        m_a.AttachTo(*m_service);
        m_b.AttachTo(*m_service);
    }
    void TearDown() override {
        // The group id has to be read before the reset, since the server object goes away with the
        // service. Zero means no process is running and there is nothing to wait for.
        const int group = m_service->GetServer()->ProcessGroup();
        m_service.reset();
        if (group) {
            EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 3000));
        }
    }

    // True means the load has settled, not that it succeeded: an error event ends the wait as
    // well, and the failure test relies on that. The counts are running totals, so after an
    // earlier load in the same test they would satisfy the wait at once.
    bool LoadAndWait() {
        if (!m_service->RequestLocalModel(m_model, m_options)) return false;
        return cw_test::PumpUntil([&] { return m_a.Count("ready") + m_a.Count("error") > 0; }, 20000);
    }
    std::string Conversation(const std::string& name) const { return cw_test::CurrentHome() + "/chats/" + name; }

    cw_test::FakeLlamaControl m_fake;
    cw_test::LogCapture m_log;
    AppState m_state;
    std::string m_model;
    LocalServerOptions m_options;
    std::unique_ptr<ModelService> m_service;
    Window m_a, m_b;
};

// Poco throws when the body is not a JSON object or has no filename, which fails the calling test
// instead of comparing against an empty name.
std::string FilenameOf(const cw_test::FakeLlamaRequest& r) {
    Poco::JSON::Parser parser;
    return parser.parse(r.body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("filename");
}

} // namespace

// ApiBaseUrl names the active target: whatever it holds, the local server asks for its own
// port.
TEST(LocalServerOptions, TheActiveTargetsAddressNeverNamesThePort) {
    for (const char* address :
         {"http://127.0.0.1:8384", "http://127.0.0.1:18080/v1", "http://localhost:4000/v1", "http://127.0.0.1:35649",
          "http://127.0.0.1", "https://127.0.0.1:9000", "https://api.example.com:8384", "http://10.0.0.2:9000",
          "not an address", ""}) {
        AppState settings;
        settings.api_base_url = address;
        EXPECT_EQ(LocalServerOptionsFromSettings(settings).port, 8384) << address;
    }
}

TEST(LocalServerOptions, ALoadTheUserAsksForTakesTheSettings) {
    AppState settings;
    // Untouched settings must equal untouched options, so a default changed on one side has to be
    // changed on the other too.
    EXPECT_EQ(LocalServerOptionsFromSettings(settings), LocalServerOptions());
    settings.context_length = 32768;
    settings.kv_cache_q8 = false;
    settings.mtp_enabled = false;
    LocalServerOptions expected;
    expected.context_size = 32768;
    expected.kv_cache_q8 = false;
    expected.mtp_enabled = false;
    const LocalServerOptions options = LocalServerOptionsFromSettings(settings);
    EXPECT_EQ(options, expected);
    // These values are spelled out because the comparison above takes them from the defaults on
    // both sides and would not notice if a default changed.
    EXPECT_EQ(options.port, 8384);
    EXPECT_EQ(options.gpu_layers, -1);
    EXPECT_TRUE(options.flash_attn);
}

TEST_F(ModelServiceTest, BothWindowsFollowALocalModelFromLoadingToReady) {
    m_fake.Set("load_ms", "500");
    ASSERT_TRUE(LoadAndWait()) << m_log.Joined();
    for (Window* w : {&m_a, &m_b}) {
        EXPECT_EQ(w->StateCodes(), (std::vector<int>{MODEL_STATE_LOADING, MODEL_STATE_READY}));
        // Exactly three events: LOADING, READY, then the server's ready event. The assertion stops
        // the test before the indexing below could run past the end.
        ASSERT_EQ(w->seen.size(), 3u);
        EXPECT_EQ(w->seen[0].extra + 1, w->seen[1].extra); // sequence numbers
        EXPECT_EQ(w->seen[2].what, "ready");               // after its state event
        EXPECT_EQ(w->seen[2].code, 1);                     // --jinja
        EXPECT_EQ(w->seen[2].extra, m_service->GetServer()->Generation());
    }
    EXPECT_TRUE(m_service->IsReady());
    EXPECT_EQ(m_service->GetState(), MODEL_STATE_READY);
    EXPECT_EQ(m_service->GetCurrentModel(), m_model);
    EXPECT_EQ(m_state.model, m_model);
    EXPECT_TRUE(m_state.active_target.is_local);
    EXPECT_EQ(m_state.active_target.base_url, "http://127.0.0.1:" + std::to_string(m_options.port));
    EXPECT_EQ(m_state.LoadLastSelection(), m_model);
    EXPECT_TRUE(m_log.Has("I Accepted server ready event: generation="));

    // A window that finishes start-up later catches up: the current state, then ready.
    Window late;
    late.AttachTo(*m_service);
    // The first claim wins and later ones are refused, so only one window runs the start-up check.
    EXPECT_TRUE(m_service->ClaimStartupModelCheck());
    EXPECT_FALSE(m_service->ClaimStartupModelCheck());
    m_service->CatchUpWindow(&late, late.alive);
    ASSERT_TRUE(cw_test::PumpUntil([&] { return late.seen.size() == 2; }, 10000));
    EXPECT_EQ(late.seen[0].what, "state");
    EXPECT_EQ(late.seen[0].code, MODEL_STATE_NONE);
    EXPECT_EQ(late.seen[0].extra, m_service->GetSequence());
    EXPECT_EQ(late.seen[1].what, "ready");
    // This window is a local and is destroyed before TearDown resets the service, so its sink must
    // be removed here.
    m_service->DetachFrameSink(&late);
}

TEST_F(ModelServiceTest, ARemoteTargetStopsTheLocalServer) {
    ASSERT_TRUE(LoadAndWait());
    const int group = m_service->GetServer()->ProcessGroup();
    // Shows that the process runs before the switch, so its absence afterwards can be put down to
    // the switch.
    ASSERT_TRUE(cw_test::ProcessGroupAlive(group));
    ChatTarget remote;
    remote.base_url = "https://api.example.test";
    remote.is_local = false;
    remote.is_https = true;
    remote.protocol = 2;
    remote.model = "gpt-x";
    m_service->ActivateRemoteTarget("remote:ep1/gpt-x", remote);
    // Checked without pumping: the local server has to be gone by the time ActivateRemoteTarget
    // returns.
    EXPECT_FALSE(cw_test::ProcessGroupAlive(group));
    EXPECT_EQ(m_service->GetState(), MODEL_STATE_REMOTE);
    EXPECT_TRUE(m_service->IsReady());
    EXPECT_EQ(m_service->GetRemoteToolProtocol(), 2);
    // The service keeps the selection id with its remote: prefix, while AppState.model takes the
    // plain model name from the target.
    EXPECT_EQ(m_service->GetCurrentModel(), "remote:ep1/gpt-x");
    EXPECT_EQ(m_state.model, "gpt-x");
    EXPECT_FALSE(m_state.active_target.is_local);
    cw_test::PumpFor(100);
    EXPECT_EQ(m_a.StateCodes().back(), MODEL_STATE_REMOTE);
    EXPECT_EQ(m_b.StateCodes().back(), MODEL_STATE_REMOTE);

    // No local process is left at this point, yet the call still ends the remote target: the tool
    // protocol drops to 0 and the current model is emptied.
    m_service->StopLocalServer();
    EXPECT_EQ(m_service->GetState(), MODEL_STATE_STOPPED);
    EXPECT_FALSE(m_service->IsReady());
    EXPECT_EQ(m_service->GetRemoteToolProtocol(), 0);
    EXPECT_TRUE(m_service->GetCurrentModel().empty());
}

TEST_F(ModelServiceTest, ATemplateFailureRetriesWithoutTellingTheWindowsAboutTheError) {
    m_fake.Set("refuse_flag", "--jinja");
    ASSERT_TRUE(m_service->RequestLocalModel(m_model, m_options));
    // Waits for ready alone rather than using LoadAndWait, which would also stop at an error event
    // and hide a leaked one behind a timeout-free return.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_a.Count("ready") > 0; }, 20000)) << m_log.Joined();
    // The first LOADING belongs to the launch that is refused, the second to the relaunch, which
    // reaches READY. No FAILED appears in between.
    EXPECT_EQ(m_a.StateCodes(), (std::vector<int>{MODEL_STATE_LOADING, MODEL_STATE_LOADING, MODEL_STATE_READY}));
    EXPECT_EQ(m_a.Count("error"), 0u);
    EXPECT_EQ(m_a.seen.back().code, 0); // the retry runs without --jinja
    EXPECT_EQ(m_fake.Launches().size(), 2u);
}

TEST_F(ModelServiceTest, AFailureWithoutRetryIsPublishedAndForwarded) {
    m_fake.Set("exit_early", "2");
    // Holds although the load fails, because the forwarded error event settles the wait.
    ASSERT_TRUE(LoadAndWait());
    EXPECT_EQ(m_a.StateCodes(), (std::vector<int>{MODEL_STATE_LOADING, MODEL_STATE_FAILED}));
    // rfind with position 0 can only match at the start, so this is a prefix test and the message
    // may go on after the sentence.
    EXPECT_EQ(m_service->GetMessage().rfind("llama-server exited (code 2) before becoming ready.", 0), 0u)
        << m_service->GetMessage();
    ASSERT_EQ(m_a.seen.size(), 3u);
    EXPECT_EQ(m_a.seen[1].text, m_service->GetMessage());
    EXPECT_EQ(m_a.seen[2].what, "error");
    EXPECT_FALSE(m_service->IsReady());
}

// A server that ends during its load, on its own or killed, is reaped when its end is
// reported: no zombie waits for the next launch.
TEST_F(ModelServiceTest, AServerThatEndsDuringItsLoadIsReaped) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exited");
        // Without this the second round would find the first round's error and stop waiting before
        // its own server had ended.
        m_a.seen.clear();
        m_fake.Unset("exit_early");
        m_fake.Set("load_ms", "20000");
        if (!killed)
            m_fake.Set("exit_early", "2");
        ASSERT_TRUE(m_service->RequestLocalModel(m_model, m_options));
        // The process group id doubles as the pid of the server, which leads its group. It is
        // taken now because the process is about to end.
        const int pid = m_service->GetServer()->ProcessGroup();
        ASSERT_GT(pid, 0);
        if (killed) {
            // Lets the server get into its 20-second load before the signal. The negative pid
            // sends it to the whole group.
            cw_test::PumpFor(300);
            ::kill(-pid, SIGKILL);
        }
        ASSERT_TRUE(cw_test::PumpUntil([&] { return m_a.Count("error") > 0; }, 20000));
        cw_test::PumpFor(50);
        // A zombie keeps its /proc entry until its parent waits for it, so a missing entry shows
        // that the process was reaped and not merely dead. On failure the stat text tells which of
        // the two it was.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
            << cw_test::Slurp("/proc/" + std::to_string(pid) + "/stat");
    }
}

// A server that dies after it was ready is started again once with the same model and
// options; one that dies again before any request went to it is left failed, and a request
// in between makes a later death worth a restart of its own.
TEST_F(ModelServiceTest, AServerThatDiesAfterReadyIsStartedAgainOnce) {
    ASSERT_TRUE(LoadAndWait());
    ASSERT_TRUE(m_service->IsReady());
    // A chat request to the local model carries the launch's key.
    EXPECT_EQ(m_state.active_target.auth_header_value, "Bearer " + m_service->GetServer()->Address().api_key);
    // The arguments are totals since the test began, not increments. The first load leaves 1 ready
    // and 0 errors, so a death followed by a restart gives 2 and 1, the next 3 and 2, and a death
    // without a restart 3 and 3.
    const auto killAndWait = [&](size_t readies, size_t errors) {
        const int group = m_service->GetServer()->ProcessGroup();
        ::kill(-group, SIGKILL);
        return cw_test::PumpUntil(
            [&] { return m_a.Count("ready") == readies && m_a.Count("error") == errors; }, 20000);
    };
    const std::string oldKey = m_service->GetServer()->Address().api_key;
    ASSERT_TRUE(killAndWait(2, 1)) << m_log.Joined();
    EXPECT_EQ(m_a.StateCodes(), (std::vector<int>{MODEL_STATE_LOADING, MODEL_STATE_READY, MODEL_STATE_LOADING,
                                                  MODEL_STATE_READY}));
    // Seven events have arrived by now, so this is index 4: LOADING, READY, ready from the first
    // load, then LOADING, this notice, READY and ready from the restart. The notice therefore
    // comes after the LOADING state of the new launch.
    const Seen& notice = m_a.seen[m_a.seen.size() - 3];
    EXPECT_EQ(notice.what, "error");
    EXPECT_EQ(notice.code, LOCAL_SERVER_RESTARTING);
    // 137 is 128 plus 9, the usual way to report a process ended by SIGKILL.
    EXPECT_EQ(notice.text, "The local model server stopped: llama-server exited (code 137) while serving the "
                           "model. Starting tiny-q4_k_m again\xE2\x80\xA6");
    ASSERT_EQ(m_fake.Launches().size(), 2u);
    EXPECT_EQ(m_fake.Launches()[1], m_fake.Launches()[0]) << "the same model and options";
    EXPECT_TRUE(m_service->IsReady());
    // Each launch gets a new key, and the header in AppState has to follow it or chat requests
    // would carry the old one. The argument lists compared above are equal all the same, so the
    // key does not show in them.
    EXPECT_NE(m_service->GetServer()->Address().api_key, oldKey);
    EXPECT_EQ(m_state.active_target.auth_header_value, "Bearer " + m_service->GetServer()->Address().api_key);

    // A request went to it: the next death gets its restart too.
    m_service->NoteSlotOwner(&m_a, Conversation("a.json"));
    ASSERT_TRUE(killAndWait(3, 2)) << m_log.Joined();
    EXPECT_EQ(m_fake.Launches().size(), 3u);

    // Dead again with nothing asked of it: failed, not started over and over.
    ASSERT_TRUE(killAndWait(3, 3)) << m_log.Joined();
    EXPECT_EQ(m_a.StateCodes().back(), MODEL_STATE_FAILED);
    EXPECT_EQ(m_service->GetMessage().rfind("llama-server exited (code 137) while serving the model.", 0), 0u)
        << m_service->GetMessage();
    EXPECT_EQ(m_a.seen.back().code, LOCAL_SERVER_SERVING_FAILURE);
    EXPECT_FALSE(m_service->IsReady());
    EXPECT_FALSE(m_service->GetServer()->IsProcessAlive());
    EXPECT_TRUE(m_service->GetServer()->Address().api_key.empty());
    // Gives a late restart time to show itself before the launches are counted again.
    cw_test::PumpFor(500);
    EXPECT_EQ(m_fake.Launches().size(), 3u);
}

TEST_F(ModelServiceTest, StaleServerEventsChangeNothing) {
    ASSERT_TRUE(LoadAndWait());
    const size_t before = m_a.seen.size();
    const int seq = m_service->GetSequence();
    // Generation 0 and the one just before the current. ProcessEvent runs the service's handler at
    // once, and the pump after the loop lets anything it might have queued for the windows arrive
    // before the counts are compared.
    for (long generation : {0L, long(m_service->GetServer()->Generation() - 1)}) {
        wxCommandEvent stale(EVT_LOCAL_SERVER_READY, 0);
        stale.SetExtraLong(generation);
        m_service->ProcessEvent(stale);
        wxCommandEvent error(EVT_LOCAL_SERVER_ERROR, 0);
        error.SetExtraLong(generation);
        error.SetString("boom");
        m_service->ProcessEvent(error);
    }
    cw_test::PumpFor(100);
    EXPECT_EQ(m_a.seen.size(), before);
    EXPECT_EQ(m_service->GetSequence(), seq);
    EXPECT_TRUE(m_service->IsReady());
    EXPECT_TRUE(m_log.Has("W Dropped stale server ready event: eventGeneration=0 currentGeneration="));
    EXPECT_TRUE(m_log.Has("W Dropped stale server error event: eventGeneration="));
}

TEST_F(ModelServiceTest, SequenceEmptyRequestAndBusyPredicates) {
    // The largest int. The next publication has to wrap to 1, not overflow into a negative number
    // or land on 0.
    m_service->SetSequenceForTesting(2147483647);
    m_service->PublishState(MODEL_STATE_NONE, "");
    EXPECT_EQ(m_service->GetSequence(), 1);
    // An empty path is turned down before anything is published, so the sequence stays at 1.
    EXPECT_FALSE(m_service->RequestLocalModel("", m_options));
    EXPECT_EQ(m_service->GetSequence(), 1);

    struct Case {
        FrameBusyKind a, b;
        bool otherBusyForA, otherLocalForA;
    };
    // The asking window is left out of both answers. A remote generation in the other window
    // counts as busy but not as busy on the local server.
    const Case cases[] = {
        {FrameBusyKind::Local, FrameBusyKind::Idle, false, false}, // only the asking window is busy
        {FrameBusyKind::Idle, FrameBusyKind::Remote, true, false},
        {FrameBusyKind::Idle, FrameBusyKind::Local, true, true},
    };
    for (const auto& c : cases) {
        m_a.busy = c.a;
        m_b.busy = c.b;
        EXPECT_EQ(m_service->AnyOtherWindowBusy(&m_a), c.otherBusyForA);
        EXPECT_EQ(m_service->AnyOtherWindowBusyOnLocalServer(&m_a), c.otherLocalForA);
    }
    // The first flag alone decides Idle. When the second is false the answer is Local whatever the
    // ids say. Otherwise the first non-empty id decides by its remote: prefix, so a local path
    // followed by a remote id gives Local, and two empty ids give Local too.
    EXPECT_EQ(ClassifyFrameBusy(false, true, "remote:e/m", ""), FrameBusyKind::Idle);
    EXPECT_EQ(ClassifyFrameBusy(true, false, "remote:e/m", ""), FrameBusyKind::Local);
    EXPECT_EQ(ClassifyFrameBusy(true, true, "remote:e/m", "/m.gguf"), FrameBusyKind::Remote);
    EXPECT_EQ(ClassifyFrameBusy(true, true, "", "remote:e/m"), FrameBusyKind::Remote);
    EXPECT_EQ(ClassifyFrameBusy(true, true, "/m.gguf", "remote:e/m"), FrameBusyKind::Local);
    EXPECT_EQ(ClassifyFrameBusy(true, true, "", ""), FrameBusyKind::Local);

    // Attaching again replaces the entry; a cleared token is never busy.
    m_service->AttachFrameSink(&m_b, m_b.alive, [] { return FrameBusyKind::Idle; });
    EXPECT_FALSE(m_service->AnyOtherWindowBusy(&m_a));
    m_service->AttachFrameSink(&m_b, m_b.alive, [] { return FrameBusyKind::Local; });
    EXPECT_TRUE(m_service->AnyOtherWindowBusyOnLocalServer(&m_a));
    ClearAliveToken(m_b.alive);
    EXPECT_FALSE(m_service->AnyOtherWindowBusyOnLocalServer(&m_a));
    m_service->PublishState(MODEL_STATE_NONE, "");
    // Nothing was pumped before this. B still gets the first publication, made while its token was
    // alive, and A gets both. The refused empty request added no event to either.
    cw_test::PumpFor(50);
    EXPECT_EQ(m_b.seen.size(), 1u); // the publication after the token was cleared is dropped
    EXPECT_EQ(m_a.seen.size(), 2u);
}

TEST_F(ModelServiceTest, SlotSaveAndRestoreReachTheServerAndWaitForOtherWindows) {
    ASSERT_TRUE(LoadAndWait());
    const std::string chat = Conversation("2025-01-01 trip.json");
    // The same name serves as the slot's owner key, the file name in the request body, the file on
    // disk and the name in the log, so each step below can be matched to this conversation.
    const std::string name = MakeSlotFileName(m_model, chat);
    ASSERT_FALSE(name.empty());

    m_service->NoteSlotOwner(&m_a, chat);
    EXPECT_EQ(m_service->GetServer()->SlotOwnerKey(), name);
    m_service->SaveSlotStateForConversation(&m_a, chat);
    // Saving returns before the server has answered, so the log line is the signal that the
    // request and the file can be checked.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_log.Has("kvslot: save \"" + name + "\" ok"); }, 10000)) << m_log.Joined();
    auto saves = m_fake.Requests("/slots/0?action=save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].body, "{\"filename\":\"" + name + "\"}");
    EXPECT_TRUE(std::filesystem::exists(GetKvSlotsFolder() + "/" + name));
    // Clean now: a second save queues nothing.
    m_service->SaveSlotStateForConversation(&m_a, chat);

    m_service->RestoreSlotStateForConversation(&m_a, chat);
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_log.Has("kvslot: restore \"" + name + "\" ok"); }, 10000));
    auto restores = m_fake.Requests("/slots/0?action=restore");
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(FilenameOf(restores[0]), name);
    EXPECT_TRUE(m_log.Has("(n_restored="));

    // Window B generates on the local model: A's slot work is skipped.
    m_b.busy = FrameBusyKind::Local;
    m_service->NoteSlotOwner(&m_a, chat);
    // A stamp that is refused also clears the earlier owner. Keeping it would let the slot pass
    // for A's conversation after B's generation has replaced its contents.
    EXPECT_TRUE(m_service->GetServer()->SlotOwnerKey().empty());
    m_service->SaveSlotStateForConversation(&m_a, chat);
    m_service->RestoreSlotStateForConversation(&m_a, chat);
    EXPECT_TRUE(m_log.Has("I kvslot: ownership not stamped (another window is generating); KV fast path skipped for this turn"));
    EXPECT_TRUE(m_log.Has("I kvslot: save skipped (another window is generating)"));
    EXPECT_TRUE(m_log.Has("I kvslot: restore skipped (another window is generating)"));
    // B on a remote model does not hold the local slot.
    m_b.busy = FrameBusyKind::Remote;
    m_service->NoteSlotOwner(&m_a, chat);
    EXPECT_EQ(m_service->GetServer()->SlotOwnerKey(), name);
    // Time for any request wrongly queued above to reach the fake. The two that remain are the
    // first save and the first restore; the repeated save and the skipped pair added none.
    cw_test::PumpFor(300);
    EXPECT_EQ(m_fake.Requests("/slots/0").size(), 2u);

    // A restore of a conversation that has no slot file queues nothing.
    m_service->RestoreSlotStateForConversation(&m_a, Conversation("never-saved.json"));
    // A restore that finds no file leaves the current owner in place.
    EXPECT_EQ(m_service->GetServer()->SlotOwnerKey(), name);
}

TEST_F(ModelServiceTest, PrewarmSendsTheStablePrefixOnce) {
    ASSERT_TRUE(LoadAndWait());
    const std::string heading = "WORKING CONTEXT (this conversation)";
    // Long enough to pass the minimum prefix length, which the short prompt in the next test
    // fails.
    const std::string stable(2100, 's');
    const std::string body = "{\"messages\":[{\"role\":\"system\",\"content\":\"" + stable + "\\n\\n" + heading +
                             "\\nfolder: x\"},{\"role\":\"user\",\"content\":\".\"}]}";
    std::string reason;
    // True only means the work was accepted. How it ended shows up later in the log.
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, body, heading, "prefix-1", reason)) << reason;
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_log.Has("prewarm: primed"); }, 10000)) << m_log.Joined();
    const auto completions = m_fake.Requests("/completion");
    ASSERT_EQ(completions.size(), 1u);
    Poco::JSON::Parser parser;
    const auto sent = parser.parse(completions[0].body).extract<Poco::JSON::Object::Ptr>();
    // The prefix is cut from the rendered template just before the heading, keeping the blank
    // line. That makes 19 bytes of opening, 2100 of stable text and 2 newlines, 2121 in all, the
    // size the log line must report.
    const std::string expectedPrefix = "<|im_start|>system\n" + stable + "\n\n";
    EXPECT_EQ(sent->getValue<std::string>("prompt"), expectedPrefix);
    // Only the cached prompt matters, so a single token is requested.
    EXPECT_EQ(sent->getValue<int>("n_predict"), 1);
    EXPECT_TRUE(sent->getValue<bool>("cache_prompt"));
    // Compares the raw text because parsing would lose the order of the keys.
    EXPECT_EQ(completions[0].body.find("{\"prompt\":"), 0u);
    EXPECT_TRUE(m_log.Has("[key prefix-1, " + std::to_string(expectedPrefix.size()) + " bytes]"));
    EXPECT_EQ(m_fake.Requests("/apply-template")[0].body, body);

    // The refusal goes by the key. The next attempt uses a new key, so that its refusal can only
    // come from the busy window.
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_a, body, heading, "prefix-1", reason));
    EXPECT_EQ(reason, "the slot already holds this prefix");
    m_b.busy = FrameBusyKind::Local;
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_a, body, heading, "prefix-2", reason));
    EXPECT_EQ(reason, "another window is using the model");
    cw_test::PumpFor(200);
    EXPECT_EQ(m_fake.Requests("/completion").size(), 1u);

    // A chat request takes the slot: the prefix is no longer held.
    m_b.busy = FrameBusyKind::Idle;
    m_service->NoteSlotOwner(&m_a, Conversation("a.json"));
    EXPECT_TRUE(m_service->PrewarmPromptPrefix(&m_a, body, heading, "prefix-1", reason)) << reason;
}

TEST_F(ModelServiceTest, PrewarmWithoutAModelOrWithAShortPrefix) {
    std::string reason;
    EXPECT_FALSE(m_service->PrewarmPromptPrefix(&m_a, "{}", "H", "k", reason));
    EXPECT_EQ(reason, "no local model loaded");
    ASSERT_TRUE(LoadAndWait());
    const std::string body = R"({"messages":[{"role":"system","content":"short\n\nH\nrest"}]})";
    // Accepted at first, because the length is known only once the server has rendered the
    // template. Here the prefix is 26 bytes, so the failure appears in the log and no completion
    // is sent.
    ASSERT_TRUE(m_service->PrewarmPromptPrefix(&m_a, body, "H", "k", reason));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_log.Has("prewarm: failed: stable prefix too short"); }, 10000))
        << m_log.Joined();
    EXPECT_TRUE(m_fake.Requests("/completion").empty());
}

namespace {

// Gone, or a zombie nobody reaps yet: either way no longer serving.
bool ProcessGone(int pid) {
    // Signal 0 only tests whether the process exists. An error other than ESRCH, such as missing
    // permission, means that it is still there.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads like "4242 (name) Z 1", and the name may itself contain spaces or
    // brackets, so the state letter is found two characters after the last closing bracket. An
    // empty or unreadable file gives false, and the callers that poll simply ask again.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

} // namespace

// A user's LLAMA_ARG_HOST must not move the server off the loopback, and a killed
// application must not leave a server behind, however often it switched models.
TEST(ModelServiceProcess, KilledAfterTwoSwitchesLeavesNoServerAndEachListenedOnLoopback) {
    EnsureAppFolders();
    const std::string a = GetDefaultModelsFolder() + "/alpha-q4_k_m.gguf";
    const std::string b = GetDefaultModelsFolder() + "/beta-q4_k_m.gguf";
    for (const std::string& path : {a, b})
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(path);
    // Created before the fork, so the parent can read the launches that the child's servers
    // record.
    cw_test::FakeLlamaControl fake;
    const std::string ready = cw_test::CurrentHome() + "/switched";
    ::setenv("LLAMA_ARG_HOST", "0.0.0.0", 1);
    // The variable is set before the fork so that the child and the servers it starts inherit it.
    // The parent drops it again right after, to keep it out of later tests.
    const pid_t app = ::fork();
    if (app == 0) {
        AppState state;
        ModelService service(&state);
        Window window;
        window.AttachTo(service);
        LocalServerOptions options;
        options.port = cw_test::FreeLoopbackPort();
        int readies = 0;
        for (const std::string& model : {a, b, a}) {
            // _exit leaves the child without running the test framework or the destructors it
            // copied from the parent. Code 2 means a request was refused, 3 that a load failed or
            // timed out.
            if (!service.RequestLocalModel(model, options)) ::_exit(2);
            ++readies;
            // Ready events add up over the three loads, so the third waits for a count of 3. Any
            // error ends the wait early.
            const auto settled = [&] { return int(window.Count("ready")) >= readies || window.Count("error"); };
            if (!cw_test::PumpUntil(settled, 20000) || window.Count("error")) ::_exit(3);
        }
        std::ofstream(ready) << "ok";
        // The child stays here with its last server running. SIGKILL cannot be caught, so the
        // service's destructor gets no chance to stop that server.
        for (;;) ::pause();
    }
    ::unsetenv("LLAMA_ARG_HOST");
    ASSERT_GT(app, 0);
    // Also ends when the child exits early, so a failed load is reported at once instead of after
    // a minute. waitpid with WNOHANG returns 0 while the child is still running.
    const bool switched = cw_test::PumpUntil(
        [&] {
            int status = 0;
            return std::filesystem::exists(ready) || ::waitpid(app, &status, WNOHANG) == app;
        },
        60000);
    ASSERT_TRUE(switched && std::filesystem::exists(ready)) << "the child could not load and switch";

    const std::vector<std::vector<std::string>> launches = fake.Launches();
    ASSERT_EQ(launches.size(), 3u);
    for (const auto& argv : launches) {
        // The address has to be passed explicitly on each launch, including those after a switch,
        // since an argument is what overrides the inherited variable. Both iterator checks guard
        // the dereference.
        const auto host = std::find(argv.begin(), argv.end(), "--host");
        ASSERT_NE(host, argv.end());
        ASSERT_NE(host + 1, argv.end());
        EXPECT_EQ(*(host + 1), "127.0.0.1");
    }
    const std::vector<int> pids = fake.LaunchPids();
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_FALSE(ProcessGone(pids.back())) << "the last server serves until the application dies";

    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    // These were children of the killed process, so this one cannot wait for them, and ProcessGone
    // therefore accepts a zombie too. The two servers replaced by a switch are checked along with
    // the last.
    for (int pid : pids)
        EXPECT_TRUE(cw_test::PumpUntil([&] { return ProcessGone(pid); }, 5000)) << pid;
}
