// What the project commands say and how menus order projects, and which Skill folder a
// delete may remove.
#include "projects/project_texts.h"
#include "projects/skill_removal.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets only the fields the texts under test need. The name and root path appear literally in the
// expected strings below, so a change here must be repeated there.
ProjectInfo Plan() {
    ProjectInfo p;
    p.id = "plan";
    p.name = "Plan";
    p.root_path = "/home/u/Coralwing/Projects/Plan";
    return p;
}

// The count fields are sources, workflows and scripts, in that order. The attach text leaves
// scripts out: the third case has five and its expected tail does not mention them.
TEST(ProjectTexts, AttachCountsAndContractSentence) {
    struct Case {
        ProjectFileCounts counts;
        bool loaded;
        // The reason why PROJECT.md was not loaded. It is appended after a colon only in the case
        // where loaded is false.
        std::string note;
        std::string tail;
    };
    const std::string dot = " \xC2\xB7 ";
    // One takes the singular, and zero takes the plural like larger numbers, hence "0 sources" and
    // "1 source".
    const std::vector<Case> cases = {
        {{1, 1, 0},
         true,
         "",
         "1 source" + dot + "1 workflow" + dot + "PROJECT.md loaded as the project contract."},
        {{0, 2, 0},
         true,
         "",
         "0 sources" + dot + "2 workflows" + dot + "PROJECT.md loaded as the project contract."},
        {{3, 0, 5},
         false,
         "PROJECT.md is missing.",
         "3 sources" + dot + "0 workflows" + dot +
             "PROJECT.md was not loaded as the project contract: PROJECT.md is missing."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectAttachedText(Plan(), c.counts, c.loaded, c.note),
                  "Attached this chat to project: Plan\n/home/u/Coralwing/Projects/Plan\n\n" + c.tail);
}

// Pins the opening, one hint and the last line rather than the whole text, so the hints in between
// can be reworded without touching this test.
TEST(ProjectTexts, CreatedProjectGuidesTheFirstSteps) {
    const std::string text = ProjectCreatedText(Plan());
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(
        text.rfind("Created project: Plan\n/home/u/Coralwing/Projects/Plan\n\nThis project is empty.", 0),
        0u);
    EXPECT_NE(text.find("To get started:\n  - Tell me what this project is for"), std::string::npos);
    const std::string last = "\n  - Use [ Project \xE2\x96\xBE ] in the project strip to switch or detach.";
    // Must stop the test on failure: with a text shorter than the ending, the subtraction below
    // would wrap around and substr would throw.
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// The first number is the chats moved, the second those left behind. The verb follows the second
// one ("1 chat was", "2 chats were"), and zero moved chats gets its own opening sentence.
TEST(ProjectTexts, MoveSummary) {
    EXPECT_EQ(
        MoveChatsSummaryText(1, 2),
        "Moved 1 chat. 2 chats were already at the destination, unreadable, or open in another window.");
    EXPECT_EQ(MoveChatsSummaryText(3, 1),
              "Moved 3 chats. 1 chat was already at the destination, unreadable, or open in another window.");
    EXPECT_EQ(
        MoveChatsSummaryText(0, 1),
        "No chats were moved. 1 chat was already at the destination, unreadable, or open in another window.");
}

TEST(ProjectTexts, SourcesAndWorkflows) {
    // 2048 bytes are shown as 2.0 KB, since 2048 / 1024 = 2, while sizes below 1024 stay in plain
    // bytes. The "Skipped:" block appears only when the second list has entries, as in the next
    // check.
    EXPECT_EQ(SourcesAddedText("Plan", "/p", {{"a.pdf", "/p/Sources/a.pdf", 2048}}, {}),
              "Added 1 file to project Sources for: Plan\n/p/Sources\n- a.pdf (2.0 KB)");
    EXPECT_EQ(
        SourcesAddedText("Plan", "/p", {{"a", "/p/Sources/a", 5}, {"b", "/p/Sources/b", 7}}, {"/x/c"}),
        "Added 2 files to project Sources for: Plan\n/p/Sources\n- a (5 B)\n- b (7 B)\n\nSkipped:\n- /x/c");

    const std::string workflow =
        "Edit the workflow file to define trigger phrases, required inputs, steps, and output expectations.";
    const std::string script =
        "Edit the Python helper script only for repeatable mechanical work this workflow needs.";
    EXPECT_EQ(WorkflowCreatedText("Plan", "/w/W.md", false, ""),
              "Created project workflow for: Plan\n/w/W.md\n\n" + workflow);
    // Asked for a script but none came back: both closing sentences.
    EXPECT_EQ(WorkflowCreatedText("Plan", "/w/W.md", true, ""),
              "Created project workflow for: Plan\n/w/W.md\n\n" + workflow + "\n" + script);
    // The helper paragraph depends on the script path, the closing script sentence on the request
    // flag. Here both are given, so both appear.
    EXPECT_EQ(
        WorkflowCreatedText("Plan", "/w/W.md", true, "/w/w.py"),
        "Created project workflow for: Plan\n/w/W.md\n\nCreated optional Python helper script:\n/w/w.py\n\n" +
            workflow + "\n" + script);
}

// The first argument says whether there is anything to show; false gives an empty string whatever
// the counts are. Zero workflows are still shown, but the scripts part is dropped at zero, and an
// empty name becomes "(unnamed)".
TEST(ProjectTexts, StripSummary) {
    const std::string dot = " \xC2\xB7 ";
    EXPECT_EQ(ProjectStripSummary(false, "Plan", {1, 0, 0}), "");
    EXPECT_EQ(ProjectStripSummary(true, "Plan", {1, 0, 0}),
              "Project: Plan" + dot + "1 source" + dot + "0 workflows");
    EXPECT_EQ(ProjectStripSummary(true, "", {2, 1, 2}),
              "Project: (unnamed)" + dot + "2 sources" + dot + "1 workflow" + dot + "2 scripts");
}

// Lowered, the names are "beta", "alpha" and "alpha2". "alpha" sorts before "alpha2" because it is
// a prefix of it.
TEST(ProjectTexts, NameOrderLowersOnlyAsciiLetters) {
    std::vector<ProjectInfo> projects(3);
    projects[0].name = "beta";
    projects[1].name = "Alpha";
    projects[2].name = "alpha2";
    std::sort(projects.begin(), projects.end(), ProjectNameLess);
    EXPECT_EQ(projects[0].name, "Alpha");
    EXPECT_EQ(projects[1].name, "alpha2");
    EXPECT_EQ(projects[2].name, "beta");
}

// The first name is the one the Skill brings along, the second the one it will get. The renaming
// sentence appears only when the second is filled in and differs.
TEST(ProjectTexts, SkillImportQuestion) {
    const std::string tail =
        "\nIt will be copied into your Coralwing Skills folder and offered to the model like any "
        "other Skill. Helper scripts still run under the normal approval rules.";
    // 1023 is the largest size still shown in bytes; the 1024 in the next check already reads 1.0
    // KB.
    EXPECT_EQ(
        SkillImportQuestionText("notes", "notes", "Keeps notes.", 2, 1023),
        "Import this Skill into Coralwing?\n\nName: notes\nDescription: Keeps notes.\nFiles: 2 (1023 B)\n" +
            tail);
    EXPECT_EQ(
        SkillImportQuestionText("notes", "notes-2", "", 1, 1024),
        "Import this Skill into Coralwing?\n\nName: notes\nDescription: (none in SKILL.md; a starter one "
        "will be "
        "added)\nFiles: 1 (1.0 KB)\n\nA Skill named notes already exists, so this one will be imported as "
        "notes-2.\n" +
            tail);
    // An empty second name must not count as a renaming, so the closing paragraph follows the file
    // line directly. 1048576 is 1024 * 1024, the first size shown in MB.
    EXPECT_NE(SkillImportQuestionText("a", "", "d", 1, 1048576).find("Files: 1 (1.0 MB)\n\nIt will"),
              std::string::npos);
}

// Deleting needs a contract that exists, is named SKILL.md and whose resolved folder lies below
// the Skills root. The cases break one of these at a time, so each error text points to its own
// check.
TEST(SkillRemoval, OnlyARealFolderInsideTheSkillsRoot) {
    const std::string root = GetUserRoot() + "/Skills";
    const std::string outside = GetUserRoot() + "/Elsewhere/Evil";
    fs::create_directories(root + "/Good");
    fs::create_directories(outside);
    cw_test::Spit(root + "/Good/SKILL.md", "---\nname: Good\n---\n");
    cw_test::Spit(outside + "/SKILL.md", "x");
    // As text this path lies inside the root, but it resolves to Elsewhere/Evil. A plain prefix
    // comparison would accept it and hand out a folder outside Skills.
    fs::create_directory_symlink(outside, root + "/Linked");
    cw_test::Spit(root + "/Good/notes.md", "x");

    struct Case {
        std::string contract;
        std::string error;
    };
    // Gone/SKILL.md and the root's own SKILL.md do not exist yet, so both fail as missing. The
    // last path climbs from Good past the root to Elsewhere/Evil, where a SKILL.md does exist, so
    // it is refused for its location.
    const std::vector<Case> cases = {
        {root + "/Linked/SKILL.md", "Refusing to delete a path outside the Coralwing Skills folder."},
        {root + "/Good/notes.md", "This Skill has an unexpected path and was not deleted."},
        {root + "/Gone/SKILL.md", "Could not find the selected Skill contract on disk."},
        {root + "/SKILL.md", "Could not find the selected Skill contract on disk."},
        {root + "/Good/../Good/../../Elsewhere/Evil/SKILL.md",
         "Refusing to delete a path outside the Coralwing Skills folder."},
    };
    for (const Case& c : cases) {
        std::string folder, error;
        EXPECT_FALSE(ResolveSkillFolderForDelete(c.contract, root, folder, error)) << c.contract;
        EXPECT_EQ(error, c.error) << c.contract;
        // A refused path must leave the folder empty, so a caller that missed the return value
        // would have no path to delete.
        EXPECT_TRUE(folder.empty());
    }
    std::string folder, error;
    ASSERT_TRUE(ResolveSkillFolderForDelete(root + "/Good/SKILL.md", root, folder, error)) << error;
    // The result is the canonical path. Comparing with the plain string would fail wherever the
    // temporary root is itself reached through a link.
    EXPECT_EQ(folder, fs::canonical(root + "/Good").string());
    // A contract directly in the root would make the root itself the folder.
    cw_test::Spit(root + "/SKILL.md", "x");
    // The same path failed as missing in the table above. Now that the file exists, only the
    // location check can refuse it.
    EXPECT_FALSE(ResolveSkillFolderForDelete(root + "/SKILL.md", root, folder, error));
    EXPECT_EQ(error, "Refusing to delete a path outside the Coralwing Skills folder.");
}

} // namespace
