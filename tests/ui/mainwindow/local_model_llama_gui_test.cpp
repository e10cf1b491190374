// The local model's road through the real window and the real llama-server (label "llama"):
// settings that relaunch the loaded model, and agent mode at the default settings.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "agent/agent_loop.h"
#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_switcher.h"
#include "models/settings_result.h"
#include "runtime/llama_http.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "runtime/protocol_probe.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/real_llama.h"
#include "support/tiny_llama.h"
#include "support/window_fixture.h"
#include "tools/native_tools.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/slash_command_controller.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <csignal>

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

namespace {

using cw_test::PumpWindowsUntil;

using cw_test::CountOf;

// The tiny model's template with a filler of `repeats` two-token pieces in front of the
// tools when exactly one tool is offered: the protocol probe's smoke test alone gets a long
// prompt, so it holds the server's slot for a while (or does not fit its context at all).
std::string TemplateWithLongProbePrompt(int repeats) {
    std::string filler;
    for (int i = 0; i < repeats; ++i)
        filler += "~ ";
    std::string text = cw_test::TinyLlamaChatTemplate();
    const std::string anchor = "{%- for tool in tools -%}";
    text.insert(text.find(anchor), "{%- if tools | length == 1 -%}{{- '" + filler + "' -}}{%- endif -%}\n");
    return text;
}

// The tiny model's template, failing when exactly one tool is offered.
std::string TemplateRefusingOneTool() {
    std::string text = cw_test::TinyLlamaChatTemplate();
    const std::string anchor = "{%- for tool in tools -%}";
    text.insert(text.find(anchor),
                "{%- if tools | length == 1 -%}{{- raise_exception('one tool alone is not supported') -}}{%- "
                "endif -%}\n");
    return text;
}

// The smoke tests that reached the window: "Tool protocol detected" lines of probes that
// asked the model (not a verdict kept or cached).
size_t SmokeTestsReported(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("Tool protocol detected: "); at != std::string::npos;
         at = log.find("Tool protocol detected: ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find("(cache hit)") == std::string::npos && line.find("smoke test") != std::string::npos)
            ++n;
    }
    return n;
}

// The tiny model calls whichever tool its sampling gives, setup_connection too, whose setup
// dialog waits for a user that a test does not have: every modal dialog is cancelled, as a
// user who closes it would, and the call ends with its result.
class ModalDialogCloser : public wxTimer {
public:
    ModalDialogCloser() { Start(100); }
    void Notify() override {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }
    }
};

bool HasToolResult(const ChatHistory& history) {
    for (const ChatMessage& m : history.m_messages)
        if (m->has("tool_call_id")) return true;
    return false;
}

class LocalModelLlamaTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        std::string why;
        ASSERT_TRUE(cw_test::RealLlamaServerFound(why)) << why;
        service->GetServer()->SetStopGraceMs(5000);
        service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
        service->SetLocalServerThreadsForTesting(2);
    }
    std::string WriteModel(const std::string& name, const cw_test::TinyLlamaShape& shape) {
        const std::string path = GetDefaultModelsFolder() + "/" + name;
        std::string error;
        EXPECT_TRUE(cw_test::WriteTinyLlama(path, shape, error)) << error;
        return path;
    }
    // Waits until a launch after `generation` is ready and the window knows its protocol.
    bool ReadyAfter(MyFrame* frame, int generation, int ms = 60000) {
        return PumpWindowsUntil(
            [&] {
                return service->GetServer()->Generation() > generation && service->IsReady() &&
                       frame->GetLocalModel()->ToolProtocol() != 0;
            },
            ms);
    }
    // The n_ctx the running server reports at /props.
    int ServedContext() {
        std::string body;
        if (SendLlamaRequest(service->GetServer()->Address(), "GET", "/props", "", 5000, body) != 200) return -1;
        Poco::JSON::Parser parser;
        const auto props = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        return props->getObject("default_generation_settings")->getValue<int>("n_ctx");
    }
    static std::string AppLog() { return cw_test::Slurp(JoinPath(GetLogsFolder(), "coralwing.log")); }
    // The server's slot is busy with a request.
    bool SlotProcessing() {
        std::string body;
        try {
            if (SendLlamaRequest(service->GetServer()->Address(), "GET", "/slots", "", 2000, body) != 200)
                return false;
        } catch (...) {
            return false;
        }
        return body.find("\"is_processing\":true") != std::string::npos;
    }
    static std::string LastCommandLine() {
        const std::string log = cw_test::Slurp(JoinPath(GetLogsFolder(), "coralwing.log"));
        const size_t at = log.rfind("Command: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }
};

TEST_F(LocalModelLlamaTest, AContextOrKvCacheChangeRelaunchesTheLoadedModelWithTheNewOptions) {
    cw_test::TinyLlamaShape shape;
    shape.contextLength = 32768;
    const std::string model = WriteModel("tiny-chat.gguf", shape);
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(ServedContext(), 8192);

    SettingsResult context = cw_test::SettingsAsTheyAre(app);
    context.contextLengthChanged = true;
    context.contextLength = 16384;
    int generation = service->GetServer()->Generation();
    frame->GetSettings()->ApplySettingsResult(context);
    ASSERT_TRUE(ReadyAfter(frame, generation)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ModelPath(), model);
    EXPECT_EQ(ServedContext(), 16384);
    EXPECT_NE(LastCommandLine().find("-m \"" + model + "\""), std::string::npos) << LastCommandLine();
    EXPECT_NE(LastCommandLine().find("-c 16384"), std::string::npos) << LastCommandLine();
    EXPECT_NE(LastCommandLine().find("-ctk q8_0 -ctv q8_0"), std::string::npos) << LastCommandLine();

    SettingsResult kv = cw_test::SettingsAsTheyAre(app);
    kv.kvCacheChanged = true;
    kv.kvCacheQ8 = false;
    generation = service->GetServer()->Generation();
    frame->GetSettings()->ApplySettingsResult(kv);
    ASSERT_TRUE(ReadyAfter(frame, generation)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ModelPath(), model);
    EXPECT_EQ(ServedContext(), 16384);
    EXPECT_NE(LastCommandLine().find("-c 16384"), std::string::npos) << LastCommandLine();
    EXPECT_EQ(LastCommandLine().find("q8_0"), std::string::npos) << LastCommandLine();

    const std::string transcript = cw_test::TranscriptText(frame);
    EXPECT_EQ(transcript.find("Server error"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Reloading with 16k context, q8 KV cache"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Reloading with 16k context, f16 KV cache"), std::string::npos) << transcript;
}

// A reload that changes only the context or the KV cache keeps the model's tool-protocol
// verdict: the smoke test runs once per model file, not once per start of the server. Here
// the template cannot render one tool alone (the smoke test is refused), so the verdict is
// the text protocol, which the 30-day cache does not hold.
TEST_F(LocalModelLlamaTest, AContextOrKvCacheReloadAsksTheModelForItsToolProtocolOnce) {
    ForgetToolProtocolVerdictsForTesting();
    cw_test::TinyLlamaShape shape;
    shape.contextLength = 32768;
    shape.chatTemplate = TemplateRefusingOneTool();
    const std::string model = WriteModel("tiny-probe-once.gguf", shape);
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(SmokeTestsReported(AppLog()), 1u) << AppLog();
    const int verdict = frame->GetLocalModel()->ToolProtocol();

    for (int step = 0; step < 2; ++step) {
        SettingsResult change = cw_test::SettingsAsTheyAre(app);
        if (step == 0) {
            change.contextLengthChanged = true;
            change.contextLength = 16384;
        } else {
            change.kvCacheChanged = true;
            change.kvCacheQ8 = !app.kv_cache_q8;
        }
        const int generation = service->GetServer()->Generation();
        frame->GetSettings()->ApplySettingsResult(change);
        ASSERT_TRUE(ReadyAfter(frame, generation)) << cw_test::TranscriptText(frame);
        EXPECT_EQ(frame->GetLocalModel()->ToolProtocol(), verdict);
    }
    EXPECT_EQ(ServedContext(), 16384);
    EXPECT_EQ(SmokeTestsReported(AppLog()), 1u) << AppLog();
    EXPECT_FALSE(ProtocolProbeRunning());
}

// The probe never keeps a user waiting: a message sent while its smoke test holds the
// server's only slot is answered, and the probe has ended (its request aborted, so the
// server freed the slot) rather than run to its end first.
TEST_F(LocalModelLlamaTest, AMessageSentWhileTheProbeHoldsTheSlotIsAnsweredFirst) {
    ForgetToolProtocolVerdictsForTesting();
    cw_test::TinyLlamaShape shape;
    shape.embedding = 256;
    shape.heads = 4;
    shape.layers = 4;
    shape.feedForward = 512;
    shape.chatTemplate = TemplateWithLongProbePrompt(3000); // some 6k tokens: a long prefill
    const std::string model = WriteModel("tiny-slow-probe.gguf", shape);
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady(); }, 60000))
        << cw_test::TranscriptText(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return SlotProcessing(); }, 30000)) << "the smoke test never started";
    ASSERT_TRUE(ProtocolProbeRunning());

    if (frame->AgentMode())
        frame->GetComposer()->OnAgentToggle();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 120000)) << cw_test::TranscriptText(frame);
    const std::string logAtReply = AppLog();
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), cw_test::kTinyLlamaReply)
        << cw_test::TranscriptText(frame);
    // The smoke test did not run to its end before the reply: it was cancelled.
    EXPECT_EQ(logAtReply.find("smoke test: native tool_calls confirmed"), std::string::npos) << logAtReply;
    ASSERT_TRUE(PumpWindowsUntil([&] { return !ProtocolProbeRunning(); }, 10000));
    EXPECT_NE(AppLog().find("smoke test cancelled: a chat request was sent to the server"), std::string::npos)
        << AppLog();
    EXPECT_EQ(frame->GetLocalModel()->ToolProtocol(), 1) << "the text protocol for this run; nothing kept";
    EXPECT_EQ(KnownToolProtocol(model, "", true), 0);
}

