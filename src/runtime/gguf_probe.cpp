/*
 * Walks the metadata of a GGUF model file pair by pair until a key with the wanted ending turns
 * up, and returns its integer. ReadGgufNextnLayers opens the file and hands the stream on;
 * SkipGgufValue moves past the values of other keys and calls itself for nested arrays. The steps
 * share the stream position, so each has to consume exactly its own bytes. A failed read or a
 * broken limit ends the walk with 0.
 */
#include "runtime/gguf_probe.h"

#include <cstring>
#include <fstream>
#include <istream>

namespace {

constexpr uint32_t kTypeString = 8;
constexpr uint32_t kTypeArray = 9;
constexpr uint64_t kMaxMetadataCount = 4096;
constexpr uint64_t kMaxKeyLength = 65535;
constexpr uint64_t kMaxStringLength = 67108864;
constexpr uint64_t kMaxFixedArrayCount = 67108864;
constexpr uint64_t kMaxNestedArrayCount = 2097152;
constexpr int kMaxArrayDepth = 4;
constexpr uint64_t kMaxNextnLayers = 64;
constexpr char kNextnSuffix[] = ".nextn_predict_layers";
constexpr size_t kNextnSuffixLength = sizeof(kNextnSuffix) - 1;

template <typename T>
bool ReadLe(std::istream& in, T& value) {
    unsigned char bytes[sizeof(T)];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof bytes; ++i) v |= uint64_t(bytes[i]) << (8 * i);
    value = T(v);
    return true;
}

// Seeks forward and checks that the stream still has a byte after the skipped value.
bool SeekForward(std::istream& in, uint64_t bytes) {
    // The offset type is signed, so larger counts are refused. Seeking past the end of a file can
    // succeed, and only the peek below shows that nothing is there.
    if (bytes > uint64_t(INT64_MAX)) return false;
    in.seekg(std::streamoff(bytes), std::ios::cur);
    if (!in.good()) return false;
    return in.peek() != std::char_traits<char>::eof();
}

// Reads an integer value of the wanted key; false for non-integer types.
bool ReadIntegerValue(std::istream& in, uint32_t type, uint64_t& out) {
    switch (type) {
    case 0: { uint8_t v; if (!ReadLe(in, v)) return false; out = v; return true; }
    // Signed types are widened with their sign, so -1 becomes the largest uint64_t, fails the
    // caller's limit of 64 and ends as 0.
    case 1: { uint8_t v; if (!ReadLe(in, v)) return false; out = uint64_t(int64_t(int8_t(v))); return true; }
    case 2: { uint16_t v; if (!ReadLe(in, v)) return false; out = v; return true; }
    case 3: { uint16_t v; if (!ReadLe(in, v)) return false; out = uint64_t(int64_t(int16_t(v))); return true; }
    case 4: { uint32_t v; if (!ReadLe(in, v)) return false; out = v; return true; }
    case 5: { uint32_t v; if (!ReadLe(in, v)) return false; out = uint64_t(int64_t(int32_t(v))); return true; }
    case 10:
    case 11: { uint64_t v; if (!ReadLe(in, v)) return false; out = v; return true; }
    default: return false;
    }
}

} // namespace

int GgufFixedValueSize(uint32_t type) {
    switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
    }
}

bool SkipGgufValue(std::istream& in, uint32_t type, int depth) {
    const int fixed = GgufFixedValueSize(type);
    if (fixed > 0) return SeekForward(in, uint64_t(fixed));
    if (type == kTypeString) {
        uint64_t length = 0;
        if (!ReadLe(in, length) || length > kMaxStringLength) return false;
        if (length == 0) return true;
        return SeekForward(in, length);
    }
    // Arrays may open at depths 0 to 3; a fifth one nested inside is refused, which bounds the
    // recursion.
    if (type != kTypeArray || depth >= kMaxArrayDepth) return false;
    uint32_t elementType = 0;
    uint64_t count = 0;
    if (!ReadLe(in, elementType) || !ReadLe(in, count)) return false;
    const int elementSize = GgufFixedValueSize(elementType);
    if (elementSize > 0) {
        if (count > kMaxFixedArrayCount) return false;
        if (count == 0) return true;
        // Cannot overflow: at most 67108864 elements of 8 bytes make 536870912.
        return SeekForward(in, count * uint64_t(elementSize));
    }
    if (elementType != kTypeString && elementType != kTypeArray) return false;
    if (count > kMaxNestedArrayCount) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (!SkipGgufValue(in, elementType, depth + 1)) return false;
    }
    return true;
}

int ReadGgufNextnLayersFromStream(std::istream& in) {
    char magic[4];
    if (!in.read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0) return 0;
    uint32_t version = 0;
    if (!ReadLe(in, version) || (version != 2 && version != 3)) return 0;
    uint64_t tensorCount = 0, metadataCount = 0;
    if (!ReadLe(in, tensorCount) || !ReadLe(in, metadataCount)) return 0;
    if (metadataCount > kMaxMetadataCount) return 0;
    std::string key;
    for (uint64_t i = 0; i < metadataCount; ++i) {
        uint64_t keyLength = 0;
        if (!ReadLe(in, keyLength) || keyLength == 0 || keyLength > kMaxKeyLength) return 0;
        key.resize(size_t(keyLength));
        if (!in.read(key.data(), std::streamsize(keyLength))) return 0;
        uint32_t type = 0;
        if (!ReadLe(in, type)) return 0;
        // The suffix has 21 characters, so a shorter key has to be turned away first, or the
        // subtraction in compare would wrap around.
        if (key.size() > 20 &&
            key.compare(key.size() - kNextnSuffixLength, kNextnSuffixLength, kNextnSuffix) == 0) {
            uint64_t value = 0;
            if (!ReadIntegerValue(in, type, value)) return 0;
            return value <= kMaxNextnLayers ? int(value) : 0;
        }
        if (!SkipGgufValue(in, type, 0)) return 0;
    }
    return 0;
}

int ReadGgufNextnLayers(const std::string& modelPath) {
    std::ifstream in(modelPath, std::ios::binary);
    if (!in.is_open()) return 0;
    return ReadGgufNextnLayersFromStream(in);
}
