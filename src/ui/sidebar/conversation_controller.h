// The window side of a conversation on disk: the one place that writes the open
// conversation (in the background after each change, durably before it is dropped), loads
// and replays a saved one, sets the window title, and renames, pins, archives and deletes
// conversation files with their dialogs. One per main window; GUI thread only.
#pragma once

#include "app/post_event.h"
#include "sidebar/conversation_save_options.h"

#include <wx/string.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxCommandEvent;
class wxThreadEvent;
class wxTimer;
class wxFrame;
class wxWindow;
class ChatDisplay;
class ChatHistory;
class ConversationAutosaveWorker;
class ConversationSaver;
class ConversationSidebar;
class ModelService;
class ModelSwitcher;
class StatusDot;
struct AppContext;
struct AppState;
struct PendingAttachments;

class ConversationController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> refreshConversationStatus; // after every title update
        std::function<void()> resetTransientState;       // after a load, or deleting the open chat
        std::function<void()> flushStreamedText;         // before every durable write
    };

    // What the controller works on; nothing here is owned. history is the window's
    // owner of its conversation, slot the pointer the window's other parts follow.
    struct Services {
        wxFrame* frame = nullptr;
        WeakAliveToken alive;
        AppState* appState = nullptr;
        AppContext* context = nullptr;
        std::unique_ptr<ChatHistory>* history = nullptr;
        ChatHistory** historySlot = nullptr;
        ChatDisplay* display = nullptr;
        PendingAttachments* attachments = nullptr;
        ConversationSidebar* sidebar = nullptr;
        ModelSwitcher* modelSwitcher = nullptr;
        StatusDot* statusDot = nullptr;
        ModelService* modelService = nullptr;
    };

    // Stand-ins for the modal dialogs, set by tests; an empty member opens the real one.
    struct DialogHooks {
        // A message box: answers wxYES, wxNO, wxOK or wxCANCEL.
        std::function<int(const wxString& text, const wxString& caption, long style)> message;
        // A text entry: false on Cancel.
        std::function<bool(const wxString& caption, const wxString& prompt, const wxString& value,
                           wxString& out)>
            textEntry;
        // A file dialog: the chosen path, "" on Cancel.
        std::function<wxString(const wxString& title, const wxString& folder, const wxString& name,
                               const wxString& wildcard, bool save)>
            file;
        // The folder dialog of the recovery: the chosen folder, "" on Cancel.
        std::function<wxString(const wxString& message)> folder;
        // The recovery dialog: wxID_YES (Retry), wxID_NO (Save Elsewhere...) or wxID_CANCEL.
        std::function<int()> recovery;
    };

    // Starts the autosave worker; throws std::system_error when its thread cannot start.
    explicit ConversationController(Services services);
    ~ConversationController();
    ConversationController(const ConversationController&) = delete;
    ConversationController& operator=(const ConversationController&) = delete;

    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }
    void SetDialogHooksForTesting(DialogHooks hooks) { m_dialogs = std::move(hooks); }

    // Saving.
    bool SaveCurrentConversation(const ConversationSaveOptions& options);
    // Makes sure the open conversation is on disk before the window drops it; false when
    // the user keeps it open unsaved (or, not interactive, when the save failed).
    bool ShowSaveFailureRecovery(bool interactive);
    // The program is about to end (a termination signal): the open conversation is written
    // durably, else to a recovery copy beside the settings, whatever dialog is open. True
    // when either was written (or nothing needed writing).
    bool WriteBeforeExit();
    bool IsSaveFailureRecoveryOpen() const { return m_recoveryDialogOpen; }
    void SaveConversationAs();
    void OnAutosaveResult(wxCommandEvent& event);
    ConversationAutosaveWorker& AutosaveWorker();
    // The last save of the open conversation failed; the title says "(not saved)" meanwhile.
    bool IsUnsaved() const;

    // Loading.
    bool LoadConversation(const std::string& path);
    void OpenConversationFile();
    // Appends every message of the open conversation to the transcript (no clear, no freeze).
    void ReplayConversation();
    // A long conversation is replayed in steps, each within the stream road's tick budget,
    // with the window's events between them: first its end (its last messages; of a long
    // reply only its last blocks), shown as soon as it is written, then what comes before it,
    // written apart and moved in above
    // the end in one piece. True while steps remain. FinishReplay writes the rest of the end
    // at once, so that what is written next goes below it (the earlier messages still go
    // above, in steps).
    bool ReplayInProgress() const { return m_steps != nullptr || m_reading; }
    void FinishReplay();
    // A long conversation file is read on a worker (LoadConversation answers true at once);
    // the chat being left stays open until it has been read, and a click elsewhere, a reply
    // started or the chat opened in another window meanwhile keeps it. Tests: from this many
    // bytes of file on.
    void SetBackgroundReadBytesForTesting(uint64_t bytes) { m_backgroundReadBytes = bytes; }
    // Tests: from this many bytes of conversation on a load replays in steps of stepMs.
    void SetStepwiseReplayForTesting(uint64_t bytes, long stepMs) {
        m_stepwiseBytes = bytes;
        m_stepMs = stepMs;
    }
    // Draws the open conversation again in place of what the transcript shows (after a theme
    // or font change): cleared and replayed in one batch, the reader's place kept.
    void RedrawConversation();
    void UpdateWindowTitle();

    // File operations of the list.
    void RenameConversation(const std::string& path);
    void SetConversationsPinned(const std::vector<std::string>& paths, bool pinned);
    void SetConversationsArchived(const std::vector<std::string>& paths, bool archived);
    void DeleteConversations(const std::vector<std::string>& paths);
    // Markdown export of the conversation at path (the open chat when it is that file);
    // withMetrics appends its statistics.
    void ExportConversation(const std::string& path, bool withMetrics);

