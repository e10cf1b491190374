// Small text rules of the agent loop's messages. Pure; any thread.
#pragma once

#include <string>

// The text up to its first LF; when longer than maxBytes, its first maxBytes bytes (never
// cutting inside a UTF-8 character) followed by "...".
std::string FirstLineClipped(const std::string& text, size_t maxBytes);
