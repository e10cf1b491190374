// Saving the open conversation: the per-window background writer, its result event, and
// the save decisions that do not need a window (worth saving, durable or queued, the
// registry of open conversations). The window's controller supplies the rest through
// ConversationSaveHooks.
#pragma once

#include "app/post_event.h"
#include "conversation/conversation_file.h"
#include "sidebar/conversation_save_options.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class ChatHistory;
class wxWindow;
namespace Poco {
class Logger;
}

struct ConversationSaveJob {
    ConversationSnapshot snapshot;
    bool refreshSidebar = false;
};

class ConversationSaveResultData : public wxClientData {
public:
    ConversationSnapshot snapshot;
    bool saved = false;
    bool refreshSidebar = false;
    int error = 0; // errno value of a failed write
};

// A wxCommandEvent with id 0 carrying one ConversationSaveResultData as client object.
extern const wxEventType EVT_CONVERSATION_AUTOSAVED;

// One per window. Writes queued snapshots in order without flushing, one job per path at a
// time (a newer snapshot replaces a queued older one in place), and posts each result. Newer
// means a later content generation: a revision starts again at 0 after a load or Clear.
class ConversationAutosaveWorker {
public:
    // Starts the thread; throws std::system_error when it cannot.
    ConversationAutosaveWorker(wxEvtHandler* target, WeakAliveToken alive);
    ~ConversationAutosaveWorker();
    ConversationAutosaveWorker(const ConversationAutosaveWorker&) = delete;
    ConversationAutosaveWorker& operator=(const ConversationAutosaveWorker&) = delete;

    void Enqueue(ConversationSnapshot snapshot, bool refreshSidebar);
    // Blocks until nothing is queued and nothing is being written.
    void WaitUntilIdle();
    // True when the last write of path succeeded and held that content generation (its result
    // may still be on its way to the window).
    bool WroteGeneration(const std::string& path, uint64_t generation);

private:
    void Run();

    wxEvtHandler* m_target;
    WeakAliveToken m_alive;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_idle;
    std::deque<ConversationSaveJob> m_queue;
    std::map<std::string, uint64_t> m_written; // path -> generation of its last good write
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// A conversation that is not worth saving is never written (a new, untouched chat leaves
// no file).
bool IsWorthSaving(const ChatHistory& history);

// The first window other than self whose open conversation has path's key; null when none
// or when path has no key.
wxWindow* FindOtherWindowWithConversation(const std::map<wxWindow*, std::string>& openPaths,
                                          const std::string& path, wxWindow* self);
// Adds folder to the conversation's grants of this process unless it is there already.
void RememberGrantedFolder(std::map<std::string, std::vector<std::string>>& grantedFolders,
                           const std::string& conversationPath, const std::string& folder);
// Keeps the tool folder the user chose for the conversation (/cd) for this process, so that
// reopening the conversation keeps it; nothing when it was not chosen.
void RememberChosenToolCwd(std::map<std::string, std::string>& chosenToolCwds,
                           const std::string& conversationPath, const ChatHistory& history);
// After a load: the stored tool folder counts as chosen when the user chose it in this process.
void RestoreChosenToolCwd(const std::map<std::string, std::string>& chosenToolCwds, ChatHistory& history);

// What the save needs of the window. Every member may be empty.
struct ConversationSaveHooks {
    std::function<ChatHistory*()> history; // the window's current history
    std::function<std::string()> modelSelectionForSave;
    std::function<std::string()> effectiveModelId;
    std::function<void()> flushStreamedText; // before every durable write
    std::function<void()> updateWindowTitle; // after every successful save
    std::function<bool()> sidebarShown;
    std::function<void(const std::string&)> refreshSidebar; // with the open path
    // A notice in the window: the first failed save since the last good one, and the good
    // one that follows.
    std::function<void(const std::string&)> notice;
    // A save failed (each time): the window makes sure RetrySaveIfDue gets called.
    std::function<void()> saveFailed;
};

// The window-free half of the conversation controller: it owns the autosave worker and
// decides, for each save, whether to write now (flushed) or queue a snapshot.
class ConversationSaver {
public:
    // openPaths, trustedPaths, grantedFolders and chosenToolCwds are the process's registry
    // (AppContext). target receives the autosave results (the window itself); frame is its
    // registry key.
    ConversationSaver(wxEvtHandler* target, wxWindow* frame, WeakAliveToken alive, Poco::Logger* logger,
                      std::map<wxWindow*, std::string>& openPaths, std::set<std::string>& trustedPaths,
                      std::map<std::string, std::vector<std::string>>& grantedFolders,
                      std::map<std::string, std::string>& chosenToolCwds, ConversationSaveHooks hooks);

    // True when written, queued or nothing needed doing; false when a durable write failed
    // or no snapshot was built.
    bool SaveCurrentConversation(const ConversationSaveOptions& options);
    // The GUI thread's half of a background save; takes the event's client object.
    void OnAutosaveResult(wxCommandEvent& event);
    ConversationAutosaveWorker& Worker() { return *m_worker; }
    std::vector<std::string> ModelsOfSave() const;
    // The open conversation's last save failed and none has succeeded since.
    bool IsUnsaved() const;

    // While the open conversation is unsaved its save is tried again, in the background: a
    // few seconds after a failure, backing off, and at once after any other write of the
    // program succeeded (space came back). The window calls this often (every half second);
    // false once nothing is left to retry.
    bool RetrySaveIfDue(std::chrono::steady_clock::time_point now);
    static constexpr std::chrono::milliseconds kFirstRetry{2000};
    static constexpr std::chrono::milliseconds kLongestRetry{8000};

private:
    void RememberRegistry(ChatHistory& history, const std::string& path);
    void NoteFailure(const std::string& path, int error);
    void NoteSuccess(const std::string& path);

    wxWindow* m_frame;
    Poco::Logger* m_logger;
    std::map<wxWindow*, std::string>& m_openPaths;
    std::set<std::string>& m_trustedPaths;
    std::map<std::string, std::vector<std::string>>& m_grantedFolders;
    std::map<std::string, std::string>& m_chosenToolCwds;
    ConversationSaveHooks m_hooks;
    std::string m_unsavedPath; // the conversation whose last save failed; empty when none
    std::chrono::milliseconds m_retryDelay{0};
    std::chrono::steady_clock::time_point m_retryAt;
    uint64_t m_writesAtFailure = 0; // SucceededAtomicWrites at the last failure
    std::unique_ptr<ConversationAutosaveWorker> m_worker;
};
