// The repetition check of streamed replies: one check on the tail of texts shaped to make a
// period-by-period search slow, and a whole 9 MB reply checked every 512 bytes as the stream
// does. Run: cw_bench_repetition_check [benchmark flags]
#include "transport/transport_text.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string NestedList(size_t bytes) {
    std::string text;
    for (size_t depth = 0; text.size() < bytes; ++depth)
        text += std::string(2 * depth, ' ') + "- item\n";
    text.resize(bytes);
    return text;
}

std::string Prose(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "Sentence " + std::to_string(i * 7919) + " says something new. ";
    text.resize(bytes);
    return text;
}

std::string Shaped(int shape, size_t bytes) {
    switch (shape) {
    case 0:
        return Prose(bytes);
    case 1:
        return NestedList(bytes);
    case 2:
        return Prose(bytes - 30000) + std::string(30000, ' ');
    default: {
        std::string loop = Prose(bytes - 40000);
        while (loop.size() < bytes)
            loop += "The same sentence once more. ";
        loop.resize(bytes);
        return loop;
    }
    }
}

const char* const kShapeNames[] = {"prose", "nested list", "blank run", "loop"};

// One check of a 1 MB text, answer tail (32 KiB).
void BM_OneCheck(benchmark::State& state) {
    const std::string text = Shaped(static_cast<int>(state.range(0)), 1 << 20);
    RepetitionLoopLimits limits;
    limits.minTailBytes = 32768;
    size_t compared = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectRepetitionLoop(text, limits, compared));
    state.SetLabel(kShapeNames[state.range(0)]);
    state.counters["bytes compared"] =
        benchmark::Counter(static_cast<double>(compared) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OneCheck)->DenseRange(0, 3);

// A whole reply checked every 512 bytes, with the answer's tail or the reasoning's (1000).
void BM_WholeReply(benchmark::State& state) {
    const std::string text = Shaped(static_cast<int>(state.range(0)), 9 << 20);
    RepetitionLoopLimits limits;
    limits.minTailBytes = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        std::string reply;
        reply.reserve(text.size());
        bool loop = false;
        for (size_t at = 0; at < text.size() && !loop; at += 512) {
            reply.append(text, at, 512);
            loop = DetectRepetitionLoop(reply, limits);
        }
        benchmark::DoNotOptimize(loop);
    }
    state.SetLabel(kShapeNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WholeReply)
    ->ArgsProduct({{0, 1, 2}, {1000, 32768}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
