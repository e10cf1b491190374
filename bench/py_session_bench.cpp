// The persistent Python session's round trip: one kernel, warmed up with 20 calls, then
// N (default 200) calls of "1 + 1", each timed from ExecAsync to the handled result
// event, as the window sees it. Prints the median, the 90th percentile and the slowest.
// Then 10 cancels of a sleeping call, timed from RequestCancel to the handled result.
// Run: cw_bench_py_session [calls]
#include "app/post_event.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_session_manager.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the newest result and a running count. The waiting loops below note the count before a
// call and pump pending events until it changes, which tells them that last holds the new result.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_PY_SESSION_RESULT, [this](wxCommandEvent& e) {
            std::unique_ptr<PySessionResultClientData> data(
                static_cast<PySessionResultClientData*>(e.GetClientObject()));
            // The unique_ptr now owns the data, so the event's pointer is cleared to leave nothing
            // dangling once the handler returns.
            e.SetClientObject(nullptr);
            last = data->Result();
            ++count;
        });
    }
    PySessionResult last;
    int count = 0;
};

// One call; the seconds from ExecAsync to the handled event, negative on failure.
double RoundTrip(PythonSessionManager& manager, Receiver& receiver, const std::string& cwd) {
    // Noted before the call is made, so its result can't be mistaken for an earlier one.
    const int before = receiver.count;
    const double start = MonotonicSeconds();
    if (!manager.ExecAsync("1 + 1", cwd, 10000))
        return -1;
    // Pumps without sleeping, as a pause here would be added to the measured time. A call with no
    // result after 20 seconds counts as failed.
    while (receiver.count == before) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        if (MonotonicSeconds() - start > 20)
            return -1;
    }
    const double seconds = MonotonicSeconds() - start;
    // The time counts only if Python really evaluated the expression; an error or other output
    // gives -1.
    return receiver.last.output == "2\n" ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    // Text that is no number becomes 0 and is raised to 1, so the list of times is never empty
    // when it is indexed.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    PySessionManagerOptions options;
    Receiver receiver;
    AliveToken alive = MakeAliveToken();
    int rc = 0;
    {
        // The inner scope destroys the manager before the token is cleared and while the receiver
        // it points to still exists.
        PythonSessionManager manager(&receiver, alive, options);
        const std::string cwd = "/tmp";
        for (int i = 0; i < 20; ++i) {
            if (RoundTrip(manager, receiver, cwd) < 0) {
                std::fprintf(stderr, "warm-up call failed: %s\n", receiver.last.error.c_str());
                return 1;
            }
        }
        std::vector<double> ms;
        for (int i = 0; i < calls; ++i) {
            const double s = RoundTrip(manager, receiver, cwd);
            if (s < 0) {
                std::fprintf(stderr, "call %d failed: %s\n", i, receiver.last.error.c_str());
                return 1;
            }
            ms.push_back(s * 1000);
        }
        std::sort(ms.begin(), ms.end());
        // With an even count this is the upper of the two middle values: index 100 of 200. The
        // 90th percentile below is index 180.
        const double median = ms[ms.size() / 2];
        std::printf("py round trip over %d calls: median %.3f ms, p90 %.3f ms, max %.3f ms (target: median < "
                    "10 ms)\n",
                    calls, median, ms[ms.size() * 9 / 10], ms.back());
        rc = median < 10 ? 0 : 1;

        std::vector<double> cancels;
        for (int i = 0; i < 10; ++i) {
            const int before = receiver.count;
            if (!manager.ExecAsync("import time\ntime.sleep(30)", cwd, 60000))
                return 1;
            const double started = MonotonicSeconds();
            // Half a second of pumping gives the script time to reach its sleep, so that the
            // cancel meets a running call. The wait is not measured, as the clock for the cancel
            // is read after it.
            while (MonotonicSeconds() - started < 0.5)
                wxAppConsole::GetInstance()->ProcessPendingEvents();
            const double asked = MonotonicSeconds();
            manager.RequestCancel();
            while (receiver.count == before)
                wxAppConsole::GetInstance()->ProcessPendingEvents();
            // A call that ended in any other way than by the cancel would give a meaningless time,
            // so the run stops.
            if (!receiver.last.cancelled)
                return 1;
            cancels.push_back((MonotonicSeconds() - asked) * 1000);
        }
        std::sort(cancels.begin(), cancels.end());
        std::printf("py cancel over 10 calls: median %.3f ms, max %.3f ms (target: within 200 ms)\n",
                    cancels[cancels.size() / 2], cancels.back());
        // The slowest cancel is judged, not the median. rc is only ever raised here, so a missed
        // round-trip target still shows in the exit code.
        if (cancels.back() >= 200)
            rc = 1;
        manager.Shutdown();
    }
    ClearAliveToken(alive);
    // Gives work still in flight up to 3 seconds to end before the receiver is destroyed on
    // return.
    InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(3000));
    return rc;
}
