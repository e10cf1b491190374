// The provider editor on the display: opened with each preset, with a stored connection of
// the same id loaded instead, and for editing; its provider bar, panes and first status in
// "dark" and "light". Screenshots go to <build>/screenshots/.
#include "ui/connections/endpoint_edit_dialog.h"

#include "ui/connections/endpoint_edit_access.h"

#include "app/themes.h"
#include "connections/provider_presets.h"
#include "support/screenshot.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/widgets/theme_helpers.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk_windows.h"

namespace {

using Access = EndpointEditDialogTestAccess;

// Runs the event loop for the full time, never returning early. Work the dialog queues for later
// happens only inside this call, so a test can look at the state between a click and its deferred
// step simply by not pumping yet. The short sleep keeps the loop from spinning.
void Pump(int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(5);
    }
}

// Colours are compared as text, so a failed expectation prints two readable values.
std::string Hex(const wxColour& c) {
    return c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
}

const char* const kBar[] = {"Local server", "OpenRouter", "OpenAI", "ChatGPT plan", "Custom"};
// Runs parallel to kBar: the index is the button's place in the bar, the value is the preset it
// selects. Button 2, "OpenAI", selects preset 0, and button 0, "Local server", selects preset 4.
// ClickProvider takes the bar place while Open, Seed and Preset() use the preset number, so the
// two must not be mixed.
const int kBarPreset[] = {4, 1, 0, 3, 2};

// The preset's endpoint as a test hands it to the dialog. Preset 2 gets its id, name and key set
// here, and tests rely on those values: a connection stored from Seed(2) is found under "custom"
// when the Custom button is clicked.
EndpointStore::Endpoint Seed(int preset) {
    EndpointStore::Endpoint e = MakeProviderPreset(preset);
    if (preset == 2) {
        e.id = "custom";
        e.display_name = "Custom provider";
        e.secret_provider = "custom";
    }
    return e;
}

// Holds the real stores and one dialog at a time. The dialog gets pointers to m_secrets and
// m_store, so a test fills them directly, and it has to do so before the click or Open that is
// expected to find the entry.
class EndpointEditDialogGui : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(40, 40), wxSize(1000, 760));
        m_parent->Show();
        Pump(100);
    }
    void TearDown() override {
        // The dialog must go before its parent: wx deletes child windows together with their
        // parent, and the unique_ptr would then delete the dialog a second time. Destroy() on a
        // frame only queues the deletion, so the loop is pumped once more to carry it out.
        m_dialog.reset();
        m_parent->Destroy();
        Pump(30);
    }
    // settle false leaves the dialog's queued first step unrun (a load that would go out).
    Access Open(const EndpointStore::Endpoint& endpoint, bool isNew, int preset,
                const std::string& themeId = "dark", const wxString& title = "Add AI provider",
                bool settle = true) {
        // An Access returned by an earlier Open refers to the dialog deleted here and must not be
        // used afterwards.
        m_dialog.reset();
        m_theme = ResolveTheme(themeId);
        // A preset of -1 leaves it to the dialog to work out the preset from the endpoint, as the
        // editing tests do. isNew is passed separately from the title, so a caller has to keep the
        // two in step.
        m_dialog = std::make_unique<EndpointEditDialog>(m_parent, title, endpoint, &m_secrets, m_theme, isNew,
                                                        &m_store, "", preset);
        m_dialog->Show();
        if (settle)
            Pump(250);
        return Access{*m_dialog};
    }

    // Members are constructed in declaration order, so this one has to stay above the stores and
    // the dialog.
    cw_test::QuietProviders m_quiet; // before anything reads the provider hosts
    wxFrame* m_parent = nullptr;
    ThemeData m_theme;
    SecretsStore m_secrets;
    EndpointStore m_store;
    std::unique_ptr<EndpointEditDialog> m_dialog;
};

} // namespace

