/*
 * Checks how ChatGPT accounts are stored: the JSON file, its encrypted tokens, its permissions and
 * what is made of damaged content. AuthService is a single instance, so the fixture resets it
 * around each test, and Init() resets and loads again to act as a restart of the program. The
 * tests on content either fill the account list under its mutex and save it, or write the file by
 * hand, and then look at what the next Init() loaded.
 */
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/user_protection.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace cw_chatgpt;

namespace {

using cw_test::Slurp;
using cw_test::Spit;

class ChatGptAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthService::Instance().ResetForTesting();
        m_dir = ConnectionsDataDir();
        m_path = m_dir + "/chatgpt_accounts.json";
    }
    void TearDown() override { AuthService::Instance().ResetForTesting(); }
    // Resets first because only the first Initialize() after a reset counts; without that, a
    // second Init() in a test would still see the old state instead of the file.
    std::shared_ptr<AuthImpl> Init() {
        AuthService::Instance().ResetForTesting();
        AuthService::Instance().Initialize(m_dir);
        return AuthService::Instance().ImplForTesting();
    }
    std::string m_dir, m_path;
};

StoredAccount Sample(const std::string& id, const std::string& scopes) {
    StoredAccount a;
    a.client_id = id;
    a.email = "user@example.test";
    a.name = "User";
    a.subject = "sub-1";
    a.scopes = scopes;
    a.id_token = "ID-TOKEN-SECRET";
    a.access_token = "ACCESS-TOKEN-SECRET";
    a.refresh_token = "REFRESH-TOKEN-SECRET";
    a.expires_at = 1900000000;
    a.earliest_refresh_at = 1800000000;
    a.saved_at = 1700000000;
    return a;
}

TEST_F(ChatGptAccountsTest, SaveAndLoadKeepAccountsWithoutTokensInTheClear) {
    auto impl = Init();
    {
        // The guard refers to impl->mutex, and impl is assigned anew below, so the guard has to
        // end with this block.
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->host_id = "urn:uuid:host";
        impl->accounts = {Sample("client_a", kRequestedScopes), Sample("client_b", "openid")};
        // One token is left empty to show that it is stored as an empty string and reads back as
        // one.
        impl->accounts[1].id_token.clear();
        ASSERT_TRUE(impl->SaveAccounts());
    }
    const std::string text = Slurp(m_path);
    for (const char* secret : {"ID-TOKEN-SECRET", "ACCESS-TOKEN-SECRET", "REFRESH-TOKEN-SECRET"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("\"id_token_enc\": \"\""), std::string::npos) << "empty token is written as \"\"";
    // The note says what the protection is: the key file beside it opens the tokens.
    EXPECT_NE(text.find("\"note\": \"ChatGPT sign-in for Coralwing. Tokens are encrypted with the key in "
                        "user_protection.key beside this file. Whoever can read both files (this folder, or a "
                        "copy or backup of it) can read the tokens; this file alone does not reveal them. "
                        "Delete this file to sign out everywhere on this computer.\""),
              std::string::npos)
        << text;
    // Exactly read and write for the owner: one more permission for anyone, or one fewer, fails.
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    impl = Init();
    std::lock_guard<std::mutex> lock(impl->mutex);
    EXPECT_EQ(impl->host_id, "urn:uuid:host");
    ASSERT_EQ(impl->accounts.size(), 2u);
    const StoredAccount& a = impl->accounts[0];
    EXPECT_EQ(a.client_id, "client_a");
    EXPECT_EQ(a.id_token, "ID-TOKEN-SECRET");
    EXPECT_EQ(a.access_token, "ACCESS-TOKEN-SECRET");
    EXPECT_EQ(a.refresh_token, "REFRESH-TOKEN-SECRET");
    EXPECT_EQ(a.expires_at, 1900000000);
    EXPECT_EQ(a.earliest_refresh_at, 1800000000);
    EXPECT_EQ(a.saved_at, 1700000000);
    EXPECT_EQ(impl->accounts[1].id_token, "");
}

TEST_F(ChatGptAccountsTest, StatusAndForeignTokens) {
    auto impl = Init();
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->accounts = {Sample("plan", kRequestedScopes), Sample("noplan", "openid email")};
        ASSERT_TRUE(impl->SaveAccounts());
    }
    AccountStatus s;
    ASSERT_TRUE(AuthService::Instance().GetAccountStatus("plan", &s));
    EXPECT_TRUE(s.signed_in);
    EXPECT_TRUE(s.plan_allowed);
    ASSERT_TRUE(AuthService::Instance().GetAccountStatus("noplan", &s));
    // Being signed in and being allowed to use the plan are separate: this account has its tokens,
    // but its granted scopes lack the plan.
    EXPECT_TRUE(s.signed_in);
    EXPECT_FALSE(s.plan_allowed);
    EXPECT_FALSE(AuthService::Instance().GetAccountStatus("", &s));
    EXPECT_FALSE(AuthService::Instance().GetAccountStatus("nobody", &s));

    // Another user's key: every token undecryptable, accounts signed out, names kept.
    fs::remove(ProtectionKeyFilePath());
    impl = Init();
    // The account is still found, so the call returns true; only signed_in says that its tokens
    // are gone.
    ASSERT_TRUE(AuthService::Instance().GetAccountStatus("plan", &s));
    EXPECT_FALSE(s.signed_in);
    EXPECT_EQ(s.email, "user@example.test");
    std::lock_guard<std::mutex> lock(impl->mutex);
    EXPECT_EQ(impl->accounts[0].access_token, "");
}

