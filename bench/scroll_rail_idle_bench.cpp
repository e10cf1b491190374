// CPU use of an idle window with four scroll rails: the event loop runs for a second per
// iteration with nothing changing; reports process CPU time and repaints.
// Needs a display: xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_scroll_rail_idle
#include "ui/widgets/scroll_rail.h"
#include "app/themes.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <sys/resource.h>

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Runs the GUI event loop for ms milliseconds.
void RunLoop(int ms) {
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(ms);
    loop.Run();
}

void BM_IdleWindowWithFourRails(benchmark::State& state) {
    const ThemeData theme = BuildDarkTheme();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "idle rails", wxPoint(1000, 600), wxSize(560, 300));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    long paints = 0;
    for (int i = 0; i < 4; ++i) {
        auto* host = new wxPanel(frame);
        auto* target = new wxScrolledWindow(host, wxID_ANY);
        target->SetScrollRate(0, 10);
        target->SetVirtualSize(100, 2000 + 500 * i);
        auto* rail = new CwScrollRail(frame, host, target, [&]() -> const ThemeData& { return theme; });
        rail->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
            ++paints;
            e.Skip();
        });
        sizer->Add(host, 1, wxEXPAND);
        sizer->Add(rail, 0, wxEXPAND);
    }
    frame->SetSizer(sizer);
    frame->Show();
    RunLoop(500); // settle: first paints, layout, the post-scroll display time
    double cpu = 0;
    long repaints = 0;
    for (auto _ : state) {
        const long p0 = paints;
        const double c0 = ProcessCpuMs();
        RunLoop(1000);
        cpu += ProcessCpuMs() - c0;
        repaints += paints - p0;
    }
    state.counters["cpu_ms_per_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["repaints_per_s"] = static_cast<double>(repaints) / static_cast<double>(state.iterations());
    frame->Destroy();
    RunLoop(50);
}
BENCHMARK(BM_IdleWindowWithFourRails)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) return 2;
    wxTheApp->CallOnInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
