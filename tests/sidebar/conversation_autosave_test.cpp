/*
 * Exercises conversation saving end to end: the worker that writes snapshots in the background,
 * the saver that decides when to write and when a chat counts as saved, and the registries it
 * fills for open windows. A background save goes from the history through the worker's queue to a
 * file, and its result comes back as a posted wx event, which the tests pump by hand. Until that
 * result is handled the history stays dirty, whereas a durable save settles it within the call.
 * The last test kills a separate process during its writes and inspects the file it leaves.
 */
#include "sidebar/conversation_autosave.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/tool_context_setup.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

// Handed to posix_spawn below, so the helper process runs with the same environment as the test.
extern char** environ;

// Folder syncs fail while this is set: the test binary's fsync stands in for the C
// library's (files still sync for real).
static std::atomic<bool> g_failFolderSync{false};
// Only descriptors that fstat reports as directories fail, with EIO. The rest go straight to the
// system call, because calling fsync by name here would recurse into this function. The flag is
// atomic since a worker thread may sync while a test changes it.
extern "C" int fsync(int fd) {
    struct stat st {};
    if (g_failFolderSync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;

// Stands in for the maps shared between windows. The saver fills these during a save and the tests
// read them back, so an instance must outlive the saver that was given it.
struct Registry {
    std::map<wxWindow*, std::string> openPaths;
    std::set<std::string> trusted;
    std::map<std::string, std::vector<std::string>> granted;
    std::map<std::string, std::string> chosen;
};

// Collects posted results instead of a window.
class ResultSink : public wxEvtHandler {
public:
    std::vector<std::unique_ptr<ConversationSaveResultData>> results;
    // Runs before the handler tables are searched, and returning true ends the processing of the
    // event. The result moves into a unique_ptr and the event's pointer is cleared, so the sink is
    // the single owner.
    bool TryBefore(wxEvent& event) override {
        if (event.GetEventType() == EVT_CONVERSATION_AUTOSAVED) {
            auto& command = static_cast<wxCommandEvent&>(event);
            results.emplace_back(static_cast<ConversationSaveResultData*>(command.GetClientObject()));
            command.SetClientObject(nullptr);
            return true;
        }
        return false;
    }
};

// Builds a snapshot without messages, so a file written from it loads with a count of 0, and the
// title is what tells two versions apart.
ConversationSnapshot Snapshot(const std::string& path, uint64_t revision, const std::string& title) {
    ConversationSnapshot s;
    s.path = path;
    s.revision = revision;
    s.generation = revision; // as the history's: a later snapshot has a later one
    s.title = title;
    s.createdAt = s.updatedAt = "2024-01-01T00:00:00Z";
    return s;
}

// Returns the largest size_t when the file does not load, which keeps a failure distinct from a
// valid conversation with 0 messages. The title is left untouched in that case.
size_t LoadedMessages(const std::string& path, std::string& title) {
    ChatHistory h;
    std::vector<std::string> models;
    if (!h.LoadFromFile(path, models))
        return static_cast<size_t>(-1);
    title = h.m_title;
    return h.m_messages.size();
}

TEST(AutosaveWorker, CoalescesByPathAndKeepsTheNewerRevision) {
    ResultSink sink;
    AliveToken alive = MakeAliveToken();
    std::string dir = cw_test::CurrentHome();
    {
        ConversationAutosaveWorker worker(&sink, alive);
        // A large first job keeps the worker busy while the next ones queue up behind it.
        ConversationSnapshot first = Snapshot(dir + "/first.json", 1, "first");
        // 40 << 20 is 41,943,040 characters, enough for the four small jobs to be queued while
        // this one is being written. If it finished early, the jobs for a.json could be written
        // separately and the order below would differ.
        first.messages.push_back(
            SnapshotMessage{"user", std::string(40 << 20, 'x'), "", "", "", "", "", "", "", "", nullptr});
        worker.Enqueue(std::move(first), false);
        worker.Enqueue(Snapshot(dir + "/a.json", 5, "five"), false);
        worker.Enqueue(Snapshot(dir + "/a.json", 3, "three"), true); // older: dropped, refresh merged
        worker.Enqueue(Snapshot(dir + "/b.json", 1, "b"), false);
        worker.Enqueue(Snapshot(dir + "/a.json", 7, "seven"), false); // newer: replaces in place
        worker.WaitUntilIdle();
    }
    // No event loop runs in the test, so posted results wait until they are pumped here. The
    // worker is already destroyed by then, and its results must still arrive.
    wxTheApp->ProcessPendingEvents();
    std::vector<std::string> order;
    for (auto& r : sink.results)
        order.push_back(fs::path(r->snapshot.path).filename().string());
    // Five jobs give three results. Revision 5 of a.json takes the second place, 3 is dropped but
    // leaves its refresh request behind, and 7 takes over that place, ahead of b.json, with the
    // refresh still set.
    ASSERT_EQ(order, (std::vector<std::string>{"first.json", "a.json", "b.json"}));
    EXPECT_EQ(sink.results[1]->snapshot.revision, 7u);
    EXPECT_TRUE(sink.results[1]->refreshSidebar);
    EXPECT_TRUE(sink.results[1]->saved);
    std::string title;
    EXPECT_EQ(LoadedMessages(dir + "/a.json", title), 0u);
    EXPECT_EQ(title, "seven");
}

TEST(AutosaveWorker, FailedWriteIsReportedAndDeadWindowGetsNothing) {
    ResultSink sink;
    AliveToken alive = MakeAliveToken();
    ConversationAutosaveWorker worker(&sink, alive);
    worker.Enqueue(Snapshot(cw_test::CurrentHome() + "/no/such/folder/x.json", 1, "x"), false);
    worker.WaitUntilIdle();
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_FALSE(sink.results[0]->saved);

    // Once the token is cleared the window counts as gone: the second job may run, but no result
    // may be posted, so the count stays at 1.
    ClearAliveToken(alive);
    worker.Enqueue(Snapshot(cw_test::CurrentHome() + "/y.json", 1, "y"), false);
    worker.WaitUntilIdle();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(sink.results.size(), 1u);
}

// Wires a saver to a real history, with a sink in place of the window and counters in place of the
// title and sidebar.
class SaverTest : public ::testing::Test {
protected:
    ResultSink sink;
    AliveToken alive = MakeAliveToken();
    Registry registry;
    ChatHistory history;
    int titles = 0;
    std::vector<std::string> refreshed;
    wxWindow* const self = reinterpret_cast<wxWindow*>(0x10); // a registry key only
    // Declared last so that it is destroyed first: members go in reverse order, and the saver uses
    // the sink, registry and history above it.
    std::unique_ptr<ConversationSaver> saver;

    void SetUp() override {
        ConversationSaveHooks hooks;
        hooks.history = [this] { return &history; };
        hooks.effectiveModelId = [] { return std::string("model-a"); };
        hooks.modelSelectionForSave = [] { return std::string("model-a"); };
        hooks.updateWindowTitle = [this] { ++titles; };
        hooks.sidebarShown = [] { return true; };
        hooks.refreshSidebar = [this](const std::string& path) { refreshed.push_back(path); };
        saver = std::make_unique<ConversationSaver>(&sink, self, alive, nullptr, registry.openPaths,
                                                    registry.trusted, registry.granted, registry.chosen, hooks);
    }

    // Delivers posted results to the saver, as the window's handler would.
    void DeliverResults() {
        // The order matters: waiting makes sure the write is over and its result posted, and
        // pumping then moves it into the sink. Pumping first could miss a write still in progress.
        saver->Worker().WaitUntilIdle();
        wxTheApp->ProcessPendingEvents();
        for (auto& r : sink.results) {
            wxCommandEvent event(EVT_CONVERSATION_AUTOSAVED, 0);
            // release() gives up the sink's ownership, so clearing the list afterwards does not
            // delete an object the handler has received.
            event.SetClientObject(r.release());
            saver->OnAutosaveResult(event);
        }
        sink.results.clear();
    }

    // Adding a message and marking the history dirty belong together here, since a background save
    // of a clean chat that has a file writes nothing.
    void AddMessage(const std::string& text) {
        history.AddUserMessage(text, "", {});
        history.MarkDirty(true);
    }
};

TEST_F(SaverTest, UntouchedChatLeavesNoFile) {
    // Both kinds of save report success for a chat with no content, yet assign no path and create
    // no file.
    EXPECT_TRUE(saver->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true}));
    EXPECT_TRUE(saver->SaveCurrentConversation({.durable = true}));
    EXPECT_TRUE(history.m_filePath.empty());
    EXPECT_TRUE(fs::is_empty(GetConversationsDir()));
}

