/*
 * Saves the open conversation, either at once on the calling thread or as a snapshot handed to a
 * background thread. SaveCurrentConversation chooses: a durable save first waits for the worker
 * and then writes or only flushes, while any other save queues a snapshot. The worker's result
 * returns as an event to OnAutosaveResult, which clears the dirty flag only if the history has not
 * moved on since the snapshot. Failures and successes meet in NoteFailure and NoteSuccess, whose
 * state drives RetrySaveIfDue. The worker's mutex guards its queue, flags and written generations;
 * the saver's own fields have no lock and belong to one thread.
 */
#include "sidebar/conversation_autosave.h"

#include "app/atomic_file.h"

#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

const wxEventType EVT_CONVERSATION_AUTOSAVED = wxNewEventType();

ConversationAutosaveWorker::ConversationAutosaveWorker(wxEvtHandler* target, WeakAliveToken alive)
    : m_target(target), m_alive(std::move(alive)) {
    // Started in the body, when every member already exists, because Run uses the mutex, the queue
    // and the conditions at once.
    m_thread = std::thread([this] { Run(); });
}

// Drains before stopping, so snapshots already queued still reach the disk. Destruction can
// therefore block for as long as those writes take.
ConversationAutosaveWorker::~ConversationAutosaveWorker() {
    WaitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workAvailable.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ConversationAutosaveWorker::Enqueue(ConversationSnapshot snapshot, bool refreshSidebar) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At most one job per path waits here. A job being written has already left the queue, so
        // a new snapshot of the same path is queued behind it and lands on disk after it.
        auto found = m_queue.rend();
        for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
            if (it->snapshot.path == snapshot.path) {
                found = it;
                break;
            }
        }
        if (found != m_queue.rend()) {
            // The merged job refreshes the sidebar if either request asked for it; otherwise a
            // later quiet save would swallow an earlier request.
            found->refreshSidebar = found->refreshSidebar || refreshSidebar;
            // With generation 7 queued, an incoming 5 is dropped and an incoming 7 or 8 takes its
            // place. The job keeps its position in the queue either way.
            if (snapshot.generation >= found->snapshot.generation)
                found->snapshot = std::move(snapshot);
        } else {
            m_queue.push_back(ConversationSaveJob{std::move(snapshot), refreshSidebar});
        }
    }
    m_workAvailable.notify_one();
}

void ConversationAutosaveWorker::WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && m_queue.empty(); });
}

bool ConversationAutosaveWorker::WroteGeneration(const std::string& path, uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compares for equality, not order: a file holding generation 7 does not answer for generation
    // 6 or 8.
    const auto it = m_written.find(path);
    return it != m_written.end() && it->second == generation;
}

