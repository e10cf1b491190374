// The two panes of the provider editor and the text factories they share.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/endpoint_editor_rules.h"
#include "connections/local_discovery.h"
#include "connections/provider_presets.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <set>

namespace {

// Creates the controls of the two editor panes and fills them from an endpoint. The label
// factories style each text and record it in m_sectionLabels or m_hintTexts, so that the whole
// group can be reached later. Texts that depend on state, such as the saved key, the request
// preview and the test results, start empty. Both panes have to be built before the model options
// are refreshed, because RefreshSelectedModelOptions reads the chat path from the left pane and
// writes to fields in the right one.
void SetFontWeight(wxWindow* w, int points, int weight) {
    // GetFont returns a copy, so the changed font has to be set back on the window to take effect.
    wxFont font = w->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    w->SetFont(font);
}

// Gives a window a fixed-pitch font, used for the masked key and for the model list as text, where
// characters line up from row to row.
void UseTeletype(wxWindow* w) {
    wxFont font(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
    w->SetFont(font);
}

// Lists each provider once, in the order first met: insert reports true only for a new value, so
// entries for a, b, a give a, b.
wxArrayString KeySetChoices(const std::vector<SecretsStore::ListEntry>& keys) {
    wxArrayString out;
    std::set<std::string> seen;
    for (const auto& k : keys)
        if (seen.insert(k.provider).second)
            out.Add(wxString::FromUTF8(k.provider));
    return out;
}

// Lists the key names stored under exactly this provider, in stored order and without removing
// repeats. An unknown or empty match gives an empty list, and the combo box can still be typed
// into.
wxArrayString KeyNameChoices(const std::vector<SecretsStore::ListEntry>& keys, const std::string& provider) {
    wxArrayString out;
    for (const auto& k : keys)
        if (k.provider == provider)
            out.Add(wxString::FromUTF8(k.key));
    return out;
}

} // namespace

// The parent window owns the label and destroys it; m_sectionLabels only keeps a pointer, which
// must not be used after the parent is gone.
wxStaticText* EndpointEditDialog::AddSectionLabel(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    SetFontWeight(label, 9, 600);
    m_sectionLabels.push_back(label);
    return label;
}

// A wrapWidth of 0 leaves the text on its own line breaks. That suits hints created empty, since
// wrapping would have nothing to work on until a label is set.
wxStaticText* EndpointEditDialog::AddHintText(wxWindow* parent, const wxString& text, int wrapWidth) {
    auto* hint = new wxStaticText(parent, wxID_ANY, text);
    SetFontWeight(hint, 9, 400);
    if (wrapWidth > 0)
        hint->Wrap(wrapWidth);
    m_hintTexts.push_back(hint);
    return hint;
}

// Lays the sections out from top to bottom inside a scrolled panel. Sections that come and go sit
// in panels of their own, so one Show or Hide call covers a section with everything in it.
void EndpointEditDialog::BuildLeftPane(const EndpointStore::Endpoint& endpoint, const ThemeData& theme) {
    m_leftPane = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_leftPane->SetMinSize(wxSize(FromDIP(350), -1));
    m_leftPane->SetBackgroundColour(theme.surface);
    m_leftScroll = new CwScrolledPanel(m_leftPane);
    m_leftScroll->SetBackgroundColour(theme.surface);
    // A zero horizontal rate leaves only vertical scrolling, so the content has to fit the pane's
    // width.
    m_leftScroll->SetScrollRate(0, FromDIP(12));
    // The callback reads m_theme each time it runs, so the rail follows a later change of theme.
    // It captures this, so the rail must not call it once the dialog is gone, and m_theme must be
    // set by the first call.
    m_leftRail =
        new CwScrollRail(this, m_leftPane, m_leftScroll, [this]() -> const ThemeData& { return *m_theme; });
    // Passes a pointer to a member, not a colour, so the rail can look the colour up in whichever
    // theme is current.
    m_leftRail->SetTrackColour(&ThemeData::surface);
    m_leftRail->ApplyTheme();

    // Wrap width for the hints. With the 16 border of the outer sizer on both sides, 310 becomes
    // 342, which fits within the pane's minimum width of 350.
    const int W = FromDIP(310);
    wxWindow* const s = m_leftScroll->Content();
    auto* content = new wxBoxSizer(wxVERTICAL);

    // SERVERS FOUND ON THIS PC
    m_serversSection = new wxPanel(s, wxID_ANY);
    auto* servers = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    header->Add(AddSectionLabel(m_serversSection, "SERVERS FOUND ON THIS PC"), 1, wxALIGN_CENTER_VERTICAL);
    m_scanAgainButton =
        MakeSecondaryButtonSized(m_serversSection, wxID_ANY, "Scan again", theme, FromDIP(26));
    header->Add(m_scanAgainButton, 0, wxALIGN_CENTER_VERTICAL);
    servers->Add(header, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    m_serversPanel = new wxPanel(m_serversSection, wxID_ANY);
    // Starts with an empty sizer, so server rows can be added later without setting up the panel
    // again.
    m_serversPanel->SetSizer(new wxBoxSizer(wxVERTICAL));
    servers->Add(m_serversPanel, 0, wxEXPAND);
    m_scanStatusText =
        AddHintText(m_serversSection,
                    FormatScannedPortsText("Checked ports %s. Coralwing's own local server is left out."), W);
    servers->Add(m_scanStatusText, 0, wxEXPAND | wxTOP, FromDIP(6));
    m_serversSection->SetSizer(servers);
    content->Add(m_serversSection, 0, wxEXPAND | wxBOTTOM, FromDIP(14));

    // Address
    m_addressLabel = AddSectionLabel(s, "BASE URL");
    content->Add(m_addressLabel, 0, wxBOTTOM, FromDIP(4));
    m_addressText = new wxTextCtrl(s, wxID_ANY, wxString::FromUTF8(endpoint.base_url));
    m_addressText->SetHint("https://api.example.com");
    content->Add(m_addressText, 0, wxEXPAND | wxBOTTOM, FromDIP(10));

    // Nothing listening
    m_notListeningPanel = new wxPanel(s, wxID_ANY);
    auto* quiet = new wxBoxSizer(wxVERTICAL);
    m_notListeningText = new wxStaticText(m_notListeningPanel, wxID_ANY, wxEmptyString);
    // Passes the control's own point size back in, so only the weight changes.
    SetFontWeight(m_notListeningText, m_notListeningText->GetFont().GetPointSize(), 600);
    quiet->Add(m_notListeningText, 0, wxEXPAND | wxBOTTOM, FromDIP(4));
    m_notListeningHelp =
        new wxStaticText(m_notListeningPanel, wxID_ANY,
                         "The server isn't running, or it stopped when its window closed. Start it, "
                         "wait for its ready line, then retry.");
    // Narrower than the other hints because quietOuter puts a border of 10 on both sides: 310 - 20
    // = 290.
    m_notListeningHelp->Wrap(W - FromDIP(20));
    quiet->Add(m_notListeningHelp, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    m_keepCheckingBox = new wxCheckBox(m_notListeningPanel, wxID_ANY, "Keep checking every 5 seconds");
    m_keepCheckingBox->SetValue(true);
    quiet->Add(m_keepCheckingBox);
    auto* quietOuter = new wxBoxSizer(wxVERTICAL);
    quietOuter->Add(quiet, 1, wxEXPAND | wxALL, FromDIP(10));
    m_notListeningPanel->SetSizer(quietOuter);
    // Built hidden. Sizers give a hidden window no space, so the sections above and below close up
    // until it is shown, and a new layout is needed after showing it.
    m_notListeningPanel->Hide();
    content->Add(m_notListeningPanel, 0, wxEXPAND | wxBOTTOM, FromDIP(12));

    // API KEY
    m_keyPanel = new wxPanel(s, wxID_ANY);
    auto* key = new wxBoxSizer(wxVERTICAL);
    key->Add(AddSectionLabel(m_keyPanel, "API KEY"), 0, wxBOTTOM, FromDIP(4));
    // The saved key and the key entry are two sibling panels, so either can be shown without the
    // other. Both are left visible here, and the title, masked key and source stay blank until
    // they are filled in.
    m_savedKeyRow = new wxPanel(m_keyPanel, wxID_ANY);
    auto* saved = new wxBoxSizer(wxVERTICAL);
    m_savedKeyTitle = new wxStaticText(m_savedKeyRow, wxID_ANY, wxEmptyString);
    saved->Add(m_savedKeyTitle, 0, wxBOTTOM, FromDIP(2));
    m_savedKeyMasked = new wxStaticText(m_savedKeyRow, wxID_ANY, wxEmptyString);
    UseTeletype(m_savedKeyMasked);
    saved->Add(m_savedKeyMasked, 0, wxBOTTOM, FromDIP(2));
    m_savedKeySource = AddHintText(m_savedKeyRow, wxEmptyString, 0);
    saved->Add(m_savedKeySource, 0, wxBOTTOM, FromDIP(6));
    m_replaceKeyButton = MakeSecondaryButtonSized(m_savedKeyRow, wxID_ANY, "Replace key", theme, FromDIP(26));
    saved->Add(m_replaceKeyButton);
    auto* savedOuter = new wxBoxSizer(wxVERTICAL);
    savedOuter->Add(saved, 1, wxEXPAND | wxALL, FromDIP(10));
    m_savedKeyRow->SetSizer(savedOuter);
    key->Add(m_savedKeyRow, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    m_keyEntryRow = new wxPanel(m_keyPanel, wxID_ANY);
    auto* entry = new wxBoxSizer(wxVERTICAL);
    // Always starts empty, also for an endpoint that has a saved key; the stored value is never
    // put into this field here.
    m_keyText = new wxTextCtrl(m_keyEntryRow, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_PASSWORD);
    m_keyText->SetHint("Paste your API key");
    entry->Add(m_keyText, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    auto* keyButtons = new wxBoxSizer(wxHORIZONTAL);
    m_showKeyBox = new wxCheckBox(m_keyEntryRow, wxID_ANY, "Show key");
    keyButtons->Add(m_showKeyBox, 0, wxALIGN_CENTER_VERTICAL);
    keyButtons->AddStretchSpacer();
    m_getKeyButton = MakeSecondaryButtonSized(m_keyEntryRow, wxID_ANY, "Get a key", theme, FromDIP(26));
    keyButtons->Add(m_getKeyButton, 0, wxALIGN_CENTER_VERTICAL);
    entry->Add(keyButtons, 0, wxEXPAND);
    m_keyEntryRow->SetSizer(entry);
    key->Add(m_keyEntryRow, 0, wxEXPAND);
    key->Add(AddHintText(m_keyPanel, "Keys are typed here only, never in chat.", W), 0, wxTOP, FromDIP(6));
    m_keyPanel->SetSizer(key);
    content->Add(m_keyPanel, 0, wxEXPAND | wxBOTTOM, FromDIP(14));

    // CHATGPT PLAN
    m_chatGptPanel = new wxPanel(s, wxID_ANY);
    auto* plan = new wxBoxSizer(wxVERTICAL);
    plan->Add(AddSectionLabel(m_chatGptPanel, "CHATGPT PLAN"), 0, wxBOTTOM, FromDIP(4));
    plan->Add(
        AddHintText(
            m_chatGptPanel,
            "Use your ChatGPT Plus or Pro plan instead of an API key. Requests count toward your plan's "
            "usage (the same allowance as Codex); you can cap Coralwing under ChatGPT Settings > Usage.",
            W),
        0, wxEXPAND | wxBOTTOM, FromDIP(8));
    auto* signRow = new wxBoxSizer(wxHORIZONTAL);
    m_signInButton =
        MakeAccentButtonSized(m_chatGptPanel, wxID_ANY, "Continue with ChatGPT", theme, FromDIP(32));
    m_signInButton->SetToolTip(
        "Opens ChatGPT in your browser to sign in and allow Coralwing to use your plan.");
    signRow->Add(m_signInButton, 0, wxRIGHT, FromDIP(8));
    m_signOutButton = MakeSecondaryButtonSized(m_chatGptPanel, wxID_ANY, "Sign out", theme, 32);
    m_signOutButton->SetToolTip("Forget this ChatGPT sign-in on this computer and revoke it.");
    signRow->Add(m_signOutButton);
    plan->Add(signRow);
    // Blank at first and without a wrap width, unlike the hint above it.
    m_chatGptStatusText = new wxStaticText(m_chatGptPanel, wxID_ANY, wxEmptyString);
    plan->Add(m_chatGptStatusText, 0, wxEXPAND | wxTOP, FromDIP(8));
    m_chatGptPanel->SetSizer(plan);
    content->Add(m_chatGptPanel, 0, wxEXPAND | wxBOTTOM, FromDIP(14));

    // NAME IN THE PICKER
    content->Add(AddSectionLabel(s, "NAME IN THE PICKER"), 0, wxBOTTOM, FromDIP(4));
    m_displayNameText = new wxTextCtrl(s, wxID_ANY, wxString::FromUTF8(endpoint.display_name));
    content->Add(m_displayNameText, 0, wxEXPAND | wxBOTTOM, FromDIP(14));

    // Advanced. GTK has no generic collapsible pane; its own expander never resizes the
    // dialog with wxCP_NO_TLW_RESIZE either.
    m_advancedPane = new wxCollapsiblePane(s, wxID_ANY, "Advanced", wxDefaultPosition, wxDefaultSize,
                                           wxCP_NO_TLW_RESIZE | wxBORDER_NONE);
    // Controls of a collapsible pane must be children of the window GetPane returns; children of
    // the wxCollapsiblePane itself would not fold with it.
    wxWindow* const pane = m_advancedPane->GetPane();
    auto* advanced = new wxBoxSizer(wxVERTICAL);
    m_advancedGrid = new wxFlexGridSizer(2, FromDIP(8), FromDIP(8));
    m_advancedGrid->AddGrowableCol(1, 1);
    // One minimum width for all the labels, measured in the current font so that it follows the
    // font size. If the word measures 60 pixels at 100% scale, each label gets at least 72; a
    // longer text would still widen the column.
    const int labelWidth = pane->GetTextExtent("Reasoning").GetWidth() + FromDIP(12);
    const auto addRow = [&](const wxString& text, wxWindow* field, bool grow) {
        auto* label = new wxStaticText(pane, wxID_ANY, text);
        label->SetMinSize(wxSize(labelWidth, -1));
        m_advancedGrid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        m_advancedGrid->Add(field, grow ? 1 : 0, wxEXPAND);
    };
    // The counterpart of addRow for a field made of several controls: it takes a sizer, because a
    // group of radio buttons has no window of its own.
    const auto addGroupRow = [&](const wxString& text, wxSizer* group) {
        auto* label = new wxStaticText(pane, wxID_ANY, text);
        label->SetMinSize(wxSize(labelWidth, -1));
        m_advancedGrid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        m_advancedGrid->Add(group, 0, wxEXPAND);
    };

    m_idText = new wxTextCtrl(pane, wxID_ANY, wxString::FromUTF8(endpoint.id));
    // The id can be typed only while m_isNew is set; otherwise it is shown but locked.
    m_idText->Enable(m_isNew);
    addRow("Id", m_idText, true);
    m_chatPathText = new wxTextCtrl(pane, wxID_ANY, wxString::FromUTF8(endpoint.chat_path));
    addRow("Chat path", m_chatPathText, true);
    // The endpoint's own value is shown even if no stored key uses that set, because the box is a
    // plain drop-down that accepts free text.
    m_keySetCombo =
        new wxComboBox(pane, wxID_ANY, wxString::FromUTF8(endpoint.secret_provider), wxDefaultPosition,
                       wxDefaultSize, KeySetChoices(m_storedKeys), wxCB_DROPDOWN);
    addRow("Key set", m_keySetCombo, true);
    // The choices are worked out once, for the key set the endpoint has now. Picking another set
    // does not change this list by itself.
    m_keyNameCombo =
        new wxComboBox(pane, wxID_ANY, wxString::FromUTF8(endpoint.secret_key), wxDefaultPosition,
                       wxDefaultSize, KeyNameChoices(m_storedKeys, endpoint.secret_provider), wxCB_DROPDOWN);
    addRow("Key name", m_keyNameCombo, true);

    auto* keyType = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP opens a group that the next three radio buttons join, so setting one clears the
    // rest. The endpoint's auth scheme picks the button below, and a scheme other than the three
    // named ones falls to the hidden fourth.
    m_bearerRadio =
        new wxRadioButton(pane, wxID_ANY, "Bearer token", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_apiKeyHeaderRadio = new wxRadioButton(pane, wxID_ANY, "x-api-key header");
    m_noKeyRadio = new wxRadioButton(pane, wxID_ANY, "No key (local server)");
    // Stands for "none of the three" (a ChatGPT plan connection), which GTK cannot show otherwise.
    m_noKeyTypeRadio = new wxRadioButton(pane, wxID_ANY, wxEmptyString);
    m_noKeyTypeRadio->Hide();
    for (wxRadioButton* r : {m_bearerRadio, m_apiKeyHeaderRadio, m_noKeyRadio})
        keyType->Add(r, 0, wxBOTTOM, FromDIP(4));
    keyType->Add(m_noKeyTypeRadio);
    using Auth = EndpointStore::AuthScheme;
    (endpoint.auth_scheme == Auth::Bearer    ? m_bearerRadio
     : endpoint.auth_scheme == Auth::XApiKey ? m_apiKeyHeaderRadio
     : endpoint.auth_scheme == Auth::None    ? m_noKeyRadio
                                             : m_noKeyTypeRadio)
        ->SetValue(true);
    addGroupRow("Key type", keyType);

    auto* tools = new wxBoxSizer(wxVERTICAL);
    // The second wxRB_GROUP ends the key type group. Without it, choosing a way of calling tools
    // would clear the chosen key type. Protocol 1 selects the XML button and every other value the
    // native one.
    m_nativeToolsRadio = new wxRadioButton(pane, wxID_ANY, "Native function calls", wxDefaultPosition,
                                           wxDefaultSize, wxRB_GROUP);
    m_xmlToolsRadio = new wxRadioButton(pane, wxID_ANY, "XML fallback");
    tools->Add(m_nativeToolsRadio, 0, wxBOTTOM, FromDIP(4));
    tools->Add(m_xmlToolsRadio);
    (endpoint.protocol == 1 ? m_xmlToolsRadio : m_nativeToolsRadio)->SetValue(true);
    addGroupRow("Tool calls", tools);

    m_reasoningChoice = new wxChoice(pane, wxID_ANY);
    // The order matters: ReasoningChoiceIndex returns a position in this list, so an entry added
    // or moved here needs the same change there.
    for (const char* entry : {"Auto (detect from host)", "OpenAI", "OpenRouter", "Chat template"})
        m_reasoningChoice->Append(entry);
    m_reasoningChoice->SetSelection(ReasoningChoiceIndex(endpoint.reasoning_dialect));
    addRow("Reasoning", m_reasoningChoice, false);

    advanced->Add(m_advancedGrid, 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(8));
    m_requestPreviewText = AddHintText(pane, wxEmptyString, 0);
    advanced->Add(m_requestPreviewText, 0, wxEXPAND | wxBOTTOM, FromDIP(8));
    m_typeIdsButton =
        MakeSecondaryButtonSized(pane, wxID_ANY, "Type model IDs without connecting...", theme, 32);
    m_typeIdsButton->SetToolTip(
        "For services without a model catalog. The connection is not checked by this shortcut.");
    advanced->Add(m_typeIdsButton, 0, wxBOTTOM, FromDIP(8));
    pane->SetSizer(advanced);
    content->Add(m_advancedPane, 0, wxEXPAND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(16));
    // Set last, when the whole tree of sizers is complete, so the scrolled panel gets content it
    // can measure in one go.
    m_leftScroll->SetContentSizer(outer);

    // Bound at the end so that a size event finds the controls already made. Each handler is a
    // member of the dialog, so the dialog has to outlive these bindings.
    m_leftPane->Bind(wxEVT_SIZE, &EndpointEditDialog::OnLeftPaneSize, this);
    m_replaceKeyButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnReplaceKey, this);
    m_getKeyButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnGetKey, this);
    m_showKeyBox->Bind(wxEVT_CHECKBOX, &EndpointEditDialog::OnShowKey, this);
    m_typeIdsButton->Bind(wxEVT_BUTTON, &EndpointEditDialog::OnTypeIdsShortcut, this);
}

// Stacks the status, search, model list, options and test row. The list and the text box are the
// only items with a vertical share, so whichever is visible takes the spare height.
void EndpointEditDialog::BuildRightPane(const EndpointStore::Endpoint& endpoint, const ThemeData& theme,
                                        const wxString& modelSearch) {
    m_rightPane = new wxPanel(this, wxID_ANY);
    wxWindow* const p = m_rightPane;
    auto* content = new wxBoxSizer(wxVERTICAL);

    m_connectionStatusText =
        new wxStaticText(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    // The small minimum width and the ellipsis keep a long status from forcing the pane wider; the
    // text is cut at the end instead.
    m_connectionStatusText->SetMinSize(wxSize(FromDIP(40), -1));
    content->Add(m_connectionStatusText, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

    auto* search = new wxBoxSizer(wxHORIZONTAL);
    // Starts with the search handed in by the caller. RebuildModelList reads its filter from this
    // field, so the first fill of the list is already narrowed by it.
    m_searchText = new wxTextCtrl(p, wxID_ANY, modelSearch);
    m_searchText->SetHint("Search models by name or id");
    search->Add(m_searchText, 1, wxEXPAND | wxRIGHT, FromDIP(8));
    m_refreshButton = MakeSecondaryButtonSized(p, wxID_ANY, "Refresh models", theme, 32);
    search->Add(m_refreshButton);
    content->Add(search, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

    // Created with no entries; the rows come from RebuildModelList, which keeps m_rowModelIds
    // matched to them. Adding items here would break that match.
    m_modelList =
        new CwModelCheckList(p, wxID_ANY, wxDefaultPosition, wxSize(-1, FromDIP(150)), 0, nullptr, 0);
    content->Add(m_modelList, 1, wxEXPAND);
    // Shares the place of the checklist: both have the same height and share, and ToggleTextMode
    // shows one and hides the other. Lines are not wrapped because each line stands for one model.
    m_modelsTextBox = new wxTextCtrl(p, wxID_ANY, FormatModelListText(endpoint.models), wxDefaultPosition,
                                     wxSize(-1, FromDIP(150)), wxTE_MULTILINE | wxTE_DONTWRAP);
    UseTeletype(m_modelsTextBox);
    m_modelsTextBox->Hide();
    content->Add(m_modelsTextBox, 1, wxEXPAND);

    auto* summary = new wxBoxSizer(wxHORIZONTAL);
    m_pickerSummaryText = AddHintText(p, wxEmptyString, 0);
    summary->Add(m_pickerSummaryText, 1, wxALIGN_CENTER_VERTICAL);
    m_editAsTextButton = MakeSecondaryButtonSized(p, wxID_ANY, "Edit as text", theme, FromDIP(26));
    summary->Add(m_editAsTextButton);
    content->Add(summary, 0, wxEXPAND | wxTOP, FromDIP(4));

    content->Add(MakeDividerLine(p, theme), 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(10));

    // Only a starting text: RefreshSelectedModelOptions replaces it with a heading for the
    // highlighted model.
    m_selectedModelHeading = AddSectionLabel(p, "SELECTED MODEL");
    content->Add(m_selectedModelHeading, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    // The grid fills row by row, so both labels are added before both fields to put each label
    // above its own field. Only the first column grows; the context limit keeps its width of 130.
    auto* options = new wxFlexGridSizer(2, FromDIP(6), FromDIP(16));
    options->AddGrowableCol(0, 1);
    options->Add(AddSectionLabel(p, "DISPLAY NAME"));
    options->Add(AddSectionLabel(p, "CONTEXT LIMIT"));
    m_modelDisplayNameText = new wxTextCtrl(p, wxID_ANY, wxEmptyString);
    m_modelDisplayNameText->SetHint("Name in the model picker");
    options->Add(m_modelDisplayNameText, 1, wxEXPAND);
    m_contextLimitText =
        new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(FromDIP(130), -1));
    m_contextLimitText->SetHint("256K default");
    m_contextLimitText->SetToolTip(
        "Tokens Coralwing budgets for this model: 131072 or 128K. Leave empty for the 256K remote default.");
    options->Add(m_contextLimitText);
    content->Add(options, 0, wxEXPAND);
    // Carries both the normal hint and the error for a bad limit. OnModelOptionChanged swaps text
    // and colour, and restores the hint from m_contextHint.
    m_contextHintText = AddHintText(p, wxEmptyString, 0);
    content->Add(m_contextHintText, 0, wxEXPAND | wxTOP, FromDIP(4));

    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    m_agentToolsBox = new wxCheckBox(p, wxID_ANY, "Agent tools");
    boxes->Add(m_agentToolsBox, 0, wxRIGHT, FromDIP(18));
    // Ticking this disables the agent tools box in OnModelOptionChanged, so the two boxes are not
    // independent.
    m_generateImagesBox = new wxCheckBox(p, wxID_ANY, "Generate images");
    boxes->Add(m_generateImagesBox);
    content->Add(boxes, 0, wxTOP, FromDIP(8));
    // Not wrapped here because the text and the pane's width are not known yet;
    // RefreshSelectedModelOptions wraps it each time it sets a note.
    m_modelNoteText = AddHintText(p, wxEmptyString, 0);
    content->Add(m_modelNoteText, 0, wxEXPAND | wxTOP, FromDIP(6));

    auto* test = new wxBoxSizer(wxHORIZONTAL);
    // Enabled by RefreshSelectedModelOptions only while the highlighted model is ticked and no
    // test is running.
    m_testButton = MakeSecondaryButtonSized(p, wxID_ANY, "Test model", theme, 32);
    test->Add(m_testButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    test->Add(new wxStaticText(p, wxID_ANY, "at"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
    m_testEffortChoice = new wxChoice(p, wxID_ANY);
    for (const char* level : {"Auto", "Off", "Low", "Medium", "High"})
        m_testEffortChoice->Append(level);
    // A wxChoice starts with nothing selected, so the first entry, Auto, is chosen explicitly.
    m_testEffortChoice->SetSelection(0);
    m_testEffortChoice->SetToolTip("Reasoning level used for the test");
    test->Add(m_testEffortChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
    test->Add(new wxStaticText(p, wxID_ANY, "reasoning"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(12));
    // Shortens a long result with an ellipsis. The tool label after it has the share of 1 and
    // takes the rest of the row.
    m_testChatLabel =
        new wxStaticText(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    test->Add(m_testChatLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(10));
    m_testToolLabel = new wxStaticText(p, wxID_ANY, wxEmptyString);
    test->Add(m_testToolLabel, 1, wxALIGN_CENTER_VERTICAL);
    content->Add(test, 0, wxEXPAND | wxTOP, FromDIP(10));
    m_testHintText = AddHintText(p, wxEmptyString, 0);
    content->Add(m_testHintText, 0, wxEXPAND | wxTOP, FromDIP(4));

    auto* outer = new wxBoxSizer(wxVERTICAL);
    // This border takes 32 of the pane's width, which the 40 subtracted for the model note covers:
    // a 700 pixel pane leaves 668 for content, and the note wraps at 660.
    outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(16));
    m_rightPane->SetSizer(outer);
}
