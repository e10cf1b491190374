// Folder creation and folder times. Errors are errno values; nothing here throws or
// logs. Any thread.
#pragma once

#include <ctime>
#include <string>

namespace cw_platform {

// mkdir(2) of one folder with mode (before the umask). An existing folder is an error
// (EEXIST), so a caller can tell whether it created the folder with the mode it asked.
bool MakeFolder(const std::string& path, unsigned mode, int& error);
bool IsFolder(const std::string& path);
// Takes every permission bit outside mode away from a folder of this user (never through
// a link, never from another user's folder). True when the folder has no more than mode
// afterwards.
bool RestrictFolderMode(const std::string& path, unsigned mode);
// The same for a file of this user; a link or anything but a regular file is left alone.
bool RestrictFileMode(const std::string& path, unsigned mode);
// The folder's birth time where the file system records one.
bool FolderBirthTime(const std::string& path, std::time_t& when);

} // namespace cw_platform

namespace cw_platform {

// The home folder of the user's account entry (not $HOME); "" when there is none.
std::string AccountHomeFolder();

} // namespace cw_platform
