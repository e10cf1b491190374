// Test helper that stands for the application: runs the Python script named by its argument
// as the python_health helper through PythonRunner, prints "started", then waits to be
// killed. Tests kill it with SIGKILL and look for what the script started.
#include "resources/embedded_resources.h"
#include "tools/process/python_runner.h"

#include <wx/init.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    static const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const EmbeddedResource table[] = {
        {"PYTHON_HEALTH", reinterpret_cast<const unsigned char*>(script.data()), script.size()},
        {nullptr, nullptr, 0}};
    AddEmbeddedResources(table);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    PythonRunner runner;
    if (!runner.StartTool("python_health", "", "", 0, 0, ""))
        return 1;
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
