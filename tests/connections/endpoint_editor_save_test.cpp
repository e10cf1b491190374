// How the endpoint editor builds, checks and saves a connection: identifiers, the fields'
// connection, the address rule, the refusals before saving, and the two-file save in which
// the key goes first and each step is undone when a later one fails (checked as uid 65534
// against files it may or may not replace).
#include "connections/endpoint_editor_save.h"

#include "app/app_folders.h"
#include "connections/chatgpt_auth.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"
#include "connections/user_protection.h"
#include "support/file_text.h"
#include "support/in_child.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Auth = EndpointStore::AuthScheme;

EndpointStore::Model M(const std::string& id, bool picker = true) {
    EndpointStore::Model m;
    m.id = id;
    m.display_name = id;
    m.show_in_picker = picker;
    return m;
}

EndpointFields Fields() {
    EndpointFields f;
    f.id = "my_api";
    f.displayName = "My API";
    f.address = "https://llm.example.test/v1";
    f.keySet = "custom";
    f.keyName = "api_key";
    return f;
}

} // namespace

TEST(EndpointEditorSave, LowercaseIdentifiers) {
    for (const char* ok : {"my_api2", "a", "_", "0"})
        EXPECT_TRUE(IsLowercaseIdentifier(std::string(ok))) << ok;
    for (const char* bad : {"", "My_API", "my-api", "my api", " my", "caf\xC3\xA9", "endpoint:x"})
        EXPECT_FALSE(IsLowercaseIdentifier(std::string(bad))) << bad;
    EXPECT_FALSE(IsLowercaseIdentifier(wxString("Gmail")));
}

