// The folders the Python helpers and scripts read and write, the two folder lists the
// Python runner checks after a run, the key by which it compares paths, and the argument
// file through which a helper receives a payload too large for its command line.
// Any thread.
#pragma once

#include <string>
#include <vector>

// <user root>/Shared.
std::string GetSharedFolder();
// True for an existing regular file (links followed), false for a folder or nothing.
bool IsExistingFile(const std::string& path);
// Two paths name the same place when their keys are equal: absolute, '\' read as '/',
// "." and ".." and trailing separators removed, compared exactly (names are case-sensitive
// here). "" for "".
std::string PathIdentityKey(const std::string& path);
// The path is root itself or lies below it (by their keys); false when either is empty.
bool IsPathInsideRoot(const std::string& path, const std::string& root);
// Appends path unless it is empty or the list already holds one with the same key.
void AddUniquePath(std::vector<std::string>& list, const std::string& path);
// Where files named in a script's output may lie: the conversation folder (else Shared)
// and the project root.
std::vector<std::string> BuildArtifactRoots(const std::string& workingFolder, const std::string& projectRoot);
// The folders compared before and after a python_run_script run.
std::vector<std::string> BuildPythonWatchRoots(const std::string& workingFolder,
                                               const std::string& projectRoot);
// Writes content to a new file of kind in the helpers' Args folder; its path in
// argumentFilePath. The caller deletes the file when the job ends. No file is left on failure.
bool WriteHelperArgumentFile(const std::string& kind, const std::string& content,
                             std::string& argumentFilePath, std::string& error);
