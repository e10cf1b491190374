/*
 * Checks the wording shown while an update downloads, the choice between an in-app install and a
 * download page, and the threads that run background tasks. The address test keeps one UpdateInfo
 * and spoils a field at a time, restoring it before the next, so its steps depend on their order.
 * It also starts with no hosts configured, so the settings must be written after the first two
 * checks. The worker test shares a counter and a failure list with its tasks and reads them after
 * JoinAll.
 */
#include "models/update_flow.h"

#include "support/update_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(UpdateFlowTexts, ProgressOfaKnownAndAnUnknownLength) {
    int percent = 0;
    // 3 of 12 MiB is 25 percent, which goes both into the text and into the output parameter.
    EXPECT_EQ(cw_update::DownloadProgressText("1.4.0", 3 * 1048576, 12 * 1048576, percent),
              "Downloading v1.4.0...  25%  (3 MB of 12 MB)");
    EXPECT_EQ(percent, 25);
    // A total of 0 means the length is unknown: the text drops the percentage and percent becomes
    // -1. 5767168 bytes are 5.5 MiB and round up to 6. The "v" is put in front of whatever version
    // is given, so "v2" shows as "vv2".
    EXPECT_EQ(cw_update::DownloadProgressText("v2", 5767168, 0, percent), "Downloading vv2...  6 MB");
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(cw_update::FormatMegabytes(0), "0 MB");
    EXPECT_EQ(cw_update::FormatMegabytes(1572864), "2 MB");
}

TEST(UpdateFlowTexts, TheInAppInstallNeedsAnAllowedAddressAndAFullDigest) {
    UpdateChecker::UpdateInfo info;
    info.installerUrl = "https://downloads.coralwing.app/setup";
    // Capital hex digits count as a full digest too.
    info.sha256 = std::string(64, 'A');
    info.manifestHost = "coralwing.app";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info)) << "no update host is configured";
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "");
    cw_test::WriteUpdateHostSettings("coralwing.app", "downloads.coralwing.app");
    EXPECT_TRUE(cw_update::CanDownloadAndInstall(info));
    // The digest counts only as the configured host's word.
    info.manifestHost = "downloads.coralwing.app";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    info.manifestHost = "coralwing.app";
    info.sha256 = std::string(63, 'a');
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    // The digest is made whole again, so the refusals that follow come from the address alone.
    info.sha256 = std::string(64, 'a');
    info.installerUrl = "https://elsewhere.example/setup";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    // The host is an allowed one here; only the scheme is wrong.
    info.installerUrl = "http://downloads.coralwing.app/setup";
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));
    info.installerUrl.clear();
    EXPECT_FALSE(cw_update::CanDownloadAndInstall(info));

    // info.url is still empty, so the page is built from the configured host. An address off the
    // list, as below, falls back the same way.
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://coralwing.app");
    info.url = "https://www.coralwing.app/download";
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://www.coralwing.app/download");
    info.url = "https://elsewhere.example/download";
    EXPECT_EQ(cw_update::DownloadPageUrl(info), "https://coralwing.app");
}

// A worker's owner always hears back: a task that throws, and a thread the system refuses,
// each end in the failure callback; nothing ends the process.
TEST(UpdateWorkers, ThreadsRunAreJoinedAndAlwaysReport) {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    // May be called from several workers at once, hence the lock around the list.
    const auto fail = [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(why);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(UpdateWorkerThreads::Instance().Start(
            [&ran] {
                // The pause makes it likely that tasks are still running when JoinAll is called,
                // so a join that did not wait would leave ran below 3.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ran;
            },
            fail));
    // Start returns true because the thread did start; the exception surfaces later, through fail,
    // with its own message.
    EXPECT_TRUE(
        UpdateWorkerThreads::Instance().Start([] { throw std::runtime_error("a worker threw"); }, fail));
    cw_update_testing::FailNextWorkerStarts(1);
    // The refused task must not run in the caller either, or ran would reach 4.
    EXPECT_FALSE(UpdateWorkerThreads::Instance().Start([&ran] { ++ran; }, fail));
    UpdateWorkerThreads::Instance().JoinAll();
    EXPECT_EQ(ran.load(), 3);
    // The throwing worker and the refused start report in no fixed order, so the list is sorted
    // before it is compared. No lock is needed once the workers are joined.
    std::sort(failures.begin(), failures.end());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], "a worker threw");
    EXPECT_EQ(failures[1].rfind("thread creation failed", 0), 0u) << failures[1];
}
