// Small text rules of the agent loop's messages and cards. Pure; any thread.
#pragma once

#include "tools/tool_invocation.h"

#include <string>

// The text up to its first LF; when longer than maxBytes, its first maxBytes bytes (never
// cutting inside a UTF-8 character) followed by "...".
std::string FirstLineClipped(const std::string& text, size_t maxBytes);
// The text up to its first LF without trailing spaces, tabs, CR and LF; leading blanks stay.
std::string FirstLineTrimmedRight(const std::string& text);

// The call as one line in the form the user could type ("/grep -C 2 main src",
// "/copy a.txt -> b.txt (overwrite)"): the command echo of every card of the loop. File
// bodies, script sources and workbook data never appear in it.
std::string ToolCallSlashForm(const ToolInvocation& call);
