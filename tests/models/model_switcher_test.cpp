/*
 * Drives ModelSwitcher against an AppState, a ModelService and the endpoint and secrets stores,
 * with a recording view in place of the window. A selection, either "remote:connection/model" or a
 * local model path, is chosen or restored from a saved conversation, then resolved into the
 * ChatTarget that a request would use. The conversation's selection and the service's active model
 * are separate states, and the tests check when they agree, when a local file still waits to be
 * loaded and when a remote model has yet to be activated. The signed-in accounts are process-wide,
 * so the fixture resets them around each test.
 */
#include "models/model_switcher.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "models/model_ids.h"

#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Scheme = EndpointStore::AuthScheme;

// Keeps what the switcher last showed. Both notice methods append to one list, so the tests can
// check the text and number of notices but not where they were placed.
class RecordingView : public ModelSwitcherView {
public:
    void AppendNotice(const std::string& text) override { notices.push_back(text); }
    void InsertNoticeAboveActive(const std::string& text) override { notices.push_back(text); }
    void SetStatusDotLit(bool lit) override { dot = lit; }
    void ShowModelPillText(const std::string& text) override { pill = text; }

    std::vector<std::string> notices;
    bool dot = false;
    std::string pill;
};

// Compares field by field without stopping at the first mismatch, so a failure names each field
// that differs, and `what` names the case. A field added to ChatTarget must be added here too, or
// differences in it go unnoticed.
void ExpectSameTarget(const ChatTarget& a, const ChatTarget& b, const std::string& what) {
    EXPECT_EQ(a.error, b.error) << what;
    EXPECT_EQ(a.base_url, b.base_url) << what;
    EXPECT_EQ(a.request_path, b.request_path) << what;
    EXPECT_EQ(a.is_responses, b.is_responses) << what;
    EXPECT_EQ(a.is_https, b.is_https) << what;
    EXPECT_EQ(a.auth_header_name, b.auth_header_name) << what;
    EXPECT_EQ(a.auth_header_value, b.auth_header_value) << what;
    EXPECT_EQ(a.chatgpt_account, b.chatgpt_account) << what;
    EXPECT_EQ(a.extra_headers, b.extra_headers) << what;
    EXPECT_EQ(a.is_local, b.is_local) << what;
    EXPECT_EQ(a.protocol, b.protocol) << what;
    EXPECT_EQ(a.model, b.model) << what;
    EXPECT_EQ(a.image_output, b.image_output) << what;
    EXPECT_EQ(a.no_tools, b.no_tools) << what;
    EXPECT_EQ(a.reasoning_dialect, b.reasoning_dialect) << what;
}

// The id doubles as the secret provider, which is why a key stored under "openai" belongs to the
// endpoint "openai" and the missing key of "keyless" is reported as keyless.api_key.
EndpointStore::Endpoint MakeEndpoint(const std::string& id, const std::string& name, const std::string& base,
                                     Scheme scheme, std::vector<EndpointStore::Model> models) {
    EndpointStore::Endpoint ep;
    ep.id = id;
    ep.display_name = name;
    ep.base_url = base;
    ep.auth_scheme = scheme;
    ep.secret_provider = id;
    ep.models = std::move(models);
    return ep;
}

