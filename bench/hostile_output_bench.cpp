// Replies a hostile endpoint or a looping model can send, streamed in 64 KiB deltas into a
// real main window: a 30 MB line, a 4 MB line, a 9 MB list nested one level deeper on each
// line, a 20,000-column table row, 4 MB of "[" and 4 MB of "<". For each: the time from the
// server's last byte to the window taking input again, the longest single block of the GUI
// thread during the case, and the peak memory against the idle window's. Targets: under 2 s,
// no block over 250 ms, peak under 10x the reply plus the idle window. Each case runs in a
// process of its own (clean memory figures); a case still running after the cap is reported
// as "> cap". Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/cw_bench_hostile_output [cap seconds] [case]
#include "bench_gui.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    std::string (*make)();
};

std::string NestedList() {
    std::string text;
    for (int depth = 0; text.size() < size_t(9) << 20; ++depth)
        text += std::string(size_t(depth) * 2, ' ') + "- item " + std::to_string(depth) + "\n";
    return text;
}

std::string WideTable() {
    std::string head = "|", rule = "|", row = "|";
    for (int i = 0; i < 20000; ++i) {
        head += " h" + std::to_string(i) + " |";
        rule += "---|";
        row += " c" + std::to_string(i) + " |";
    }
    return head + "\n" + rule + "\n" + row + "\n";
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"30 MB line", [] { return std::string(size_t(30) << 20, 'x'); }},
        {"4 MB line", [] { return std::string(size_t(4) << 20, 'x'); }},
        {"9 MB nested list", NestedList},
        {"20,000-column table row", WideTable},
        {"4 MB of [", [] { return std::string(size_t(4) << 20, '['); }},
        {"4 MB of <", [] { return std::string(size_t(4) << 20, '<'); }},
    };
    return cases;
}

// Resident memory now and at its peak since the last reset, in MB.
double StatusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::char_traits<char>::length(field)) / 1024.0;
    return 0;
}

void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int RunCase(size_t index, int capSeconds) {
    const Case& c = Cases()[index];
    EnsureAppFolders();
    AppState app;
    if (!app.Initialize())
        return 2;
    ModelService service(&app);
    AppContext context;
    context.appState = &app;
    context.modelService = &service;
    SetAppContext(&context);

    const std::string text = c.make();
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (size_t at = 0; at < text.size(); at += 65536)
        reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
    const size_t lastIndex = reply.chunks.size() - 1;
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::SseDone());
    server.SetReply(reply);
    reply = {};
    EndpointStore::Endpoint endpoint;
    endpoint.id = "bench";
    endpoint.display_name = "Bench";
    endpoint.base_url = server.BaseUrl();
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"bench-model", "Bench model"});
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    if (!app.GetEndpointStore()->ResolveEndpointForChat("bench", "bench-model", app.GetSecretsStore(),
                                                        &target, &error))
        return 2;
    service.ActivateRemoteTarget("remote:bench/bench-model", target);

    auto* frame = new MyFrame();
    frame->SetSize(1200, 800);
    frame->Show();
    wxGUIEventLoop idleLoop;
    wxTimer settle;
    settle.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { idleLoop.Exit(); });
    settle.StartOnce(500);
    idleLoop.Run();
    malloc_trim(0);
    const double idleMb = StatusMb("VmRSS:");
    ResetPeak();

    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(capSeconds);
        while (!done && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done)
            return;
        std::printf("%-26s %12s %14s %10s %10s %10s\n", c.name,
                    ("> " + std::to_string(capSeconds) + " s").c_str(),
                    ("> " + std::to_string(capSeconds) + " s").c_str(), "-", "-", "-");
        std::fflush(stdout);
        std::_Exit(0);
    });

    // The longest gap between ticks of a 5 ms timer is the longest block of the GUI thread.
    double longestBlockMs = 0;
    Clock::time_point lastTick = Clock::now();
    Clock::time_point inputAt{};
    wxGUIEventLoop loop;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        longestBlockMs = std::max(longestBlockMs, cw_bench::Ms(now - lastTick));
        lastTick = now;
        if (!frame->IsBusy() && server.ChunkTimes().size() > lastIndex) {
            inputAt = now;
            loop.Exit();
        }
    });
    frame->OnNewChat();
    frame->GetInput()->SetValue("go");
    frame->OnSend();
    lastTick = Clock::now();
    tick.Start(5);
    loop.Run();
    tick.Stop();
    done = true;
    watchdog.join();
    const double peakMb = StatusMb("VmHWM:");
    const auto times = server.ChunkTimes();
    const double toInputMs = cw_bench::Ms(inputAt - times[lastIndex]);
    const double replyMb = double(text.size()) / (1 << 20);
    std::printf("%-26s %12.0f %14.0f %10.0f %10.0f %10.0f\n", c.name, toInputMs, longestBlockMs, peakMb,
                idleMb, 10 * replyMb + idleMb);
    std::fflush(stdout);
    frame->Destroy();
    cw_bench::Pump();
    wxTheApp->ProcessIdle();
    SetAppContext(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int cap = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const std::string caseFlag = argc > 2 ? argv[2] : "";
    if (caseFlag.rfind("--case=", 0) == 0) {
        const size_t index = size_t(std::atoi(caseFlag.c_str() + 7));
        if (index >= Cases().size())
            return 2;
        const std::string home =
            std::filesystem::temp_directory_path() / ("cw_bench_home_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const std::string dir = home + "/" + var;
            std::filesystem::create_directories(dir);
            setenv(var, dir.c_str(), 1);
        }
        int wxArgc = 1;
        wxApp::SetInstance(new cw_bench::BenchApp);
        if (!wxEntryStart(wxArgc, argv))
            return 2;
        wxTheApp->CallOnInit();
        const int rc = RunCase(index, cap);
        wxTheApp->OnExit();
        wxEntryCleanup();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        return rc;
    }
    // Each case (or the one named by its number) in a child process.
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    std::printf("%-26s %12s %14s %10s %10s %10s\n", "case", "to input ms", "longest block", "peak MB",
                "idle MB", "limit MB");
    std::fflush(stdout);
    for (size_t i = 0; i < Cases().size(); ++i) {
        if (only > 0 && size_t(only) != i + 1)
            continue;
        const std::string command =
            std::string("'") + argv[0] + "' " + std::to_string(cap) + " --case=" + std::to_string(i);
        if (std::system(command.c_str()) != 0)
            std::printf("%-26s failed\n", Cases()[i].name);
        std::fflush(stdout);
    }
    return 0;
}
