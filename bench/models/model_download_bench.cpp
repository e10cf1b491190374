// A 1 GiB model download from a TLS stand-in on loopback: DownloadThread's wall time (the
// final fsync and durable move included) against curl's from the same stand-in into the same
// folder, and how far the process's resident memory grows while it runs.
//   cw_bench_model_download [MiB=1024] [folder=$TMPDIR]
#include "models/model_download.h"

#include "platform/fs.h"
#include "platform/process.h"
#include "support/stub_http_server.h"
#include "support/test_pki.h"
#include "transport/tls_setup.h"

#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// VmRSS of this process, in KiB.
long ResidentKiB() {
    // Linux lists the figure as a line such as "VmRSS:    51200 kB". The offset 6 skips the label,
    // and atol passes over the blanks and stops at the unit, giving 51200.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    // Reached when the file can't be opened or has no such line.
    return -1;
}

// Takes the download's events without an event loop: QueueEvent is overridden to handle each event
// at once, on the thread that posts it, so main() needs no event dispatch while it waits.
class Counter : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        if (event->GetEventType() == EVT_MODEL_DOWNLOAD_DONE)
            done = true;
        if (event->GetEventType() == EVT_MODEL_DOWNLOAD_FAILED)
            failure = static_cast<wxCommandEvent*>(event)->GetString().utf8_string();
        // Counts every event, the closing one included, so the printed number covers the whole
        // download.
        ++events;
        // QueueEvent takes ownership of the event by wxWidgets' contract. As the base class is not
        // called, the event has to be freed here.
        delete event;
    }
    std::atomic<bool> done{false};
    std::atomic<int> events{0};
    std::string failure;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    cw_platform::IgnoreBrokenPipeSignal();
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // A shift by 20 turns MiB into bytes: 1024 << 20 is 1073741824.
    const uint64_t bytes = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 2 ? argv[2] : std::string(tmp ? tmp : "/tmp");
    // The process id keeps runs that share a base folder apart.
    const std::string folder = base + "/cw-bench-download-" + std::to_string(cw_platform::ProcessId());
    std::filesystem::create_directories(folder);

    cw_test::TestPki pki;
    std::string error;
    if (!cw_test::MakeTestPki(folder + "/pki", pki, error)) {
        std::fprintf(stderr, "test certificates: %s\n", error.c_str());
        return 1;
    }
    // The variable must be set before TLS is initialized below, so that the test CA is already
    // named when trusted certificates are looked up.
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    EnsureTlsInitialized();

    cw_test::StubHttpServer server(
        [&](const cw_test::StubRequest& r) {
            cw_test::StubResponse answer;
            answer.content_type = "application/octet-stream";
            // The warm-up path gets 1 MiB and any other path the full size, so one server serves
            // the warm-up, the measured download and curl.
            const uint64_t size = r.target == "/warm.gguf" ? (1u << 20) : bytes;
            answer.content_length = static_cast<long long>(size);
            answer.writer = cw_test::StreamGgufBody(size, 0, 1 << 20);
            return answer;
        },
        pki.serverCert, pki.serverKey);

    // Returns the seconds from just before Run until the registry is idle, or -1 if the thread did
    // not start. The time comes back for a failed download too, so success has to be read from the
    // owner's flag.
    auto download = [&](const std::string& path, const std::string& destination, Counter& owner) {
        AliveToken alive = MakeAliveToken();
        auto* thread = new DownloadThread(&owner, server.BaseUrl() + path, destination, 0,
                                          std::make_shared<std::atomic<bool>>(false), alive, 1, false);
        const auto start = Clock::now();
        if (thread->Run() != wxTHREAD_NO_ERROR)
            return -1.0;
        InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::minutes(10));
        return Seconds(Clock::now() - start);
    };

    // A first small download sets up TLS, the server's threads and the allocator's pools.
    Counter warm;
    download("/warm.gguf", folder + "/warm.gguf", warm);
    std::filesystem::remove(folder + "/warm.gguf");

    // Read after the warm-up, so that one-time setup costs count as baseline and not as growth.
    const long rssBefore = ResidentKiB();
    long rssPeak = rssBefore;
    std::atomic<bool> sampling{true};
    // While it runs, the sampler alone touches rssPeak, and main() reads it only after join(), so
    // a plain long is enough. A peak shorter than the 5 ms pause can go unseen.
    std::thread sampler([&] {
        while (sampling) {
            rssPeak = std::max(rssPeak, ResidentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Counter owner;
    const double ours = download("/model.gguf", folder + "/model.gguf", owner);
    sampling = false;
    sampler.join();
    if (!owner.done) {
        std::fprintf(stderr, "download failed: %s\n", owner.failure.c_str());
        return 1;
    }
    // Removed before curl starts, so the disk need not hold both large files at once.
    std::filesystem::remove(folder + "/model.gguf");

    // Stays negative when curl is absent and is set back to negative when it fails; the report
    // tests for a value above zero.
    double curl = -1;
    if (!cw_platform::FindProgramOnPath("curl").empty()) {
        // With -f an HTTP error gives a nonzero exit code instead of a saved error page, so it
        // can't pass for a fast download. The quotes keep paths with spaces whole in the shell.
        const std::string command = "curl -s -f --cacert '" + pki.caCert + "' -o '" + folder +
                                    "/curl.gguf' '" + server.BaseUrl() + "/model.gguf'";
        const auto start = Clock::now();
        // The measured time includes starting the shell and curl itself.
        const int rc = std::system(command.c_str());
        curl = Seconds(Clock::now() - start);
        if (rc != 0)
            curl = -1;
    }

    std::printf("download of %llu MiB over TLS on loopback\n", static_cast<unsigned long long>(mib));
    std::printf("  DownloadThread: %.3f s (%.0f MiB/s), %d events\n", ours, double(mib) / ours,
                owner.events.load());
    // A ratio above 1 means DownloadThread was slower: 2.2 s against 2.0 s prints 1.100.
    if (curl > 0)
        std::printf("  curl:           %.3f s (%.0f MiB/s); DownloadThread / curl = %.3f\n", curl,
                    double(mib) / curl, ours / curl);
    else
        std::printf("  curl: not run (not on PATH, or it failed)\n");
    std::printf("  resident memory: %ld KiB before, %ld KiB peak, growth %ld KiB\n", rssBefore, rssPeak,
                rssPeak - rssBefore);
    std::filesystem::remove_all(folder);
    return 0;
}
