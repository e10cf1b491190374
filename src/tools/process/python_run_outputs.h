// File cards of a Python job: the output file a document helper names in its JSON answer,
// files a user script names in marker lines, files a script created in the watched
// folders, and the text files into which very large outputs of a script are moved. Any
// thread; the checks read the file system.
#pragma once

#include "tools/process/python_run_result.h"

#include <cstdint>
#include <set>
#include <string>

// The card language of a path by its extension ("python", "markdown", "tsv", ...; "").
std::string ScriptOutputLanguage(const std::string& path);
// The size of a file, 0 when it cannot be read.
uint64_t FileSizeBytes(const std::string& path);
// Line feeds plus 1 when the last byte is none; 0 for an empty or unreadable file.
int CountFileLines(const std::string& path);
// One card for an existing file unless the result has one for the same place.
void AddPresentedFileForPath(PythonRunResult& result, const std::string& path);
// A marker value without quotes, blanks and a trailing "(label)" of letters.
std::string CleanMarkedPath(const std::string& text);
// The existing file a marker names, relative ones against the project root, the working
// folder, then the conversation folder (else Shared); "" when none.
std::string ResolveMarkedPath(const std::string& text, const std::string& workingFolder,
                              const std::string& projectRoot);
// Cards for the files that marker lines of a successful run name; true when one was
// accepted.
bool CollectMarkedArtifacts(PythonRunResult& result, const std::string& workingFolder,
                            const std::string& projectRoot);
// The first string value of "key" in text (a scan, not a parse).
bool ExtractJsonStringField(const std::string& text, const std::string& key, std::string& value);
// The card of the file a helper's answer names in output_path.
void AddHelperOutputFile(PythonRunResult& result, const std::string& defaultName, const std::string& language,
                         bool countLines);
// Large streams of a python_run_script job saved to files with a preview in their place.
void CapturePythonRunOutputs(PythonRunResult& result, const std::string& workingFolder);
// The files created since before, listed under "[workspace changes]" in standard output
// and offered as cards.
void AppendPythonWorkspaceReport(PythonRunResult& result, const std::set<std::string>& before,
                                 const std::string& workingFolder, const std::string& projectRoot);
