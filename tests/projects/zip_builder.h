// Hand-made zip archives for the import tests: stored entries with any name, attributes and
// declared sizes, so an archive can say what no honest writer would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cw_test {

// One archive member. The defaults describe a plain file, so a test that only cares about names
// can give just a name and data.
struct RawZipEntry {
    std::string name;
    std::string data;
    // The upper 16 bits hold the Unix mode: octal 0100644 is a regular file with rw-r--r--. A
    // symbolic link would need 0120777 there instead.
    uint32_t externalAttributes = 0100644u << 16;
    // The high byte names the host system; with 3 there, a reader takes the upper half of
    // externalAttributes as a Unix mode.
    uint16_t madeBy = (3 << 8) | 20; // Unix, version 2.0
};

// The CRC-32 that zip uses, worked out bit by bit without a table. Empty data skips the loop, so
// ~0xFFFFFFFF gives 0, which is what a folder entry needs.
inline uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // The subtraction turns the low bit into a mask: 1 becomes all ones and applies the
        // polynomial, 0 becomes 0 and leaves a plain shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the low bytes first, so 0x0102 in 2 bytes becomes 02 01. Higher bytes are dropped
// silently, and bytes must not exceed 8 because the shift would pass the width of value.
inline void PutLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// Sets the Unix directory mode 040755 and the DOS directory bit 0x10. The name is stored as given,
// so a caller who wants the usual trailing slash must pass it.
inline RawZipEntry RawFolder(const std::string& name) {
    return {name, "", (040755u << 16) | 0x10, (3 << 8) | 20};
}

inline std::string BuildRawZip(const std::vector<RawZipEntry>& entries) {
    std::string local, central;
    for (const RawZipEntry& e : entries) {
        const uint32_t crc = Crc32(e.data);
        // Must be read before the header is appended: the central record written below points back
        // to this position.
        const uint64_t offset = local.size();
        local += "PK\x03\x04";
        PutLittle(local, 20, 2); // version needed
        PutLittle(local, 0, 2);  // flags
        PutLittle(local, 0, 2);  // stored
        PutLittle(local, 0, 4);  // time, date
        PutLittle(local, crc, 4);
        // Compressed and uncompressed size are the same number, because the data is stored as it
        // is.
        PutLittle(local, e.data.size(), 4);
        PutLittle(local, e.data.size(), 4);
        PutLittle(local, e.name.size(), 2);
        PutLittle(local, 0, 2);
        local += e.name + e.data;
        central += "PK\x01\x02";
        PutLittle(central, e.madeBy, 2);
        PutLittle(central, 20, 2);
        PutLittle(central, 0, 2);
        PutLittle(central, 0, 2);
        PutLittle(central, 0, 4);
        PutLittle(central, crc, 4);
        PutLittle(central, e.data.size(), 4);
        PutLittle(central, e.data.size(), 4);
        PutLittle(central, e.name.size(), 2);
        PutLittle(central, 0, 2); // extra
        PutLittle(central, 0, 2); // comment
        PutLittle(central, 0, 2); // disk
        PutLittle(central, 0, 2); // internal attributes
        PutLittle(central, e.externalAttributes, 4);
        PutLittle(central, offset, 4);
        central += e.name;
    }
    std::string out = local + central;
    if (entries.size() > 0xFFFF) { // the count needs the zip64 end records
        // Taken before the zip64 record is appended, since the locator further down has to give
        // that record's start.
        const uint64_t end64 = out.size();
        out += "PK\x06\x06";
        // The record's length after this field: 2 + 2 + 8 + 8 + 8 + 8 + 8 = 44. A field added or
        // removed below changes this number.
        PutLittle(out, 44, 8);
        PutLittle(out, 45, 2);
        PutLittle(out, 45, 2);
        PutLittle(out, 0, 8); // disks
        PutLittle(out, entries.size(), 8);
        PutLittle(out, entries.size(), 8);
        PutLittle(out, central.size(), 8);
        PutLittle(out, local.size(), 8);
        out += "PK\x06\x07";
        PutLittle(out, 0, 4);
        PutLittle(out, end64, 8);
        PutLittle(out, 1, 4);
    }
    out += "PK\x05\x06";
    PutLittle(out, 0, 4);
    // With 65536 entries the 2-byte count would wrap to 0, so 0xFFFF is written and the reader
    // turns to the zip64 record for the real count.
    PutLittle(out, entries.size() > 0xFFFF ? 0xFFFF : entries.size(), 2);
    PutLittle(out, entries.size() > 0xFFFF ? 0xFFFF : entries.size(), 2);
    PutLittle(out, central.size(), 4);
    // The central directory starts right after the local part, so the size of that part is its
    // offset.
    PutLittle(out, local.size(), 4);
    PutLittle(out, 0, 2);
    return out;
}

} // namespace cw_test
