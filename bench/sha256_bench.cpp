// SHA-256 throughput: in memory (Google Benchmark), then on a 1 GiB file against
// sha256sum. Run: cw_bench_sha256 [--file=PATH] [--no-file] [benchmark flags]
#include "app/sha256.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures Sha256 on buffers held in memory, then on a 1 GiB file next to the sha256sum command.
// main takes out its own two flags, lets Google Benchmark run the in-memory part, and then hands
// the path to CompareWithSha256sum. That function creates the file when it is absent or has
// another size, times both hashers in turn, and makes the exit status 1 if the file cannot be made
// or the digests differ.
void BM_Sha256Update(benchmark::State& state) {
    std::vector<char> data(size_t(state.range(0)));
    std::mt19937 rng(1);
    for (char& c : data) c = static_cast<char>(rng());
    for (auto _ : state) {
        Sha256 h;
        h.Update(data.data(), data.size());
        // Finishing inside the timed loop charges the padding to every pass: a 64-byte input fills
        // one SHA-256 block and its padding takes a second, so the smallest case hashes two
        // blocks.
        benchmark::DoNotOptimize(h.FinishHex());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Update)->Arg(64)->Arg(4096)->Arg(1 << 20);

constexpr size_t kFileSize = size_t(1) << 30;

// An existing file is judged by its size alone; its content may be anything, since both hashers
// read the same bytes.
bool EnsureFile(const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        if (size_t(size) == kFileSize) return true;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // 262,144 words of 4 bytes make 1 MiB, so 1,024 writes land exactly on kFileSize.
    std::vector<uint32_t> chunk((1 << 20) / 4);
    std::mt19937 rng(42);
    for (size_t written = 0; written < kFileSize; written += chunk.size() * 4) {
        for (auto& w : chunk) w = rng();
        if (std::fwrite(chunk.data(), 4, chunk.size(), f) != chunk.size()) {
            std::fclose(f);
            return false;
        }
    }
    // fclose flushes what stdio still buffers, so a full disk may show only here.
    return std::fclose(f) == 0;
}

std::string HashFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<char> buf(1 << 20);
    Sha256 h;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h.Update(buf.data(), n);
    std::fclose(f);
    return h.FinishHex();
}

std::string RunSha256sum(const std::string& path) {
    const std::string cmd = "sha256sum '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char out[128] = {};
    // The digest is the first 64 characters of the output; stopping there leaves out the file name
    // after it.
    const size_t n = std::fread(out, 1, 64, p);
    ::pclose(p);
    return std::string(out, n);
}

template <typename F> double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int CompareWithSha256sum(const std::string& path) {
    if (!EnsureFile(path)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    std::string ours, theirs;
    RunSha256sum(path); // warms the page cache for both runs
    // Starting far above a real run lets the first round replace both values.
    double tOurs = 1e9, tTheirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        tTheirs = std::min(tTheirs, Seconds([&] { theirs = RunSha256sum(path); }));
        tOurs = std::min(tOurs, Seconds([&] { ours = HashFile(path); }));
    }
    const double gib = double(kFileSize) / double(1 << 30);
    std::printf("\n1 GiB file %s (best of 3)\n", path.c_str());
    std::printf("  Sha256:    %.3f s  %.0f MiB/s  %s\n", tOurs, 1024 * gib / tOurs, ours.c_str());
    std::printf("  sha256sum: %.3f s  %.0f MiB/s  %s\n", tTheirs, 1024 * gib / tTheirs, theirs.c_str());
    if (!ours.empty() && ours == theirs)
        std::printf("  ratio (Sha256 time / sha256sum time): %.2f (goal: at most 3)\n", tOurs / tTheirs);
    if (ours != theirs) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string file = "/tmp/cw-sha256-bench.bin";
    bool withFile = true;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in rest, where Initialize expects it.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file=", 7) == 0) {
            file = argv[i] + 7;
        } else if (std::strcmp(argv[i], "--no-file") == 0) {
            withFile = false;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return withFile ? CompareWithSha256sum(file) : 0;
}
