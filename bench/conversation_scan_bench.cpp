// The conversation list's scan of a folder of 10,000 conversations of 40 messages each.
// BM_ColdScan reads every head (a new cache each run); BM_WarmScan runs with a filled cache,
// as a refresh after one change does. Run: cw_bench_conversation_scan [benchmark flags]
#include "conversation/chat_history.h"
#include "sidebar/conversation_scan.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// main writes the conversation files once into a folder under a temporary home, and both
// benchmarks then scan that folder through g_folder. They differ in where the scanner lives:
// inside the timed loop for the cold case, outside it for the warm one.
constexpr int kConversations = 10000;
std::string g_folder;

void WriteConversations() {
    fs::create_directories(g_folder);
    for (int i = 0; i < kConversations; ++i) {
        ChatHistory h;
        // Each pass adds a question and an answer, so 20 passes make the 40 messages.
        for (int m = 0; m < 20; ++m) {
            h.AddUserMessage("Question " + std::to_string(m) + " about the garden plan, with some words", "",
                             {});
            h.AddAssistantMessage(std::string(400, 'a'), "model-a");
        }
        h.m_title = "Conversation number " + std::to_string(i);
        h.m_pinned = i % 50 == 0;
        // Every seventh conversation belongs to one of five projects: i = 7 gets "p2", i = 8 none.
        h.m_projectId = i % 7 == 0 ? "p" + std::to_string(i % 5) : "";
        h.m_projectName = h.m_projectId.empty() ? "" : "Project " + h.m_projectId;
        char name[32];
        // The index in hexadecimal keeps the names distinct: 255 becomes chat_000000ff.json.
        std::snprintf(name, sizeof name, "chat_%08x.json", i);
        h.SaveToFile(g_folder + "/" + name, {"model-a"}, false);
    }
}

void BM_ColdScan(benchmark::State& state) {
    for (auto _ : state) {
        ConversationMetadataScanner scanner;
        // A scan that missed files would look fast, so a wrong count is reported as an error
        // instead of a time.
        if (scanner.Scan(g_folder).size() != size_t(kConversations))
            state.SkipWithError("not every conversation was found");
    }
}
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond);

void BM_WarmScan(benchmark::State& state) {
    ConversationMetadataScanner scanner;
    // This first scan fills the cache outside the timed loop.
    scanner.Scan(g_folder);
    for (auto _ : state)
        if (scanner.Scan(g_folder).size() != size_t(kConversations))
            state.SkipWithError("not every conversation was found");
}
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    const std::string root = fs::temp_directory_path() / ("cw-bench-scan-" + std::to_string(::getpid()));
    g_folder = root + "/conversations";
    // HOME is redirected before any conversation is created or saved.
    setenv("HOME", root.c_str(), 1);
    WriteConversations();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing after the results are printed.
    fs::remove_all(root, ec);
    return 0;
}
