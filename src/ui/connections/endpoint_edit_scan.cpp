// The provider editor's local scan, the servers it found, the nothing-listening panel, the id
// that follows the name and "Get a key".
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/connection_events.h"
#include "connections/editor_worker.h"
#include "connections/endpoint_editor_models.h"
#include "connections/endpoint_editor_outcomes.h"
#include "connections/provider_presets.h"
#include "connections/service_hosts.h"
#include "platform/browser.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Finds local servers on a worker thread, lists them as radios and fills the fields from the
// selected one. StartLocalScan numbers each run; OnScanDone accepts only the current number,
// stores the results, redraws and may select the first server. An empty result arms a timer for
// another look. RebuildScanList has to follow a change of m_scanResults, because its radios hold
// indexes into that list. The worker touches no control: it scans and posts an event.
void EndpointEditDialog::StartLocalScan(bool quiet) {
    if (m_presetKind != kPresetLocal || !m_isNew)
        return;
    // A rescan still pending would otherwise start a second scan beside this one.
    m_rescanTimer.Stop();
    // The copy travels with the result: if run 7 is followed by run 8, the event carrying 7 is
    // dropped.
    const int generation = ++m_scanGeneration;
    m_scanning = true;
    // A quiet scan leaves the present list and status line up until its result arrives, so the
    // panel does not go blank in between.
    if (!quiet) {
        m_scanResults.clear();
        RebuildScanList();
        m_scanStatusText->SetLabel("Looking for servers on this PC...");
    }
    m_scanAgainButton->Disable();
    // The dialog may close before the scan ends, so the worker carries this token and
    // PostEventIfAlive gets it along with the target.
    const WeakAliveToken alive = m_alive;
    std::string error;
    const bool started = StartEditorWorker(
        [this, alive, generation] {
            auto* done = new wxThreadEvent(EVT_ENDPOINT_SCAN_DONE);
            done->SetPayload(ScanLocalServers());
            done->SetInt(generation);
            PostEventIfAlive(this, alive, done);
        },
        error);
    if (started)
        return;
    // No event comes from a worker that never started, so the state and the button are restored
    // here. The flag goes down before RebuildScanList, which would otherwise still write
    // "Scanning...".
    m_scanning = false;
    m_scanAgainButton->Enable();
    RebuildScanList();
    m_scanStatusText->SetLabel(
        wxString::FromUTF8("Could not start the scan (" + error + "). Try Scan again."));
    m_scanStatusText->Wrap(FromDIP(310));
    SetStatus(WithCross("Could not start the local scan: " + error + "."));
    RelayoutPanes();
}

void EndpointEditDialog::OnScanDone(wxThreadEvent& event) {
    // An outdated result must not clear m_scanning or enable the button, as both now belong to the
    // newer scan.
    if (event.GetInt() != m_scanGeneration)
        return;
    m_scanning = false;
    m_scanAgainButton->Enable();
    if (m_presetKind != kPresetLocal)
        return;
    m_scanResults = event.GetPayload<std::vector<LocalServerInfo>>();
    RebuildScanList();
    // With no server found and no connection checked, the text promises another look and the timer
    // below is armed. A single found server, or a checked connection, ends the waiting.
    const bool waiting = m_scanResults.empty() && !m_connectionChecked;
    m_scanStatusText->SetLabel(
        waiting ? FormatScannedPortsText("Checked ports %s. Still looking every 5 seconds; start your server "
                                         "and it will show up here.")
                : FormatScannedPortsText("Checked ports %s. Coralwing's own local server is left out."));
    m_scanStatusText->Wrap(FromDIP(310));
    // A one-shot timer: the next five seconds begin only after a scan has reported, so slow scans
    // do not pile up.
    if (waiting)
        m_rescanTimer.StartOnce(5000);
    // Selects on its own only where that cannot replace a checked connection or cut across a
    // running fetch.
    if (!m_scanResults.empty() && !m_connectionChecked && !m_fetching)
        SelectFoundServer(0);
    RelayoutPanes();
}

// Destroys the old controls and drops the pointers to them together, so neither m_serverRadios nor
// m_noServerRadio outlives its radio. The two lists stay in step: radio i belongs to result i.
void EndpointEditDialog::RebuildScanList() {
    m_serversPanel->DestroyChildren();
    m_serverRadios.clear();
    m_noServerRadio = nullptr;
    wxSizer* sizer = m_serversPanel->GetSizer();
    sizer->Clear();
    const ThemeData& t = *m_theme;
    if (m_scanResults.empty()) {
        auto* text = new wxStaticText(m_serversPanel, wxID_ANY,
                                      m_scanning ? "Scanning..." : "None answered on the usual ports.");
        text->SetForegroundColour(t.text);
        sizer->Add(text, 0, wxALL, FromDIP(4));
    } else {
        // Leads the group and stays hidden: GTK keeps one radio of a group selected.
        m_noServerRadio = new wxRadioButton(m_serversPanel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                            wxDefaultSize, wxRB_GROUP);
        m_noServerRadio->Hide();
        m_noServerRadio->SetValue(true);
        sizer->Add(m_noServerRadio);
    }
    // One copy of the stored connections serves the whole loop; without a store it stays empty and
    // no row is shown as saved.
    std::vector<EndpointStore::Endpoint> stored;
    if (m_endpointStore)
        stored = m_endpointStore->Endpoints();
    for (size_t i = 0; i < m_scanResults.size(); ++i) {
        const LocalServerInfo& server = m_scanResults[i];
        // The bold face goes on before the control exists: set afterwards, GTK first measures
        // the old face and lays the radio out too narrow for its label.
        wxFont bold = m_serversPanel->GetFont();
        bold.SetNumericWeight(600);
        auto* radio = new wxRadioButton();
        radio->SetFont(bold);
        radio->Create(m_serversPanel, wxID_ANY, wxString::FromUTF8(server.kind));
        radio->SetForegroundColour(t.text);
        radio->SetBackgroundColour(t.surface);
        // Captures the index and not the server; SelectFoundServer checks it against the current
        // results.
        radio->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { SelectFoundServer(i); });
        sizer->Add(radio, 0, wxTOP, FromDIP(i == 0 ? 2 : 8));
        const EndpointStore::Endpoint* saved = FindSavedLocalEndpoint(stored, server.baseUrl);
        auto* detail = new wxStaticText(
            m_serversPanel, wxID_ANY,
            wxString::FromUTF8(FoundServerDetailLine(server, saved ? saved->display_name : "")));
        wxFont small = detail->GetFont();
        small.SetPointSize(9);
        detail->SetFont(small);
        detail->Wrap(FromDIP(280));
        detail->SetForegroundColour(t.text_muted);
        sizer->Add(detail, 0, wxLEFT, FromDIP(22));
        m_serverRadios.push_back(radio);
    }
    m_serversPanel->Layout();
}

