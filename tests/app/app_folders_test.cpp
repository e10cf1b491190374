#include "app/app_folders.h"

#include "platform/folders.h"
#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Home() { return cw_test::CurrentHome(); }
std::string DataHome() { return std::getenv("XDG_DATA_HOME"); }

void WriteSetting(const char* key, const std::string& value) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write(key, wxString::FromUTF8(value));
    ASSERT_TRUE(config.Flush());
}

} // namespace

TEST(AppFolders, PathsOfBothTrees) {
    const std::string data = DataHome() + "/Coralwing";
    EXPECT_EQ(GetDataDir(), data);
    EXPECT_EQ(GetDefaultModelsFolder(), data + "/models");
    EXPECT_EQ(GetLogsFolder(), data + "/logs");
    EXPECT_EQ(GetCacheFolder(), data + "/cache");
    EXPECT_EQ(GetKvSlotsFolder(), data + "/cache/kvslots");
    EXPECT_EQ(GetUserRoot(), Home() + "/Coralwing");
    EXPECT_EQ(GetDefaultWorkspaceFolder(), Home() + "/Coralwing/Shared/Workspace");
    EXPECT_EQ(GetEffectiveWorkspaceFolder(), GetDefaultWorkspaceFolder());
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(GetUserRoot())); // computing a path creates nothing
    EXPECT_EQ(JoinWxPathUtf8(wxString::FromUTF8("/a/"), "b"), "/a//b");

    // Without XDG_DATA_HOME (or with a relative one) the XDG default applies.
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(GetDataDir(), Home() + "/.local/share/Coralwing");
    // An empty HOME falls back to the account's home folder, never to "/".
    setenv("HOME", "", 1);
    EXPECT_EQ(GetUserRoot(), cw_platform::AccountHomeFolder() + "/Coralwing");
}

TEST(AppFolders, EnsureCreatesTheTreesWithPrivateTops) {
    EnsureAppFolders();
    const std::string data = GetDataDir();
    for (const char* sub : {"", "/models", "/logs", "/config", "/conversations", "/cache", "/cache/kvslots"})
        EXPECT_TRUE(fs::is_directory(data + sub)) << sub;
    EXPECT_TRUE(fs::is_directory(GetDefaultWorkspaceFolder()));
    EXPECT_EQ(cw_test::ModeOf(data), 0700u);
    EXPECT_EQ(cw_test::ModeOf(GetUserRoot()), 0700u);
    EXPECT_FALSE(fs::exists(GetUserRoot() + "/Shared/Documents")); // only the workspace is made
}

TEST(AppFolders, ALooseDataFolderMadeBeforehandIsMadePrivateAtStart) {
    const std::string data = GetDataDir();
    fs::create_directories(data + "/logs");
    ::chmod(data.c_str(), 0755);
    EnsureAppFolders();
    EXPECT_EQ(cw_test::ModeOf(data), 0700u);
    // A link in the data folder's place is never followed to change another folder.
    const std::string elsewhere = Home() + "/elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::rename(data, Home() + "/old-data");
    fs::create_directory_symlink(elsewhere, data);
    EnsureAppFolders();
    EXPECT_EQ(cw_test::ModeOf(elsewhere), 0755u);
}

TEST(AppFolders, LegacyWorkFoldersMoveIntoSharedWithoutOverwriting) {
    const std::string root = GetUserRoot();
    fs::create_directories(root + "/Documents");
    std::ofstream(root + "/Documents/old.txt") << "old";
    fs::create_directories(root + "/Scripts");
    std::ofstream(root + "/Scripts/a.ps1") << "legacy";
    fs::create_directories(root + "/Shared/Scripts");
    std::ofstream(root + "/Shared/Scripts/a.ps1") << "current";
    fs::create_directories(root + "/Downloads");
    fs::create_directories(root + "/Web Pages");

    EnsureAppFolders();

    EXPECT_EQ(cw_test::Slurp(root + "/Shared/Documents/old.txt"), "old");
    EXPECT_FALSE(fs::exists(root + "/Documents"));
    EXPECT_EQ(cw_test::Slurp(root + "/Shared/Scripts/a.ps1"), "current");
    EXPECT_EQ(cw_test::Slurp(root + "/Scripts/a.ps1"), "legacy"); // left where it was
    EXPECT_TRUE(fs::is_directory(root + "/Shared/Web Pages"));
    EXPECT_FALSE(fs::exists(root + "/Downloads")); // empty: removed

    fs::create_directories(root + "/Downloads");
    std::ofstream(root + "/Downloads/keep.bin") << "x";
    MigrateLegacySharedFolders();
    EXPECT_TRUE(fs::exists(root + "/Downloads/keep.bin"));
}

