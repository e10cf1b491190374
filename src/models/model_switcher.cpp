/*
 * Keeps track of which model a conversation uses and moves it between local model files and remote
 * connections. Four fields carry that state: m_selection holds the full id, m_savedModel the id
 * stored with the conversation, m_pendingModelPath a model still to be loaded, and
 * m_savedModelUnmatched marks a saved model that fits no single connection. User choices enter
 * through SwitchModel, which loads a file through the model service or activates a remote target.
 * ResolveTargetForConversation then turns the state into the target for a request, and
 * OnServerReady brings the status dot and label up to date once a server is up.
 */
#include "models/model_switcher.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "app/local_models.h"
#include "runtime/model_service.h"
#include "models/model_ids.h"

#include <wx/debug.h>

#include <utility>

namespace {

// The two context lengths are last resorts for ContextLengthForTarget, used when neither the
// server, the settings nor the connection gives a positive number.
constexpr int kDefaultLocalContext = 8192;
constexpr int kDefaultRemoteContext = 262144;

constexpr const char* kStreamingSwitchRefusal =
    "Can't switch models while a response is streaming. Stop the response first.";
constexpr const char* kOtherWindowQuestion =
    "Another window is generating on the local model. Switching models will interrupt it.\n\nSwitch anyway?";
constexpr const char* kModelUnloaded = "Model unloaded. It reloads when you send your next message.";

const EndpointStore::Endpoint* FindEndpoint(const EndpointStore* store, const std::string& id) {
    return store ? store->Find(id) : nullptr;
}

// Accepts a null endpoint, so the result of FindEndpoint can be passed straight in. The returned
// pointer points into the endpoint's own model list and must not outlive it.
const EndpointStore::Model* FindModel(const EndpointStore::Endpoint* ep, const std::string& id) {
    if (!ep) return nullptr;
    for (const auto& m : ep->models)
        if (m.id == id) return &m;
    return nullptr;
}

} // namespace

// The address of the history pointer is kept, not the history itself, so a conversation swapped in
// later is seen without telling this class. The service, app state and local server may be null
// and are tested before use.
ModelSwitcher::ModelSwitcher(ModelService* modelService, AppState* appState, LocalServerController* localServer,
                             ModelSwitcherView* view, ChatHistory** historySlot,
                             PendingAttachments* pendingAttachments, wxEvtHandler* frame)
    : m_modelService(modelService), m_appState(appState), m_localServer(localServer), m_view(view),
      m_chatHistory(historySlot), m_pendingAttachments(pendingAttachments), m_frame(frame) {
    wxASSERT_MSG(m_view, "ModelSwitcher requires a non-null view (transcript, status dot and model label)");
    wxASSERT_MSG(m_chatHistory && *m_chatHistory, "ModelSwitcher requires a non-null ChatHistory");
}

void ModelSwitcher::SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

std::string ModelSwitcher::ActiveModelId() const {
    return m_modelService ? m_modelService->GetCurrentModel() : std::string();
}

bool ModelSwitcher::ServiceReady() const { return m_modelService && m_modelService->IsReady(); }

// True for a local or a remote selection that is not the active model; an empty selection counts
// as following the active one. SelectionDiffersFromActive is narrower and ignores local files:
// with a.gguf active and b.gguf selected, this returns true and that one false.
bool ModelSwitcher::IsSelectionOffActiveModel() const {
    if (m_savedModelUnmatched) return true;
    return !m_selection.empty() && !SameModelId(m_selection, ActiveModelId());
}

int ModelSwitcher::ContextLengthForTarget() const {
    const std::string id = m_selection.empty() ? ActiveModelId() : m_selection;
    if (!IsRemoteModelId(id)) {
        const int served = m_localServer ? m_localServer->ServedContextTokens() : 0;
        // The served size describes the loaded file, so it counts just when that file is the
        // target and the service is ready. With 16384 served and a setting of 4096, the loaded
        // model gets 16384 and another local file 4096.
        if (served > 0 && ServiceReady() && PathsEqual(id, LoadedModelPath())) return served;
        const int setting = m_appState ? m_appState->context_length : 0;
        return setting < 1 ? kDefaultLocalContext : setting;
    }
    std::string endpointId, model;
    if (ParseRemoteModelId(id, endpointId, model) && m_appState) {
        const EndpointStore::Model* m = FindModel(FindEndpoint(m_appState->GetEndpointStore(), endpointId), model);
        // A limit of zero or less counts as not given and falls through to the remote default.
        if (m && m->context_limit > 0) return m->context_limit;
    }
    return kDefaultRemoteContext;
}

