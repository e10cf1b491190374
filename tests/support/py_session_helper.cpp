// Test helper: starts a Python session with the program's kernel, runs the code given as
// its argument, prints "ready" and the session folder, and waits to be killed.
// Tests kill it with SIGKILL and check that nothing of the session lives on.
#include "tools/process/py_session.h"
#include "tools/process/cmd_runner.h"

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string error;
    auto session = StartPySession("", "helper", nullptr, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    std::string request = "{\"id\":1,\"op\":\"exec\",\"code\":\"";
    for (const char* p = argv[1]; *p; ++p) {
        if (*p == '"' || *p == '\\')
            request += '\\';
        if (*p == '\n') {
            request += "\\n";
            continue;
        }
        request += *p;
    }
    request += "\"}";
    std::string payload;
    if (!session->WriteFrame(request, error) ||
        session->ReadFrame(nullptr, MonotonicSeconds() + 20, payload, error) != FrameReadStatus::Ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    std::printf("ready %s\n", session->Folder().c_str());
    std::fflush(stdout);
    for (;;)
        pause();
}
