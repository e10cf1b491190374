// The ls tool: one folder's entries for the model, folders first, with a size column and
// the local modification time, at most 500 entries and never more bytes than the context
// budget. The line layout is read back by the open tool. No state; the generic tool worker
// runs it.
#pragma once

#include "tools/files/read_tools.h"

#include <cstdint>
#include <string>

ToolRunOutput RunLsTool(const std::string& args, const ToolContext& context);

// "512 B", "1.5 KB", "12.25 MB", "3.10 GB".
std::string FormatListingSize(uint64_t bytes);
// Byte order after ASCII A-Z are lower-cased; a prefix sorts first.
bool ListingNameLess(const std::string& a, const std::string& b);
