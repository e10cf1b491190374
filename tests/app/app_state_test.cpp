#include "app/app_state.h"

#include "app/app_folders.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string SettingsFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Coralwing.conf"; }

void WriteSettingsFile(const std::string& text) {
    CloseSettingsConfig(); // the next open reads the new contents
    std::ofstream(SettingsFile()) << text;
}

std::string ReadSettingsFile() {
    std::ifstream in(SettingsFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(AppStateSettings, DefaultsWithoutAFile) {
    AppState state;
    state.LoadSettings();
    EXPECT_EQ(state.model, "");
    EXPECT_EQ(state.api_base_url, "http://127.0.0.1:8384");
    EXPECT_EQ(state.theme.name, "nord");
    EXPECT_EQ(state.context_length, 8192);
    EXPECT_EQ(state.chat_font_size, 15);
    EXPECT_EQ(state.agent_max_tool_steps, 40);
    EXPECT_TRUE(state.context_meter_on);
    EXPECT_TRUE(state.active_target.is_local);
    EXPECT_EQ(state.active_target.base_url, "http://127.0.0.1:8384");
}

TEST(AppStateSettings, NumbersAreClampedOrIgnored) {
    const struct {
        const char* key;
        const char* stored;
        int expected;
        int AppState::*field;
    } cases[] = {
        {"ContextLength", "1000", 4096, &AppState::context_length},
        {"ContextLength", "500000", 262144, &AppState::context_length},
        {"ContextLength", "0", 8192, &AppState::context_length},
        {"ContextLength", "-5", 8192, &AppState::context_length},
        {"ContextLength", "lots", 8192, &AppState::context_length},
        {"ChatFontSize", "30", 24, &AppState::chat_font_size},
        {"ChatFontSize", "12", 12, &AppState::chat_font_size},
        {"AgentMaxToolSteps", "12", 40, &AppState::agent_max_tool_steps},
        {"AgentMaxToolSteps", "13", 13, &AppState::agent_max_tool_steps},
        {"AgentMaxToolSteps", "100", 60, &AppState::agent_max_tool_steps},
        {"AgentMaxToolSteps", "2", 4, &AppState::agent_max_tool_steps},
    };
    for (const auto& c : cases) {
        WriteSettingsFile(std::string(c.key) + "=" + c.stored + "\n");
        AppState state;
        state.LoadSettings();
        EXPECT_EQ(state.*c.field, c.expected) << c.key << "=" << c.stored;
    }
}

TEST(AppStateSettings, StringsFlagsAndEmptyAddress) {
    WriteSettingsFile("Model=/m/q $HOME.gguf\nApiBaseUrl=\nTheme=dracula\nKvCacheQ8=0\nAgentDefaultOn=1\n");
    AppState state;
    state.LoadSettings();
    EXPECT_EQ(state.model, "/m/q $HOME.gguf");
    EXPECT_EQ(state.api_base_url, "http://127.0.0.1:8384");
    EXPECT_EQ(state.theme.name, "dracula");
    EXPECT_FALSE(state.kv_cache_q8);
    EXPECT_TRUE(state.agent_default_on);
    EXPECT_EQ(state.active_target.model, "/m/q $HOME.gguf");
}

TEST(AppStateSettings, SaveWritesTheElevenKeysInOrderWithoutAPassword) {
    AppState state;
    state.model = "qwen";
    state.api_base_url = "https://ana:hunter2@llm.example.com:8443";
    state.context_length = 16384;
    state.SaveSettings();
    const std::string text = ReadSettingsFile();
    const char* keys[] = {"Model=qwen", "ApiBaseUrl=https://ana:***@llm.example.com:8443", "Theme=nord",
                          "ContextLength=16384", "ChatFontSize=15", "AgentDefaultOn=0", "ContextMeterOn=1",
                          "ContextHudOpen=0", "KvCacheQ8=1", "MtpEnabled=1", "AgentMaxToolSteps=40"};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(state.api_base_url, "https://ana:hunter2@llm.example.com:8443"); // memory keeps it
}

TEST(AppStateSettings, SettersSaveOnlyOnChange) {
    AppState state;
    state.SetChatFontSize(8);
    EXPECT_EQ(state.chat_font_size, 10);
    EXPECT_NE(ReadSettingsFile().find("ChatFontSize=10"), std::string::npos);

    std::filesystem::remove(SettingsFile());
    state.SetChatFontSize(4); // clamps to 10, which it already is
    state.SetTheme("nord");   // the current theme
    CloseSettingsConfig();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    state.SetTheme("no-such-theme");
    EXPECT_EQ(state.theme.name, "dark");
    EXPECT_NE(ReadSettingsFile().find("Theme=dark"), std::string::npos);

    ChatTarget remote;
    remote.base_url = "https://api.example.com";
    remote.is_local = false;
    remote.model = "gpt";
    state.SetActiveTarget(remote);
    EXPECT_EQ(state.api_base_url, "https://api.example.com");
    EXPECT_FALSE(state.active_target.is_local);
    state.SetModel("other");
    EXPECT_EQ(state.active_target.model, "other");
    EXPECT_FALSE(state.active_target.is_local); // the rest of the target stays
    state.SetApiBaseUrl("http://127.0.0.1:9000");
    EXPECT_TRUE(state.active_target.is_local); // a new address means a local target
    EXPECT_EQ(state.active_target.model, "other");

    bool modelChanged = true, apiChanged = true;
    EXPECT_FALSE(state.UpdateModelAndApi("other", "http://127.0.0.1:9000", &modelChanged, &apiChanged));
    EXPECT_FALSE(modelChanged);
    EXPECT_FALSE(apiChanged);
    EXPECT_TRUE(state.UpdateModelAndApi("m2", "http://127.0.0.1:9000", &modelChanged, &apiChanged));
    EXPECT_TRUE(modelChanged);
    EXPECT_FALSE(apiChanged);
    EXPECT_NE(ReadSettingsFile().find("Model=m2"), std::string::npos);
}

TEST(AppStateSettings, SmallKeysWithoutFields) {
    AppState state;
    EXPECT_TRUE(state.IsFirstRun());
    state.MarkFirstRunCompleted();
    EXPECT_FALSE(state.IsFirstRun());

    EXPECT_EQ(state.LoadLastSelection(), "");
    state.SaveLastSelection("endpoint:openrouter/model x");
    EXPECT_EQ(state.LoadLastSelection(), "endpoint:openrouter/model x");

    WriteSettingsFile("CollapsedProjects=alpha,,beta,\n");
    EXPECT_EQ(state.LoadCollapsedProjects(), (std::vector<std::string> {"alpha", "beta"}));
    state.SaveCollapsedProjects({"a b", "c"});
    EXPECT_EQ(state.LoadCollapsedProjects(), (std::vector<std::string> {"a b", "c"}));
    state.SaveCollapsedProjects({});
    EXPECT_TRUE(state.LoadCollapsedProjects().empty());

    state.SaveInputAreaHeight(120);
    EXPECT_NE(ReadSettingsFile().find("InputAreaHeight=120"), std::string::npos);
}

TEST(AppStateInitialize, ExistingLocalModelsSkipOnboarding) {
    {
        AppState empty;
        ASSERT_TRUE(empty.Initialize());
        EXPECT_NE(empty.logger, nullptr);
        EXPECT_TRUE(empty.IsFirstRun()); // no models yet
    }
    std::ofstream(GetDefaultModelsFolder() + "/tiny.gguf") << "GGUF";
    AppState state;
    ASSERT_TRUE(state.Initialize());
    EXPECT_FALSE(state.IsFirstRun());
}

TEST(AppStateInitialize, StoresAreCreatedOnceOnFirstUse) {
    AppState state;
    auto* secrets = state.GetSecretsStore();
    ASSERT_NE(secrets, nullptr);
    EXPECT_EQ(state.GetSecretsStore(), secrets);
    auto* endpoints = state.GetEndpointStore();
    ASSERT_NE(endpoints, nullptr);
    EXPECT_EQ(state.GetEndpointStore(), endpoints);
}
