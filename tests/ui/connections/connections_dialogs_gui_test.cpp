// The Connections dialog (its provider rows, adding, editing and deleting through the
// provider editor, the ChatGPT sign-out that deleting the last connection of an account
// does), the prompt for a store that failed to load, the set-up flow, and the Service keys
// dialog with its key form. Message boxes answer through a scripted handler.
#include "ui/connections/endpoints_dialog.h"

#include "ui/connections/connection_prompts.h"
#include "ui/connections/endpoint_edit_access.h"
#include "ui/connections/service_keys_dialog.h"

#include "app/post_event.h"
#include "connections/chatgpt_auth.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"
#include "connections/service_hosts.h"
#include "connections/user_protection.h"
#include "support/file_text.h"
#include "support/screenshot.h"
#include "support/signin_stub.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <deque>

// Reaches the private list and buttons of an EndpointsDialog through a reference, so it must not
// outlive the dialog. The Click methods run the button's handler before they return. When that
// handler opens a modal editor, the call returns after the editor has closed, so a script for the
// editor has to be set up before the click.
struct EndpointsDialogTestAccess {
    EndpointsDialog& d;
    // Reads columns 0 to 2 as shown: the name, the key or sign-in state, and the models offered in
    // the picker. A connection with no picker models gives an empty third string, not a shorter
    // vector.
    std::vector<std::string> Row(long row) const {
        std::vector<std::string> out;
        for (int c = 0; c < 3; ++c)
            out.push_back(d.m_parts.list->GetItemText(row, c).utf8_string());
        return out;
    }
    long Count() const { return d.m_parts.list->GetItemCount(); }
    // Gives -1 while no row is selected.
    long Selected() const { return SelectedListRow(*d.m_parts.list); }
    // Updates the buttons by a direct call after changing the selection, so that Edit and Delete
    // match the new row without depending on a list event.
    void Select(long row) {
        d.m_parts.list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        UpdateListDialogButtons(d.m_parts);
    }
    // Needs both buttons to be enabled, so a false result means that at least one is disabled, not
    // that both are.
    bool EditEnabled() const { return d.m_parts.edit->IsEnabled() && d.m_parts.remove->IsEnabled(); }
    void ClickAdd() { EndpointEditDialogTestAccess::Click(d.m_parts.add); }
    void ClickEdit() { EndpointEditDialogTestAccess::Click(d.m_parts.edit); }
    void ClickDelete() { EndpointEditDialogTestAccess::Click(d.m_parts.remove); }
    void ClickServiceKeys() { EndpointEditDialogTestAccess::Click(d.m_serviceKeysButton); }
};

// Despite its name, ConnectionsDialog is the window titled "Service keys"; the window titled
// "Connections" is EndpointsDialog. This struct does for the former what EndpointsDialogTestAccess
// does for the latter.
struct ServiceKeysTestAccess {
    ConnectionsDialog& d;
    // Joins the provider, the key name and the shown value with " | ". A reference to RUNPOD_TOKEN
    // reads "runpod | token | $env:RUNPOD_TOKEN", while a stored literal ends in bullets.
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (long r = 0; r < d.m_parts.list->GetItemCount(); ++r)
            out.push_back(d.m_parts.list->GetItemText(r, 0).utf8_string() + " | " +
                          d.m_parts.list->GetItemText(r, 1).utf8_string() + " | " +
                          d.m_parts.list->GetItemText(r, 2).utf8_string());
        return out;
    }
    long Selected() const { return SelectedListRow(*d.m_parts.list); }
    void Select(long row) {
        d.m_parts.list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        UpdateListDialogButtons(d.m_parts);
    }
    // Finds the row by its first column, so a test needn't know the row order. With no match the
    // selection stays as it was. The loop doesn't stop at a match, so this suits providers that
    // have a single key.
    void SelectProvider(const std::string& provider) {
        for (long r = 0; r < d.m_parts.list->GetItemCount(); ++r)
            if (d.m_parts.list->GetItemText(r, 0).utf8_string() == provider)
                Select(r);
    }
    bool EditEnabled() const { return d.m_parts.edit->IsEnabled() && d.m_parts.remove->IsEnabled(); }
    void ClickAdd() { EndpointEditDialogTestAccess::Click(d.m_parts.add); }
    void ClickEdit() { EndpointEditDialogTestAccess::Click(d.m_parts.edit); }
    void ClickDelete() { EndpointEditDialogTestAccess::Click(d.m_parts.remove); }
};

