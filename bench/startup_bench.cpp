// Launches the built coralwing ten times, each in a fresh home, and reports the median time
// from process start to its main window being mapped, and the resident memory of the idle
// window two seconds later. Targets: under 400 ms and under 80 MB. Each launch is followed
// by one of the floor (startup_floor.cpp: a bare wx frame with a rich-text control and a
// multi-line text box), so both see the same machine; coralwing's medians are also given as
// ratios of the floor's, with a goal of at most 1.3 for both.
// Usage: cw_bench_startup [program [floor program]] (defaults: the ones built here).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool WindowMapped(Display* display, const char* title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            XWindowAttributes attrs;
            found = std::strcmp(name, title) == 0 && XGetWindowAttributes(display, children[i], &attrs) &&
                    attrs.map_state == IsViewable && attrs.width >= 400;
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Resident memory in kB from /proc: the whole, and its anonymous and file-backed parts.
struct Resident {
    long total = -1, anon = -1, file = -1;
};

Resident ResidentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Resident r;
    auto value = [&](const char* key, long& out) {
        if (line.rfind(key, 0) == 0) out = std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    };
    while (std::getline(status, line)) {
        value("VmRSS:", r.total);
        value("RssAnon:", r.anon);
        value("RssFile:", r.file);
    }
    return r;
}

std::string FreshHome() {
    char pattern[] = "/tmp/cw-bench-XXXXXX";
    std::string home = mkdtemp(pattern);
    mkdir((home + "/run").c_str(), 0700);
    return home;
}

struct Program {
    const char* label;
    const char* path;
    const char* title; // of the window that counts as shown
    std::vector<double> startMs;
    std::vector<Resident> resident;
};

// One launch in a fresh home: false when no window came within 20 s.
bool Launch(Display* display, Program& program, bool counted) {
    const std::string home = FreshHome();
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CACHE_HOME");
        execl(program.path, program.path, static_cast<char*>(nullptr));
        _exit(127);
    }
    bool shown = false;
    while (Clock::now() - t0 < std::chrono::seconds(20)) {
        if (WindowMapped(display, program.title)) {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Resident rss = ResidentOf(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf '" + home + "'").c_str());
    if (!shown) return false;
    if (counted) {
        program.startMs.push_back(ms);
        program.resident.push_back(rss);
        std::printf("%-10s window after %6.1f ms, idle RSS %6.1f MB (anon %5.1f, file %5.1f)\n", program.label, ms,
                    rss.total / 1024.0, rss.anon / 1024.0, rss.file / 1024.0);
    }
    return true;
}

template <typename T, typename Get>
double Median(const std::vector<T>& values, Get get) {
    std::vector<double> v;
    for (const T& x : values) v.push_back(get(x));
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 2;
    }
    Program coralwing{"coralwing", argc > 1 ? argv[1] : CW_PROGRAM, "Coralwing", {}, {}};
    Program floor{"floor", argc > 2 ? argv[2] : CW_FLOOR_PROGRAM, "Startup floor", {}, {}};
    for (int run = 0; run <= 10; ++run) { // run 0 warms the disk cache and is not counted
        for (Program* program : {&coralwing, &floor}) {
            if (!Launch(display, *program, run > 0)) {
                std::fprintf(stderr, "run %d: %s showed no window within 20 s\n", run, program->label);
                return 1;
            }
        }
    }
    XCloseDisplay(display);
    const auto ms = [](double v) { return v; };
    const auto mb = [](const Resident& r) { return r.total / 1024.0; };
    const auto anon = [](const Resident& r) { return r.anon / 1024.0; };
    const auto file = [](const Resident& r) { return r.file / 1024.0; };
    for (const Program* p : {&coralwing, &floor})
        std::printf("%-10s start-up median %6.1f ms, idle RSS median %6.1f MB (anon %5.1f, file %5.1f)\n", p->label,
                    Median(p->startMs, ms), Median(p->resident, mb), Median(p->resident, anon),
                    Median(p->resident, file));
    const double startRatio = Median(coralwing.startMs, ms) / Median(floor.startMs, ms);
    const double rssRatio = Median(coralwing.resident, mb) / Median(floor.resident, mb);
    std::printf("coralwing / floor: start-up %.2fx, idle RSS %.2fx (goal <= 1.3x each); absolute targets "
                "< 400 ms and < 80 MB\n",
                startRatio, rssRatio);
    return 0;
}
