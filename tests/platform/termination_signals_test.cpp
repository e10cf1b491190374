// The three termination signals reach the watcher's callback instead of ending the process;
// once delivered, the next one of the same kind ends it as it would have.
#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WaitFor(const std::atomic<int>& value, int expected) {
    for (int i = 0; i < 500 && value.load() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value.load() == expected;
}

} // namespace

TEST(TerminationSignals, EachSignalIsHandedToTheCallbackOnce) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(cw_platform::TerminationSignalName(signal));
        // In a child: a second signal of the kind must end it.
        const pid_t child = fork();
        if (child == 0) {
            std::atomic<int> got{0};
            cw_platform::TerminationSignals signals;
            if (!signals.Start([&](int s) { got = s; }))
                _exit(2);
            ::raise(signal);
            if (!WaitFor(got, signal))
                _exit(3);
            ::raise(signal);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            _exit(4);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

TEST(TerminationSignals, StopRestoresTheDefault) {
    const pid_t child = fork();
    if (child == 0) {
        cw_platform::TerminationSignals signals;
        if (!signals.Start([](int) {}))
            _exit(2);
        signals.Stop();
        ::raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
