// A FIFO (or any file that is no regular file) where the program reads the user's folders:
// project.json, PROJECT.md, SKILL.md, a note, REMINDERS.json, a conversation file and its
// title sidecar. Opening a FIFO for reading waits for a writer, so a reader that does not
// refuse it hangs the window; every road here must answer at once.
#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "projects/project_manager.h"
#include "projects/project_prompt_context.h"
#include "sidebar/conversation_scan.h"
#include "support/file_text.h"
#include "tools/web/reminder_store.h"
#include "tools/web/user_notes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

class UserFolderFifoTest : public ::testing::Test {
protected:
    void MakeFifo(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        m_fifos.push_back(path);
    }
    // Runs step on a thread; true when it returned within 5 s. A step stuck on a FIFO is
    // released (a writer opens and closes each FIFO) so the test ends either way.
    bool AnsweredAtOnce(const std::function<void()>& step) {
        std::packaged_task<void()> task(step);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool answered = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            for (const std::string& fifo : m_fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        runner.join();
        return answered;
    }

    std::vector<std::string> m_fifos;
};

TEST_F(UserFolderFifoTest, ProjectsSkillsAndNotes) {
    ProjectInfo good;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Good", good, error)) << error;
    const std::string fifoProject = ProjectManager::GetProjectsFolder() + "/Piped";
    MakeFifo(fifoProject + "/project.json");
    MakeFifo(fifoProject + "/PROJECT.md");
    ProjectWorkflowInfo skill;
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, "Report",
                                                       false, skill, nullptr, error))
        << error;
    MakeFifo(ProjectManager::GetSkillsFolder() + "/piped/SKILL.md");
    MakeFifo(GetNotesFolder() + "/piped.md");

    std::vector<ProjectInfo> projects;
    ASSERT_TRUE(AnsweredAtOnce([&] { projects = ProjectManager::ListProjects(); }));
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].name, "Good");

    // The prompt block of a chat attached to the project whose contract is a FIFO, with
    // the Skills and the notes index.
    ChatHistory history;
    history.m_projectId = "piped";
    history.m_projectName = "Piped";
    history.m_projectRoot = fifoProject;
    fs::create_directories(fifoProject + "/Sources");
    ChatHistory* slot = &history;
    ProjectPromptContext context(&slot);
    std::string block;
    ASSERT_TRUE(AnsweredAtOnce([&] { block = context.GetPromptBlock(); }));
    EXPECT_NE(block.find("report"), std::string::npos) << block;
    std::string contract, note;
    ASSERT_TRUE(AnsweredAtOnce([&] { ProjectManager::ReadProjectContract(fifoProject, contract, note); }));
    EXPECT_TRUE(contract.empty());
    EXPECT_FALSE(note.empty());
    std::string bytes;
    ASSERT_TRUE(
        AnsweredAtOnce([&] { EXPECT_FALSE(ReadFileBytes(GetNotesFolder() + "/piped.md", bytes, 0)); }));
    ASSERT_TRUE(AnsweredAtOnce([&] { EXPECT_EQ(ReadNoteDescription(GetNotesFolder() + "/piped.md"), ""); }));
}

TEST_F(UserFolderFifoTest, RemindersAndConversations) {
    MakeFifo(GetRemindersFilePath());
    GetReminderStore().ResetForTesting();
    ToolRunOutput listed;
    ASSERT_TRUE(AnsweredAtOnce([&] { listed = GetReminderStore().List(); }));
    EXPECT_FALSE(listed.error.empty()) << listed.output;
    GetReminderStore().ResetForTesting();

    const std::string folder = GetConversationsDir();
    fs::create_directories(folder);
    Spit(folder + "/chat_ok.json", "{\n  \"title\": \"Fine\",\n  \"messages\": []\n}\n");
    MakeFifo(folder + "/chat_piped.json");
    ConversationMetadataScanner scanner;
    std::vector<ConversationEntry> entries;
    ASSERT_TRUE(AnsweredAtOnce([&] { entries = scanner.Scan(folder); }));
    ASSERT_EQ(entries.size(), 1u) << "a FIFO is no conversation file";
    EXPECT_EQ(entries[0].title, "Fine");
    ConversationEntry head;
    ASSERT_TRUE(AnsweredAtOnce([&] { ReadConversationHead(folder + "/chat_piped.json", head); }));
    EXPECT_TRUE(head.title.empty());

    ChatHistory history;
    std::vector<std::string> models;
    ASSERT_TRUE(
        AnsweredAtOnce([&] { EXPECT_FALSE(history.LoadFromFile(folder + "/chat_piped.json", models)); }));
}

} // namespace
