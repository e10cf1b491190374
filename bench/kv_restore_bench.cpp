// Time to the first token of a follow-up message in a long conversation, with the
// conversation's KV slot restored versus the history prefilled from scratch, against the real
// llama-server (scripts/install-llama-server.sh) started with the app's command line. The
// model is a random llama large enough for prefill to dominate (tests/support/tiny_llama.h),
// the history a few thousand tokens. Every measured request runs in a fresh server, so no
// cache of an earlier request helps. Goal: restore at least 5 times faster.
//
//   ./build/bench/cw_bench_kv_restore [history tokens, default 4000] [runs, default 3]
// CW_BENCH_THREADS sets -t (default: the app's, llama-server's own choice).
#include "app/chat_target.h"
#include "platform/process.h"
#include "runtime/local_server.h"
#include "support/chat_event_recorder.h"
#include "support/fake_llama.h"
#include "support/tiny_llama.h"
#include "transport/chat_request.h"

#include <wx/init.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its list by value, so sorting leaves the caller's run order alone. An even count gives the
// upper of the two middle values: {10, 20, 30, 40} picks index 2, which is 30. An empty list gives
// 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Blocks until the whole response is in and returns its HTTP status. The body is read whatever the
// status, so a caller can print the server's error text. A connection that cannot be made throws a
// Poco exception instead of returning a code.
int Post(int port, const std::string& path, const std::string& body, std::string& response) {
    Poco::Net::HTTPClientSession session("127.0.0.1", Poco::UInt16(port));
    session.setTimeout(Poco::Timespan(600, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    request.setContentLength(std::streamsize(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse reply;
    std::istream& in = session.receiveResponse(reply);
    response.assign(std::istreambuf_iterator<char>(in), {});
    return int(reply.getStatus());
}

// Holds at most one running server at a time. The folders, model and options outlive Stop(), which
// is what lets one process save a slot and a later one restore it; only the port changes with each
// Start().
struct Bench {
    std::string folder, model, kvFolder, exe;
    LocalServerOptions options;
    std::unique_ptr<cw_platform::ChildProcess> server;

    bool Start() {
        // The port is stored in the options because the command line, the health check, Post() and
        // TimeToFirstToken() must all use the same one.
        options.port = cw_test::FreeLoopbackPort();
        const LlamaServerCommand cmd =
            BuildLlamaServerCommand(exe, model, options, false, false, kvFolder, folder, nullptr);
        cw_platform::ChildSpec spec;
        spec.argv = cmd.argv;
        spec.stdinMode = cw_platform::ChildStream::Null;
        spec.stdoutMode = cw_platform::ChildStream::File;
        spec.stdoutFile = folder + "/server.log";
        spec.stderrToStdout = true;
        std::string error;
        server = cw_platform::ChildProcess::Start(spec, error);
        if (!server) {
            std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), error.c_str());
            return false;
        }
        // Polls up to 1200 times with 50 ms sleeps, so the wait lasts at least 60 s before giving
        // up. While the server is not listening yet the connection attempt throws, and a status
        // other than 200 counts as not ready; both simply lead to the next try.
        for (int i = 0; i < 1200; ++i) {
            try {
                Poco::Net::HTTPClientSession session("127.0.0.1", Poco::UInt16(options.port));
                session.setTimeout(Poco::Timespan(0, 500000));
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/health");
                session.sendRequest(request);
                Poco::Net::HTTPResponse reply;
                session.receiveResponse(reply);
                if (reply.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                    return true;
            } catch (...) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "llama-server did not become ready (see %s/server.log)\n", folder.c_str());
        return false;
    }
    // Asks for an orderly end first and kills the group only after 10 s without an exit. The
    // second wait gives a killed process time to go before the handle is dropped. Does nothing
    // when no server was started.
    void Stop() {
        if (!server)
            return;
        server->SignalGroup(SIGTERM);
        cw_platform::ChildExit how;
        if (!server->WaitFor(10000, how))
            server->SignalGroup(SIGKILL);
        server->WaitFor(5000, how);
        server.reset();
    }
    // Sends the chat through the app's transport; the time until its first streamed delta.
    double TimeToFirstToken(const std::string& body) {
        // The recorder is declared before the launcher that points to it, so it is destroyed after
        // it.
        cw_test::ChatEventRecorder owner;
        AliveToken alive = MakeAliveToken();
        ChatRequestLauncher launcher(&owner, alive);
        owner.TakeStreamTextFrom(&launcher);
        const std::string base = "http://127.0.0.1:" + std::to_string(options.port);
        // The clock starts before the request is launched, so connecting, sending the long body
        // and prefilling all count towards the result.
        const auto start = Clock::now();
        launcher.Start(MakeLocalChatTarget(base, model), body, 1);
        const bool done = owner.WaitForFinal(std::chrono::seconds(600));
        launcher.Finish();
        // The events are searched only once the reply has ended or timed out, but the time comes
        // from the stamp on the first delta, so generating the rest of the reply is not counted.
        // Without any delta the result is -1, which main() treats as failure.
        for (const auto& e : owner.Events()) {
            if (e.type == EVT_STREAM_DELTA)
                return Ms(e.postedAt - start);
        }
        std::fprintf(stderr, "no streamed reply%s\n", done ? "" : " (timed out)");
        return -1;
    }
};

// Expects message objects already joined by commas and pastes them in as they are.
std::string ChatBody(const std::string& messages) {
    return "{\"model\":\"bench\",\"stream\":true,\"temperature\":0.6,\"messages\":[" + messages + "]}";
}

// Nothing is escaped here: role and content must be free of quotes, backslashes and control
// characters, or the body is no longer valid JSON.
std::string Message(const std::string& role, const std::string& content) {
    return "{\"role\":\"" + role + "\",\"content\":\"" + content + "\"}";
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    // Text that is not a number reads as 0 and is raised to the minimum of 500, so the history
    // below has at least one turn.
    const int historyTokens = argc > 1 ? std::max(500, std::atoi(argv[1])) : 4000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    Bench bench;
    bench.exe = FindLlamaServerExe(false);
    if (bench.exe.empty()) {
        std::fprintf(stderr,
                     "no llama-server found beside the benchmark: run scripts/install-llama-server.sh\n");
        return 1;
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/cw-bench-kv-XXXXXX";
    bench.folder = mkdtemp(pattern);
    bench.kvFolder = bench.folder + "/kvslots";
    std::filesystem::create_directories(bench.kvFolder);
    bench.model = bench.folder + "/bench-llama.gguf";
    cw_test::TinyLlamaShape shape;
    shape.embedding = 512;
    shape.heads = 8;
    shape.layers = 8;
    shape.feedForward = 1536;
    std::string error;
    if (!cw_test::WriteTinyLlama(bench.model, shape, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Set before the first Start(), so the saving server and all measured ones run with the same
    // thread count.
    if (const char* t = std::getenv("CW_BENCH_THREADS"))
        bench.options.threads = std::atoi(t);

    // The history: turns of plain words (one token per byte for this model), each answered.
    std::string history;
    int tokens = 0;
    // Each turn adds 380 to 387 bytes of words plus 30 for the rest, an estimate of 410 to 417
    // tokens. With the default of 4000, nine turns reach at most 3753, so the loop stops after
    // ten.
    for (int turn = 0; tokens < historyTokens; ++turn) {
        std::string words;
        for (int w = 0; words.size() < 380; ++w)
            words += "word" + std::to_string((turn * 37 + w * 11) % 997) + " ";
        if (!history.empty())
            history += ",";
        history += Message("user", words) + "," + Message("assistant", cw_test::kTinyLlamaReply);
        tokens += int(words.size()) + 30;
    }
    // Begins with exactly the messages of the request whose slot is saved below; that common
    // beginning is what the restored slot spares the server from prefilling.
    const std::string followUp = ChatBody(history + "," + Message("user", "And what comes next?"));

    // The conversation's slot as the app keeps it: saved after the last reply.
    if (!bench.Start())
        return 1;
    // The time is thrown away; this request only fills the slot with the history.
    if (bench.TimeToFirstToken(ChatBody(history)) < 0)
        return 1;
    std::string response;
    if (Post(bench.options.port, "/slots/0?action=save", "{\"filename\":\"conversation.kvbin\"}", response) !=
        200) {
        std::fprintf(stderr, "slot save failed: %s\n", response.c_str());
        return 1;
    }
    bench.Stop();

    // Totals are kept per run because a median of sums is not the sum of medians. Restores of 10,
    // 20, 60 and first tokens of 50, 30, 20 give totals 60, 50, 80 with median 60, while the
    // separate medians add up to 50.
    std::vector<double> scratch, restore, restoredTtft, restoredTotal;
    for (int r = 0; r < runs; ++r) {
        if (!bench.Start())
            return 1;
        scratch.push_back(bench.TimeToFirstToken(followUp));
        bench.Stop();

        if (!bench.Start())
            return 1;
        // Covers the whole HTTP round trip of the restore, which a user would also wait for.
        const auto start = Clock::now();
        if (Post(bench.options.port, "/slots/0?action=restore", "{\"filename\":\"conversation.kvbin\"}",
                 response) != 200) {
            std::fprintf(stderr, "slot restore failed: %s\n", response.c_str());
            return 1;
        }
        restore.push_back(Ms(Clock::now() - start));
        restoredTtft.push_back(bench.TimeToFirstToken(followUp));
        restoredTotal.push_back(restore.back() + restoredTtft.back());
        bench.Stop();
    }
    // One failed run rejects the whole result, since a -1 among the times would shift the medians.
    // Both lists hold at least one entry because runs is at least 1.
    if (*std::min_element(scratch.begin(), scratch.end()) < 0 ||
        *std::min_element(restoredTtft.begin(), restoredTtft.end()) < 0) {
        return 1;
    }

    const double ratio = Median(scratch) / Median(restoredTotal);
    std::printf("model: llama %d x %d, history about %d tokens, %d runs, threads %s\n", shape.layers,
                shape.embedding, tokens, runs,
                bench.options.threads > 0 ? std::to_string(bench.options.threads).c_str()
                                          : "server's choice");
    std::printf("prefilled from scratch: first token after %.0f ms (median)\n", Median(scratch));
    std::printf("slot restored:          %.0f ms restore + %.0f ms to the first token = %.0f ms (median)\n",
                Median(restore), Median(restoredTtft), Median(restoredTotal));
    std::printf("restore is %.1fx faster (goal: at least 5x)\n", ratio);
    // Reached only after a complete measurement; the earlier exits leave the folder and its server
    // log for reading.
    std::filesystem::remove_all(bench.folder);
    return 0;
}
