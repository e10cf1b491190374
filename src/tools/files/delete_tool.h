// delete: removes one file or one empty folder inside the write roots, never recursively,
// never a write root itself and never a file of an executable or scriptable type. The guard
// checks the target's identity again right before the removal within its held folder.
// Runs on its caller's thread; no state between calls.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_result.h"

#include <cstddef>
#include <cstdint>
#include <string>

ToolRunOutput RunDeleteTool(const std::string& args, const ToolContext& context);

// Equal after lexical normalisation ('\' read as '/', "." and ".." folded, repeated and
// trailing separators dropped); names compare exactly. False when either is empty.
bool IsSamePath(const std::string& a, const std::string& b);
