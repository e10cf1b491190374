/*
 * Runs SecretsStore against real files and checks both what lands on disk and what a later load
 * makes of it. Values set in memory reach the file through Save, encrypted with a separate key
 * file, and most tests then open a second store so that the answers come from disk. A failed Load
 * copies the file aside and blocks Save, which protects the original until StartFresh lifts the
 * block. The tests share the data directory and the process environment, so leftovers in either
 * can change a result.
 */
#include "connections/secrets_store.h"
#include "connections/user_protection.h"
#include "app/sha256.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using cw_test::Slurp;
using cw_test::Spit;

// Reads the file without going through SecretsStore, so a check sees what is really on disk.
Poco::JSON::Object::Ptr ReadJson(const std::string& path) {
    Poco::JSON::Parser parser;
    return parser.parse(Slurp(path)).extract<Poco::JSON::Object::Ptr>();
}

// Matches by name prefix, because the rest of the name varies. Directory order is unspecified, so
// callers should not rely on which copy comes first.
std::vector<std::string> Backups() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ConnectionsDataDir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("secrets.json.unreadable-", 0) == 0) out.push_back(name);
    }
    return out;
}

class SecretsStoreTest : public ::testing::Test {
protected:
    // Suspends wx logging for as long as it lives. The fixture is built anew for each test, so
    // logging comes back in between.
    wxLogNull m_quiet;
};

TEST_F(SecretsStoreTest, SavedFileHoldsNoKeyTextAndRoundTrips) {
    SecretsStore store;
    ASSERT_TRUE(store.Load());
    // The spaces and the quotes around a pasted key do not belong to it; Resolve below returns the
    // bare key.
    store.SetValue("openrouter", "api_key", "  'sk-or-THE-SECRET-123'  ");
    // The prefix and the percent signs are notation, and just MY_TOKEN is kept as the variable
    // name.
    store.SetEnvReference("github", "token", "$ENV:%MY_TOKEN%");
    // A blank value still makes an entry, unlike Remove, so it is one of the three rows listed
    // later.
    store.SetValue("empty", "k", "   ");
    store.SetValue("gone", "k", "v");
    store.Remove("gone", "k");
    ASSERT_TRUE(store.Save());

    const std::string text = Slurp(SecretsStore::FilePath());
    // Not only the key but also the variable and provider names must be missing, since the whole
    // table is encrypted.
    EXPECT_EQ(text.find("sk-or-THE-SECRET-123"), std::string::npos);
    EXPECT_EQ(text.find("MY_TOKEN"), std::string::npos);
    EXPECT_EQ(text.find("openrouter"), std::string::npos);
    const auto outer = ReadJson(SecretsStore::FilePath());
    EXPECT_EQ(outer->getValue<int>("version"), 2);
    EXPECT_FALSE(outer->getValue<std::string>("data").empty());
    // The note tells what the protection is: the key file beside it opens the store.
    EXPECT_EQ(outer->getValue<std::string>("note"),
              "Coralwing Connection keys, encrypted with the key in user_protection.key beside this file. "
              "Edit them in Coralwing > Connections. Whoever can read both files (this folder, or a copy "
              "or backup of it) can read the keys; this file alone does not reveal them.");
    // The mask leaves just the permission bits, so equality means owner read and write and nothing
    // for group or others.
    EXPECT_EQ(fs::status(SecretsStore::FilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(ProtectionKeyFilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    SecretsStore again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Resolve("openrouter", "api_key"), "sk-or-THE-SECRET-123");
    EXPECT_EQ(again.Resolve("empty", "k"), "");
    SecretsStore::StoredValue v;
    ASSERT_TRUE(again.GetStored("github", "token", &v));
    EXPECT_TRUE(v.is_env_reference);
    EXPECT_EQ(v.text, "MY_TOKEN");
    // The variable is looked up at each Resolve, so a change after Load shows without reloading,
    // and an unset one gives empty text.
    unsetenv("MY_TOKEN");
    EXPECT_EQ(again.Resolve("github", "token"), "");
    setenv("MY_TOKEN", "from-env", 1);
    EXPECT_EQ(again.Resolve("github", "token"), "from-env");
    unsetenv("MY_TOKEN");
    EXPECT_FALSE(again.GetStored("gone", "k", &v));

    // Rows come sorted by provider: empty, github, openrouter. A reference shows its variable
    // name, while a literal shows eight bullets whatever its length.
    const auto rows = again.ListEntries();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].provider, "empty");
    EXPECT_EQ(rows[1].display, "$env:MY_TOKEN");
    EXPECT_TRUE(rows[1].is_env_reference);
    EXPECT_EQ(rows[2].display, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                               "\xE2\x80\xA2");
    EXPECT_EQ(std::getenv("MY_TOKEN"), nullptr);
}

