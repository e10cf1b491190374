// The entry names and attributes of a zip archive as its central directory stores them, in
// order, before any reader tidies them: wx's zip reader drops leading "/" and "./" from names
// and reports a symbolic link as a plain file, which would hide both from the import's checks. Not used
// outside src/projects/. One object belongs to one thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace cw_projects {

class ZipCentralNames {
public:
    // False when the file has no central directory that can be located.
    bool Open(const std::string& path);
    struct Record {
        std::string name; // raw bytes
        uint16_t madeBy = 0;
        uint32_t externalAttributes = 0;
    };
    // The next record; false at the end or at a record that cannot be read.
    bool Next(Record& record);

private:
    bool ReadAt(uint64_t offset, char* data, size_t length);

    std::ifstream m_in;
    uint64_t m_fileSize = 0;
    uint64_t m_offset = 0;
    uint64_t m_end = 0;
    uint64_t m_left = 0;
};

} // namespace cw_projects
