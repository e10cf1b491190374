// How long the local server scan takes over fifteen loopback ports when the stand-in
// llama-server answers on one of them and nothing listens on the others. The target is
// under 1 s per scan (the probes run in parallel; a closed port refuses at once).
#include "connections/local_discovery.h"
#include "platform/process.h"
#include "support/fake_llama.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char folder[] = "/tmp/cw-scan-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string model = std::string(folder) + "/tiny.gguf";
    std::ofstream(model) << "GGUF";

    const int port = cw_test::FreeLoopbackPort();
    std::string error;
    auto server = cw_test::StartFakeLlamaServer(model, port, {"-c", "8192", "--fake-load-ms=0"}, error);
    if (!server) {
        std::fprintf(stderr, "stand-in did not start: %s\n", error.c_str());
        return 2;
    }

    std::vector<int> ports;
    for (int i = 0; i < 14; ++i)
        ports.push_back(cw_test::FreeLoopbackPort());
    ports.insert(ports.begin() + 7, port);
    cw_discovery_testing::SetScanPorts(ports);

    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<LocalServerInfo> found = ScanLocalServers();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (found.size() != 1 || found[0].kind != "llama.cpp server" || found[0].contextLimits.empty()) {
            std::fprintf(stderr, "scan %d did not find the stand-in with its context\n", r);
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d scans of 15 ports: median %.1f ms, max %.1f ms\n", rounds, ms[ms.size() / 2], ms.back());
    const bool pass = ms.back() < 1000.0;
    std::printf("%s\n", pass ? "PASS: every scan under 1 s" : "FAIL: a scan took 1 s or more");
    server.reset();
    std::remove(model.c_str());
    rmdir(folder);
    return pass ? 0 : 1;
}
