// A link planted where a writer of the user's folders puts a file, or as the folder it writes
// in (the lane): project and Skill files, Sources copies, inline file cards, attached images,
// captured tool output and the statistics files. Each writer replaces a link at the name or
// refuses, and never writes where a link leads.
#include "app/app_folders.h"
#include "app/text_utils.h"
#include "mainwindow/stats_files.h"
#include "projects/project_manager.h"
#include "projects/skill_folders.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tools/process/large_output.h"
#include "tools/project_files.h"
#include "transcript/file_card.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

class UserFolderLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_outside = cw_test::CurrentHome() + "/outside";
        fs::create_directories(m_outside);
        Spit(m_outside + "/victim.txt", "the user's own file\n");
        m_before = Snapshot();
    }
    // What lies in the decoy folder, name by name.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(m_outside))
            out[entry.path().string()] = entry.is_regular_file() ? Slurp(entry.path().string()) : "<folder>";
        return out;
    }
    ::testing::AssertionResult NothingChangedOutside() const {
        if (Snapshot() == m_before)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the decoy folder changed";
    }
    std::string Victim() const { return m_outside + "/victim.txt"; }
    // A fresh folder path whose place a link to the decoy folder takes.
    std::string LinkedLane(const std::string& path) const {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_directory_symlink(m_outside, path);
        return path;
    }

    std::string m_outside;
    std::map<std::string, std::string> m_before;
};

TEST_F(UserFolderLinkTest, ProjectAndSkillFiles) {
    ProjectWorkflowInfo skill;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, "Report",
                                                       false, skill, nullptr, error))
        << error;
    // A link at the contract's name is replaced by the new text.
    fs::remove(skill.path);
    fs::create_symlink(Victim(), skill.path);
    EXPECT_TRUE(cw_projects::WriteWholeFile(skill.path, "# Report\n"));
    EXPECT_FALSE(fs::is_symlink(skill.path));
    EXPECT_EQ(Slurp(skill.path), "# Report\n");
    // A folder that is a link is refused, with or without creating folders on the way.
    const std::string scripts = LinkedLane(ParentDirectory(skill.path) + "/scripts");
    EXPECT_FALSE(cw_projects::WriteWholeFile(scripts + "/report.py", "print(1)\n"));
    EXPECT_FALSE(WriteFileCreatingFolders(scripts + "/report.py", "print(1)\n"));

    // A project whose Sources folder leads elsewhere takes no copy.
    ProjectInfo project;
    ASSERT_TRUE(ProjectManager::CreateProject("Plan", project, error)) << error;
    fs::remove(project.root_path + "/Sources");
    LinkedLane(project.root_path + "/Sources");
    const std::string source = cw_test::CurrentHome() + "/report.pdf";
    Spit(source, "%PDF-1.4");
    std::vector<ProjectWorkflowInfo> copied;
    std::vector<std::string> skipped;
    EXPECT_FALSE(ProjectManager::AddSourceFiles(project.root_path, {source}, copied, skipped, error));
    EXPECT_EQ(error, "Could not create the project Sources folder.");
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(NothingChangedOutside());
}

TEST_F(UserFolderLinkTest, ConversationLanes) {
    const std::string conversation = GetUserRoot() + "/Chats/2026-01-02_abcdef12";
    fs::create_directories(conversation + "/Workspace");

    // Inline file cards: a link at the next name is passed over, a linked folder refused.
    ArtifactsTarget cards{conversation + "/artifacts", 4, 0};
    fs::create_directories(cards.folder);
    fs::create_symlink(Victim(), cards.folder + "/4_0_n.txt");
    EXPECT_EQ(WriteArtifactFile(cards, "n.txt", "one"), cards.folder + "/4_1_n.txt");
    EXPECT_EQ(Slurp(cards.folder + "/4_1_n.txt"), "one");
    ArtifactsTarget linkedCards{LinkedLane(conversation + "/artifacts2"), 4, 0};
    EXPECT_EQ(WriteArtifactFile(linkedCards, "n.txt", "two"), "");

    // Attached images.
    PendingAttachments pending;
    ASSERT_TRUE(pending.AddClipboardImage("YWFh", "a.png"));
    std::vector<AttachmentInfo> infos = pending.BuildAttachmentInfos();
    EXPECT_FALSE(pending.SaveImagesToDisk(LinkedLane(conversation + "/attachments"), "attachments", 2, infos));
    EXPECT_EQ(infos[0].storage_path, "");

    // Captured tool output stays inline.
    LinkedLane(conversation + "/ToolOutputs");
    std::vector<PresentedFile> outputs;
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "line " + std::to_string(i) + "\n";
    const std::string inlineText = text;
    CaptureLargeStreamOutput(outputs, text, conversation + "/Workspace", "ls", "stdout", false);
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(text, inlineText);

    // Statistics rows: a link at the file's name, then the conversation folder itself a link.
    ChatTurnStats stats;
    stats.totalMs = 12.0;
    fs::create_symlink(Victim(), conversation + "/turn_stats.tsv");
    EXPECT_FALSE(AppendTurnStatsFile(conversation, stats, "2026-01-02 03:04:05"));
    EXPECT_FALSE(AppendTurnStatsFile(LinkedLane(conversation + "-linked"), stats, "2026-01-02 03:04:05"));
    EXPECT_TRUE(NothingChangedOutside());
}

} // namespace
