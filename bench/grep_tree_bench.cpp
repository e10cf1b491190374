// The grep tool over a large tree: 5,000 text files holding 1 GiB (each under the 10 MiB
// per-file limit) and a rare literal in three of them, against `grep -rF` and ripgrep's
// `rg -F` (its default threads, and one thread) on the same warm tree; then the time from
// Stop (the cancel flag) to the result event while a grep runs on its worker.
// The tree goes to the temporary folder (TMPDIR; point it at a tmpfs for a memory-only
// run, though not one under /proc, /sys or /dev, which the tool refuses to read). A time
// counts only for a search that found what grep -rF finds; a ratio needs two such times.
// Run: cw_bench_grep_tree [repetitions, default 3]
#include "app/post_event.h"
#include "platform/fs.h"
#include "tools/files/grep_tool.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr uint64_t kTotalBytes = 1073741824;
const char kLiteral[] = "zq_rare_literal_7731";
constexpr long kPlanted = 3; // lines holding the literal

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The temporary folder, or "" (with the reason on stderr) when the tool could not read a
// tree there or it has no room for one.
std::string PickRoot() {
    std::error_code ec;
    const std::string tmp = fs::temp_directory_path(ec).string();
    if (ec || tmp.empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return {};
    }
    if (cw_platform::IsKernelFilePath(tmp)) {
        std::fprintf(stderr,
                     "%s is a folder of the running system, which the grep tool refuses to read; "
                     "set TMPDIR to another folder\n",
                     tmp.c_str());
        return {};
    }
    uint64_t room = 0;
    if (!cw_platform::FreeDiskSpace(tmp, room) || room < kTotalBytes * 3 / 2) {
        std::fprintf(stderr, "%s has %.0f MiB free; the tree needs %.0f MiB and some room\n", tmp.c_str(),
                     room / 1048576.0, kTotalBytes / 1048576.0);
        return {};
    }
    return tmp;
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

// One program's best time and the matching lines it printed; a time of -1 when it could not
// be run or failed (grep and rg exit with 1 when nothing matched, which counts as a run).
struct CommandRun {
    double seconds = -1;
    long lines = -1;
};

CommandRun TimeCommand(const std::string& command, int repetitions) {
    CommandRun run;
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
        if (!out)
            return {};
        long lines = 0;
        for (int c; (c = std::fgetc(out)) != EOF;)
            lines += c == '\n';
        const int rc = ::pclose(out);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1)
            return {};
        if (r > 0 && lines != run.lines)
            return {};
        run.lines = lines;
        best = std::min(best, s);
    }
    run.seconds = best;
    return run;
}

// The match count of a search that ran to its end, or -1 (with why) when it failed, was
// stopped or skipped files.
long OurMatchCount(const GrepResult& result, std::string& why) {
    if (!result.error.empty())
        why = result.error;
    else if (result.cancelled || result.timedOut)
        why = "stopped before its end";
    else if (std::find(result.chips.begin(), result.chips.end(), "truncated") != result.chips.end())
        why = "truncated";
    if (!why.empty() || result.chips.empty())
        return -1;
    // The first chip is "N match" or "N matches".
    char* end = nullptr;
    const long n = std::strtol(result.chips[0].c_str(), &end, 10);
    if (end == result.chips[0].c_str() || std::strncmp(end, " match", 6) != 0) {
        why = "no match count in " + result.chips[0];
        return -1;
    }
    return n;
}

double TimeOurs(const std::string& root, int repetitions, GrepResult& last, long& matches, std::string& why) {
    ToolContext context;
    context.contextTokens = 200000;
    context.toolTimeoutMs = 0;
    double best = 1e9;
    matches = -1;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        last = RunGrepSearch(kLiteral, root, "", context, 0, nullptr);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
        const long n = OurMatchCount(last, why);
        if (n < 0 || (r > 0 && n != matches)) {
            if (why.empty())
                why = "the match count changed between runs";
            matches = -1;
            return -1;
        }
        matches = n;
    }
    return best;
}

std::string Chips(const GrepResult& result) {
    std::string text;
    for (const std::string& chip : result.chips)
        text += (text.empty() ? "" : ", ") + chip;
    return text;
}

const char kAbsent[] = "nowhere_in_this_tree_42";

