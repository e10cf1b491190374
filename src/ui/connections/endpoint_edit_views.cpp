// The lines and labels of the provider editor that follow its state: the key panel, the
// ChatGPT status, the test hint, the Advanced label, the request preview, the bottom buttons,
// and forgetting what a server said once the settings change.
#include "ui/connections/endpoint_edit_dialog.h"

#include "app/base_url.h"
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"
#include "platform/gtk_windows.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <set>

// A radio that has not been created yet counts as not selected, so callers then go on as if a key
// were in use.
bool EndpointEditDialog::IsNoKeySelected() const {
    return m_noKeyRadio && m_noKeyRadio->GetValue();
}

// Trimmed, without trailing "/" while longer than 8 bytes (so "https://" keeps its slashes).
std::string EndpointEditDialog::TrimmedAddress() const {
    std::string url = ToTrimmedUtf8(m_addressText->GetValue());
    while (url.size() > 8 && url.back() == '/')
        url.pop_back();
    return url;
}

// An empty result stands for each kind of miss: no store, a blank key set or key name, or no
// stored value under that pair. GetStored serves only as the gate here; the text returned comes
// from Resolve.
std::string EndpointEditDialog::StoredKeyValue() const {
    if (!m_secretsStore)
        return std::string();
    const std::string keySet = ToTrimmedUtf8(m_keySetCombo->GetValue());
    const std::string keyName = ToTrimmedUtf8(m_keyNameCombo->GetValue());
    SecretsStore::StoredValue stored;
    if (keySet.empty() || keyName.empty() || !m_secretsStore->GetStored(keySet, keyName, &stored))
        return std::string();
    return m_secretsStore->Resolve(keySet, keyName);
}

// "No key" wins even when text is still in the field, then a typed key, then the saved one. Typing
// a new key therefore overrides the saved key for requests without changing the store.
std::string EndpointEditDialog::KeyForRequest() const {
    if (IsNoKeySelected())
        return std::string();
    const std::string typed = ToTrimmedUtf8(m_keyText->GetValue());
    return typed.empty() ? StoredKeyValue() : typed;
}

// The two fixed presets ignore the display name. Otherwise a blank name gives "the provider", so
// that sentences built from it still read well, as in "billed by the provider."
std::string EndpointEditDialog::ProviderLabel() const {
    if (m_presetKind == kPresetOpenAi)
        return "OpenAI";
    if (m_presetKind == kPresetOpenRouter)
        return "OpenRouter";
    const std::string name = ToTrimmedUtf8(m_displayNameText->GetValue());
    return name.empty() ? "the provider" : name;
}

// Shows either the saved-key row or the entry row. It does nothing while RefreshKeyNameChoices
// refills the name box, because the key set and name read here could then be a half-changed pair.
void EndpointEditDialog::RefreshKeyPanel() {
    if (!m_keyPanel || m_suppressKeyRefresh)
        return;
    const std::string stored = StoredKeyValue();
    const std::string typed = ToTrimmedUtf8(m_keyText->GetValue());
    // The saved row needs a stored key, an empty entry field and no request to replace the key.
    // One typed character is enough to keep the entry row in view.
    const bool savedRow = !stored.empty() && typed.empty() && !m_forceKeyEntry;
    m_savedKeyRow->Show(savedRow);
    m_keyEntryRow->Show(!savedRow);
    m_getKeyButton->Show(stored.empty());
    // Without a stored key the old texts stay in these labels, which does no harm because savedRow
    // is false then and the row is hidden.
    if (!stored.empty()) {
        m_savedKeyTitle->SetLabel(wxString::FromUTF8(WithCheck("Saved key")));
        m_savedKeyMasked->SetLabel(wxString::FromUTF8(MaskKeyForDisplay(stored)));
        // InvalidateConnection clears the accepted flag, so a later refresh goes back to naming
        // the key set and key name.
        m_savedKeySource->SetLabel(
            wxString::FromUTF8(m_keyAcceptedJustNow ? "Accepted by " + ProviderLabel() + " just now"
                                                    : "Saved as " + ToTrimmedUtf8(m_keySetCombo->GetValue()) +
                                                          " / " + ToTrimmedUtf8(m_keyNameCombo->GetValue())));
    }
    m_keyText->SetHint(stored.empty() ? "Paste your API key" : "Paste the new key");
    // The rows just shown or hidden change the panel's height, so the panel is laid out first and
    // the scrolled area around it is fitted afterwards.
    m_keyPanel->Layout();
    m_leftScroll->Refit();
}

// Disabling leaves the texts in place, so they are back when a key is wanted again. KeyForRequest
// asks the radio button itself and does not depend on the fields being disabled or empty.
void EndpointEditDialog::UpdateKeyFieldsEnabled() {
    const bool enable = !IsNoKeySelected();
    m_keySetCombo->Enable(enable);
    m_keyNameCombo->Enable(enable);
    m_keyText->Enable(enable);
}