// Agent mode at the default context: the instructions and tools of a real tokenizer's size
// (the tiny model learns its merges from them) do not fit 8k, so the model reloads once with
// the smallest setting that fits, says so in one line, and the turn reaches the model.
TEST_F(LocalModelLlamaTest, AnAgentTurnAtTheDefaultContextReloadsOnceWithAContextThatFits) {
    // The context road is the same with either cache; the tiny model's prefill of some 19k
    // tokens takes three times as long with the 8-bit one on a CPU.
    app.kv_cache_q8 = false;
    ASSERT_EQ(app.context_length, 8192);
    ChatHistory scratch;
    ConversationWorkFolders folders;
    cw_test::TinyLlamaShape shape;
    shape.contextLength = 32768;
    shape.mergeCorpus = BuildAgentSystemPromptFor(scratch, folders, true, 2, "", "") + GetNativeToolsJson();
    const std::string model = WriteModel("tiny-agent.gguf", shape);
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ServedContextTokens(), 8192);
    EXPECT_EQ(service->GetServer()->TrainingContextTokens(), 32768);
    const int generation = service->GetServer()->Generation();

    if (!frame->AgentMode()) frame->GetComposer()->OnAgentToggle();
    ModalDialogCloser closer;
    frame->GetInput()->SetValue("What is in my workspace?");
    frame->GetSend()->OnSend();
    // The model answers with a tool call, which the loop runs: the turn reached the model. A
    // call that waits for approval is denied, as a user may, and ends with its result too.
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            if (frame->GetAgentLoop()->IsApprovalPending())
                frame->GetSlashCommands()->ResolveApproval(false, false);
            return HasToolResult(*frame->GetChatHistory()) || !frame->IsBusy();
        },
        240000))
        << cw_test::TranscriptText(frame);
    frame->GetSend()->OnStop();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 30000));

    const std::string transcript = cw_test::TranscriptText(frame);
    EXPECT_TRUE(HasToolResult(*frame->GetChatHistory())) << transcript;
    EXPECT_GT(service->GetServer()->Generation(), generation);
    EXPECT_EQ(service->GetServer()->ModelPath(), model);
    EXPECT_EQ(service->GetServer()->ServedContextTokens(), 32768);
    EXPECT_EQ(app.context_length, 32768) << "the setting says what the server has";
    EXPECT_EQ(CountOf(transcript, "more than the model's 8k context: reloading it with 32k context"), 1u) << transcript;
    EXPECT_EQ(CountOf(transcript, "tiny-agent ready."), 1u) << "the reload says it once: " << transcript;
    for (const char* raw : {"API Error", "exceed", "{\"error\"", "Server error"})
        EXPECT_EQ(transcript.find(raw), std::string::npos) << raw << " in " << transcript;
    EXPECT_GT(frame->GetContextStats()->LastReplyStats().promptTokens, 8192);
    EXPECT_NE(frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string().find("/32.8k"),
              std::string::npos)
        << frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string();
}