TEST_F(SecretsStoreTest, LegacyPlaintextIsReEncryptedAtOnce) {
    Spit(SecretsStore::FilePath(),
         R"({"providers":{"openai":{"api_key":"sk-plain-LEGACY"},"odd":{"n":42}}})");
    SecretsStore store;
    ASSERT_TRUE(store.Load());
    // Read right after Load with no Save between, so Load itself must have replaced the plain
    // text.
    const std::string text = Slurp(SecretsStore::FilePath());
    EXPECT_EQ(text.find("sk-plain-LEGACY"), std::string::npos);
    EXPECT_EQ(ReadJson(SecretsStore::FilePath())->getValue<int>("version"), 2);
    EXPECT_EQ(store.Resolve("openai", "api_key"), "sk-plain-LEGACY");

    // A value that is neither literal nor reference is masked, unusable and kept as it was.
    SecretsStore::StoredValue v;
    EXPECT_FALSE(store.GetStored("odd", "n", &v));
    EXPECT_EQ(store.Resolve("odd", "n"), "");
    ASSERT_TRUE(store.Save());
    SecretsStore again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.ListEntries().size(), 2u);
    EXPECT_EQ(again.Resolve("openai", "api_key"), "sk-plain-LEGACY");
    // "odd" sorts before "openai", so this is the unusable value: 24 bytes are eight bullets of
    // three bytes.
    EXPECT_EQ(again.ListEntries()[0].display.size(), 24u);
    std::string blob, inner;
    // Decrypts the file by hand, because the store hides this value. It must still be the number
    // 42 and not a string.
    ASSERT_TRUE(Base64Decode(ReadJson(SecretsStore::FilePath())->getValue<std::string>("data"), blob));
    ASSERT_TRUE(UnprotectForUser(blob, "Hv3nQ.Tarpel.Kestrx9", inner));
    EXPECT_NE(inner.find("\"n\": 42"), std::string::npos) << inner;

    // Plaintext without keys stays as it is.
    Spit(SecretsStore::FilePath(), R"({"providers":{}})");
    // The same store loads again after the file was swapped beneath it. With no keys to protect,
    // the bytes stay untouched.
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(Slurp(SecretsStore::FilePath()), R"({"providers":{}})");
}

TEST_F(SecretsStoreTest, UnreadableFilesAreBackedUpAndBlockSaving) {
    // The cases go from broken JSON through wrong shapes to data that cannot be decrypted. AAAA is
    // well-formed Base64 and !! is not, yet both end in the same message.
    const struct {
        const char* content;
        const char* message; // prefix
    } cases[] = {
        {"{not json", "secrets.json could not be parsed ("},
        {"[1,2]", "secrets.json is not a JSON object"},
        {R"({"providers":[]})", "secrets.json has a malformed \"providers\" section"},
        {R"({"providers":{"p":"x"}})", "secrets.json has a malformed entry for \"p\""},
        {R"({"version":2,"data":"AAAA"})", "secrets.json could not be decrypted"},
        {R"({"version":2,"data":"!!"})", "secrets.json could not be decrypted"},
    };
    for (const auto& c : cases) {
        // Copies from the previous case must go first, or the count of one below would fail.
        // Backups has finished its directory walk by then, so removing files does not disturb it.
        for (const auto& b : Backups()) fs::remove(ConnectionsDataDir() + "/" + b);
        Spit(SecretsStore::FilePath(), c.content);
        SecretsStore store;
        EXPECT_FALSE(store.Load()) << c.content;
        EXPECT_TRUE(store.IsSaveBlocked());
        EXPECT_EQ(store.GetLoadError().rfind(c.message, 0), 0u) << store.GetLoadError();
        EXPECT_EQ(Slurp(store.GetBackupPath()), c.content);
        EXPECT_EQ(Backups().size(), 1u);
        // Setting a value still works in memory. The block acts in Save, which must leave the
        // unreadable file byte for byte as it was.
        store.SetValue("a", "b", "c");
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(Slurp(SecretsStore::FilePath()), c.content);
    }
}