std::string ModelSwitcher::UnmatchedSavedModelMessage() const {
    return "This conversation was saved with \"" + m_savedModel +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

// Failures come back inside the target, so a caller has to look at its error before sending. A
// remote selection that can't be resolved gives an error and does not fall back to the active
// model, which would send the conversation somewhere the user did not choose.
ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    if (m_savedModelUnmatched) {
        ChatTarget t;
        t.error = UnmatchedSavedModelMessage();
        t.is_local = false;
        t.model = m_savedModel;
        return t;
    }
    if (IsRemoteModelId(m_selection)) {
        // The reason follows how far the attempt gets: a malformed id keeps this text, a missing
        // store replaces it with the next one, and ResolveEndpointForChat is handed the string to
        // fill in its own.
        std::string reason = "Invalid remote model selection.";
        std::string endpointId, model;
        if (ParseRemoteModelId(m_selection, endpointId, model)) {
            reason = "Connection storage is unavailable.";
            EndpointStore* store = m_appState ? m_appState->GetEndpointStore() : nullptr;
            SecretsStore* keys = m_appState ? m_appState->GetSecretsStore() : nullptr;
            if (store && keys) {
                ChatTarget t;
                if (store->ResolveEndpointForChat(endpointId, model, keys, &t, &reason)) return t;
            }
        }
        // A fresh target, so nothing filled in by a failed attempt above reaches the caller.
        ChatTarget t;
        t.is_local = false;
        t.model = model;
        t.error = "Selected AI connection is unavailable. " + reason +
                  " Restore that connection or explicitly select another provider/model. No request was sent.";
        LogWarning(m_appState ? m_appState->logger : nullptr, "ResolveTargetForConversation: " + t.error);
        return t;
    }
    // A local or empty selection uses the target the application has active.
    return m_appState ? m_appState->active_target : ChatTarget();
}

// The conversation's own model comes first; the application's model stands in when the
// conversation has none.
std::string ModelSwitcher::EffectiveModelId() const {
    if (!m_savedModel.empty()) return m_savedModel;
    return m_appState ? m_appState->model : std::string();
}

// Returns the full remote id just when its model part equals the model stored beside it. With a
// selection of model m1 on connection c1, the id is returned while the effective model is m1, and
// an empty string if that is m2. RestoreConversationModel makes the same comparison when reading.
std::string ModelSwitcher::ModelSelectionForSave() const {
    if (m_savedModelUnmatched) return {};
    const std::string id = m_selection.empty() ? ActiveModelId() : m_selection;
    std::string endpointId, model;
    // Local models are stored through the conversation's "model" key.
    if (!ParseRemoteModelId(id, endpointId, model)) return {};
    return model == EffectiveModelId() ? id : std::string();
}

// Records the choice and loads nothing; the caller refreshes the label and requests the load where
// one is needed.
void ModelSwitcher::SelectModelForConversation(const std::string& modelId) {
    m_savedModelUnmatched = false;
    m_selection = modelId;
    // The saved model of a remote selection is its bare model id, as activating one sets
    // it: the file's "model_selection" is written only when the two agree.
    std::string endpointId, model;
    m_savedModel = ParseRemoteModelId(modelId, endpointId, model) ? model : modelId;
    // Nothing is pending when the model is already active and ready. Otherwise the id is kept
    // until TakePendingModelPath collects it or the state is cleared.
    m_pendingModelPath = SameModelId(modelId, ActiveModelId()) && ServiceReady() ? std::string() : modelId;
}

