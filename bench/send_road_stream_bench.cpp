// A reply of 2,000 tokens streamed at 500 tokens/s into a real main window: how long after
// the server sent the last token the window shows it, and how busy the GUI thread was
// during the stream. Needs a display:
//   xvfb-run -a ./build/bench/cw_bench_send_road_stream [tokens per second] [tokens] [repetitions]
// A lower rate serves profiling: under callgrind, about 6 tokens/s lets the slowed GUI thread
// keep up with the stream (each delta then brings its own flush and paint), e.g.
//   valgrind --tool=callgrind --separate-threads=yes build/bench/cw_bench_send_road_stream 6 1000 1
#include "bench_gui.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/reply_stream_controller.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int g_tokens = 2000;
int g_tokensPerSecond = 500;
const std::string kLastToken = " LASTTOKEN";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void BM_StreamIntoWindow(benchmark::State& state) {
    EnsureAppFolders();
    AppState app;
    if (!app.Initialize()) {
        state.SkipWithError("application state");
        return;
    }
    ModelService service(&app);
    AppContext context;
    context.appState = &app;
    context.modelService = &service;
    SetAppContext(&context);

    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (int i = 0; i < g_tokens - 1; ++i)
        reply.chunks.push_back(
            cw_test::ChatContentChunk(i % 40 == 39 ? " word\n\n" : (i % 7 ? " word" : " **bold**")));
    reply.chunks.push_back(cw_test::ChatContentChunk(kLastToken));
    const size_t lastIndex = reply.chunks.size() - 1;
    reply.chunks.push_back(cw_test::SseDone());
    reply.chunkIntervalUs = 1000000 / g_tokensPerSecond;
    server.SetReply(reply);
    // A keyless connection in the store (not saved), since each new chat resolves it afresh.
    std::string error;
    if (!cw_bench::UseBenchEndpoint(app, service, server.BaseUrl(), error)) {
        SetAppContext(nullptr);
        state.SkipWithError(error.c_str());
        return;
    }

    auto* frame = new MyFrame();
    frame->SetSize(900, 700);
    frame->Show();

    double latencyMs = 0, busyShare = 0, streamMs = 0, flushes = 0;
    for (auto _ : state) {
        frame->GetNewChat()->OnNewChat();
        frame->GetInput()->SetValue("hello");
        const int flushesBefore = frame->GetReplyStream()->FlushCount();
        Clock::time_point shownAt{};
        wxGUIEventLoop loop;
        // Polling for the last token costs GUI time itself, so it starts only near the
        // stream's end; until then the loop runs the window alone.
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // The stream buffer holds only the newest few KiB: the reply is read whole.
            if (!frame->IsBusy() || EndsWith(frame->GetChatHistory()->LastAssistantText(), kLastToken)) {
                shownAt = Clock::now();
                loop.Exit();
            }
        });
        wxTimer armPoll;
        armPoll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { poll.Start(1); });
        const double streamNominalMs = 1000.0 * g_tokens / g_tokensPerSecond;
        armPoll.StartOnce(std::max(1, static_cast<int>(streamNominalMs) - 150));
        const double cpu0 = ThreadCpuMs();
        const Clock::time_point sent = Clock::now();
        frame->GetSend()->OnSend();
        loop.Run();
        poll.Stop();
        const double cpu = ThreadCpuMs() - cpu0;
        if (!EndsWith(frame->GetChatHistory()->LastAssistantText(), kLastToken)) {
            state.SkipWithError("the reply was not shown whole");
            break;
        }
        const double wallMs = std::chrono::duration<double, std::milli>(shownAt - sent).count();
        const auto times = server.ChunkTimes();
        if (times.size() <= lastIndex) {
            state.SkipWithError("stream incomplete");
            break;
        }
        latencyMs = std::chrono::duration<double, std::milli>(shownAt - times[lastIndex]).count();
        streamMs = std::chrono::duration<double, std::milli>(times[lastIndex] - times[1]).count();
        busyShare = cpu / wallMs;
        flushes = frame->GetReplyStream()->FlushCount() - flushesBefore;
        // Let the completion arrive before the next round.
        wxGUIEventLoop settle;
        wxTimer stop;
        stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!frame->IsBusy())
                settle.Exit();
        });
        stop.Start(5);
        settle.Run();
    }
    state.counters["last_token_ms"] = latencyMs;
    state.counters["gui_busy_pct"] = busyShare * 100.0;
    state.counters["stream_ms"] = streamMs;
    state.counters["flushes"] = flushes;
    // The window detaches from the model service when it is deleted, and the service dies
    // with this function: delete it now, not in the application's exit.
    frame->Destroy();
    cw_bench::Pump();
    wxTheApp->ProcessIdle();
    SetAppContext(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const std::string home = cw_bench::UsePrivateHome();
    // Optional positional arguments, taken before the benchmark library reads its flags.
    if (argc > 1 && argv[1][0] != '-') g_tokensPerSecond = std::max(1, std::atoi(argv[1]));
    if (argc > 2 && argv[2][0] != '-') g_tokens = std::max(2, std::atoi(argv[2]));
    const int repetitions = argc > 3 && argv[3][0] != '-' ? std::max(1, std::atoi(argv[3])) : 3;
    wxApp::SetInstance(new cw_bench::BenchApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    wxTheApp->CallOnInit();
    benchmark::RegisterBenchmark("BM_StreamIntoWindow", BM_StreamIntoWindow)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
