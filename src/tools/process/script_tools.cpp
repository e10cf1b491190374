#include "tools/process/script_tools.h"

#include "tools/process/python_args.h"
#include "tools/process/python_runner.h"
#include "tools/process/run_script.h"
#include "tools/tool_dispatch.h"

namespace {

const char kSnake[] = "\xF0\x9F\x90\x8D"; // 🐍

} // namespace

DispatchOutcome ExecutePythonRunScriptTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps) {
    DispatchOutcome outcome = BeginToolOutcome(call, "python_run_script", "Python Run");
    ToolResult& result = outcome.result;
    result.icon = kSnake;
    result.commandEcho = FormatSlashCommand("python_run_script", call.args);
    result.outputLanguage.clear();
    std::string reference;
    std::vector<std::string> tokens;
    ParsePythonRunScriptArgs(call.args, reference, tokens);
    const char* chip = nullptr;
    if (std::string refusal = RunScriptReadRefusal(reference, context.cwd, context.projectRoot, &chip);
        !refusal.empty()) {
        outcome.status = DispatchStatus::Failed;
        result.error = std::move(refusal);
        result.chips = {"blocked"};
        if (chip)
            result.chips.push_back(chip);
        return outcome;
    }
    if (!deps.python) {
        outcome.status = DispatchStatus::Failed;
        result.error = "Python runner not available in this context.";
        result.chips = {"error"};
        return outcome;
    }
    const int timeoutMs = context.toolTimeoutMs != 0 ? context.toolTimeoutMs : 30000;
    if (!deps.python->StartTool("python_run_script", call.args, context.cwd, timeoutMs, 30000,
                                context.projectRoot, context.connectionPlan, context.approvedScript,
                                context.besideModules)) {
        outcome.status = DispatchStatus::Failed;
        result.error = "Could not start Python script runner (another Python helper is already running?).";
        result.chips = {"error"};
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}

DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext& context,
                                                const DispatchDeps& deps) {
    std::string name, error;
    const bool valid = NormalizeInstallPackageName(call.args, name, error);
    DispatchOutcome outcome = BeginToolOutcome(call, "python_install_package", "Install Python Package");
    ToolResult& result = outcome.result;
    result.icon = kSnake;
    outcome.status = DispatchStatus::Failed;
    if (!valid) {
        result.commandEcho = FormatSlashCommand("python_install_package", call.args);
        result.error = error;
        result.chips = {"error"};
        return outcome;
    }
    result.commandEcho = FormatSlashCommand("python_install_package", name);
    if (!deps.python) {
        result.error = "Python runner not available in this context.";
        result.chips = {"error"};
        return outcome;
    }
    if (!deps.python->StartPackageInstall(name, context.cwd,
                                          context.toolTimeoutMs != 0 ? context.toolTimeoutMs : 300000)) {
        result.error =
            "Could not start Python package installer (another Python helper is already running?).";
        result.chips = {"error"};
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}
