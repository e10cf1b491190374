#include "connections/endpoint_store.h"

#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/secrets_store.h"
#include "connections/user_protection.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/chat_target.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using cw_test::Slurp;
using cw_test::Spit;

class EndpointStoreTest : public ::testing::Test {
protected:
    void SetUp() override { cw_chatgpt::AuthService::Instance().ResetForTesting(); }
    void TearDown() override { cw_chatgpt::AuthService::Instance().ResetForTesting(); }
    wxLogNull m_quiet;
};

// Every file under the folder whose bytes hold the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && Slurp(entry.path().string()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

EndpointStore::Endpoint EndpointWithSecrets() {
    EndpointStore::Endpoint ep;
    ep.id = "corp";
    ep.display_name = "Corp gateway";
    ep.base_url = "https://ana:pw-SECRET@llm.corp.example/v1";
    ep.auth_scheme = EndpointStore::AuthScheme::None;
    // Values are kept byte for byte: blanks and quotes included.
    ep.extra_headers = {{"HTTP-Referer", "https://coralwing.example"},
                        {"X-Api-Token", " tok-SECRET \"q\" "},
                        {"X-Title", "Coralwing"}};
    return ep;
}

TEST_F(EndpointStoreTest, NoFileGivesTheBuiltInEndpointAndStillLoadsSignIns) {
    EndpointStore store;
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.Endpoints().size(), 1u);
    const auto& ep = store.Endpoints()[0];
    EXPECT_EQ(ep.id, "openrouter");
    EXPECT_EQ(ep.display_name, "OpenRouter");
    EXPECT_EQ(ep.base_url.rfind("https://", 0), 0u);
    EXPECT_EQ(ep.base_url.substr(ep.base_url.size() - 4), "/api");
    EXPECT_EQ(ep.secret_provider, "openrouter");
    ASSERT_EQ(ep.extra_headers.size(), 2u);
    EXPECT_EQ(ep.extra_headers[0].first, "HTTP-Referer");
    EXPECT_EQ(ep.extra_headers[1], (std::pair<std::string, std::string>{"X-Title", "Coralwing"}));
    ASSERT_EQ(ep.models.size(), 2u);
    EXPECT_EQ(ep.models[0].id, "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(ep.models[1].display_name, "GPT-4o mini");
    EXPECT_FALSE(fs::exists(EndpointStore::FilePath()));

    const auto impl = cw_chatgpt::AuthService::Instance().ImplForTesting();
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->accounts_path, ConnectionsDataDir() + "/chatgpt_accounts.json");

    Spit(EndpointStore::FilePath(), "{}");
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(store.Endpoints().empty());
    Spit(EndpointStore::FilePath(), "");
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.Endpoints().size(), 1u);
}

TEST_F(EndpointStoreTest, SaveAndLoadKeepEveryFieldAndOmitDefaults) {
    SecretsStore keys; // the headers' values go there
    keys.Load();
    EndpointStore store;
    store.SetSecretsStore(&keys);
    store.Load();
    EndpointStore::Endpoint ep;
    ep.id = "local";
    ep.display_name = "Local box";
    ep.base_url = "http://127.0.0.1:8080";
    ep.chat_path = "/chat";
    ep.auth_scheme = EndpointStore::AuthScheme::None;
    ep.secret_provider = "prov";
    ep.secret_key = "k";
    ep.protocol = 1;
    ep.extra_headers = {{"X-B", "1"}, {"X-A", "2"}, {"X-B", "3"}, {"", "dropped"}};
    ep.reasoning_dialect = "template";
    ep.chatgpt_account = "acct";
    EndpointStore::Model m1{.id = "m1",
                            .display_name = "Model One",
                            .image_output = true,
                            .no_tools = true,
                            .show_in_picker = false,
                            .context_limit = 8192};
    EndpointStore::Model m2{.id = "m2", .display_name = "m2"};
    ep.models = {m1, m2};
    store.Upsert(ep);
    EndpointStore::Endpoint plain;
    plain.id = "plain";
    store.Upsert(plain);
    ASSERT_TRUE(store.Save());

    const std::string text = Slurp(EndpointStore::FilePath());
    const size_t plainAt = text.find("\"id\": \"plain\"");
    ASSERT_NE(plainAt, std::string::npos) << text;
    const std::string plainText = text.substr(plainAt);
    for (const char* absent : {"reasoning_dialect", "chatgpt_account", "extra_headers", "image_output",
                               "context_limit"})
        EXPECT_EQ(plainText.find(absent), std::string::npos) << absent;
    EXPECT_NE(plainText.find("\"models\""), std::string::npos);

    EndpointStore again;
    again.SetSecretsStore(&keys);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Endpoints().size(), 3u);
    const auto* got = again.Find("local");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->display_name, "Local box");
    EXPECT_EQ(got->chat_path, "/chat");
    EXPECT_EQ(got->auth_scheme, EndpointStore::AuthScheme::None);
    EXPECT_EQ(got->secret_provider, "prov");
    EXPECT_EQ(got->secret_key, "k");
    EXPECT_EQ(got->protocol, 1);
    EXPECT_EQ(got->reasoning_dialect, "template");
    EXPECT_EQ(got->chatgpt_account, "acct");
    const std::vector<std::pair<std::string, std::string>> headers{{"X-A", "2"}, {"X-B", "3"}};
    EXPECT_EQ(got->extra_headers, headers);
    ASSERT_EQ(got->models.size(), 2u);
    EXPECT_TRUE(got->models[0].image_output);
    EXPECT_TRUE(got->models[0].no_tools);
    EXPECT_FALSE(got->models[0].show_in_picker);
    EXPECT_EQ(got->models[0].context_limit, 8192);
    EXPECT_TRUE(got->models[1].show_in_picker);
    const auto* p = again.Find("plain");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->auth_scheme, EndpointStore::AuthScheme::Bearer);
    EXPECT_EQ(p->chat_path, "/v1/chat/completions");
}

