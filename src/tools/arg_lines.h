// The line split that the tools' argument parsers share. Pure; any thread.
#pragma once

#include <string>
#include <vector>

// The lines of text (split at LF), each with space, tab, CR and LF trimmed; blank ones dropped.
std::vector<std::string> SplitNonBlankLines(const std::string& text);
