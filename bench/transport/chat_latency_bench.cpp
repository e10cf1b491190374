// Latency of the chat worker's deltas: from the moment a chunk is handed to the socket by the
// stand-in server to the moment the delta carrying it is posted to the owner, for a paced
// 2,000 tokens/s Chat Completions stream over loopback. Deltas are batched (12 ms / 4 KiB),
// so each post is triggered by the chunk that ends it; that chunk's latency is measured.
#include "app/chat_target.h"
#include "support/chat_event_recorder.h"
#include "support/openai_standin.h"
#include "transport/chat_request.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk()) return 2;
    const int tokens = argc > 1 ? std::max(100, std::atoi(argv[1])) : 6000;
    const int tokensPerSecond = 2000;

    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunkIntervalUs = 1000000 / tokensPerSecond;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (int i = 0; i < tokens; ++i) reply.chunks.push_back(cw_test::ChatContentChunk(" t" + std::to_string(i) + "."));
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::ChatUsageChunk(10, tokens, 0, true));
    reply.chunks.push_back(cw_test::SseDone());
    server.SetReply(reply);

    cw_test::ChatEventRecorder owner;
    AliveToken alive = MakeAliveToken();
    ChatRequestLauncher launcher(&owner, alive);
    owner.TakeStreamTextFrom(&launcher);
    ChatTarget target = MakeLocalChatTarget(server.BaseUrl(), "bench");
    target.base_url = server.BaseUrl();
    launcher.Start(target, R"({"model":"bench","stream":true,"messages":[]})", 1);
    if (!owner.WaitForFinal(std::chrono::seconds(120))) {
        std::fprintf(stderr, "no final event\n");
        return 1;
    }
    launcher.Finish();

    // chunkTimes[0] is the role chunk; content chunk i is chunkTimes[i + 1].
    const auto sentAt = server.ChunkTimes();
    std::vector<double> latencies;
    for (const auto& e : owner.Events()) {
        if (e.type != EVT_STREAM_DELTA) continue;
        const size_t t = e.text.rfind(" t");
        if (t == std::string::npos) continue;
        const int index = std::atoi(e.text.c_str() + t + 2);
        if (index < 0 || static_cast<size_t>(index) + 1 >= sentAt.size()) continue;
        latencies.push_back(std::chrono::duration<double, std::micro>(e.postedAt - sentAt[index + 1]).count());
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "no deltas measured\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))]; };
    std::printf("tokens %d at %d tok/s, deltas %zu\n", tokens, tokensPerSecond, latencies.size());
    std::printf("chunk-to-delta latency: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", at(0.5), at(0.9),
                at(0.99), latencies.back());
    std::printf("%s\n", at(0.5) < 1000.0 ? "PASS: median under 1 ms" : "FAIL: median at or over 1 ms");
    return at(0.5) < 1000.0 ? 0 : 1;
}
