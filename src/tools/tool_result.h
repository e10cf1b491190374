// What a tool shows and sends back, what an executor may use, and the runners it may start.
// Plain values; a ToolResult crosses threads inside the tool worker's event.
#pragma once

#include "conversation/presented_file.h"
#include "tools/process/beside_module.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ChatHistory;
class CheckedSource;
class CmdRunner;
class GrepRunner;
class PythonRunner;
class PythonSessionManager;
class WebFetchRunner;

enum class DispatchStatus : int32_t {
    Completed = 0, // the result is final
    Async = 1,     // a background runner started; the real result arrives as an event
    Failed = 2,    // the call did not run; ToolResult::error says why
};

struct ToolResult {
    std::string icon;  // one emoji, may be empty
    std::string title;
    std::vector<std::string> chips; // status words ("blocked", "cancelled", "error", ...)
    std::string commandEcho;        // the call as a slash command
    std::string output;
    std::string error; // non-empty marks the call as failed
    std::string outputLanguage; // code-fence language of output; empty for plain text
    uint64_t inlineOutputLimit = 0; // 0 = the standard 12288 bytes
    std::vector<PresentedFile> presentedFiles;
    std::vector<std::pair<std::string, std::string>> images; // (file path, media type)
    std::string toolName; // the tool's name as dispatched
    std::string rawCall;  // ToolInvocation::raw
};

struct DispatchOutcome {
    DispatchStatus status = DispatchStatus::Failed;
    ToolResult result;
};

// Non-owning; all null on the generic tool worker.
struct DispatchDeps {
    GrepRunner* grep = nullptr;
    CmdRunner* powershell = nullptr;
    PythonRunner* python = nullptr;
    PythonSessionManager* pySessions = nullptr;
    WebFetchRunner* webFetch = nullptr;
};

struct ToolContext {
    // Sets up a model connection on the GUI thread (provider, model query) and returns a
    // message for the model.
    std::function<std::string(const std::string&, const std::string&)> setupConnection;
    std::string cwd; // relative paths resolve against it
    int toolTimeoutMs = 300000;
    int contextTokens = 8192;
    std::weak_ptr<std::atomic<bool>> aliveToken;
    ChatHistory* history = nullptr;
    std::string projectId;
    std::string projectName;
    std::string projectRoot;
    std::string skillsFolder;
    std::string notesFolder;
    std::vector<std::string> grantedFolders;
    // python_run_script: the Connections plan this call runs with once the user confirmed it
    // (see script_connections.h), and the lines its approval card shows about it.
    std::string connectionPlan;
    std::string connectionSummary;
    // python_run_script under a created script's approval: the approved bytes Python reads.
    std::shared_ptr<CheckedSource> approvedScript;
    // python_run_script: the modules beside the script that it imports by name, as its card
    // shows them; the run loads them only with these bytes.
    std::vector<BesideModule> besideModules;
};