TEST_F(ChatGptAccountsTest, ReadingRules) {
    // Of the four entries one survives: the one without an id, the one with the app's own sign-in
    // id and the plain string are skipped. A host_id that is not a string counts as empty.
    Spit(m_path, R"({"host_id":7,"accounts":[
        {"email":"no id"},
        {"client_id":"app_coralwing_signin"},
        "not an object",
        {"client_id":"c1","expires_at":"123","earliest_refresh_at":59.9,"saved_at":"-4",
         "access_token_enc":"AAAA","refresh_token_enc":"!!"}]})");
    auto impl = Init();
    std::lock_guard<std::mutex> lock(impl->mutex);
    EXPECT_EQ(impl->host_id, "");
    ASSERT_EQ(impl->accounts.size(), 1u);
    EXPECT_EQ(impl->accounts[0].client_id, "c1");
    // Times may be numbers or numeric text: "123" gives 123, 59.9 is cut to 59 and the negative
    // "-4" becomes 0.
    EXPECT_EQ(impl->accounts[0].expires_at, 123);
    EXPECT_EQ(impl->accounts[0].earliest_refresh_at, 59);
    EXPECT_EQ(impl->accounts[0].saved_at, 0);
    EXPECT_EQ(impl->accounts[0].access_token, "");
}

TEST_F(ChatGptAccountsTest, UnreadableFileIsMovedAsideAndOnlyTheFirstInitializeCounts) {
    Spit(m_path, "not json");
    auto impl = Init();
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(Slurp(m_path + ".unreadable.bak"), "not json");
    Spit(m_path, "[1]");
    impl = Init();
    // Valid JSON that is not an object is moved aside too, and the newer copy takes the place of
    // the older one.
    EXPECT_EQ(Slurp(m_path + ".unreadable.bak"), "[1]");
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        EXPECT_TRUE(impl->accounts.empty());
    }

    // A second call without a reset changes nothing, not even the folder.
    AuthService::Instance().Initialize(m_dir + "/elsewhere");
    EXPECT_EQ(AuthService::Instance().ImplForTesting(), impl);
    EXPECT_EQ(impl->accounts_path, m_path);
}

// SetUp resets the service but does not initialize it, so there is no account to find. Protecting
// tokens works without the service, and an empty token stays empty both ways.
TEST_F(ChatGptAccountsTest, UninitialisedServiceRefuses) {
    AccountStatus s;
    EXPECT_FALSE(AuthService::Instance().GetAccountStatus("x", &s));
    AuthImpl blank;
    EXPECT_FALSE(blank.SaveAccounts());
    EXPECT_EQ(ProtectToken(""), "");
    EXPECT_EQ(UnprotectToken(""), "");
    EXPECT_EQ(UnprotectToken(ProtectToken("tok")), "tok");
}

} // namespace
