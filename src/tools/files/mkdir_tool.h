// mkdir: creates a folder inside the write roots with every missing folder above it, one
// level at a time from the top, each held open by the guard as soon as it exists. An
// existing folder is a success. Also the way the write step creates a file's missing
// parents. Runs on its caller's thread; no state between calls.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_result.h"

#include <string>

ToolRunOutput RunMkdirTool(const std::string& args, const ToolContext& context);
