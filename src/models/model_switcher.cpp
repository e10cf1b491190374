#include "models/model_switcher.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "runtime/local_models.h"
#include "runtime/model_service.h"
#include "models/model_ids.h"

#include <wx/debug.h>

#include <utility>

namespace {

constexpr int kDefaultLocalContext = 8192;
constexpr int kDefaultRemoteContext = 262144;

const EndpointStore::Endpoint* FindEndpoint(const EndpointStore* store, const std::string& id) {
    return store ? store->Find(id) : nullptr;
}

const EndpointStore::Model* FindModel(const EndpointStore::Endpoint* ep, const std::string& id) {
    if (!ep) return nullptr;
    for (const auto& m : ep->models)
        if (m.id == id) return &m;
    return nullptr;
}

} // namespace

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

bool ModelSwitcher::IsSelectionOffActiveModel() const {
    if (m_savedModelUnmatched) return true;
    return !m_selection.empty() && !SameModelId(m_selection, ActiveModelId());
}

int ModelSwitcher::ContextLengthForTarget() const {
    const std::string id = m_selection.empty() ? ActiveModelId() : m_selection;
    if (!IsRemoteModelId(id)) {
        const int setting = m_appState ? m_appState->context_length : 0;
        return setting < 1 ? kDefaultLocalContext : setting;
    }
    std::string endpointId, model;
    if (ParseRemoteModelId(id, endpointId, model) && m_appState) {
        const EndpointStore::Model* m = FindModel(FindEndpoint(m_appState->GetEndpointStore(), endpointId), model);
        if (m && m->context_limit > 0) return m->context_limit;
    }
    return kDefaultRemoteContext;
}

std::string ModelSwitcher::UnmatchedSavedModelMessage() const {
    return "This conversation was saved with \"" + m_savedModel +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    if (m_savedModelUnmatched) {
        ChatTarget t;
        t.error = UnmatchedSavedModelMessage();
        t.is_local = false;
        t.model = m_savedModel;
        return t;
    }
    if (IsRemoteModelId(m_selection)) {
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
        ChatTarget t;
        t.is_local = false;
        t.model = model;
        t.error = "Selected AI connection is unavailable. " + reason +
                  " Restore that connection or explicitly select another provider/model. No request was sent.";
        LogWarning(m_appState ? m_appState->logger : nullptr, "ResolveTargetForConversation: " + t.error);
        return t;
    }
    return m_appState ? m_appState->active_target : ChatTarget();
}

std::string ModelSwitcher::EffectiveModelId() const {
    if (!m_savedModel.empty()) return m_savedModel;
    return m_appState ? m_appState->model : std::string();
}

std::string ModelSwitcher::ModelSelectionForSave() const {
    if (m_savedModelUnmatched) return {};
    const std::string id = m_selection.empty() ? ActiveModelId() : m_selection;
    std::string endpointId, model;
    // Local models are stored through the conversation's "model" key.
    if (!ParseRemoteModelId(id, endpointId, model)) return {};
    return model == EffectiveModelId() ? id : std::string();
}

void ModelSwitcher::SelectModelForConversation(const std::string& modelId) {
    m_savedModelUnmatched = false;
    m_selection = modelId;
    // The saved model of a remote selection is its bare model id, as activating one sets
    // it: the file's "model_selection" is written only when the two agree.
    std::string endpointId, model;
    m_savedModel = ParseRemoteModelId(modelId, endpointId, model) ? model : modelId;
    m_pendingModelPath = SameModelId(modelId, ActiveModelId()) && ServiceReady() ? std::string() : modelId;
}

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
    if (!IsRemoteModelId(savedModel) && LocalModelFileExists(savedModel))
        LogWarning(logger, "Saved model is not in the models folder; not loading it: " + savedModel);

    const auto adopt = [&](const std::string& remoteId) {
        m_savedModelUnmatched = false;
        m_selection = remoteId;
        m_savedModel = savedModel;
        m_pendingModelPath.clear();
    };
    std::string endpointId, model;
    const bool selectionFits = ParseRemoteModelId(savedSelection, endpointId, model) && model == savedModel;
    const EndpointStore* store = m_appState ? m_appState->GetEndpointStore() : nullptr;
    // A selection naming a connection that is gone (its id changed) yields to the one
    // connection offering the model; without such a connection it is kept, and the
    // request then says which connection is missing.
    if (selectionFits && (!store || store->Find(endpointId))) {
        adopt(savedSelection);
        return true;
    }
    if (!store) return false;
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

void ModelSwitcher::MarkSavedModelUnmatched(const std::string& savedModel) {
    m_selection.clear();
    m_savedModel = savedModel;
    m_pendingModelPath.clear();
    m_savedModelUnmatched = true;
}

void ModelSwitcher::ResetSelectionToActiveModel() {
    m_savedModelUnmatched = false;
    m_selection = ActiveModelId();
    m_savedModel = m_appState ? m_appState->active_target.model : std::string();
    if (m_savedModel.empty() && m_appState) m_savedModel = m_appState->model;
    m_pendingModelPath.clear();
}

bool ModelSwitcher::SelectionDiffersFromActive() const {
    if (m_savedModelUnmatched) return true;
    return IsRemoteModelId(m_selection) && !SameModelId(m_selection, ActiveModelId());
}

void ModelSwitcher::SyncPillWithSelection() {
    if (m_selection.empty()) ResetSelectionToActiveModel();
    if (IsSelectionOffActiveModel()) {
        const bool localFile = !IsRemoteModelId(m_selection) && LocalModelFileExists(m_selection);
        m_pendingModelPath = localFile ? m_selection : std::string();
        SetStatusDot(false);
    } else {
        const bool ready = ServiceReady();
        if (ready) m_pendingModelPath.clear();
        SetStatusDot(ready);
    }
    RefreshModelPill();
    if (m_cb.updateWindowTitle) m_cb.updateWindowTitle();
}

std::string ModelSwitcher::ModelPillText() const {
    const std::string effective = EffectiveModelId();
    if (!IsRemoteModelId(m_selection)) return ShortModelLabel(ModelDisplayNameFromPath(effective));
    std::string text;
    bool plan = false;
    std::string endpointId, model;
    if (m_appState && ParseRemoteModelId(m_selection, endpointId, model)) {
        const EndpointStore::Endpoint* ep = FindEndpoint(m_appState->GetEndpointStore(), endpointId);
        if (const EndpointStore::Model* m = FindModel(ep, model)) text = m->display_name;
        plan = ep && ep->auth_scheme == EndpointStore::AuthScheme::ChatGpt;
    }
    if (text.empty()) text = effective;
    if (plan) text += " · Using ChatGPT plan";
    return text;
}

void ModelSwitcher::RefreshModelPill() {
    if (m_view) m_view->ShowModelPillText(ModelPillText());
}

std::string ModelSwitcher::TakePendingModelPath() { return std::exchange(m_pendingModelPath, std::string()); }

void ModelSwitcher::SetStatusDot(bool lit) {
    if (m_view) m_view->SetStatusDotLit(lit);
}