void EndpointEditDialog::OnReplaceKey(wxCommandEvent&) {
    // Must be set before the refresh; otherwise the stored key would bring the saved row straight
    // back. Focus is set last, once the entry row is visible.
    m_forceKeyEntry = true;
    RefreshKeyPanel();
    m_keyText->SetFocus();
}

void EndpointEditDialog::OnShowKey(wxCommandEvent&) {
    // The change goes to the native control through its handle, so a repaint is asked for
    // explicitly afterwards.
    cw_platform::SetEntryTextVisible(m_keyText->GetHandle(), m_showKeyBox->IsChecked(), 0x25CF);
    m_keyText->Refresh();
}

// Offers the key names stored under the current key set. The std::set sorts them and drops
// duplicates, so the first entry, used as the fallback below, does not depend on the order of
// m_storedKeys.
void EndpointEditDialog::RefreshKeyNameChoices() {
    if (!m_keyNameCombo || m_suppressKeyRefresh)
        return;
    const std::string keySet = ToTrimmedUtf8(m_keySetCombo->GetValue());
    const wxString current = m_keyNameCombo->GetValue();
    std::set<std::string> names;
    for (const auto& entry : m_storedKeys)
        if (entry.provider == keySet)
            names.insert(entry.key);
    // While this is set, a change event from the box that leads back here or to RefreshKeyPanel
    // returns at once. Such refreshes are not repeated later, so the panel has to be refreshed
    // separately once the name has settled.
    m_suppressKeyRefresh = true;
    m_keyNameCombo->Freeze();
    m_keyNameCombo->Clear();
    bool found = false;
    for (const std::string& name : names) {
        m_keyNameCombo->Append(wxString::FromUTF8(name));
        if (wxString::FromUTF8(name) == current)
            found = true;
    }
    // With the names "api_key" and "work", a current "work" stays, while "old" gives way to
    // "api_key", the first entry. With no stored names the current text is kept, and a blank one
    // becomes "api_key". ChangeValue sets the text without sending a text event.
    if (found)
        m_keyNameCombo->ChangeValue(current);
    else if (!m_keyNameCombo->IsListEmpty())
        m_keyNameCombo->SetSelection(0);
    else
        m_keyNameCombo->ChangeValue(current.empty() ? wxString("api_key") : current);
    m_keyNameCombo->Thaw();
    m_suppressKeyRefresh = false;
}

// Being signed in is not enough: the account must also have allowed use of its plan.
// UpdatePrimaryButtons relies on this to choose between "Continue with ChatGPT" and "Connect".
bool EndpointEditDialog::IsChatGptReady() const {
    if (m_chatGptAccount.empty())
        return false;
    cw_chatgpt::AccountStatus status;
    return cw_chatgpt::AuthService::Instance().GetAccountStatus(m_chatGptAccount, &status) &&
           status.signed_in && status.plan_allowed;
}

void EndpointEditDialog::RefreshChatGptStatus() {
    if (!m_chatGptStatusText)
        return;
    cw_chatgpt::AccountStatus status;
    const bool known = !m_chatGptAccount.empty() &&
                       cw_chatgpt::AuthService::Instance().GetAccountStatus(m_chatGptAccount, &status);
    const std::string name = !status.email.empty()  ? status.email
                             : !status.name.empty() ? status.name
                                                    : std::string("your ChatGPT account");
    std::string text;
    // The order matters. A running sign-in hides whatever the account's state is, and the case
    // with plan use allowed comes before plain signed_in, which would match it too.
    if (m_signInAttempt)
        text =
            "Waiting for you to finish in your browser... (sign in, then allow Coralwing to use your plan)";
    else if (known && status.signed_in && status.plan_allowed)
        text = WithCheck("Signed in as " + name + ".");
    else if (known && status.signed_in)
        text = WithCross("Signed in as " + name +
                         ", but plan use wasn't allowed. Choose Continue with ChatGPT and allow it.");
    else if (known)
        text = "Signed out (" + name + ").";
    else
        text = "Not signed in.";
    const wxString label = wxString::FromUTF8(text);
    m_chatGptStatusText->SetLabel(label);
    // The tooltip gets the unbroken text. Wrap puts line breaks into the label itself, so it has
    // to run again after each SetLabel.
    m_chatGptStatusText->SetToolTip(label);
    m_chatGptStatusText->Wrap(FromDIP(310));
    m_signInButton->SetLabel(m_signInAttempt ? "Cancel sign-in" : "Continue with ChatGPT");
    m_signOutButton->Show(known && status.signed_in && !m_signInAttempt);
    m_chatGptPanel->Layout();
}

void EndpointEditDialog::UpdateTestHint() {
    std::string hint;
    // The ChatGPT preset is tested first because its use falls under the plan, whatever the key
    // radio says. A keyed OpenRouter connection ends with "billed by OpenRouter."
    if (m_presetKind == kPresetChatGpt)
        hint = "Runs on your ChatGPT plan through OpenAI Responses.";
    else if (IsNoKeySelected())
        hint = "The test sends two tiny requests to this server.";
    else
        hint = "The test sends two tiny requests, billed by " + ProviderLabel() + ".";
    m_testHintText->SetLabel(wxString::FromUTF8(hint));
}

