#include "tools/basic_executors.h"

#include "app/text_utils.h"
#include "tools/files/grep_tool.h"
#include "tools/files/secret_files.h"
#include "tools/grep_args.h"
#include "tools/powershell_policy.h"
#include "tools/process/cmd_runner.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_lanes.h"
#include "tools/tool_paths.h"
#include "tools/tool_registry.h"
#include "tools/tool_standins.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <initializer_list>
#include <vector>

namespace {

const char kPwdIcon[] = "\xE2\x9E\xA4";        // arrow
const char kWaitIcon[] = "\xE2\x8F\xB3";       // hourglass
const char kPowerShellIcon[] = "\xE2\x9A\x99"; // gear

struct CommandHint {
    std::vector<const char*> words;
    const char* hint;
};

const std::vector<CommandHint>& CommandHints() {
    static const std::vector<CommandHint> table = {
        {{"python", "python3", "python.exe", "py.exe", "python3.exe"},
         "\n\nHint: PowerShell cannot launch python directly. Use one of:\n  python_health         - check "
         "the python backend (version, exe path, cwd)\n  python_run_script     - run an existing .py from "
         "the conversation Scripts lane,\n                          a project Workflows lane, or the Skills "
         "lane;\n                          optional argv lines may follow the script line\n  "
         "python_create_script  - save a reviewable new .py before running it (approval-gated)\n  "
         "python_install_package - install a single PyPI package (approval-gated)"},
        {{"pip", "pip3", "pip.exe", "pip3.exe"},
         "\n\nHint: PowerShell cannot launch pip directly. Use "
         "<name>python_install_package</name><args>PACKAGE_NAME</args>. Each install renders an approval "
         "card showing the exact name pip will see, even when chat-wide trust is enabled."},
        {{"md"},
         "\n\nHint: Use <name>mkdir</name><args>relative/path</args> to create a directory inside the "
         "working directory or active project root. Mutating shell commands may require approval instead of "
         "running directly."},
        {{"rm", "del", "erase", "rmdir", "rd"},
         "\n\nHint: Use <name>delete</name><args>relative/path</args>. Files are removed; non-empty "
         "directories are refused -- list with ls and delete entries individually if needed. Broader shell "
         "automation may require approval."},
        {{"cp", "mv", "move", "ren", "rename"},
         "\n\nHint: To duplicate a file, use <name>copy</name> with the source on line 1 and the destination "
         "on line 2 (add a line \"overwrite\" to replace an existing file); it copies byte-for-byte and "
         "verifies the SHA-256. Never read a file and re-write its contents to copy it. There is no native "
         "move/rename tool; broader shell automation may require approval."},
        {{"cd", "chdir", "set-location"},
         "\n\nHint: The working directory is per-conversation and tools cannot change it. Pass paths "
         "relative to the current cwd, or absolute paths where the tool's policy permits it."},
        {{"touch", "new-item"},
         "\n\nHint: Use <name>write</name> to create a new file with content, or <name>mkdir</name> to "
         "create a directory."},
        {{"cat", "type", "more", "less", "head", "tail"},
         "\n\nHint: Use <name>read</name> for file contents, or PowerShell's Get-Content (which is on the "
         "read-only allowlist)."},
        {{"dir"}, "\n\nHint: Use <name>ls</name> for a directory listing, or PowerShell's Get-ChildItem."},
        {{"findstr", "rg", "ack"},
         "\n\nHint: Use <name>grep</name> for content search, or PowerShell's Select-String."},
    };
    return table;
}

const char kAllowlistText[] =
    "\n\nAllowed PowerShell heads on this allowlist:\n  Read-action verbs:  Get-*, Test-*, Measure-*, "
    "Select-*, Where-*, Sort-*,\n                      Group-*, Compare-*, ConvertTo-*, ConvertFrom-*,\n     "
    "                 Format-*, Find-*, Resolve-*\n  Exact names:        Out-String, Out-Default, Out-Host, "
    "Out-Null,\n                      date, whoami, hostname, echo\nPipelines are allowed when every stage's "
    "head fits one of these. Use Select-Object -ExpandProperty for projections instead of script blocks.";

// The first word of a command, ASCII-lower-cased: up to a blank, tab, CR, LF or "|".
std::string HintCommandWord(const std::string& command) {
    size_t begin = command.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = command.find_first_of(" \t\r\n|", begin);
    return ToLowerAscii(command.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// A result with the tool's own name and the call as written, for executors whose card
// title and icon are fixed.
DispatchOutcome BeginFixedOutcome(const ToolInvocation& call, const char* tool, const char* title,
                                  const char* icon) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Failed;
    outcome.result.toolName = tool;
    outcome.result.rawCall = call.raw;
    outcome.result.title = title;
    outcome.result.icon = icon;
    return outcome;
}

// The echo of a grep call before its arguments are parsed: a native "@context=N" marker
// line becomes "-C N" (not for 0), and line breaks become blanks.
std::string ProvisionalGrepEcho(const std::string& args) {
    std::string text = args;
    static const std::string kMarker = "@context=";
    if (text.rfind(kMarker, 0) == 0) {
        const size_t lf = text.find('\n');
        const std::string number =
            text.substr(kMarker.size(), lf == std::string::npos ? std::string::npos : lf - kMarker.size());
        const std::string rest = lf == std::string::npos ? std::string() : text.substr(lf + 1);
        text = (!number.empty() && number != "0") ? "-C " + number + "\n" + rest : rest;
    }
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    const size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

bool ParseSetupConnectionArgs(const std::string& args, std::string& provider, std::string& modelQuery) {
    provider.clear();
    modelQuery.clear();
    if (args.size() > 512)
        return false;
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(args);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        object = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return false;
    }
    if (object.isNull() || !object->has("provider"))
        return false;
    std::string p, q;
    for (const auto& [key, value] : *object) {
        if (!value.isString())
            return false;
        if (key == "provider")
            p = value.extract<std::string>();
        else if (key == "model_query")
            q = value.extract<std::string>();
        else
            return false;
    }
    if (p != "openrouter" && p != "openai" && p != "custom" && p != "chatgpt")
        return false;
    if (q.size() > 100)
        return false;
    for (unsigned char c : q)
        if (c < 0x20 || c == 0x7F)
            return false;
    provider = p;
    modelQuery = q;
    return true;
}

bool ValidateSetupConnectionArgs(const std::string& args, std::string& error) {
    std::string provider, modelQuery;
    if (ParseSetupConnectionArgs(args, provider, modelQuery))
        return true;
    error =
        "Use provider openrouter, openai, custom or chatgpt, and optional model_query (up to 100 bytes). Do "
        "not include API keys.";
    return false;
}

std::string BuildPowerShellHint(const std::string& command) {
    const std::string word = HintCommandWord(command);
    if (word.empty())
        return {};
    if (word != "powershell" && GetToolRegistry().FindTool(word)) {
        return "\n\nHint: '" + word + "' is itself a tool. Call it directly with <name>" + word +
               "</name> and the appropriate <args>, instead of running it through powershell.";
    }
    for (const CommandHint& row : CommandHints()) {
        for (const char* w : row.words)
            if (word == w)
                return row.hint;
    }
    return {};
}

std::string BuildPowerShellRejection(const std::string& reason, const std::string& command) {
    std::string text = "Command rejected by policy: " + reason + BuildPowerShellHint(command);
    for (const char* marker :
         {"not on the read-only allowlist", "not a plain cmdlet name", "empty pipeline stage"}) {
        if (reason.find(marker) != std::string::npos) {
            text += kAllowlistText;
            break;
        }
    }
    return text;
}

DispatchOutcome ExecuteSetupConnectionTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps&) {
    DispatchOutcome outcome = BeginToolOutcome(call, "setup_connection", "Set up AI provider");
    outcome.result.commandEcho = "Open connection setup";
    std::string provider, modelQuery;
    if (!ParseSetupConnectionArgs(call.args, provider, modelQuery))
        outcome.result.error = "Invalid setup request.";
    else if (!context.setupConnection)
        outcome.result.error = "Connection setup is unavailable in this context.";
    else
        outcome.result.output = context.setupConnection(provider, modelQuery);
    return outcome;
}

DispatchOutcome ExecutePwdTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = BeginToolOutcome(call, "pwd", "Pwd");
    outcome.result.icon = kPwdIcon;
    outcome.result.commandEcho = "/pwd";
    outcome.result.output = context.cwd + "\n";
    return outcome;
}