TEST(EndpointEditorSave, FieldsMakeTheConnection) {
    EndpointFields f = Fields();
    f.displayName = "";
    f.address = "http://127.0.0.1:8080///";
    f.chatPath = "";
    f.keyName = "";
    f.authScheme = Auth::XApiKey;
    f.xmlTools = true;
    f.extraHeaders = {{"X-Title", "Coralwing"}};
    EndpointStore::Endpoint e = EndpointFromFields(f);
    EXPECT_EQ(e.display_name, "my_api");
    EXPECT_EQ(e.base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(e.chat_path, "/v1/chat/completions");
    EXPECT_EQ(e.secret_key, "api_key");
    EXPECT_EQ(e.auth_scheme, Auth::XApiKey);
    EXPECT_EQ(e.protocol, 1);
    EXPECT_EQ(e.extra_headers, f.extraHeaders);
    f.address = "https://";
    EXPECT_EQ(EndpointFromFields(f).base_url, "https://");

    // Auto keeps the dialect the connection was opened with, whatever it is; a pick replaces it.
    f.openedReasoningDialect = "OpenAI";
    EXPECT_EQ(EndpointFromFields(f).reasoning_dialect, "OpenAI");
    for (const auto& [index, dialect] : {std::pair{1, "openai"}, {2, "openrouter"}, {3, "template"}}) {
        f.reasoningIndex = index;
        EXPECT_EQ(EndpointFromFields(f).reasoning_dialect, dialect);
    }

    // Edited text: exactly its models are in the picker; the others stay known, unticked.
    f.models = {M("a"), M("b"), M("c", false)};
    f.modelsTextEdited = true;
    f.modelsText = "b\nnew/model [image]\n";
    e = EndpointFromFields(f);
    ASSERT_EQ(e.models.size(), 4u);
    EXPECT_EQ(PickerModels(e.models).size(), 2u);
    EXPECT_FALSE(e.models[0].show_in_picker);
    EXPECT_TRUE(e.models[3].image_output);

    // The ChatGPT plan is saved with fixed values whatever the fields say.
    f.preset = kPresetChatGpt;
    f.chatGptAccount = "acct-1";
    e = EndpointFromFields(f);
    EXPECT_EQ(e.auth_scheme, Auth::ChatGpt);
    EXPECT_EQ(e.base_url, OpenAiApiBaseUrl());
    EXPECT_EQ(e.chat_path, "/v1/responses");
    EXPECT_EQ(e.secret_provider, "chatgpt");
    EXPECT_EQ(e.secret_key, "account");
    EXPECT_EQ(e.protocol, 2);
    EXPECT_EQ(e.reasoning_dialect, "");
    EXPECT_TRUE(e.extra_headers.empty());
    EXPECT_EQ(e.chatgpt_account, "acct-1");
    EXPECT_FALSE(e.models[3].image_output);
}

TEST(EndpointEditorSave, AddressesAndRefusals) {
    for (const char* ok : {"http://127.0.0.1:8080", "https://llm.example.test/v1", "HTTPS://Host.example"})
        EXPECT_TRUE(IsValidEndpointAddress(ok)) << ok;
    for (const char* bad : {"", "ftp://host", "https://", "https://user@host", "https://u:p@host",
                            "https://host/v1?key=1", "https://host/#frag", "host:8080", "http://[::1"})
        EXPECT_FALSE(IsValidEndpointAddress(bad)) << bad;

    SaveContext c;
    c.haveKey = c.haveEndpointStore = c.haveSecretsStore = true;
    EndpointStore::Endpoint e = EndpointFromFields(Fields());
    EXPECT_EQ(CheckEndpointForSave(e, c).refusal, SaveRefusal::None);
    struct Case {
        std::function<void(EndpointStore::Endpoint&, SaveContext&)> change;
        SaveRefusal refusal;
        std::string status;
    };
    const std::vector<Case> cases = {
        {[](auto& e, auto&) { e.id = "My_API"; }, SaveRefusal::Id,
         WithCross("Choose an id under Advanced using lowercase letters, digits or underscores.")},
        {[](auto& e, auto&) { e.base_url = "https://me@host"; }, SaveRefusal::Address,
         WithCross("Enter a valid http:// or https:// address, without a user name, query or fragment.")},
        {[](auto& e, auto&) { e.secret_provider = "Custom"; }, SaveRefusal::KeyNames,
         WithCross(
             "Choose a key set and key name under Advanced (lowercase letters, digits or underscores).")},
        {[](auto&, auto& c) { c.haveKey = false; }, SaveRefusal::NoKey, "Paste your API key to continue."},
        {[](auto&, auto& c) { c.haveSecretsStore = false; }, SaveRefusal::NoStorage,
         "Connection storage is unavailable. Restart Coralwing and try again."},
        {[](auto&, auto& c) { c.preset = kPresetChatGpt; }, SaveRefusal::PlanNotSignedIn,
         "Choose Continue with ChatGPT to sign in first."},
    };
    for (const Case& k : cases) {
        EndpointStore::Endpoint changed = e;
        SaveContext context = c;
        k.change(changed, context);
        const SaveCheck check = CheckEndpointForSave(changed, context);
        EXPECT_EQ(check.refusal, k.refusal) << k.status;
        EXPECT_EQ(check.status, k.status);
    }
    // No key needed: neither a key, nor key names, nor the key store.
    e.auth_scheme = Auth::None;
    e.secret_provider = "";
    c.haveKey = c.haveSecretsStore = false;
    const SaveCheck keyless = CheckEndpointForSave(e, c);
    EXPECT_EQ(keyless.refusal, SaveRefusal::None);
    EXPECT_TRUE(keyless.noKeyNeeded);
    c.preset = kPresetChatGpt;
    c.chatGptReady = true;
    EXPECT_EQ(CheckEndpointForSave(e, c).refusal, SaveRefusal::None);
}

namespace {

class SaveTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        m_endpoints.SetSecretsStore(&m_secrets);
        ASSERT_TRUE(m_secrets.Load());
        ASSERT_TRUE(m_endpoints.Load());
        m_old = EndpointFromFields(Fields());
        m_old.display_name = "Old";
        m_endpoints.Upsert(m_old);
        ASSERT_TRUE(m_endpoints.Save());
        m_new = m_old;
        m_new.display_name = "New";
    }
    void TearDown() override { cw_chatgpt::AuthService::Instance().ResetForTesting(); }

    // Lets uid 65534 into the data folder (sticky, so it replaces only the files it owns) and
    // gives it every file there but `locked`.
    void HandOverAllBut(const std::string& locked) {
        const std::string dir = ConnectionsDataDir();
        for (fs::path p = dir; p != p.parent_path() && p.string().size() > 1; p = p.parent_path())
            ::chmod(p.c_str(), p.string() == dir ? 01777 : 0755);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().string() == locked)
                continue;
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        }
    }
    // Back to us: the key file opens only for its owner.
    void TakeBack() {
        for (const auto& entry : fs::directory_iterator(ConnectionsDataDir()))
            ::chown(entry.path().c_str(), 0, 0);
    }

    SecretsStore m_secrets;
    EndpointStore m_endpoints;
    EndpointStore::Endpoint m_old, m_new;
    wxLogNull m_quiet;
};

} // namespace

