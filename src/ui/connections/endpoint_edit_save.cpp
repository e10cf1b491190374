// The provider editor's key names, the connection its fields describe, and the two closing
// buttons: Save, and the primary button that connects first or saves and uses a model.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/endpoint_editor_models.h"
#include "connections/provider_presets.h"
#include "models/model_ids.h"
#include "ui/connections/connection_prompts.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

// Turns the fields into a connection, checks it, stores it and closes the dialog. Both closing
// buttons run ValidateForSave, which builds the endpoint, and pass that same endpoint to
// SaveEndpoint; EndModal follows only a successful save. OnSave leaves m_chosenModelId empty,
// while OnPrimaryAction may first sign in, connect or leave text mode, and names the model to use
// when it saves. Changes of key set or key name invalidate the connection and refresh the key
// panel unless m_suppressKeyRefresh is set.
void EndpointEditDialog::OnKeySetChanged(wxCommandEvent&) {
    if (m_suppressKeyRefresh)
        return;
    InvalidateConnection();
    RefreshKeyNameChoices();
    m_forceKeyEntry = false;
    RefreshKeyPanel();
}

// Unlike a change of key set, this leaves the name choices alone, as only the pick within the set
// differs.
void EndpointEditDialog::OnKeyNameChanged(wxCommandEvent&) {
    if (m_suppressKeyRefresh)
        return;
    InvalidateConnection();
    m_forceKeyEntry = false;
    RefreshKeyPanel();
}

// Only gathers values; the rules that turn them into a connection are in EndpointFromFields.
// OnTestModel calls this too, so it must stay free of side effects.
EndpointStore::Endpoint EndpointEditDialog::BuildEndpointFromFields() const {
    using Auth = EndpointStore::AuthScheme;
    EndpointFields f;
    f.id = ToTrimmedUtf8(m_idText->GetValue());
    f.displayName = ToTrimmedUtf8(m_displayNameText->GetValue());
    f.address = ToTrimmedUtf8(m_addressText->GetValue());
    f.chatPath = ToTrimmedUtf8(m_chatPathText->GetValue());
    f.keySet = ToTrimmedUtf8(m_keySetCombo->GetValue());
    f.keyName = ToTrimmedUtf8(m_keyNameCombo->GetValue());
    // The no-key choice wins over the radios, and Bearer is what remains when neither test holds.
    f.authScheme = IsNoKeySelected()                 ? Auth::None
                   : m_apiKeyHeaderRadio->GetValue() ? Auth::XApiKey
                                                     : Auth::Bearer;
    f.xmlTools = m_xmlToolsRadio->GetValue();
    f.reasoningIndex = m_reasoningChoice->GetSelection();
    f.openedReasoningDialect = m_openedReasoningDialect;
    f.models = m_models;
    f.modelsTextEdited = m_modelsTextEdited;
    // The text is read only after an edit, so an untouched box cannot compete with m_models, which
    // is passed either way.
    if (m_modelsTextEdited)
        f.modelsText = m_modelsTextBox->GetValue();
    f.extraHeaders = m_extraHeaders;
    f.preset = m_presetKind;
    f.chatGptAccount = m_chatGptAccount;
    return EndpointFromFields(f);
}

// Fills out and noKeyNeeded even when it refuses, so callers must go by the return value. A
// refusal shows its status and, where there is a control to correct, brings it into view.
bool EndpointEditDialog::ValidateForSave(EndpointStore::Endpoint& out, bool& noKeyNeeded) {
    out = BuildEndpointFromFields();
    SaveContext context;
    context.preset = m_presetKind;
    context.chatGptReady = m_presetKind == kPresetChatGpt && IsChatGptReady();
    context.haveKey = !KeyForRequest().empty();
    context.haveEndpointStore = m_endpointStore != nullptr;
    context.haveSecretsStore = m_secretsStore != nullptr;
    const SaveCheck check = CheckEndpointForSave(out, context);
    noKeyNeeded = check.noKeyNeeded;
    if (check.refusal == SaveRefusal::None)
        return true;
    SetStatus(check.status);
    switch (check.refusal) {
    case SaveRefusal::Id:
    case SaveRefusal::KeyNames:
        // The id sits under Advanced, and a collapsed pane would hide what the status line is
        // about.
        if (!m_advancedPane->IsExpanded()) {
            m_advancedPane->Expand();
            RelayoutPanes();
        }
        break;
    case SaveRefusal::PlanNotSignedIn:
        m_signInButton->SetFocus();
        break;
    case SaveRefusal::Address:
        if (m_addressText->IsShown())
            m_addressText->SetFocus();
        break;
    case SaveRefusal::NoKey:
        // Raised before the refresh and the focus change; a load or a change of key set or name
        // lowers it again.
        m_forceKeyEntry = true;
        RefreshKeyPanel();
        m_keyText->SetFocus();
        break;
    case SaveRefusal::NoStorage:
    case SaveRefusal::None:
        break;
    }
    return false;
}

