#include "tools/test_catalogue.h"

#include "tools/read_executors.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"

#include <stdexcept>

namespace cw_test {

ExecutorGate& ReadGate() {
    static ExecutorGate gate;
    return gate;
}

} // namespace cw_test

namespace {

DispatchOutcome Echo(const ToolInvocation& call, const char* tool, const char* title) {
    DispatchOutcome outcome = BeginToolOutcome(call, tool, title);
    outcome.result.commandEcho = FormatSlashCommand(tool, call.args);
    outcome.result.output = call.args;
    return outcome;
}

DispatchOutcome ExecuteRead(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    cw_test::ReadGate().Pass();
    return Echo(call, "read", "Read");
}

bool ValidatePath(const std::string& args, std::string& error) {
    if (!args.empty()) return true;
    error = "read needs a file path.";
    return false;
}

void RegisterTestTools(std::vector<ToolSpec>& specs) {
    ToolSafety readSafety = MakeReadOnlySafety("Reads files.", true, false);
    readSafety.genericWorker = true;
    AddBatchSafeToolSpec(specs, "read", "Read a file.",
                         R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})",
                         readSafety, ValidatePath, ExecuteRead);
    AddBatchSafeToolSpec(specs, "pwd", "Show the working folder.", R"({"type":"object","properties":{}})",
                         MakeReadOnlySafety(false, false), nullptr,
                         [](const ToolInvocation& c, const ToolContext& ctx, const DispatchDeps&) {
                             DispatchOutcome o = Echo(c, "pwd", "Pwd");
                             o.result.output = ctx.cwd;
                             return o;
                         });
    ToolSafety grepSafety = MakeReadOnlySafety(true, false);
    grepSafety.async = true;
    AddBatchSafeToolSpec(specs, "grep", "Search files.", "not json", grepSafety, nullptr,
                         [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                             DispatchOutcome o = Echo(c, "grep", "Grep");
                             o.status = DispatchStatus::Async;
                             return o;
                         });
    AddToolSpec(specs, "powershell", "Run a command.", R"({"type":"object","properties":{"command":{"type":"string"}}})",
                MakeReadOnlySafety("Policy decides.", true, true), nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    return Echo(c, "powershell", "PowerShell");
                });
    AddToolSpec(specs, "wait", "Pause.", "", MakeReadOnlySafety(false, false), nullptr, nullptr);
    ToolSafety scriptSafety = MakeMutatingSafety("Writes a script.");
    scriptSafety.approval = 2;
    AddToolSpec(specs, "python_create_script", "Create a script.", "[1,2]", scriptSafety, nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    return Echo(c, "python_create_script", "Python Script");
                });
    ToolSafety deleteSafety = MakeMutatingSafety("Deletes.");
    deleteSafety.approval = 2;
    deleteSafety.destructive = 1;
    AddToolSpec(specs, "delete", "Delete a file.",
                R"({"type":"object","required":["path","confirm"],"properties":{"path":{"type":"string"},"confirm":{"type":"boolean"}}})",
                deleteSafety, ValidatePath,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    return Echo(c, "delete", "Delete");
                });
    // Misregistered tools: their answers disagree with their async flag or they throw.
    AddToolSpec(specs, "mkdir", "Sync tool that answers Async.", "", MakeMutatingSafety(), nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    DispatchOutcome o = Echo(c, "mkdir", "Mkdir");
                    o.status = DispatchStatus::Async;
                    return o;
                });
    ToolSafety asyncSafety;
    asyncSafety.async = true;
    AddToolSpec(specs, "web_fetch_url", "Async tool that completes or fails.", "", asyncSafety, nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    DispatchOutcome o = Echo(c, "web_fetch_url", "Web Page Inspect");
                    if (c.args == "fail") {
                        o.status = DispatchStatus::Failed;
                        o.result.error = "fetch failed";
                    }
                    return o;
                });
    AddToolSpec(specs, "copy", "Throws.", "", MakeMutatingSafety(), nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) -> DispatchOutcome {
                    if (c.args == "other") throw 42;
                    throw std::runtime_error("disk on fire");
                });
    ToolSafety lsSafety = MakeReadOnlySafety("Lists folders.", true, false);
    lsSafety.genericWorker = true;
    AddBatchSafeToolSpec(specs, "ls", "List a folder.",
                         R"({"type":"object","properties":{"path":{"type":"string"}}})", lsSafety, nullptr,
                         ExecuteLsTool);
}

const bool g_installed = [] {
    cw_tools_testing::SetToolCatalogueForTesting(RegisterTestTools);
    return true;
}();

} // namespace
