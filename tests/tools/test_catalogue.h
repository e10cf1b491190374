// The tools the tool-system tests register in place of the real catalogues, and a gate
// that holds the "read" executor until a test opens it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace cw_test {

struct ExecutorGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool entered = false;
    std::atomic<int> runs{0};

    void Close();
    void Open();
    // Waits until an executor has entered the gate (bounded).
    bool WaitEntered();
};

ExecutorGate& ReadGate();

} // namespace cw_test