TEST_F(EndpointEditDialogGui, OpensWithEachPresetInDarkAndLight) {
    // One row per preset. The flags from servers to advanced say whether a section is visible;
    // expanded says whether the Advanced section is open, which is true for preset 2 alone.
    // addressLabel is checked even where the address section is hidden, and line is the connection
    // line, separate from status.
    struct Expect {
        int preset;
        bool servers, address, key, plan, advanced, expanded;
        std::string addressLabel, status, line;
    };
    const std::vector<Expect> expects = {
        {0, false, false, true, false, true, false, "BASE URL",
         "Connect to check the connection and load models.", "Connect to load the model catalog."},
        {1, false, false, true, false, true, false, "BASE URL",
         "Connect to check the connection and load models.", "Connect to load the model catalog."},
        {2, false, true, true, false, true, true, "BASE URL",
         "Connect to check the connection and load models.", "Connect to load the model catalog."},
        {3, false, false, false, true, false, false, "BASE URL",
         "Connect to check the connection and load models.", "Sign in to load your ChatGPT models."},
        {4, true, true, false, false, true, false, "OR TYPE AN ADDRESS",
         "Pick a server, or type its address and press Connect.",
         "Models show up here once a server answers."}};
    for (const char* themeId : {"dark", "light"}) {
        for (const Expect& x : expects) {
            SCOPED_TRACE(std::string(themeId) + " preset " + std::to_string(x.preset));
            Access a = Open(Seed(x.preset), true, x.preset, themeId);
            EXPECT_EQ(m_dialog->GetTitle(), "Add AI provider");
            // Provider bar: five buttons in bar order, the preset's own in the accent.
            ASSERT_EQ(a.ProviderButtons().size(), 5u);
            // The size was asserted just before, which ends the test on a mismatch, so indexing up
            // to 4 stays in range here.
            for (size_t i = 0; i < 5; ++i) {
                wxButton* b = a.ProviderButtons()[i];
                EXPECT_EQ(b->GetLabel(), kBar[i]);
                EXPECT_TRUE(b->IsEnabled());
                // True for exactly one button per row: with preset 0 it is i = 2, with preset 4 it
                // is i = 0. The other four must have the plain window background and normal
                // weight.
                const bool selected = kBarPreset[i] == x.preset;
                EXPECT_EQ(Hex(b->GetBackgroundColour()), Hex(selected ? m_theme.accent : m_theme.window_bg))
                    << i;
                EXPECT_EQ(b->GetFont().GetNumericWeight(), selected ? 600 : 400) << i;
                EXPECT_GE(b->GetSize().GetHeight(), m_dialog->FromDIP(30));
            }
            // Both panes, the rail, and the sections of the preset.
            EXPECT_TRUE(a.LeftPane()->IsShownOnScreen());
            EXPECT_TRUE(a.RightPane()->IsShownOnScreen());
            EXPECT_GE(a.LeftPane()->GetSize().GetWidth(), m_dialog->FromDIP(350));
            // The scrolled area has to fill the whole height of the left pane.
            EXPECT_EQ(a.LeftScroll()->GetSize().GetHeight(), a.LeftPane()->GetClientSize().GetHeight());
            EXPECT_EQ(a.ServersShown(), x.servers);
            EXPECT_EQ(a.AddressShown(), x.address);
            EXPECT_EQ(a.AddressLabel(), x.addressLabel);
            EXPECT_EQ(a.KeyPanelShown(), x.key);
            EXPECT_EQ(a.PlanShown(), x.plan);
            EXPECT_EQ(a.AdvancedShown(), x.advanced);
            EXPECT_EQ(a.AdvancedExpanded(), x.expanded);
            EXPECT_FALSE(a.ModelsTextShown());
            // First status and connection line.
            EXPECT_EQ(a.Status(), x.status);
            EXPECT_EQ(a.ConnectionLine(), x.line);
            // Plain text colour: nothing has failed yet. The danger colour belongs to lines such
            // as a missing key or sign-in.
            EXPECT_EQ(Hex(a.ConnectionColour()), Hex(m_theme.text));
            EXPECT_EQ(a.Primary(), x.preset == 3 ? "Continue with ChatGPT" : "Connect");
            // A new connection has to connect first, so saving is not offered at this point. An
            // edited one shows Save from the start.
            EXPECT_FALSE(a.SaveShown());
            EXPECT_EQ(Hex(m_dialog->GetBackgroundColour()), Hex(m_theme.surface));
            if (x.preset == 3) {
                EXPECT_EQ(a.PlanStatus(), "Not signed in.");
            }
            if (x.preset == 4) {
                EXPECT_EQ(a.ContextHint(), "server default");
            }
            if (x.preset == 0 || x.preset == 1 || x.preset == 2) {
                EXPECT_TRUE(a.KeyEntryShown());
            }
            if (x.preset == 1) {
                // Vectors of pairs compare in order, so the sequence of the headers matters as
                // well as their content.
                const std::vector<std::pair<std::string, std::string>> headers = {
                    {"HTTP-Referer", "https://coralwing.app"}, {"X-Title", "Coralwing"}};
                EXPECT_EQ(a.ExtraHeaders(), headers);
                EXPECT_EQ(a.TestHint(), "The test sends two tiny requests, billed by OpenRouter.");
            }
            // The name carries theme and preset, as in endpoint_editor_dark_preset4, so the ten
            // pictures do not overwrite each other.
            const wxImage shot = cw_test::Screenshot("endpoint_editor_" + std::string(themeId) + "_preset" +
                                                     std::to_string(x.preset));
            EXPECT_TRUE(shot.IsOk());
        }
    }
}

