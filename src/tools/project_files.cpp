#include "tools/project_files.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace cw_projects {

namespace {

bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string TrimAsciiSpaces(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsAsciiSpace(text[start]))
        ++start;
    while (end > start && IsAsciiSpace(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    int error = 0;
    const HeldDescriptor folder(OpenLaneFolder(ParentDirectory(path), error, false));
    return folder.fd >= 0 && WriteFileInFolder(folder.fd, PathLeafName(path), bytes, true, error);
}

uint64_t FileSizeOrZero(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    return ec ? 0 : uint64_t(size);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    return cw_platform::ReadRegularFile(path, kMaxProjectFileBytes, bytes);
}

bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

bool IsExistingFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(path), ec);
}

bool PathTaken(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(fs::path(path), ec));
}

bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    return IsExistingFolder(path);
}

std::string NormalizeFolderKey(const std::string& path) {
    std::string key = NormalizePathKey(path);
    if (key.empty())
        return key;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(key), ec);
    if (!ec)
        key = resolved.string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool IsDirectProjectsChild(const std::string& path) {
    const std::string projects = NormalizeFolderKey(JoinPath(GetUserRoot(), "Projects"));
    const std::string key = NormalizeFolderKey(path);
    if (projects.empty() || key.empty() || key == projects)
        return false;
    const std::string prefix = projects == "/" ? projects : projects + "/";
    if (key.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = key.substr(prefix.size());
    return !rest.empty() && rest.find('/') == std::string::npos;
}

std::string FormatNumberedName(const std::string& stem, const std::string& extension,
                               const std::string& folder, int n) {
    std::string name = stem;
    if (n > 1)
        name += " (" + std::to_string(n) + ")";
    if (!extension.empty())
        name += "." + extension;
    return JoinPath(folder, name);
}

void SplitStemExtension(const std::string& name, std::string& stem, std::string& extension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        extension.clear();
        return;
    }
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
}

std::string UniqueSourceDestination(const std::string& sourcesFolder, const std::string& fileName) {
    std::string stem, extension;
    SplitStemExtension(MakeSafeFileName(fileName, "source_file"), stem, extension);
    if (stem.empty())
        stem = "source_file";
    for (int n = 1; n <= 9999; ++n) {
        const std::string candidate = FormatNumberedName(stem, extension, sourcesFolder, n);
        if (!PathTaken(candidate))
            return candidate;
    }
    return FormatNumberedName(stem, extension, sourcesFolder, 10000);
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    ListFolder(folder, entries);
    return entries;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    if (folder.empty())
        return false;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (statError)
            continue;
        if (fs::is_directory(status))
            entries.push_back({name, true});
        else if (fs::is_regular_file(status))
            entries.push_back({name, false});
    }
    return true;
}

} // namespace cw_projects
