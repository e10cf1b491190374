// The receipt check's worst case: 400 files holding 48 MiB in the three folders, and five
// values found in none of them, so every file is read and searched for every value.
// BM_ScanWorkspace times the scan itself; the second part runs it on its worker, as a window
// does, and measures the longest pause of an event loop on the calling thread meanwhile.
// Run: cw_bench_receipt_scan [benchmark flags]
#include "app/post_event.h"
#include "mainwindow/receipt_check.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 400;
constexpr uint64_t kTotalBytes = 50331648;

std::string g_root;

std::vector<std::string> Folders() {
    return ReceiptScanFolders(g_root + "/Chats/chat_0123abcd/workspace");
}

std::vector<std::string> Values() {
    return {"3f786850e387550fdab836ed7e6dc881de23001b", "89e6c98d92887913cadf06b2adb97f26cde4849b",
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3", "0123456789abcdef0123456789abcdef"};
}

// Tool output as it looks: text lines with hex digests, none of them the values.
void WriteWorkspace() {
    const std::vector<std::string> folders = Folders();
    std::mt19937 rng(7);
    const char hex[] = "0123456789abcdef";
    const uint64_t perFile = kTotalBytes / kFiles;
    for (int i = 0; i < kFiles; ++i) {
        const std::string folder = folders[static_cast<size_t>(i % 3)] + "/sub" + std::to_string(i % 7);
        fs::create_directories(folder);
        std::string text;
        text.reserve(perFile);
        while (text.size() < perFile) {
            text += "line " + std::to_string(text.size()) + " sha256 ";
            for (int d = 0; d < 64; ++d)
                text += hex[rng() % 16];
            text += " OK\n";
        }
        text.resize(perFile);
        std::ofstream(folder + "/out" + std::to_string(i) + ".txt", std::ios::binary) << text;
    }
}

void BM_ScanWorkspace(benchmark::State& state) {
    const std::vector<std::string> folders = Folders();
    for (auto _ : state) {
        std::vector<std::string> unmatched = Values();
        ScanWorkspaceForValues(unmatched, folders);
        if (unmatched.size() != Values().size())
            state.SkipWithError("a value was found");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotalBytes));
}
BENCHMARK(BM_ScanWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The scan on its worker while this thread runs an event loop of 1 ms ticks.
void ScanOnWorkerWhileHandlingEvents() {
    class Owner : public wxEvtHandler {
    public:
        Owner() {
            Bind(EVT_RECEIPT_CHECK_DONE, [this](wxCommandEvent&) { done = true; });
        }
        bool done = false;
    } owner;
    AliveToken alive = MakeAliveToken();
    const auto start = std::chrono::steady_clock::now();
    StartReceiptScan(&owner, alive, Values(), Folders());
    auto last = start;
    double longestGapMs = 0;
    long ticks = 0;
    while (!owner.done) {
        wxTheApp->ProcessPendingEvents();
        const auto now = std::chrono::steady_clock::now();
        longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double totalMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "scan on its worker: %.1f ms until the notice; event loop ran %ld ticks, longest pause %.2f ms\n",
        totalMs, ticks, longestGapMs);
    ClearAliveToken(alive);
    InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(5000));
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    char pattern[] = "/tmp/cw-receipt-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    g_root = pattern;
    WriteWorkspace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ScanOnWorkerWhileHandlingEvents();
    benchmark::Shutdown();
    fs::remove_all(g_root);
    return 0;
}