class ModelSwitcherTest : public ::testing::Test {
protected:
    // The auth service is a singleton, so accounts left by an earlier test are cleared before
    // anything else. The logger is set before the ModelService is built on the same AppState.
    void SetUp() override {
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        EnsureAppFolders();
        m_state.logger = m_log.Logger();
        m_service = std::make_unique<ModelService>(&m_state);
        m_service->GetServer()->SetStopGraceMs(3000);

        // Built-in OpenRouter connection, plus OpenAI (Responses), a ChatGPT plan and a
        // connection without a key.
        EndpointStore* store = m_state.GetEndpointStore();
        EndpointStore::Model gpt5{"gpt-5", "GPT-5"};
        // This limit comes back from ContextLengthForTarget as 400000. The plan's gpt-5 below sets
        // none, which lets a test tell the two connections apart.
        gpt5.context_limit = 400000;
        EndpointStore::Model hidden{"gpt-4.1", "GPT-4.1"};
        // Hidden from the picker, yet a saved conversation that names gpt-4.1 must still find it.
        hidden.show_in_picker = false;
        store->Upsert(MakeEndpoint("openai", "OpenAI", "https://api.openai.com", Scheme::Bearer, {gpt5, hidden}));
        // gpt-5 is offered by both this plan and "openai", so the bare id is ambiguous, while
        // gpt-5-mini has a single source. The restore tests depend on this overlap.
        auto plan = MakeEndpoint("plan", "ChatGPT", "", Scheme::ChatGpt, {{"gpt-5", "GPT-5"}, {"gpt-5-mini", ""}});
        plan.chatgpt_account = "acct_1";
        store->Upsert(plan);
        store->Upsert(MakeEndpoint("keyless", "Keyless", "https://keyless.test", Scheme::Bearer, {{"m1", "M1"}}));
        SecretsStore* keys = m_state.GetSecretsStore();
        keys->SetValue("openrouter", "api_key", "sk-or");
        keys->SetValue("openai", "api_key", "sk-oa");

        // Puts a signed-in account straight into the service's state, without a login. Its
        // client_id equals the plan's chatgpt_account, which ties the two together. The lock is
        // held until SetUp returns, so code added after it must not take the same mutex.
        auto impl = cw_chatgpt::AuthService::Instance().ImplForTesting();
        ASSERT_TRUE(impl);
        std::lock_guard<std::mutex> lock(impl->mutex);
        cw_chatgpt::StoredAccount account;
        account.client_id = "acct_1";
        account.refresh_token = "r";
        account.scopes = cw_chatgpt::kRequestedScopes;
        impl->accounts.push_back(account);
    }
    // Drops the service first, while the AppState and log it was built on still exist, and only
    // then clears the shared accounts.
    void TearDown() override {
        m_service.reset();
        cw_chatgpt::AuthService::Instance().ResetForTesting();
    }

    // The switcher receives raw pointers to the service, the state and the view. Tests keep it in
    // a local, so it is destroyed before TearDown releases the service. It gets the address of
    // m_slot, not of the history, so the conversation is reached through one more pointer.
    std::unique_ptr<ModelSwitcher> NewSwitcher(RecordingView& view) {
        return std::make_unique<ModelSwitcher>(m_service.get(), &m_state, m_service->GetServer(), &view, &m_slot,
                                               nullptr, nullptr);
    }
    // Writes a small GGUF file with one metadata key and 32 zero bytes after it. `relative` may
    // contain a folder, which is created first, since opening the file would not create it.
    std::string WriteModel(const std::string& relative) {
        const std::string path = GetDefaultModelsFolder() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(path);
        return path;
    }
    // Supplies the expected value by asking the endpoint store directly, without going through the
    // switcher. A failed resolution is reported with its message, but the test continues with
    // whatever the target then holds.
    ChatTarget Resolved(const std::string& endpoint, const std::string& model) {
        ChatTarget t;
        std::string message;
        EXPECT_TRUE(m_state.GetEndpointStore()->ResolveEndpointForChat(endpoint, model, m_state.GetSecretsStore(),
                                                                       &t, &message))
            << message;
        return t;
    }
    ChatTarget RemoteTarget(const std::string& endpoint, const std::string& model) { return Resolved(endpoint, model); }

    // Suppresses wxWidgets' own log output while the fixture lives; the application's log is read
    // through m_log instead.
    wxLogNull m_quiet;
    // Declared before m_state, whose logger comes from it. Members are destroyed in reverse order,
    // so the capture outlives the state and the service.
    cw_test::LogCapture m_log;
    AppState m_state;
    std::unique_ptr<ModelService> m_service;
    ChatHistory m_history;
    ChatHistory* m_slot = &m_history;
    RecordingView m_view;
};