// Tries a local file first, then the saved selection if its connection still exists, then a single
// connection offering the model, and last the saved selection even though its connection is gone.
// When it returns false no field has been changed, so the caller still has to settle the
// selection, for instance with MarkSavedModelUnmatched.
bool ModelSwitcher::RestoreConversationModel(const std::string& savedModel, const std::string& savedSelection) {
    if (savedModel.empty()) return false;
    // A conversation file is outside input: only a model file inside the models folder
    // may become the model that the local server is started with.
    const std::string localPath = ResolveStoredLocalModel(savedModel, EffectiveModelsFolder());
    if (!localPath.empty()) {
        SelectModelForConversation(localPath);
        return true;
    }
    Poco::Logger* logger = m_appState ? m_appState->logger : nullptr;
    // This just logs. The search goes on, as the same text may still be a model id offered by a
    // connection.
    if (!IsRemoteModelId(savedModel) && LocalModelFileExists(savedModel))
        LogWarning(logger, "Saved model is not in the models folder; not loading it: " + savedModel);

    // Stores the three values together and drops a pending local load that belonged to the
    // previous selection. It leaves the view alone, so the label needs SyncPillWithSelection
    // afterwards.
    const auto adopt = [&](const std::string& remoteId) {
        m_savedModelUnmatched = false;
        m_selection = remoteId;
        m_savedModel = savedModel;
        m_pendingModelPath.clear();
    };
    std::string endpointId, model;
    // A saved selection is used just when it names the same model as the saved model; if the two
    // disagree, the model wins and the selection is ignored.
    const bool selectionFits = ParseRemoteModelId(savedSelection, endpointId, model) && model == savedModel;
    const EndpointStore* store = m_appState ? m_appState->GetEndpointStore() : nullptr;
    // A selection naming a connection that is gone (its id changed) yields to the one
    // connection offering the model; without such a connection it is kept, and the
    // request then says which connection is missing.
    if (selectionFits && (!store || store->Find(endpointId))) {
        // Without a store the connection can't be looked up, yet the selection is kept;
        // ResolveTargetForConversation then reports that connection storage is unavailable.
        adopt(savedSelection);
        return true;
    }
    if (!store) return false;
    // Counts every listing of the model over all connections. One match is adopted; with two the
    // choice would be a guess, so found, which holds the last one, is not used.
    int matches = 0;
    std::string found;
    for (const auto& ep : store->Endpoints()) {
        for (const auto& m : ep.models) {
            if (m.id != savedModel) continue;
            ++matches;
            found = MakeRemoteModelId(ep.id, m.id);
        }
    }
    if (matches == 1) {
        adopt(found);
        return true;
    }
    if (!selectionFits) return false;
    adopt(savedSelection);
    return true;
}

// Keeps the saved name for the message while clearing the selection. While the flag is set,
// ResolveTargetForConversation returns an error instead of a usable target; selecting, restoring
// or resetting a model clears it.
void ModelSwitcher::MarkSavedModelUnmatched(const std::string& savedModel) {
    m_selection.clear();
    m_savedModel = savedModel;
    m_pendingModelPath.clear();
    m_savedModelUnmatched = true;
}

void ModelSwitcher::ResetSelectionToActiveModel() {
    m_savedModelUnmatched = false;
    m_selection = ActiveModelId();
    // Prefers the model name of the active target and falls back to the application's model while
    // no target names one.
    m_savedModel = m_appState ? m_appState->active_target.model : std::string();
    if (m_savedModel.empty() && m_appState) m_savedModel = m_appState->model;
    m_pendingModelPath.clear();
}

bool ModelSwitcher::SelectionDiffersFromActive() const {
    if (m_savedModelUnmatched) return true;
    return IsRemoteModelId(m_selection) && !SameModelId(m_selection, ActiveModelId());
}

