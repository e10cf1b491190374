// Skill folder names, contract paths and the contract check.
#include "projects/skill_folders.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ASCII letters are lowered, each run of other bytes becomes one dash, and dashes at the ends are
// dropped. If nothing remains, the slug is "skill".
TEST(SkillNames, Slug) {
    const std::string x63(63, 'x');
    // The literals are split because a hex escape would swallow a following b or e as more digits.
    // In the last case the full slug would have 65 characters; cutting at 64 leaves a final dash,
    // which goes too, giving 63.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My CSV Report!", "my-csv-report"},
        {"\xC3\x9C"
         "berblick",
         "berblick"},
        {"---", "skill"},
        {"", "skill"},
        {"a  b", "a-b"},
        {"Stra\xC3\x9F"
         "e",
         "stra-e"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {x63 + std::string(" y"), x63},
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(MakeSkillSlug(name), slug) << name;
}

// The flag picks the suffix style, "-2" or " (2)", and numbering starts at 2.
TEST(SkillNames, UniqueChild) {
    const std::string parent = GetUserRoot() + "/Skills";
    fs::create_directories(parent);
    EXPECT_EQ(UniqueChildName(parent, "report", true), "report");
    cw_test::Spit(parent + "/report", "a file counts as taken");
    EXPECT_EQ(UniqueChildName(parent, "report", true), "report-2");
    EXPECT_EQ(UniqueChildName(parent, "report", false), "report (2)");
    fs::create_directories(parent + "/report-2");
    // The target does not exist, so a test that follows links would call this name free.
    fs::create_symlink(parent + "/nowhere", parent + "/report-3");
    EXPECT_EQ(UniqueChildName(parent, "report", true), "report-4") << "a dangling link is taken too";
}

// An empty segment before the file name gives no folder name, and therefore no helper path:
// "/a//SKILL.md" does not fall back to "a".
TEST(SkillPaths, ContractFolders) {
    struct Case {
        const char* path;
        const char* folder;
        const char* helper;
    };
    for (const Case& c : std::vector<Case>{
             {"/home/u/Coralwing/Skills/csv-report/SKILL.md", "csv-report",
              "/home/u/Coralwing/Skills/csv-report/scripts/csv-report.py"},
             {"csv-report/SKILL.md", "csv-report", "csv-report/scripts/csv-report.py"},
             {"SKILL.md", "", ""},
             {"/SKILL.md", "", ""},
             {"/a//SKILL.md", "", ""},
             {"", "", ""},
         }) {
        EXPECT_EQ(SkillFolderNameFromPath(c.path), c.folder) << c.path;
        EXPECT_EQ(SkillHelperScriptPath(c.path), c.helper) << c.path;
    }
}

TEST(SkillContracts, LooksLikeAContract) {
    // Reversed sections and a heading in capitals show that neither order nor case matters.
    const std::string contract =
        "# T\n## Output Expectations\n## STEPS\n## Inputs to Ask For\n## Trigger Phrases\n";
    EXPECT_TRUE(LooksLikeSkillContract(contract));
    EXPECT_FALSE(LooksLikeSkillContract("# T\n## Trigger Phrases\n## Inputs to Ask For\n## Steps\n"));
    EXPECT_FALSE(LooksLikeSkillContract(""));
}

TEST(SkillContracts, WriteCreatesFolders) {
    const std::string path = GetUserRoot() + "/Skills/new/deep/SKILL.md";
    EXPECT_TRUE(WriteFileCreatingFolders(path, "abc"));
    EXPECT_EQ(cw_test::Slurp(path), "abc");
    // The second text is shorter, so leftovers of "abc" would show if the file were not truncated.
    EXPECT_TRUE(WriteFileCreatingFolders(path, "x"));
    EXPECT_EQ(cw_test::Slurp(path), "x");
    EXPECT_FALSE(WriteFileCreatingFolders("", "x"));
    EXPECT_FALSE(WriteFileCreatingFolders(GetUserRoot() + "/Skills/new", "x"))
        << "a folder is not overwritten";
}

} // namespace