DispatchOutcome ExecuteGrepTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps) {
    DispatchOutcome outcome = BeginFixedOutcome(call, "grep", "Grep", "");
    ToolResult& result = outcome.result;
    result.commandEcho = FormatSlashCommand(call.name, ProvisionalGrepEcho(call.args));
    if (!deps.grep) {
        result.error = "Grep executor not available in this context.";
        return outcome;
    }
    const GrepArgs args = ParseGrepArgs(call.args);
    if (!args.error.empty()) {
        result.error = args.error;
        return outcome;
    }
    const std::string searchRoot = args.path.empty() ? context.cwd : ResolveLanePath(args.path, context);
    std::string echo = "/grep ";
    if (args.context != 0)
        echo += "-C " + std::to_string(args.context) + " ";
    echo += args.pattern;
    if (!args.path.empty())
        echo += " " + searchRoot;
    result.commandEcho = echo;

    const std::string absolute = ResolveReadablePath(searchRoot, context.cwd, context.projectRoot, nullptr);
    if (absolute.empty()) {
        result.error = "Could not resolve path: " + QuotedInput(searchRoot);
        return outcome;
    }
    if (std::string refusal = ReadRefusalForPath(absolute); !refusal.empty()) {
        result.error = std::move(refusal);
        result.chips = {"blocked"};
        return outcome;
    }
    if (!FileExists(absolute) && !DirectoryExists(absolute)) {
        result.error = "Path not found: " + QuotedInput(absolute);
        return outcome;
    }
    if (!StartGrepTool(*deps.grep, args.pattern, absolute, echo, context, args.context)) {
        result.error = "Could not start grep (already running?).";
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}

DispatchOutcome ExecuteWaitTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = BeginToolOutcome(call, "wait", "Wait");
    outcome.status = DispatchStatus::Failed;
    outcome.result.icon = kWaitIcon;
    outcome.result.commandEcho = FormatSlashCommand(call.name, call.args);
    outcome.result.error = "wait runs inside the agent loop only: it pauses the loop and resumes it "
                           "automatically. It is not available as a direct command.";
    return outcome;
}

DispatchOutcome ExecutePowerShellTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps) {
    DispatchOutcome outcome = BeginFixedOutcome(call, "powershell", "PowerShell", kPowerShellIcon);
    ToolResult& result = outcome.result;
    result.commandEcho = call.args;
    result.outputLanguage = "powershell";
    if (!deps.powershell) {
        result.error = "PowerShell executor not available in this context.";
        result.chips = {"error"};
        return outcome;
    }
    const PowerShellPolicyDecision decision = ClassifyPowerShellCommand(call.args);
    if (!decision.autoRun && !decision.needsApproval) {
        result.error = BuildPowerShellRejection(decision.reason, call.args);
        result.chips = {"blocked"};
        return outcome;
    }
    if (!deps.powershell->Start(call.args, context.cwd, context.toolTimeoutMs, context.projectRoot)) {
        result.error = "Could not start PowerShell (another command is already running).";
        result.chips = {"error"};
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}