namespace {

using cw_test::WhenModal;

// The key form, by the names of its controls.
struct KeyForm {
    wxDialog& d;
    // Searches below this form alone, so a control of the same name in another open window can't
    // be picked up. Set and Get use the result unchecked: the name must belong to a text control
    // of the form.
    wxTextCtrl* Field(const char* name) const {
        return static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(name, &d));
    }
    // SetValue sends the text event, so handlers bound to the field run as they do for typing.
    void Set(const char* name, const std::string& text) { Field(name)->SetValue(wxString::FromUTF8(text)); }
    std::string Get(const char* name) const { return Field(name)->GetValue().utf8_string(); }
    // Setting a radio button from code sends no event, so the event is built and sent here.
    // Without it the form would not hear of the switch between a literal and an environment
    // variable.
    void UseEnv(bool env) {
        auto* r = static_cast<wxRadioButton*>(
            wxWindow::FindWindowByName(env ? "cw_key_env" : "cw_key_literal", &d));
        r->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, r->GetId());
        e.SetEventObject(r);
        r->ProcessWindowEvent(e);
    }
    // The label holds line breaks where it was wrapped. Turning them into spaces lets a test
    // compare the whole sentence whatever the width.
    std::string Note() const {
        return EndpointEditDialogTestAccess::Unwrapped(
            static_cast<wxStaticText*>(wxWindow::FindWindowByName("cw_key_value_note", &d))->GetLabel());
    }
    // Finds the button by its standard id. A form that refuses its input stays modal and can be
    // filled in and confirmed again through the same KeyForm, so callers look at d.IsModal() to
    // learn the outcome.
    void Ok() {
        wxButton* ok = static_cast<wxButton*>(d.FindWindow(wxID_OK));
        EndpointEditDialogTestAccess::Click(ok);
    }
};

