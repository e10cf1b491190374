// Runs queued wx events without an event loop (core tests): what workers posted with
// wxQueueEvent is handled on the calling (main) thread.
#pragma once

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>

namespace cw_test {

inline void PumpEvents() {
    // Core tests run a console application object, which is no wxApp.
    if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
}

// Pumps until done() holds or the time runs out; answers done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        PumpEvents();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

} // namespace cw_test
