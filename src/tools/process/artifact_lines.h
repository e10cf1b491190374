// File cards of a PowerShell run: "artifact_file:" lines of its output, which the runner
// takes out of the text, and the files the run created in its working directory. Any
// thread; the checks read the file system.
#pragma once

#include "tools/process/workspace_scan.h"

#include <string>

struct CmdResult;

constexpr int kMaxArtifactCards = 12;
constexpr uint64_t kMaxCardedFileBytes = 26214400;

// A comparison key of a path (PathIdentityKey): absolute, normalised, compared exactly.
std::string ArtifactPathKey(const std::string& path);
// path is folder or lies below it, by their keys.
bool IsPathUnderFolder(const std::string& path, const std::string& folder);
// The card language of a file name by its extension ("powershell", "markdown", ...; "").
std::string LanguageForFileName(const std::string& path);
// The existing file a marker value names, relative values against the project root (else
// the working directory); true only inside the working directory, its conversation folder
// or the project root.
bool ResolveArtifactMarkerPath(const std::string& value, const std::string& workingDir,
                               const std::string& projectRoot, std::string& fullPathOut);
// An artifact of result already names the place path names.
bool HasArtifactForPath(const CmdResult& result, const std::string& path);
// On a successful run: marker lines that name an acceptable file become cards and leave
// the output; the output's lines are joined with CRLF (no final line break).
void ExtractArtifactFileLines(CmdResult& result, const std::string& workingDir,
                              const std::string& projectRoot);
// Scans workingDir again, adds cards for created files and returns the workspace report.
std::string BuildWorkspaceChangeSection(CmdResult& result, const WorkspaceSnapshot& before,
                                        const std::string& workingDir);
