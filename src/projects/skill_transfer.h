// The pieces of Skill import and export that the ProjectManager members build on: the capped
// folder walk, the staging folder and the archive entry names. Any thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Limits of a Skill folder or archive; each limit itself is allowed.
inline constexpr uint64_t kSkillMaxFiles = 400;
inline constexpr uint64_t kSkillMaxFolders = 400; // folder entries of an archive
inline constexpr uint64_t kSkillMaxBytes = 64ull * 1024 * 1024;
inline constexpr int kSkillMaxLevel = 8; // the Skill folder itself is level 1
inline constexpr size_t kSkillMaxEntrySegments = 8;

// Folder names a walk never enters (.git, node_modules, ...), compared in ASCII lower case.
bool IsSkippedImportFolder(const std::string& name);
// The usual contents of a Skill folder (SKILL.md, scripts, README..., *.py ...).
bool IsStandardSkillEntry(const std::string& name, bool isFolder);

using SkillFolderCallback = std::function<bool(const std::string& relativeFolder)>;
using SkillFileCallback = std::function<bool(const std::string& sourcePath, const std::string& relativePath)>;

// Visits the folder's files, then its folders, in name order, counting files and bytes into
// files and bytes across the whole tree and refusing past the limits. Hidden names, links and
// skipped folders are passed over. Relative paths use "/" and start with prefix. Either
// callback may be empty; a false from one ends the walk with its error.
bool WalkSkillFolder(const std::string& folder, const std::string& prefix, int level, uint64_t& files,
                     uint64_t& bytes, const SkillFolderCallback& onFolder, const SkillFileCallback& onFile,
                     std::string& error);

// A new private (0700) folder "CwSkillImport-XXXXXX" in the temporary folder.
bool MakeSkillImportStagingFolder(std::string& path);
// Removes a staging folder and everything in it; links inside are removed, never followed.
void RemoveSkillImportStagingFolder(const std::string& path);

// An archive entry name as a relative path with "/" and without a trailing "/"; false for a
// name that could leave the extraction folder or is nested deeper than 8 segments.
bool NormalizeZipEntryName(const std::string& name, std::string& relative);
