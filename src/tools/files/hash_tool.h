// hash: the SHA-256 of one file, optionally compared with an expected digest or a second
// file, so the model can prove two files identical instead of guessing. Read-only; files
// of any size are streamed; only regular files are opened and never the application's
// secret files. HashFile also verifies what copy wrote. No state; any thread.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <string>

// Streams the regular file at path through SHA-256: 64 lower-case hex digits and its size.
bool HashFile(const std::string& path, std::string& hexDigest, uint64_t& size, std::string& error);
// The readable file a path given to the tool names; false with the message in error.
bool ResolveHashTarget(const ToolContext& context, const std::string& path, std::string& resolved,
                       std::string& error);
// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
std::string FormatFileSize(uint64_t bytes);
ToolRunOutput RunHashTool(const std::string& args, const ToolContext& context);
