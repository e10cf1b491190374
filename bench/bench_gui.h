// What the window benchmarks share: an application object without start-up work, a pump
// for posted events and idle handlers, and milliseconds from a steady-clock span.
#pragma once

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>

namespace cw_bench {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

inline void Pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

inline double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace cw_bench