// Gives each test its own stores, a parent window and a reset account service. Every prompt that
// reaches the fixture's handler is kept in m_prompts, and Yes/No questions are answered from
// m_answers.
class ConnectionsDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        m_signin.Install(); // a sign-out revokes here, never outside
        // The service is one instance for the whole process, so accounts of an earlier test would
        // still be there without this. TearDown resets it again for whatever runs next.
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        // The endpoint store gets its secrets store, and the secrets are loaded, before the
        // endpoints are loaded.
        m_endpoints.SetSecretsStore(&m_secrets);
        ASSERT_TRUE(m_secrets.Load());
        ASSERT_TRUE(m_endpoints.Load());
        m_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(30, 30), wxSize(900, 700));
        m_parent->Show();
        cw_connection_testing::SetPromptHandler([this](const ConnectionPrompt& p) {
            m_prompts.push_back(p);
            // With no answer queued a Yes/No question gets Cancel, so a question the test did not
            // expect is not agreed to.
            const int answer = m_answers.empty() ? wxID_CANCEL : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            // A plain message, such as a refusal from the key form, gets OK whatever the script
            // says. It still takes the front answer off the queue, so a script that spans both
            // kinds needs an entry for it too.
            return (p.style & wxYES_NO) ? answer : wxID_OK;
        });
        // The condition never holds, so this just handles window events for a short while and lets
        // the frame appear before the test starts.
        cw_test::PumpDialogUntil([] { return false; }, 50);
    }
    void TearDown() override {
        // The handler captures this fixture, so it is removed before anything is taken down.
        cw_connection_testing::SetPromptHandler(nullptr);
        // Destroying a top-level window only schedules its deletion; the pump on the next line
        // gives wx the chance to carry it out.
        m_parent->Destroy();
        cw_test::PumpDialogUntil([] { return false; }, 30);
        // Background work has to end before the service is reset and the members go, or a worker
        // could still use them or reach into the next test.
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
        cw_chatgpt::AuthService::Instance().ResetForTesting();
        // Puts default hosts back. It comes after the wait, so that work the registry tracks isn't
        // running while the hosts change.
        SetServiceHostsForTesting(ServiceHosts{});
    }
    // A signed-in account with plan use, as a sign-in leaves it.
    void AddAccount(const std::string& id, const std::string& email) {
        cw_chatgpt::AuthService::Instance().Initialize(ConnectionsDataDir());
        auto impl = cw_chatgpt::AuthService::Instance().ImplForTesting();
        // The account list is shared with the service's own work, so it is changed under the
        // service's mutex. The entry goes straight into memory, with no sign-in exchange.
        std::lock_guard<std::mutex> lock(impl->mutex);
        cw_chatgpt::StoredAccount a;
        a.client_id = id;
        a.email = email;
        // The subject and the refresh token are derived from the id, so two accounts never share
        // them: "acct" gets "sub-acct" and "rt-acct".
        a.subject = "sub-" + id;
        a.scopes = cw_chatgpt::kRequestedScopes;
        a.refresh_token = "rt-" + id;
        // An hour ahead, far longer than a test runs, so the account does not expire halfway
        // through.
        a.expires_at = cw_chatgpt::NowSeconds() + 3600;
        impl->accounts.push_back(a);
    }
    // False both for an account the service no longer knows and for one it knows but holds as
    // signed out. After a failed lookup the status isn't read.
    bool SignedIn(const std::string& account) {
        cw_chatgpt::AccountStatus status;
        return cw_chatgpt::AuthService::Instance().GetAccountStatus(account, &status) && status.signed_in;
    }
    // The key provider is the id itself, so the key for E("saved", ...) is stored under "saved". A
    // test that wants a shared or different key changes secret_provider afterwards.
    static EndpointStore::Endpoint E(const std::string& id, EndpointStore::AuthScheme auth) {
        EndpointStore::Endpoint e;
        e.id = id;
        e.display_name = id + " name";
        e.base_url = "http://127.0.0.1:9";
        e.auth_scheme = auth;
        e.secret_provider = id;
        return e;
    }

    cw_test::SigninStub m_signin;
    cw_test::QuietProviders m_quiet;
    ThemeData m_theme = ResolveTheme("dark");
    // Declared before m_endpoints, which is given a pointer to it. Members are destroyed in
    // reverse order, so the secrets outlive the store that uses them.
    SecretsStore m_secrets;
    EndpointStore m_endpoints;
    wxFrame* m_parent = nullptr;
    std::vector<ConnectionPrompt> m_prompts;
    // Used from the front, one entry per prompt. Tests assign the whole queue before a click,
    // which also drops anything left from an earlier step.
    std::deque<int> m_answers;
    // Keeps wx's own log messages from being shown for as long as the fixture lives.
    wxLogNull m_quietLog;
};

} // namespace

