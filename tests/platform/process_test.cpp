#include "platform/process.h"

#include "support/fake_llama.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using cw_platform::ChildExit;
using cw_platform::ChildProcess;
using cw_platform::ChildSpec;
using cw_platform::ChildStream;

namespace {

std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

// Runs a program with stdout piped and returns what it printed and how it ended.
std::string RunChild(ChildSpec spec, ChildExit* how = nullptr) {
    spec.stdoutMode = ChildStream::Pipe;
    std::string error;
    auto child = ChildProcess::Start(spec, error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    const std::string out = ReadAll(child->StdoutFd());
    ChildExit exit;
    EXPECT_TRUE(child->WaitFor(10000, exit));
    if (how) *how = exit;
    return out;
}

ChildSpec Spec(std::vector<std::string> argv) {
    ChildSpec spec;
    spec.argv = std::move(argv);
    return spec;
}

} // namespace

TEST(ChildProcess, ArgumentsReachTheProgramVerbatim) {
    const std::vector<std::string> args = {"plain", "with space", "quote\"inside", "$HOME", "`id`", "semi;colon",
                                           "new\nline", "", "'single'"};
    ChildSpec spec;
    spec.argv = {"printf", "[%s]"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]";
    EXPECT_EQ(RunChild(spec), expected);
}

TEST(ChildProcess, ExitCodesSignalsAndStartFailures) {
    ChildExit how;
    RunChild(Spec({"sh", "-c", "exit 7"}), &how);
    EXPECT_TRUE(how.exited);
    EXPECT_EQ(how.code, 7);
    EXPECT_EQ(how.signal, 0);

    RunChild(Spec({"sh", "-c", "kill -9 $$"}), &how);
    EXPECT_EQ(how.signal, 9);
    EXPECT_EQ(how.code, 137);

    std::string error;
    EXPECT_FALSE(ChildProcess::Start(Spec({"no-such-program-cw"}), error));
    EXPECT_NE(error.find("not found"), std::string::npos) << error;
    EXPECT_FALSE(ChildProcess::Start(Spec({"/nonexistent/prog"}), error));
    ChildSpec badFolder = Spec({"true"});
    badFolder.workingFolder = "/nonexistent-folder-cw";
    EXPECT_FALSE(ChildProcess::Start(badFolder, error));
    EXPECT_NE(error.find("working folder"), std::string::npos) << error;
}

TEST(ChildProcess, EnvironmentWorkingFolderAndOnlyStandardStreamsInherited) {
    const int leaked = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
    ASSERT_GE(leaked, 3);
    setenv("CW_TEST_DROP", "x", 1);
    ChildSpec spec;
    // Builtins only: a pipeline would have the shell itself hold pipe descriptors while
    // the listing runs, which shows up as stray 3 and 4.
    const std::string probe = "for n in $(seq 0 " + std::to_string(leaked + 8) +
                              "); do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done";
    spec.argv = {"sh", "-c", "pwd; echo \"$CW_TEST_SET\"; echo \"${CW_TEST_DROP-unset}\"; " + probe};
    spec.workingFolder = cw_test::CurrentHome();
    spec.setEnv = {{"CW_TEST_SET", "value with $ and `"}};
    spec.unsetEnv = {"CW_TEST_DROP"};
    const std::string out = RunChild(spec);
    ::close(leaked);
    unsetenv("CW_TEST_DROP");
    EXPECT_EQ(out, cw_test::CurrentHome() + "\nvalue with $ and `\nunset\n0 1 2 ");
}

// Named descriptors arrive as 3, 4, ... in their order, reading the files they were opened on
// (whatever their numbers here), and nothing else is inherited with them.
TEST(ChildProcess, NamedDescriptorsAreInheritedInOrder) {
    const std::string home = cw_test::CurrentHome();
    std::ofstream(home + "/one.txt") << "one";
    std::ofstream(home + "/two.txt") << "two";
    const int stray = ::open("/dev/null", O_RDONLY); // not close-on-exec, still not inherited
    const int one = ::open((home + "/one.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int two = ::fcntl(::open((home + "/two.txt").c_str(), O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 40);
    ASSERT_GE(one, 3);
    ASSERT_GE(two, 40);
    ChildSpec spec;
    spec.argv = {"sh", "-c",
                 "cat <&3; cat <&4; for n in $(seq 0 50); do [ -e /proc/$$/fd/$n ] && printf ' %s' $n; done"};
    // In reverse order of their numbers, so a naive dup2 would clobber one with the other.
    spec.inheritFds = {two, one};
    EXPECT_EQ(RunChild(spec), "twoone 0 1 2 3 4");
    spec.inheritFds = {two, 9999};
    std::string error;
    EXPECT_FALSE(ChildProcess::Start(spec, error)) << "a descriptor that is not open";
    ::close(stray);
    ::close(one);
    ::close(two);
}

TEST(ChildProcess, StderrToAFileWithStdout) {
    const std::string log = cw_test::CurrentHome() + "/out.log";
    ChildSpec spec;
    spec.argv = {"sh", "-c", "echo out; echo err >&2"};
    spec.stdoutMode = ChildStream::File;
    spec.stdoutFile = log;
    spec.stderrToStdout = true;
    std::string error;
    auto child = ChildProcess::Start(spec, error);
    ASSERT_TRUE(child) << error;
    ChildExit how;
    ASSERT_TRUE(child->WaitFor(10000, how));
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "out\nerr\n");
}

TEST(ChildProcess, WatchSeesTheEndFromAnotherThreadWithoutReaping) {
    std::string error;
    auto child = ChildProcess::Start(Spec({"sh", "-c", "sleep 0.2; exit 3"}), error);
    ASSERT_TRUE(child) << error;
    cw_platform::ProcessWatch watch = child->Watch();
    ChildExit seen;
    std::thread t([&] {
        while (!watch.HasEnded(&seen)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    t.join();
    EXPECT_EQ(seen.code, 3);
    EXPECT_FALSE(child->IsRunning());
    ChildExit how;
    ASSERT_TRUE(child->TryWait(how));
    EXPECT_EQ(how.code, 3);
}

TEST(ChildProcess, StopEndsTheWholeGroupEvenWhenSigtermIsIgnored) {
    std::string error;
    auto polite = ChildProcess::Start(Spec({"sh", "-c", "sleep 100 & sleep 100 & wait"}), error);
    ASSERT_TRUE(polite) << error;
    const int group = polite->ProcessGroup();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(cw_test::ProcessGroupAlive(group));
    EXPECT_TRUE(polite->Stop(5000));
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 10000));

    // Ignoring SIGTERM (inherited by the children) only delays the end by the grace time.
    // The shell marks when the trap is set and its child started: a SIGTERM before that
    // would end it at once on a loaded machine.
    const std::string marker = cw_test::CurrentHome() + "/trap-set";
    auto stubborn =
        ChildProcess::Start(Spec({"sh", "-c", "trap '' TERM; sleep 100 & : > \"$0\"; wait", marker}), error);
    ASSERT_TRUE(stubborn) << error;
    const int group2 = stubborn->ProcessGroup();
    const auto markerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < markerDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::access(marker.c_str(), F_OK), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stubborn->Stop(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(stubborn->Exit().signal, SIGKILL);
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group2, 10000));
}

TEST(ChildProcess, DestroyingTheOwnerEndsTheChild) {
    std::string error;
    auto child = ChildProcess::Start(Spec({"sleep", "100"}), error);
    ASSERT_TRUE(child) << error;
    const int group = child->ProcessGroup();
    child.reset();
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 10000));
}

