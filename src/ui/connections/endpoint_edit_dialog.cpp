// Construction, layout, event wiring and theming of the provider editor, with the handlers
// that are only a line or two.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/connection_events.h"
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"
#include "ui/connections/connection_prompts.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Bar order of the provider buttons and the preset each stands for.
constexpr struct {
    // The position in this array is also the button's index in m_providerButtons, so
    // UpdateProviderButtons reads the preset of button i from entry i. Both must keep the same
    // order and length.
    const char* label;
    int preset;
} kProviderBar[] = {{"Local server", kPresetLocal},
                    {"OpenRouter", kPresetOpenRouter},
                    {"OpenAI", kPresetOpenAi},
                    {"ChatGPT plan", kPresetChatGpt},
                    {"Custom", kPresetCustom}};

// A presetKind of zero or more wins over whatever the endpoint holds; a negative one means the
// preset is derived from the endpoint.
int ResolvePreset(const EndpointStore::Endpoint& endpoint, int presetKind) {
    if (presetKind >= 0)
        return presetKind;
    // The sign-in scheme decides before the address is looked at: presetKind -1 with
    // AuthScheme::ChatGpt gives kPresetChatGpt whatever base_url says.
    if (endpoint.auth_scheme == EndpointStore::AuthScheme::ChatGpt)
        return kPresetChatGpt;
    return PresetKindForEndpoint(endpoint.base_url, int(endpoint.auth_scheme));
}

} // namespace

// Builds all controls first, then binds events, then brings labels and visibility in line with the
// endpoint, and only then sizes, themes and starts the opening step. The theme is kept by address,
// so it must outlive the dialog; the headers and models are copies the user can edit and cancel.
EndpointEditDialog::EndpointEditDialog(wxWindow* parent, const wxString& title,
                                       const EndpointStore::Endpoint& endpoint, SecretsStore* secrets,
                                       const ThemeData& theme, bool isNew, EndpointStore* store,
                                       const wxString& modelSearch, int presetKind)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_title(title), m_isNew(isNew), m_isExisting(!isNew), m_theme(&theme), m_endpointStore(store),
      m_secretsStore(secrets), m_extraHeaders(endpoint.extra_headers), m_models(endpoint.models),
      m_openedReasoningDialect(endpoint.reasoning_dialect), m_retryTimer(this), m_rescanTimer(this),
      m_alive(MakeAliveToken()) {
    if (m_secretsStore)
        m_storedKeys = m_secretsStore->ListEntries();
    // Set only when the store really holds this id, so an endpoint with an id unknown to the store
    // is not taken for a loaded one.
    if (m_endpointStore && m_endpointStore->Find(endpoint.id))
        m_loadedEndpointId = endpoint.id;
    SetBackgroundColour(theme.surface);
    // The font is set before any control is created, because children take over their parent's
    // font at creation.
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);
    // Must be known before the update calls below, which choose labels, panels and the opening
    // status by it.
    m_presetKind = ResolvePreset(endpoint, presetKind);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    BuildProviderBar(outer, theme);
    outer->Add(MakeDividerLine(this, theme), 0, wxEXPAND | wxTOP, FromDIP(12));
    BuildLeftPane(endpoint, theme);
    BuildRightPane(endpoint, theme, modelSearch);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(m_leftPane, 0, wxEXPAND);
    body->Add(m_leftRail, 0, wxEXPAND);
    auto* divider = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(1, -1), wxBORDER_NONE);
    divider->SetBackgroundColour(theme.divider);
    divider->SetMinSize(wxSize(1, -1));
    body->Add(divider, 0, wxEXPAND);
    body->Add(m_rightPane, 1, wxEXPAND);
    outer->Add(body, 1, wxEXPAND);
    outer->Add(MakeDividerLine(this, theme), 0, wxEXPAND);
    BuildBottomBar(outer, theme);
    m_chatGptAccount = endpoint.chatgpt_account;
    // BindEvents dereferences controls from all the panes, so it has to follow the builders. It
    // also means that text put in while building cannot run the handlers bound there, such as the
    // one that marks the id as edited by hand.
    BindEvents();

    UpdateProviderButtons();
    UpdateKeyFieldsEnabled();
    UpdateKeyTypeVisibility(false);
    UpdateRequestPreview();
    UpdateAdvancedLabel();
    RefreshKeyPanel();
    SetStatus(OpeningStatus(m_isNew, m_presetKind));
    UpdateTitle();
    RebuildModelList();
    if (m_isNew && m_presetKind == kPresetCustom)
        m_advancedPane->Expand();

    SetSizer(outer);
    SizeToDisplay(parent);
    Layout();
    // The collapsible pane's content is a window with a layout of its own, so it is laid out again
    // once the dialog has its final size.
    if (m_advancedPane->IsExpanded())
        m_advancedPane->GetPane()->Layout();
    m_primaryButton->SetDefault();
    SetDefaultItem(m_primaryButton);

    // The recursive pass gives the whole tree the general colours, and ApplyTheme then sets the
    // accent, muted and panel colours over them. Swapped, the general colours would win.
    ApplyThemeRecursive(this, theme.text, theme.input_bg, theme.text);
    ApplyTheme();
    ApplyDarkTitleBar(this, theme.name != "light");
    // Runs after theming, so that the tone colour it gives the connection line is the last one
    // set.
    RunOpeningStep();
    UpdatePrimaryButtons();
}

