// Hints appended to a successful command's output about two Get-ChildItem forms that
// quietly select nothing. They read the command text only. Pure functions; any thread.
#pragma once

#include <string>

// Some occurrence of needle in text stands alone: no word character (a-z, 0-9, '-', '_')
// directly before or after it.
bool ContainsWord(const std::string& text, const std::string& needle);
// The -Path value, cut from command at the position found in lowerCommand; "" when none.
std::string ExtractPathParameter(const std::string& lowerCommand, const std::string& command);
// The first positional argument after get-childitem or gci; "" when none.
std::string ExtractFirstPositionalArgument(const std::string& lowerCommand, const std::string& command);

// -Include without -Recurse and without a wildcard in -Path: the hint, or "".
std::string HintGetChildItemInclude(const std::string& command);
// A wildcard path with -Recurse -File: the hint, or "".
std::string HintRecurseFileWildcard(const std::string& command);