TEST_F(EndpointEditDialogGui, ChoosingAPresetLoadsTheStoredConnectionOfItsId) {
    EndpointStore::Endpoint stored = MakeProviderPreset(0);
    stored.base_url = m_quiet.SilentBaseUrl(); // its catalogue load stays under way
    stored.display_name = "Work OpenAI";
    stored.reasoning_dialect = "OpenAI"; // not a dialect: Auto shows, the text is kept
    // Comes back as XmlTools() being true once the connection is loaded.
    stored.protocol = 1;
    EndpointStore::Model m;
    m.id = "gpt-5";
    m.display_name = "GPT 5";
    stored.models = {m};
    // Stored under the preset's own id, "openai", which is what the click on that provider looks
    // up.
    m_store.Upsert(stored);
    m_secrets.SetValue("openai", "api_key", "sk-proj-0123456789abcdefXYZ");

    // Starts on Custom so that the click is a real change; clicking the current preset does
    // nothing.
    Access a = Open(Seed(2), true, 2);
    a.ClickProvider(2); // OpenAI
    EXPECT_EQ(a.Preset(), 0);
    EXPECT_EQ(a.Name(), "Work OpenAI");
    EXPECT_EQ(a.Id(), "openai");
    EXPECT_EQ(a.Address(), m_quiet.SilentBaseUrl());
    EXPECT_EQ(a.LoadedId(), "openai");
    EXPECT_EQ(a.Status(), "Saved connection loaded. Your models are kept.");
    // The title switches although the dialog was opened as new. Loading a stored local server
    // leaves it alone, as CustomAndLocalPresets checks.
    EXPECT_EQ(m_dialog->GetTitle(), "Edit AI provider");
    EXPECT_EQ(a.ConnectionLine(), "Loading the model catalog...");
    EXPECT_EQ(a.Reasoning(), 0);
    EXPECT_EQ(a.OpenedDialect(), "OpenAI");
    EXPECT_TRUE(a.XmlTools());
    ASSERT_EQ(a.Models().size(), 1u);
    // One line per model: the id, then the display name in quotes.
    EXPECT_EQ(a.ModelsText(), "gpt-5 = \"GPT 5\"\n");
    // Custom had opened this section; loading the OpenAI connection closes it again.
    EXPECT_FALSE(a.AdvancedExpanded());
    // The saved key shows masked, not the entry.
    EXPECT_TRUE(a.SavedKeyRowShown());
    EXPECT_FALSE(a.KeyEntryShown());
    // The mask is the first six characters, eight bullets and the last four. The key has 27
    // characters, so the eight bullets stand for 17 hidden ones and do not give away the length.
    // The literal is split before "fXYZ" because f is a hex digit and would otherwise be read as
    // part of the \xA2 escape.
    EXPECT_EQ(a.SavedKeyMasked(),
              "sk-pro\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
              "\xE2\x80\xA2"
              "fXYZ");
    EXPECT_EQ(a.SavedKeySource(), "Saved as openai / api_key");
    // The deferred load runs once the click has been handled.
    EXPECT_FALSE(a.FirstLoad());
    Pump(100);
    EXPECT_TRUE(a.FirstLoad());
    // Still a new connection: it connects first, and is connecting now.
    EXPECT_EQ(a.Primary(), "Connecting...");
    EXPECT_FALSE(a.SaveShown());
}

// The secrets store stays empty here, so the stored connection is found but cannot be used. The
// dialog reports that at once in the danger colour, and the deferred step moves the focus to the
// key entry instead of loading.
TEST_F(EndpointEditDialogGui, AStoredConnectionWithoutAKeyWaitsForOne) {
    EndpointStore::Endpoint stored = MakeProviderPreset(1);
    stored.display_name = "My Router";
    m_store.Upsert(stored);
    Access a = Open(Seed(2), true, 2);
    a.ClickProvider(1); // OpenRouter
    EXPECT_EQ(a.ConnectionLine(), WithCross("No saved key for this connection. Paste one on the left."));
    EXPECT_EQ(Hex(a.ConnectionColour()), Hex(m_theme.danger));
    EXPECT_TRUE(a.KeyEntryShown());
    Pump(100);
    EXPECT_FALSE(a.FirstLoad());
    EXPECT_TRUE(a.KeyHasFocus());
}