TEST_F(ModelSwitcherTest, RemoteTargetsAreWhatTheEndpointResolutionProduces) {
    auto switcher = NewSwitcher(m_view);
    const struct {
        std::string endpoint, model;
    } cases[] = {{"openrouter", "anthropic/claude-sonnet-4.6"}, {"openai", "gpt-5"}, {"plan", "gpt-5"}};
    for (const auto& c : cases) {
        // The first slash ends the connection id and the rest is the model, slashes included:
        // "remote:openrouter/anthropic/claude-sonnet-4.6" means openrouter and
        // anthropic/claude-sonnet-4.6.
        switcher->SelectModelForConversation(MakeRemoteModelId(c.endpoint, c.model));
        ExpectSameTarget(switcher->ResolveTargetForConversation(), Resolved(c.endpoint, c.model), c.endpoint);
    }
    // What tells the three apart reaches the request.
    switcher->SelectModelForConversation("remote:openrouter/anthropic/claude-sonnet-4.6");
    ChatTarget t = switcher->ResolveTargetForConversation();
    EXPECT_EQ(t.auth_header_value, "Bearer sk-or");
    EXPECT_EQ(t.model, "anthropic/claude-sonnet-4.6");
    EXPECT_FALSE(t.is_responses);
    switcher->SelectModelForConversation("remote:openai/gpt-5");
    t = switcher->ResolveTargetForConversation();
    EXPECT_TRUE(t.is_responses);
    EXPECT_EQ(t.request_path, "/v1/responses");
    EXPECT_EQ(t.auth_header_value, "Bearer sk-oa");
    switcher->SelectModelForConversation("remote:plan/gpt-5");
    t = switcher->ResolveTargetForConversation();
    EXPECT_EQ(t.chatgpt_account, "acct_1");
    // A plan connection identifies itself by account, so its target carries acct_1 and leaves the
    // header value empty, unlike the two connections with keys.
    EXPECT_EQ(t.auth_header_value, "");
    EXPECT_FALSE(t.is_local);
}

TEST_F(ModelSwitcherTest, ALocalSelectionGoesToTheLoadedLocalServer) {
    cw_test::FakeLlamaControl fake;
    const std::string model = WriteModel("tiny-q4_k_m.gguf");
    auto switcher = NewSwitcher(m_view);
    switcher->SelectModelForConversation(model);
    EXPECT_EQ(switcher->PendingModelPath(), model); // not loaded yet: the send road loads it first
    // This flag concerns remote switches only. A local file that isn't loaded is reported through
    // PendingModelPath, so a sender has to look at both.
    EXPECT_FALSE(switcher->SelectionDiffersFromActive());

    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    ASSERT_TRUE(m_service->RequestLocalModel(model, options));
    // RequestLocalModel only starts the load, so events are pumped until the service reports
    // ready. On a timeout the captured log is printed to show how far it got.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return m_service->IsReady(); }, 20000)) << m_log.Joined();
    switcher->SyncPillWithSelection();
    EXPECT_TRUE(switcher->PendingModelPath().empty());
    EXPECT_TRUE(m_view.dot);
    EXPECT_EQ(m_view.pill, "tiny-q4_k_m");
    // The chat requests carry the key of this launch.
    const std::string key = m_service->GetServer()->Address().api_key;
    // With an empty key the comparison below could pass without showing that the key reaches the
    // target.
    ASSERT_FALSE(key.empty());
    ExpectSameTarget(switcher->ResolveTargetForConversation(),
                     MakeLocalChatTarget("http://127.0.0.1:" + std::to_string(options.port), model, key), "local");
    EXPECT_EQ(switcher->ModelSelectionForSave(), ""); // local models travel in the "model" key
    // Stops the server while the fake declared at the top of this body still exists.
    m_service->StopLocalServer();
}

