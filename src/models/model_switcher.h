// ModelSwitcher: which model the conversation open in one main window uses, kept in step
// with the process-wide ModelService, and resolved into the ChatTarget of each request.
// It also decides the model id a conversation file stores and how a loaded conversation's
// model is restored. Not a window: what it shows goes through a ModelSwitcherView that the
// window implements (transcript notices, the status dot, the model pill's text).
// GUI thread only; no locks.
#pragma once

#include "app/chat_target.h"

#include <functional>
#include <string>

struct AppState;
class ChatHistory;
class LocalServerController;
class ModelService;
struct PendingAttachments;
class wxEvtHandler;
class wxMenu;

// What the switcher asks of its window.
class ModelSwitcherView {
public:
    virtual ~ModelSwitcherView() = default;
    // A notice at the end of the transcript.
    virtual void AppendNotice(const std::string& text) = 0;
    // The same notice above a reply, thinking indicator or tool block still in progress.
    virtual void InsertNoticeAboveActive(const std::string& text) = 0;
    // Lights or dims the header-bar dot and repaints it.
    virtual void SetStatusDotLit(bool lit) = 0;
    // Shows text on the model pill (a no-op when it already shows exactly that text).
    virtual void ShowModelPillText(const std::string& text) = 0;
};

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> saveConversation;
        std::function<void()> updateWindowTitle;
        std::function<void(int)> toolProtocolChanged; // ToolProtocol
        std::function<void(wxMenu&)> extendModelMenu;
    };

    // historySlot is the window's slot holding its current ChatHistory pointer; the
    // switcher follows whatever conversation is open there. frame is the owning window,
    // the identity given to ModelService.
    ModelSwitcher(ModelService* modelService, AppState* appState, LocalServerController* localServer,
                  ModelSwitcherView* view, ChatHistory** historySlot, PendingAttachments* pendingAttachments,
                  wxEvtHandler* frame);
    ModelSwitcher(const ModelSwitcher&) = delete;
    ModelSwitcher& operator=(const ModelSwitcher&) = delete;

    void SetCallbacks(Callbacks callbacks);

    // Context window, in tokens, of the conversation's model.
    int ContextLengthForTarget() const;
    std::string UnmatchedSavedModelMessage() const;
    // The connection of the next request. A target with an error text must not be sent.
    ChatTarget ResolveTargetForConversation() const;
    // The saved model, else the Model setting.
    std::string EffectiveModelId() const;
    // The conversation file's "model_selection": a remote id, or "".
    std::string ModelSelectionForSave() const;

    void SelectModelForConversation(const std::string& modelId);
    // savedModel / savedSelection: the loaded file's "model" and "model_selection".
    // False, changing nothing, when the model can't be found.
    bool RestoreConversationModel(const std::string& savedModel, const std::string& savedSelection);
    void MarkSavedModelUnmatched(const std::string& savedModel);
    void ResetSelectionToActiveModel();
    // True when the send road must first activate a remote model, or refuse.
    bool SelectionDiffersFromActive() const;
    // Brings the pending path, the status dot and the pill in line with the selection.
    void SyncPillWithSelection();

    // The pill's text for the current selection.
    std::string ModelPillText() const;
    void RefreshModelPill();

    const std::string& Selection() const { return m_selection; }
    const std::string& SavedModel() const { return m_savedModel; }
    bool IsSavedModelUnmatched() const { return m_savedModelUnmatched; }
    const std::string& PendingModelPath() const { return m_pendingModelPath; }
    // The send road takes the pending model (leaving none) and loads it before sending.
    std::string TakePendingModelPath();
    bool FirstRunDownloadDone() const { return m_firstRunDownloadDone; }
    void SetFirstRunDownloadDone(bool done) { m_firstRunDownloadDone = done; }

private:
    bool IsSelectionOffActiveModel() const;
    std::string ActiveModelId() const;
    bool ServiceReady() const;
    void SetStatusDot(bool lit);

    std::string m_pendingModelPath;
    ModelService* m_modelService;
    AppState* m_appState;
    LocalServerController* m_localServer;
    ModelSwitcherView* m_view;
    ChatHistory** m_chatHistory;
    PendingAttachments* m_pendingAttachments; // held for the window
    wxEvtHandler* m_frame;
    Callbacks m_cb;
    std::string m_selection;
    std::string m_savedModel;
    bool m_savedModelUnmatched = false;
    bool m_firstRunDownloadDone = false;
};
