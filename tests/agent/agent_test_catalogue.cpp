#include "agent/agent_test_catalogue.h"

#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"

namespace cw_agent_test {

std::function<DispatchOutcome(const ToolInvocation&)> g_probe;
std::set<std::string> g_existingFiles;

// The gate is created on first use, so it is ready whichever source file is initialised first, and
// C++ makes that creation thread-safe. Tests and the "read" executor get the same object.
cw_test::ExecutorGate& ReadGate() {
    static cw_test::ExecutorGate gate;
    return gate;
}

// The call is marked valid by hand; no parser or validator has looked at it, so even empty args
// for a tool that needs them arrive as valid. The raw text is only a marker built from the name.
ToolInvocation Call(const std::string& name, const std::string& args, const std::string& id) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.raw = "<raw " + name + ">";
    call.valid = true;
    call.id = id;
    return call;
}

} // namespace cw_agent_test

namespace {

// The name serves for both strings of the outcome. The args come back unchanged as output, so a
// test can read from the result exactly what reached the executor, while the slash form goes into
// the command echo.
DispatchOutcome Echo(const ToolInvocation& call) {
    DispatchOutcome outcome = BeginToolOutcome(call, call.name.c_str(), call.name.c_str());
    outcome.result.commandEcho = FormatSlashCommand(call.name, call.args);
    outcome.result.output = call.args;
    return outcome;
}

// The message is captured by value because the validator outlives the temporary string it is made
// from. Only emptiness is tested, so a single space passes, and error is written only on failure.
ToolValidator NonEmpty(const std::string& message) {
    return [message](const std::string& args, std::string& error) {
        if (!args.empty())
            return true;
        error = message;
        return false;
    };
}

DispatchOutcome EchoExecutor(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return Echo(call);
}

// A background tool: its runner's result event answers it later.
DispatchOutcome AsyncExecutor(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome = Echo(call);
    // This status alone marks the call as pending; the echo fields are already filled in by then.
    outcome.status = DispatchStatus::Async;
    return outcome;
}

// Works on a copy, so the settings passed in stay as they are. "py" thus gets the approval value
// of the destructive tools plus the async flag, while the variable it shares with "delete" stays
// synchronous.
ToolSafety AsyncSafety(ToolSafety safety) {
    safety.async = true;
    return safety;
}

DispatchOutcome GatedRead(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    // Waits before a result is built, so a closed gate keeps the call in flight for as long as the
    // test wants.
    cw_agent_test::ReadGate().Pass();
    DispatchOutcome outcome = Echo(call);
    // The prefix tells a finished "read" from a plain echo: args "a.txt" give "contents of a.txt".
    outcome.result.output = "contents of " + call.args;
    return outcome;
}

// The variables worker, mutating and destructive are each shared by several tools, so a flag
// changed on one of them affects each tool registered with it. A tool that needs something
// different gets its own settings or a modified copy.
void Register(std::vector<ToolSpec>& specs) {
    ToolSafety worker = MakeReadOnlySafety("Reads files.", true, false);
    // "read" has to run away from the test's own thread: if it waited at a closed gate there, the
    // test could never go on to open it.
    worker.genericWorker = true;
    AddBatchSafeToolSpec(specs, "read", "Read a file.",
                         R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})",
                         worker, NonEmpty("read requires a non-empty file path in args"), GatedRead);
    AddBatchSafeToolSpec(specs, "ls", "List a folder.",
                         R"({"type":"object","properties":{"path":{"type":"string"}}})", worker, nullptr,
                         EchoExecutor);
    AddBatchSafeToolSpec(
        specs, "read_range", "Read line ranges.",
        R"({"type":"object","properties":{"path":{"type":"string"},"ranges":{"type":"array"},"start":{"type":"integer"},"end":{"type":"integer"}},"required":["path"]})",
        worker, NonEmpty("read_range received no arguments."), EchoExecutor);
    AddBatchSafeToolSpec(
        specs, "read_head", "Read the first lines.",
        R"({"type":"object","properties":{"path":{"type":"string"},"lines":{"type":"integer"}},"required":["path"]})",
        worker, NonEmpty("read_head requires a path"), EchoExecutor);
    // "grep" is batch-safe and async at once, so a batch can contain a call whose answer comes
    // later. It does not share the worker settings, as the other file readers do.
    ToolSafety grep = MakeReadOnlySafety(true, false);
    grep.async = true;
    AddBatchSafeToolSpec(
        specs, "grep", "Search files.",
        R"({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"context":{"type":"integer"}},"required":["pattern"]})",
        grep, nullptr, [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
            DispatchOutcome o = Echo(c);
            o.status = DispatchStatus::Async;
            return o;
        });
    AddToolSpec(
        specs, "powershell", "Run a command.",
        R"({"type":"object","properties":{"command":{"type":"string"},"timeout_seconds":{"type":"integer"}},"required":["command"]})",
        AsyncSafety(MakeReadOnlySafety("Policy decides.", true, true)),
        NonEmpty("powershell requires a command"), AsyncExecutor);
    ToolSafety mutating = MakeMutatingSafety("Changes files.");
    mutating.genericWorker = false; // synchronous here, so a test sees its result at once
    // Both names get the same executor and differ only in the name and the validator's message, so
    // a file written by one counts as existing for the other.
    for (const char* name : {"write", "overwrite_file"})
        AddToolSpec(
            specs, name, "Write a file.",
            R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]})",
            mutating, NonEmpty(std::string(name) + " requires a path and content"),
            [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                DispatchOutcome o = Echo(c);
                PresentedFile file;
                // The first line of the args is the path; without a newline, find gives npos and
                // the whole string is taken. For "notes/a.txt" and a body, the name becomes
                // "a.txt" and the path "/ws/notes/a.txt".
                const std::string path = c.args.substr(0, c.args.find('\n'));
                // Without a slash, npos + 1 wraps round to 0, so the whole path is the name.
                file.name = path.substr(path.find_last_of('/') + 1);
                file.path = "/ws/" + path;
                o.result.presentedFiles.push_back(file);
                // insert records the path and reports whether it was new in one step: the first
                // write of a path is "created", the second "overwritten". A test that expects
                // "created" must start with the path absent from the set.
                const bool created = cw_agent_test::g_existingFiles.insert(path).second;
                o.result.chips = {created ? "created" : "overwritten"};
                return o;
            });
    AddToolSpec(
        specs, "edit", "Edit a file.",
        R"({"type":"object","properties":{"path":{"type":"string"},"old_str":{"type":"string"},"new_str":{"type":"string"}},"required":["path","old_str","new_str"]})",
        mutating, NonEmpty("edit requires arguments"), EchoExecutor);
    AddToolSpec(specs, "mkdir", "Make a folder.",
                R"({"type":"object","properties":{"path":{"type":"string"}}})", mutating, nullptr,
                EchoExecutor);
    AddToolSpec(
        specs, "copy", "Copy a file.",
        R"({"type":"object","properties":{"source":{"type":"string"},"destination":{"type":"string"},"overwrite":{"type":"boolean"}}})",
        mutating, nullptr, EchoExecutor);
    ToolSafety destructive = MakeMutatingSafety("Deletes.");
    destructive.approval = 2;
    // These settings start from a new MakeMutatingSafety, so the flag cleared on mutating has to
    // be cleared here again.
    destructive.genericWorker = false;
    AddToolSpec(specs, "delete", "Delete a file.",
                R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})",
                destructive, NonEmpty("delete requires a path"), EchoExecutor);
    AddToolSpec(
        specs, "python_create_script", "Create a script.",
        R"({"type":"object","properties":{"filename":{"type":"string"},"content":{"type":"string"}}})",
        destructive, nullptr, EchoExecutor);
    AddToolSpec(specs, "python_run_script", "Run a script.",
                R"({"type":"object","properties":{"script":{"type":"string"},"argv":{"type":"array"}}})",
                destructive, nullptr, EchoExecutor);
    AddToolSpec(specs, "python_install_package", "Install a package.",
                R"({"type":"object","properties":{"package":{"type":"string"}}})", destructive, nullptr,
                EchoExecutor);
    AddToolSpec(specs, "py", "Run Python code.",
                R"({"type":"object","properties":{"code":{"type":"string"}}})", AsyncSafety(destructive),
                nullptr, AsyncExecutor);
    // Python runner helpers and the web fetch, answered by their runners' events.
    for (const char* name : {"csv_inspect", "xlsx_create_workbook"})
        AddToolSpec(specs, name, "Run a document helper.",
                    R"({"type":"object","properties":{"args":{"type":"string"}}})",
                    AsyncSafety(MakeReadOnlySafety(false, false)), nullptr, AsyncExecutor);
    AddToolSpec(specs, "web_fetch_url", "Fetch a page.",
                R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})",
                AsyncSafety(MakeReadOnlySafety(false, false)), nullptr, AsyncExecutor);
    AddBatchSafeToolSpec(
        specs, "hash", "Hash a file.",
        R"({"type":"object","properties":{"path":{"type":"string"},"expected":{"type":"string"}}})", worker,
        nullptr, EchoExecutor);
    AddBatchSafeToolSpec(specs, "view_image", "Show images.",
                         R"({"type":"object","properties":{"paths":{"type":"array"}}})", worker, nullptr,
                         EchoExecutor);
    // There is a validator but, unlike for the other tools here, no executor, so nothing in this
    // catalogue answers a "wait" call.
    AddToolSpec(specs, "wait", "Pause.", R"({"type":"object","properties":{"args":{"type":"string"}}})",
                MakeReadOnlySafety(false, false), NonEmpty("wait requires a number of seconds"), nullptr);
    AddBatchSafeToolSpec(specs, "pwd", "Show the working folder.", R"({"type":"object","properties":{}})",
                         MakeReadOnlySafety(false, false), nullptr,
                         [](const ToolInvocation& c, const ToolContext& ctx, const DispatchDeps&) {
                             DispatchOutcome o = Echo(c);
                             // Replaces the echoed args with the folder from the context, which
                             // shows a test what working directory the dispatch handed over.
                             o.result.output = ctx.cwd;
                             return o;
                         });
    AddToolSpec(
        specs, "setup_connection", "Set up a connection.",
        R"({"type":"object","properties":{"provider":{"type":"string"},"model_query":{"type":"string"}}})",
        MakeReadOnlySafety(false, false), nullptr, EchoExecutor);
    // A batch-safe tool answered at once, so batches run without a worker.
    AddBatchSafeToolSpec(specs, "zip_inspect", "Inspect an archive.",
                         R"({"type":"object","properties":{"args":{"type":"string"}},"required":["args"]})",
                         MakeReadOnlySafety(true, false), nullptr, EchoExecutor);
    // A tool that really has an "arguments" parameter.
    AddToolSpec(specs, "relay", "Pass arguments on.",
                R"({"type":"object","properties":{"arguments":{"type":"object"}}})",
                MakeReadOnlySafety(false, false), nullptr, EchoExecutor);
    AddToolSpec(specs, "probe", "Answer what the test set.",
                R"({"type":"object","properties":{"args":{"type":"string"}}})",
                MakeReadOnlySafety(false, false), nullptr,
                [](const ToolInvocation& c, const ToolContext&, const DispatchDeps&) {
                    // The callback is looked up when the call runs, not at registration, so a test
                    // can set or swap it at any time. While empty it converts to false and the
                    // call is echoed; invoking it empty would throw.
                    return cw_agent_test::g_probe ? cw_agent_test::g_probe(c) : Echo(c);
                });
}

// The flag exists only so that its initialiser runs during static initialisation. It stands below
// the shared variables because objects in one source file are initialised in order, so they are
// ready before the catalogue is handed over.
const bool g_installed = [] {
    cw_tools_testing::SetToolCatalogueForTesting(Register);
    return true;
}();

} // namespace