TEST_F(ModelSwitcherTest, RefusalsNameWhatIsWrong) {
    auto switcher = NewSwitcher(m_view);
    const std::string tail = " Restore that connection or explicitly select another provider/model. No request was sent.";
    // `model` is what can still be read from a selection that fails: gpt-5 survives a connection
    // that is gone, but an id without a slash or with an empty connection part yields no model at
    // all.
    const struct {
        std::string selection, error, model;
    } cases[] = {
        {"remote:gone/gpt-5",
         "Selected AI connection is unavailable. The AI provider 'gone' isn't set up any more. Pick another model, "
         "or add the provider again in Settings -> Connections." + tail,
         "gpt-5"},
        {"remote:keyless/m1",
         "Selected AI connection is unavailable. No API key for 'Keyless'. Open Settings -> Connections, edit "
         "'Keyless', and paste the key (saved as keyless.api_key)." + tail,
         "m1"},
        {"remote:openai", "Selected AI connection is unavailable. Invalid remote model selection." + tail, ""},
        {"remote:/gpt-5", "Selected AI connection is unavailable. Invalid remote model selection." + tail, ""},
    };
    for (const auto& c : cases) {
        // Selecting doesn't validate. Even a malformed id is stored, and the refusal only appears
        // when the target is resolved for a request.
        switcher->SelectModelForConversation(c.selection);
        const ChatTarget t = switcher->ResolveTargetForConversation();
        EXPECT_EQ(t.error, c.error) << c.selection;
        EXPECT_EQ(t.model, c.model) << c.selection;
        EXPECT_FALSE(t.is_local) << c.selection;
        // A refused target has no address, so a caller that overlooked the error would have no
        // host to send to.
        EXPECT_EQ(t.base_url, "") << c.selection;
        EXPECT_TRUE(m_log.Has("W ResolveTargetForConversation: " + c.error)) << c.selection;
        // The selection stays: a restored connection works again without a new choice.
        EXPECT_EQ(switcher->Selection(), c.selection);
    }

    // A conversation whose model is gone (no file, no connection) waits for a choice.
    for (const std::string& saved : {std::string("gpt-retired"), GetDefaultModelsFolder() + "/deleted.gguf"}) {
        // The stored selection names the model "other", not the saved one, so it can't stand in
        // for it. Restoring only reports the failure; the caller then records the state with
        // MarkSavedModelUnmatched.
        EXPECT_FALSE(switcher->RestoreConversationModel(saved, "remote:openai/other"));
        switcher->MarkSavedModelUnmatched(saved);
        const std::string message = "This conversation was saved with \"" + saved +
                                    "\", which can't be matched to a single AI connection. Choose a model from the "
                                    "model menu before sending. No request was sent.";
        EXPECT_EQ(switcher->UnmatchedSavedModelMessage(), message);
        const ChatTarget t = switcher->ResolveTargetForConversation();
        EXPECT_EQ(t.error, message);
        EXPECT_EQ(t.model, saved);
        EXPECT_FALSE(t.is_local);
        EXPECT_TRUE(switcher->SelectionDiffersFromActive());
        // No selection is written, but the effective id stays the saved name, so saving the
        // conversation again in this state doesn't lose which model it was made with.
        EXPECT_EQ(switcher->ModelSelectionForSave(), "");
        EXPECT_EQ(switcher->EffectiveModelId(), saved);
    }
    // Only an explicit choice leaves that state.
    switcher->SelectModelForConversation("remote:openai/gpt-5");
    EXPECT_FALSE(switcher->IsSavedModelUnmatched());
    EXPECT_EQ(switcher->ResolveTargetForConversation().error, "");
}