TEST_F(SaverTest, BackgroundSaveClearsDirtyOnlyForTheCurrentRevision) {
    history.m_trustAllTools = true;
    // The same folder spelled with and without a trailing slash must end up as one grant.
    history.m_grantedFolders = {"/tmp/granted", "/tmp/granted/"};
    history.m_toolCwd = "/tmp/chosen";
    history.m_toolCwdChosen = true; // by /cd
    AddMessage("one");
    ASSERT_TRUE(saver->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true}));
    const std::string path = history.m_filePath;
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(history.m_dirty); // until the result arrives
    // The registries are filled by the save call itself, before the write is confirmed, and are
    // keyed by the normalized path. Lookups with the raw path could miss.
    EXPECT_EQ(registry.openPaths[self], NormalizePathKey(path));
    EXPECT_EQ(registry.trusted.count(NormalizePathKey(path)), 1u);
    EXPECT_EQ(registry.granted[NormalizePathKey(path)], std::vector<std::string>{"/tmp/granted"});
    EXPECT_EQ(registry.chosen[NormalizePathKey(path)], "/tmp/chosen");

    DeliverResults();
    EXPECT_FALSE(history.m_dirty);
    EXPECT_EQ(refreshed, std::vector<std::string>{path});
    // Reopened in this process, the folder the user chose is the tool folder again.
    ChatHistory reopened;
    std::vector<std::string> models;
    ASSERT_TRUE(reopened.LoadFromFile(path, models));
    // That the folder was chosen by the user does not come back from the file. It is known just to
    // this process, through the chosen map, and RestoreChosenToolCwd has to be called after
    // loading.
    EXPECT_FALSE(reopened.m_toolCwdChosen);
    RestoreChosenToolCwd(registry.chosen, reopened);
    EXPECT_TRUE(reopened.m_toolCwdChosen);
    ConversationWorkFolders folders;
    EXPECT_EQ(folders.ToolCwd(reopened), "/tmp/chosen");

    // A result that arrives after a further edit is stale: the history stays dirty.
    AddMessage("two");
    ASSERT_TRUE(saver->SaveCurrentConversation({.stampUpdatedAt = true}));
    // The queued snapshot holds two messages and the history now three, so clearing the dirty flag
    // on its result would lose track of "three".
    AddMessage("three");
    DeliverResults();
    EXPECT_TRUE(history.m_dirty);

    // A clean conversation with a file: a background save writes nothing.
    ASSERT_TRUE(saver->SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}));
    EXPECT_FALSE(history.m_dirty);
    // With the file gone, a write becomes visible: the background save of the clean chat must not
    // bring it back, while the durable save must, with the three messages.
    fs::remove(path);
    EXPECT_TRUE(saver->SaveCurrentConversation({.stampUpdatedAt = true}));
    saver->Worker().WaitUntilIdle();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(saver->SaveCurrentConversation({.durable = true}));
    std::string title;
    EXPECT_EQ(LoadedMessages(path, title), 3u);
}