// Ends what could still reach the dialog: the timers stop, the alive token is cleared, and a
// sign-in under way is told to cancel through its flag. Nothing here waits for that sign-in to
// finish.
EndpointEditDialog::~EndpointEditDialog() {
    m_retryTimer.Stop();
    m_rescanTimer.Stop();
    ClearAliveToken(m_alive);
    if (m_signInAttempt)
        m_signInAttempt->cancelled.store(true);
}

void EndpointEditDialog::BuildProviderBar(wxSizer* outer, const ThemeData& theme) {
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    header->Add(AddSectionLabel(this, "PROVIDER"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(14));
    m_providerBar = new wxPanel(this, wxID_ANY);
    m_providerBar->SetBackgroundColour(theme.window_bg);
    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    for (const auto& entry : kProviderBar) {
        auto* button = new wxButton(m_providerBar, wxID_ANY, entry.label, wxDefaultPosition,
                                    wxSize(-1, FromDIP(30)), wxBORDER_NONE);
        wxFont font = button->GetFont();
        font.SetPointSize(10);
        font.SetNumericWeight(600);
        button->SetFont(font);
        // Measured with the 600 weight font set just above. UpdateProviderButtons later switches
        // between 400 and 600, and a width measured at 400 could cut off the label of the selected
        // button. A label 60 pixels wide gives 88 at 100% scaling.
        button->SetMinSize(wxSize(button->GetTextExtent(entry.label).GetWidth() + FromDIP(28), FromDIP(30)));
        // Copied out of the entry so that each button's handler captures its own preset by value.
        const int preset = entry.preset;
        button->Bind(wxEVT_BUTTON, [this, preset](wxCommandEvent&) { OnProviderButton(preset); });
        bar->Add(button, 0, wxALL, FromDIP(3));
        m_providerButtons.push_back(button);
    }
    m_providerBar->SetSizer(bar);
    header->Add(m_providerBar, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(16));
}

void EndpointEditDialog::BuildBottomBar(wxSizer* outer, const ThemeData& theme) {
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    // Without auto-resize the label keeps the width the sizer gives it, and a long status ends in
    // an ellipsis instead of pushing the buttons aside. The whole text stays reachable through the
    // tooltip and the Details button.
    m_statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    m_statusText->SetMinSize(wxSize(FromDIP(100), -1));
    bottom->Add(m_statusText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_detailsButton = MakeSecondaryButtonSized(this, wxID_ANY, "Details...", theme, 32);
    // Hidden until SetStatus gets a text long enough to need it.
    m_detailsButton->Hide();
    bottom->Add(m_detailsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    // With wxID_CANCEL the dialog's standard handling closes it on a click and on Escape, so
    // BindEvents has no handler for this button.
    m_cancelButton = MakeSecondaryButtonSized(this, wxID_CANCEL, "Cancel", theme, 32);
    bottom->Add(m_cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_saveButton = MakeSecondaryButtonSized(this, wxID_ANY, "Save", theme, 32);
    m_saveButton->SetToolTip(
        "Save the checked models and connection without changing the current chat's model");
    bottom->Add(m_saveButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    // wxID_OK would normally close the dialog at once. OnPrimaryAction is bound to the button
    // itself and gets the click first, so the standard closing follows only if that handler skips
    // the event.
    m_primaryButton = MakeAccentButtonSized(this, wxID_OK, "Connect", theme, 32);
    bottom->Add(m_primaryButton, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(bottom, 0, wxEXPAND | wxALL, FromDIP(12));
}

// Edits fall into two grades. A change of key or key type calls InvalidateConnection, while one
// that only alters the request sent, such as the chat path, effort, reasoning or tool format,
// calls InvalidateTest. A new control needs the grade that matches what it changes. Results of
// sign-in, fetch, scan and test arrive as custom events on the dialog itself.
void EndpointEditDialog::BindEvents() {
    m_detailsButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnDetails, this);
    m_saveButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnSave, this);
    m_primaryButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnPrimaryAction, this);
    m_modelList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { RefreshSelectedModelOptions(); });
    m_modelList->Bind(wxEVT_CHECKLISTBOX, &EndpointEditDialog::OnModelListChecked, this);
    m_modelList->Bind(wxEVT_LEFT_DOWN, &EndpointEditDialog::OnModelListLeftDown, this);
    m_modelDisplayNameText->Bind(wxEVT_TEXT, &EndpointEditDialog::OnModelOptionChanged, this);
    m_contextLimitText->Bind(wxEVT_TEXT, &EndpointEditDialog::OnModelOptionChanged, this);
    m_agentToolsBox->Bind(wxEVT_CHECKBOX, &EndpointEditDialog::OnModelOptionChanged, this);
    m_generateImagesBox->Bind(wxEVT_CHECKBOX, &EndpointEditDialog::OnModelOptionChanged, this);
    m_testEffortChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { InvalidateTest(); });
    m_displayNameText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SyncIdFromName(); });
    // wxEVT_TEXT also comes from SetValue in code, not just from typing. Code that fills in the id
    // must use ChangeValue or reset the flag afterwards, or the id counts as edited by hand.
    m_idText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_idEditedByHand = true; });
    m_addressText->Bind(wxEVT_TEXT, &EndpointEditDialog::OnAddressEdited, this);
    m_chatPathText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        InvalidateTest();
        UpdateRequestPreview();
    });
    // Picking from the list and typing raise different events, so both are bound. One pick can
    // raise both on some platforms, so the handler must bear running twice.
    m_keySetCombo->Bind(wxEVT_COMBOBOX, &EndpointEditDialog::OnKeySetChanged, this);
    m_keySetCombo->Bind(wxEVT_TEXT, &EndpointEditDialog::OnKeySetChanged, this);
    m_keyNameCombo->Bind(wxEVT_COMBOBOX, &EndpointEditDialog::OnKeyNameChanged, this);
    m_keyNameCombo->Bind(wxEVT_TEXT, &EndpointEditDialog::OnKeyNameChanged, this);
    m_keyText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        InvalidateConnection();
        RefreshKeyPanel();
    });
    for (wxRadioButton* radio : {m_bearerRadio, m_apiKeyHeaderRadio, m_noKeyRadio}) {
        radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            InvalidateConnection();
            UpdateKeyFieldsEnabled();
            UpdateKeyTypeVisibility(true);
        });
    }
    m_reasoningChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The dialect kept from the opened endpoint is dropped once the user makes a choice of
        // their own.
        m_openedReasoningDialect.clear();
        InvalidateTest();
        UpdateAdvancedLabel();
    });
    for (wxRadioButton* radio : {m_nativeToolsRadio, m_xmlToolsRadio}) {
        radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            InvalidateTest();
            UpdateAdvancedLabel();
        });
    }
    m_signInButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnSignInButton, this);
    m_signOutButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnSignOutButton, this);
    Bind(EVT_CHATGPT_SIGN_IN_DONE, &EndpointEditDialog::OnSignInDone, this);
    m_refreshButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnRefreshModels, this);
    Bind(EVT_ENDPOINT_MODELS_FETCHED, &EndpointEditDialog::OnModelsFetched, this);
    Bind(EVT_ENDPOINT_SCAN_DONE, &EndpointEditDialog::OnScanDone, this);
    m_testButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnTestModel, this);
    Bind(EVT_ENDPOINT_TEST_DONE, &EndpointEditDialog::OnTestDone, this);
    m_searchText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RebuildModelList(); });
    m_modelsTextBox->Bind(wxEVT_TEXT, &EndpointEditDialog::OnModelsTextEdited, this);
    m_editAsTextButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleTextMode(); });
    m_advancedPane->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) { RelayoutPanes(); });
    m_scanAgainButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A click during a running scan does nothing, so two scans never overlap from here.
        if (!m_scanning)
            StartLocalScan(false);
    });
    // Both timers send wxEVT_TIMER to the dialog; only the ids keep their handlers apart.
    Bind(wxEVT_TIMER, &EndpointEditDialog::OnRescanTick, this, m_rescanTimer.GetId());
    Bind(wxEVT_TIMER, &EndpointEditDialog::OnRetryTick, this, m_retryTimer.GetId());
    m_keepCheckingBox->Bind(wxEVT_CHECKBOX, &EndpointEditDialog::OnKeepCheckingToggled, this);
}

