// Native tool calls: the tool_calls array of a reply read into ToolInvocation records, and
// each call's JSON arguments converted into the tool's one-string argument text, so that
// native and text-protocol calls meet the same validators and executors. A call that cannot
// run is kept as an invalid record whose error is the tool result the model receives.
// Pure functions over the tool registry; they never throw. GUI thread (the agent loop) and
// any thread.
#pragma once

#include "tools/tool_invocation.h"

#include <Poco/JSON/Object.h>

#include <functional>
#include <string>
#include <vector>

// One record per array element with a "function" object, in array order; an empty list
// for a text that is empty, no JSON or no array. A call whose parameters came nested under
// "arguments" is unwrapped and a notice for the model appended to pendingNotice;
// workingFolder (may be empty) is asked only to check the file an elided-call marker names.
// A name the registry knows becomes the registered name; raw keeps what was sent.
std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& toolCallsJson, std::string& pendingNotice,
                                                 const std::function<std::string()>& workingFolder);

// The tool's argument text for these JSON arguments (names compared exactly); empty when
// nothing usable was found.
std::string NormalizeToolArguments(const std::string& toolName, const std::string& argumentsJson);

// The first non-empty text among "path", "file_path", "filepath", "file", "filename",
// "directory", "dir".
std::string FirstPathAlias(const Poco::JSON::Object::Ptr& arguments);
// The elements of the array under key as texts, in order; null elements are skipped.
std::vector<std::string> ReadJsonStringArray(const Poco::JSON::Object::Ptr& arguments,
                                             const std::string& key);

// The start of the refusal of a call whose arguments were no JSON object.
extern const char kNativeInvalidJsonError[];
