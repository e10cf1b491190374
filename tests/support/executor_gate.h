// A gate that holds a test executor on its worker thread until the test opens it, so a
// test can act while a tool call is known to be running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cw_test {

struct ExecutorGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool entered = false;
    std::atomic<int> runs{0};

    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
        entered = false;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Waits until an executor has entered the gate (bounded).
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
    }
    // The executor's side: says it entered, then waits (bounded) until the gate is open.
    void Pass() {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
        }
        ++runs;
    }
};

} // namespace cw_test