void EndpointEditDialog::SizeToDisplay(wxWindow* parent) {
    // The parent's display is preferred, because the dialog has not been placed yet.
    const int index = wxDisplay::GetFromWindow(parent ? parent : this);
    wxRect area;
    if (index != wxNOT_FOUND)
        area = wxDisplay(unsigned(index)).GetClientArea();
    // All sizes here are in pixels, like the display area: at 150% scaling on Windows,
    // FromDIP(940) is 1410. When no display was found the area is still an empty rectangle, and
    // the flag tells the function so.
    const EditorSizes sizes = FitEditorToDisplay(FromDIP(940), FromDIP(680), FromDIP(760), FromDIP(520),
                                                 index != wxNOT_FOUND, area.GetWidth(), area.GetHeight());
    SetSize(wxSize(sizes.width, sizes.height));
    SetMinSize(wxSize(sizes.minWidth, sizes.minHeight));
}

// The first automatic step, queued so that it runs once the dialog is shown.
void EndpointEditDialog::RunOpeningStep() {
    // The last argument is true when a request could be sent as things stand: either no key is
    // wanted or one is at hand.
    const EditorConnectionStep step = OpeningConnectionStep(m_isNew, m_presetKind, IsChatGptReady(),
                                                            IsNoKeySelected() || !KeyForRequest().empty());
    SetConnectionStatus(step.line, step.tone);
    switch (step.action) {
    case EditorFirstAction::DeferredLoad:
        CallAfter([this] {
            // Tested when the queued call runs, not when it is queued, since a fetch may have
            // begun in between.
            if (m_fetching)
                return;
            wxCommandEvent none;
            // Takes the same path as a click on the refresh button, with an empty event in its
            // place.
            OnRefreshModels(none);
        });
        break;
    case EditorFirstAction::LocalScan:
        CallAfter([this] { StartLocalScan(false); });
        break;
    case EditorFirstAction::FocusKey:
        m_keyText->SetFocus();
        break;
    case EditorFirstAction::None:
        break;
    }
}

