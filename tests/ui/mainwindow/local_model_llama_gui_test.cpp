// The local model's road through the real window and the real llama-server (label "llama"):
// settings that relaunch the loaded model, and agent mode at the default settings.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "models/model_switcher.h"
#include "models/settings_result.h"
#include "runtime/llama_http.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/real_llama.h"
#include "support/tiny_llama.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

namespace {

using cw_test::PumpWindowsUntil;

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
                       frame->ToolProtocol() != 0;
            },
            ms);
    }
    // The settings as they are, so a test changes only what it names.
    SettingsResult Unchanged() const {
        SettingsResult r;
        r.contextLength = app.context_length;
        r.kvCacheQ8 = app.kv_cache_q8;
        r.mtpEnabled = app.mtp_enabled;
        r.fontSize = app.chat_font_size;
        r.agentDefaultOn = app.agent_default_on;
        r.contextMeterOn = app.context_meter_on;
        r.themeId = app.theme.name;
        return r;
    }
    // The n_ctx the running server reports at /props.
    int ServedContext() {
        std::string body;
        if (SendLlamaRequest(service->GetServer()->Address(), "GET", "/props", "", 5000, body) != 200) return -1;
        Poco::JSON::Parser parser;
        const auto props = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        return props->getObject("default_generation_settings")->getValue<int>("n_ctx");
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

    SettingsResult context = Unchanged();
    context.contextLengthChanged = true;
    context.contextLength = 16384;
    int generation = service->GetServer()->Generation();
    frame->ApplySettingsResult(context);
    ASSERT_TRUE(ReadyAfter(frame, generation)) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ModelPath(), model);
    EXPECT_EQ(ServedContext(), 16384);
    EXPECT_NE(LastCommandLine().find("-m \"" + model + "\""), std::string::npos) << LastCommandLine();
    EXPECT_NE(LastCommandLine().find("-c 16384"), std::string::npos) << LastCommandLine();
    EXPECT_NE(LastCommandLine().find("-ctk q8_0 -ctv q8_0"), std::string::npos) << LastCommandLine();

    SettingsResult kv = Unchanged();
    kv.kvCacheChanged = true;
    kv.kvCacheQ8 = false;
    generation = service->GetServer()->Generation();
    frame->ApplySettingsResult(kv);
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

} // namespace
