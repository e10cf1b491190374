// The executors of read, read_head, read_range and ls: the argument text becomes the
// routine's arguments, the path goes through the project and chat lanes, and the routine's
// answer becomes the ToolResult. Always Completed: failures are in error and chips.
// Generic-worker tools: they use only the ToolContext fields the worker's copy keeps.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>
#include <utility>
#include <vector>

DispatchOutcome ExecuteReadTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps);
DispatchOutcome ExecuteReadHeadTool(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchDeps& deps);
DispatchOutcome ExecuteReadRangeTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteLsTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);

constexpr unsigned kDefaultReadHeadLines = 40;

// A path and a line count (default 40, 1 to 500): "20\npath", "--head 15 path", "15 path",
// or a bare path. With a context, "15 name" whose whole text names an existing file (and
// "name" alone does not) is that file. The validator passes no context.
void ParseReadHeadArgs(const std::string& args, const ToolContext* context, std::string& path,
                       unsigned& count);
// Decimal digits only, fits 32 bits; 0 becomes 1 and values above 500 become 500.
bool ParseReadHeadCount(const std::string& text, unsigned& count);
// "10:20,30-40 path" or the ranges and the path on two lines; false with the message.
bool ParseReadRangeArgs(const std::string& args, std::string& path,
                        std::vector<std::pair<unsigned, unsigned>>& ranges, std::string& error);
// A positive whole number of decimal digits that fits 32 bits.
bool ParseLineNumber(const std::string& text, unsigned& number);
