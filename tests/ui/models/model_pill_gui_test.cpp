// The model pill through the real window: the start-up model check, the picker, switching
// between local files and a stored connection, ejecting and the deleted-model repair,
// against the stand-in llama-server and the OpenAI stand-in.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "models/model_switcher.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/window_fixture.h"
#include "mainwindow/send_decision.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/mainwindow/local_model_controller.h"

#include <gtest/gtest.h>

#include <wx/stattext.h>
#include <wx/tooltip.h>

#include <filesystem>

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

std::string Transcript(MyFrame* frame) { return cw_test::TranscriptText(frame); }

using cw_test::CountOf;

class ModelPillTest : public cw_test::WindowTest {
protected:
    // The base fixture has to run first, since the service configured here comes from it. A free
    // loopback port keeps the test away from any other server on the machine.
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        service->GetServer()->SetStopGraceMs(3000);
        service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
    }
    // Writes a minimal GGUF file with one metadata value and a short trailer. The path is returned
    // in the form the tests later compare with the service's current model.
    std::string WriteModel(const std::string& relative) {
        const std::string path = GetDefaultModelsFolder() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(path);
        return path;
    }
    // Two keyless connections to the stand-in that both offer "gpt-test".
    void StoreConnections(const cw_test::OpenAiStandIn& server) {
        // Both connections share the address and the model id, so only the connection id tells
        // them apart: "remote:test/gpt-test" and "remote:second/gpt-test".
        for (const char* id : {"test", "second"}) {
            EndpointStore::Endpoint endpoint;
            endpoint.id = id;
            endpoint.display_name = std::string(id) == "test" ? "Test" : "Second";
            endpoint.base_url = server.BaseUrl();
            endpoint.auth_scheme = EndpointStore::AuthScheme::None;
            endpoint.models.push_back({"gpt-test", "GPT Test"});
            app.GetEndpointStore()->Upsert(endpoint);
        }
    }
    static cw_test::StandInReply Hello() {
        cw_test::StandInReply reply;
        // A complete streamed answer in protocol order: the role, the text, the finish reason and
        // the end marker.
        reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Hi from the connection."),
                        cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
        return reply;
    }
    // The picker hook chooses entries by model id; the entries it was offered are kept.
    void PickNext(MyFrame* frame, const std::string& modelId) {
        // Starts from empty hooks, so any hook set earlier on the window is replaced as well.
        // Nothing is picked here: offered is filled and modelId returned when the picker is next
        // opened. An empty modelId stands for closing the picker without a choice.
        ModelWindowHooks hooks;
        hooks.picker = [this, modelId](const std::vector<ModelPickerEntry>& entries) {
            offered = entries;
            return modelId;
        };
        frame->SetModelWindowHooksForTesting(hooks);
    }
    // Both conditions are needed: no live process, and no process group still on record that could
    // hold children of the server.
    bool LocalServerGone() {
        LocalServerController* server = service->GetServer();
        return !server->IsProcessAlive() && server->ProcessGroup() == 0;
    }

    std::vector<ModelPickerEntry> offered;
};

// A left click on the model's name, as the user makes it.
void ClickPill(MyFrame* frame) {
    wxMouseEvent click(wxEVT_LEFT_UP);
    // A left-button release on the label is what triggers the pill. The event is handled inside
    // this call, so hooks have run when it returns.
    click.SetEventObject(frame->GetModelLabel());
    frame->GetModelLabel()->ProcessWindowEvent(click);
}

// A connection that was active last time is used again from the start: no llama-server
// is launched, and the first message goes to that connection.
TEST_F(ModelPillTest, ARemoteLastSelectionStartsNoLocalServerAndTheFirstSendGoesThere) {
    cw_test::FakeLlamaControl fake;
    cw_test::OpenAiStandIn server;
    server.SetReply(Hello());
    StoreConnections(server);
    // A usable local file is present on purpose. Without it, the lack of a llama-server launch
    // would prove nothing about the remembered connection being preferred.
    WriteModel("tiny-q4_k_m.gguf");
    app.SaveLastSelection("remote:test/gpt-test");
    runStartupModelCheck = true;

    MyFrame* frame = NewFrame();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetCurrentModel() == "remote:test/gpt-test"; }, 5000))
        << Transcript(frame);
    EXPECT_NE(Transcript(frame).find("GPT Test ready (local server: Test)."), std::string::npos)
        << Transcript(frame);
    EXPECT_EQ(frame->GetModelLabel()->GetLabel().utf8_string(), "GPT Test");
    EXPECT_TRUE(frame->GetStatusDot()->m_ready);

    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000)) << Transcript(frame);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("\"model\":\"gpt-test\""), std::string::npos);
    EXPECT_NE(Transcript(frame).find("Hi from the connection."), std::string::npos);
    // Leaves time for a late launch to show up before the test claims that there was none.
    PumpWindowsFor(200);
    EXPECT_TRUE(fake.Launches().empty()) << "no llama-server at all";
    EXPECT_TRUE(LocalServerGone());
}

