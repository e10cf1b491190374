#include "tools/registry_executors.h"

#include "tools/files/copy_args.h"
#include "tools/files/copy_tool.h"
#include "tools/files/delete_tool.h"
#include "tools/files/edit_tool.h"
#include "tools/files/hash_tool.h"
#include "tools/files/mkdir_tool.h"
#include "tools/files/native_write.h"
#include "tools/files/hash_args.h"
#include "tools/files/open_tool.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_lanes.h"
#include "tools/tool_standins.h"
#include "tools/web/reminder_store.h"
#include "tools/web/user_notes.h"
#include "tools/web/web_fetch_tool.h"

namespace {

const char kOpenIcon[] = "\xE2\x96\xB6";          // U+25B6
const char kWriteIcon[] = "\xF0\x9F\x93\x9D";     // U+1F4DD
const char kOverwriteIcon[] = "\xE2\x99\xBB";     // U+267B
const char kMkdirIcon[] = "\xE2\x9E\x95";         // U+2795
const char kEditIcon[] = "\xE2\x9C\x8F";          // U+270F
const char kDeleteIcon[] = "\xF0\x9F\x97\x91";    // U+1F5D1
const char kCopyIcon[] = "\xF0\x9F\x93\x8B";      // U+1F4CB
const char kHashIcon[] = "\xF0\x9F\x94\x91";      // U+1F511
const char kNotesIcon[] = "\xF0\x9F\x93\x92";     // U+1F4D2
const char kReminderIcon[] = "\xE2\x8F\xB0";      // U+23F0
const char kWebIcon[] = "\xF0\x9F\x8C\x90";       // U+1F310

DispatchOutcome Begin(const ToolInvocation& call, const char* tool, const char* title, const char* icon) {
    DispatchOutcome outcome = BeginToolOutcome(call, tool, title);
    outcome.status = DispatchStatus::Completed;
    outcome.result.icon = icon;
    return outcome;
}

void CopyRun(ToolRunOutput&& run, ToolResult& result) {
    result.chips = std::move(run.chips);
    result.output = std::move(run.output);
    result.error = std::move(run.error);
    result.outputLanguage = std::move(run.outputLanguage);
}

void CopyChange(FileChangeOutput&& change, ToolResult& result, const char* defaultLabel) {
    result.chips = std::move(change.chips);
    result.output = std::move(change.output);
    result.error = std::move(change.error);
    result.outputLanguage = std::move(change.outputLanguage);
    if (change.changedPath.empty())
        return;
    PresentedFile file;
    file.name = change.displayName.empty() ? std::string(defaultLabel) : change.displayName;
    file.path = change.changedPath;
    file.sizeBytes = change.bytes;
    file.lineCount = change.lines;
    result.presentedFiles.push_back(std::move(file));
}

DispatchOutcome WriteFamily(const ToolInvocation& call, const ToolContext& context, const char* tool,
                            const char* title, const char* icon, bool overwrite, bool script, const char* label) {
    DispatchOutcome outcome = Begin(call, tool, title, icon);
    outcome.result.commandEcho = FormatSlashCommandFirstLine(tool, call.args);
    CopyChange(RunWriteTool(call.args, context, overwrite,
                            script ? NativeWriteKind::PowerShellScript : NativeWriteKind::PlainFile),
               outcome.result, label);
    return outcome;
}

std::string EchoWithArgs(const char* tool, const std::string& args) {
    return args.empty() ? "/" + std::string(tool) : "/" + std::string(tool) + " " + args;
}

} // namespace

std::string FormatCopyCommandEcho(const std::string& args) {
    const CopyArgs parsed = ParseCopyArgs(args);
    if (parsed.error.empty())
        return "/copy " + parsed.source + " -> " + parsed.destination + (parsed.overwrite ? " (overwrite)" : "");
    const std::string first = args.substr(0, args.find_first_of("\r\n"));
    return first.empty() ? std::string("/copy") : "/copy " + first;
}