void ConversationAutosaveWorker::Run() {
    for (;;) {
        ConversationSaveJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workAvailable.wait(lock, [this] { return !m_queue.empty() || m_stop; });
            // The queue is tested before the stop flag matters, so a stop request ends the thread
            // only after the remaining jobs are done.
            if (m_queue.empty())
                return; // stopping, and nothing left
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the pop. Between two separate locks WaitUntilIdle could
            // see an empty queue and no busy writer while a job was still about to be written.
            m_busy = true;
        }
        try {
            int error = 0;
            // Runs without the mutex, so Enqueue on the window's thread does not wait for the
            // disk.
            bool saved = WriteConversationFile(job.snapshot, false, nullptr, &error);
            // The messages are shared with the window's history: let go of them here, not when
            // the window reads the result, or the streaming reply is copied before it grows.
            job.snapshot.messages.clear();
            {
                // Recorded before the event is posted, so a durable save can learn of the write
                // while the event is still on its way. A failed write removes the entry, since the
                // path's last write is then no longer a good one.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (saved)
                    m_written[job.snapshot.path] = job.snapshot.generation;
                else
                    m_written.erase(job.snapshot.path);
            }
            if (m_target) {
                auto* data = new ConversationSaveResultData;
                // Moved only after the path and generation were used above; both travel on to let
                // OnAutosaveResult tell a current result from a stale one.
                data->snapshot = std::move(job.snapshot);
                data->saved = saved;
                data->error = error;
                data->refreshSidebar = job.refreshSidebar;
                auto* event = new wxCommandEvent(EVT_CONVERSATION_AUTOSAVED, 0);
                event->SetClientObject(data);
                PostEventIfAlive(m_target, m_alive, event);
            }
        } catch (...) {
            // a failed write leaves the history dirty; the next save retries
        }
        {
            // Reached after an exception too; a busy flag left set would block WaitUntilIdle, and
            // with it the destructor, forever.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}

// A conversation that already has a file counts even when it is empty, so clearing its messages
// still reaches that file. A project counts only with both its id and its root.
bool IsWorthSaving(const ChatHistory& h) {
    return !h.m_messages.empty() || (!h.m_projectId.empty() && !h.m_projectRoot.empty()) || h.m_pinned ||
           h.m_archived || !h.m_toolCwd.empty() || h.m_toolTimeoutMs != 0 || !h.m_filePath.empty();
}

wxWindow* FindOtherWindowWithConversation(const std::map<wxWindow*, std::string>& openPaths,
                                          const std::string& path, wxWindow* self) {
    const std::string key = NormalizePathKey(path);
    if (key.empty())
        return nullptr;
    // The map's values are compared as they stand, so they must be normalised keys already; only
    // path is normalised here.
    for (const auto& [window, openKey] : openPaths)
        if (window != self && openKey == key)
            return window;
    return nullptr;
}

void RememberGrantedFolder(std::map<std::string, std::vector<std::string>>& grantedFolders,
                           const std::string& conversationPath, const std::string& folder) {
    const std::string key = NormalizePathKey(conversationPath);
    if (key.empty() || folder.empty())
        return;
    std::vector<std::string>& list = grantedFolders[key];
    // Folders are compared by key but stored as given, so the first spelling of a folder is the
    // one that stays.
    const std::string folderKey = NormalizePathKey(folder);
    for (const std::string& known : list)
        if (NormalizePathKey(known) == folderKey)
            return;
    list.push_back(folder);
}

void RememberChosenToolCwd(std::map<std::string, std::string>& chosenToolCwds,
                           const std::string& conversationPath, const ChatHistory& history) {
    const std::string key = NormalizePathKey(conversationPath);
    if (!key.empty() && history.m_toolCwdChosen && !history.m_toolCwd.empty())
        chosenToolCwds[key] = history.m_toolCwd;
}

void RestoreChosenToolCwd(const std::map<std::string, std::string>& chosenToolCwds, ChatHistory& history) {
    const auto it = chosenToolCwds.find(NormalizePathKey(history.m_filePath));
    // The stored folder must match the remembered one exactly. If the file now names another
    // folder, the earlier choice says nothing about it and the flag is left alone.
    if (it != chosenToolCwds.end() && !history.m_toolCwd.empty() && it->second == history.m_toolCwd)
        history.m_toolCwdChosen = true;
}

// The four registry containers are held by reference and must outlive the saver.
ConversationSaver::ConversationSaver(wxEvtHandler* target, wxWindow* frame, WeakAliveToken alive,
                                     Poco::Logger* logger, std::map<wxWindow*, std::string>& openPaths,
                                     std::set<std::string>& trustedPaths,
                                     std::map<std::string, std::vector<std::string>>& grantedFolders,
                                     std::map<std::string, std::string>& chosenToolCwds,
                                     ConversationSaveHooks hooks)
    : m_frame(frame), m_logger(logger), m_openPaths(openPaths), m_trustedPaths(trustedPaths),
      m_grantedFolders(grantedFolders), m_chosenToolCwds(chosenToolCwds), m_hooks(std::move(hooks)),
      m_worker(std::make_unique<ConversationAutosaveWorker>(target, std::move(alive))) {}

std::vector<std::string> ConversationSaver::ModelsOfSave() const {
    return {m_hooks.effectiveModelId ? m_hooks.effectiveModelId() : std::string()};
}

// Only adds to the registry: a history without trust or grants leaves earlier entries for its path
// in place.
void ConversationSaver::RememberRegistry(ChatHistory& h, const std::string& path) {
    if (h.m_trustAllTools) {
        const std::string key = NormalizePathKey(path);
        if (!key.empty())
            m_trustedPaths.insert(key);
    }
    for (const std::string& folder : h.m_grantedFolders)
        RememberGrantedFolder(m_grantedFolders, path, folder);
    RememberChosenToolCwd(m_chosenToolCwds, path, h);
}

bool ConversationSaver::SaveCurrentConversation(const ConversationSaveOptions& options) {
    const bool refreshSidebar = options.refreshSidebar;
    const bool durable = options.durable;
    const bool stampUpdatedAt = options.stampUpdatedAt;
    // Comes before the history is examined, so that text still being streamed counts in the tests
    // below and in the written file.
    if (durable && m_hooks.flushStreamedText)
        m_hooks.flushStreamedText();
    ChatHistory* h = m_hooks.history ? m_hooks.history() : nullptr;
    if (!h || !IsWorthSaving(*h))
        return true;
    // An older snapshot still in the worker could otherwise be written after this save and replace
    // the newer file. Waiting also settles what WroteGeneration will answer.
    if (durable)
        m_worker->WaitUntilIdle();
    else if (!h->m_dirty && !h->m_filePath.empty())
        return true;
    if (h->m_filePath.empty())
        h->m_filePath = NewConversationFilePath();
    const std::string path = h->m_filePath;
    EnsureConversationFolder(path, h->GetTitle());
    RememberRegistry(*h, path);
    const std::vector<std::string> models = ModelsOfSave();
    // A durable save leaves the stored selection alone for now, because comparing old and new
    // below decides whether a write is needed.
    if (!durable && m_hooks.modelSelectionForSave)
        h->m_modelSelection = m_hooks.modelSelectionForSave();

    if (durable) {
        // A conversation already written whole needs no second write, only its flush: a
        // folder that refuses writes meanwhile is no reason to call it unsaved.
        const std::string selection =
            m_hooks.modelSelectionForSave ? m_hooks.modelSelectionForSave() : std::string();
        std::error_code ec;
        // The dirty flag falls only when the result event is handled. If the worker has written
        // generation 12 and its event is still waiting, the flag says dirty although the file is
        // current; WroteGeneration covers that gap.
        const bool written = !h->m_dirty || m_worker->WroteGeneration(path, h->m_generation);
        // A changed model selection, an earlier failure or a file that has vanished each call for
        // a full write.
        if (written && !IsUnsaved() && h->m_modelSelection == selection &&
            std::filesystem::is_regular_file(path, ec)) {
            // A failed flush is only logged and the save still counts as done, since the content
            // is already in the file.
            int syncError = 0;
            if (!SyncConversationFile(path, syncError))
                LogWarning(m_logger, "Saved conversation could not be flushed to disk: " + path + " (" +
                                         ConversationSaveFailureReason(syncError) + ")");
            RememberPathKey(m_openPaths, m_frame, path);
            LogDebug(m_logger, "Conversation already saved: " + path);
            return true;
        }
        if (m_hooks.modelSelectionForSave)
            h->m_modelSelection = selection;
        std::string syncWarning;
        int error = 0;
        if (!h->SaveToFile("", models, stampUpdatedAt, &syncWarning, &error)) {
            LogWarning(m_logger, "Durable conversation save failed: " + path + " (" +
                                     ConversationSaveFailureReason(error) + ")");
            NoteFailure(path, error);
            return false;
        }
        NoteSuccess(path);
        if (!syncWarning.empty())
            LogWarning(m_logger, "Conversation saved, but its folder could not be synced: " + path + " (" +
                                     syncWarning + ")");
        RememberPathKey(m_openPaths, m_frame, path);
        if (m_hooks.updateWindowTitle)
            m_hooks.updateWindowTitle();
        if (refreshSidebar && m_hooks.sidebarShown && m_hooks.sidebarShown() && m_hooks.refreshSidebar)
            m_hooks.refreshSidebar(path);
        LogDebug(m_logger, "Durably saved conversation: " + path);
        return true;
    }

    // The dirty flag is not cleared here: queued is not yet written, and OnAutosaveResult decides
    // once the outcome is known.
    ConversationSnapshot snapshot;
    if (!h->BuildSaveSnapshot("", models, snapshot, stampUpdatedAt))
        return false;
    // Registered before the write finishes, so that other windows can already find this
    // conversation as open.
    RememberPathKey(m_openPaths, m_frame, path);
    if (m_hooks.updateWindowTitle)
        m_hooks.updateWindowTitle();
    if (!m_worker)
        return false;
    m_worker->Enqueue(std::move(snapshot), refreshSidebar);
    return true;
}

void ConversationSaver::OnAutosaveResult(wxCommandEvent& event) {
    // The event only carries the pointer. Taking it over and clearing it in the event frees the
    // data once, on every return path.
    std::unique_ptr<wxClientData> owned(event.GetClientObject());
    event.SetClientObject(nullptr);
    auto* data = dynamic_cast<ConversationSaveResultData*>(owned.get());
    if (!data)
        return;
    const std::string& path = data->snapshot.path;
    if (!data->saved) {
        LogWarning(m_logger, "Background autosave failed: " + path + " (" +
                                 ConversationSaveFailureReason(data->error) + ")");
        // A failure concerns the window only while that conversation is still open; for another
        // path it is just logged.
        ChatHistory* h = m_hooks.history ? m_hooks.history() : nullptr;
        if (h && path == h->m_filePath)
            NoteFailure(path, data->error);
        return;
    }
    ChatHistory* h = m_hooks.history ? m_hooks.history() : nullptr;
    // If the snapshot held generation 5 and the history is now at 6, the file lacks the latest
    // change, so the history stays dirty for the next save.
    if (!h || path != h->m_filePath || data->snapshot.generation != h->m_generation) {
        LogDebug(m_logger, "Completed stale autosave: " + path);
        return;
    }
    h->m_dirty = false;
    // Precedes the title hook, so a hook that asks IsUnsaved gets the new answer.
    NoteSuccess(path);
    RememberPathKey(m_openPaths, m_frame, path);
    if (m_hooks.updateWindowTitle)
        m_hooks.updateWindowTitle();
    if (data->refreshSidebar && m_hooks.sidebarShown && m_hooks.sidebarShown() && m_hooks.refreshSidebar)
        m_hooks.refreshSidebar(path);
    LogDebug(m_logger, "Auto-saved conversation: " + path);
}

bool ConversationSaver::IsUnsaved() const {
    const ChatHistory* h = m_hooks.history ? m_hooks.history() : nullptr;
    // Tied to the path: with another conversation open this is false, though the failed path stays
    // remembered.
    return h && !m_unsavedPath.empty() && m_unsavedPath == h->m_filePath;
}

bool ConversationSaver::RetrySaveIfDue(std::chrono::steady_clock::time_point now) {
    if (!IsUnsaved())
        return false;
    // Waits while the time has not come and the count of successful writes is unchanged; a change
    // in either ends the wait.
    if (now < m_retryAt && SucceededAtomicWrites() == m_writesAtFailure)
        return true;
    // The next try waits as long again unless this one reports back first.
    m_retryAt = now + m_retryDelay;
    // Takes the new count as the baseline, so one successful write elsewhere triggers one early
    // retry, not one at every call.
    m_writesAtFailure = SucceededAtomicWrites();
    LogDebug(m_logger, "Retrying the failed save of " + m_unsavedPath);
    SaveCurrentConversation({.refreshSidebar = true, .durable = false, .stampUpdatedAt = true});
    return true;
}

void ConversationSaver::NoteFailure(const std::string& path, int error) {
    // Repeated failures of one path wait 2, 4, 8 and then 8 seconds again; a different path starts
    // at 2.
    m_retryDelay = m_unsavedPath == path ? std::min(m_retryDelay * 2, std::chrono::milliseconds(kLongestRetry))
                                         : std::chrono::milliseconds(kFirstRetry);
    // Doubling a delay of zero gives zero, which happens if path equals the still empty
    // m_unsavedPath; the retry would then be due at once.
    if (m_retryDelay.count() <= 0)
        m_retryDelay = kFirstRetry;
    m_retryAt = std::chrono::steady_clock::now() + m_retryDelay;
    m_writesAtFailure = SucceededAtomicWrites();
    // Called for every failure, before the early return that keeps the notice to one per series.
    if (m_hooks.saveFailed)
        m_hooks.saveFailed();
    if (m_unsavedPath == path)
        return; // said once, until a save succeeds
    m_unsavedPath = path;
    if (m_hooks.notice)
        m_hooks.notice("This conversation could not be saved: " + ConversationSaveFailureReason(error) +
                       ". It stays open here, and Coralwing tries again every few seconds.");
    if (m_hooks.updateWindowTitle)
        m_hooks.updateWindowTitle();
}

void ConversationSaver::NoteSuccess(const std::string& path) {
    // A success for another path does not end the failure of this one.
    if (m_unsavedPath.empty() || m_unsavedPath != path)
        return;
    m_unsavedPath.clear();
    if (m_hooks.notice)
        m_hooks.notice("The conversation is saved again.");
}