TEST_F(EndpointEditDialogGui, EditingTheAddressBeforeTheDeferredLoadSkipsIt) {
    EndpointStore::Endpoint stored = Seed(2);
    stored.base_url = "https://llm.example.test";
    // With no key needed, the missing secret does not hold the load back, so the click does queue
    // one.
    stored.auth_scheme = EndpointStore::AuthScheme::None;
    m_store.Upsert(stored);
    Access a = Open(Seed(0), true, 0);
    a.ClickProvider(4); // Custom: found, no key needed
    EXPECT_EQ(a.ConnectionLine(), "Loading the model catalog...");
    // Has to come before Pump: the queued load is still waiting, and the changed address is what
    // makes it drop out. Pumping first would let it run against the stored address.
    a.EditAddress("https://llm.example.test/v2");
    Pump(100);
    EXPECT_FALSE(a.FirstLoad());
}

// One dialog goes through three providers in a row, so each block starts from the state the
// previous click left behind.
TEST_F(EndpointEditDialogGui, CustomAndLocalPresets) {
    EndpointStore::Endpoint local = MakeProviderPreset(4);
    local.display_name = "Box under the desk";
    m_store.Upsert(local);
    Access a = Open(Seed(0), true, 0);
    // Typed while the key set is "openai"; the next click changes the set to "custom", which is
    // what clears it.
    a.TypeKey("sk-typed");

    a.ClickProvider(4); // Custom, nothing stored under "custom"
    EXPECT_EQ(a.Id(), "custom");
    EXPECT_EQ(a.Name(), "Custom provider");
    EXPECT_EQ(a.KeySet(), "custom");
    EXPECT_EQ(a.KeyName(), "api_key");
    EXPECT_TRUE(a.AdvancedExpanded());
    EXPECT_EQ(a.AddressLabel(), "BASE URL");
    EXPECT_EQ(a.Status(), "Connect to check the connection and load models.");
    EXPECT_EQ(a.ConnectionLine(), "Connect to load the model catalog.");
    EXPECT_EQ(a.TypedKey(), ""); // another key set: the typed key is gone
    EXPECT_EQ(m_dialog->GetTitle(), "Add AI provider");

    a.ClickProvider(0); // Local server, stored: loaded, but the title stays
    EXPECT_EQ(a.Name(), "Box under the desk");
    EXPECT_EQ(a.LoadedId(), "local_server");
    EXPECT_EQ(m_dialog->GetTitle(), "Add AI provider");
    EXPECT_FALSE(a.AdvancedExpanded());
    EXPECT_TRUE(a.ServersShown());
    EXPECT_FALSE(a.KeyPanelShown());
    EXPECT_TRUE(a.KeyFieldsDisabled());
    EXPECT_EQ(a.AddressLabel(), "OR TYPE AN ADDRESS");
    EXPECT_EQ(a.ConnectionLine(), "Models show up here once a server answers.");
    EXPECT_EQ(a.Status(), "Saved connection loaded. Your models are kept.");
    Pump(100);
    // Unlike the OpenAI case, a stored local server is filled in without starting a catalogue
    // load, hence the waiting connection line above.
    EXPECT_FALSE(a.FirstLoad());

    a.ClickProvider(3); // ChatGPT plan: hides address, key and Advanced
    EXPECT_TRUE(a.PlanShown());
    EXPECT_FALSE(a.AddressShown());
    EXPECT_FALSE(a.KeyPanelShown());
    EXPECT_FALSE(a.AdvancedShown());
    EXPECT_EQ(a.KeyType(), 3);
    EXPECT_EQ(a.ConnectionLine(), "Sign in to load your ChatGPT models.");
    // Switching to the plan gives this status, whereas a dialog opened directly on it starts with
    // the general "Connect to check..." text.
    EXPECT_EQ(a.Status(), "Sign in with your ChatGPT account to load your models.");
    EXPECT_EQ(a.TestHint(), "Runs on your ChatGPT plan through OpenAI Responses.");
}

