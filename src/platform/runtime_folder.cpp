/*
 * Finds or creates folders that only the effective user can enter. IsPrivateFolder is the shared
 * test: the other functions apply it to the folder they build on, and PrivateRuntimeSubfolder
 * repeats it at each level before going deeper.
 */
#include "platform/runtime_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace cw_platform {

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat reports a link as a link, so S_ISDIR rejects it even when it points to a folder. Mode
    // 0750 fails too: 0750 & 077 is 050.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
        return runtime;
    std::string folder = "/tmp/coralwing-" + std::to_string(geteuid());
    // An existing folder is accepted here because the test below still decides whether it is ours
    // and private.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string CreateUniquePrivateFolder(const std::string& parent, const std::string& prefix,
                                      std::string& error) {
    if (parent.empty() || !IsPrivateFolder(parent)) {
        error = "not a private folder: " + parent;
        return {};
    }
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        error = "mkdtemp failed, error=" + std::to_string(errno);
        return {};
    }
    return std::string(buffer.data());
}

std::string PrivateRuntimeSubfolder(const std::string& relative, std::string& error) {
    std::string path = PrivateRuntimeFolder();
    if (path.empty()) {
        error = "no private runtime folder";
        return {};
    }
    size_t pos = 0;
    while (pos < relative.size()) {
        size_t next = relative.find('/', pos);
        if (next == std::string::npos)
            next = relative.size();
        const std::string part = relative.substr(pos, next - pos);
        pos = next + 1;
        // Skipping ".." keeps the result below the runtime folder: "a//../b" becomes a/b.
        if (part.empty() || part == "." || part == "..")
            continue;
        path += "/" + part;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "could not create " + path + ", error=" + std::to_string(errno);
            return {};
        }
        if (!IsPrivateFolder(path)) {
            error = "not a private folder: " + path;
            return {};
        }
    }
    return path;
}

} // namespace cw_platform
