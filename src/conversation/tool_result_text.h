// The plain-text block that tells the model what a finished tool did. Pure; any thread.
#pragma once

#include "conversation/presented_file.h"

#include <cstddef>
#include <string>
#include <vector>

// Header, command, failure banner, fenced output and error (fences longer than any run of
// backquotes inside), artifacts as compact JSON lines, and the status words. No trailing newline.
std::string FormatToolResultText(const std::string& toolName, const std::string& commandEcho,
                                 const std::string& output, const std::string& error,
                                 const std::vector<std::string>& chips, const std::string& outputLanguage,
                                 const std::vector<PresentedFile>& presentedFiles);

// The chips of a status line's body (what lies between "[status:" and its "]"), split at
// the commas outside the quotes the writer puts around a chip that holds one; blank
// pieces dropped.
std::vector<std::string> SplitStatusChips(const std::string& body);

// The length of the longest run of backquotes in text: a fence or code span around it needs
// one more.
size_t LongestBacktickRun(const std::string& text);