TEST_F(ConnectionsDialogs, ProviderRowsShowKeysSignInsAndPickerModels) {
    using Auth = EndpointStore::AuthScheme;
    AddAccount("acct-mail", "user@example.test");
    AddAccount("acct-none", "");
    // Taking out the built-in connection leaves the store empty, so the six added below fill rows
    // 0 to 5 in the order they were added.
    m_endpoints.ResetToDefaults();
    m_endpoints.Remove("openrouter");
    EndpointStore::Endpoint local = E("local", Auth::None);
    // Beta is kept out of the picker, so the row must read "Alpha, Gamma" and not list all three.
    local.models = {
        {"a", "Alpha"}, {.id = "b", .display_name = "Beta", .show_in_picker = false}, {"c", "Gamma"}};
    EndpointStore::Endpoint saved = E("saved", Auth::Bearer);
    EndpointStore::Endpoint env = E("env", Auth::XApiKey);
    EndpointStore::Endpoint plan = E("plan", Auth::ChatGpt), plan2 = E("plan2", Auth::ChatGpt),
                            plan3 = E("plan3", Auth::ChatGpt);
    // Three sign-in states: acct-mail has an address to show, acct-none is signed in with an empty
    // address, and plan3 names no account and so needs a sign-in.
    plan.chatgpt_account = "acct-mail";
    plan2.chatgpt_account = "acct-none";
    for (const auto& e : {local, saved, env, plan, plan2, plan3})
        m_endpoints.Upsert(e);
    m_secrets.SetValue("saved", "api_key", "sk-saved");
    // The reference exists but its variable is unset, so the key can't be resolved and the row
    // asks for one. The variable is cleared explicitly because the environment running the test
    // might define it.
    m_secrets.SetEnvReference("env", "api_key", "CW_TEST_UNSET_KEY_VARIABLE");
    ::unsetenv("CW_TEST_UNSET_KEY_VARIABLE");

    EndpointsDialog dialog(m_parent, &m_endpoints, &m_secrets, m_theme);
    EndpointsDialogTestAccess a{dialog};
    ASSERT_EQ(a.Count(), 6);
    EXPECT_EQ(a.Row(0), (std::vector<std::string>{"local name", "Not required", "Alpha, Gamma"}));
    EXPECT_EQ(a.Row(1), (std::vector<std::string>{"saved name", "Saved", ""}));
    EXPECT_EQ(a.Row(2), (std::vector<std::string>{"env name", "Needs API key", ""}));
    EXPECT_EQ(a.Row(3), (std::vector<std::string>{"plan name", "ChatGPT: user@example.test", ""}));
    EXPECT_EQ(a.Row(4), (std::vector<std::string>{"plan2 name", "ChatGPT: signed in", ""}));
    EXPECT_EQ(a.Row(5), (std::vector<std::string>{"plan3 name", "ChatGPT: sign in needed", ""}));
    EXPECT_EQ(dialog.GetTitle(), "Connections");
    EXPECT_EQ(a.Selected(), -1);
    EXPECT_FALSE(a.EditEnabled());
    a.Select(1);
    EXPECT_TRUE(a.EditEnabled());
    dialog.Show();
    // Gives the dialog time to be laid out and painted before the screenshot.
    cw_test::PumpDialogUntil([] { return false; }, 150);
    cw_test::Screenshot("connections_dialog");
}

TEST_F(ConnectionsDialogs, DeletingTheLastConnectionOfAnAccountSignsItOut) {
    using Auth = EndpointStore::AuthScheme;
    AddAccount("acct", "user@example.test");
    EndpointStore::Endpoint one = E("one", Auth::ChatGpt), two = E("two", Auth::ChatGpt);
    one.chatgpt_account = two.chatgpt_account = "acct";
    m_endpoints.Upsert(one);
    m_endpoints.Upsert(two);
    ASSERT_TRUE(m_endpoints.Save());

    EndpointsDialog dialog(m_parent, &m_endpoints, &m_secrets, m_theme);
    EndpointsDialogTestAccess a{dialog};
    // The two connections were added last, so they hold the last two rows. With one built-in row,
    // rows is 3 and "one" is at row 1. Once it is deleted, "two" moves up from row 2 to row 1,
    // which is why rows - 2 is selected each time.
    const long rows = a.Count();
    // No: nothing changes.
    a.Select(rows - 2);
    m_answers = {wxID_NO};
    a.ClickDelete();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0].title, "Confirm");
    EXPECT_EQ(m_prompts[0].message,
              "Delete the AI provider 'one name' and its models from your picker?\n\nThis also "
              "signs Coralwing out of ChatGPT on this computer.");
    EXPECT_EQ(a.Count(), rows);
    // One of two: the account stays, although the question mentions the sign-out.
    a.Select(rows - 2);
    m_answers = {wxID_YES};
    a.ClickDelete();
    EXPECT_EQ(a.Count(), rows - 1);
    EXPECT_FALSE(m_endpoints.Find("one"));
    // "two" still uses the account, so deleting "one" must not sign it out.
    EXPECT_TRUE(SignedIn("acct"));
    EXPECT_NE(m_prompts.back().message.find("signs Coralwing out"), wxString::npos);
    // The last one signs the account out and revokes it.
    a.Select(rows - 2);
    EXPECT_EQ(a.Row(rows - 2)[0], "two name");
    m_answers = {wxID_YES};
    a.ClickDelete();
    EXPECT_FALSE(m_endpoints.Find("two"));
    EXPECT_FALSE(SignedIn("acct"));
    // The local sign-out is visible at once, but the revoke request travels in the background, so
    // the test waits until the stub has counted it.
    EXPECT_TRUE(
        cw_test::PumpDialogUntil([&] { return m_signin.Count("/api/accounts/oauth/revoke") > 0; }, 5000));
    // Reading the files into new stores shows that the deletion reached the disk, not just the
    // dialog's store. The test itself calls no Save after deleting.
    EndpointStore reread;
    SecretsStore keys;
    reread.SetSecretsStore(&keys);
    ASSERT_TRUE(keys.Load() && reread.Load());
    EXPECT_FALSE(reread.Find("two"));
}