TEST(AppFolders, WorkspaceOverrideSkipsTheLegacyMove) {
    const std::string root = GetUserRoot();
    fs::create_directories(root + "/Documents");
    const std::string over = Home() + "/elsewhere/ws";
    WriteSetting("WorkspaceFolderOverride", over);

    EXPECT_EQ(GetEffectiveWorkspaceFolder(), over);
    EnsureAppFolders();
    EXPECT_TRUE(fs::is_directory(over));
    EXPECT_TRUE(fs::is_directory(root + "/Documents"));
    EXPECT_FALSE(fs::exists(root + "/Shared"));
}

TEST(AppFolders, ModelsFolderOverrideIsStoredAndCreated) {
    EXPECT_EQ(ReadModelsFolderOverride(), "");
    const std::string models = Home() + "/My Models $HOME";
    WriteModelsFolderOverride(models);
    EXPECT_EQ(ReadModelsFolderOverride(), models); // "$HOME" kept verbatim
    EnsureAppFolders();
    EXPECT_TRUE(fs::is_directory(models));
    EXPECT_FALSE(fs::exists(GetDefaultModelsFolder()));
}

TEST(SettingsConfig, OneSharedObjectKeepsEveryWriter) {
    {
        SettingsConfig a = OpenSettingsConfig();
        a->Write("First", 1L);
        // A nested open on the same thread shares the object instead of deadlocking.
        SettingsConfig b = OpenSettingsConfig();
        EXPECT_EQ(&*a, &*b);
        b->Write("Second", 2L);
        EXPECT_TRUE(b.Flush());
    }
    WriteSetting("Third", "3");
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Coralwing.conf";
    const std::string text = cw_test::Slurp(file);
    EXPECT_NE(text.find("First=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Second=2"), std::string::npos);
    EXPECT_NE(text.find("Third=3"), std::string::npos);

    // A settings folder that does not exist yet is made, privately.
    const std::string fresh = Home() + "/newcfg";
    setenv("XDG_CONFIG_HOME", fresh.c_str(), 1);
    WriteSetting("Key", "v");
    EXPECT_NE(cw_test::Slurp(fresh + "/Coralwing.conf").find("Key=v"), std::string::npos);
    EXPECT_EQ(cw_test::ModeOf(fresh), 0700u);
    CloseSettingsConfig();
}

// A save killed mid-way leaves its temporary beside the settings file; the next load removes
// it, but never the temporary of a save that still runs, nor a file of another name.
TEST(SettingsConfig, TheNextLoadRemovesTemporariesOfKilledSaves) {
    CloseSettingsConfig();
    const std::string folder = fs::path(GetSettingsFilePath()).parent_path().string();
    fs::create_directories(folder);
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string orphan = folder + "/.coralwing-" + std::to_string(dead) + "-81234-0.tmp";
    const std::string running = folder + "/.coralwing-" + std::to_string(getpid()) + "-81234-0.tmp";
    const std::string unlike = folder + "/.coralwing-notes.tmp";
    for (const std::string& path : {orphan, running, unlike}) cw_test::Spit(path, "half a save");
    { SettingsConfig config = OpenSettingsConfig(); }
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unlike));
    CloseSettingsConfig();
    fs::remove(running);
}