void EndpointEditDialog::UpdateAdvancedLabel() {
    if (!m_advancedPane)
        return;
    m_advancedPane->SetLabel(wxString::FromUTF8(
        AdvancedPaneLabel(m_presetKind, m_reasoningChoice->GetSelection(), m_xmlToolsRadio->GetValue())));
}

void EndpointEditDialog::UpdateRequestPreview() {
    if (!m_requestPreviewText)
        return;
    const std::string path = ToTrimmedUtf8(m_chatPathText->GetValue());
    const std::string url = TrimmedAddress();
    // TrimmedAddress has removed the trailing slashes and the path is normalized before the two
    // are joined. Without an address, a pattern is shown in place of a URL.
    const wxString label = url.empty() ? wxString("POST <base URL + chat path>")
                                       : wxString::FromUTF8("POST " + JoinBaseUrl(url, NormalizeChatPath(path)));
    m_requestPreviewText->SetLabel(label);
    m_requestPreviewText->SetToolTip(label);
}

// The buttons have two states: saving, for a connection that exists, was checked or has typed
// model ids, and connecting, for the rest. Call this after a change to those flags, to the fetch
// or sign-in state, or to the selected or checked model.
void EndpointEditDialog::UpdatePrimaryButtons() {
    if (!m_primaryButton)
        return;
    // Only the first load blocks saving; a later refresh of the models leaves the save buttons
    // usable.
    const bool connecting = m_firstLoad && m_fetching;
    if (m_isExisting || m_connectionChecked || m_typedModelIds) {
        m_saveButton->Show();
        m_saveButton->Enable(!connecting);
        wxString label = "Save and use model";
        // In text mode no row has to be selected. In list mode the highlighted row must also be
        // checked, and its index must fit m_rowModelIds, which gives the model id for each row.
        bool enable = m_textMode;
        const int row = m_modelList->GetSelection();
        if (!m_textMode && row != wxNOT_FOUND && size_t(row) < m_rowModelIds.size() &&
            m_modelList->IsChecked(unsigned(row))) {
            enable = true;
            const std::string& id = m_rowModelIds[size_t(row)];
            wxString name = wxString::FromUTF8(id);
            for (const auto& m : m_models) {
                if (m.id != id)
                    continue;
                if (!m.display_name.empty())
                    name = wxString::FromUTF8(m.display_name);
                break;
            }
            // A name of 30 characters becomes its first 25 plus an ellipsis, 26 in all; a name of
            // exactly 26 stays whole.
            if (name.length() > 26)
                name = name.Left(25) + wxString::FromUTF8("\xE2\x80\xA6");
            label = "Save and use " + name;
        }
        m_primaryButton->SetLabel(label);
        m_primaryButton->Enable(enable && !connecting);
        m_primaryButton->SetToolTip(
            enable ? wxString()
                   : wxString("Highlight a checked model to enable. Save keeps the list without switching."));
    } else {
        m_saveButton->Hide();
        m_primaryButton->SetLabel(connecting ? "Connecting..."
                                  : m_presetKind == kPresetChatGpt && !IsChatGptReady()
                                      ? "Continue with ChatGPT"
                                      : "Connect");
        m_primaryButton->Enable(!m_fetching && !m_signInAttempt);
        m_primaryButton->UnsetToolTip();
    }
    if (GetSizer())
        Layout();
}

// The generation moves on with each call, even when no result is on show, so work begun under
// older settings can be told apart by its number. The message appears only if a test was shown or
// is still running.
void EndpointEditDialog::InvalidateTest() {
    ++m_testSettingsGeneration;
    m_testChatLabel->SetLabel(wxEmptyString);
    m_testToolLabel->SetLabel(wxEmptyString);
    if (m_testShown || m_testRunning) {
        m_testShown = false;
        SetStatus("Model or test settings changed. Run the model test again to verify them.");
    }
}

// What the server reported is dropped before the list is rebuilt, and the buttons come last
// because they read the list's selection. A new connection loses its checked state and returns to
// "Connect" unless model ids were typed; an existing one can still be saved.
void EndpointEditDialog::InvalidateConnection() {
    ++m_connectionGeneration;
    InvalidateTest();
    m_serverModelIds.clear();
    m_serverContextLimits.clear();
    if (!m_isExisting)
        m_connectionChecked = false;
    m_keyAcceptedJustNow = false;
    // Replaces an earlier result only, so a connection with no status yet is not reported as
    // changed.
    if (!m_connectionStatusText->GetLabel().empty())
        SetConnectionStatus("Connection changed - not checked yet.", 0);
    if (m_isExisting)
        SetStatus("Connection changed. Refresh models to check it.");
    RebuildModelList();
    UpdatePrimaryButtons();
}
