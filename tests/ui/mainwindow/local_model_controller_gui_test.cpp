// The local-model road through a fake window: the queued prompt goes once when its model is
// ready and its protocol known, a reload for a longer context keeps the protocol verdict and
// sends the refused request again, and a server error drops the queue.
#include "ui/mainwindow/local_model_controller.h"

#include "app/app_state.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "runtime/runtime_events.h"
#include "tools/tool_invocation.h"
#include "transport/chat_events.h"
#include "app/chat_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands for the loaded model's path, the queued model's path, the request's model id and the
// probe's server key alike, so these match unless a test changes one.
const std::string kModel = "/models/tiny-model.gguf";

// One object plays all four interfaces the controller talks to. Its public fields are the answers
// a test chooses, and its counters and lists record what the controller asked for. Nothing real is
// started or sent, so a test must deliver by hand the events that a server or probe would produce.
class FakeHost final : public LocalModelHost,
                       public LocalModelService,
                       public LocalModelSwitcher,
                       public SendRoad {
public:
    // Tests rewrite these facts between events to play a relaunch or a model swap; Server() hands
    // out a copy of their current state.
    LocalServerFacts server;
    bool serviceReady = true;
    bool agentTurn = false;
    // False plays a probe that cannot be started; the attempt is still counted in probes.
    bool probeStarts = true;
    bool agentRequest = true;       // the queued message would go as an agent request
    std::vector<std::string> order; // "draft" and "probe", as they happen
    int drafts = 0;
    int requests = 0;
    int probes = 0;
    int releases = 0;
    int dropped = 0;
    int reloadWaitsEnded = 0;
    std::vector<std::string> loads;
    std::vector<std::string> notices;
    std::vector<bool> announces;

    bool AgentMode() const override { return true; }
    bool WindowModelActive() const override { return true; }
    bool ConversationModelReady() const override { return serviceReady; }
    bool MayStart() const override { return true; }
    bool AgentTurnInProgress() const override { return agentTurn; }
    bool HasModelService() const override { return true; }
    LocalServerFacts Server() const override { return server; }
    bool ServiceReady() const override { return serviceReady; }
    int ServiceSequence() const override { return 1; }
    int RemoteToolProtocol() const override { return kToolProtocolUndecided; }
    bool OtherWindowBusyOnLocalServer() const override { return false; }
    ChatTarget ResolveTarget() const override {
        ChatTarget target;
        target.is_local = true;
        return target;
    }
    // Follows the served context, so a test that raises servedContext changes both answers
    // together.
    int TargetContextLength() const override { return server.servedContext; }
    // Records the path and leaves the server facts alone: generation and context stay as they were
    // until the test changes them.
    void RequestLocalModel(const std::string& modelPath) override { loads.push_back(modelPath); }
    bool StartProtocolProbe(const LocalServerFacts&, bool) override {
        ++probes;
        order.push_back("probe");
        return probeStarts;
    }
    bool PrewarmPromptPrefix(const std::string&, const std::string&, const std::string&,
                             std::string&) override {
        return false;
    }
    void SyncModelPill() override {}
    void ServerReady(bool announce) override { announces.push_back(announce); }
    void ForgetFirstRunDownload() override {}
    bool EjectModel(std::string&) override { return true; }
    int ThinkLevel() const override { return 0; }
    size_t MessageCount() const override { return 0; }
    std::string RequestModelId() const override { return kModel; }
    std::string BuildAgentSystemPrompt(bool) override { return "system"; }
    // Counted apart from StartModelRequest, so a test can tell a queued prompt going out for the
    // first time from a refused request being sent again.
    void SendDraft() override {
        ++drafts;
        order.push_back("draft");
    }
    bool RequestNeedsToolProtocol() const override { return agentRequest; }
    void StartModelRequest() override { ++requests; }
    void ReleaseRequest() override { ++releases; }
    void DropRefusedReply() override { ++dropped; }
    void ContinueAgentTurn(int) override {}
    void EndReloadWaitOnError() override { ++reloadWaitsEnded; }
    void AppendNotice(const std::string& text) override { notices.push_back(text); }
    // Shares one list with AppendNotice, so Told finds a notice wherever it was placed.
    void InsertNoticeAboveActive(const std::string& text) override { notices.push_back(text); }

    // Matches a substring of any notice, so a test fixes only the part of the wording it names.
    bool Told(const std::string& part) const {
        for (const std::string& n : notices)
            if (n.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class LocalModelControllerTest : public ::testing::Test {
protected:
    // The numbers leave room for a reload: a request of 6000 tokens exceeds the 4096 served but
    // fits the 32768 the model was trained for. Generation 1 is what Ready() sends by default, so
    // a plain Ready() matches this server.
    void SetUp() override {
        app.active_target.is_local = true;
        host.server.present = true;
        host.server.generation = 1;
        host.server.modelPath = kModel;
        host.server.servedContext = 4096;
        host.server.trainingContext = 32768;
        controller =
            std::make_unique<LocalModelController>(host, host, host, windowState, &app, LocalModelWidgets());
        controller->ConnectSendRoad(host);
    }

    // Calls the handler directly, with no event loop, so its effects can be checked as soon as
    // this returns. The generation travels in the event's extra long and must equal
    // host.server.generation for the event to count.
    void Ready(long generation = 1) {
        wxCommandEvent event(EVT_LOCAL_SERVER_READY);
        event.SetExtraLong(generation);
        event.SetInt(1); // the server applies the model's chat template
        controller->OnServerReady(event);
    }

    void Detected(int protocol, const std::string& key = kModel) {
        wxThreadEvent event(EVT_PROTOCOL_DETECTED);
        ProtocolDetectionResult result;
        result.protocol = protocol;
        result.server_key = key;
        event.SetPayload(result);
        controller->OnProtocolDetected(event);
    }

    // The unique_ptr owns the event and frees it after the handler, which takes it by reference,
    // has returned.
    void Error(long generation, const std::string& text) {
        std::unique_ptr<wxCommandEvent> event(MakeChatEvent(EVT_LOCAL_SERVER_ERROR, text, 0));
        event->SetExtraLong(generation);
        controller->OnServerError(*event);
    }

    AppState app;
    FakeHost host;
    ChatWindowState windowState;
    // Declared last so that it is destroyed first, while the app, host and window state it was
    // given still exist.
    std::unique_ptr<LocalModelController> controller;
};

TEST_F(LocalModelControllerTest, ReadyServerSendsTheQueuedPromptOnceItsProtocolIsKnown) {
    controller->QueueForModelLoad(kModel);
    // Queuing asks for the load itself; the test requests none separately.
    ASSERT_EQ(host.loads, std::vector<std::string>{kModel});
    EXPECT_TRUE(controller->IsPromptQueued());

    Ready();
    EXPECT_EQ(host.probes, 1);
    EXPECT_EQ(host.drafts, 0) << "the draft waits for the probe's verdict";
    EXPECT_TRUE(controller->IsProtocolProbePending());
    EXPECT_TRUE(controller->IsProbeTimerRunning());

    Detected(kToolProtocolNative);
    EXPECT_EQ(host.drafts, 1);
    EXPECT_EQ(controller->ToolProtocol(), kToolProtocolNative);
    EXPECT_FALSE(controller->IsPromptQueued());
    EXPECT_FALSE(controller->IsProbeTimerRunning());

    // A second verdict or a late timeout sends nothing more.
    Detected(kToolProtocolNative);
    // This timer is never started; it exists only because a timer event is built from one.
    wxTimer timer;
    wxTimerEvent timeout(timer);
    controller->OnProtocolProbeTimeout(timeout);
    EXPECT_EQ(host.drafts, 1);
}

// A plain chat's request needs no tool protocol: it goes at once, and the probe after it.
TEST_F(LocalModelControllerTest, ReadyServerSendsAPlainChatsQueuedPromptAtOnceAndProbesAfterIt) {
    host.agentRequest = false;
    controller->QueueForModelLoad(kModel);
    Ready();
    EXPECT_EQ(host.order, (std::vector<std::string>{"draft", "probe"}));
    EXPECT_FALSE(controller->IsPromptQueued());
    // No draft waits for the verdict, so there is no wait to limit, although a probe was started.
    EXPECT_FALSE(controller->IsProbeTimerRunning());
    EXPECT_EQ(controller->ToolProtocol(), kToolProtocolUndecided);

    // The late verdict is stored for later requests, and the draft count stays at 1.
    Detected(kToolProtocolNative);
    EXPECT_EQ(host.drafts, 1);
    EXPECT_EQ(controller->ToolProtocol(), kToolProtocolNative);
}

TEST_F(LocalModelControllerTest, ReadyServerWhoseProbeCannotStartSendsAtOnceWithXml) {
    host.probeStarts = false;
    controller->QueueForModelLoad(kModel);
    Ready();
    EXPECT_EQ(host.drafts, 1);
    EXPECT_EQ(controller->ToolProtocol(), kToolProtocolXml);
    // Same generation again, but the queue is already empty.
    Ready();
    EXPECT_EQ(host.drafts, 1) << "the prompt went once";
}

TEST_F(LocalModelControllerTest, ReadyEventsThatDoNotMatchKeepTheQueue) {
    controller->QueueForModelLoad(kModel);
    Ready(7); // stale generation
    EXPECT_TRUE(controller->IsPromptQueued());
    EXPECT_EQ(host.probes, 0);

    // The generation now matches, but the path differs from the queued one, so the prompt is not
    // sent to a model the user did not pick.
    host.server.modelPath = "/models/other.gguf";
    Ready();
    EXPECT_FALSE(controller->IsPromptQueued()) << "another model loaded: the draft stays in the box";
    EXPECT_EQ(host.drafts, 0);
    EXPECT_TRUE(host.Told("A different model finished loading"));
}

TEST_F(LocalModelControllerTest, ReloadForLongerContextKeepsTheProtocolVerdictAndResends) {
    // Set without a probe, so the probe count of 0 checked below shows that the verdict was
    // carried over.
    controller->SetToolProtocol(kToolProtocolNative);
    std::string advice;
    ASSERT_TRUE(controller->ReloadForContextOverflow(6000, advice));
    EXPECT_TRUE(controller->IsContextReloadPending());
    EXPECT_EQ(host.loads, std::vector<std::string>{kModel});
    EXPECT_EQ(host.dropped, 1);
    EXPECT_EQ(host.releases, 1);
    EXPECT_GT(app.context_length, 6000);

    // Plays the relaunch: a new generation serving the raised setting. Ready(2) has to carry the
    // same number or it would be stale.
    host.server.generation = 2;
    host.server.servedContext = app.context_length;
    Ready(2);
    EXPECT_EQ(controller->ToolProtocol(), kToolProtocolNative) << "only the context changed";
    EXPECT_EQ(host.probes, 0) << "no probe holds the slot the request waits for";
    // The refused request goes out again through StartModelRequest, not as a new draft.
    EXPECT_EQ(host.requests, 1);
    EXPECT_FALSE(controller->IsContextReloadPending());
    EXPECT_EQ(host.announces, std::vector<bool>{false}) << "the reload's one line says enough";

    // The same turn reloads once: a second refusal is advice only.
    EXPECT_FALSE(controller->ReloadForContextOverflow(60000, advice));
    EXPECT_FALSE(advice.empty());
    // A new user turn allows one reload again, and 9000, unlike 60000, is below the training
    // context of 32768.
    controller->BeginUserTurn();
    EXPECT_TRUE(controller->ReloadForContextOverflow(9000, advice));
}

TEST_F(LocalModelControllerTest, ServerErrorClearsTheQueueAndEndsAReloadWait) {
    controller->QueueForModelLoad(kModel);
    // Generation 5 against the server's 1.
    Error(5, "stale"); // another generation's error is dropped
    EXPECT_TRUE(controller->IsPromptQueued());

    Error(1, "model failed to load");
    EXPECT_FALSE(controller->IsPromptQueued());
    EXPECT_TRUE(host.Told("Server error: model failed to load"));
    EXPECT_TRUE(host.Told("Your queued message was not sent"));
    Ready();
    EXPECT_EQ(host.drafts, 0) << "nothing was left queued to send";

    std::string advice;
    ASSERT_TRUE(controller->ReloadForContextOverflow(6000, advice));
    // The fake's load request did not advance the generation, so 1 is still current and this error
    // ends the wait. The refused request is then not sent again, hence no requests below.
    Error(1, "out of memory");
    EXPECT_FALSE(controller->IsContextReloadPending());
    EXPECT_EQ(host.reloadWaitsEnded, 1);
    EXPECT_EQ(host.requests, 0);
}

} // namespace