// Brings the pending path, dot and label in line with the selection, and is meant to run after the
// selection fields were changed. An empty selection first becomes the active model.
void ModelSwitcher::SyncPillWithSelection() {
    if (m_selection.empty()) ResetSelectionToActiveModel();
    if (IsSelectionOffActiveModel()) {
        const bool localFile = !IsRemoteModelId(m_selection) && LocalModelFileExists(m_selection);
        // A selected local file that exists is left pending. A remote id or a missing file leaves
        // nothing to load, so an older pending path must not survive here.
        m_pendingModelPath = localFile ? m_selection : std::string();
        SetStatusDot(false);
    } else {
        const bool ready = ServiceReady();
        // While the service is not ready the pending path stays, since the load it stands for has
        // not finished.
        if (ready) m_pendingModelPath.clear();
        SetStatusDot(ready);
    }
    RefreshModelPill();
    if (m_cb.updateWindowTitle) m_cb.updateWindowTitle();
}

std::string ModelSwitcher::ModelPillText() const {
    const std::string effective = EffectiveModelId();
    // Nothing to load at all: the pill says so (a click opens the downloader) instead of
    // "loading...".
    if (effective.empty() && m_selection.empty()) return ListLocalModelPaths().empty() ? "No model" : "";
    // Local models are labelled from the file path; what follows deals with remote selections.
    if (!IsRemoteModelId(m_selection)) return ShortModelLabel(ModelDisplayNameFromPath(effective));
    std::string text;
    bool plan = false;
    std::string endpointId, model;
    if (m_appState && ParseRemoteModelId(m_selection, endpointId, model)) {
        const EndpointStore::Endpoint* ep = FindEndpoint(m_appState->GetEndpointStore(), endpointId);
        if (const EndpointStore::Model* m = FindModel(ep, model)) text = m->display_name;
        plan = ep && ep->auth_scheme == EndpointStore::AuthScheme::ChatGpt;
    }
    // A connection that is gone, or a model without a display name, leaves the text empty, and the
    // bare model id is shown instead.
    if (text.empty()) text = effective;
    if (plan) text += " · Using ChatGPT plan";
    return text;
}

void ModelSwitcher::RefreshModelPill() {
    if (m_view) m_view->ShowModelPillText(ModelPillText());
}

// Reads and clears in one step, so the same load can't be collected twice; a second call returns
// an empty string.
std::string ModelSwitcher::TakePendingModelPath() { return std::exchange(m_pendingModelPath, std::string()); }

void ModelSwitcher::SetStatusDot(bool lit) {
    if (m_view) m_view->SetStatusDotLit(lit);
}

// A missing history counts as empty, which makes the switch functions skip saving.
bool ModelSwitcher::ConversationEmpty() const {
    return !m_chatHistory || !*m_chatHistory || (*m_chatHistory)->m_messages.empty();
}

void ModelSwitcher::SaveConversation() {
    if (m_cb.saveConversation) m_cb.saveConversation();
}

void ModelSwitcher::UpdateWindowTitle() {
    if (m_cb.updateWindowTitle) m_cb.updateWindowTitle();
}

// A model waiting to load comes before the saved one, so the picker's check mark and the model
// manager show what the user chose last.
std::string ModelSwitcher::CurrentModelChoice() const {
    if (!m_pendingModelPath.empty()) return m_pendingModelPath;
    if (!m_savedModel.empty()) return m_savedModel;
    return m_appState ? m_appState->model : std::string();
}

std::string ModelSwitcher::LoadedModelPath() const { return m_localServer ? m_localServer->ModelPath() : ""; }

// With local models present this opens the picker; without them it opens a downloader and switches
// to what was fetched. A reply in progress blocks both, because either can end in a model switch.
void ModelSwitcher::OnModelPillClick() {
    if (IsBusy()) {
        m_view->InsertNoticeAboveActive(kStreamingSwitchRefusal);
        return;
    }
    std::vector<std::string> paths = ListLocalModelPaths();
    if (paths.empty()) {
        // The downloader, as the first start promised; remote models stay reachable through
        // Settings.
        const bool firstRun = m_appState && m_appState->IsFirstRun();
        std::string downloaded;
        if (!(firstRun ? m_view->ShowFirstRunDownloader(downloaded) : m_view->ShowModelDownloader(downloaded))) {
            m_view->AppendNotice("No models found in " + EffectiveModelsFolder() +
                                 "\nDownload one through Settings, or drop a .gguf file there.");
            return;
        }
        // A download whose dialog handed back no path (its projector failed) is on disk all the same.
        if (downloaded.empty() && !(paths = ListLocalModelPaths()).empty()) downloaded = paths.front();
        // The dialog reported success but neither it nor the rescan gave a file, so there is
        // nothing to switch to.
        if (downloaded.empty()) return;
        // Only remembered here: the first run is marked complete by OnServerReady, once the model
        // has really loaded.
        if (firstRun) m_firstRunDownloadDone = true;
        SwitchModel(downloaded);
        return;
    }
    const std::string chosen = m_view->ShowModelPicker(ModelPickerEntries(paths), m_cb.extendModelMenu);
    if (!chosen.empty()) SwitchModel(chosen);
}