// Another program holds the server's own port: the real server moves to a free one, and the
// reload of an agent turn that does not fit the default context serves on a free port again
// instead of failing to bind the held one; the settings name the port served.
TEST_F(LocalModelLlamaTest, AnAgentReloadAfterAPortMoveIsServedAndTheSettingsNameThePortServed) {
    cw_test::PortSquatter web(0, false, true);
    ASSERT_TRUE(web.Started());
    service->SetLocalServerPortForTesting(web.Port()); // the server's own port, held
    app.kv_cache_q8 = false;
    ChatHistory scratch;
    ConversationWorkFolders folders;
    cw_test::TinyLlamaShape shape;
    shape.contextLength = 32768;
    shape.mergeCorpus = BuildAgentSystemPromptFor(scratch, folders, true, 2, "", "") + GetNativeToolsJson();
    const std::string model = WriteModel("tiny-agent.gguf", shape);
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    EXPECT_NE(service->GetServer()->Port(), web.Port());
    const int generation = service->GetServer()->Generation();

    if (!frame->AgentMode())
        frame->GetComposer()->OnAgentToggle();
    ModalDialogCloser closer;
    frame->GetInput()->SetValue("What is in my workspace?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            if (frame->GetAgentLoop()->IsApprovalPending())
                frame->GetSlashCommands()->ResolveApproval(false, false);
            return HasToolResult(*frame->GetChatHistory()) || !frame->IsBusy();
        },
        240000))
        << cw_test::TranscriptText(frame);
    frame->GetSend()->OnStop();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 30000));

    const std::string transcript = cw_test::TranscriptText(frame);
    EXPECT_TRUE(HasToolResult(*frame->GetChatHistory())) << "the turn reached the model: " << transcript;
    EXPECT_GT(service->GetServer()->Generation(), generation);
    EXPECT_EQ(service->GetServer()->ServedContextTokens(), 32768);
    EXPECT_NE(service->GetServer()->Port(), web.Port());
    EXPECT_EQ(transcript.find("Server error"), std::string::npos) << transcript;
    const std::string served = "http://127.0.0.1:" + std::to_string(service->GetServer()->Port());
    EXPECT_EQ(app.api_base_url, served);
    const std::string settings = cw_test::Slurp(GetSettingsFilePath());
    EXPECT_NE(settings.find("ApiBaseUrl=" + served + "\n"), std::string::npos) << settings;
}