// A load or Clear starts the revision again, so a revision alone does not say what a file
// holds: neither the durable save's "already written" nor a late result may take one for it.
TEST_F(SaverTest, AReopenedChatIsNotTakenForItsEarlierWrite) {
    AddMessage("one");
    ASSERT_TRUE(saver->SaveCurrentConversation({.stampUpdatedAt = true}));
    // The wait puts the file on disk so that it can be loaded, but without pumping the result
    // stays pending until after the reload.
    saver->Worker().WaitUntilIdle(); // written; its result not delivered yet
    const std::string path = history.m_filePath;
    std::vector<std::string> models;
    ASSERT_TRUE(history.LoadFromFile(path, models));
    AddMessage("two");
    DeliverResults(); // the write of "one" reports back after the reload
    EXPECT_TRUE(history.m_dirty) << "the earlier write marked the reopened chat saved";
    ASSERT_TRUE(saver->SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}));
    EXPECT_FALSE(history.m_dirty);
    std::string title;
    // One message came from the file and one was added after loading. A count of 1 would mean the
    // durable save was skipped as already written.
    EXPECT_EQ(LoadedMessages(path, title), 2u);

    // Cleared and filled again under the same path: the same.
    history.Clear();
    // The path is set again after Clear so that the new content goes to the same file, which must
    // then hold "three" alone.
    history.m_filePath = path;
    history.m_modelSelection = "model-a";
    AddMessage("three");
    ASSERT_TRUE(saver->SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}));
    EXPECT_EQ(LoadedMessages(path, title), 1u);
}