// Makes a scan result the edited connection. A saved server is loaded whole; an unknown one gets
// its address and name from the scan, no key and an empty model list. The scan's models and limits
// then apply to both, and the connection counts as checked without a fetch.
void EndpointEditDialog::SelectFoundServer(size_t index) {
    if (index >= m_scanResults.size())
        return;
    m_rescanTimer.Stop();
    const LocalServerInfo server = m_scanResults[index];
    if (index < m_serverRadios.size())
        m_serverRadios[index]->SetValue(true);
    m_retryTimer.Stop();
    if (m_notListeningPanel->IsShown()) {
        m_notListeningPanel->Hide();
        RelayoutPanes();
    }
    const EndpointStore::Endpoint* saved =
        m_endpointStore ? FindSavedLocalEndpoint(m_endpointStore->Endpoints(), server.baseUrl) : nullptr;
    if (saved) {
        const EndpointStore::Endpoint copy = *saved;
        LoadEndpoint(copy, true);
    } else {
        InvalidateConnection();
        m_addressText->ChangeValue(wxString::FromUTF8(server.baseUrl));
        m_displayNameText->ChangeValue(wxString::FromUTF8(FoundServerDisplayName(server)));
        // The fields held a saved connection until now. Keeping its id would let SaveEndpoint
        // replace that entry without asking, and the hand-edited mark would stop SyncIdFromName
        // below.
        if (m_isNew && !m_loadedEndpointId.empty()) {
            m_loadedEndpointId.clear();
            m_idEditedByHand = false;
        }
        SyncIdFromName();
        m_noKeyRadio->SetValue(true);
        UpdateKeyFieldsEnabled();
        m_settingModelsText = true;
        m_models.clear();
        m_modelsTextBox->ChangeValue(wxEmptyString);
        m_settingModelsText = false;
        m_modelsTextEdited = false;
        UpdateRequestPreview();
    }
    // Makes the deferred load queued by SeedFromPreset see another generation and stand down.
    ++m_connectionGeneration;
    // Has to come after LoadEndpoint, which clears these lists.
    m_serverModelIds = server.modelIds;
    m_serverContextLimits = server.contextLimits;
    m_catalogNames.clear();
    // A single model leaves nothing to choose: a server listing only "a" gets it ticked, while one
    // listing "a" and "b" leaves the ticks as they were.
    if (server.modelIds.size() == 1 && !IsInPicker(m_models, server.modelIds[0]))
        SetModelChecked(m_models, server.modelIds[0], true);
    // Limits go only to listed models that are already in the picker; the others are not added
    // here.
    for (const std::string& id : server.modelIds)
        if (IsInPicker(m_models, id))
            ApplyServerContextLimit(m_models, id, m_serverContextLimits, IsNoKeySelected());
    m_settingModelsText = true;
    m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
    m_settingModelsText = false;
    m_connectionChecked = true;
    SetConnectionStatus(FoundServerConnectionLine(server), 1);
    // The rows are rebuilt from the final ticks first, so that there is a checked row to select.
    RebuildModelList();
    SelectFirstCheckedRow();
    SetStatus(PickerHintText(PickerModels(m_models).size()));
    UpdateKeyTypeVisibility(true);
}

// The retry is armed only while the keep-checking box is ticked, five seconds at a time.
// SelectFoundServer hides this panel again and stops the timer.
void EndpointEditDialog::ShowNothingListening(const std::string& address) {
    m_notListeningText->SetLabel(wxString::FromUTF8(NothingListeningText(address)));
    m_notListeningPanel->Show();
    if (m_keepCheckingBox->IsChecked())
        m_retryTimer.StartOnce(5000);
    RelayoutPanes();
}

// The id follows the name only in a new connection, and only until it is edited by hand or taken
// from a saved one.
void EndpointEditDialog::SyncIdFromName() {
    if (!m_isNew || m_idEditedByHand)
        return;
    m_idText->ChangeValue(wxString::FromUTF8(MakeIdFromName(m_displayNameText->GetValue().utf8_string())));
}

// Opens a key page for the two presets that have one here and gives the others a hint. The status
// line changes only for that hint or a browser error.
void EndpointEditDialog::OnGetKey(wxCommandEvent&) {
    if (m_presetKind != kPresetOpenAi && m_presetKind != kPresetOpenRouter) {
        SetStatus("Get an API key from your provider's website, then paste it here.");
        return;
    }
    const ServiceHosts hosts = GetServiceHosts();
    std::string error;
    if (!cw_platform::OpenUrlInBrowser(
            m_presetKind == kPresetOpenAi ? hosts.openai_keys_page : hosts.openrouter_keys_page, error))
        SetStatus(WithCross(error));
}
