// Launches the built coralwing ten times, each in a fresh home, and reports the median time
// from process start to its main window being mapped, and the resident memory of the idle
// window two seconds later. Targets: under 400 ms and under 80 MB.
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

bool MainWindowMapped(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            XWindowAttributes attrs;
            found = std::strcmp(name, "Coralwing") == 0 && XGetWindowAttributes(display, children[i], &attrs) &&
                    attrs.map_state == IsViewable && attrs.width >= 400;
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string FreshHome() {
    char pattern[] = "/tmp/cw-bench-XXXXXX";
    std::string home = mkdtemp(pattern);
    mkdir((home + "/run").c_str(), 0700);
    return home;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 2;
    }
    std::vector<double> startMs;
    std::vector<long> rssKb;
    for (int run = 0; run <= 10; ++run) { // run 0 warms the disk cache and is not counted
        const std::string home = FreshHome();
        const auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_DATA_HOME");
            unsetenv("XDG_CACHE_HOME");
            execl(CW_PROGRAM, CW_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
        bool shown = false;
        while (Clock::now() - t0 < std::chrono::seconds(20)) {
            if (MainWindowMapped(display)) {
                shown = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long rss = ResidentKb(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + home + "'").c_str());
        if (!shown) {
            std::fprintf(stderr, "run %d: no window within 20 s\n", run);
            return 1;
        }
        if (run == 0) continue;
        startMs.push_back(ms);
        rssKb.push_back(rss);
        std::printf("run %2d: window after %6.1f ms, idle RSS %6.1f MB\n", run, ms, rss / 1024.0);
    }
    std::sort(startMs.begin(), startMs.end());
    std::sort(rssKb.begin(), rssKb.end());
    const double medianMs = (startMs[4] + startMs[5]) / 2;
    const double medianMb = (rssKb[4] + rssKb[5]) / 2 / 1024.0;
    std::printf("start-up median %.1f ms (target < 400), idle RSS median %.1f MB (target < 80)\n", medianMs, medianMb);
    XCloseDisplay(display);
    return 0;
}