TEST_F(EndpointStoreTest, ReadingRulesForValues) {
    Spit(EndpointStore::FilePath(), R"({"endpoints":[
        {"id":"a","auth_scheme":"Bearer","protocol":"XML","models":[
            {"id":"c1","context_limit":1024},{"id":"c2","context_limit":5000000},
            {"id":"c3","context_limit":4096},{"id":"c4","context_limit":"2097152"},
            {"display_name":"no id"},"not an object",{"id":""}],
         "extra_headers":"not an object"},
        {"id":"b","auth_scheme":"basic","protocol":"xml","models":"nope","display_name":42},
        {"display_name":"no id"},
        {"id":"a","display_name":"duplicate"}]})");
    EndpointStore store;
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.Endpoints().size(), 3u);
    const auto* a = store.Find("a");
    EXPECT_EQ(a->display_name, "a");
    EXPECT_EQ(a->secret_provider, "a");
    EXPECT_EQ(a->auth_scheme, EndpointStore::AuthScheme::Bearer);
    EXPECT_EQ(a->protocol, 2);
    ASSERT_EQ(a->models.size(), 4u);
    EXPECT_EQ(a->models[0].context_limit, 0);
    EXPECT_EQ(a->models[1].context_limit, 0);
    EXPECT_EQ(a->models[2].context_limit, 4096);
    EXPECT_EQ(a->models[3].context_limit, 2097152);
    EXPECT_EQ(a->models[0].display_name, "c1");
    EXPECT_TRUE(a->extra_headers.empty());
    const auto* b = store.Find("b");
    EXPECT_EQ(b->auth_scheme, EndpointStore::AuthScheme::Bearer);
    EXPECT_EQ(b->protocol, 1);
    EXPECT_EQ(b->display_name, "42");

    EndpointStore::Endpoint replacement;
    replacement.id = "a";
    replacement.display_name = "replaced";
    store.Upsert(replacement);
    EXPECT_EQ(store.Endpoints()[0].display_name, "replaced");
    EXPECT_EQ(store.Endpoints()[2].display_name, "duplicate");
    store.Remove("a");
    ASSERT_EQ(store.Endpoints().size(), 1u);
    EXPECT_EQ(store.Endpoints()[0].id, "b");
}

