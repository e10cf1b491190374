// FIFOs planted where the program reads or writes, and a watchdog for the step that meets them.
// Opening a FIFO waits for the other end, so a reader or writer that does not refuse one hangs
// (on the GUI thread: the window). AnsweredAtOnce runs the step on the calling thread (a window
// road included) and, past the grace time, keeps opening the other end of every FIFO so a stuck
// step ends and the test fails instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cw_test {

class FifoTrap {
public:
    // A writer let through and then left alone must not end the test program.
    FifoTrap() { std::signal(SIGPIPE, SIG_IGN); }

    void Make(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        m_fifos.push_back(path);
    }

    // True when step returned within grace; a step stuck on a FIFO is released after it.
    bool AnsweredAtOnce(const std::function<void()>& step,
                        std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
        bool stop = false;
        std::mutex mutex;
        std::condition_variable changed;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, grace, [&] { return stop; }))
                return;
            while (!changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return stop; }))
                for (const std::string& fifo : m_fifos)
                    for (int mode : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
                        const int fd = ::open(fifo.c_str(), mode);
                        if (fd >= 0)
                            ::close(fd);
                    }
        });
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto took = std::chrono::steady_clock::now() - start;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        watchdog.join();
        return took < grace;
    }

private:
    std::vector<std::string> m_fifos;
};

} // namespace cw_test
