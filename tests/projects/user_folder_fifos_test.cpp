// A FIFO (or any file that is no regular file) where the program reads the user's folders:
// project.json, PROJECT.md, SKILL.md, a note, REMINDERS.json, a conversation file and its
// title sidecar, a Skill being exported, a file card's Save As, the statistics files, a
// helper's output and the files picked as attachments. Opening a FIFO for reading waits for a
// writer, so a reader that does not refuse it hangs the window; every road here must answer
// at once.
#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "agent/tool_call_guards.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/stats_files.h"
#include "projects/project_manager.h"
#include "projects/project_prompt_context.h"
#include "sidebar/conversation_scan.h"
#include "support/fifo_trap.h"
#include "support/file_text.h"
#include "tools/web/reminder_store.h"
#include "transcript/file_card.h"
#include "transcript/pending_attachments.h"
#include "tools/web/user_notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

class UserFolderFifoTest : public ::testing::Test {
protected:
    void MakeFifo(const std::string& path) { m_trap.Make(path); }
    bool AnsweredAtOnce(const std::function<void()>& step) { return m_trap.AnsweredAtOnce(step); }

    cw_test::FifoTrap m_trap;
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

TEST_F(UserFolderFifoTest, ExportSaveAsStatisticsAndHelperOutputs) {
    // A Skill folder with a FIFO beside its contract: exported without it.
    ProjectWorkflowInfo skill;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, "Piped",
                                                       false, skill, nullptr, error))
        << error;
    MakeFifo(ParentDirectory(skill.path) + "/notes.md");
    const std::string zip = GetUserRoot() + "/piped.zip";
    bool exported = false;
    ASSERT_TRUE(AnsweredAtOnce([&] { exported = ProjectManager::ExportSkillToZip(skill.path, zip, error); }));
    EXPECT_TRUE(exported) << error;

    // Save As of a card whose file (a stored conversation names it) is a FIFO.
    const std::string folder = GetUserRoot() + "/Chats/piped";
    PresentedFile card;
    card.name = "report.md";
    card.path = folder + "/report.md";
    MakeFifo(card.path);
    ASSERT_TRUE(AnsweredAtOnce([&] { EXPECT_FALSE(SaveFileCardCopy(card, GetUserRoot() + "/saved.md")); }));
    EXPECT_FALSE(fs::exists(GetUserRoot() + "/saved.md"));

    // The statistics files of a conversation folder, read and appended to.
    MakeFifo(folder + "/turn_stats.tsv");
    MakeFifo(folder + "/ctx_calibration.tsv");
    ChatTurnStats stats;
    stats.totalMs = 12.0;
    std::vector<ChatTurnStats> rows;
    ASSERT_TRUE(AnsweredAtOnce([&] {
        EXPECT_EQ(LastStatsHeaderLine(folder + "/turn_stats.tsv"), "");
        EXPECT_FALSE(ReadTurnStatsFile(folder, rows));
        EXPECT_FALSE(AppendTurnStatsFile(folder, stats, "2026-01-02 03:04:05"));
    }));
    CalibrationInputs inputs;
    inputs.requestBytes = 3000;
    inputs.promptTokens = 1000;
    std::string confirmed;
    ASSERT_TRUE(AnsweredAtOnce(
        [&] { EXPECT_FALSE(AppendCalibrationFile(folder, inputs, "2026-01-02 03:04:05", confirmed)); }));

    // The text a document helper reports as its output.
    std::string text;
    uint64_t size = 0;
    ASSERT_TRUE(AnsweredAtOnce([&] { EXPECT_FALSE(ReadSmallTextFile(folder + "/report.md", text, size)); }));
}

TEST_F(UserFolderFifoTest, PickedFilesThatAreNoRegularFiles) {
    // A FIFO under each name the composer routes, and links to a device that never ends.
    const std::string drops = GetUserRoot() + "/drops";
    std::vector<std::string> special;
    for (const char* name : {"pipe.txt", "pipe.png", "pipe.csv", "pipe.pdf"}) {
        MakeFifo(drops + "/" + name);
        special.push_back(drops + "/" + name);
    }
    for (const char* name : {"zero.txt", "zero.png", "zero.zip"}) {
        fs::create_symlink("/dev/zero", drops + "/" + name);
        special.push_back(drops + "/" + name);
    }
    PendingAttachments pending;
    for (const std::string& path : special) {
        ASSERT_TRUE(AnsweredAtOnce([&] {
            EXPECT_FALSE(pending.AddTextFile(path)) << path;
            EXPECT_FALSE(pending.AddLargeTextAsVariable(path, "")) << path;
            EXPECT_FALSE(pending.AddImageFile(path)) << path;
            EXPECT_EQ(ReadFileAsBase64(path), "") << path;
            EXPECT_FALSE(pending.AddCsv(path, "") || pending.AddPdf(path, "") || pending.AddZip(path, ""))
                << path;
        })) << path;
    }
    EXPECT_TRUE(pending.entries.empty());
}

} // namespace