TEST_F(ModelPillTest, StartupFallsBackToTheFirstFileOrExplainsAnEmptyFolder) {
    cw_test::FakeLlamaControl fake;
    // A stale remote selection says why and goes on with the local files; a Model setting
    // naming a deleted file gives way to the first listed one, which becomes the setting.
    const std::string first = WriteModel("alpha-q4_k_m.gguf");
    WriteModel("beta-q4_k_m.gguf");
    app.SaveLastSelection("remote:gone/gpt-test");
    // The file is never written, so the setting names a missing model. The check then takes alpha,
    // the first listed file, and stores its path as the new setting.
    app.model = GetDefaultModelsFolder() + "/deleted.gguf";
    // Without this the start-up check would treat the start as a first run, which involves the
    // downloader.
    app.MarkFirstRunCompleted();
    runStartupModelCheck = true;
    MyFrame* frame = NewFrame();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady(); }, 20000)) << Transcript(frame);
    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("The AI provider 'gone' isn't set up any more."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Loading alpha-q4_k_m..."), std::string::npos) << shown;
    // The service can be ready a moment before the window prints its notice, so the notice gets a
    // wait of its own.
    EXPECT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).find("alpha-q4_k_m ready.") != std::string::npos; },
                                 5000));
    EXPECT_EQ(app.model, first);
    EXPECT_EQ(service->GetCurrentModel(), first);
    ASSERT_EQ(fake.Launches().size(), 1u);
}

// A message sent while the model of the start-up check still loads waits for that load: the
// server is started once, and the message is answered by it.
TEST_F(ModelPillTest, AMessageDuringTheFirstLoadWaitsForItInsteadOfLoadingAgain) {
    cw_test::FakeLlamaControl fake;
    // The load has to last long enough for the test to see the loading state and send a message
    // within it.
    fake.Set("load_ms", "1500");
    fake.Set("reply", "Answered by the first load.");
    const std::string model = WriteModel("tiny-q4_k_m.gguf");
    app.model = model;
    app.MarkFirstRunCompleted();
    runStartupModelCheck = true;

    MyFrame* frame = NewFrame();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_LOADING; }, 5000));
    // The generation is compared again after sending and after the reply. An unchanged number
    // shows that the message joined the running load instead of restarting the server.
    const int generation = service->GetServer()->Generation();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    EXPECT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    EXPECT_EQ(service->GetServer()->Generation(), generation) << "the load under way goes on";
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 30000))
        << Transcript(frame);

    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Answered by the first load.");
    EXPECT_EQ(fake.Launches().size(), 1u) << "one start of the server";
    EXPECT_EQ(service->GetServer()->Generation(), generation);
}

TEST_F(ModelPillTest, AnEmptyModelsFolderGetsTheThreeStepNotice) {
    app.MarkFirstRunCompleted();
    runStartupModelCheck = true;
    MyFrame* frame = NewFrame();
    PumpWindowsFor(100);
    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("No models found.\n\nTo get started:\n1. Download a model through Settings "
                         "\xE2\x86\x92 Download Models\n2. Or drop a .gguf file into: " +
                         GetDefaultModelsFolder() + "\n3. Open Settings to select it"),
              std::string::npos)
        << shown;
    EXPECT_FALSE(frame->GetStatusDot()->m_ready);
    // The folder exists even though no model was written, so the user can drop a file into the
    // path the notice names.
    EXPECT_TRUE(std::filesystem::is_directory(GetDefaultModelsFolder()));
}

