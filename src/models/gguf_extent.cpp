/*
 * Walks a GGUF stream front to back, through header, metadata and tensor table, and works out
 * where the tensor data ends without reading that data. The helpers share one stream position, so
 * the order of the reads is the order of the format. The position after the last table entry,
 * rounded up to the alignment, is where the data starts; the furthest tensor end is added to it. A
 * failed read or check returns a default GgufExtent with known false.
 */
#include "models/gguf_extent.h"

#include "runtime/gguf_probe.h"

#include <cstring>
#include <fstream>
#include <istream>
#include <vector>

namespace {

// Ceilings tested before the loops and allocations they bound, so a damaged count is refused
// instead of followed.
constexpr uint64_t kMaxTensors = 1u << 20;
constexpr uint64_t kMaxMetadata = 1u << 20;
constexpr uint64_t kMaxNameLength = 65535;
constexpr uint32_t kMaxDimensions = 8;
constexpr uint32_t kTypeU32 = 4;
constexpr char kAlignmentKey[] = "general.alignment";

// Elements per block and bytes per block of each tensor type; {0, 0} for ids no writer uses.
struct BlockShape {
    uint32_t elements;
    uint32_t bytes;
};
// Indexed by the type id read from the file, so a row's position matters.
constexpr BlockShape kTypes[] = {
    {1, 4},    {1, 2},    {32, 18},  {32, 20},   {0, 0},     {0, 0},     {32, 22},   {32, 24},
    {32, 34},  {32, 36},  {256, 84}, {256, 110}, {256, 144}, {256, 176}, {256, 210}, {256, 292},
    {256, 66}, {256, 74}, {256, 98}, {256, 50},  {32, 18},   {256, 110}, {256, 82},  {256, 136},
    {1, 1},    {1, 2},    {1, 4},    {1, 8},     {1, 8},     {256, 56},  {1, 2},     {0, 0},
    {0, 0},    {0, 0},    {256, 54}, {256, 66},  {0, 0},     {0, 0},     {0, 0},     {32, 17},
};

// Builds the number by shifts, lowest byte first, whatever the host's byte order: 01 02 00 00
// gives 513.
template <typename T> bool ReadLe(std::istream& in, T& value) {
    unsigned char bytes[sizeof(T)];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof bytes; ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    value = T(v);
    return true;
}

bool ReadName(std::istream& in, std::string& name) {
    uint64_t length = 0;
    if (!ReadLe(in, length) || length > kMaxNameLength)
        return false;
    name.resize(size_t(length));
    return length == 0 || bool(in.read(name.data(), std::streamsize(length)));
}

bool AddChecked(uint64_t a, uint64_t b, uint64_t& out) {
    if (a > UINT64_MAX - b)
        return false;
    out = a + b;
    return true;
}

// The alignment must not be 0. With 32, a value of 100 becomes 128 and 96 stays 96.
bool AlignUp(uint64_t value, uint64_t alignment, uint64_t& out) {
    const uint64_t rest = value % alignment;
    return AddChecked(value, rest == 0 ? 0 : alignment - rest, out);
}

// Bytes of one tensor's data; false for an unknown type or a shape that does not fit it.
bool TensorBytes(uint32_t type, const std::vector<uint64_t>& dims, uint64_t& bytes) {
    // The range test must come before the index; the zero test protects the % and / further down.
    if (type >= sizeof kTypes / sizeof kTypes[0] || kTypes[type].elements == 0)
        return false;
    uint64_t elements = 1;
    for (uint64_t d : dims) {
        // A zero dimension skips the division and makes the tensor 0 bytes long.
        if (d != 0 && elements > UINT64_MAX / d)
            return false;
        elements *= d;
    }
    const BlockShape shape = kTypes[type];
    // Blocks run along the first dimension; a whole number of them there makes the division below
    // exact.
    if (dims.empty() || dims[0] % shape.elements != 0)
        return false;
    // Type 2 with 64 x 10 elements: 640 / 32 = 20 blocks, 20 * 18 = 360 bytes.
    const uint64_t blocks = elements / shape.elements;
    if (blocks > UINT64_MAX / shape.bytes)
        return false;
    bytes = blocks * shape.bytes;
    return true;
}

} // namespace

GgufExtent ReadGgufExtentFromStream(std::istream& in) {
    GgufExtent none;
    char magic[4];
    if (!in.read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0)
        return none;
    uint32_t version = 0;
    uint64_t tensorCount = 0, metadataCount = 0;
    if (!ReadLe(in, version) || (version != 2 && version != 3) || !ReadLe(in, tensorCount) ||
        !ReadLe(in, metadataCount) || tensorCount > kMaxTensors || metadataCount > kMaxMetadata)
        return none;
    uint64_t alignment = 32;
    std::string key;
    for (uint64_t i = 0; i < metadataCount; ++i) {
        uint32_t type = 0;
        if (!ReadName(in, key) || !ReadLe(in, type))
            return none;
        if (key == kAlignmentKey && type == kTypeU32) {
            uint32_t value = 0;
            // A power of two shares no bit with the number before it: 64 & 63 is 0, but 48 & 47 is
            // 32.
            if (!ReadLe(in, value) || value == 0 || (value & (value - 1)) != 0)
                return none;
            alignment = value;
        } else if (!SkipGgufValue(in, type, 0)) {
            return none;
        }
    }
    uint64_t dataEnd = 0;
    std::string name;
    std::vector<uint64_t> dims;
    for (uint64_t i = 0; i < tensorCount; ++i) {
        uint32_t dimensions = 0, type = 0;
        uint64_t offset = 0, bytes = 0, end = 0;
        if (!ReadName(in, name) || !ReadLe(in, dimensions) || dimensions == 0 || dimensions > kMaxDimensions)
            return none;
        dims.assign(dimensions, 0);
        for (uint64_t& d : dims)
            if (!ReadLe(in, d))
                return none;
        if (!ReadLe(in, type) || !ReadLe(in, offset) || offset % alignment != 0 ||
            !TensorBytes(type, dims, bytes) || !AddChecked(offset, bytes, end))
            return none;
        // Offsets count from the data start and need not rise from entry to entry, so the largest
        // end is kept.
        if (end > dataEnd)
            dataEnd = end;
    }
    const std::streamoff tableEnd = in.tellg();
    if (tableEnd < 0)
        return none;
    uint64_t dataStart = 0, minBytes = 0, maxBytes = 0;
    // Table end 1000, alignment 32, largest tensor end 100: data starts at 1024, minBytes is 1124,
    // maxBytes 1152.
    if (!AlignUp(uint64_t(tableEnd), alignment, dataStart) || !AddChecked(dataStart, dataEnd, minBytes) ||
        !AlignUp(minBytes, alignment, maxBytes))
        return none;
    GgufExtent extent;
    extent.known = true;
    // A file without tensors may end right after its table.
    extent.minBytes = tensorCount == 0 ? uint64_t(tableEnd) : minBytes;
    extent.maxBytes = maxBytes;
    return extent;
}

GgufExtent ReadGgufExtent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return {};
    return ReadGgufExtentFromStream(in);
}