DispatchOutcome ExecuteOpenTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "open", "Open", kOpenIcon);
    const std::string path = ResolveLanePath(call.args, context);
    outcome.result.commandEcho = FormatSlashCommand(call.name, path);
    CopyRun(RunOpenTool(path, context, OpenToolListings(context)), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteWriteTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    return WriteFamily(call, context, "write", "Write", kWriteIcon, false, false, "file");
}

DispatchOutcome ExecuteOverwriteFileTool(const ToolInvocation& call, const ToolContext& context,
                                         const DispatchDeps&) {
    return WriteFamily(call, context, "overwrite_file", "Overwrite File", kOverwriteIcon, true, false, "file");
}

DispatchOutcome ExecuteWritePowerShellScriptTool(const ToolInvocation& call, const ToolContext& context,
                                                 const DispatchDeps&) {
    return WriteFamily(call, context, "write_powershell_script", "PowerShell Script", kWriteIcon, true, true,
                       "PowerShell script");
}

DispatchOutcome ExecuteMkdirTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "mkdir", "Mkdir", kMkdirIcon);
    outcome.result.commandEcho = FormatSlashCommand(call.name, call.args);
    CopyRun(RunMkdirTool(call.args, context), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteEditTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "edit", "Edit", kEditIcon);
    outcome.result.commandEcho = FormatSlashCommandFirstLine("edit", call.args);
    CopyRun(RunEditTool(call.args, context), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "delete", "Delete", kDeleteIcon);
    outcome.result.commandEcho = FormatSlashCommand(call.name, call.args);
    CopyRun(RunDeleteTool(call.args, context), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteCopyTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "copy", "Copy", kCopyIcon);
    outcome.result.commandEcho = FormatCopyCommandEcho(call.args);
    CopyChange(RunCopyTool(call.args, context), outcome.result, "copied file");
    return outcome;
}

DispatchOutcome ExecuteHashTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "hash", "Hash", kHashIcon);
    const HashArgs parsed = ParseHashArgs(call.args);
    const std::string path = parsed.path.empty() ? parsed.path : ResolveLanePath(parsed.path, context);
    outcome.result.commandEcho = "/hash " + path + (parsed.second.empty() ? "" : "  vs " + parsed.second);
    CopyRun(RunHashTool(parsed.second.empty() ? path : path + "\n" + parsed.second, context), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteNotesAppendTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "notes_append", "Notes", kNotesIcon);
    outcome.result.commandEcho = FormatSlashCommandFirstLine("notes_append", call.args);
    CopyRun(AppendNote(call.args), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteReminderCreateTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "reminder_create", "Reminder", kReminderIcon);
    outcome.result.commandEcho = FormatSlashCommandFirstLine("reminder_create", call.args);
    CopyRun(GetReminderStore().Create(call.args), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteReminderListTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "reminder_list", "Reminders", kReminderIcon);
    outcome.result.commandEcho = "reminder_list";
    CopyRun(GetReminderStore().List(), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteReminderCancelTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = Begin(call, "reminder_cancel", "Reminder", kReminderIcon);
    outcome.result.commandEcho = EchoWithArgs("reminder_cancel", call.args);
    CopyRun(GetReminderStore().Cancel(call.args), outcome.result);
    return outcome;
}

DispatchOutcome ExecuteWebFetchUrlTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps) {
    DispatchOutcome outcome = Begin(call, "web_fetch_url", "Web Page Inspect", kWebIcon);
    ToolResult& result = outcome.result;
    result.commandEcho = EchoWithArgs("web_fetch_url", call.args);
    result.outputLanguage = "markdown";
    if (!deps.webFetch) {
        outcome.status = DispatchStatus::Failed;
        result.chips = {"failed"};
        result.error = "Internal error: web_fetch_url executor is not available.";
        return outcome;
    }
    if (!StartWebFetchTool(*deps.webFetch, call.args, result.commandEcho, context)) {
        outcome.status = DispatchStatus::Failed;
        result.chips = {"failed"};
        result.error = "Could not start web_fetch_url worker. Another web fetch may already be running.";
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}
