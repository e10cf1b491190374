/*
 * Exercises the signal by which a second launch asks a running instance for a new window, carried
 * over a Unix socket file. The tests share one signal name, hence one path per runtime folder, so
 * a listener left running in one would disturb the next. Callbacks add to an atomic counter, which
 * the tests poll with a time limit.
 */
#include "platform/new_window_signal.h"

#include "app/app_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// RequestNewWindowFromRunningInstance takes no name, so the last test passes only while this
// equals the name it signals. The part up to the backslash does not appear in the path: for user
// 1000 the file is Coralwing.OpenNewWindow-1000.sock.
const char* kName = "Local\\Coralwing.OpenNewWindow";

bool WaitFor(const std::atomic<int>& value, int wanted, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (value.load() < wanted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return value.load() >= wanted;
}

bool Exists(const std::string& path) {
    // lstat does not follow links, so a dangling symlink at the path still counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(NewWindowSignal, PathIsInThePrivateRuntimeFolder) {
    const std::string path = cw_platform::NewWindowSocketPath(kName);
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(path, runtime + "/Coralwing.OpenNewWindow-" + std::to_string(geteuid()) + ".sock");
}

TEST(NewWindowSignal, FallsBackToOwnFolderUnderTmp) {
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    chmod(saved.c_str(), 0755); // not private any more
    const std::string path = cw_platform::NewWindowSocketPath(kName);
    // Restored before the first assertion, since a failing ASSERT returns at once and would leave
    // the folder open for later tests.
    chmod(saved.c_str(), 0700);
    const std::string folder = "/tmp/coralwing-" + std::to_string(geteuid());
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NewWindowSignal, EachSignalReachesTheListenerUntilStopped) {
    EXPECT_FALSE(cw_platform::SignalNewWindow(kName)) << "nobody listens yet";
    // Declared before the listener so that it is destroyed after it; the callback holds a
    // reference to it.
    std::atomic<int> signals{0};
    cw_platform::NewWindowListener listener;
    std::string error;
    ASSERT_TRUE(listener.Start(kName, [&] { signals.fetch_add(1); }, &error)) << error;
    const std::string path = cw_platform::NewWindowSocketPath(kName);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    EXPECT_TRUE(cw_platform::SignalNewWindow(kName));
    // A true result from the sender does not show that the callback has run, so the count is
    // awaited.
    EXPECT_TRUE(WaitFor(signals, 1, 10000));
    EXPECT_TRUE(cw_platform::SignalNewWindow(kName));
    EXPECT_TRUE(WaitFor(signals, 2, 10000));
    EXPECT_EQ(listener.RefusedPeers(), 0);

    listener.Stop();
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(cw_platform::SignalNewWindow(kName));
    listener.Stop(); // twice is harmless
}

TEST(NewWindowSignal, StaleSocketOfADeadProcessIsReplaced) {
    const std::string path = cw_platform::NewWindowSocketPath(kName);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Closing a bound socket leaves its file in place, and a plain bind to that path would then
    // fail with EADDRINUSE.
    close(fd); // bound, never listening: what a crash leaves

    std::atomic<int> signals{0};
    cw_platform::NewWindowListener listener;
    std::string error;
    ASSERT_TRUE(listener.Start(kName, [&] { signals.fetch_add(1); }, &error)) << error;
    EXPECT_TRUE(cw_platform::SignalNewWindow(kName));
    EXPECT_TRUE(WaitFor(signals, 1, 10000));
}

TEST(NewWindowSignal, SecondLaunchRetriesUntilTheListenerComesUp) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RequestNewWindowFromRunningInstance(5, std::chrono::milliseconds(20)));
    // Five tries have four pauses between them, 4 x 20 = 80 ms; a pause after the last try is not
    // required.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));

    std::atomic<int> signals{0};
    cw_platform::NewWindowListener listener;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        listener.Start(kName, [&] { signals.fetch_add(1); }, nullptr);
    });
    // Tries made in the first 150 ms find no listener, so success here depends on a later one.
    EXPECT_TRUE(RequestNewWindowFromRunningInstance(kNewWindowRetryCount, std::chrono::milliseconds(100)));
    // Joined before the locals the thread refers to go away; destroying a joinable std::thread
    // would end the program.
    late.join();
    EXPECT_TRUE(WaitFor(signals, 1, 10000));
}