TEST_F(ModelPillTest, FirstRunOpensTheDownloaderAndOnlyTheReadyModelCompletesIt) {
    cw_test::FakeLlamaControl fake;
    runStartupModelCheck = true;
    ASSERT_TRUE(app.IsFirstRun());
    // Closed without a download: the notice, and the next start asks again.
    {
        int shown = 0;
        ModelWindowHooks hooks;
        // Returning an empty path stands for closing the downloader without a download.
        hooks.firstRunDownloader = [&] {
            ++shown;
            return std::string();
        };
        // The hook must be in place before the check runs: the frame's first idle.
        MyFrame* frame = new MyFrame();
        // The window is built by hand here because the hooks have to be set between its
        // construction and its first events.
        frame->SetModelWindowHooksForTesting(hooks);
        frame->Show();
        frames.push_back(frame);
        PumpWindowsFor(100);
        EXPECT_EQ(shown, 1);
        EXPECT_NE(Transcript(frame).find("No model installed yet.\n\nCoralwing needs a local AI model"),
                  std::string::npos)
            << Transcript(frame);
        EXPECT_NE(Transcript(frame).find("Models are saved to:\n" + GetDefaultModelsFolder()), std::string::npos);
        EXPECT_TRUE(app.IsFirstRun());
    }
    // The downloader handed no path back, but its model is on disk (its projector failed):
    // it is found again and loads, and only its ready notice ends the first run. A new
    // process: a new service and window.
    for (MyFrame* old : frames) old->Destroy();
    // Destroy on a top-level window is deferred, so the pointers are dropped at once and the pump
    // below lets the windows really go before the service they use is replaced.
    frames.clear();
    PumpWindowsFor(20);
    service = std::make_unique<ModelService>(&app);
    // The context still points at the service that was just destroyed, so it has to be redirected
    // before a new window is created. The test port belongs to the service and has to be set again
    // as well.
    context.modelService = service.get();
    service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
    // Slows the load so that the loading state can be observed, and with it the fact that the
    // first run is not yet marked as completed.
    fake.Set("load_ms", "400");
    ModelWindowHooks hooks;
    const std::string downloaded = GetDefaultModelsFolder() + "/gamma-q4_k_m/gamma-q4_k_m.gguf";
    hooks.firstRunDownloader = [&] {
        // The file is written although no path is returned, so the model can be loaded only if the
        // models folder is searched again after the downloader closes.
        WriteModel("gamma-q4_k_m/gamma-q4_k_m.gguf");
        return std::string();
    };
    auto* frame = new MyFrame();
    frame->SetModelWindowHooksForTesting(hooks);
    frame->Show();
    frames.push_back(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_LOADING; }, 5000));
    EXPECT_TRUE(app.IsFirstRun()) << "not before the model is ready";
    ASSERT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).find("gamma-q4_k_m ready.") != std::string::npos; },
                                 20000))
        << Transcript(frame);
    // The notice for a missing model must not appear in this window, because the search found the
    // file.
    EXPECT_EQ(Transcript(frame).find("No model installed yet."), std::string::npos);
    EXPECT_FALSE(app.IsFirstRun());
    EXPECT_EQ(service->GetCurrentModel(), downloaded);
}

// A first-run model that fails to load ends the first-run load: a later model that loads
// does not count as the first run's.
TEST_F(ModelPillTest, AFirstRunModelThatFailsToLoadDoesNotLetTheNextLoadCompleteTheFirstRun) {
    cw_test::FakeLlamaControl fake;
    fake.Set("exit_early", "1");
    runStartupModelCheck = true;
    ASSERT_TRUE(app.IsFirstRun());
    ModelWindowHooks hooks;
    hooks.firstRunDownloader = [&] { return WriteModel("first-q4_k_m.gguf"); };
    auto* frame = new MyFrame();
    frame->SetModelWindowHooksForTesting(hooks);
    frame->Show();
    frames.push_back(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).find("Server error") != std::string::npos; }, 20000))
        << Transcript(frame);
    // The pending first-run state must be gone after the failure. If it stayed set, the next model
    // to become ready would complete the first run.
    EXPECT_FALSE(frame->GetModelSwitcher()->FirstRunDownloadDone());

    // The server has to work again before the switch, so that the second model really loads and
    // the final check concerns a successful load.
    fake.Unset("exit_early");
    frame->GetModelSwitcher()->SwitchModel(WriteModel("other-q4_k_m.gguf"));
    ASSERT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).find("other-q4_k_m ready.") != std::string::npos; },
                                 20000))
        << Transcript(frame);
    // The second model came from an ordinary switch and not from the first-run downloader, so the
    // first run is still open although a model is ready.
    EXPECT_TRUE(app.IsFirstRun());
}

