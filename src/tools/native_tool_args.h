// The small rules around the JSON arguments of native tool calls: judging and repairing
// them before they are converted to a tool's argument text, explaining a refusal to the
// model, keeping the stored tool_calls of a reply in step with the calls that run, and the
// PowerShell time-out (a JSON member for native calls, a first-line prefix for text calls).
// Pure functions that never throw; SalvageEmbeddedArguments reads the tool registry and
// CheckElidedTextFile the file system. Any thread.
#pragma once

#include "tools/tool_invocation.h"

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

// The arguments text parsed into an object whose members iterate in ascending key order;
// an empty text reads as "{}". Null when the text does not parse or is not an object.
Poco::JSON::Object::Ptr ParseArgumentsObject(const std::string& text);

// A compact JSON array holding the call whose "id" is id (the first call when id is empty
// or matches nothing); empty when the text is not a non-empty array or that element is
// not an object.
std::string SelectNativeToolCallJson(const std::string& toolCallsJson, const std::string& id);
// A compact JSON array of the stored calls named by calls, in their order; empty unless
// every call names a distinct id that the stored list holds exactly once.
std::string FilterNativeToolCallsJson(const std::string& toolCallsJson,
                                      const std::vector<ToolInvocation>& calls);

// The object's keys in ascending order joined with ", "; empty for anything but an object.
std::string ListJsonObjectKeys(const std::string& json);
// "'key' is empty." for empty strings and "'key' is N; it must be 1 or more ..." for line
// numbers below one, in key order; empty when nothing is wrong or the text is no object.
std::string DescribeBadArgumentValues(const std::string& argumentsJson);
// Splits the argument names into those the schema's "properties" know and the others,
// and lists the schema's required names the arguments lack (each list joined with ", ").
// False, with all three empty, when either text is empty or not the expected object.
bool CheckArgumentsAgainstSchema(const std::string& argumentsJson, const std::string& schemaJson,
                                 std::string& recognised, std::string& extra, std::string& missing);

// True for a JSON object text; the empty text counts as "{}".
bool IsJsonObjectText(const std::string& text);
// Unwraps {"arguments": {...}} (or the inner object as a JSON string) when the tool's
// schema has no "arguments" parameter and knows at least one of the inner keys.
bool SalvageEmbeddedArguments(const std::string& toolName, const std::string& argumentsJson,
                              std::string& unwrapped);

// What an elided-call marker in the arguments names: 0 no checkable spooled file, 1 the
// file exists under workingFolder, 2 it does not.
int CheckElidedTextFile(const std::string& args, const std::string& workingFolder);

// "15-1800 seconds".
std::string PowerShellTimeoutRangeText();
// A whole decimal number of seconds (optional "+", blanks trimmed) in 15..1800.
bool ParseTimeoutSecondsText(const std::string& text, int& milliseconds);
// True when the arguments carry no "timeout_seconds" or a valid one (then milliseconds);
// false with the refusal text otherwise.
bool ParseNativePowerShellTimeout(const std::string& argumentsJson, int& milliseconds, std::string& message);
// True when a grep call must be refused because "pattern" or "path" holds a line break
// inside (after trimming); message says why.
bool CheckNativeGrepLineBreaks(const std::string& argumentsJson, std::string& message);
// A text-protocol "powershell" call whose first line is "@timeout=N" or
// "@timeout_seconds=N": the line is taken off into timeoutMs, or the call made invalid.
void ApplyPowerShellTimeoutPrefix(ToolInvocation& call);
