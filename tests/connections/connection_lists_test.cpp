// The Connections and Service keys dialogs' decisions: the key column of a provider row, the
// connections that send a key, the reload prompt's text and the set-up flow's providers; and
// the editor's background jobs, which count in the in-flight registry while they run and give
// their count back when the system refuses the thread.
#include "connections/connection_lists.h"

#include "app/post_event.h"
#include "connections/chatgpt_auth.h"
#include "connections/editor_worker.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Auth = EndpointStore::AuthScheme;

// Builds an endpoint whose display name is its id plus " name". The id "unnamed" gets an empty
// display name instead, so a test can see what is shown when there is none.
EndpointStore::Endpoint E(const std::string& id, Auth auth, const std::string& provider = "p",
                          const std::string& key = "api_key") {
    EndpointStore::Endpoint e;
    e.id = id;
    e.display_name = id == "unnamed" ? "" : id + " name";
    e.auth_scheme = auth;
    e.secret_provider = provider;
    e.secret_key = key;
    return e;
}

} // namespace

TEST(ConnectionLists, ProviderColumns) {
    wxLogNull quiet;
    // Leaves the service without accounts, so the account id "unknown" further down can't match a
    // sign-in from an earlier test.
    cw_chatgpt::AuthService::Instance().ResetForTesting();
    SecretsStore secrets;
    secrets.SetValue("p", "api_key", "sk");
    // Stores the name of a variable, not a key. The variable is read anew for each query: the same
    // store gives "Needs API key" while it is unset and "Saved" once it has a value.
    secrets.SetEnvReference("p", "env_key", "CW_TEST_UNSET_VARIABLE");
    ::unsetenv("CW_TEST_UNSET_VARIABLE");
    EXPECT_EQ(ProviderKeyColumn(E("a", Auth::None), &secrets), "Not required");
    EXPECT_EQ(ProviderKeyColumn(E("a", Auth::Bearer), &secrets), "Saved");
    EXPECT_EQ(ProviderKeyColumn(E("a", Auth::XApiKey, "p", "env_key"), &secrets), "Needs API key");
    ::setenv("CW_TEST_UNSET_VARIABLE", "value", 1);
    EXPECT_EQ(ProviderKeyColumn(E("a", Auth::XApiKey, "p", "env_key"), &secrets), "Saved");
    ::unsetenv("CW_TEST_UNSET_VARIABLE");
    // Without a secrets store, a provider that needs a key counts as having none.
    EXPECT_EQ(ProviderKeyColumn(E("a", Auth::Bearer), nullptr), "Needs API key");
    EndpointStore::Endpoint plan = E("plan", Auth::ChatGpt);
    EXPECT_EQ(ProviderKeyColumn(plan, &secrets), "ChatGPT: sign in needed");
    plan.chatgpt_account = "unknown";
    EXPECT_EQ(ProviderKeyColumn(plan, &secrets), "ChatGPT: sign in needed");

    EndpointStore::Endpoint models = E("m", Auth::None);
    EXPECT_EQ(ProviderModelsColumn(models), "");
    // Beta is hidden from the picker and so is left out of the column, while the order of the
    // others is kept.
    models.models = {
        {"a", "Alpha"}, {.id = "b", .display_name = "Beta", .show_in_picker = false}, {"c", "Gamma"}};
    EXPECT_EQ(ProviderModelsColumn(models), "Alpha, Gamma");
}

TEST(ConnectionLists, ConnectionsThatSendAKey) {
    wxLogNull quiet;
    EndpointStore store;
    store.Upsert(E("one", Auth::Bearer, "gmail"));
    store.Upsert(E("unnamed", Auth::XApiKey, "gmail"));
    store.Upsert(E("keyless", Auth::None, "gmail"));
    store.Upsert(E("plan", Auth::ChatGpt, "gmail"));
    store.Upsert(E("other", Auth::Bearer, "gmail", "other_key"));
    // Only endpoints that send this exact key are listed. "keyless" and "plan" name the same
    // provider and key but their schemes don't send it, and "other" uses a different key. An empty
    // display name falls back to the id.
    EXPECT_EQ(EndpointsUsingKey(&store, "gmail", "api_key"), "one name, unnamed");
    // Provider names are matched by case, so "Gmail" finds nothing.
    EXPECT_EQ(EndpointsUsingKey(&store, "Gmail", "api_key"), "");
    EXPECT_EQ(EndpointsUsingKey(nullptr, "gmail", "api_key"), "");

    EndpointStore::Endpoint a = E("a", Auth::ChatGpt), b = E("b", Auth::ChatGpt), c = E("c", Auth::Bearer);
    // All three carry the account id, but c signs in with a bearer key, so its value must not
    // count. The endpoint being asked about is skipped as well, so the answer stays false until b
    // is stored.
    a.chatgpt_account = b.chatgpt_account = c.chatgpt_account = "acct";
    store.Upsert(a);
    store.Upsert(c);
    EXPECT_FALSE(OtherEndpointUsesAccount(store, "a", "acct"));
    store.Upsert(b);
    EXPECT_TRUE(OtherEndpointUsesAccount(store, "a", "acct"));
}

