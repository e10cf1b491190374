// Conversation model hot paths that run on the GUI thread.
#include "app/atomic_file.h"
#include "app/json_fast_parse.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"

#include <benchmark/benchmark.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// 1 MB of reply in 10-byte deltas: the message's content is refreshed once per 4 KiB,
// so the whole stream must stay far below 50 ms.
void BM_StreamOneMegabyteInTenByteDeltas(benchmark::State& state) {
    const std::string delta = "0123456789";
    for (auto _ : state) {
        ChatHistory history;
        history.AddUserMessage("question", "", {});
        history.AddAssistantMessage("", "model");
        for (int i = 0; i < 100000; ++i) history.AppendAssistantDelta(delta);
        history.FlushAssistantDelta();
        benchmark::DoNotOptimize(history.LastAssistantText().size());
    }
}
BENCHMARK(BM_StreamOneMegabyteInTenByteDeltas)->Unit(benchmark::kMillisecond);

// An agent conversation of 300 messages: 149 native tool calls with their results (3 MB of
// results in all) and a last user message with 8 attached images, already in the image cache.
void FillAgentConversation(ChatHistory& h) {
    const std::string path = JoinPath(GetConversationsDir(), "chat_be7c4000.json");
    EnsureConversationFolder(path, "bench");
    const std::string folder = ResolveConversationFolder(path);
    std::filesystem::create_directories(folder + "/attachments");
    h.m_filePath = path;
    h.AddUserMessage("Analyse the logs", "", {});
    for (int i = 0; i < 149; ++i) {
        const std::string id = "call_" + std::to_string(i);
        h.AddAssistantMessage("Looking at part " + std::to_string(i), "m");
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("path", "logs/part" + std::to_string(i) + ".txt");
        args->set("pattern", std::string(700, 'p'));
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", "grep");
        std::ostringstream argsText;
        args->stringify(argsText);
        function->set("arguments", argsText.str());
        Poco::JSON::Object::Ptr call = new Poco::JSON::Object();
        call->set("id", id);
        call->set("type", "function");
        call->set("function", function);
        Poco::JSON::Array::Ptr calls = new Poco::JSON::Array();
        calls->add(call);
        std::ostringstream callsText;
        calls->stringify(callsText);
        h.SetLastAssistantToolCalls(callsText.str());
        std::string output;
        // grep-like output: one line break per line, a quoted word now and then.
        while (output.size() < 20000) {
            output += "logs/part" + std::to_string(i) + ".txt:" + std::to_string(output.size()) +
                      ": GET /api/items?id=42 200 12ms agent=\"cw\" status ok\n";
        }
        h.AddToolResult(id, FormatToolResultText("grep", "/grep x", output, "", {"ok"}, "", {}), {});
    }
    std::vector<AttachmentInfo> images;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "img" + std::to_string(i) + ".png";
        std::ofstream(folder + "/attachments/" + name, std::ios::binary) << std::string(100000, char('a' + i));
        images.push_back(AttachmentInfo{kAttachmentImage, name, "image/png", 100000, "attachments/" + name});
    }
    h.AddUserMessage("And these screenshots?", "", images);
}

void BM_BuildAgentRequest(benchmark::State& state) {
    ChatHistory history;
    FillAgentConversation(history);
    const int contextTokens = static_cast<int>(state.range(0));
    history.SetElisionFolder(ResolveConversationFolder(history.m_filePath) + "/Workspace");
    history.BuildChatRequestJson("m", "You are a helpful agent.", contextTokens, "",
                                 {.nativeTools = true, .agentMode = true});
    for (auto _ : state) {
        std::string body = history.BuildChatRequestJson("m", "You are a helpful agent.", contextTokens, "",
                                                        {.nativeTools = true, .agentMode = true});
        benchmark::DoNotOptimize(body.size());
    }
    state.counters["body_bytes"] = static_cast<double>(history.m_lastRequestBytes);
    state.counters["results_elided"] = history.m_resultsElidedThisBuild;
}
// No budget, and a 128k-token context that forces elision of most results.
BENCHMARK(BM_BuildAgentRequest)->Arg(0)->Arg(131072)->Unit(benchmark::kMillisecond);

// A long chat on disk: 20 replies of 10 MiB of varied lines (about 215 MB), saved once.
const std::string& LongConversationPath() {
    static const std::string path = [] {
        const std::string file = JoinPath(GetConversationsDir(), "chat_be7c4001.json");
        EnsureConversationFolder(file, "long");
        const char* words[] = {"the", "model", "answer", "caf\xC3\xA9", "\"quoted\"", "tab\there", "\xE2\x82\xAC",
                               "line", "x", "longer-word", "\xF0\x9F\x98\x80", "back\\slash", "42"};
        ChatHistory h;
        uint32_t seed = 12345;
        for (int turn = 0; turn < 20; ++turn) {
            h.AddUserMessage("Part " + std::to_string(turn) + ", please", "", {});
            std::string reply;
            while (reply.size() < (10u << 20)) {
                seed = seed * 1103515245u + 12345u;
                const int count = 1 + (seed >> 16) % 18;
                for (int w = 0; w < count; ++w) {
                    seed = seed * 1103515245u + 12345u;
                    reply += words[(seed >> 16) % (sizeof words / sizeof *words)];
                    reply += ' ';
                }
                reply += '\n';
            }
            h.AddAssistantMessage(reply, "m");
        }
        if (!h.SaveToFile(file, {"m"}, true)) return std::string();
        return file;
    }();
    return path;
}

// Parsing the file's text: Poco's parser (0, as before), the fast reader in order (1), and the
// fast reader with the messages read on a few threads, as the load reads them (2).
void BM_ParseLongConversationFile(benchmark::State& state) {
    std::string text;
    if (LongConversationPath().empty() || !ReadWholeFile(wxString::FromUTF8(LongConversationPath()), text)) {
        state.SkipWithError("no conversation file");
        return;
    }
    for (auto _ : state) {
        Poco::Dynamic::Var tree;
        if (state.range(0) == 0) {
            tree = Poco::JSON::Parser().parse(text);
        } else if (!cw_json::TryParseFast(text, tree, state.range(0) == 2 ? cw_json::kSplitFromBytes : 0)) {
            state.SkipWithError("the fast reader declined the file");
            return;
        }
        const auto messages = tree.extract<Poco::JSON::Object::Ptr>()->getArray("messages");
        if (messages.isNull() || messages->size() != 40) {
            state.SkipWithError("wrong tree");
            return;
        }
    }
    state.counters["file_mb"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseLongConversationFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole load on the worker: read, parse, build the history.
void BM_LoadLongConversation(benchmark::State& state) {
    if (LongConversationPath().empty()) {
        state.SkipWithError("no conversation file");
        return;
    }
    for (auto _ : state) {
        ChatHistory history;
        std::vector<std::string> models;
        if (!history.LoadFromFile(LongConversationPath(), models) || history.m_messages.size() != 40 ||
            history.LastAssistantText().size() < (10u << 20)) {
            state.SkipWithError("load failed");
            return;
        }
    }
}
BENCHMARK(BM_LoadLongConversation)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Never touch the real user's folders: the conversation lives in a temporary home.
    char tmpl[] = "/tmp/cw-bench-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (home == nullptr) return 1;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    wxInitializer init;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