TEST_F(EndpointEditDialogGui, ATypedKeySurvivesALoadWithTheSameKeySet) {
    EndpointStore::Endpoint other = Seed(2);
    // The typed key follows the key set, not the connection id: the click moves from "openai" to
    // "custom" as id, but both use the set "openai", so the entry is kept.
    other.secret_provider = "openai"; // shares the OpenAI key set
    m_store.Upsert(other);
    Access a = Open(Seed(0), true, 0);
    a.TypeKey("sk-typed");
    a.ClickProvider(4);
    EXPECT_EQ(a.KeySet(), "openai");
    EXPECT_EQ(a.TypedKey(), "sk-typed");
}

TEST_F(EndpointEditDialogGui, ClicksThatChangeNothing) {
    Access a = Open(Seed(0), true, 0);
    a.TypeKey("sk-typed");
    a.ClickProvider(2); // the current preset
    EXPECT_EQ(a.TypedKey(), "sk-typed");
    EXPECT_EQ(a.Preset(), 0);

    EndpointStore::Endpoint stored = MakeProviderPreset(1);
    m_store.Upsert(stored);
    // Replaces the first dialog, so from here on only e may be used.
    Access e = Open(stored, false, -1, "dark", "Edit AI provider");
    EXPECT_EQ(e.Preset(), 1);
    e.ClickProvider(2); // disabled while editing; a click that gets through does nothing either
    EXPECT_EQ(e.Preset(), 1);
}

TEST_F(EndpointEditDialogGui, EditingAStoredConnection) {
    EndpointStore::Endpoint stored = MakeProviderPreset(1);
    // The id differs from the preset's, while the key set stays "openrouter". The saved key is
    // therefore still found, and the row for it is shown below.
    stored.id = "router_two";
    stored.base_url = m_quiet.SilentBaseUrl(); // its catalogue load stays under way
    stored.display_name = "Second router";
    m_store.Upsert(stored);
    m_secrets.SetValue("openrouter", "api_key", "sk-or-v1-secret-secret");
    m_secrets.SetValue("openrouter", "backup", "x");
    // The second set and the extra name tell the two lists apart: the set list must offer both
    // sets, the name list only the names within the chosen set, so "k" must not appear there.
    m_secrets.SetValue("zeta", "k", "y");
    for (const char* themeId : {"dark", "light"}) {
        SCOPED_TRACE(themeId);
        Access a = Open(stored, false, 1, themeId, "Edit AI provider");
        EXPECT_EQ(m_dialog->GetTitle(), "Edit AI provider");
        EXPECT_EQ(a.Preset(), 1);
        for (size_t i = 0; i < 5; ++i) {
            wxButton* b = a.ProviderButtons()[i];
            // While editing, the provider is fixed: only the connection's own button stays
            // enabled.
            const bool own = kBarPreset[i] == 1;
            EXPECT_EQ(b->IsEnabled(), own) << i;
            if (own) {
                EXPECT_EQ(Hex(b->GetBackgroundColour()), Hex(m_theme.accent));
            } else {
                EXPECT_EQ(Hex(b->GetBackgroundColour()), Hex(m_theme.window_bg));
            }
        }
        EXPECT_EQ(a.Id(), "router_two");
        EXPECT_FALSE(a.IdEnabled());
        // Open has already pumped, so the refresh has begun. The silent address never completes
        // it, which keeps this status and the line below stable.
        EXPECT_EQ(a.Status(), "Refreshing models...");
        EXPECT_EQ(a.ConnectionLine(), "Loading the model catalog...");
        EXPECT_EQ(a.KeySetChoices(), (std::vector<std::string>{"openrouter", "zeta"}));
        EXPECT_EQ(a.KeyNameChoices(), (std::vector<std::string>{"api_key", "backup"}));
        EXPECT_TRUE(a.SaveShown());
        EXPECT_EQ(a.Primary(), "Save and use model");
        EXPECT_TRUE(a.SavedKeyRowShown());
        cw_test::Screenshot(std::string("endpoint_editor_") + themeId + "_editing");
    }
    // Editing a plan connection that is not signed in.
    EndpointStore::Endpoint plan = MakeProviderPreset(3);
    plan.chatgpt_account = "nobody";
    // A foreign address does not matter: the connection is still recognised as the plan, preset 3.
    plan.base_url = "https://elsewhere.test";
    Access p = Open(plan, false, -1, "dark", "Edit AI provider");
    EXPECT_EQ(p.Preset(), 3);
    EXPECT_EQ(p.ConnectionLine(), WithCross("Not signed in to ChatGPT. Sign in on the left."));
    EXPECT_EQ(Hex(p.ConnectionColour()), Hex(m_theme.danger));
    EXPECT_EQ(p.KeyType(), 3);
}