std::vector<ModelPickerEntry> ModelSwitcher::ModelPickerEntries(const std::vector<std::string>& localPaths) const {
    std::vector<ModelPickerEntry> entries;
    // Without local files the list stays empty even if connections offer models, matching
    // OnModelPillClick, which opens a downloader in that case.
    if (localPaths.empty()) return entries;
    const std::string current = CurrentModelChoice();
    for (const std::string& path : localPaths) {
        ModelPickerEntry e;
        e.text = ModelDisplayName(path);
        e.modelId = path;
        e.checked = PathsEqual(path, current);
        entries.push_back(std::move(e));
    }
    const EndpointStore* store = m_appState ? m_appState->GetEndpointStore() : nullptr;
    if (!store) return entries;
    // Cleared by the first remote entry that is really added, so hidden models ahead of it don't
    // use up the separator.
    bool first = true;
    for (const auto& ep : store->Endpoints()) {
        for (const auto& m : ep.models) {
            if (!m.show_in_picker) continue;
            ModelPickerEntry e;
            e.text = ep.display_name + " - " + (m.display_name.empty() ? m.id : m.display_name);
            e.modelId = MakeRemoteModelId(ep.id, m.id);
            // A remote model is kept by its bare id: every connection offering it is checked.
            e.checked = m.id == current;
            e.separatorBefore = first;
            first = false;
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

// Remote switches ask MaySwitchNow here. SwitchLocalModel asks it itself, after the cases that
// load nothing and so interrupt nobody.
void ModelSwitcher::SwitchModel(std::string modelId) {
    if (!IsRemoteModelId(modelId)) {
        SwitchLocalModel(std::move(modelId));
        return;
    }
    if (MaySwitchNow()) ActivateRemoteSelection(std::move(modelId));
}

// May put a question to the user, so call it once per switch and before changing any state. The
// question appears just when another window is busy on the local server; otherwise the answer is
// yes without asking.
bool ModelSwitcher::MaySwitchNow() {
    if (IsBusy()) {
        m_view->InsertNoticeAboveActive(kStreamingSwitchRefusal);
        return false;
    }
    // The local server serves one request at a time: another window's reply would break.
    return !(m_modelService && m_modelService->AnyOtherWindowBusyOnLocalServer(m_frame)) ||
           m_view->ConfirmModelSwitch(kOtherWindowQuestion);
}

// Ends in one of three ways: the file is already loaded in a live server process, it is already
// the active and ready model, or it has to be loaded. The first two just move the conversation
// over to it.
void ModelSwitcher::SwitchLocalModel(std::string modelId) {
    const std::string loaded = LoadedModelPath();
    // A non-empty loaded path also proves that m_localServer is set, so this test has to stay
    // ahead of the IsProcessAlive call.
    if (!modelId.empty() && !loaded.empty() && m_localServer->IsProcessAlive() && PathsEqual(modelId, loaded)) {
        // Told only when something changes for this conversation; it loads nothing.
        const bool unchanged = SameModelId(modelId, m_selection) && ServiceReady() && !m_savedModelUnmatched &&
                               (m_selection.empty() || SameModelId(m_selection, ActiveModelId()));
        // Has to follow the computation of unchanged, which compares the old selection and flag
        // that this call overwrites.
        SelectModelForConversation(modelId);
        SyncPillWithSelection();
        if (!unchanged) m_view->AppendNotice(ModelDisplayName(modelId) + " is already loaded.");
        return;
    }
    if (ServiceReady() && SameModelId(modelId, ActiveModelId())) {
        SelectModelForConversation(modelId);
        SyncPillWithSelection();
        return;
    }
    if (!MaySwitchNow()) return;
    m_pendingModelPath.clear();
    const bool empty = ConversationEmpty();
    // Saved before the selection changes, so the file is written while the conversation still has
    // its old model.
    if (!empty) SaveConversation();
    SelectModelForConversation(modelId);
    RefreshModelPill();
    UpdateWindowTitle();
    // The dot stays dark until OnServerReady reports the server.
    SetStatusDot(false);
    m_view->AppendNotice("Loading " + ModelDisplayName(modelId) +
                         (empty ? "..." : "... new messages in this chat will use it."));
    // Failures arrive later as the service's server events.
    if (m_modelService) m_modelService->RequestLocalModel(modelId);
    LogInfo(m_appState ? m_appState->logger : nullptr,
            std::string("Switched to model (") + (empty ? "empty chat" : "continuing chat") + "): " + modelId);
}

// Everything that can fail is checked before any field changes, so a false return leaves the
// conversation on its previous model, with a notice giving the reason.
bool ModelSwitcher::ActivateRemoteSelection(std::string remoteId) {
    std::string endpointId, model;
    if (!ParseRemoteModelId(remoteId, endpointId, model)) {
        m_view->AppendNotice("Invalid remote model selection.");
        return false;
    }
    EndpointStore* store = m_appState ? m_appState->GetEndpointStore() : nullptr;
    SecretsStore* keys = m_appState ? m_appState->GetSecretsStore() : nullptr;
    if (!store || !keys || !m_modelService) {
        m_view->AppendNotice("Remote endpoints are unavailable.");
        return false;
    }
    ChatTarget target;
    std::string reason;
    // Resolved ahead of saving and switching: a connection that can't be used must not replace a
    // working selection.
    if (!store->ResolveEndpointForChat(endpointId, model, keys, &target, &reason)) {
        m_view->AppendNotice(reason);
        return false;
    }
    const bool empty = ConversationEmpty();
    if (!empty) SaveConversation(); // under its old model
    m_savedModelUnmatched = false;
    m_selection = remoteId;
    // The bare id, equal to the model part of m_selection; ModelSelectionForSave returns the
    // selection just while the two agree.
    m_savedModel = model;
    m_pendingModelPath.clear();
    m_modelService->ActivateRemoteTarget(remoteId, target);
    SetStatusDot(true);
    RefreshModelPill();
    UpdateWindowTitle();

    // Ids serve as wording until the store supplies display names. The kind affects the notice
    // alone, which reads for example "M ready (remote: P)." in an empty chat.
    std::string kind = "remote", provider = endpointId, name = model;
    if (const EndpointStore::Endpoint* ep = store->Find(endpointId)) {
        kind = IsLocalHostUrl(ep->base_url) ? "local server" : "remote";
        provider = ep->display_name;
        if (const EndpointStore::Model* m = FindModel(ep, model)) name = m->display_name.empty() ? m->id : m->display_name;
    }
    m_view->AppendNotice(name + " ready (" + kind + ": " + provider + ")" +
                         (empty ? "." : ". New messages in this chat will use it."));
    if (m_cb.toolProtocolChanged) m_cb.toolProtocolChanged(target.protocol);
    LogInfo(m_appState->logger, "Activated remote model: " + model + " via " + endpointId);
    return true;
}

// A server can become ready for a model this conversation does not use. The dot then stays dark,
// no notice is shown, and a first run waiting to be completed keeps waiting.
void ModelSwitcher::OnServerReady(bool announce) {
    if (IsSelectionOffActiveModel()) {
        SetStatusDot(false);
        return;
    }
    SetStatusDot(true);
    const std::string loaded = LoadedModelPath();
    // Another pending model is kept; just the one that has now been loaded is dropped.
    if (!m_pendingModelPath.empty() && PathsEqual(loaded, m_pendingModelPath)) m_pendingModelPath.clear();
    const std::string name = ModelDisplayName(loaded);
    if (announce) m_view->AppendNotice(name + " ready.");
    RefreshModelPill();
    LogInfo(m_appState ? m_appState->logger : nullptr, "Server ready: " + name);
    // Cleared before the first run is marked complete, so later server starts don't mark it again.
    if (m_firstRunDownloadDone) {
        m_firstRunDownloadDone = false;
        if (m_appState) m_appState->MarkFirstRunCompleted();
    }
}

// Each refusal sets error and returns false before the server is touched. The streaming,
// other-window and loading tests come first, so a stop can't cut off a reply or a load that is
// under way.
bool ModelSwitcher::EjectModel(std::string& error) {
    if (IsBusy()) {
        error = "Can't eject while a response is streaming. Stop the response first.";
        return false;
    }
    if (m_modelService && m_modelService->AnyOtherWindowBusyOnLocalServer(m_frame)) {
        error = "Can't eject while another window is responding. Stop that response first.";
        return false;
    }
    if (m_modelService && !m_modelService->IsReady() && m_modelService->GetState() == MODEL_STATE_LOADING) {
        error = "Can't eject while the model is loading. Try again when it's ready.";
        return false;
    }
    // A missing service gives the same answer as no loaded model, and the test protects the call
    // below.
    if (LoadedModelPath().empty() || !m_modelService) {
        error = "No local model is loaded.";
        return false;
    }
    // The selection stays: the conversation's model loads again on the next send.
    m_modelService->StopLocalServer();
    return true;
}

// Opens the model manager and then repairs the conversation's state, because the dialog may have
// unloaded the server or deleted files that the selection refers to.
void ModelSwitcher::OnModelPillRightClick() {
    if (IsBusy()) {
        m_view->InsertNoticeAboveActive(
            "Can't open model settings while a response is streaming. Stop the response first.");
        return;
    }
    bool ejected = false;
    // The callback holds a reference to the local variable ejected, so the view may call it just
    // while OpenModelManager is running.
    m_view->OpenModelManager(LoadedModelPath(), CurrentModelChoice(), [this, &ejected](std::string& error) {
        const bool ok = EjectModel(error);
        // Stays true once an eject has worked; a later refused attempt in the same dialog must not
        // hide the notice.
        ejected = ejected || ok;
        return ok;
    });
    if (ejected) m_view->InsertNoticeAboveActive(kModelUnloaded);

    bool deferredDeleted = false;
    if (!m_pendingModelPath.empty() && !LocalModelFileExists(m_pendingModelPath)) {
        // Cleared before the checks below, since CurrentModelChoice would otherwise go on naming a
        // deleted file.
        m_pendingModelPath.clear();
        deferredDeleted = true;
    }
    const std::string effective = EffectiveModelId();
    // Remote selections are left out because their effective id is a bare model name, not a path,
    // and would look like a deleted file.
    if (!effective.empty() && !IsRemoteModelId(m_selection) && !LocalModelFileExists(effective)) {
        // Prefers the model already in the server, which needs no new load, and otherwise takes
        // the first file listed.
        std::string replacement = LoadedModelPath();
        if (!LocalModelFileExists(replacement)) {
            const std::vector<std::string> paths = ListLocalModelPaths();
            replacement = paths.empty() ? std::string() : paths.front();
        }
        if (!replacement.empty()) {
            // Selects the replacement without requesting a load. If it isn't active yet,
            // SyncPillWithSelection leaves it pending.
            SelectModelForConversation(replacement);
            SyncPillWithSelection();
            m_view->AppendNotice("The selected model was deleted. Switched the model pill to " +
                                 ModelDisplayName(replacement) + ".");
        } else {
            // No model is left, so all four selection fields are emptied together; a leftover path
            // or flag would point at something that is gone.
            m_savedModelUnmatched = false;
            m_selection.clear();
            m_savedModel.clear();
            m_pendingModelPath.clear();
            SetStatusDot(false);
            m_view->AppendNotice("The selected model was deleted. Add or download a model before sending.");
        }
        RefreshModelPill();
        UpdateWindowTitle();
    } else if (deferredDeleted) {
        // Reached when the pending file is gone but the conversation's own model was not found
        // missing. If both are gone, the branch above gives the one notice.
        m_view->AppendNotice("The deferred model for this chat was deleted. Pick another model from the model "
                             "pill before sending.");
        RefreshModelPill();
        UpdateWindowTitle();
    }
}

// Picks the first model of a session: the last remote selection if it still activates, else a
// local file, offering the downloader on a first run without files. Each way out either starts a
// model or leaves a notice on how to get one.
void ModelSwitcher::RunStartupModelCheck() {
    if (m_appState) {
        const std::string last = m_appState->LoadLastSelection();
        // A stale remote selection leaves its reason in the transcript; local models follow.
        if (IsRemoteModelId(last) && ActivateRemoteSelection(last)) return;
    }
    const std::string folder = EffectiveModelsFolder();
    std::vector<std::string> paths = ListLocalModelPaths();
    if (paths.empty()) {
        if (m_appState && m_appState->IsFirstRun()) {
            const std::string downloaded = RunFirstRunDownloader();
            if (!downloaded.empty())
                m_appState->UpdateModelAndApi(downloaded, m_appState->api_base_url, nullptr, nullptr);
            // Listed again even without a path: a model whose projector failed (and whose
            // dialog the user then closed) is on disk and loads, and its first ready ends
            // the first run.
            m_firstRunDownloadDone = true;
            // The new listing decides whether to go on, not the returned path, so an empty path
            // with a file on disk still leads to a load.
            paths = ListLocalModelPaths();
            if (paths.empty()) {
                // Nothing can be loaded, so the flag is taken back; otherwise a model added later
                // by other means would complete the first run through it.
                m_firstRunDownloadDone = false;
                SetStatusDot(false);
                RefreshModelPill();
                // Tells a downloader that gave no path from one that named a file the listing does
                // not contain.
                if (downloaded.empty())
                    m_view->AppendNotice(
                        "No model installed yet.\n\nCoralwing needs a local AI model before you can start "
                        "chatting.\nYou can return to the model downloader any time by clicking\nthe model name "
                        "at the top of the window, or by opening\nSettings \xE2\x86\x92 Download Models.\n\n"
                        "Models are saved to:\n" +
                        folder);
                else
                    m_view->AppendNotice("Download finished, but Coralwing could not find the model when "
                                         "rescanning the models folder.\n\nOpen Settings \xE2\x86\x92 Download "
                                         "Models, or drop a .gguf file into: " +
                                         folder);
                EnsureAppFolders();
                return;
            }
        } else {
            SetStatusDot(false);
            RefreshModelPill();
            m_view->AppendNotice("No models found.\n\nTo get started:\n1. Download a model through Settings "
                                 "\xE2\x86\x92 Download Models\n2. Or drop a .gguf file into: " +
                                 folder + "\n3. Open Settings to select it\n\nThe models folder has been created "
                                          "for you.");
            EnsureAppFolders();
            return;
        }
    }
    std::string model = m_appState ? m_appState->model : std::string();
    // A remembered model whose file is gone gives way to the first one listed, and the
    // application's setting is updated to match.
    if (model.empty() || !LocalModelFileExists(model)) {
        model = paths.front();
        if (m_appState) m_appState->UpdateModelAndApi(model, m_appState->api_base_url, nullptr, nullptr);
    }
    // Selected before the load is requested, so OnServerReady can compare the finished load with
    // this conversation's choice.
    SelectModelForConversation(model);
    RefreshModelPill();
    m_view->AppendNotice("Loading " + ModelDisplayName(model) + "...");
    SetStatusDot(false);
    if (m_modelService) m_modelService->RequestLocalModel(model);
}

// An empty result covers both a closed dialog and one that finished without a path. The caller
// can't tell them apart and therefore lists the folder again.
std::string ModelSwitcher::RunFirstRunDownloader() {
    std::string path;
    if (!m_view->ShowFirstRunDownloader(path)) return {};
    Poco::Logger* logger = m_appState ? m_appState->logger : nullptr;
    if (!path.empty()) {
        LogInfo(logger, "First-run download succeeded: " + path);
        return path;
    }
    LogInfo(logger, "First-run downloader dismissed without download");
    return {};
}
