// Runs the GUI loop from a test: for a while, or until a condition holds.
#pragma once

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <thread>

namespace cw_test {

// Runs the GUI loop until done() holds or ms pass; false on time-out.
inline bool PumpWindowsUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void PumpWindowsFor(int ms) {
    PumpWindowsUntil([] { return false; }, ms);
}

} // namespace cw_test