// Returns false when there is no store, the user declines to replace an entry, or the write fails.
// Callers then leave the dialog open.
bool EndpointEditDialog::SaveEndpoint(const EndpointStore::Endpoint& endpoint, bool noKeyNeeded) {
    if (!m_endpointStore)
        return false;
    // The entry this editor was loaded from is exempt. With "work" loaded, saving as "work" asks
    // nothing, while changing the id to a stored "home" asks first.
    if (m_isNew && m_endpointStore->Find(endpoint.id) && endpoint.id != m_loadedEndpointId) {
        if (!AskConnectionQuestion(
                this,
                "A connection with this id already exists. Replace its models and settings?\n\n"
                "Choose No and change the name (or the id under Advanced) to keep both.",
                "Replace connection?", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION))
            return false;
    }
    // Only a key typed into the entry is written; a stored key that was not retyped stays.
    const std::string key = noKeyNeeded ? std::string() : ToTrimmedUtf8(m_keyText->GetValue());
    std::string status;
    if (!SaveEndpointAndKey(*m_endpointStore, m_secretsStore, endpoint, key, status)) {
        SetStatus(status);
        return false;
    }
    // Cleared only after success, so a failed save leaves the typed key in place for another try.
    m_keyText->ChangeValue(wxEmptyString);
    return true;
}

void EndpointEditDialog::OnSave(wxCommandEvent&) {
    // The first model list is still on its way, and saving now would store the connection without
    // it.
    if (m_firstLoad && m_fetching)
        return;
    // The typed lines go into m_models before the endpoint is built. Clearing the flag then makes
    // BuildEndpointFromFields rely on that merged list instead of the text.
    if (m_textMode && m_modelsTextEdited) {
        MergeModelList(m_models, ParseModelListText(m_modelsTextBox->GetValue()));
        m_modelsTextEdited = false;
    }
    EndpointStore::Endpoint endpoint;
    bool noKey = false;
    // The && chain stops at the first failure, so nothing is written until the context limit and
    // the fields have both passed.
    if (ValidateSelectedContextLimit() && ValidateForSave(endpoint, noKey) && SaveEndpoint(endpoint, noKey)) {
        m_chosenModelId.clear();
        EndModal(wxID_OK);
    }
}

// Does not pass the event on: the standard wxID_OK handling must never end the dialog.
void EndpointEditDialog::OnPrimaryAction(wxCommandEvent&) {
    // Without this, a press during a ChatGPT sign-in would reach OnSignInButton below and cancel
    // it.
    if (m_signInAttempt)
        return;
    // Comes before validation, so a first press opens the sign-in instead of showing a refusal for
    // not being signed in.
    if (m_presetKind == kPresetChatGpt && !IsChatGptReady()) {
        wxCommandEvent none;
        OnSignInButton(none);
        return;
    }
    EndpointStore::Endpoint endpoint;
    bool noKey = false;
    if (!ValidateForSave(endpoint, noKey))
        return;
    // A new connection that is neither checked nor typed gets a model fetch from this press. Once
    // m_connectionChecked or m_typedModelIds holds, the same press goes on to picking and saving.
    // The typed shortcut leads to text mode for an existing connection as well.
    if ((m_isNew && !m_connectionChecked && !m_typedModelIds) || m_typedShortcutActive) {
        if (m_fetching)
            return;
        if (m_typedShortcutActive) {
            m_typedModelIds = true;
            SetConnectionStatus("Typed model IDs: the connection hasn't been checked.", 0);
            if (!m_textMode)
                ToggleTextMode();
            SetStatus("Type one model ID per line, then Show model list to pick the one to use.");
            UpdatePrimaryButtons();
        } else {
            m_firstLoad = true;
            wxCommandEvent none;
            OnRefreshModels(none);
        }
        return;
    }
    // A model is picked by highlighting a row, so this press only returns to the list; a later one
    // can save.
    if (m_textMode) {
        ToggleTextMode();
        SetStatus(
            "Highlight the checked model to use, then Save and use. Save keeps the list without switching.");
        return;
    }
    bool ticked = false;
    const std::string id = HighlightedModelId(&ticked);
    if (id.empty() || !ticked) {
        SetStatus("Highlight a checked model to use. Save keeps the list without switching.");
        return;
    }
    // The highlighted id must also be in the endpoint built above, as that is what gets stored.
    if (!IsInPicker(endpoint.models, id)) {
        SetStatus("Select a checked model from the list before saving.");
        return;
    }
    // Applies only to a connection without a key whose server gave a list. If it lists "a" and
    // "b", a highlighted "c" is refused; with an empty list there is nothing to compare, and "c"
    // passes.
    if (noKey && m_presetKind != kPresetChatGpt && !m_serverModelIds.empty() &&
        !IsServerModel(m_serverModelIds, id)) {
        SetStatus(WithCross(
            "This server doesn't list " + id +
            ". Highlight a model it lists, or untick this one. Save keeps the list without switching."));
        return;
    }
    if (ValidateSelectedContextLimit() && SaveEndpoint(endpoint, noKey)) {
        // Set after the save, so a declined or failed one does not name a new model.
        m_chosenModelId = MakeRemoteModelId(endpoint.id, id);
        EndModal(wxID_OK);
    }
}
