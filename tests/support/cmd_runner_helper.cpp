// Test helper that stands for the application: runs the command given as its argument
// through CmdRunner (the stand-in pwsh first on PATH), prints "started", then waits to be
// killed. Tests kill it with SIGKILL and look for what the command started.
#include "tools/process/cmd_runner.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(CW_TEST_SOURCE_DIR "/tests/support/bin:") + (path ? path : "")).c_str(), 1);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    CmdRunner runner;
    if (!runner.Start(argv[1], "", 0, ""))
        return 1;
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