// The first start's promise: with no model installed, a click on the model name brings the
// downloader back, and Send says so too; the model downloaded there loads and ends the first run.
TEST_F(ModelPillTest, WithoutAModelFileThePillOpensTheDownloader) {
    cw_test::FakeLlamaControl fake;
    runStartupModelCheck = true;
    int shown = 0;
    std::string download; // what the next downloader hands back
    ModelWindowHooks hooks;
    // download is read when the hook runs. It is empty during the start-up check, which models a
    // closed downloader, and is set before the click so that the second call writes a file and
    // returns its path.
    hooks.firstRunDownloader = [&] {
        ++shown;
        return download.empty() ? std::string() : WriteModel(download);
    };
    auto* frame = new MyFrame();
    frame->SetModelWindowHooksForTesting(hooks);
    frame->Show();
    frames.push_back(frame);
    PumpWindowsFor(100);
    ASSERT_EQ(shown, 1);
    EXPECT_NE(Transcript(frame).find("by clicking\nthe model name at the top of the window"), std::string::npos);
    EXPECT_EQ(frame->GetModelLabel()->GetLabel(), "No model");

    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    // Sending without an installed model has to show this notice and not the advice to choose a
    // model from the pill, as there is nothing to choose.
    EXPECT_NE(Transcript(frame).find(kNoModelInstalledNotice), std::string::npos) << Transcript(frame);
    EXPECT_EQ(Transcript(frame).find("Choose a model from the model pill"), std::string::npos);
    PumpWindowsFor(50);
    cw_test::Screenshot("first_start_no_model");

    download = "fresh-q4_k_m.gguf";
    ClickPill(frame);
    // One call came from the start-up check and one from the click.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(Transcript(frame).find("No models found in"), std::string::npos);
    ASSERT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).find("fresh-q4_k_m ready.") != std::string::npos; },
                                 20000))
        << Transcript(frame);
    EXPECT_EQ(service->GetCurrentModel(), GetDefaultModelsFolder() + "/fresh-q4_k_m.gguf");
    EXPECT_FALSE(app.IsFirstRun());
}

// After the first run the usual downloader opens; a click that downloads nothing changes nothing.
TEST_F(ModelPillTest, AfterTheFirstRunThePillOpensTheUsualDownloader) {
    app.MarkFirstRunCompleted();
    MyFrame* frame = NewFrame();
    int shown = 0;
    ModelWindowHooks hooks;
    // Both hooks are set so that a wrong choice is noticed: the first-run form fails the test as
    // soon as it is opened.
    hooks.firstRunDownloader = [&] {
        ADD_FAILURE() << "the first-run form";
        return std::string();
    };
    hooks.modelDownloader = [&] {
        ++shown;
        return std::string();
    };
    frame->SetModelWindowHooksForTesting(hooks);
    const std::string before = Transcript(frame);
    ClickPill(frame);
    EXPECT_EQ(shown, 1);
    // Comparing the whole transcript shows that a cancelled download leaves no notice at all.
    EXPECT_EQ(Transcript(frame), before);
    EXPECT_EQ(service->GetState(), MODEL_STATE_NONE);
}

