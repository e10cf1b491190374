// Test helper: starts the program given on its command line as a child through the
// platform process layer, prints the child's pid on a line, then waits to be killed.
// Tests kill this helper with SIGKILL and check that its child died with it.
#include "platform/process.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    cw_platform::ChildSpec spec;
    for (int i = 1; i < argc; ++i) spec.argv.push_back(argv[i]);
    std::string error;
    auto child = cw_platform::ChildProcess::Start(spec, error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", child->Pid());
    std::fflush(stdout);
    for (;;) pause();
}
