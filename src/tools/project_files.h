// File helpers of the project and Skill folders, shared by their listings here and by src/projects/.
// Any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cw_projects {

// Space, \t, \n, \v, \f and \r removed at both ends.
std::string TrimAsciiSpaces(const std::string& text);
// Writes bytes as the file's new content (staged beside it, then renamed over it), so a link at
// the name is replaced, never followed, and a folder that is a link is refused; creates no folder.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The file's size, links followed; 0 on any error.
uint64_t FileSizeOrZero(const std::string& path);
// Project and Skill files are the user's (or a downloaded archive's): a contract or record
// larger than this is not read.
constexpr uint64_t kMaxProjectFileBytes = 16u << 20;
// The whole regular file, links followed, when it holds at most kMaxProjectFileBytes; false
// otherwise and when it cannot be read. Never blocks on a FIFO or a device.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Links followed (a link to a file is a file).
bool IsExistingFile(const std::string& path);
bool IsExistingFolder(const std::string& path);
// Anything at the path, a dangling link included.
bool PathTaken(const std::string& path);
// Creates the folder with its missing parents; true when it is a folder afterwards.
bool MakeFolders(const std::string& path);

// Comparison key of a folder: absolute, "." and ".." resolved, symbolic links of its
// existing part resolved, no trailing "/". Case is kept: names are case-sensitive here.
std::string NormalizeFolderKey(const std::string& path);
// The path is a folder directly inside <user root>/Projects (after links are resolved).
bool IsDirectProjectsChild(const std::string& path);

// stem, then " (n)" for n > 1, then "." + extension when there is one, joined to folder.
std::string FormatNumberedName(const std::string& stem, const std::string& extension,
                               const std::string& folder, int n);
// The first free "name", "name (2)", ... in the Sources folder.
std::string UniqueSourceDestination(const std::string& sourcesFolder, const std::string& fileName);

// One entry of a folder listing. Listings never report hidden names (a leading "."), and
// never a symbolic link: links are not followed by any walk of this module.
struct FolderEntry {
    std::string name;
    bool isFolder = false; // else a regular file
};
std::vector<FolderEntry> ListFolder(const std::string& folder);
// The same, false when the folder cannot be opened for listing.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// The name split at its last dot (a leading dot starts no extension); extension without the dot.
void SplitStemExtension(const std::string& name, std::string& stem, std::string& extension);

} // namespace cw_projects