TEST_F(ConnectionsDialogs, AStoreThatFailedToLoadAsksFirst) {
    cw_test::Spit(EndpointStore::FilePath(), "{ not json");
    // A failed load also blocks saving, which keeps the unreadable file from being overwritten
    // before the user has decided.
    ASSERT_FALSE(m_endpoints.Load());
    ASSERT_TRUE(m_endpoints.IsSaveBlocked());

    // Cancel: the set-up opens nothing and the store stays blocked.
    m_answers = {wxID_CANCEL};
    // Starts with a leftover value to show that the call clears it even when it returns false.
    std::string chosen = "stale";
    EXPECT_FALSE(RunSetUpAiProvider(m_parent, &m_endpoints, &m_secrets, m_theme, "openai", "", &chosen));
    EXPECT_EQ(chosen, "");
    ASSERT_EQ(m_prompts.size(), 1u);
    const ConnectionPrompt& p = m_prompts[0];
    EXPECT_EQ(p.title, "Saved Settings Not Loaded");
    EXPECT_EQ(p.yesLabel, "Retry");
    EXPECT_EQ(p.noLabel, "Start Fresh");
    EXPECT_EQ(p.cancelLabel, "Cancel");
    // Cancel is the default, so pressing Enter changes nothing.
    EXPECT_TRUE(p.style & wxCANCEL_DEFAULT);
    const std::string text = p.message.utf8_string();
    // rfind with position 0 can match at the very start alone, which makes this a "starts with"
    // check.
    EXPECT_EQ(
        text.rfind("Coralwing couldn't load your saved connections:\n" + EndpointStore::FilePath() + "\n\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("A copy was kept at:\n" + m_endpoints.GetBackupPath()), std::string::npos) << text;
    EXPECT_TRUE(m_endpoints.IsSaveBlocked());

    // Retry with the file still broken asks again; once it is fixed, the retry loads it.
    int asked = 0;
    // This replaces the fixture's handler, so m_prompts stops growing. The first Yes retries a
    // file that is still broken and leads to a second question. The second call repairs the file
    // before it answers Yes, so that retry succeeds. A third question would get Cancel, which ends
    // the loop instead of asking forever.
    cw_connection_testing::SetPromptHandler([&](const ConnectionPrompt&) {
        if (++asked == 2)
            cw_test::Spit(EndpointStore::FilePath(), R"({"endpoints":[]})");
        return asked <= 2 ? wxID_YES : wxID_CANCEL;
    });
    EXPECT_TRUE(EnsureConnectionStoresLoaded(m_parent, &m_endpoints, &m_secrets));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(m_endpoints.IsSaveBlocked());

    // Start Fresh: unblocked at once; nothing is written until the next save.
    cw_test::Spit(EndpointStore::FilePath(), "[1,");
    ASSERT_FALSE(m_endpoints.Load());
    // wxID_NO is the button labelled "Start Fresh" here, not a refusal.
    cw_connection_testing::SetPromptHandler([](const ConnectionPrompt&) { return wxID_NO; });
    EXPECT_TRUE(EnsureConnectionStoresLoaded(m_parent, &m_endpoints, &m_secrets));
    EXPECT_FALSE(m_endpoints.IsSaveBlocked());
    // The broken text is still on disk, so starting fresh by itself wrote nothing.
    EXPECT_EQ(cw_test::Slurp(EndpointStore::FilePath()), "[1,");
    EndpointsDialog dialog(m_parent, &m_endpoints, &m_secrets, m_theme);
    EXPECT_EQ(EndpointsDialogTestAccess{dialog}.Count(), 1) << "the built-in connection only";
}

TEST_F(ConnectionsDialogs, TheSetUpFlowOpensTheEditorForANamedProvider) {
    // Neither call may open an editor: no script is waiting to drive one, and both must return
    // false without a prompt.
    EXPECT_FALSE(RunSetUpAiProvider(m_parent, &m_endpoints, &m_secrets, m_theme, "ChatGPT", "", nullptr));
    EXPECT_FALSE(RunSetUpAiProvider(m_parent, nullptr, &m_secrets, m_theme, "openai", "", nullptr));
    EXPECT_TRUE(m_prompts.empty());

    std::string title, search, address;
    int preset = -1;
    // The script is set up first because the call below doesn't return until the editor has
    // closed. It copies what it needs, as the editor is gone afterwards, and it saves nothing, so
    // the flow returns false.
    WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
        EndpointEditDialogTestAccess e{editor};
        title = editor.GetTitle().utf8_string();
        search = e.SearchText();
        preset = e.Preset();
    });
    std::string chosen = "stale";
    EXPECT_FALSE(RunSetUpAiProvider(m_parent, &m_endpoints, &m_secrets, m_theme, "openai", "gpt-5", &chosen));
    EXPECT_EQ(title, "Add AI provider");
    EXPECT_EQ(search, "gpt-5");
    EXPECT_EQ(preset, kPresetOpenAi);
    EXPECT_EQ(chosen, "");

    // A stored connection of the preset's id is edited; typed ids and Save end with true.
    EndpointStore::Endpoint custom = E("custom", EndpointStore::AuthScheme::None);
    m_endpoints.Upsert(custom);
    WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
        EndpointEditDialogTestAccess e{editor};
        title = editor.GetTitle().utf8_string();
        // The list is switched to text mode before the ids are typed, since the text box belongs
        // to that mode.
        e.ClickEditAsText();
        e.TypeModelsText("my-model\n");
        e.ClickSave();
    });
    EXPECT_TRUE(RunSetUpAiProvider(m_parent, &m_endpoints, &m_secrets, m_theme, "custom", "", &chosen));
    EXPECT_EQ(title, "Set up AI provider");
    // Save alone chooses no model. The flow reports success, but the chosen id stays empty.
    EXPECT_EQ(chosen, "");
    ASSERT_TRUE(m_endpoints.Find("custom"));
    // at() throws on an empty list, so a save that lost the model fails the test instead of
    // reading past the end.
    EXPECT_EQ(m_endpoints.Find("custom")->models.at(0).id, "my-model");
}

