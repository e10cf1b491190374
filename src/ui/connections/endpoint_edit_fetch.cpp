// The provider editor's model-list fetch: the request on a worker with the settings shown at
// that moment, and what a fresh answer changes.
#include "ui/connections/endpoint_edit_dialog.h"

#include "app/base_url.h"
#include "connections/connection_events.h"
#include "connections/editor_worker.h"
#include "connections/endpoint_editor_models.h"
#include "connections/endpoint_editor_outcomes.h"
#include "connections/model_catalog.h"
#include "connections/provider_presets.h"

#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

namespace {

// The direct fetch: the catalogue, the llama.cpp context of a lone model on a key-less
// server, and no key in the error text.
FetchModelsResult RunModelFetchJob(const std::string& address, const std::string& modelsUrl,
                                   const std::string& headerName, const std::string& headerValue,
                                   const HeaderList& extraHeaders, bool noKey, const std::string& key) {
    FetchModelsResult result =
        FetchModelsForEndpoint(address, modelsUrl, headerName, headerValue, extraHeaders, noKey);
    // A limit the catalogue already gave is kept. The extra query takes only the address, so its
    // single number can be credited to a model only when exactly one is listed: with one id, no
    // limit and an answer of 8192, that id gets 8192, while two ids skip the query.
    if (result.ok && noKey && result.modelIds.size() == 1 &&
        !result.contextLimits.count(result.modelIds[0])) {
        // Zero counts as no answer and leaves the model without an entry.
        if (const int context = QueryLlamaCppContext(address); context != 0)
            result.contextLimits[result.modelIds[0]] = context;
    }
    // Runs on the worker, before the result is posted to the dialog, which builds its failure text
    // from it.
    RedactSecret(result.error, key);
    return result;
}

} // namespace

// Checks the fields on the GUI thread, packs copies of them into a job and hands that to a worker;
// the answer comes back as an event to OnModelsFetched. The early returns come before m_fetching
// is set, so a refused request leaves the button usable.
void EndpointEditDialog::OnRefreshModels(wxCommandEvent&) {
    if (m_fetching)
        return;
    m_retryTimer.Stop();
    const bool quiet = m_testRunning || m_testShown; // routine texts give way to a test result
    // The job captures a raw this, so it carries the weak token for PostEventIfAlive to check, as
    // the dialog may close before the request ends.
    const WeakAliveToken alive = m_alive;
    std::function<void()> job;
    if (m_presetKind == kPresetChatGpt) {
        if (!IsChatGptReady()) {
            m_firstLoad = false;
            UpdatePrimaryButtons();
            SetStatus("Choose Continue with ChatGPT to sign in first.");
            return;
        }
        const std::string account = m_chatGptAccount;
        // Copied now and sent back with the answer, so that OnModelsFetched can tell whether the
        // connection changed in the meantime.
        const int generation = m_connectionGeneration;
        job = [this, alive, account, generation] {
            auto* done = new wxThreadEvent(EVT_ENDPOINT_MODELS_FETCHED);
            done->SetPayload(FetchChatGptModels(account));
            done->SetInt(generation);
            PostEventIfAlive(this, alive, done);
        };
        if (!quiet)
            SetStatus(m_firstLoad ? "Loading your ChatGPT models..." : "Refreshing models...");
    } else {
        const std::string address = TrimmedAddress();
        // rfind with position 0 is a prefix test: "localhost:8080" is refused here, before a
        // worker is started.
        if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) {
            SetStatus(WithCross("The address must start with http:// or https://."));
            if (m_addressText->IsShown())
                m_addressText->SetFocus();
            else {
                // A hidden control cannot usefully take the focus, so the Advanced section is
                // opened instead.
                m_advancedPane->Expand();
                RelayoutPanes();
            }
            return;
        }
        const std::string key = KeyForRequest();
        const bool noKey = IsNoKeySelected();
        if (key.empty() && !noKey) {
            SetStatus("Paste an API key first.");
            m_forceKeyEntry = true;
            RefreshKeyPanel();
            m_keyText->SetFocus();
            return;
        }
        std::string headerName, headerValue;
        if (!key.empty()) {
            const bool xApiKey = m_apiKeyHeaderRadio->GetValue();
            headerName = xApiKey ? "x-api-key" : "Authorization";
            headerValue = xApiKey ? key : "Bearer " + key;
        }
        const HeaderList extra = m_extraHeaders;
        const int generation = m_connectionGeneration;
        // Everything is captured by value because the worker must not read controls or members
        // that the GUI thread may change.
        job = [this, alive, address, headerName, headerValue, extra, noKey, key, generation] {
            auto* done = new wxThreadEvent(EVT_ENDPOINT_MODELS_FETCHED);
            done->SetPayload(RunModelFetchJob(address, JoinBaseUrl(address, "/v1/models"), headerName, headerValue, extra,
                                              noKey, key));
            done->SetInt(generation);
            PostEventIfAlive(this, alive, done);
        };
        if (!quiet)
            SetStatus(m_firstLoad ? "Checking the connection and loading models..." : "Refreshing models...");
    }
    m_fetching = true;
    m_refreshButton->Disable();
    // Equals the number captured by the job, since both are read in this same call on the GUI
    // thread.
    m_fetchGeneration = m_connectionGeneration;
    UpdatePrimaryButtons();
    std::string error;
    if (StartEditorWorker(std::move(job), error))
        return;
    // No event will arrive from a worker that did not start, so the busy state is undone here;
    // otherwise m_fetching would block later refreshes.
    m_fetching = false;
    m_firstLoad = false;
    m_refreshButton->Enable();
    UpdatePrimaryButtons();
    SetStatus(WithCross("Could not start loading the models: " + error + ". Try Refresh models again."));
}