// Reads the colours from m_theme and sets only those that differ by role. It has to follow
// ApplyThemeRecursive whenever both run.
void EndpointEditDialog::ApplyTheme() {
    const ThemeData& t = *m_theme;
    m_providerBar->SetBackgroundColour(t.window_bg);
    UpdateProviderButtons();
    m_savedKeyRow->SetBackgroundColour(t.window_bg);
    m_notListeningPanel->SetBackgroundColour(t.window_bg);
    for (wxButton* b : {m_primaryButton, m_signInButton}) {
        b->SetBackgroundColour(t.accent);
        b->SetForegroundColour(t.on_accent);
    }
    for (wxButton* b : {m_cancelButton, m_signOutButton}) {
        b->SetBackgroundColour(t.surface);
        b->SetForegroundColour(t.text_muted);
    }
    for (wxButton* b : {m_detailsButton, m_scanAgainButton, m_editAsTextButton, m_typeIdsButton}) {
        b->SetBackgroundColour(t.surface);
        b->SetForegroundColour(t.accent);
        b->SetCursor(wxCursor(wxCURSOR_HAND));
    }
    m_replaceKeyButton->SetCursor(wxCursor(wxCURSOR_HAND));
    for (wxButton* b : {m_saveButton, m_refreshButton, m_testButton, m_getKeyButton}) {
        b->SetBackgroundColour(t.input_bg);
        b->SetForegroundColour(t.text);
    }
    // Kept out of the loops above because this button's background is window_bg, the same as
    // m_savedKeyRow, and not surface.
    m_replaceKeyButton->SetBackgroundColour(t.window_bg);
    m_replaceKeyButton->SetForegroundColour(t.accent);
    m_notListeningText->SetForegroundColour(t.code_text);
    m_modelList->SetBackgroundColour(t.input_bg);
    m_modelList->SetForegroundColour(t.text);
    m_advancedPane->SetBackgroundColour(t.surface);
    m_advancedPane->SetForegroundColour(t.text);
    m_advancedPane->GetPane()->SetBackgroundColour(t.surface);
    for (wxStaticText* text : m_hintTexts)
        text->SetForegroundColour(t.text_muted);
    for (wxStaticText* text : m_sectionLabels)
        text->SetForegroundColour(t.text_muted);
    for (wxRadioButton* r :
         {m_bearerRadio, m_apiKeyHeaderRadio, m_noKeyRadio, m_nativeToolsRadio, m_xmlToolsRadio}) {
        r->SetForegroundColour(t.text);
        r->SetBackgroundColour(t.surface);
    }
    for (wxCheckBox* c : {m_showKeyBox, m_agentToolsBox, m_generateImagesBox}) {
        c->SetForegroundColour(t.text);
        c->SetBackgroundColour(t.surface);
    }
    m_keepCheckingBox->SetForegroundColour(t.text);
    // Matches m_notListeningPanel, which also has window_bg, unlike the check boxes in the loop
    // above.
    m_keepCheckingBox->SetBackgroundColour(t.window_bg);
    Refresh();
}

