// Choosing a provider preset and filling the editor from a connection.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/connection_lists.h"
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

// Switches a new connection between provider presets and copies a connection's settings into the
// controls. A provider button leads to SeedFromPreset, which abandons scan work, gets a seed from
// SetUpSeed, hands it to LoadEndpoint and then sets the status, panes and focus that suit the
// preset. SelectFoundServer also uses LoadEndpoint, for a saved local server. The load blanks the
// connection status, so callers set their own line after it. m_scanGeneration and
// m_connectionGeneration let late callbacks see that what they were started for has been replaced.
void EndpointEditDialog::OnProviderButton(int presetKind) {
    // Only a new connection switches providers, and never during a sign-in.
    if (!m_isNew || presetKind == m_presetKind || m_signInAttempt)
        return;
    SeedFromPreset(presetKind);
}

void EndpointEditDialog::SeedFromPreset(int presetKind) {
    // A scan still running is dropped when its result arrives.
    m_rescanTimer.Stop();
    // A scan started as generation 4 posts 4; with the count now at 5, OnScanDone returns before
    // it touches the button. That is why m_scanning and the button are reset here and not left to
    // the event.
    ++m_scanGeneration;
    m_scanning = false;
    m_scanAgainButton->Enable();
    m_presetKind = presetKind;

    bool found = false;
    const EndpointStore::Endpoint seed = SetUpSeed(m_endpointStore, presetKind, found);
    m_typedModelIds = false;
    m_scanResults.clear();
    RebuildScanList();
    LoadEndpoint(seed, found);

    // Worked out after LoadEndpoint, because the account, the no-key choice and the key it depends
    // on come from the loaded fields.
    const EditorConnectionStep step = PresetConnectionStep(found, presetKind, IsChatGptReady(),
                                                           IsNoKeySelected() || !KeyForRequest().empty());
    SetConnectionStatus(step.line, step.tone);
    UpdateProviderButtons();
    if (m_advancedPane->IsExpanded())
        m_advancedPane->Collapse();
    if (presetKind == kPresetCustom)
        m_advancedPane->Expand();
    UpdateKeyTypeVisibility(true);
    if (presetKind == kPresetLocal)
        StartLocalScan(false);
    else
        m_keyText->SetFocus();

    if (step.action == EditorFirstAction::DeferredLoad) {
        // Taken after the load. If the generation has moved on by the time the callback runs, for
        // example because SelectFoundServer counted it up, the automatic load is dropped.
        const int generation = m_connectionGeneration;
        CallAfter([this, generation] {
            if (m_connectionChecked || m_connectionGeneration != generation)
                return;
            if (m_fetching) {
                SetConnectionStatus("Press Connect to load the model catalog.", 0);
                return;
            }
            // Must be set before the fetch: while m_firstLoad and m_fetching both hold, OnSave
            // ignores its button.
            m_firstLoad = true;
            wxCommandEvent none;
            OnRefreshModels(none);
        });
    }
}

// Fills the controls with ChangeValue, which sends no text event, so the fill does not pass for
// typing. With existing set, the id is remembered in m_loadedEndpointId, and SaveEndpoint may then
// replace that entry without asking.
void EndpointEditDialog::LoadEndpoint(const EndpointStore::Endpoint& endpoint, bool existing) {
    using Auth = EndpointStore::AuthScheme;
    // Read before the combo is overwritten: going from set "a" to "b" clears the typed key, "a" to
    // "a" keeps it.
    const std::string keySetBefore = ToTrimmedUtf8(m_keySetCombo->GetValue());
    if (m_isNew)
        m_idText->ChangeValue(wxString::FromUTF8(endpoint.id));
    m_displayNameText->ChangeValue(wxString::FromUTF8(endpoint.display_name));
    // The id of a saved connection counts as chosen, so SyncIdFromName leaves it alone when the
    // name changes.
    m_idEditedByHand = existing;
    m_addressText->ChangeValue(wxString::FromUTF8(endpoint.base_url));
    m_chatPathText->ChangeValue(wxString::FromUTF8(endpoint.chat_path));
    (endpoint.auth_scheme == Auth::Bearer    ? m_bearerRadio
     : endpoint.auth_scheme == Auth::XApiKey ? m_apiKeyHeaderRadio
     : endpoint.auth_scheme == Auth::None    ? m_noKeyRadio
                                             : m_noKeyTypeRadio)
        ->SetValue(true);
    UpdateKeyFieldsEnabled();
    m_openedReasoningDialect = endpoint.reasoning_dialect;
    m_reasoningChoice->SetSelection(ReasoningChoiceIndex(endpoint.reasoning_dialect));
    (endpoint.protocol == 1 ? m_xmlToolsRadio : m_nativeToolsRadio)->SetValue(true);
    m_extraHeaders = endpoint.extra_headers;
    // A typed key survives only a load that keeps its key set.
    m_keySetCombo->ChangeValue(wxString::FromUTF8(endpoint.secret_provider));
    if (keySetBefore != endpoint.secret_provider)
        m_keyText->ChangeValue(wxEmptyString);
    m_keyNameCombo->ChangeValue(wxString::FromUTF8(endpoint.secret_key));
    RefreshKeyNameChoices();
    m_forceKeyEntry = false;
    m_keyAcceptedJustNow = false;
    m_loadedEndpointId = existing ? endpoint.id : std::string();
    m_settingModelsText = true;
    m_models = endpoint.models;
    // The box now only mirrors m_models. Left true, this would make BuildEndpointFromFields pass
    // the box's text as an edit.
    m_modelsTextEdited = false;
    m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
    m_settingModelsText = false;
    m_chatGptAccount = endpoint.chatgpt_account;
    // These lists describe the server used before. Left in place, OnPrimaryAction would check the
    // new models against the old server's ids.
    m_serverModelIds.clear();
    m_serverContextLimits.clear();
    m_catalogNames.clear();
    InvalidateConnection();
    SetConnectionStatus(std::string(), 0);
    SetStatus(LoadedConnectionStatus(existing, m_presetKind));
    UpdateTitle();
    UpdateRequestPreview();
    UpdateAdvancedLabel();
    RefreshKeyPanel();
    RebuildModelList();
}

// A new editor that loaded a saved connection is titled as an edit, except for local servers.
// Switching to a preset with nothing saved brings m_title back.
void EndpointEditDialog::UpdateTitle() {
    if (!m_isNew)
        return;
    SetTitle(!m_loadedEndpointId.empty() && m_presetKind != kPresetLocal ? wxString("Edit AI provider")
                                                                         : m_title);
}