TEST_F(ConnectionsDialogs, AddingAndEditingThroughTheEditor) {
    // Answers the model list alone; any other path gets a 404.
    cw_test::StubHttpServer server([](const cw_test::StubRequest& r) {
        if (r.target == "/v1/models")
            return cw_test::Reply(200, "application/json", R"({"data":[{"id":"qwen"},{"id":"mistral"}]})");
        return cw_test::Reply(404, "text/plain", "nope");
    });
    EndpointsDialog dialog(m_parent, &m_endpoints, &m_secrets, m_theme);
    EndpointsDialogTestAccess a{dialog};
    // The dialog runs modally with the script inside it, because "Save and use" must end the modal
    // run and the returned code is checked afterwards.
    const int result = cw_test::RunModal(dialog, [&] {
        // Add, connect to a typed address, Save: the new connection is selected afterwards.
        WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
            EndpointEditDialogTestAccess e{editor};
            EXPECT_EQ(editor.GetTitle(), "Add AI provider");
            e.EditAddress(server.BaseUrl());
            e.TypeName("Desk box");
            e.ClickPrimary();
            // The model list is fetched in the background. Ticking "qwen" looks up its row, so the
            // fetch has to be finished first.
            EXPECT_TRUE(cw_test::PumpDialogUntil([&] { return e.Checked() && !e.Fetching(); }, 10000));
            e.SetTicked("qwen", true);
            e.ClickSave();
        });
        a.ClickAdd();
        // The id was never typed: it comes from the name, with "Desk box" turned into "desk_box".
        ASSERT_TRUE(m_endpoints.Find("desk_box"));
        ASSERT_GE(a.Selected(), 0);
        // The server also offers "mistral", but it was not ticked and so is missing from the
        // picker column. The shown name "Qwen" comes from the id "qwen".
        EXPECT_EQ(a.Row(a.Selected()), (std::vector<std::string>{"Desk box", "Not required", "Qwen"}));

        // Edit, then "Save and use": the Connections dialog ends at once with the model.
        WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
            EndpointEditDialogTestAccess e{editor};
            EXPECT_EQ(editor.GetTitle(), "Edit AI provider");
            EXPECT_FALSE(e.IdEnabled());
            // The test does not click to connect this time: the editor fetches the list of a
            // stored connection by itself.
            EXPECT_TRUE(cw_test::PumpDialogUntil([&] { return !e.ServerIds().empty(); }, 10000));
            e.Highlight("qwen");
            e.ClickPrimary();
        });
        a.ClickEdit();
    });
    EXPECT_EQ(result, wxID_OK);
    // The chosen id is built from the connection id and the model id, here "desk_box" and "qwen".
    EXPECT_EQ(dialog.ChosenModelId(), "remote:desk_box/qwen");
}