// Two generation checks guard the answer. Say a fetch starts at generation 4 and the connection
// moves to 5: the event carries 4, matches m_fetchGeneration and ends the busy state, but differs
// from m_connectionGeneration, so its models are dropped. If a fetch for 5 has already started,
// the event for 4 is ignored entirely and leaves that fetch's busy state alone.
void EndpointEditDialog::OnModelsFetched(wxThreadEvent& event) {
    if (event.GetInt() != m_fetchGeneration)
        return;
    m_firstLoad = false;
    m_fetching = false;
    m_refreshButton->Enable();
    // Read again rather than carried over, because a test may have started or finished during the
    // fetch.
    const bool quiet = m_testRunning || m_testShown;
    if (event.GetInt() != m_connectionGeneration) {
        UpdatePrimaryButtons();
        if (!quiet)
            SetStatus("The connection changed while loading. Connect or refresh again.");
        return;
    }
    const FetchModelsResult result = event.GetPayload<FetchModelsResult>();
    FetchContext context;
    context.preset = m_presetKind;
    context.noKey = IsNoKeySelected();
    context.isExisting = m_isExisting;
    context.address = TrimmedAddress();
    context.providerLabel = ProviderLabel();
    if (!result.ok) {
        UpdatePrimaryButtons();
        const FetchFailureView failure = DescribeFetchFailure(result, context);
        SetConnectionStatus(failure.connectionLine, 2);
        SetStatus(failure.status);
        if (failure.keyRejected) {
            m_forceKeyEntry = true;
            RefreshKeyPanel();
        }
        if (failure.nothingListening)
            ShowNothingListening(context.address);
        return;
    }

    m_retryTimer.Stop();
    if (m_notListeningPanel->IsShown()) {
        m_notListeningPanel->Hide();
        RelayoutPanes();
    }
    m_rescanTimer.Stop();
    m_connectionChecked = true;
    m_catalogNames.clear();
    // Stops at the shorter list: three ids with two names leave the third id without a catalogue
    // name.
    for (size_t i = 0; i < result.modelIds.size() && i < result.displayNames.size(); ++i)
        m_catalogNames[result.modelIds[i]] = result.displayNames[i];
    m_serverModelIds = result.modelIds;
    m_serverContextLimits = result.contextLimits;
    // The lone model of a key-less server is ticked without asking. This precedes the next two
    // steps so that the model also gets its context limit and appears in the text box.
    if (context.noKey && result.modelIds.size() == 1 && !IsInPicker(m_models, result.modelIds[0]))
        SetModelChecked(m_models, result.modelIds[0], true);
    for (const auto& m : PickerModels(m_models))
        ApplyServerContextLimit(m_models, m.id, m_serverContextLimits, context.noKey);
    m_settingModelsText = true;
    // ChangeValue sends no text event, unlike SetValue.
    m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
    m_settingModelsText = false;

    // Only the untouched placeholder name is replaced, so a name the user typed survives.
    if (context.noKey && m_isNew && m_presetKind == kPresetLocal &&
        ToTrimmedUtf8(m_displayNameText->GetValue()) == "Local server") {
        const std::string name = LocalServerNameFromCatalog(context.address, result.ownedBy);
        if (!name.empty()) {
            m_displayNameText->ChangeValue(wxString::FromUTF8(name));
            // Called directly because ChangeValue raises no event that could trigger it.
            SyncIdFromName();
        }
    }
    // Set before RefreshKeyPanel below, so the panel is refreshed with the new key state.
    if (result.keyVerified && m_presetKind != kPresetChatGpt && !context.noKey) {
        m_forceKeyEntry = false;
        m_keyAcceptedJustNow = true;
    }
    SetConnectionStatus(FetchSuccessLine(result, context), 1);
    RefreshKeyPanel();
    RebuildModelList();
    SelectFirstCheckedRow();
    UpdatePrimaryButtons();
    if (!quiet)
        SetStatus(result.modelIds.empty()
                      ? std::string("The catalog is empty. Use Edit as text if you know the model ID.")
                      : PickerHintText(PickerModels(m_models).size()));
}
