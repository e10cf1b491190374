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
#include <vector>

struct AppState;
class ChatHistory;
class LocalServerController;
class ModelService;
struct PendingAttachments;
class wxEvtHandler;
class wxMenu;

// One entry of the model picker menu.
struct ModelPickerEntry {
    std::string text;
    std::string modelId; // a local path or a remote id
    bool checked = false;
    bool separatorBefore = false;
};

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

    // The windowed steps. Without a window (tests of the logic) nothing is shown: the
    // picker chooses nothing, questions are answered No and no dialog opens.

    // Pops the picker up below the pill, modally; extend (may be empty) appends the
    // window's own items. The model id of the chosen entry, or "" for none.
    virtual std::string ShowModelPicker(const std::vector<ModelPickerEntry>&, const std::function<void(wxMenu&)>&) {
        return {};
    }
    // The "Model Switch" question with Yes and No; true for Yes.
    virtual bool ConfirmModelSwitch(const std::string&) { return false; }
    // The model manager dialog, modally; eject is its eject action.
    virtual void OpenModelManager(const std::string& /*loadedPath*/, const std::string& /*currentModel*/,
                                  const std::function<bool(std::string& error)>& /*eject*/) {}
    // The model downloader in its first-run form, modally. False when there is no window;
    // otherwise path is the downloaded model's, or "" when the dialog ended without one.
    virtual bool ShowFirstRunDownloader(std::string& path) {
        path.clear();
        return false;
    }
    // The model downloader in its usual form; as ShowFirstRunDownloader.
    virtual bool ShowModelDownloader(std::string& path) {
        path.clear();
        return false;
    }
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

    // Context window, in tokens, of the conversation's model: for the local model the server
    // serves, the context it reported (the setting, capped at the training context).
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

    // Left click on the pill: the picker of local files and connection models; without a
    // local model file, the model downloader (connections stay reachable through Settings).
    void OnModelPillClick();
    // Right click on the pill: the model manager, then the repair of a deleted model.
    void OnModelPillRightClick();
    // The picker's entries for these local files: each file, then the picker models of
    // every connection; the conversation's model is checked.
    std::vector<ModelPickerEntry> ModelPickerEntries(const std::vector<std::string>& localPaths) const;
    // Switches this conversation to a model id (a local path or a remote id). Ids are taken
    // by value: a caller may pass the switcher's own selection or pending path, which a
    // switch rewrites.
    void SwitchModel(std::string modelId);
    // Makes a remote id the active model; false, with a notice, when it cannot be resolved.
    bool ActivateRemoteSelection(std::string remoteId);
    // The local server of the current launch is ready; announce: the "ready." notice.
    void OnServerReady(bool announce = true);
    // Stops the local server; false with error when it may not or nothing is loaded.
    bool EjectModel(std::string& error);
    // Once per process, in the first window: starts the last connection or model, or
    // explains why there is none (first run: the downloader).
    void RunStartupModelCheck();
    // The model downloaded in the first-run downloader, or "".
    std::string RunFirstRunDownloader();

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
    bool IsBusy() const { return m_cb.isBusy && m_cb.isBusy(); }
    bool ConversationEmpty() const;
    void SaveConversation();
    void UpdateWindowTitle();
    // The pending path, else the saved model, else the Model setting.
    std::string CurrentModelChoice() const;
    std::string LoadedModelPath() const;
    void SwitchLocalModel(std::string modelId);
    // False, after the refusal, while this window streams or the user declines to interrupt
    // another window's reply on the local server.
    bool MaySwitchNow();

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