TEST_F(ConnectionsDialogs, ServiceKeysListAddEditAndDelete) {
    m_secrets.SetValue("gmail", "api_key", "secret-literal");
    m_secrets.SetEnvReference("runpod", "token", "RUNPOD_TOKEN");
    EndpointStore::Endpoint user = E("mailer", EndpointStore::AuthScheme::Bearer);
    // Makes "mailer" depend on the gmail key, which is what brings up the "Key in use" question
    // when that key is renamed below.
    user.secret_provider = "gmail";
    m_endpoints.Upsert(user);
    ConnectionsDialog dialog(m_parent, &m_secrets, m_theme, &m_endpoints);
    ServiceKeysTestAccess a{dialog};
    EXPECT_EQ(dialog.GetTitle(), "Service keys");
    // Eight bullets, whatever the length of the secret: both "secret-literal" and "pasted-key" are
    // shown this way, so the list doesn't give the length away.
    const std::string bullets =
        "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
        "\xE2\x80\xA2";
    EXPECT_EQ(a.Rows(), (std::vector<std::string>{"gmail | api_key | " + bullets,
                                                  "runpod | token | $env:RUNPOD_TOKEN"}));
    EXPECT_FALSE(a.EditEnabled());

    // Add: the form starts with api_key; names with a capital or "-" are refused and it stays open.
    std::vector<std::string> refusals;
    WhenModal<wxDialog>([&](wxDialog& d) {
        KeyForm f{d};
        EXPECT_EQ(d.GetTitle(), "Add connection");
        EXPECT_EQ(f.Get("cw_key_name"), "api_key");
        EXPECT_EQ(f.Note(), "Stored encrypted in secrets.json with the key in user_protection.key beside it. "
                            "Whoever can read both files (that folder, or a copy or backup of it) can read this "
                            "secret.");
        f.Set("cw_key_provider", "Smart-Sheet");
        // The blanks and the line break around the pasted key are dropped when it is stored;
        // Resolve returns "pasted-key" below.
        f.Set("cw_key_secret", "  pasted-key \n");
        f.Ok();
        // The refusal must leave the form open with its input, so the script can correct one field
        // at a time.
        EXPECT_TRUE(d.IsModal());
        refusals.push_back(m_prompts.back().title.utf8_string() + ": " +
                           m_prompts.back().message.utf8_string());
        f.Set("cw_key_provider", "smartsheet");
        f.Set("cw_key_name", "My-Key");
        f.Ok();
        EXPECT_TRUE(d.IsModal());
        refusals.push_back(m_prompts.back().title.utf8_string());
        f.Set("cw_key_name", "api_key");
        // Both names are valid by now, so the empty value is the one thing left to refuse.
        f.Set("cw_key_secret", "");
        f.Ok();
        refusals.push_back(m_prompts.back().message.utf8_string());
        f.Set("cw_key_secret", "  pasted-key \n");
        f.Ok();
        EXPECT_FALSE(d.IsModal());
    });
    a.ClickAdd();
    EXPECT_EQ(refusals,
              (std::vector<std::string>{"Invalid provider name: Provider name must use lowercase letters, "
                                        "numbers, and underscores only.\n\nExample: gmail",
                                        "Invalid key name", "API key value is required."}));
    EXPECT_EQ(m_secrets.Resolve("smartsheet", "api_key"), "pasted-key");
    ASSERT_EQ(a.Rows().size(), 3u);
    EXPECT_EQ(a.Rows()[a.Selected()], "smartsheet | api_key | " + bullets);

    // Edit a literal, leave the value blank, rename it: "Key in use" (No default), then done.
    a.Select(0);
    // Cleared so that the count below covers this edit alone.
    m_prompts.clear();
    m_answers = {wxID_YES};
    WhenModal<wxDialog>([&](wxDialog& d) {
        KeyForm f{d};
        EXPECT_EQ(d.GetTitle(), "Edit connection");
        EXPECT_EQ(f.Get("cw_key_secret"), "") << "a literal is never shown";
        EXPECT_EQ(f.Note(),
                  "Stored encrypted in secrets.json with the key in user_protection.key beside it. Whoever "
                  "can read both files (that folder, or a copy or backup of it) can read this secret. Leave "
                  "blank to keep the existing secret.");
        f.Set("cw_key_name", "main_key");
        f.Ok();
    });
    a.ClickEdit();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0].title, "Key in use");
    EXPECT_EQ(m_prompts[0].message,
              "gmail.api_key is the API key for mailer name. Renaming it means mailer name "
              "can't find its key until you edit it under AI providers.\n\nRename anyway?");
    EXPECT_TRUE(m_prompts[0].style & wxNO_DEFAULT);
    SecretsStore::StoredValue gone;
    EXPECT_FALSE(m_secrets.GetStored("gmail", "api_key", &gone));
    // The value was left blank, so the secret moved to the new name unchanged while the old name
    // disappeared.
    EXPECT_EQ(m_secrets.Resolve("gmail", "main_key"), "secret-literal");

    // A reference switched to a literal needs a value.
    a.SelectProvider("runpod");
    WhenModal<wxDialog>([&](wxDialog& d) {
        KeyForm f{d};
        EXPECT_EQ(f.Get("cw_key_env_var"), "RUNPOD_TOKEN");
        // The entry holds just a variable name. Switching to a literal leaves no existing secret
        // to keep, so a blank value is refused here although it was accepted for gmail above.
        f.UseEnv(false);
        f.Ok();
        EXPECT_TRUE(d.IsModal());
        refusals.push_back(m_prompts.back().message.utf8_string());
    });
    a.ClickEdit();
    EXPECT_EQ(refusals.back(), "API key value is required.");

    // Delete a key nobody uses: Yes is the default.
    a.SelectProvider("runpod");
    m_prompts.clear();
    m_answers = {wxID_YES};
    a.ClickDelete();
    ASSERT_EQ(m_prompts.size(), 1u);
    // No connection uses this key, so the question is the short one and names no connection.
    EXPECT_EQ(m_prompts[0].message, "Delete runpod.token?");
    EXPECT_FALSE(m_prompts[0].style & wxNO_DEFAULT);
    // Three rows less the deleted one: gmail and smartsheet remain.
    EXPECT_EQ(a.Rows().size(), 2u);
}