TEST_F(ModelPillTest, ThePickerSwitchesBetweenFilesAndConnections) {
    cw_test::FakeLlamaControl fake;
    cw_test::OpenAiStandIn server;
    server.SetReply(Hello());
    StoreConnections(server);
    const std::string alpha = WriteModel("alpha-q4_k_m.gguf");
    const std::string beta = WriteModel("beta-q4_k_m.gguf");
    MyFrame* frame = NewFrame();
    // With a message in the history, the switching notices add that new messages in this chat will
    // use the model, which the texts below expect.
    frame->GetChatHistory()->AddUserMessage("earlier", "", {});

    // A local file for a conversation with messages.
    PickNext(frame, beta);
    frame->GetModelSwitcher()->OnModelPillClick();
    // The files, then the built-in OpenRouter connection's two models and the two stored ones.
    ASSERT_EQ(offered.size(), 6u);
    EXPECT_EQ(offered[0].text, "alpha-q4_k_m");
    EXPECT_EQ(offered[1].text, "beta-q4_k_m");
    EXPECT_FALSE(offered[1].separatorBefore);
    EXPECT_EQ(offered[2].text, "OpenRouter - Claude Sonnet 4.6");
    // The separator marks the start of the connections, so it is on the first entry after the
    // files and not on the one that follows.
    EXPECT_TRUE(offered[2].separatorBefore);
    EXPECT_FALSE(offered[3].separatorBefore);
    EXPECT_EQ(offered[4].text, "Test - GPT Test");
    EXPECT_EQ(offered[5].modelId, "remote:second/gpt-test");
    EXPECT_NE(Transcript(frame).find("Loading beta-q4_k_m... new messages in this chat will use it."),
              std::string::npos)
        << Transcript(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady(); }, 20000));
    PumpWindowsFor(50);
    EXPECT_EQ(service->GetCurrentModel(), beta);

    // The loaded one again: said once, then nothing.
    frame->GetModelSwitcher()->SelectModelForConversation(alpha);
    // The conversation now points at alpha while beta is still the loaded model. The first click
    // therefore changes the selection back and reports that beta is loaded; the second finds beta
    // both selected and loaded and stays silent, which gives a count of 1.
    PickNext(frame, beta);
    frame->GetModelSwitcher()->OnModelPillClick();
    frame->GetModelSwitcher()->OnModelPillClick();
    EXPECT_EQ(CountOf(Transcript(frame), "beta-q4_k_m is already loaded."), 1u) << Transcript(frame);
    ASSERT_EQ(fake.Launches().size(), 1u);

    // A connection: the local server stops, and both connections offering the id are checked.
    const int group = service->GetServer()->ProcessGroup();
    // The process group is read before the switch, since the controller no longer reports it once
    // the server has stopped. It is used below to check that the whole group has ended.
    PickNext(frame, "remote:test/gpt-test");
    frame->GetModelSwitcher()->OnModelPillClick();
    EXPECT_NE(Transcript(frame).find("GPT Test ready (local server: Test). New messages in this chat will use it."),
              std::string::npos)
        << Transcript(frame);
    EXPECT_EQ(service->GetCurrentModel(), "remote:test/gpt-test");
    EXPECT_EQ(app.LoadLastSelection(), "remote:test/gpt-test");
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 5000)) << "no llama-server left";
    // The picker is opened without choosing anything, only to record the entries and their check
    // marks after the switch.
    PickNext(frame, "");
    frame->GetModelSwitcher()->OnModelPillClick();
    ASSERT_EQ(offered.size(), 6u);
    EXPECT_FALSE(offered[0].checked);
    EXPECT_FALSE(offered[2].checked);
    // The mark follows the model id and not the connection, so both entries for "gpt-test" are
    // checked although only "test" is in use.
    EXPECT_TRUE(offered[4].checked);
    EXPECT_TRUE(offered[5].checked);

    // While a reply streams every switch is refused.
    frame->GetComposer()->SetBusy(true);
    // The busy state is set directly, so no reply has to be streaming for the refusals to be seen.
    const std::string refusal = "Can't switch models while a response is streaming. Stop the response first.";
    const size_t before = CountOf(Transcript(frame), refusal);
    frame->GetModelSwitcher()->OnModelPillClick();
    frame->GetModelSwitcher()->SwitchModel(alpha);
    frame->GetModelSwitcher()->SwitchModel("remote:second/gpt-test");
    // One refusal each for the pill click, the switch to a file and the switch to a connection, so
    // three more than before.
    EXPECT_EQ(CountOf(Transcript(frame), refusal), before + 3);
    frame->GetComposer()->SetBusy(false);
    EXPECT_EQ(service->GetCurrentModel(), "remote:test/gpt-test");
}

