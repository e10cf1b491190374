#include "platform/process_job.h"

#include "support/proc_marker.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using cw_platform::ChildExit;
using cw_platform::ChildProcess;
using cw_platform::ChildSpec;
using cw_platform::ChildStream;
using cw_platform::JobProcess;
using cw_platform::ProcessJob;

namespace {

const char kMark[] = "CW_JOB_TEST_MARK";
const char kHelper[] = CW_TEST_BINARY_DIR "/tests/support/cw_job_helper";

std::string NewMark() {
    static int counter = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A tree that escapes a plain process group: a background child, one in its own session,
// and one orphaned by a subshell that exits, under a program that keeps running.
const char kEscapingTree[] = "sleep 600 & setsid sleep 600 & (sleep 600 &); echo ready; exec sleep 600";

ChildSpec TreeSpec(const std::string& mark, const std::string& script) {
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    spec.setEnv = {{kMark, mark}};
    spec.stdoutMode = ChildStream::Pipe;
    return spec;
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Waits until n marked processes run besides the program (the tree is fully started).
bool WaitForLiveCount(const ProcessJob& job, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<JobProcess> live;
    while (std::chrono::steady_clock::now() < deadline) {
        if (job.LiveProcesses(live, false) && live.size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(ProcessJob, CloseEndsEveryProcessOfTheTree) {
    const std::string mark = NewMark();
    std::string error;
    auto job = ProcessJob::Start(TreeSpec(mark, kEscapingTree), error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(ReadLine(job->StdoutFd()), "ready");
    ASSERT_TRUE(WaitForLiveCount(*job, 3));

    // A child the shell forked may not have become sleep yet: it is listed as the shell.
    std::vector<JobProcess> live;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto allSleep = [&] {
        return std::all_of(live.begin(), live.end(),
                           [](const JobProcess& p) { return p.executable.find("sleep") != std::string::npos; });
    };
    while (job->LiveProcesses(live, true) && !allSleep() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live.size(), 3u); // the program itself is not listed
    for (const auto& p : live) {
        EXPECT_NE(p.pid, job->Pid());
        EXPECT_NE(p.executable.find("sleep"), std::string::npos) << p.executable;
    }
    ChildExit how;
    EXPECT_EQ(job->WaitProgram(0, how), ProcessJob::WaitResult::Running);

    EXPECT_TRUE(job->Close());
    EXPECT_TRUE(cw_test::ProcessesWithEnv(kMark, mark).empty());
    EXPECT_EQ(job->WaitProgram(0, how), ProcessJob::WaitResult::Exited);
    EXPECT_EQ(how.signal, SIGKILL);
}

TEST(ProcessJob, ReportsTheProgramsExitWhileItsChildrenLive) {
    const std::string mark = NewMark();
    std::string error;
    auto job = ProcessJob::Start(TreeSpec(mark, "setsid sleep 600 & exit 3"), error);
    ASSERT_TRUE(job) << error;
    ChildExit how;
    ASSERT_EQ(job->WaitProgram(5000, how), ProcessJob::WaitResult::Exited);
    EXPECT_EQ(how.code, 3);
    ASSERT_TRUE(WaitForLiveCount(*job, 1));
    EXPECT_TRUE(job->Close());
    EXPECT_TRUE(cw_test::ProcessesWithEnv(kMark, mark).empty());

    // A finished tree leaves nothing to list.
    auto quick = ProcessJob::Start(TreeSpec(NewMark(), "exit 0"), error);
    ASSERT_TRUE(quick) << error;
    ASSERT_EQ(quick->WaitProgram(5000, how), ProcessJob::WaitResult::Exited);
    std::vector<JobProcess> live;
    ASSERT_TRUE(quick->LiveProcesses(live, true));
    EXPECT_TRUE(live.empty());
}

// The keeper keeps the named descriptors open for the program it starts.
TEST(ProcessJob, NamedDescriptorsReachTheProgram) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(::write(p[1], "handed\n", 7), 7);
    ::close(p[1]);
    ChildSpec spec = TreeSpec(NewMark(), "cat <&3");
    spec.inheritFds = {p[0]};
    std::string error;
    auto job = ProcessJob::Start(spec, error);
    ::close(p[0]);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(ReadLine(job->StdoutFd()), "handed");
    ChildExit how;
    ASSERT_EQ(job->WaitProgram(5000, how), ProcessJob::WaitResult::Exited);
    EXPECT_EQ(how.code, 0);
    EXPECT_TRUE(job->Close());
}

TEST(ProcessJob, AProgramThatCannotStartIsAnError) {
    ChildSpec spec;
    spec.argv = {"/nonexistent/program"};
    std::string error;
    EXPECT_FALSE(ProcessJob::Start(spec, error));
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;

    spec.argv = {"/bin/sh", "-c", "true"};
    spec.workingFolder = "/nonexistent/folder";
    EXPECT_FALSE(ProcessJob::Start(spec, error));
    EXPECT_NE(error.find("working folder"), std::string::npos) << error;
}

// The application killed with SIGKILL: the keeper sees its pipe close and takes the
// whole tree down, every time.
TEST(ProcessJob, NothingSurvivesTheApplicationKilledHard) {
    int survivors = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const std::string mark = NewMark();
        const std::string ready = cw_test::CurrentHome() + "/ready-" + std::to_string(trial);
        ChildSpec spec = TreeSpec(mark, kEscapingTree);
        spec.argv = {kHelper, "/bin/sh", "-c",
                     "sleep 600 & setsid sleep 600 & (sleep 600 &); touch '" + ready + "'; exec sleep 600"};
        std::string error;
        auto app = ChildProcess::Start(spec, error);
        ASSERT_TRUE(app) << error;
        const std::string pids = ReadLine(app->StdoutFd());
        ASSERT_FALSE(pids.empty());
        // All four processes of the tree are up (they carry the mark, as does the helper).
        ASSERT_GE(cw_test::WaitMarkedAtLeast(kMark, mark, 6, 20000), 6u) << "trial " << trial;

        ::kill(app->Pid(), SIGKILL);
        ChildExit how;
        ASSERT_TRUE(app->WaitFor(5000, how));
        if (!cw_test::WaitMarkedGone(kMark, mark, 5000).empty())
            ++survivors;
    }
    EXPECT_EQ(survivors, 0);
}
