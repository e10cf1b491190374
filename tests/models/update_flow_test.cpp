#include "models/update_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(UpdateFlowTexts, ProgressOfaKnownAndAnUnknownLength) {
    int percent = 0;
    EXPECT_EQ(cw_update::DownloadProgressText("1.4.0", 3 * 1048576, 12 * 1048576, percent),
              "Downloading v1.4.0...  25%  (3 MB of 12 MB)");
    EXPECT_EQ(percent, 25);
    EXPECT_EQ(cw_update::DownloadProgressText("v2", 5767168, 0, percent), "Downloading vv2...  6 MB");
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(cw_update::FormatMegabytes(0), "0 MB");
    EXPECT_EQ(cw_update::FormatMegabytes(1572864), "2 MB");
}

TEST(UpdateFlowTexts, TheInAppInstallNeedsAnAllowedAddressAndAFullDigest) {
    UpdateChecker::UpdateInfo info;
    info.installerUrl = "https://downloads.coralwing.app/setup";
    info.sha256 = std::string(64, 'A');
    EXPECT_TRUE(cw_update::CanDownloadAndInstall(info));
    info.sha256 = std::string(63, 'a');
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    info.sha256 = std::string(64, 'a');
    info.installerUrl = "https://elsewhere.example/setup";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    info.installerUrl = "http://downloads.coralwing.app/setup";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    info.installerUrl.clear();
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));

    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://coralwing.app");
    info.url = "https://www.coralwing.app/download";
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://www.coralwing.app/download");
    info.url = "https://elsewhere.example/download";
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://coralwing.app");
}

TEST(UpdateWorkers, ThreadsRunAndAreJoined) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        UpdateWorkerThreads::Instance().Start([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ran;
        });
    UpdateWorkerThreads::Instance().Start(
        [] { throw std::runtime_error("a worker that throws ends quietly"); });
    UpdateWorkerThreads::Instance().JoinAll();
    EXPECT_EQ(ran.load(), 3);
}