TEST_F(SaverTest, FailedDurableSaveKeepsTheChatDirty) {
    AddMessage("one");
    // A path set beforehand is kept, and its parent folder does not exist, so the write cannot
    // succeed.
    history.m_filePath = cw_test::CurrentHome() + "/missing/folder/chat_x.json";
    EXPECT_FALSE(saver->SaveCurrentConversation({.durable = true}));
    EXPECT_TRUE(history.m_dirty);
    EXPECT_TRUE(saver->IsUnsaved());
    EXPECT_EQ(titles, 1); // the title says the chat is not saved
}

TEST_F(SaverTest, DurableSaveWhoseFolderSyncFailsCountsAsSaved) {
    cw_test::LogCapture log;
    ConversationSaveHooks hooks;
    hooks.history = [this] { return &history; };
    // Replaces the fixture's saver with one that logs. Hooks other than history are left unset, so
    // a save has to work without them.
    saver = std::make_unique<ConversationSaver>(&sink, self, alive, log.Logger(), registry.openPaths,
                                                registry.trusted, registry.granted, registry.chosen, hooks);
    AddMessage("one");
    // The flag is set just around the call, because it is global and would affect later tests. The
    // file's own sync still succeeds, so its content is complete and a failed folder sync earns a
    // warning, not a failure.
    g_failFolderSync = true;
    const bool saved = saver->SaveCurrentConversation({.durable = true});
    g_failFolderSync = false;
    EXPECT_TRUE(saved) << log.Joined();
    EXPECT_FALSE(history.m_dirty);
    std::string title;
    EXPECT_EQ(LoadedMessages(history.m_filePath, title), 1u);
    EXPECT_TRUE(log.Has("W Conversation saved, but its folder could not be synced: " + history.m_filePath))
        << log.Joined();
    EXPECT_FALSE(log.Has("Durable conversation save failed"));
}

