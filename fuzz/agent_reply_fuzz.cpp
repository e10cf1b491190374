// Arbitrary assistant replies, as a hostile model (or a page it read) could write them, through
// what the agent loop does with each call: the reply parsers (text tags and native
// tool_calls), the argument checks, the folder-grant and approval cards, the slash form, the
// loop signature, and the dispatch of every registered tool, in a throwaway home and
// workspace. The runners that would start a process, a search thread or a download are
// recorders: each is marked busy, so its executor does everything up to the start and is
// refused there; there is no xdg-open on PATH, and the connection set-up answers with a
// fixed text. Every result then goes into a conversation whose request body must parse and
// be UTF-8.
//
// The first byte picks the road (even: <tool_call> text, odd: a native tool_calls array) and
// the tool a bare native argument object is sent to; the rest is the reply.
//   cw_fuzz_agent_reply -max_total_time=1800 -timeout=5 -dict=fuzz/agent_reply.dict <fresh folder>
//   fuzz/agent_reply_corpus
#include "fuzz_check.h"
#include "agent/agent_text.h"
#include "agent/approvals.h"
#include "agent/native_tool_calls.h"
#include "agent/tool_call_guards.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/tool_result_text.h"
#include "tools/files/grep_tool.h"
#include "tools/invocation_checks.h"
#include "tools/native_tool_args.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/text_tool_call.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"
#include "tools/web/web_fetch_tool.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/init.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string g_root;      // the throwaway home
std::string g_workspace; // the chat's working folder
std::vector<std::string> g_tools;

struct Recorders {
    GrepRunner grep;
    CmdRunner powershell;
    PythonRunner python;
    WebFetchRunner webFetch;
    Recorders() {
        grep.busy->store(true);
        powershell.busy->store(true);
        python.busy->store(true);
        webFetch.busy->store(true);
    }
    // A refused start leaves the flag as it was; nothing may have cleared it.
    bool AllBusy() const { return *grep.busy && *powershell.busy && *python.busy && *webFetch.busy; }
};

Recorders& Runners() {
    static Recorders recorders;
    return recorders;
}

ToolContext MakeContext(ChatHistory& history) {
    ToolContext context;
    context.cwd = g_workspace;
    context.history = &history;
    context.toolTimeoutMs = 15000;
    context.notesFolder = g_root + "/Notes";
    context.skillsFolder = g_root + "/Skills";
    context.setupConnection = [](const std::string& provider, const std::string& model) {
        return "[recorded setup_connection " + provider + " " + model + "]";
    };
    return context;
}

void RunCall(const ToolInvocation& call, ChatHistory& history) {
    (void)ToolCallSlashForm(call);
    (void)BuildToolCallSignature(call);
    std::string error;
    (void)ValidateToolInvocation(call.name, call.args, error);
    const ToolContext context = MakeContext(history);
    ApprovalCard card;
    if (BuildFolderGrantCard(call, context, card))
        CHECK(card.folderGrant && card.required);
    ApprovalCard approval;
    if (BuildApprovalCard(call, context, approval))
        CHECK(approval.required);

    DispatchDeps deps;
    deps.grep = &Runners().grep;
    deps.powershell = &Runners().powershell;
    deps.python = &Runners().python;
    deps.webFetch = &Runners().webFetch;
    DispatchOutcome outcome;
    try {
        outcome = DispatchToolInvocation(call, context, deps);
    } catch (const std::exception&) {
        // An executor's exception is the loop's to catch and report (its catch is at the
        // event handler); it must not be a crash.
        return;
    }
    CHECK(Runners().AllBusy());
    CHECK(outcome.status != DispatchStatus::Async); // every runner refused its start
    const ToolResult& result = outcome.result;
    if (outcome.status == DispatchStatus::Failed)
        CHECK(!result.error.empty());
    history.AddToolResult(call.id,
                          FormatToolResultText(call.name, result.commandEcho, result.output, result.error,
                                               result.chips, result.outputLanguage, result.presentedFiles),
                          {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The guard finds the settings file through the toolkit's standard paths, which need an
    // application object, as the program has.
    static wxInitializer wx;
    if (!wx.IsOk())
        std::abort();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cw-fuzz-agent-XXXXXX";
    if (!::mkdtemp(folder.data()))
        std::abort();
    g_root = folder;
    g_workspace = g_root + "/Workspace";
    std::filesystem::create_directories(g_workspace);
    std::filesystem::create_directories(g_root + "/bin");
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        ::setenv(name, g_root.c_str(), 1);
    ::setenv("PATH", (g_root + "/bin").c_str(), 1); // no launcher, shell or interpreter to find
    // A few files for calls to find.
    std::ofstream(g_workspace + "/notes.txt") << "alpha\nbeta\n";
    std::ofstream(g_workspace + "/data.csv") << "a,b\n1,2\n";
    std::ofstream(g_workspace + "/run.py") << "print(1)\n";
    for (const ToolSpec* spec : GetToolRegistry().ListToolSpecs())
        g_tools.push_back(spec->name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    ChatHistory history;
    history.m_toolCwd = g_workspace;
    std::vector<ToolInvocation> calls;
    if (selector % 2 == 0) {
        const TextToolCallParse parse = ParseTextToolCall(reply);
        history.AddAssistantMessage(reply, "fuzz-model");
        if (parse.found)
            calls.push_back(parse.call);
    } else {
        std::string notice;
        // A bare arguments object goes to one tool by name; anything else is a tool_calls array.
        std::string toolCalls = reply;
        if (!reply.empty() && reply.front() == '{') {
            const std::string& tool = g_tools[(selector / 2) % g_tools.size()];
            Poco::JSON::Object::Ptr function = new Poco::JSON::Object;
            function->set("name", tool);
            function->set("arguments", reply);
            Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
            entry->set("id", std::string("call_1"));
            entry->set("type", std::string("function"));
            entry->set("function", function);
            Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
            array->add(entry);
            std::ostringstream text;
            array->stringify(text);
            toolCalls = text.str();
        }
        calls = ParseNativeToolCalls(toolCalls, notice, [] { return g_workspace; });
        history.AddAssistantMessage("", "fuzz-model");
        const std::string kept = FilterNativeToolCallsJson(toolCalls, calls);
        if (!kept.empty())
            history.SetLastAssistantToolCalls(kept);
    }
    for (const ToolInvocation& call : calls) {
        if (call.valid)
            RunCall(call, history);
        else
            CHECK(!call.error.empty());
    }

    // Whatever the calls and their results held, the next request is JSON and UTF-8.
    const std::string body = history.BuildChatRequestJson("fuzz-model", "SYSTEM " + reply, 8192, "",
                                                          {.nativeTools = true, .agentMode = true});
    CHECK(IsWellFormedUtf8(body));
    Poco::JSON::Parser parser;
    (void)parser.parse(body);
    return 0;
}