TEST_F(ModelSwitcherTest, ASelectionIsSavedWithTheConversationAndRestored) {
    const std::string local = WriteModel("Qwen3-8B/Qwen3-8B-Q4_K_M.gguf");
    const std::string file = cw_test::CurrentHome() + "/conversation.json";
    for (const std::string& selection : {std::string("remote:openai/gpt-5"), std::string("remote:plan/gpt-5"),
                                        std::string("remote:openrouter/anthropic/claude-sonnet-4.6"), local}) {
        // Round trip: one switcher chooses and saves, and a second one, built on a freshly loaded
        // history, must arrive at the same selection and target.
        auto before = NewSwitcher(m_view);
        before->SelectModelForConversation(selection);
        m_history.Clear();
        m_history.AddUserMessage("hello", "", {});
        // The choice travels in two parts, the selection here and the model id in the list given
        // to SaveToFile. For a local model the selection is empty and the path in the list alone
        // must be enough.
        m_history.m_modelSelection = before->ModelSelectionForSave();
        ASSERT_TRUE(m_history.SaveToFile(file, {before->EffectiveModelId()}, true));

        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(file, models));
        ASSERT_FALSE(models.empty());
        // The second switcher gets its own slot and view, so what it knows can only come from the
        // file or the shared service and state, not from `before`.
        ChatHistory* slot = &loaded;
        RecordingView view;
        ModelSwitcher after(m_service.get(), &m_state, m_service->GetServer(), &view, &slot, nullptr, nullptr);
        ASSERT_TRUE(after.RestoreConversationModel(models.front(), loaded.m_modelSelection)) << selection;
        EXPECT_EQ(after.Selection(), selection);
        EXPECT_EQ(after.SavedModel(), before->SavedModel());
        EXPECT_EQ(after.ModelSelectionForSave(), before->ModelSelectionForSave());
        ExpectSameTarget(after.ResolveTargetForConversation(), before->ResolveTargetForConversation(), selection);
    }
    // The restored local model waits to be loaded; the dot stays dim until it is.
    auto restored = NewSwitcher(m_view);
    ASSERT_TRUE(restored->RestoreConversationModel(local, ""));
    EXPECT_EQ(restored->PendingModelPath(), local);
    restored->SyncPillWithSelection();
    EXPECT_FALSE(m_view.dot);
    EXPECT_EQ(m_view.pill, "Qwen3-8B");
    // Taking the path also clears it, so the same pending load isn't picked up twice.
    EXPECT_EQ(restored->TakePendingModelPath(), local);
    EXPECT_EQ(restored->PendingModelPath(), "");
}