TEST(ConnectionLists, ReloadPromptAndSetUpProviders) {
    // The whole text is compared, line breaks included. The error is passed without a full stop,
    // and the message adds it.
    EXPECT_EQ(
        StoreReloadMessage("connections", "/d/endpoints.json", "endpoints.json is not valid JSON",
                           "/d/endpoints.json.unreadable-1.bak"),
        "Coralwing couldn't load your saved connections:\n/d/endpoints.json\n\nendpoints.json is not valid "
        "JSON.\n\nTo protect that file, Coralwing won't save any changes over it.\nA copy was kept at:\n"
        "/d/endpoints.json.unreadable-1.bak\n\nRetry: read the file again (after fixing or restoring it).\n"
        "Start Fresh: replace it with the current settings; anything missing must be re-entered.\nCancel: "
        "leave everything as it is for now.");
    // An empty backup path means no copy was made, which swaps the sentence about the copy for a
    // warning.
    EXPECT_NE(StoreReloadMessage("API keys", "p", "e", "")
                  .find("No copy could be made, so Start Fresh would replace the only copy.\n\nRetry"),
              std::string::npos);

    // Names must match exactly: a different case, an empty name or a longer name such as
    // "local_server" gives -1.
    for (const auto& [name, kind] : std::vector<std::pair<std::string, int>>{{"openai", 0},
                                                                             {"openrouter", 1},
                                                                             {"custom", 2},
                                                                             {"chatgpt", 3},
                                                                             {"local", 4},
                                                                             {"ChatGPT", -1},
                                                                             {"", -1},
                                                                             {"local_server", -1}})
        EXPECT_EQ(SetUpProviderKind(name), kind) << name;
    // Starts as true so that the check below proves SetUpSeed writes false when there is no store,
    // in which case it returns the plain preset.
    bool found = true;
    EndpointStore::Endpoint seed = SetUpSeed(nullptr, kPresetCustom, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(seed.id, "custom");
    EXPECT_EQ(seed.display_name, "Custom provider");
    EXPECT_EQ(seed.secret_provider, "custom");
    EndpointStore store;
    EndpointStore::Endpoint mine = MakeProviderPreset(kPresetOpenAi);
    mine.display_name = "Mine";
    store.Upsert(mine);
    // A stored endpoint with the preset's id wins over the preset, so the user's own display name
    // survives.
    seed = SetUpSeed(&store, kPresetOpenAi, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(seed.display_name, "Mine");
}

TEST(EditorWorker, CountsWhileRunningAndGivesBackARefusedStart) {
    InFlightWorkRegistry& registry = InFlightWorkRegistry::Instance();
    // The registry is shared by the whole process, so work left over from another test would spoil
    // the exact counts below.
    ASSERT_EQ(registry.Count(), 0);
    std::atomic<bool> release{false}, ran{false};
    std::string error;
    ASSERT_TRUE(StartEditorWorker(
        [&] {
            // Holds the worker open until release is set, so the count of 1 can be read without
            // racing its end.
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ran = true;
        },
        error));
    EXPECT_EQ(registry.Count(), 1);
    release = true;
    // Returns how many jobs are still running. Waiting here also keeps the locals captured by
    // reference alive until the worker is done with them.
    EXPECT_EQ(registry.WaitUntilIdle(std::chrono::seconds(3)), 0);
    // Idle is reported only after the body has finished, so ran must already be true.
    EXPECT_TRUE(ran);

    // A body that throws is caught at the thread's edge and still gives its count back.
    ASSERT_TRUE(StartEditorWorker([] { throw std::runtime_error("boom"); }, error));
    EXPECT_EQ(registry.WaitUntilIdle(std::chrono::seconds(3)), 0);

    // Makes just the next start fail, so the second start below succeeds with no further reset.
    cw_editor_testing::FailNextWorkerStarts(1);
    bool called = false;
    EXPECT_FALSE(StartEditorWorker([&] { called = true; }, error));
    EXPECT_EQ(error, "thread creation failed: Resource temporarily unavailable");
    // Checked straight away, as no thread exists that could lower the count later. A count left
    // behind here would keep the registry from ever becoming idle.
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_TRUE(StartEditorWorker([&] { called = true; }, error));
    EXPECT_EQ(registry.WaitUntilIdle(std::chrono::seconds(3)), 0);
    EXPECT_TRUE(called);
}