TEST(ConversationRegistry, OtherWindowAndGrants) {
    std::map<wxWindow*, std::string> open;
    auto* a = reinterpret_cast<wxWindow*>(0x10);
    auto* b = reinterpret_cast<wxWindow*>(0x20);
    RememberPathKey(open, a, "/data/c/chat_1.json");
    RememberPathKey(open, b, "/data/c/chat_2.json");
    // Paths are compared after normalizing, so "c/../c" still finds window b. The asking window is
    // left out of the search, case matters, and an empty path matches nothing.
    EXPECT_EQ(FindOtherWindowWithConversation(open, "/data/c/../c/chat_2.json", a), b);
    EXPECT_EQ(FindOtherWindowWithConversation(open, "/data/c/chat_2.json", b), nullptr);
    EXPECT_EQ(FindOtherWindowWithConversation(open, "/data/c/CHAT_2.json", a), nullptr);
    EXPECT_EQ(FindOtherWindowWithConversation(open, "", a), nullptr);

    std::map<std::string, std::vector<std::string>> granted;
    // A grant without a conversation or without a folder is ignored and must not even create an
    // empty map entry.
    RememberGrantedFolder(granted, "", "/x");
    RememberGrantedFolder(granted, "/c.json", "");
    EXPECT_TRUE(granted.empty());
    RememberGrantedFolder(granted, "/c.json", "/x/y");
    // "/x/./y/" normalizes to the stored "/x/y" and is not added twice, while "/x/Y" differs in
    // case and counts as another folder.
    RememberGrantedFolder(granted, "/c.json", "/x/./y/");
    RememberGrantedFolder(granted, "/c.json", "/x/Y");
    EXPECT_EQ(granted["/c.json"], (std::vector<std::string>{"/x/y", "/x/Y"}));
}

// kill -9 during background saves of a growing conversation: every file left behind parses
// and holds a prefix of the messages. CW_AUTOSAVE_KILL_TRIALS sets the number of trials
// and CW_AUTOSAVE_KILL_HELPER another helper binary.
TEST(AutosaveKill, EveryFileLeftIsAWholePrefix) {
    int trials = 25;
    // atoi gives 0 for text that is not a number, and max turns that into one trial, so the test
    // cannot pass without running.
    if (const char* env = std::getenv("CW_AUTOSAVE_KILL_TRIALS"))
        trials = std::max(1, std::atoi(env));
    // The fixed seed repeats the same series of delays on each run, though where a kill lands
    // still depends on timing.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 30000);
    std::string helper = CW_AUTOSAVE_KILL_HELPER;
    if (const char* env = std::getenv("CW_AUTOSAVE_KILL_HELPER"))
        helper = env;
    int lost = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const std::string path = GetConversationsDir() + "/chat_kill" + std::to_string(trial) + ".json";
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The helper's standard output becomes the write end of the pipe, which is how its "ready"
        // line reaches the test.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(path.c_str()),
                                   nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        char ready[8] = {};
        // Blocks until the helper has finished its first save. The parent closed its own write
        // end, so a helper that dies early ends the read with 0 and fails the assertion instead of
        // hanging.
        ASSERT_GT(::read(pipeFds[0], ready, sizeof ready), 0);
        ::close(pipeFds[0]);
        // Waits 0 to 30 ms, so that kills land at different points of the later saves.
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        // Waiting for the child reaps it and makes sure it can no longer touch the file when the
        // file is loaded below.
        int status = 0;
        ::waitpid(pid, &status, 0);

        ChatHistory h;
        std::vector<std::string> models;
        // The first save was complete before the kill, so a file that is missing, unreadable or
        // without messages counts as lost.
        if (!h.LoadFromFile(path, models) || h.m_messages.empty()) {
            ++lost;
            ADD_FAILURE() << "trial " << trial << ": file does not load";
            continue;
        }
        for (size_t i = 0; i < h.m_messages.size(); ++i) {
            // The space after the number is needed: without it "m1" would also match a message
            // starting with "m10".
            std::string expected = "m" + std::to_string(i) + " ";
            std::string content = h.m_messages[i]->getValue<std::string>("content");
            if (content.rfind(expected, 0) != 0) {
                ++lost;
                ADD_FAILURE() << "trial " << trial << ": message " << i << " is " << content.substr(0, 12);
                // Stopping at the first wrong message counts a trial at most once, which keeps the
                // total comparable to the number of trials.
                break;
            }
        }
    }
    EXPECT_EQ(lost, 0) << "of " << trials << " trials";
}

} // namespace