TEST_F(SaveTransaction, KeyThenConnection) {
    std::string status;
    ASSERT_TRUE(SaveEndpointAndKey(m_endpoints, &m_secrets, m_new, "  sk-new-key  ", status)) << status;
    SecretsStore keys;
    EndpointStore stored;
    stored.SetSecretsStore(&keys);
    ASSERT_TRUE(keys.Load() && stored.Load());
    EXPECT_EQ(keys.Resolve("custom", "api_key"), "sk-new-key");
    ASSERT_TRUE(stored.Find("my_api"));
    EXPECT_EQ(stored.Find("my_api")->display_name, "New");
    // An empty key writes only the connection.
    const std::string before = cw_test::Slurp(SecretsStore::FilePath());
    m_new.display_name = "Newer";
    ASSERT_TRUE(SaveEndpointAndKey(m_endpoints, &m_secrets, m_new, "", status));
    EXPECT_EQ(cw_test::Slurp(SecretsStore::FilePath()), before);
}

TEST_F(SaveTransaction, AKeyThatCannotBeSavedLeavesTheConnectionFileAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as uid 65534";
    m_secrets.SetEnvReference("custom", "api_key", "OLD_VAR");
    ASSERT_TRUE(m_secrets.Save());
    const std::string endpointsBefore = cw_test::Slurp(EndpointStore::FilePath());
    const std::string secretsBefore = cw_test::Slurp(SecretsStore::FilePath());
    HandOverAllBut(SecretsStore::FilePath());
    EXPECT_TRUE(cw_test::InChild(
        [&] {
            std::string status;
            if (SaveEndpointAndKey(m_endpoints, &m_secrets, m_new, "sk-new", status))
                return false;
            SecretsStore::StoredValue value;
            const bool restored = m_secrets.GetStored("custom", "api_key", &value) &&
                                  value.is_env_reference && value.text == "OLD_VAR";
            return restored && m_endpoints.Find("my_api")->display_name == "Old" &&
                   status ==
                       "Could not save the API key. Connection settings were not changed. Check the data "
                       "folder is writable.";
        },
        true));
    EXPECT_EQ(cw_test::Slurp(EndpointStore::FilePath()), endpointsBefore);
    EXPECT_EQ(cw_test::Slurp(SecretsStore::FilePath()), secretsBefore);
}

TEST_F(SaveTransaction, AConnectionThatCannotBeSavedPutsTheOldKeyBack) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as uid 65534";
    for (const bool hadKey : {true, false}) {
        SCOPED_TRACE(hadKey ? "an old literal" : "no old key");
        if (hadKey)
            m_secrets.SetValue("custom", "api_key", "sk-old");
        else
            m_secrets.Remove("custom", "api_key");
        ASSERT_TRUE(m_secrets.Save());
        const std::string endpointsBefore = cw_test::Slurp(EndpointStore::FilePath());
        HandOverAllBut(EndpointStore::FilePath());
        EXPECT_TRUE(cw_test::InChild(
            [&] {
                std::string status;
                if (SaveEndpointAndKey(m_endpoints, &m_secrets, m_new, "sk-new", status))
                    return false;
                return m_endpoints.Find("my_api")->display_name == "Old" &&
                       m_secrets.Resolve("custom", "api_key") == (hadKey ? "sk-old" : "") &&
                       status ==
                           "Could not save the connection. Previous settings and key were restored. Check "
                           "the data folder is writable.";
            },
            true));
        EXPECT_EQ(cw_test::Slurp(EndpointStore::FilePath()), endpointsBefore);
        TakeBack();
        SecretsStore keys;
        ASSERT_TRUE(keys.Load());
        EXPECT_EQ(keys.Resolve("custom", "api_key"), hadKey ? "sk-old" : "");
    }
    // A new connection that cannot be saved is taken out of memory again.
    HandOverAllBut(EndpointStore::FilePath());
    EndpointStore::Endpoint fresh = m_new;
    fresh.id = "fresh";
    EXPECT_TRUE(cw_test::InChild(
        [&] {
            std::string status;
            return !SaveEndpointAndKey(m_endpoints, &m_secrets, fresh, "", status) &&
                   !m_endpoints.Find("fresh");
        },
        true));
}