TEST_F(EndpointStoreTest, UnreadableFilesAreBackedUpAndBlockSaving) {
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"{oops", "endpoints.json could not be parsed ("},
        {"\"text\"", "endpoints.json is not a JSON object"},
        {R"({"endpoints":{}})", "endpoints.json has a malformed \"endpoints\" list"},
        {R"({"endpoints":[1]})", "endpoints.json has a malformed connection entry"},
        {R"({"endpoints":[{"id":"x","display_name":null}]})", "endpoints.json could not be parsed ("},
        {R"({"endpoints":[{"id":"x","models":[{"id":"m","context_limit":"lots"}]}]})",
         "endpoints.json could not be parsed ("},
    };
    for (const auto& c : cases) {
        Spit(EndpointStore::FilePath(), c.content);
        EndpointStore store;
        EXPECT_FALSE(store.Load()) << c.content;
        EXPECT_EQ(store.GetLoadError().rfind(c.message, 0), 0u) << store.GetLoadError();
        EXPECT_TRUE(store.IsSaveBlocked());
        ASSERT_EQ(store.Endpoints().size(), 1u);
        EXPECT_EQ(store.Endpoints()[0].id, "openrouter");
        EXPECT_EQ(Slurp(store.GetBackupPath()), c.content);
        EXPECT_NE(store.GetBackupPath().find("endpoints.json.unreadable-"), std::string::npos);
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(Slurp(EndpointStore::FilePath()), c.content);
        store.StartFresh();
        EXPECT_TRUE(store.Save());
        EXPECT_NE(Slurp(EndpointStore::FilePath()), c.content);
    }
}

TEST_F(EndpointStoreTest, ZeroByteFileWithLeftoverTemporaryIsUnreadable) {
    Spit(EndpointStore::FilePath(), "");
    Spit(EndpointStore::FilePath() + ".tmp", R"({"endpoints":[)");
    EndpointStore store;
    EXPECT_FALSE(store.Load());
    EXPECT_TRUE(store.IsSaveBlocked());
    EXPECT_FALSE(store.GetBackupPath().empty());
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(Slurp(EndpointStore::FilePath() + ".tmp"), R"({"endpoints":[)");
}

} // namespace

namespace {

// The two stores of one process, loaded as the application state loads them.
struct Stores {
    Stores() {
        keysLoaded = keys.Load();
        endpoints.SetSecretsStore(&keys);
        loaded = endpoints.Load();
    }
    SecretsStore keys;
    EndpointStore endpoints;
    bool keysLoaded = false;
    bool loaded = false;
};

TEST_F(EndpointStoreTest, SecretsOfAConnectionLiveInTheKeyStore) {
    {
        Stores first;
        ASSERT_TRUE(first.loaded);
        first.endpoints.Upsert(EndpointWithSecrets());
        ASSERT_TRUE(first.endpoints.Save());
    }
    const std::string text = Slurp(EndpointStore::FilePath());
    for (const char* secret : {"pw-SECRET", "tok-SECRET", "ana:"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("\"base_url\": \"https://llm.corp.example/v1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"X-Title\": \"Coralwing\""), std::string::npos) << text; // not a secret
    for (const char* secret : {"pw-SECRET", "tok-SECRET"})
        EXPECT_TRUE(FilesHolding(GetDataDir(), secret).empty()) << secret;

    {
        // A new process finds every value again.
        Stores again;
        ASSERT_TRUE(again.loaded);
        const auto* got = again.endpoints.Find("corp");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->base_url, EndpointWithSecrets().base_url);
        EXPECT_EQ(got->extra_headers, EndpointWithSecrets().extra_headers);
        // Nor do they show among the service keys or reach a skill's environment.
        EXPECT_TRUE(again.keys.ListEntries().empty());
        EXPECT_TRUE(again.keys.BuildEnvInjectionSnapshot().empty());
        // A removed connection takes its secrets along.
        again.endpoints.Remove("corp");
        ASSERT_TRUE(again.endpoints.Save());
    }
    Stores third;
    SecretsStore::StoredValue value;
    EXPECT_FALSE(third.keys.GetStored("endpoint:corp", "url_userinfo", &value));
    EXPECT_FALSE(third.keys.GetStored("endpoint:corp", "header:X-Api-Token", &value));
}

TEST_F(EndpointStoreTest, SecretsInAnOldFileMoveToTheKeyStoreOnLoad) {
    Spit(EndpointStore::FilePath(), R"({"version":1,"endpoints":[{"id":"corp","display_name":"Corp gateway",
        "base_url":"https://ana:pw-SECRET@llm.corp.example/v1","auth_scheme":"none",
        "extra_headers":{"HTTP-Referer":"https://coralwing.example","X-Api-Token":" tok-SECRET \"q\" ",
        "X-Title":"Coralwing"},"models":[{"id":"m"}]},
        {"id":"bare","base_url":"https://sk-live-SECRET@host.example/v1","models":[]}]})");
    for (int process = 0; process < 2; ++process) {
        Stores stores;
        ASSERT_TRUE(stores.loaded);
        const auto* got = stores.endpoints.Find("corp");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->base_url, EndpointWithSecrets().base_url);
        EXPECT_EQ(got->extra_headers, EndpointWithSecrets().extra_headers);
        EXPECT_EQ(got->models.size(), 1u);
        EXPECT_EQ(stores.endpoints.Find("bare")->base_url, "https://sk-live-SECRET@host.example/v1");
        for (const char* secret : {"pw-SECRET", "tok-SECRET", "sk-live-SECRET"})
            EXPECT_TRUE(FilesHolding(GetDataDir(), secret).empty()) << secret;
    }
}