private:
    ChatHistory* History() const;
    bool Busy() const { return m_cb.isBusy && m_cb.isBusy(); }
    int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent);
    bool SidebarShown() const;
    void RefreshSidebar(const std::string& path);
    // Raises the window holding path and asks for attention; false when none does.
    bool RaiseHolder(const std::string& path);
    wxWindow* OtherHolder(const std::string& path) const;
    bool RestoreModel(const std::string& savedModel, const std::string& path);
    void RecomputeStatusDot();
    void SetStatusDot(bool ready);
    void SetConversationsFlag(const std::vector<std::string>& paths, bool pinned, bool value);
    bool WriteRecoveryCopy(const std::string& target);
    // The message boxes of the recovery: wx's own, which a signal's close can end.
    int RecoveryMessage(const wxString& text, const wxString& caption, long style);
    // After a failed save with nobody to ask: a recovery copy beside the settings, else the
    // conversation named in the log and on standard error. True when the copy was written.
    bool RescueUnsavedConversation();

    bool ReadInBackground(const std::string& path);
    void OnConversationRead(wxThreadEvent& event);
    bool OpenLoaded(const std::string& path, std::unique_ptr<ChatHistory> loaded,
                    const std::vector<std::string>& models, bool read);
    struct ReplaySteps;
    void StartReplaySteps();
    // Writes what one step may of the stepwise replay (budgetMs below 0: all of it); false
    // once it is over.
    bool RunReplayStep(long budgetMs);
    void EndReplaySteps();

    Services m_s;
    Callbacks m_cb;
    std::unique_ptr<ReplaySteps> m_steps;
    std::unique_ptr<wxTimer> m_stepTimer; // runs the steps
    bool m_writingStep = false;           // the steps' own writes, not another writer's
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // the transcript's hook outlives us
    uint64_t m_stepwiseBytes;
    long m_stepMs;
    uint64_t m_backgroundReadBytes;
    uint64_t m_readGeneration = 0;
    bool m_reading = false;
    DialogHooks m_dialogs;
    std::unique_ptr<ConversationSaver> m_saver;
    std::unique_ptr<wxTimer> m_saveRetry; // runs while the open conversation is unsaved
    bool m_recoveryDialogOpen = false;
};
