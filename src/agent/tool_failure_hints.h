// What the loop makes of a finished Python runner job before the model reads it: a card
// icon and title naming the documents a script created, a short note in place of the
// traceback when a package is missing (install it, install it on the remote host whose
// output was relayed, or rewrite the script), and a hint for HTTP 403 refusals of Python's
// default web client. Pure; any thread.
#pragma once

#include "conversation/presented_file.h"
#include "tools/tool_result.h"

#include <string>
#include <utility>
#include <vector>

struct PythonRunResult;

// (icon, title) naming what the files are; both empty for no files.
std::pair<std::string, std::string> DescribeCreatedDocuments(const std::vector<PresentedFile>& files);
// The lower-case extension of the display name (else the path); "" without one.
std::string FileExtensionOfPresentedFile(const PresentedFile& file);

// Rewrites a failed run's card when a Python module is missing.
void ApplyPythonFailureHints(ToolResult& result, const PythonRunResult& run);
// Appends the bot-protection hint to the error of a failed run refused with HTTP 403 by urllib.
void ApplyHttp403Hint(ToolResult& result, const PythonRunResult& run);

// The missing module named by an import error, a pip hint or a helper's own message; the
// package to install and whether that name is installable.
bool ExtractMissingPythonModule(const std::string& output, const std::string& error, std::string& module,
                                std::string& package, bool& installable);
// The run of name characters (letters, digits, "_", ".", "-") after marker and any blanks
// or quotes.
bool FindTokenAfterMarker(const std::string& text, const std::string& marker, std::string& token);
// Blanks, quotes, backticks and punctuation trimmed from both ends.
std::string TrimTokenPunctuation(std::string s);
// Whether a traceback was relayed from another machine: a remote marker, or a frame on a
// Windows drive path (local frames here name POSIX paths).
bool IsRemotePythonTraceback(const std::string& text);