// A model trained for 8k: the server caps a larger setting (the meter shows what it has),
// and an agent request that cannot fit gets one sentence and what to do, no server JSON.
TEST_F(LocalModelLlamaTest, AnOverflowNoSettingCanHoldIsOneSentenceWithWhatToDo) {
    app.context_length = 16384;
    const std::string model = WriteModel("tiny-8k.gguf", {});
    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ServedContextTokens(), 8192);
    EXPECT_EQ(frame->GetModelSwitcher()->ContextLengthForTarget(), 8192);
    EXPECT_NE(frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string().find("/8.2k"),
              std::string::npos)
        << frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string();
    const int generation = service->GetServer()->Generation();

    if (!frame->AgentMode()) frame->GetComposer()->OnAgentToggle();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 60000)) << cw_test::TranscriptText(frame);

    const std::string transcript = cw_test::TranscriptText(frame);
    EXPECT_NE(transcript.find("This request is too long for the model: it needs about "), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("tokens, and the model's context holds 8k. This model was trained for 8k tokens of "
                              "context, so no setting makes room for it: turn agent mode off for this chat, or "
                              "choose a model with a longer context."),
              std::string::npos)
        << transcript;
    for (const char* raw : {"API Error", "exceed_context", "{\"error\"", "The model request failed"})
        EXPECT_EQ(transcript.find(raw), std::string::npos) << raw << " in " << transcript;
    EXPECT_EQ(service->GetServer()->Generation(), generation) << "nothing to reload into";
    EXPECT_EQ(app.context_length, 16384);
}

// The real server killed while it works on a message, then killed while idle: each time it
// is started again with the same model and options, and the next message is answered.
TEST_F(LocalModelLlamaTest, AServerKilledMidReplyOrIdleComesBackAndTheNextMessageIsAnswered) {
    cw_test::TinyLlamaShape shape;
    shape.embedding = 256; // a prefill of some thousand tokens takes a while
    shape.heads = 4;
    shape.layers = 4;
    shape.feedForward = 512;
    const std::string model = WriteModel("tiny-restart.gguf", shape);
    MyFrame* frame = NewFrame();
    if (frame->AgentMode())
        frame->GetComposer()->OnAgentToggle();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(ReadyAfter(frame, 0)) << cw_test::TranscriptText(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return !ProtocolProbeRunning(); }, 60000));
    const std::string firstLaunch = LastCommandLine();

    const char* const words[] = {"heron", "tide", "marsh", "lantern", "copper", "willow", "granite", "ember"};
    std::string longMessage;
    for (int i = 0; longMessage.size() < 5000; ++i)
        longMessage +=
            std::string(words[i % 8]) + " " + std::to_string(i * 37 % 1000) + (i % 11 == 10 ? ".\n" : " ");
    for (const bool midReply : {true, false}) {
        SCOPED_TRACE(midReply ? "mid-reply" : "idle");
        const int generation = service->GetServer()->Generation();
        if (midReply) {
            frame->GetInput()->SetValue(longMessage);
            frame->GetSend()->OnSend();
            ASSERT_TRUE(PumpWindowsUntil([&] { return SlotProcessing(); }, 30000))
                << "the request never started";
            ASSERT_TRUE(frame->IsBusy());
        }
        ::kill(-service->GetServer()->ProcessGroup(), SIGKILL);
        ASSERT_TRUE(ReadyAfter(frame, generation)) << cw_test::TranscriptText(frame);
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 30000));
        EXPECT_EQ(LastCommandLine().substr(LastCommandLine().find(" -m ")),
                  firstLaunch.substr(firstLaunch.find(" -m ")))
            << "the same model and options";

        const size_t messages = frame->GetChatHistory()->m_messages.size();
        frame->GetInput()->SetValue("message after server kill");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(PumpWindowsUntil(
            [&] { return !frame->IsBusy() && !frame->GetLocalModel()->IsPromptQueued(); }, 60000))
            << cw_test::TranscriptText(frame);
        EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), messages + 2) << cw_test::TranscriptText(frame);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), cw_test::kTinyLlamaReply)
            << cw_test::TranscriptText(frame);
    }
    const std::string transcript = cw_test::TranscriptText(frame);
    EXPECT_EQ(CountOf(transcript,
                      "llama-server exited (code 137) while serving the model. Starting tiny-restart again"),
              2u)
        << transcript;
    EXPECT_EQ(transcript.find("Server error"), std::string::npos) << transcript;
}

} // namespace