// Marks the button of the current preset and locks the rest for an existing endpoint, whose
// provider cannot be switched. Editing an OpenAI endpoint leaves that button enabled in the accent
// colour and the other four disabled in thinking_text; for a new endpoint all five stay enabled.
void EndpointEditDialog::UpdateProviderButtons() {
    const ThemeData& t = *m_theme;
    for (size_t i = 0; i < m_providerButtons.size(); ++i) {
        wxButton* b = m_providerButtons[i];
        const bool selected = kProviderBar[i].preset == m_presetKind;
        b->SetBackgroundColour(selected ? t.accent : t.window_bg);
        b->SetForegroundColour(selected ? t.on_accent : m_isNew ? t.text : t.thinking_text);
        wxFont font = b->GetFont();
        font.SetNumericWeight(selected ? 600 : 400);
        b->SetFont(font);
        b->Enable(m_isNew || selected);
        b->Refresh();
    }
}

// Shows just the controls that fit the preset and key type. The constructor passes false because
// the dialog has no sizer yet and is laid out later; handlers pass true.
void EndpointEditDialog::UpdateKeyTypeVisibility(bool relayout) {
    const bool noKey = IsNoKeySelected();
    const bool local = m_presetKind == kPresetLocal;
    const bool plan = m_presetKind == kPresetChatGpt;
    m_serversSection->Show(local && m_isNew);
    m_addressLabel->SetLabel(local ? (m_isNew ? "OR TYPE AN ADDRESS" : "ADDRESS") : "BASE URL");
    // Only local and custom endpoints have an address to type. With OpenRouter, for example, both
    // the label and the field are hidden.
    const bool address = local || m_presetKind == kPresetCustom;
    m_addressLabel->Show(address);
    m_addressText->Show(address);
    m_keyPanel->Show(!plan && !noKey);
    m_chatGptPanel->Show(plan);
    m_advancedPane->Show(!plan);
    // The "not listening" panel and its retries belong to connections without a key. Choosing a
    // key type or the ChatGPT plan therefore ends them, or the timer would go on fetching for a
    // setup the user has left.
    if (!noKey || plan) {
        m_retryTimer.Stop();
        if (m_notListeningPanel->IsShown()) {
            m_notListeningPanel->Hide();
            RelayoutPanes();
        }
    }
    // A local server shows "server default" even with a key, as does any endpoint without one;
    // OpenRouter with a key shows "256K default".
    m_contextLimitText->SetHint(local || noKey ? "server default" : "256K default");
    RefreshChatGptStatus();
    RefreshKeyPanel();
    UpdateTestHint();
    UpdatePrimaryButtons();
    if (relayout)
        RelayoutPanes();
}

void EndpointEditDialog::OnDetails(wxCommandEvent&) {
    ShowConnectionMessage(this, wxString::FromUTF8(m_lastStatus), "Connection details", wxICON_INFORMATION);
}

void EndpointEditDialog::OnAddressEdited(wxCommandEvent&) {
    // A typed address takes the place of a server picked from the list, so the pick moves to this
    // radio button. The pointer may be null, hence the test.
    if (m_noServerRadio)
        m_noServerRadio->SetValue(true); // GTK cannot clear a radio group
    // Stopped first, so that no retry fetches from a half-typed address.
    m_retryTimer.Stop();
    if (m_notListeningPanel->IsShown()) {
        m_notListeningPanel->Hide();
        RelayoutPanes();
    }
    InvalidateConnection();
    UpdateRequestPreview();
}