TEST_F(ModelPillTest, EjectWaitsForTheLoadAndKeepsTheSelection) {
    cw_test::FakeLlamaControl fake;
    // Keeps the model loading while the first eject is tried. No events are handled between the
    // switch and that eject.
    fake.Set("load_ms", "600");
    const std::string alpha = WriteModel("alpha-q4_k_m.gguf");
    MyFrame* frame = NewFrame();
    ModelSwitcher* switcher = frame->GetModelSwitcher();
    switcher->SwitchModel(alpha);
    std::string error;
    EXPECT_FALSE(switcher->EjectModel(error));
    EXPECT_EQ(error, "Can't eject while the model is loading. Try again when it's ready.");
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady(); }, 20000));
    const int group = service->GetServer()->ProcessGroup();
    EXPECT_TRUE(switcher->EjectModel(error));
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 5000));
    // Ejecting frees the server but keeps the chosen model, so the next message can load it again.
    EXPECT_EQ(switcher->Selection(), alpha);
    // With the server already gone, a second eject fails and gives its own reason instead of
    // reporting success.
    EXPECT_FALSE(switcher->EjectModel(error));
    EXPECT_EQ(error, "No local model is loaded.");
}

TEST_F(ModelPillTest, DeletingTheConversationsModelMovesThePillToTheLoadedOne) {
    cw_test::FakeLlamaControl fake;
    const std::string alpha = WriteModel("alpha-q4_k_m.gguf");
    const std::string beta = WriteModel("beta-q4_k_m.gguf");
    MyFrame* frame = NewFrame();
    ModelSwitcher* switcher = frame->GetModelSwitcher();
    switcher->SwitchModel(alpha);
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady(); }, 20000));
    // Only the conversation's selection changes; alpha stays loaded. This sets up the case where
    // the selected file can be deleted while another model is running.
    switcher->SelectModelForConversation(beta);
    ModelWindowHooks hooks;
    // Stands in for the manager window: the selected file is deleted while the manager is open,
    // and the repair follows once the hook has returned.
    hooks.modelManager = [&](const std::function<bool(std::string&)>&) { std::filesystem::remove(beta); };
    frame->SetModelWindowHooksForTesting(hooks);
    switcher->OnModelPillRightClick();
    EXPECT_NE(Transcript(frame).find("The selected model was deleted. Switched the model pill to alpha-q4_k_m."),
              std::string::npos)
        << Transcript(frame);
    EXPECT_EQ(switcher->Selection(), alpha);
    EXPECT_EQ(frame->GetModelLabel()->GetLabel().utf8_string(), ShortModelLabel(ModelDisplayNameFromPath(alpha)));

    // The eject action of the manager, then its notice above the reply.
    hooks.modelManager = [&](const std::function<bool(std::string&)>& eject) {
        // The manager is given the eject action as a callback. Calling it from inside the hook
        // matches a click on the dialog's Eject button while the window is open.
        std::string error;
        EXPECT_TRUE(eject(error)) << error;
    };
    frame->SetModelWindowHooksForTesting(hooks);
    switcher->OnModelPillRightClick();
    EXPECT_NE(Transcript(frame).find("Model unloaded. It reloads when you send your next message."),
              std::string::npos);
}

TEST_F(ModelPillTest, ALongNameIsCutToThePillWidthWithTheWholeNameAsTooltip) {
    const std::string name(120, 'x');
    const std::string path = WriteModel(name + "-q4_k_m.gguf");
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SelectModelForConversation(path);
    frame->GetModelSwitcher()->RefreshModelPill();
    wxStaticText* label = frame->GetModelLabel();
    // The limit is 360 device-independent pixels, scaled by FromDIP for the display. A name of 120
    // letters is far wider than that, so the label has to be shortened.
    EXPECT_LE(label->GetSize().GetWidth(), frame->FromDIP(360));
    EXPECT_LE(label->GetMinSize().GetWidth(), 360);
    ASSERT_TRUE(label->GetToolTip());
    EXPECT_EQ(label->GetToolTip()->GetTip().utf8_string(), ShortModelLabel(ModelDisplayNameFromPath(path)));
    // The tooltip has more than 100 characters, so it holds the long name and not the shortened
    // label.
    EXPECT_GT(label->GetToolTip()->GetTip().size(), 100u);
    ASSERT_TRUE(label->GetParent()->GetToolTip());
    // The panel around the label carries the same tooltip, so the full name also appears when the
    // pointer rests beside the text.
    EXPECT_EQ(label->GetParent()->GetToolTip()->GetTip(), label->GetToolTip()->GetTip());
}

} // namespace
