// Test access to the provider editor's private members, and helpers that drive it: clicks
// and typing that run the dialog's handlers, the rows and labels a user sees, a modal run
// with a script, and quiet provider hosts for tests that must not reach any network.
#pragma once

#include "connections/local_discovery.h"
#include "support/dialog_pump.h"
#include "ui/connections/endpoint_edit_dialog.h"
#include "ui/widgets/scroll_rail.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/app.h>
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
#include <wx/utils.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Wraps a live editor by reference, so it must not outlive it. The readers return what the
// controls or members hold at that moment. The drivers change a control and then send the event a
// user's action would cause, because most wx setters change the control silently and the editor's
// handlers would otherwise not run.
struct EndpointEditDialogTestAccess {
    EndpointEditDialog& d;

    // A wrapped label as one line.
    static std::string Unwrapped(const wxString& label) {
        // Replaces each line break with one space, so "Leave\nblank" becomes "Leave blank" and a
        // check holds at any wrap width.
        std::string text = label.utf8_string();
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return text;
    }

    std::string Status() const { return d.m_statusText->GetLabel().utf8_string(); }
    std::string ConnectionLine() const { return d.m_connectionStatusText->GetLabel().utf8_string(); }
    wxColour ConnectionColour() const { return d.m_connectionStatusText->GetForegroundColour(); }
    const std::vector<wxButton*>& ProviderButtons() const { return d.m_providerButtons; }
    int Preset() const { return d.m_presetKind; }
    // The index is a position in m_providerButtons, not a preset kind, and must be below its size
    // because [] does not check it.
    void ClickProvider(size_t barIndex) {
        wxCommandEvent click(wxEVT_BUTTON, d.m_providerButtons[barIndex]->GetId());
        click.SetEventObject(d.m_providerButtons[barIndex]);
        d.m_providerButtons[barIndex]->ProcessWindowEvent(click);
    }
    // IsShown reports the window's own flag. A control inside a hidden panel can still count as
    // shown, so a test that cares looks at the panel as well.
    bool Shown(wxWindow* w) const { return w->IsShown(); }
    bool ServersShown() const { return d.m_serversSection->IsShown(); }
    // The label and its field have to be shown together; one without the other counts as not
    // shown.
    bool AddressShown() const { return d.m_addressText->IsShown() && d.m_addressLabel->IsShown(); }
    std::string AddressLabel() const { return d.m_addressLabel->GetLabel().utf8_string(); }
    bool KeyPanelShown() const { return d.m_keyPanel->IsShown(); }
    bool SavedKeyRowShown() const { return d.m_savedKeyRow->IsShown(); }
    bool KeyEntryShown() const { return d.m_keyEntryRow->IsShown(); }
    std::string SavedKeyMasked() const { return d.m_savedKeyMasked->GetLabel().utf8_string(); }
    std::string SavedKeySource() const { return d.m_savedKeySource->GetLabel().utf8_string(); }
    bool PlanShown() const { return d.m_chatGptPanel->IsShown(); }
    std::string PlanStatus() const { return Unwrapped(d.m_chatGptStatusText->GetLabel()); }
    bool AdvancedShown() const { return d.m_advancedPane->IsShown(); }
    bool AdvancedExpanded() const { return d.m_advancedPane->IsExpanded(); }
    std::string Text(wxTextCtrl* t) const { return t->GetValue().utf8_string(); }
    std::string Id() const { return Text(d.m_idText); }
    bool IdEnabled() const { return d.m_idText->IsEnabled(); }
    std::string Name() const { return Text(d.m_displayNameText); }
    std::string Address() const { return Text(d.m_addressText); }
    std::string AddressHint() const { return d.m_addressText->GetHint().utf8_string(); }
    std::string ChatPath() const { return Text(d.m_chatPathText); }
    std::string KeySet() const { return d.m_keySetCombo->GetValue().utf8_string(); }
    std::string KeyName() const { return d.m_keyNameCombo->GetValue().utf8_string(); }
    std::vector<std::string> Choices(wxComboBox* c) const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < c->GetCount(); ++i)
            out.push_back(c->GetString(i).utf8_string());
        return out;
    }
    std::vector<std::string> KeySetChoices() const { return Choices(d.m_keySetCombo); }
    std::vector<std::string> KeyNameChoices() const { return Choices(d.m_keyNameCombo); }
    std::string TypedKey() const { return Text(d.m_keyText); }
    // ChangeValue sends no text event, so the key appears in the field without the editor
    // reacting. TypeKeyByHand is the variant that runs the handlers.
    void TypeKey(const std::string& key) { d.m_keyText->ChangeValue(wxString::FromUTF8(key)); }
    // SetValue sends the text event, so the editor treats this as an edit by the user.
    void EditAddress(const std::string& url) { d.m_addressText->SetValue(wxString::FromUTF8(url)); }
    bool KeyFieldsEnabled() const {
        return d.m_keySetCombo->IsEnabled() && d.m_keyNameCombo->IsEnabled() && d.m_keyText->IsEnabled();
    }
    // Not the opposite of KeyFieldsEnabled: when some of the three fields are enabled and others
    // are not, both methods return false. A test can therefore insist that all of them are
    // disabled.
    bool KeyFieldsDisabled() const {
        return !d.m_keySetCombo->IsEnabled() && !d.m_keyNameCombo->IsEnabled() && !d.m_keyText->IsEnabled();
    }
    int KeyType() const { // 0 bearer, 1 x-api-key, 2 none, 3 none of them
        return d.m_bearerRadio->GetValue()         ? 0
               : d.m_apiKeyHeaderRadio->GetValue() ? 1
               : d.m_noKeyRadio->GetValue()        ? 2
                                                   : 3;
    }
    // Setting the radio button sends no event, so the handler is run through one sent by hand.
    void ChooseNoKey() {
        d.m_noKeyRadio->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, d.m_noKeyRadio->GetId());
        d.m_noKeyRadio->ProcessWindowEvent(e);
    }
    bool XmlTools() const { return d.m_xmlToolsRadio->GetValue(); }
    int Reasoning() const { return d.m_reasoningChoice->GetSelection(); }
    const std::string& OpenedDialect() const { return d.m_openedReasoningDialect; }
    const std::vector<std::pair<std::string, std::string>>& ExtraHeaders() const { return d.m_extraHeaders; }
    // Returns the editor's own list, not a copy: it shows later changes and is valid only while
    // the dialog lives.
    const std::vector<EndpointStore::Model>& Models() const { return d.m_models; }
    std::string ModelsText() const { return Text(d.m_modelsTextBox); }
    bool ModelsTextShown() const { return d.m_modelsTextBox->IsShown(); }
    const std::string& LoadedId() const { return d.m_loadedEndpointId; }
    bool FirstLoad() const { return d.m_firstLoad; }
    // Asks for the focus of the whole application, so it is false while another window has it.
    bool KeyHasFocus() const { return wxWindow::FindFocus() == d.m_keyText; }
    std::string ContextHint() const { return d.m_contextLimitText->GetHint().utf8_string(); }
    std::string TestHint() const { return d.m_testHintText->GetLabel().utf8_string(); }
    std::string Preview() const { return d.m_requestPreviewText->GetLabel().utf8_string(); }
    std::string Primary() const { return d.m_primaryButton->GetLabel().utf8_string(); }
    bool SaveShown() const { return d.m_saveButton->IsShown(); }
    bool DetailsShown() const { return d.m_detailsButton->IsShown(); }
    void SetStatus(const std::string& s) { d.SetStatus(s); }
    const std::string& LastStatus() const { return d.m_lastStatus; }
    wxWindow* LeftPane() const { return d.m_leftPane; }
    wxWindow* LeftScroll() const { return d.m_leftScroll; }
    wxWindow* RightPane() const { return d.m_rightPane; }
    CwScrollRail* Rail() const { return d.m_leftRail; }
    // The grid holds two items per row, the label at row * 2 and the field after it: row 3 has
    // items 6 and 7.
    int AdvancedLabelWidth(int row) const {
        return d.m_advancedGrid->GetItem(size_t(row * 2))->GetWindow()->GetSize().GetWidth();
    }
    // The left edge of the row's second item; equal values for two rows mean that their fields
    // line up.
    int AdvancedFieldLeft(int row) const {
        wxSizerItem* field = d.m_advancedGrid->GetItem(size_t(row * 2 + 1));
        return field->GetPosition().x;
    }
    // Lays the panes out by a direct call. ExpandAdvanced sends the pane's event instead and
    // leaves the rest to the editor's handler.
    void Expand() {
        d.m_advancedPane->Expand();
        d.RelayoutPanes();
    }
    void SetShowKey(bool show) {
        d.m_showKeyBox->SetValue(show);
        wxCommandEvent e(wxEVT_CHECKBOX, d.m_showKeyBox->GetId());
        // IsChecked on a command event reads this number, not the box, so the event has to carry
        // the new state as well.
        e.SetInt(show ? 1 : 0);
        d.m_showKeyBox->ProcessWindowEvent(e);
    }
    // The native control behind the key field. Comparing the value before and after a step shows
    // whether the field was rebuilt.
    void* KeyHandle() const { return d.m_keyText->GetHandle(); }

    // --- Driving the editor's behaviour ---
    static void Click(wxButton* b) {
        // The handler runs inside this call, and it returns when the handler does, which for a
        // modal dialog means after that dialog has closed. The event is sent without asking
        // whether the button is enabled or shown, so a test that cares checks that separately.
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    }
    // The button's role follows the editor's state: the same click can connect to an address or,
    // with a model highlighted, save and use it.
    void ClickPrimary() { Click(d.m_primaryButton); }
    void ClickSave() { Click(d.m_saveButton); }
    void ClickRefresh() { Click(d.m_refreshButton); }
    void ClickTest() { Click(d.m_testButton); }
    void ClickSignIn() { Click(d.m_signInButton); }
    void ClickSignOut() { Click(d.m_signOutButton); }
    void ClickScanAgain() { Click(d.m_scanAgainButton); }
    void ClickTypeIds() { Click(d.m_typeIdsButton); }
    void ClickEditAsText() { Click(d.m_editAsTextButton); }
    void ClickGetKey() { Click(d.m_getKeyButton); }
    void ClickReplaceKey() { Click(d.m_replaceKeyButton); }
    // A user's typing: the text events run.
    static void Type(wxTextCtrl* t, const std::string& text) { t->SetValue(wxString::FromUTF8(text)); }
    void TypeKeyByHand(const std::string& key) { Type(d.m_keyText, key); }
    void TypeName(const std::string& name) { Type(d.m_displayNameText, name); }
    void TypeId(const std::string& id) { Type(d.m_idText, id); }
    void TypeSearch(const std::string& text) { Type(d.m_searchText, text); }
    void TypeModelsText(const std::string& text) { Type(d.m_modelsTextBox, text); }
    void TypeModelName(const std::string& text) { Type(d.m_modelDisplayNameText, text); }
    void TypeContext(const std::string& text) { Type(d.m_contextLimitText, text); }
    void TypeChatPath(const std::string& text) { Type(d.m_chatPathText, text); }
    void SetCheck(wxCheckBox* box, bool on) {
        // The box is changed before the event is sent, as in a real click, so a handler that reads
        // either one sees the new state.
        box->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetInt(on ? 1 : 0);
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    }
    void SetAgentTools(bool on) { SetCheck(d.m_agentToolsBox, on); }
    void SetGenerateImages(bool on) { SetCheck(d.m_generateImagesBox, on); }
    void SetKeepChecking(bool on) { SetCheck(d.m_keepCheckingBox, on); }
    void ChooseRadio(wxRadioButton* r) {
        // Choosing one button clears the others of its group. The event is sent for the chosen one
        // alone.
        r->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, r->GetId());
        e.SetEventObject(r);
        r->ProcessWindowEvent(e);
    }
    void ChooseXmlTools() { ChooseRadio(d.m_xmlToolsRadio); }
    void ScrollLeftPaneThrough(int pauseMs) { cw_test::ScrollThrough(d.m_leftScroll, pauseMs); }
    // Opens the Advanced pane as a click on its label does.
    void ExpandAdvanced() {
        // The pane is opened first, so that the handler finds it in its new state. The false in
        // the event says "not collapsed".
        d.m_advancedPane->Collapse(false);
        wxCollapsiblePaneEvent e(d.m_advancedPane, d.m_advancedPane->GetId(), false);
        d.m_advancedPane->ProcessWindowEvent(e);
    }
    void ChooseBearer() { ChooseRadio(d.m_bearerRadio); }
    // The index is a position in the effort choice and must exist there. Selecting from code is
    // silent, hence the event.
    void ChooseEffort(int index) {
        d.m_testEffortChoice->SetSelection(index);
        wxCommandEvent e(wxEVT_CHOICE, d.m_testEffortChoice->GetId());
        e.SetInt(index);
        d.m_testEffortChoice->ProcessWindowEvent(e);
    }
    // The list as a user sees it.
    std::vector<std::string> Rows() const {
        // The shown text, with " [x]" added when the box is ticked: a ticked row labelled "Qwen"
        // reads "Qwen [x]".
        std::vector<std::string> out;
        for (unsigned i = 0; i < d.m_modelList->GetCount(); ++i)
            out.push_back(d.m_modelList->GetString(i).utf8_string() +
                          (d.m_modelList->IsChecked(i) ? " [x]" : ""));
        return out;
    }
    // Runs parallel to the list: entry i is the model id of row i, while the row itself may show a
    // different name.
    const std::vector<std::string>& RowIds() const { return d.m_rowModelIds; }
    // Looks an id up among the current rows, and gives -1 when it isn't listed, for example before
    // the model list has been fetched.
    int RowOf(const std::string& id) const {
        for (size_t i = 0; i < d.m_rowModelIds.size(); ++i)
            if (d.m_rowModelIds[i] == id)
                return int(i);
        return -1;
    }
    std::string Highlighted() const { return d.HighlightedModelId(); }
    // Highlights a row as a click does (the selection event runs).
    void Highlight(const std::string& id) {
        // The id has to be listed already. For an unknown one the row is -1, which selects
        // nothing.
        const int row = RowOf(id);
        d.m_modelList->SetSelection(row);
        wxCommandEvent e(wxEVT_LISTBOX, d.m_modelList->GetId());
        e.SetInt(row);
        e.SetEventObject(d.m_modelList);
        d.m_modelList->ProcessWindowEvent(e);
    }
    // Ticks or unticks a row's box as a click on it does.
    void SetTicked(const std::string& id, bool on) {
        const int row = RowOf(id);
        // Check changes the box silently, so the event below is what tells the editor. As in
        // Highlight, the id has to be listed: there is no row to tick for an unknown one.
        d.m_modelList->Check(unsigned(row), on);
        wxCommandEvent e(wxEVT_CHECKLISTBOX, d.m_modelList->GetId());
        e.SetInt(row);
        e.SetEventObject(d.m_modelList);
        d.m_modelList->ProcessWindowEvent(e);
    }
    std::string SearchText() const { return Text(d.m_searchText); }
    // What a catalogue would have listed, without a fetch.
    void SetServerList(std::vector<std::string> ids, std::map<std::string, std::string> names,
                       std::map<std::string, int> limits) {
        // Replaces the stored results alone. The rows on screen are not rebuilt and the fetching
        // flag is not touched, so a step that fills the list again has to follow before Rows shows
        // the new ids.
        d.m_serverModelIds = std::move(ids);
        d.m_catalogNames = std::move(names);
        d.m_serverContextLimits = std::move(limits);
    }
    // Repaints what is out of date at once, without waiting for the event loop, so the drawing
    // code runs inside the call.
    void PaintList() { d.m_modelList->Update(); }
    std::string Summary() const { return d.m_pickerSummaryText->GetLabel().utf8_string(); }
    bool TextMode() const { return d.m_textMode; }
    std::string OptionHeading() const { return d.m_selectedModelHeading->GetLabel().utf8_string(); }
    std::string OptionName() const { return Text(d.m_modelDisplayNameText); }
    std::string OptionContext() const { return Text(d.m_contextLimitText); }
    std::string ContextHintText() const { return d.m_contextHintText->GetLabel().utf8_string(); }
    wxColour ContextHintColour() const { return d.m_contextHintText->GetForegroundColour(); }
    std::string ModelNote() const { return Unwrapped(d.m_modelNoteText->GetLabel()); }
    bool AgentTools() const { return d.m_agentToolsBox->IsChecked(); }
    bool AgentToolsEnabled() const { return d.m_agentToolsBox->IsEnabled(); }
    bool GenerateImagesEnabled() const { return d.m_generateImagesBox->IsEnabled(); }
    bool TestEnabled() const { return d.m_testButton->IsEnabled(); }
    bool RefreshEnabled() const { return d.m_refreshButton->IsEnabled(); }
    bool PrimaryEnabled() const { return d.m_primaryButton->IsEnabled(); }
    std::string TestChat() const { return d.m_testChatLabel->GetLabel().utf8_string(); }
    std::string TestTool() const { return d.m_testToolLabel->GetLabel().utf8_string(); }
    wxColour TestChatColour() const { return d.m_testChatLabel->GetForegroundColour(); }
    bool Fetching() const { return d.m_fetching; }
    bool Scanning() const { return d.m_scanning; }
    bool TestRunning() const { return d.m_testRunning; }
    // A sign-in counts as running for as long as the editor holds its attempt object.
    bool SigningIn() const { return bool(d.m_signInAttempt); }
    bool Checked() const { return d.m_connectionChecked; }
    const std::vector<std::string>& ServerIds() const { return d.m_serverModelIds; }
    const std::vector<LocalServerInfo>& ScanResults() const { return d.m_scanResults; }
    // Lists the local servers section in the order of its child windows. A chosen server reads
    // "(o) label" and another "( ) label"; a plain text appears as it is, and other kinds of
    // control are left out.
    std::vector<std::string> ServerRows() const {
        std::vector<std::string> out;
        for (wxWindow* w : d.m_serversPanel->GetChildren()) {
            // Hidden children stay in the panel's child list, so they are skipped here to match
            // what the user sees.
            if (!w->IsShown())
                continue;
            if (auto* r = dynamic_cast<wxRadioButton*>(w))
                out.push_back("(" + std::string(r->GetValue() ? "o" : " ") + ") " +
                              r->GetLabel().utf8_string());
            else if (auto* t = dynamic_cast<wxStaticText*>(w))
                out.push_back(t->GetLabel().utf8_string());
        }
        return out;
    }
    std::string ScanStatus() const { return Unwrapped(d.m_scanStatusText->GetLabel()); }
    bool NotListeningShown() const { return d.m_notListeningPanel->IsShown(); }
    std::string NotListeningText() const { return d.m_notListeningText->GetLabel().utf8_string(); }
    bool RetryArmed() const { return d.m_retryTimer.IsRunning(); }
    bool RescanArmed() const { return d.m_rescanTimer.IsRunning(); }
    // Runs look right after the next rescan tick has started its scan, before the scan's
    // result can arrive: a handler bound later runs first, and what it queues comes before
    // the worker's result event.
    void AfterNextRescanStarts(std::function<void()> look) {
        // Shared, because the bound handler outlives this call. It stays bound to the rescan timer
        // for the life of the dialog, and the flag limits look to the first tick.
        auto once = std::make_shared<bool>(false);
        d.Bind(
            wxEVT_TIMER,
            [this, look, once](wxTimerEvent& e) {
                // Lets the event go on to the editor's own timer handler, which starts the scan.
                // Without it this handler would swallow the tick.
                e.Skip();
                if (!*once) {
                    *once = true;
                    // Queued instead of called, because the scan has not started yet at this
                    // point: the editor's handler runs after this one. Whatever look captures must
                    // still exist when the queue is handled.
                    d.CallAfter(look);
                }
            },
            d.m_rescanTimer.GetId());
    }
    const std::string& Chosen() const { return d.m_chosenModelId; }
    const std::string& Account() const { return d.m_chatGptAccount; }
    std::string ModelsTextNow() const { return Text(d.m_modelsTextBox); }
    std::string KeyForRequest() const { return d.KeyForRequest(); }
    bool ForceKeyEntry() const { return d.m_forceKeyEntry; }
    // Builds the endpoint from the fields as they stand now, so a test can check what they amount
    // to without clicking Save.
    EndpointStore::Endpoint Built() const { return d.BuildEndpointFromFields(); }
};

namespace cw_test {

// A loopback server that accepts and never answers, for stored connections whose catalogue
// load must stay under way, and a scan of one closed port, so that no editor test reaches the
// network or another program's port. The scan's ports come back when it goes.
class QuietProviders {
public:
    // Takes a loopback port chosen by the system and points the scan at another free one. The scan
    // ports are one setting for the whole process, so two of these objects should not be alive at
    // once: the first to go would clear the ports for the other.
    QuietProviders();
    // Clears the scan ports and closes the socket, which also ends connections still waiting for
    // an answer.
    ~QuietProviders();
    // An https address, so a client connects and then waits in the TLS handshake for a reply. It
    // is good only while this object lives, as the port is given up with the socket.
    std::string SilentBaseUrl() const;

private:
    // Defined in the source file, which keeps the socket headers out of this one. The destructor
    // has to be defined there too, because unique_ptr needs the complete type to delete it.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace cw_test
