// The Python runner's overhead on one python_run_script job: the time from the start of
// the job to its finished result, minus the time the same script takes when started
// directly (fork, exec, Python's own start and exit). Each watched folder holds 2,000
// files, so the before and after scans of the workspace report are at their limit.
// The home folder is a fresh temporary one; nothing of the user's is touched.
// Run: cw_bench_python_job [repetitions, default 15]. Target: overhead under 100 ms.
#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/process.h"
#include "tools/process/helper_folders.h"
#include "tools/process/python_runner.h"
#include "tools/process/workspace_paths.h"
#include "tools/process/workspace_scan.h"

#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Fill(const std::string& folder, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i)
        std::ofstream(JoinPath(folder, "f" + std::to_string(i) + ".txt")) << "x";
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    wxInitializer init;
    char pattern[] = "/tmp/cw-bench-python-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

    for (const std::string& folder : BuildPythonWatchRoots("", ""))
        Fill(folder, 2000);
    const std::string scripts = SharedSubfolder("", "Scripts");
    fs::create_directories(scripts);
    const std::string script = JoinPath(scripts, "quick.py");
    std::ofstream(script) << "print('done')\n";

    std::vector<double> direct, job, scan;
    for (int i = 0; i < repetitions; ++i) {
        cw_platform::ChildSpec spec;
        spec.argv = {"python3", "-X", "utf8", "-B", "-u", script};
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        std::string error;
        const double t0 = Now();
        auto child = cw_platform::ChildProcess::Start(spec, error);
        if (!child) {
            std::fprintf(stderr, "python3 could not be started: %s\n", error.c_str());
            return 1;
        }
        cw_platform::ChildExit how;
        child->WaitFor(-1, how);
        direct.push_back(Now() - t0);

        PythonJob request;
        request.toolName = "python_run_script";
        request.args = "quick.py";
        std::atomic<bool> never{false};
        PythonRunResult result;
        const double t1 = Now();
        RunPythonJob(request, never, result);
        job.push_back(Now() - t1);
        const double t2 = Now();
        CollectWorkspaceFileSet("", "");
        scan.push_back(Now() - t2);
        if (result.exitCode != 0) {
            std::fprintf(stderr, "job failed: %s\n", result.stderrText.c_str());
            return 1;
        }
    }
    const double overhead = Median(job) - Median(direct);
    std::printf("watched folders: %zu with 2000 files each\n", BuildPythonWatchRoots("", "").size());
    std::printf("script started directly: median %.1f ms\n", Median(direct) * 1000);
    std::printf("python_run_script job:   median %.1f ms\n", Median(job) * 1000);
    std::printf("one scan of the watched folders: median %.1f ms (two per job)\n", Median(scan) * 1000);
    std::printf("job overhead:            %.1f ms (target < 100 ms)\n", overhead * 1000);
    fs::remove_all(home);
    return overhead < 0.1 ? 0 : 2;
}