TEST_F(EndpointStoreTest, WithoutAUsableKeyStoreNoSecretIsWrittenOrLost) {
    // No key store at all: the save is refused, the file stays as it was.
    {
        EndpointStore store;
        ASSERT_TRUE(store.Load());
        store.Upsert(EndpointWithSecrets());
        EXPECT_FALSE(store.Save());
        EXPECT_FALSE(fs::exists(EndpointStore::FilePath()));
    }
    // An old file while the key store is unreadable: the values stay usable in memory and
    // on disk, and nothing is rewritten.
    const std::string old = R"({"endpoints":[{"id":"corp","base_url":"https://ana:pw-SECRET@h.example",)"
                            R"("extra_headers":{"X-Api-Token":"tok-SECRET"},"models":[]}]})";
    Spit(EndpointStore::FilePath(), old);
    Spit(SecretsStore::FilePath(), "{oops");
    Stores stores;
    EXPECT_FALSE(stores.keysLoaded);
    ASSERT_TRUE(stores.loaded);
    ASSERT_TRUE(stores.endpoints.Find("corp"));
    EXPECT_EQ(stores.endpoints.Find("corp")->extra_headers[0].second, "tok-SECRET");
    EXPECT_FALSE(stores.endpoints.Save());
    EXPECT_EQ(Slurp(EndpointStore::FilePath()), old);
}

TEST_F(EndpointStoreTest, ReferencesTheKeyStoreCannotAnswerAreKeptUntilItCan) {
    {
        Stores first;
        first.endpoints.Upsert(EndpointWithSecrets());
        ASSERT_TRUE(first.endpoints.Save());
    }
    const std::string goodKeys = Slurp(SecretsStore::FilePath());
    Spit(SecretsStore::FilePath(), "{oops");
    {
        Stores unreadable;
        EXPECT_FALSE(unreadable.keysLoaded);
        ASSERT_TRUE(unreadable.loaded);
        EndpointStore::Endpoint ep = *unreadable.endpoints.Find("corp");
        EXPECT_EQ(ep.base_url, "https://llm.corp.example/v1");
        EXPECT_EQ(ep.extra_headers.size(), 2u); // the token is not at hand
        ep.display_name = "Renamed";
        unreadable.endpoints.Upsert(ep);
        EXPECT_TRUE(unreadable.endpoints.Save()); // nothing new to keep secret: the file names what it named
    }
    Spit(SecretsStore::FilePath(), goodKeys);
    Stores fixed;
    ASSERT_TRUE(fixed.loaded);
    const auto* got = fixed.endpoints.Find("corp");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->display_name, "Renamed");
    EXPECT_EQ(got->base_url, EndpointWithSecrets().base_url);
    EXPECT_EQ(got->extra_headers, EndpointWithSecrets().extra_headers);
}

TEST_F(EndpointStoreTest, NoSecretReachesAPlainFileOrTheLogOnTheWayToARequest) {
    AppState state;
    ASSERT_TRUE(state.Initialize());
    EndpointStore* store = state.GetEndpointStore();
    store->Upsert(EndpointWithSecrets());
    ASSERT_TRUE(store->Save());
    ChatTarget target;
    std::string message;
    ASSERT_TRUE(store->ResolveEndpointForChat("corp", "m", state.GetSecretsStore(), &target, &message)) << message;
    EXPECT_EQ(target.base_url, EndpointWithSecrets().base_url);
    state.SetActiveTarget(target);
    state.SaveSettings();
    for (const std::string& folder : {GetDataDir(), std::string(std::getenv("XDG_CONFIG_HOME"))}) {
        for (const char* secret : {"pw-SECRET", "tok-SECRET"})
            EXPECT_EQ(FilesHolding(folder, secret), std::vector<std::string>{}) << secret;
    }
}

} // namespace