// Stop after delayMs of a search for a literal that is nowhere, so the walk would go on.
// -1 (with why) unless the result that came back is that search, cancelled; ended tells
// that it ran to its end before the stop came.
double CancelToResultMs(const std::string& root, int delayMs, std::string& why, bool& ended) {
    ended = false;
    struct Owner : wxEvtHandler {
        Owner() {
            Bind(EVT_GREP_RESULT, [this](wxCommandEvent& e) {
                std::unique_ptr<wxClientData> data(e.GetClientObject());
                e.SetClientObject(nullptr);
                if (auto* result = dynamic_cast<GrepResultClientData*>(data.get()))
                    last = result->Result();
                done = true;
            });
        }
        bool done = false;
        GrepResult last;
    } owner;
    AliveToken alive = MakeAliveToken();
    GrepRunner runner;
    runner.owner = &owner;
    runner.alive = alive;
    ToolContext context;
    context.toolTimeoutMs = 0;
    if (!StartGrepTool(runner, kAbsent, root, "", context, 0)) {
        why = "the search did not start";
        return -1;
    }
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
    if (!owner.last.error.empty())
        why = owner.last.error;
    else if (!owner.last.cancelled)
        ended = true;
    return why.empty() && !ended ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string folder = PickRoot();
    if (folder.empty())
        return 2;
    std::string base = folder + "/cw-grep-bench-XXXXXX";
    if (!mkdtemp(base.data()))
        return 2;
    const std::string root = base;
    std::printf("writing %d files, %.0f MiB, under %s ...\n", kFiles, kTotalBytes / 1048576.0, root.c_str());
    WriteTree(root);

    // Warm the page cache once, so every tool reads from memory.
    TimeCommand("cat -- $(find '" + root + "' -type f) >/dev/null", 1);
    const std::string quoted = std::string(" -- '") + kLiteral + "' '" + root + "'";
    GrepResult ours;
    long ourMatches = -1;
    std::string why;
    const double tOurs = TimeOurs(root, repetitions, ours, ourMatches, why);
    const CommandRun grep = TimeCommand("grep -rF" + quoted, repetitions);
    const CommandRun rg = TimeCommand("rg -F --no-ignore --hidden" + quoted, repetitions);
    const CommandRun rg1 = TimeCommand("rg -F -j1 --no-ignore --hidden" + quoted, repetitions);

    int rc = 0;
    if (grep.seconds < 0) {
        std::printf("grep -rF could not be run: nothing to check the grep tool against\n");
        rc = 1;
    } else {
        std::printf("grep -rF:   %.3f s  (%ld matches)\n", grep.seconds, grep.lines);
        if (grep.lines != kPlanted) {
            std::printf("grep -rF found %ld of the %ld planted lines: the tree is not what was written\n",
                        grep.lines, kPlanted);
            rc = 1;
        }
    }
    const bool oursCounts =
        ourMatches >= 0 && grep.seconds >= 0 && grep.lines == kPlanted && ourMatches == grep.lines;
    if (ourMatches < 0) {
        std::printf("grep tool:  FAILED, no speed (%s; %s)\n", why.c_str(), Chips(ours).c_str());
        rc = 1;
    } else if (!oursCounts) {
        std::printf("grep tool:  %ld matches where grep found %ld: no speed (%s)\n", ourMatches, grep.lines,
                    Chips(ours).c_str());
        rc = 1;
    } else {
        std::printf("grep tool:  %.3f s  (%s)\n", tOurs, Chips(ours).c_str());
        std::printf("            -> grep tool at %.2fx grep's speed\n", grep.seconds / tOurs);
    }
    const auto other = [&](const char* name, const char* against, const CommandRun& run) {
        if (run.seconds < 0) {
            std::printf("%-11s could not be run or failed\n", name);
        } else if (run.lines != grep.lines) {
            std::printf("%-11s %ld matches where grep found %ld: no figure\n", name, run.lines, grep.lines);
        } else {
            std::printf("%-11s %.3f s", name, run.seconds);
            if (oursCounts)
                std::printf("  -> grep tool at %.2fx %s speed", run.seconds / tOurs, against);
            std::printf("\n");
        }
    };
    if (rg.seconds < 0 && rg1.seconds < 0) {
        std::printf("rg not found or failed (Debian package ripgrep)\n");
    } else {
        other("rg -F:", "rg's", rg);
        other("rg -F -j1:", "single-threaded rg's", rg1);
    }
    // The stops come at a tenth, two fifths and seven tenths of a whole walk of the tree.
    ToolContext walkContext;
    walkContext.toolTimeoutMs = 0;
    const auto walkStart = std::chrono::steady_clock::now();
    const GrepResult walk = RunGrepSearch(kAbsent, root, "", walkContext, 0, nullptr);
    const double walkMs = Seconds(std::chrono::steady_clock::now() - walkStart) * 1000;
    std::string walkWhy;
    double worst = -1;
    if (OurMatchCount(walk, walkWhy) != 0) {
        std::printf("a whole walk for an absent literal failed (%s; %s): no cancel figures\n",
                    walkWhy.c_str(), Chips(walk).c_str());
        rc = 1;
    }
    for (double share : {0.1, 0.4, 0.7}) {
        if (!walkWhy.empty())
            break;
        const int delay = std::max(1, static_cast<int>(walkMs * share));
        std::string failure;
        bool ended = false;
        const double ms = CancelToResultMs(root, delay, failure, ended);
        if (ended) {
            std::printf("cancel after %d ms: the search had ended (a whole walk takes %.0f ms)\n", delay,
                        walkMs);
        } else if (ms < 0) {
            std::printf("cancel after %d ms: FAILED, no figure (%s)\n", delay, failure.c_str());
            rc = 1;
        } else {
            std::printf("cancel after %d ms: result %.2f ms after the stop\n", delay, ms);
            worst = std::max(worst, ms);
        }
    }
    if (worst >= 0)
        std::printf("worst cancel-to-result: %.2f ms (target under 100 ms)\n", worst);
    fs::remove_all(root);
    return rc;
}