void EndpointEditDialog::OnModelsTextEdited(wxCommandEvent&) {
    // Set while code itself fills the box. Without this test, that filling would count as a user's
    // edit and discard the test result.
    if (m_settingModelsText)
        return;
    m_modelsTextEdited = true;
    InvalidateTest();
}

void EndpointEditDialog::OnRetryTick(wxTimerEvent&) {
    // A tick during a fetch is dropped, so fetches do not pile up. Nothing in this handler starts
    // the timer again.
    if (m_fetching)
        return;
    if (m_keepCheckingBox->IsChecked()) {
        wxCommandEvent none;
        OnRefreshModels(none);
    }
}

void EndpointEditDialog::OnRescanTick(wxTimerEvent&) {
    // Rescans only while nothing is settled or under way, so a background scan cannot disturb a
    // checked connection or a running fetch. It passes true where the button and the opening step
    // pass false.
    if (!m_scanning && !m_connectionChecked && !m_fetching)
        StartLocalScan(true);
}

// Unticking stops the retries at once. Ticking starts a single wait of 5 seconds, and only while
// the panel is shown and no fetch is running.
void EndpointEditDialog::OnKeepCheckingToggled(wxCommandEvent&) {
    if (!m_keepCheckingBox->IsChecked())
        m_retryTimer.Stop();
    else if (m_notListeningPanel->IsShown() && !m_fetching)
        m_retryTimer.StartOnce(5000);
}

void EndpointEditDialog::OnLeftPaneSize(wxSizeEvent& event) {
    // Skipping lets the pane's normal size handling run as well. The scrolled area is then sent a
    // size event of its own, even if its size has not changed.
    event.Skip();
    m_leftScroll->SendSizeEvent();
}

// Lets a click anywhere on an unchecked row tick it, not only a click on its box. Checked rows are
// left to the list's own handling, so this path never unticks one.
void EndpointEditDialog::OnModelListLeftDown(wxMouseEvent& event) {
    event.Skip();
    if (m_textMode)
        return;
    const int row = m_modelList->HitTest(event.GetPosition());
    if (row == wxNOT_FOUND || size_t(row) >= m_rowModelIds.size() || m_modelList->IsChecked(unsigned(row)))
        return;
    // The id is copied, not the row, because the list may be rebuilt before the queued call runs
    // and row 3 could then be another model. Queuing also lets the list finish with the click
    // first.
    const std::string id = m_rowModelIds[size_t(row)];
    CallAfter([this, id] { TickModelRow(id); });
}

void EndpointEditDialog::OnTypeIdsShortcut(wxCommandEvent& event) {
    // The flag holds only while OnPrimaryAction runs; work which that call queues for later
    // already finds it false.
    m_typedShortcutActive = true;
    OnPrimaryAction(event);
    m_typedShortcutActive = false;
}

void EndpointEditDialog::SetStatus(const std::string& text) {
    // Before the bottom bar is built there is no label, and the text is dropped without being kept
    // in m_lastStatus.
    if (!m_statusText)
        return;
    m_lastStatus = text;
    const wxString label = wxString::FromUTF8(text);
    m_statusText->SetLabel(label);
    m_statusText->SetToolTip(label);
    // Counts characters of the converted text, not UTF-8 bytes: 60 hide the button and 61 show it,
    // while 40 Cyrillic letters, 80 bytes long, still hide it.
    m_detailsButton->Show(label.length() > 60);
    Layout();
}

// Tone 1 is a fixed colour whatever the theme, 2 is the theme's danger colour, and any other value
// gives plain text. Unlike SetStatus it does not test its label for null, so the panes must be
// built first.
void EndpointEditDialog::SetConnectionStatus(const std::string& text, int tone) {
    const wxString label = wxString::FromUTF8(text);
    m_connectionStatusText->SetLabel(label);
    m_connectionStatusText->SetToolTip(label);
    m_connectionStatusText->SetForegroundColour(tone == 1   ? wxColour(163, 190, 140)
                                                : tone == 2 ? m_theme->danger
                                                            : m_theme->text);
    m_connectionStatusText->Refresh();
    m_rightPane->Layout();
}

// Works from the inside out: the advanced content is laid out first so that Refit measures it at
// its current size, then the right pane and the whole dialog follow. The dialog's layout may
// resize the advanced pane, so its content is laid out once more if it is open.
void EndpointEditDialog::RelayoutPanes() {
    m_advancedPane->GetPane()->Layout();
    m_leftScroll->Refit();
    m_rightPane->Layout();
    Layout();
    if (m_advancedPane->IsExpanded())
        m_advancedPane->GetPane()->Layout();
}
