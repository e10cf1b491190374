#include "agent/background_results.h"

#include "agent/tool_call_guards.h"
#include "agent/tool_failure_hints.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/tool_paths.h"

void AppendRunStatusChips(std::vector<std::string>& chips, bool cancelled, bool timedOut, int exitCode,
                          double seconds) {
    if (cancelled)
        chips.push_back("cancelled");
    else if (timedOut)
        chips.push_back("timed out");
    else
        chips.push_back("exit " + std::to_string(exitCode));
    chips.push_back(FormatSecondsChip(seconds));
}

ToolResult BackgroundResultFrame(const ToolInvocation& call, const std::string& toolName) {
    ToolResult result;
    result.toolName = toolName;
    result.rawCall = call.raw;
    result.icon = ToolIconFor(call.name);
    result.title = ToolTitleFor(call.name);
    return result;
}

ToolResult BuildPythonRunnerToolResult(const ToolInvocation& call, const PythonRunResult& run) {
    ToolResult result = BackgroundResultFrame(call, call.name);
    AppendRunStatusChips(result.chips, run.cancelled, run.timedOut, run.exitCode, run.elapsedSeconds);
    if (!run.launcher.empty())
        result.chips.push_back(run.launcher);
    if (run.outputTruncated)
        result.chips.push_back("truncated");
    if (!run.connectionNames.empty()) {
        std::string keys = "keys: ";
        for (size_t i = 0; i < run.connectionNames.size(); ++i)
            keys += (i ? ", " : "") + run.connectionNames[i];
        result.chips.push_back(keys);
    }
    result.commandEcho = run.command.empty() ? call.name : run.command;
    result.output = run.stdoutText;
    result.error = run.stderrText;
    const bool plainText = call.name == "python_run_script" || call.name == "python_install_package";
    result.outputLanguage = plainText ? std::string() : std::string("json");
    result.presentedFiles = run.artifacts;
    if (call.name == "python_run_script" && run.exitCode == 0 && !run.cancelled && !run.timedOut &&
        !run.artifacts.empty() && run.stderrText.empty()) {
        auto [icon, title] = DescribeCreatedDocuments(run.artifacts);
        if (!title.empty()) {
            result.icon = icon;
            result.title = title;
        }
    }
    ApplyPythonFailureHints(result, run);
    ApplyHttp403Hint(result, run);
    return result;
}

ToolResult BuildPySessionToolResult(const ToolInvocation& call, const PySessionResult& session) {
    ToolResult result = BackgroundResultFrame(call, "py");
    result.commandEcho = session.title.empty() ? std::string("/py") : session.title;
    session.ToToolOutput(result.output, result.error, result.chips);
    return result;
}
