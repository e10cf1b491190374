#include "tools/tool_dispatch.h"

#include "app/text_utils.h"
#include "tools/credential_guard.h"
#include "tools/tool_registry.h"

DispatchOutcome MakeToolError(const ToolInvocation& call, const std::string& message) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Failed;
    outcome.result.toolName = call.name;
    outcome.result.rawCall = call.raw;
    outcome.result.title = call.name.empty() ? std::string("Tool") : call.name;
    outcome.result.commandEcho = FormatSlashCommand(call.name, call.args);
    outcome.result.error = message.empty() ? std::string("Invalid tool invocation.") : message;
    return outcome;
}

std::string FormatSlashCommand(const std::string& name, const std::string& args) {
    if (args.empty()) return "/" + name;
    return "/" + name + " " + args;
}

std::string FormatSlashCommandFirstLine(const std::string& name, const std::string& args) {
    std::string line = args.substr(0, args.find('\n'));
    while (!line.empty()) {
        const char c = line.back();
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        line.pop_back();
    }
    if (line.empty()) return "/" + name;
    return "/" + name + " " + line;
}

DispatchOutcome BeginToolOutcome(const ToolInvocation& call, const char* toolName, const char* defaultTitle) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result.toolName = toolName ? toolName : "";
    outcome.result.rawCall = call.raw;
    const ToolSpec* spec = GetToolRegistry().FindTool(outcome.result.toolName);
    outcome.result.title = spec && !spec->title.empty() ? spec->title : std::string(defaultTitle ? defaultTitle : "");
    if (spec && !spec->icon.empty()) outcome.result.icon = spec->icon;
    return outcome;
}

DispatchOutcome DispatchToolInvocation(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps) {
    if (!call.valid) return MakeToolError(call, call.error);
    const ToolSpec* spec = GetToolRegistry().FindTool(call.name);
    if (!spec || !spec->executor) return MakeToolError(call, "Unknown tool: " + QuotedInput(call.name));

    if (IsCredentialGuardedTool(spec->name)) {
        const std::string reason = FindCredentialAccess(call.args);
        if (!reason.empty()) {
            DispatchOutcome blocked = MakeToolError(
                call, "Blocked: this call " + reason + ". " +
                          "Coralwing never lets tools read stored credentials, tokens or passwords, and approving "
                          "tools for this chat does not change that. Do not try another way to get the secret. If "
                          "a task needs authentication, use a tool that keeps its own login (for example `git "
                          "push`, or `gh` after the user has run `gh auth login`), or ask the user to do that step "
                          "themselves.");
            blocked.result.chips = {"blocked"};
            return blocked;
        }
    }

    DispatchOutcome outcome = spec->executor(call, context, deps);
    if (outcome.status == DispatchStatus::Async && !spec->safety.async) {
        return MakeToolError(call, "Internal tool registration error: tool returned Async but is registered as "
                                   "synchronous. Report this Coralwing bug.");
    }
    if (outcome.status == DispatchStatus::Completed && spec->safety.async) {
        return MakeToolError(call, "Internal tool registration error: tool returned Completed but is registered "
                                   "as asynchronous. Report this Coralwing bug.");
    }
    return outcome;
}
