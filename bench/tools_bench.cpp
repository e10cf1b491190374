// Tool-system hot paths: ./build/bench/cw_bench_tools
// - the credential guard over a 1 MB script (target: under 5 ms);
// - the streaming detector over a held call block fed in 10-byte chunks (target: linear,
//   so the time per byte stays flat from 4 KiB to 64 KiB; see the BigO line).
#include "tools/credential_guard.h"
#include "tools/tool_call_stream_detector.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A script of ordinary lines, none of which touches a credential store, so every pass of
// the guard runs to the end.
std::string MakeScript(size_t bytes) {
    static const char* const lines[] = {
        "Get-ChildItem -Path C:\\work\\project -Recurse | Where-Object { $_.Length -gt 1024 } | Select-Object Name\n",
        "for row in csv.reader(open('data/report.csv', newline='')): totals[row[0]] += float(row[3])\n",
        "$items = Import-Csv .\\inventory.csv; $items | Group-Object Category | Sort-Object Count -Descending\n",
        "print(f\"{name:>20} {value:10.2f} {unit}\")  # formatted table of the measured values\n",
    };
    std::string script;
    script.reserve(bytes + 128);
    for (size_t i = 0; script.size() < bytes; ++i) script += lines[i % 4];
    script.resize(bytes);
    return script;
}

void BM_CredentialGuard1MB(benchmark::State& state) {
    const std::string script = MakeScript(1 << 20);
    for (auto _ : state) {
        std::string reason = FindCredentialAccess(script);
        if (!reason.empty())
            state.SkipWithError("the guard stopped early: it flagged the script");
        benchmark::DoNotOptimize(reason);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_CredentialGuard1MB)->Unit(benchmark::kMillisecond);

void BM_DetectorHeldBlock(benchmark::State& state) {
    const size_t total = size_t(state.range(0));
    const std::string opener = "Answer: <tool_call><name>write</name><args>notes.txt\n";
    const std::string closer = "</args></tool_call>";
    std::string reply = opener;
    while (reply.size() < total - closer.size()) reply += "a line of file text <b>with tags</b> and words\n";
    reply.resize(total - closer.size());
    reply += closer;
    for (auto _ : state) {
        ToolCallStreamDetector detector;
        bool stopped = false;
        for (size_t i = 0; i < reply.size(); i += 10) stopped |= detector.Feed(reply.substr(i, 10));
        if (!stopped) state.SkipWithError("block not detected");
        benchmark::DoNotOptimize(detector.visible);
    }
    state.SetComplexityN(int64_t(total));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_DetectorHeldBlock)->RangeMultiplier(2)->Range(4 << 10, 64 << 10)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
