#include "app/app_context.h"

#include "app/post_event.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

TEST(AppShutdown, DrainWaitsForWorkAndWarnsAboutWhatRemains) {
    cw_test::LogCapture log;
    EXPECT_EQ(DrainBackgroundWork(std::chrono::milliseconds(50), log.Logger()), 0);
    EXPECT_TRUE(log.Lines().empty());

    InFlightWorkGuard quick = InFlightWorkRegistry::Instance().Take();
    std::thread finisher([g = std::move(quick)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g.Release();
    });
    EXPECT_EQ(DrainBackgroundWork(std::chrono::seconds(3), log.Logger()), 0);
    finisher.join();
    EXPECT_TRUE(log.Lines().empty());

    InFlightWorkGuard stuck = InFlightWorkRegistry::Instance().Take();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DrainBackgroundWork(std::chrono::milliseconds(200), log.Logger()), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_TRUE(log.Has("W Exit: 1 background thread(s) still running after 3 s drain."));
}

TEST(AppShutdown, UpdateLeftoversGoButTheInstallerLogStays) {
    // The temporary folder of this test only.
    const std::string tmp = std::string(std::getenv("HOME")) + "/tmp";
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string folder = UpdateFolderPath();
    ASSERT_EQ(folder, tmp + "/Coralwing_Update");
    std::filesystem::create_directories(folder + "/empty");
    std::filesystem::create_directories(folder + "/full");
    for (const char* name : {"install.log", "setup-1.exe", "setup-2.exe.part", "full/x"}) std::ofstream(folder + "/" + name) << "x";
    CleanupUpdateFolder();
    EXPECT_TRUE(std::filesystem::exists(folder + "/install.log"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/setup-1.exe"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/setup-2.exe.part"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/empty"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/full/x")) << "a non-empty folder stays";

    // A link in the shared temporary folder is never followed.
    std::filesystem::remove_all(folder);
    const std::string elsewhere = tmp + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere + "/keep.txt") << "x";
    std::filesystem::create_directory_symlink(elsewhere, folder);
    CleanupUpdateFolder();
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/keep.txt"));
    unsetenv("TMPDIR");
}
