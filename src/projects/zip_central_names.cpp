/*
 * Lists the entries of a zip archive straight from its central directory, one record at a time.
 * Open finds the end record in the file's tail, follows the 64-bit records when a short field is
 * full, and sets the byte range and the entry count; Next then walks that range. File content is
 * read through ReadAt, which keeps each read inside the file. Open has to succeed before Next
 * yields anything, as the count is 0 until then.
 */
#include "projects/zip_central_names.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace cw_projects {

namespace {

const size_t kEndRecord = 22;
const size_t kMaxComment = 65535;
const size_t kCentralRecord = 46;
const size_t kLocator = 20;
const size_t kEnd64Record = 56;

// Builds a little-endian number from its highest byte down: the bytes 34 12 give 0x1234. The
// uint8_t cast keeps a negative char from spreading its sign.
uint64_t Little(const char* data, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i > 0; --i)
        value = (value << 8) | uint8_t(data[i - 1]);
    return value;
}

bool HasSignature(const char* data, char third, char fourth) {
    return data[0] == 'P' && data[1] == 'K' && data[2] == third && data[3] == fourth;
}

} // namespace

bool ZipCentralNames::ReadAt(uint64_t offset, char* data, size_t length) {
    // Subtracts instead of adding, so a huge offset taken from the file cannot wrap around and
    // pass.
    if (offset > m_fileSize || length > m_fileSize - offset)
        return false;
    // An earlier failed read leaves error bits that would make this read fail too.
    m_in.clear();
    m_in.seekg(std::streamoff(offset));
    m_in.read(data, std::streamsize(length));
    return bool(m_in);
}

bool ZipCentralNames::Open(const std::string& path) {
    m_left = 0;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec || size < kEndRecord)
        return false;
    m_fileSize = uint64_t(size);
    m_in.open(std::filesystem::path(path), std::ios::binary);
    if (!m_in)
        return false;
    const size_t tailSize = size_t(std::min<uint64_t>(m_fileSize, kEndRecord + kMaxComment));
    std::vector<char> tail(tailSize);
    const uint64_t tailStart = m_fileSize - tailSize;
    if (!ReadAt(tailStart, tail.data(), tailSize))
        return false;
    // The last end record whose comment reaches exactly to the end of the file.
    size_t end = tailSize - kEndRecord + 1;
    bool found = false;
    // Goes backwards from the last place where a 22-byte record fits. In a 100-byte file without a
    // comment that is 78, and 78 + 22 + 0 = 100 matches.
    while (end-- > 0) {
        const char* record = tail.data() + end;
        if (HasSignature(record, 5, 6) && end + kEndRecord + Little(record + 20, 2) == tailSize) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    const char* record = tail.data() + end;
    uint64_t entries = Little(record + 10, 2);
    uint64_t centralSize = Little(record + 12, 4);
    uint64_t centralOffset = Little(record + 16, 4);
    const uint64_t endOffset = tailStart + end;
    // A field of all ones says that the real value stands in the 64-bit record, whose position the
    // locator directly before the end record gives.
    if (entries == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
        char locator[kLocator];
        char end64[kEnd64Record];
        if (endOffset < kLocator || !ReadAt(endOffset - kLocator, locator, kLocator) ||
            !HasSignature(locator, 6, 7) || !ReadAt(Little(locator + 8, 8), end64, kEnd64Record) ||
            !HasSignature(end64, 6, 6))
            return false;
        entries = Little(end64 + 32, 8);
        centralSize = Little(end64 + 40, 8);
        centralOffset = Little(end64 + 48, 8);
    }
    if (centralOffset > m_fileSize || centralSize > m_fileSize - centralOffset)
        return false;
    m_offset = centralOffset;
    m_end = centralOffset + centralSize;
    m_left = entries;
    return true;
}

bool ZipCentralNames::Next(Record& out) {
    out = Record();
    std::string& rawName = out.name;
    if (m_left == 0)
        return false;
    char record[kCentralRecord];
    if (m_end - m_offset < kCentralRecord || !ReadAt(m_offset, record, kCentralRecord) ||
        !HasSignature(record, 1, 2)) {
        m_left = 0;
        return false;
    }
    const uint64_t nameLength = Little(record + 28, 2);
    const uint64_t total = kCentralRecord + nameLength + Little(record + 30, 2) + Little(record + 32, 2);
    // Keeps m_offset from passing m_end, on which the unsigned subtractions here rely.
    if (m_end - m_offset < total) {
        m_left = 0;
        return false;
    }
    rawName.resize(size_t(nameLength));
    if (nameLength > 0 && !ReadAt(m_offset + kCentralRecord, rawName.data(), rawName.size())) {
        rawName.clear();
        m_left = 0;
        return false;
    }
    out.madeBy = uint16_t(Little(record + 4, 2));
    out.externalAttributes = uint32_t(Little(record + 38, 4));
    m_offset += total;
    --m_left;
    return true;
}

} // namespace cw_projects