TEST(ChildProcess, ChildStartedFromAShortLivedThreadOutlivesThatThread) {
    std::unique_ptr<ChildProcess> child;
    std::thread([&] {
        std::string error;
        child = ChildProcess::Start(Spec({"sleep", "100"}), error);
    }).join();
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(child->IsRunning());
}

// A detached program (the launcher of open, the browser, the installer) gets its three
// standard streams and nothing else: not a listening socket, which Poco makes without
// close-on-exec, nor any other descriptor of ours, however high its number.
TEST(SpawnDetached, TheProgramSeesOnlyItsStandardStreams) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0); // as Poco makes them
    ASSERT_GE(listener, 3);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int high = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 60);
    ASSERT_GE(high, 60);
    const std::string out = cw_test::CurrentHome() + "/fds";
    // Builtins only, with the output moved onto stdout itself, so the shell holds no
    // descriptor of its own while it looks.
    const std::string probe = "exec > \"$0.part\"; for n in $(seq 0 70); do [ -e /proc/$$/fd/$n ] && "
                              "printf '%s ' $n; done; exec >&-; mv \"$0.part\" \"$0\"";
    EXPECT_EQ(cw_platform::SpawnDetached({"sh", "-c", probe, out}), 0);
    for (int i = 0; i < 2000 && ::access(out.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(listener);
    ::close(high);
    std::ifstream in(out);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "0 1 2 ");
}

// Where the kernel or a sandbox refuses close_range, every road still hands its child only
// the standard streams (the descriptor folder is walked instead), and where that walk is
// refused as well the child is not started: it would hold whatever we hold.
TEST(DescriptorSweep, ARefusedSweepIsWalkedAroundOrFailsTheStart) {
    const struct {
        const char* mode;
        const char* expected;
    } cases[] = {
        {"walk", "child: 0 1 2 \njob: 0 1 2 \ndetached: 0 1 2 \n"},
        {"fail", "child: failed\njob: failed\ndetached: failed\n"},
    };
    for (const auto& c : cases) {
        const std::string folder = cw_test::CurrentHome() + "/" + c.mode;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ChildExit how;
        const std::string out =
            RunChild(Spec({CW_TEST_BINARY_DIR "/tests/support/cw_sweep_helper", c.mode, folder}), &how);
        if (out == "no seccomp\n")
            GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(out, c.expected) << c.mode;
        EXPECT_EQ(how.code, 0) << c.mode;
    }
}