TEST_F(SecretsStoreTest, ChangedKeyFileMeansUndecryptableUntilStartFresh) {
    SecretsStore store;
    store.SetValue("p", "k", "secret-1");
    ASSERT_TRUE(store.Save());
    const std::string saved = Slurp(SecretsStore::FilePath());
    // Without the key file the saved data can no longer be decrypted, although the store file
    // itself is intact.
    fs::remove(ProtectionKeyFilePath());

    SecretsStore reopened;
    EXPECT_FALSE(reopened.Load());
    EXPECT_EQ(reopened.GetLoadError(),
              "secrets.json could not be decrypted (was it created by another user or on another PC?)");
    EXPECT_TRUE(reopened.ListEntries().empty());
    EXPECT_FALSE(reopened.GetBackupPath().empty());
    EXPECT_NE(reopened.GetBackupPath().find("secrets.json.unreadable-"), std::string::npos);
    EXPECT_EQ(reopened.GetBackupPath().substr(reopened.GetBackupPath().size() - 4), ".bak");
    EXPECT_FALSE(reopened.Save());
    EXPECT_EQ(Slurp(SecretsStore::FilePath()), saved);

    // Retry fails the same way and makes a second, numbered copy.
    EXPECT_FALSE(reopened.Load());
    // Clears both the error and the block, so the next Save replaces the unreadable file. From
    // then on secret-1 exists only in the encrypted copies.
    reopened.StartFresh();
    EXPECT_FALSE(reopened.IsSaveBlocked());
    EXPECT_EQ(reopened.GetLoadError(), "");
    reopened.SetValue("p", "k", "secret-2");
    ASSERT_TRUE(reopened.Save());
    SecretsStore last;
    ASSERT_TRUE(last.Load());
    EXPECT_EQ(last.Resolve("p", "k"), "secret-2");
}

TEST_F(SecretsStoreTest, EmptyFileIsEmptyUnlessASaveWasLeftUnfinished) {
    Spit(SecretsStore::FilePath(), "");
    SecretsStore store;
    EXPECT_TRUE(store.Load());
    EXPECT_FALSE(store.IsSaveBlocked());

    // An empty file beside a leftover .tmp points to an interrupted save, so treating it as having
    // no keys could lose them. The .tmp must stay as it is, since it may hold the only data.
    Spit(SecretsStore::FilePath() + ".tmp", "{\"version\":2,");
    EXPECT_FALSE(store.Load());
    EXPECT_TRUE(store.IsSaveBlocked());
    EXPECT_FALSE(store.GetBackupPath().empty());
    EXPECT_EQ(Slurp(SecretsStore::FilePath() + ".tmp"), "{\"version\":2,");
}

TEST_F(SecretsStoreTest, InjectionSnapshotNamesAndSkips) {
    // Letters go to upper case, each run of other characters becomes one underscore, and
    // underscores at the ends are dropped. Bytes outside ASCII count as other characters, which
    // leaves T of the accented word and nothing of two hyphens.
    EXPECT_EQ(MakeEnvVarNamePart("open-router"), "OPEN_ROUTER");
    EXPECT_EQ(MakeEnvVarNamePart("api key"), "API_KEY");
    EXPECT_EQ(MakeEnvVarNamePart("__x..y__"), "X_Y");
    EXPECT_EQ(MakeEnvVarNamePart("\xC3\xA9t\xC3\xA9"), "T");
    EXPECT_EQ(MakeEnvVarNamePart("--"), "");

    SecretsStore store;
    store.SetValue("open-router", "api key", "v1");
    store.SetValue("open_router", "api-key", "v2"); // same variable name, later in byte order
    store.SetValue("openai", "api_key", "");
    store.SetValue("--", "k", "v3");
    store.SetEnvReference("env", "unset", "CW_TEST_UNSET_VAR");
    unsetenv("CW_TEST_UNSET_VAR");
    // Five entries leave one row. The hyphen sorts before the underscore, so open-router takes the
    // shared name, and the empty value, the empty name part and the unset variable are skipped.
    const auto rows = store.BuildEnvInjectionSnapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].provider, "open-router");
    EXPECT_EQ(rows[0].name, "OPEN_ROUTER_API_KEY");
    EXPECT_EQ(rows[0].value, "v1");
}

TEST_F(SecretsStoreTest, ProtectedPathsNameTheSecretFiles) {
    // The order is checked by index, so a new path put anywhere but the end shifts these checks,
    // and the count must change with it.
    const auto paths = ProtectedSecretFilePaths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], ProtectionKeyFilePath());
    EXPECT_EQ(paths[1], SecretsStore::FilePath());
    EXPECT_EQ(fs::path(paths[2]).filename(), "chatgpt_accounts.json");
    EXPECT_EQ(fs::path(paths[3]).filename(), "endpoints.json");
}

} // namespace
