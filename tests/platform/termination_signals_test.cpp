// The three termination signals reach the watcher's callback instead of ending the process;
// once delivered, the next one of the same kind ends it as it would have, as soon as the
// chats are written (or after a bound when nobody says so).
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

TEST(TerminationSignals, EachSignalIsHandedToTheCallbackOnceAndARepeatEndsOnceChatsAreWritten) {
    struct Case {
        int signal;
        bool written; // the program said its chats are on disk before the repeat
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(cw_platform::TerminationSignalName(c.signal) + (c.written ? " written" : " not written"));
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            std::atomic<int> got{0};
            cw_platform::TerminationSignals signals;
            if (!signals.Start([&](int s) { got = s; }))
                _exit(2);
            ::raise(c.signal);
            if (!WaitFor(got, c.signal))
                _exit(3);
            if (c.written)
                signals.MarkChatsWritten();
            ::raise(c.signal);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(4);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        if (c.written) {
            EXPECT_LT(took, std::chrono::milliseconds(2000)) << "ends at once";
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(cw_platform::TerminationSignals::kRepeatWaitMs - 200))
                << "waits for the chats first";
            EXPECT_LT(took, std::chrono::milliseconds(cw_platform::TerminationSignals::kRepeatWaitMs + 3000));
        }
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
