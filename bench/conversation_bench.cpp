// Conversation model hot paths that run on the GUI thread.
#include "conversation/chat_history.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <string>

namespace {

// 1 MB of reply in 10-byte deltas: the message's content is refreshed once per 4 KiB,
// so the whole stream must stay far below 50 ms.
void BM_StreamOneMegabyteInTenByteDeltas(benchmark::State& state) {
    const std::string delta = "0123456789";
    for (auto _ : state) {
        ChatHistory history;
        history.AddUserMessage("question", "", {});
        history.AddAssistantMessage("", "model");
        for (int i = 0; i < 100000; ++i) history.AppendAssistantDelta(delta);
        history.FlushAssistantDelta();
        benchmark::DoNotOptimize(history.LastAssistantText().size());
    }
}
BENCHMARK(BM_StreamOneMegabyteInTenByteDeltas)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