TEST_F(EndpointEditDialogGui, PresetOfAStoredConnection) {
    struct Case {
        std::string url;
        EndpointStore::AuthScheme auth;
        int preset;
    };
    using Auth = EndpointStore::AuthScheme;
    for (const Case& c :
         {Case{"http://LOCALHOST:1234/v1", Auth::None, 4}, Case{"http://10.0.0.2:8080", Auth::None, 2},
          Case{"https://gateway.example.test", Auth::Bearer, 2},
          Case{"https://api.openai.com", Auth::XApiKey, 0}, Case{"http://127.0.0.1", Auth::ChatGpt, 3}}) {
        // Each case carries the id "custom", so the differing results can come only from the
        // address and the auth scheme.
        EndpointStore::Endpoint e = Seed(2);
        e.base_url = c.url;
        e.auth_scheme = c.auth;
        // Unsettled: the key-less ones would load their catalogue from those addresses.
        Access a = Open(e, false, -1, "dark", "Edit AI provider", false);
        EXPECT_EQ(a.Preset(), c.preset) << c.url;
        if (c.preset == 4) {
            // With no server list above it while editing, the label drops the "OR TYPE AN" part
            // used for a new local connection.
            EXPECT_EQ(a.AddressLabel(), "ADDRESS");
        }
        if (c.preset == 4) {
            EXPECT_FALSE(a.ServersShown());
        }
    }
}

TEST_F(EndpointEditDialogGui, NoKeyHidesTheKeyAndChangesTheHints) {
    Access a = Open(Seed(2), true, 2);
    EXPECT_TRUE(a.KeyFieldsEnabled());
    EXPECT_EQ(a.ContextHint(), "256K default");
    a.ChooseNoKey();
    EXPECT_FALSE(a.KeyPanelShown());
    EXPECT_TRUE(a.KeyFieldsDisabled());
    // The same hint the local server shows: it follows the choice of no key, not just the preset,
    // which is still Custom here.
    EXPECT_EQ(a.ContextHint(), "server default");
    EXPECT_EQ(a.TestHint(), "The test sends two tiny requests to this server.");
}

TEST_F(EndpointEditDialogGui, AdvancedGridRequestPreviewAndKeyEntry) {
    EndpointStore::Endpoint e = Seed(2);
    e.base_url = "http://127.0.0.1:8080///";
    e.chat_path = "v1/x";
    Access a = Open(e, true, 2);
    EXPECT_EQ(a.Preview(), "POST http://127.0.0.1:8080/v1/x");
    Pump(100);
    // Every label has the width of "Reasoning" plus 12 DIP, so the fields start at one edge.
    const int width = a.AdvancedLabelWidth(0);
    // Preset 2 opens with Advanced expanded, so all seven rows have been laid out and their
    // positions can be compared.
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(a.AdvancedLabelWidth(row), width) << row;
        EXPECT_EQ(a.AdvancedFieldLeft(row), a.AdvancedFieldLeft(0)) << row;
    }
    a.EditAddress("");
    // Without an address the preview shows a placeholder, not a bare path.
    EXPECT_EQ(a.Preview(), "POST <base URL + chat path>");

    // Asks the native entry itself whether its text is readable, so the check covers what is on
    // the display and not only the state of the checkbox.
    EXPECT_FALSE(cw_platform::IsEntryTextVisible(a.KeyHandle()));
    a.SetShowKey(true);
    EXPECT_TRUE(cw_platform::IsEntryTextVisible(a.KeyHandle()));
    a.SetShowKey(false);
    EXPECT_FALSE(cw_platform::IsEntryTextVisible(a.KeyHandle()));
}

TEST_F(EndpointEditDialogGui, LongStatusOffersDetails) {
    Access a = Open(Seed(0), true, 0);
    EXPECT_FALSE(a.DetailsShown());
    // One character over the limit: 61 offers the details, 60 does not. The full text must stay
    // available through LastStatus(), and a short status afterwards has to hide the details again.
    const std::string longText(61, 'x');
    a.SetStatus(longText);
    EXPECT_TRUE(a.DetailsShown());
    EXPECT_EQ(a.LastStatus(), longText);
    a.SetStatus(std::string(60, 'y'));
    EXPECT_FALSE(a.DetailsShown());
}
