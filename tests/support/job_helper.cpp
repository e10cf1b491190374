// Test helper: starts the program given on its command line as a job through the platform
// process layer, prints the program's pid and the keeper's pid on one line, then waits to
// be killed. Tests kill this helper with SIGKILL and check that nothing of the job lives on.
#include "platform/process_job.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    cw_platform::ChildSpec spec;
    for (int i = 1; i < argc; ++i)
        spec.argv.push_back(argv[i]);
    std::string error;
    auto job = cw_platform::ProcessJob::Start(spec, error);
    if (!job) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d %d\n", job->Pid(), job->KeeperPid());
    std::fflush(stdout);
    for (;;)
        pause();
}
