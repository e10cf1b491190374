// The prompt block of a window: ./build/bench/cw_bench_projects
// With 1,000 Skills and a project of 1,000 sources (in a temporary home):
// - a rebuild after Invalidate (the folders listed, 30 Skill heads and PROJECT.md read):
//   target under 20 ms;
// - an answer from the cache within the 2 s snapshot window: target under 1 ms.
#include "conversation/chat_history.h"
#include "projects/project_prompt_context.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The Skills and the project, in the temporary home main() sets up.
class Fixture {
public:
    Fixture() {
        const fs::path user = fs::path(std::getenv("HOME")) / "Coralwing";
        for (int i = 0; i < 1000; ++i) {
            const fs::path skill = user / "Skills" / ("skill-" + std::to_string(1000 + i));
            fs::create_directories(skill);
            Write(skill / "SKILL.md", "---\nname: " + skill.filename().string() +
                                          "\ndescription: Builds the report number " + std::to_string(i) +
                                          " from the inputs.\n---\n\n# Skill\n");
        }
        m_root = (user / "Projects" / "Big").string();
        fs::create_directories(fs::path(m_root) / "Sources");
        fs::create_directories(fs::path(m_root) / "Workflows" / "Intake");
        Write(fs::path(m_root) / "project.json", "{\"id\": \"big\", \"name\": \"Big\"}");
        Write(fs::path(m_root) / "PROJECT.md", "# Big\n\n" + std::string(6000, 'x') + "\n");
        Write(fs::path(m_root) / "Workflows" / "Intake" / "WORKFLOW.md", "# Intake\n");
        for (int i = 0; i < 1000; ++i)
            Write(fs::path(m_root) / "Sources" / ("source-" + std::to_string(1000 + i) + ".txt"), "data\n");
        m_history = std::make_unique<ChatHistory>();
        m_history->m_projectId = "big";
        m_history->m_projectName = "Big";
        m_history->m_projectRoot = m_root;
        m_slot = m_history.get();
    }
    ChatHistory* const* Slot() { return &m_slot; }

private:
    std::string m_root;
    std::unique_ptr<ChatHistory> m_history;
    ChatHistory* m_slot = nullptr;
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void BM_PromptBlockRebuild(benchmark::State& state) {
    ProjectPromptContext context(TheFixture().Slot());
    for (auto _ : state) {
        context.Invalidate();
        std::string block = context.GetPromptBlock();
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_PromptBlockRebuild)->Unit(benchmark::kMillisecond);

void BM_PromptBlockCached(benchmark::State& state) {
    int64_t now = 0; // a fixed clock: every call falls inside the 2 s snapshot window
    ProjectPromptContext context(TheFixture().Slot(), [&now] { return now; });
    context.GetPromptBlock();
    for (auto _ : state) {
        std::string block = context.GetPromptBlock();
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_PromptBlockCached)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Never touch the real user's folders.
    char tmpl[] = "/tmp/cw-bench-projects-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (home == nullptr)
        return 1;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    {
        wxInitializer init;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
