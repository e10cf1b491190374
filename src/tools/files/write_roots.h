// Where native file changes may happen (the chat's write roots) and how a refusal lists
// them, plus the two small helpers of the write family. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

// The resolved absolute path lies within cwd, a non-empty projectRoot, a non-empty
// skillsFolder or a non-empty granted folder (exact bytes, no case folding).
bool IsInsideWriteRoots(const std::string& path, const std::string& cwd, const std::string& projectRoot,
                        const std::string& skillsFolder, const std::vector<std::string>& grantedFolders);

// The list a write-root refusal appends after "\n  resolved: <path>".
std::string DescribeWriteRoots(const std::string& cwd, const std::string& projectRoot,
                               const std::string& skillsFolder,
                               const std::vector<std::string>& grantedFolders);

// A note for a refusal of a missing folder when the model meant a conversation lane item
// (Scripts/, ToolOutputs/, ...), which only read-only tools resolve; else "".
std::string ExplainLaneItemForMutation(const std::string& rawPath, const std::string& cwd);

// Splits a write call at its first line feed: the path line (trailing blanks removed) and
// the content (a line feed appended when it lacks one).
void SplitWriteArgs(const std::string& args, std::string& pathLine, std::string& content);

// Ends in ".py" or ".pyw" without regard to ASCII case.
bool IsPythonSourcePath(const std::string& path);
