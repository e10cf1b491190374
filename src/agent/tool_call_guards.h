// The loop's rules about calls and their results that need no loop state: call signatures
// and output hashes (the loop and cycle guards), the created-script key, repeated file
// writes, launch-failure and web-fetch results, and which calls may run as one batch.
// Pure apart from ReadSmallTextFile and IsSharedScriptFile, which read the disk. Any thread.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <string>
#include <vector>

struct WebFetchResult;

// One dispatched call in the guards' window of the last five.
struct RecentToolCall {
    std::string signature;
    bool failed = false;
    bool hasOutput = false;
    bool succeeded = false;
    uint64_t outputHash = 0;
};

// Line ends made LF, blanks trimmed; over 4096 bytes, the first 256 bytes and a digest.
std::string NormalizeArgsForSignature(const std::string& args);
// Lower-cased name, "|", the normalised arguments, and "|timeout_ms=N" for a time-out.
std::string BuildToolCallSignature(const ToolInvocation& call);
// FNV-1a of the output with its whitespace runs collapsed to one space and trimmed.
uint64_t ToolOutputHash(const std::string& output);

// The lower-cased file name on the first line, ".py" added without an extension; empty
// for a path (slash, backslash or colon).
std::string ScriptNameKey(const std::string& args);
// Whether name is a file in the Scripts folder that a project chat shares with others.
bool IsSharedScriptFile(const ToolContext& context, const std::string& name);

// A write or overwrite_file outside a project that created or replaced a file.
bool IsPlainFileWriteResult(const ToolInvocation& call, const ToolResult& result, const ToolContext& context);
// True when this plain write put the same content into a file already written this turn
// without creating it; otherwise remembers the write in keys.
bool IsRepeatedFileWrite(const ToolInvocation& call, const ToolResult& result, const ToolContext& context,
                         std::vector<std::string>& keys);
// "I have created NAME." ("I have updated NAME." for overwrite_file).
std::string FileWriteCompletionText(const ToolInvocation& call, const ToolResult& result);

// A result naming the call: tool name ("tool" when empty), raw call, the tool's icon and
// title, and the slash form as its command echo.
ToolResult CallResultFrame(const ToolInvocation& call);
// The result of a call the user did not let run (chip "denied", message as the output).
ToolResult BuildNotExecutedResult(const ToolInvocation& call, const std::string& message);
// The result of a call whose background work did not start.
ToolResult MakeLaunchFailureResult(const ToolInvocation& call, const std::string& error);
// Reads the whole file when it has at most 32768 bytes; size is set whenever it opens.
bool ReadSmallTextFile(const std::string& path, std::string& text, uint64_t& size);
// Async tools other than grep, powershell, web_fetch_url and py: those of the Python runner.
bool UsesPythonRunner(const std::string& toolName);
// The card and model text of a finished web fetch, with its saved page files.
ToolResult BuildWebFetchToolResult(const ToolInvocation& call, const WebFetchResult& fetch);
// Two or more write or mkdir calls on distinct, plain relative paths.
bool IsIndependentWriteBatch(const std::vector<ToolInvocation>& calls);

// The icon and title of a tool's cards: the registry's, else "⚠" and name, else "Tool".
std::string ToolIconFor(const std::string& toolName);
std::string ToolTitleFor(const std::string& toolName);
