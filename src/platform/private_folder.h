// A folder of ours inside a folder that other users share (the temporary folder): it is
// opened only when it is a real folder, not a link, owned by our effective user and closed
// to group and others, and every file operation goes through the opened folder, so nothing
// swapped in under its name afterwards is ever written. Errors are errno values; nothing
// throws. One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cw_platform {

class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Opens path, creating it 0700 when it is missing and create is set. False with error
    // set when the folder cannot be opened or fails the rules above (EPERM for a folder of
    // another user or with group or other access, ENOTDIR for a link or a file). Without
    // closed, a folder of ours that others may read is accepted (only removing in it is safe).
    bool Open(const std::string& path, bool create, int& error, bool closed = true);
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // A new file for writing (exclusive, never through a link); the descriptor or -1.
    int CreateFile(const std::string& name, unsigned mode, int& error) const;
    // An existing regular file for reading, never through a link; the descriptor or -1.
    int OpenForReading(const std::string& name, int& error) const;
    // rename(2) inside the folder, replacing to.
    bool Rename(const std::string& from, const std::string& to, int& error) const;
    bool ChangeMode(const std::string& name, unsigned mode, int& error) const;
    // Removes a file; true when nothing of that name is left.
    bool RemoveFile(const std::string& name) const;
    // Removes an empty folder; false for anything else.
    bool RemoveEmptyFolder(const std::string& name) const;
    bool IsFolder(const std::string& name) const;
    // The names of the entries ("." and ".." left out); false when the folder cannot be read.
    bool List(std::vector<std::string>& names) const;

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace cw_platform
