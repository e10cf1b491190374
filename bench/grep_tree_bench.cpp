// The grep tool over a large tree: 5,000 text files holding 1 GiB (each under the 10 MiB
// per-file limit) and a rare literal in three of them, against `grep -rF` and ripgrep's
// `rg -F` (its default threads, and one thread) on the same warm tree; then the time from
// Stop (the cancel flag) to the result event while a grep runs on its worker.
// The tree goes to /dev/shm when it has room, else to the temporary folder.
// Run: cw_bench_grep_tree [repetitions, default 3]
#include "app/post_event.h"
#include "tools/files/grep_tool.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr uint64_t kTotalBytes = 1073741824;
const char kLiteral[] = "zq_rare_literal_7731";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string PickRoot() {
    struct statvfs info {};
    if (::statvfs("/dev/shm", &info) == 0 && uint64_t(info.f_bavail) * info.f_frsize > kTotalBytes * 3 / 2)
        return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

void WriteTree(const std::string& root) {
    std::mt19937 rng(7);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "config", "value", "return", "static",
                           "struct", "include", "while", "const", "std::string", "buffer", "thread"};
    std::string block;
    const size_t perFile = kTotalBytes / kFiles;
    while (block.size() < perFile) {
        std::string line;
        const int n = 4 + int(rng() % 10);
        for (int i = 0; i < n; ++i) {
            line += words[rng() % (sizeof words / sizeof *words)];
            line += ' ';
        }
        block += line + "\n";
    }
    block.resize(perFile - 1);
    block += "\n";
    for (int i = 0; i < kFiles; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 100) + "/s" + std::to_string((i / 10) % 10);
        fs::create_directories(folder);
        std::ofstream out(folder + "/f" + std::to_string(i) + ".txt", std::ios::binary);
        if (i == 17 || i == 2500 || i == 4999) {
            const size_t at = block.size() / 2;
            const size_t lf = block.find('\n', at);
            out.write(block.data(), std::streamsize(lf + 1));
            out << "the " << kLiteral << " is here\n";
            out.write(block.data() + lf + 1, std::streamsize(block.size() - lf - 1 - 30));
        } else {
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
}

double TimeCommand(const std::string& command, int repetitions) {
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system((command + " > /dev/null 2>&1").c_str());
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127))
            return -1;
        best = std::min(best, s);
    }
    return best;
}

double TimeOurs(const std::string& root, int repetitions, GrepResult& last) {
    ToolContext context;
    context.contextTokens = 200000;
    context.toolTimeoutMs = 0;
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        last = RunGrepSearch(kLiteral, root, "", context, 0, nullptr);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

// Stop after delayMs of a search for a literal that is nowhere, so the walk would go on.
double CancelToResultMs(const std::string& root, int delayMs) {
    struct Owner : wxEvtHandler {
        Owner() {
            Bind(EVT_GREP_RESULT, [this](wxCommandEvent& e) {
                delete e.GetClientObject();
                e.SetClientObject(nullptr);
                done = true;
            });
        }
        bool done = false;
    } owner;
    AliveToken alive = MakeAliveToken();
    GrepRunner runner;
    runner.owner = &owner;
    runner.alive = alive;
    ToolContext context;
    context.toolTimeoutMs = 0;
    if (!StartGrepTool(runner, "nowhere_in_this_tree_42", root, "", context, 0))
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto stop = std::chrono::steady_clock::now();
    runner.cancel->store(true);
    while (!owner.done) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ms = Seconds(std::chrono::steady_clock::now() - stop) * 1000;
    ClearAliveToken(alive);
    InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(5000));
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string base = PickRoot() + "/cw-grep-bench-XXXXXX";
    if (!mkdtemp(base.data()))
        return 2;
    const std::string root = base;
    std::printf("writing %d files, %.0f MiB, under %s ...\n", kFiles, kTotalBytes / 1048576.0, root.c_str());
    WriteTree(root);

    // Warm the page cache once, so every tool reads from memory.
    TimeCommand("cat -- $(find '" + root + "' -type f) ", 1);
    const std::string quoted = std::string(" '") + kLiteral + "' '" + root + "'";
    GrepResult ours;
    const double tOurs = TimeOurs(root, repetitions, ours);
    const double tGrep = TimeCommand("grep -rF" + quoted, repetitions);
    const double tRg = TimeCommand("rg -F --no-ignore --hidden" + quoted, repetitions);
    const double tRg1 = TimeCommand("rg -F -j1 --no-ignore --hidden" + quoted, repetitions);

    std::printf("grep tool:  %.3f s  (%s)\n", tOurs, ours.chips.empty() ? "" : ours.chips[0].c_str());
    if (tGrep > 0)
        std::printf("grep -rF:   %.3f s  -> grep tool at %.2fx grep's speed\n", tGrep, tGrep / tOurs);
    if (tRg > 0) {
        std::printf("rg -F:      %.3f s  -> grep tool at %.2fx rg's speed\n", tRg, tRg / tOurs);
        std::printf("rg -F -j1:  %.3f s  -> grep tool at %.2fx single-threaded rg's speed\n", tRg1, tRg1 / tOurs);
    } else {
        std::printf("rg not found (Debian package ripgrep)\n");
    }
    double worst = 0;
    for (int delay : {20, 60, 150}) {
        const double ms = CancelToResultMs(root, delay);
        std::printf("cancel after %d ms: result %.2f ms after the stop\n", delay, ms);
        worst = std::max(worst, ms);
    }
    std::printf("worst cancel-to-result: %.2f ms (target under 100 ms)\n", worst);
    fs::remove_all(root);
    return 0;
}