TEST_F(ConnectionsDialogs, ServiceKeysAreSavedWhenTheirDialogCloses) {
    EndpointsDialog dialog(m_parent, &m_endpoints, &m_secrets, m_theme);
    EndpointsDialogTestAccess a{dialog};
    // The scripts are nested because the dialogs are: the outer one drives the key list, and sets
    // up the inner one for the form before its Add click opens it.
    WhenModal<ConnectionsDialog>([&](ConnectionsDialog& keys) {
        WhenModal<wxDialog>([&](wxDialog& d) {
            KeyForm f{d};
            f.Set("cw_key_provider", "gmail");
            f.UseEnv(true);
            f.Set("cw_key_env_var", "GMAIL_KEY");
            f.Ok();
        });
        ServiceKeysTestAccess{keys}.ClickAdd();
    });
    a.ClickServiceKeys();
    // The file is read after both dialogs have closed; the test never saves the store itself.
    SecretsStore reread;
    ASSERT_TRUE(reread.Load());
    SecretsStore::StoredValue v;
    // The key name was not typed: "api_key" is what the form starts with.
    ASSERT_TRUE(reread.GetStored("gmail", "api_key", &v));
    EXPECT_TRUE(v.is_env_reference);
    EXPECT_EQ(v.text, "GMAIL_KEY");
}
