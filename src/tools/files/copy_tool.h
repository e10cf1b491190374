// copy: duplicates one file byte for byte. The source may be any readable regular file the
// read tools reach (never one of the application's secret files); the destination goes
// through the guarded write step of overwrite_file, and the written copy is read back and
// compared by SHA-256 before success is reported. Runs on its caller's thread.
#pragma once

#include "tools/files/native_write.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <string>

constexpr uint64_t kCopyLimitBytes = 67108864; // 64 MiB

extern const char kCopyExistsHint[];

// Loads a regular file whole (at most the copy limit); false with the message in error.
bool ReadCopySource(const std::string& path, std::string& content, std::string& error);
FileChangeOutput RunCopyTool(const std::string& args, const ToolContext& context);