TEST_F(ModelSwitcherTest, RestoreSearchesConnectionsForABareModelId) {
    auto switcher = NewSwitcher(m_view);
    // `saved` and `selection` are what the conversation file held. `result` is compared only when
    // the restore succeeds, so it stays empty in the failing cases.
    const struct {
        std::string saved, selection;
        bool restores;
        std::string result;
    } cases[] = {
        {"gpt-5", "remote:plan/gpt-5", true, "remote:plan/gpt-5"},     // the stored selection wins
        {"gpt-4.1", "remote:renamed/gpt-4.1", true, "remote:openai/gpt-4.1"}, // one offer, hidden or not
        {"gpt-5-mini", "", true, "remote:plan/gpt-5-mini"},
        {"gpt-5", "remote:renamed/gpt-5", true, "remote:renamed/gpt-5"}, // two offers: kept, fails visibly
        {"gpt-5", "", false, ""},                                     // two connections offer it
        {"gpt-5", "remote:openai/gpt-4.1", false, ""},               // selection of another model
        {"nothing-offers-this", "", false, ""},
        {"", "remote:openai/gpt-5", false, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from the same selection, which matches none of the results, so both a
        // change and a refusal that leaves it alone are visible. For example, gpt-4.1 with the
        // unknown connection "renamed" moves to openai, its only source, whereas gpt-5 has two
        // sources and keeps "renamed".
        switcher->SelectModelForConversation("remote:openrouter/openai/gpt-4o-mini");
        EXPECT_EQ(switcher->RestoreConversationModel(c.saved, c.selection), c.restores) << c.saved;
        if (c.restores) {
            EXPECT_EQ(switcher->Selection(), c.result) << c.saved;
            EXPECT_EQ(switcher->SavedModel(), c.saved);
            EXPECT_EQ(switcher->ModelSelectionForSave(), c.result);
        } else {
            EXPECT_EQ(switcher->Selection(), "remote:openrouter/openai/gpt-4o-mini") << "unchanged: " << c.saved;
        }
    }
}

// A conversation file is outside input: its model path must lie in the models folder.
TEST_F(ModelSwitcherTest, RestoreTakesNoModelPathFromOutsideTheModelsFolder) {
    const std::string inside = WriteModel("inside.gguf");
    const std::string outside = cw_test::CurrentHome() + "/elsewhere/outside.gguf";
    std::filesystem::create_directories(std::filesystem::path(outside).parent_path());
    // The file has to exist, so that its location and not its absence is the reason for the
    // refusal. The temporary stream is closed at the end of the statement, before the path is
    // used.
    std::ofstream(outside) << "GGUF";
    auto switcher = NewSwitcher(m_view);
    // The second path begins with the models folder and leaves it through "..", so comparing
    // prefixes without normalising the path would accept it.
    for (const std::string& saved : {outside, GetDefaultModelsFolder() + "/../elsewhere/outside.gguf",
                                    std::string("../../elsewhere/outside.gguf")}) {
        switcher->SelectModelForConversation(inside);
        EXPECT_FALSE(switcher->RestoreConversationModel(saved, "")) << saved;
        EXPECT_EQ(switcher->Selection(), inside) << saved;
        // The earlier pending file must survive the refusal as well; otherwise the next send would
        // have nothing to load.
        EXPECT_EQ(switcher->PendingModelPath(), inside) << saved;
    }
    EXPECT_TRUE(m_log.Has("W Saved model is not in the models folder; not loading it: " + outside));
    // A bare file name is looked up in the models folder.
    ASSERT_TRUE(switcher->RestoreConversationModel("inside.gguf", ""));
    EXPECT_EQ(switcher->Selection(), inside);
}

TEST_F(ModelSwitcherTest, SelectionFollowsOrLeavesTheActiveModel) {
    auto switcher = NewSwitcher(m_view);
    m_service->ActivateRemoteTarget("remote:openai/gpt-5", RemoteTarget("openai", "gpt-5"));
    // Gives events queued by the activation a chance to run before the view is read.
    cw_test::PumpFor(50);

    // A new chat follows the active model.
    switcher->SyncPillWithSelection();
    // Nothing was chosen on this switcher, so the sync takes over the active model, including its
    // saved id and the lit dot.
    EXPECT_EQ(switcher->Selection(), "remote:openai/gpt-5");
    EXPECT_EQ(switcher->SavedModel(), "gpt-5");
    EXPECT_TRUE(m_view.dot);
    EXPECT_EQ(m_view.pill, "GPT-5");
    EXPECT_FALSE(switcher->SelectionDiffersFromActive());
    EXPECT_EQ(switcher->ModelSelectionForSave(), "remote:openai/gpt-5");
    EXPECT_EQ(switcher->ContextLengthForTarget(), 400000);

    // Another remote model: the send road activates it first.
    switcher->SelectModelForConversation("remote:plan/gpt-5");
    // The active model is also called gpt-5, but on another connection. The comparison must cover
    // the whole id, not just the model name.
    EXPECT_TRUE(switcher->SelectionDiffersFromActive());
    switcher->SyncPillWithSelection();
    EXPECT_FALSE(m_view.dot);
    EXPECT_EQ(switcher->PendingModelPath(), "");
    EXPECT_EQ(m_view.pill, "GPT-5 \xC2\xB7 Using ChatGPT plan");
    EXPECT_EQ(switcher->ContextLengthForTarget(), 262144);
    switcher->SelectModelForConversation("remote:plan/gpt-retired");
    switcher->SyncPillWithSelection();
    // The plan lists no gpt-retired, so there is no display name and the pill falls back to the
    // raw id.
    EXPECT_EQ(m_view.pill, "gpt-retired \xC2\xB7 Using ChatGPT plan");

    // A local file: pending, not a remote switch.
    const std::string local = WriteModel("Mistral 7B Q8_0.gguf");
    switcher->SelectModelForConversation(local);
    EXPECT_FALSE(switcher->SelectionDiffersFromActive());
    switcher->SyncPillWithSelection();
    EXPECT_EQ(switcher->PendingModelPath(), local);
    EXPECT_FALSE(m_view.dot);
    // Spaces in the file name turn into dashes and the Q8_0 suffix moves behind a middle dot. The
    // Qwen3-8B-Q4_K_M file in the restore test shows no suffix, so it isn't added for every file.
    EXPECT_EQ(m_view.pill, "Mistral-7B \xC2\xB7 Q8_0");
    // Zero stands for "not configured" and gives 8192 for a local model; a positive setting such
    // as 16384 is used as it is.
    m_state.context_length = 0;
    EXPECT_EQ(switcher->ContextLengthForTarget(), 8192);
    m_state.context_length = 16384;
    EXPECT_EQ(switcher->ContextLengthForTarget(), 16384);
    // With a local selection the request still goes to the active target until the load.
    ExpectSameTarget(switcher->ResolveTargetForConversation(), m_state.active_target, "active");

    // Back to following.
    switcher->ResetSelectionToActiveModel();
    // Going back to the active model also drops the pending local file, so the next send won't
    // load it.
    EXPECT_EQ(switcher->Selection(), "remote:openai/gpt-5");
    EXPECT_EQ(switcher->SavedModel(), "gpt-5");
    EXPECT_EQ(switcher->PendingModelPath(), "");
    switcher->SyncPillWithSelection();
    EXPECT_TRUE(m_view.dot);

    // Another model's id saved: no selection is written.
    switcher->SelectModelForConversation("remote:openai/gpt-5");
    EXPECT_EQ(switcher->ModelSelectionForSave(), "remote:openai/gpt-5");
}

TEST_F(ModelSwitcherTest, ActivatingARemoteModelSaysWhyItCannotAndChangesNothing) {
    auto switcher = NewSwitcher(m_view);
    m_service->ActivateRemoteTarget("remote:openai/gpt-5", RemoteTarget("openai", "gpt-5"));
    switcher->SyncPillWithSelection();
    const struct {
        std::string id, notice;
    } cases[] = {
        {"remote:openai", "Invalid remote model selection."},
        {"remote:keyless/m1", "No API key for 'Keyless'. Open Settings -> Connections, edit 'Keyless', and paste "
                              "the key (saved as keyless.api_key)."},
    };
    for (const auto& c : cases) {
        // The view accumulates notices, so the list is emptied to let the count prove that this
        // attempt produced exactly one.
        m_view.notices.clear();
        EXPECT_FALSE(switcher->ActivateRemoteSelection(c.id)) << c.id;
        ASSERT_EQ(m_view.notices.size(), 1u) << c.id;
        // The notice is the bare reason, without the opening and closing sentences that
        // ResolveTargetForConversation puts around the same text.
        EXPECT_EQ(m_view.notices[0], c.notice);
        // A failed activation must leave both states alone: the conversation's selection and the
        // model the service is using.
        EXPECT_EQ(switcher->Selection(), "remote:openai/gpt-5");
        EXPECT_EQ(m_service->GetCurrentModel(), "remote:openai/gpt-5");
    }
    // A working one: the service, the saved model and the setting follow; the notice names it.
    m_view.notices.clear();
    // Starts at -1 so that the comparison at the end shows the callback ran and passed on the
    // protocol of the new target.
    int protocol = -1;
    ModelSwitcher::Callbacks cb;
    cb.toolProtocolChanged = [&](int p) { protocol = p; };
    switcher->SetCallbacks(cb);
    ASSERT_TRUE(switcher->ActivateRemoteSelection("remote:openrouter/anthropic/claude-sonnet-4.6"));
    EXPECT_EQ(m_service->GetCurrentModel(), "remote:openrouter/anthropic/claude-sonnet-4.6");
    EXPECT_EQ(switcher->SavedModel(), "anthropic/claude-sonnet-4.6");
    // The choice is also stored as the last selection, which is read back here from the state
    // rather than from the switcher.
    EXPECT_EQ(m_state.LoadLastSelection(), "remote:openrouter/anthropic/claude-sonnet-4.6");
    ASSERT_EQ(m_view.notices.size(), 1u);
    EXPECT_EQ(m_view.notices[0], "Claude Sonnet 4.6 ready (remote: OpenRouter).");
    EXPECT_TRUE(m_view.dot);
    EXPECT_EQ(protocol, RemoteTarget("openrouter", "anthropic/claude-sonnet-4.6").protocol);
}

} // namespace
