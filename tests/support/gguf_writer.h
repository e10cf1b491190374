// Writes small GGUF files for tests: a header and metadata entries; tensors only as raw
// trailer bytes with a tensor count of the caller's (see tiny_llama.cpp for a whole model).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace cw_test {

class GgufWriter {
public:
    explicit GgufWriter(uint32_t version = 3, const char* magic = "GGUF") {
        m_head.append(magic, 4);
        Put(m_head, version);
    }

    // Raw value bytes after the key and type; helpers below build the common ones.
    GgufWriter& Entry(const std::string& key, uint32_t type, const std::string& valueBytes) {
        Put(m_body, uint64_t(key.size()));
        m_body += key;
        Put(m_body, type);
        m_body += valueBytes;
        ++m_count;
        return *this;
    }
    GgufWriter& U32(const std::string& key, uint32_t v) { return Entry(key, 4, Bytes(v)); }
    GgufWriter& I32(const std::string& key, int32_t v) { return Entry(key, 5, Bytes(uint32_t(v))); }
    GgufWriter& F32(const std::string& key, float v) {
        uint32_t bits;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof bits);
        return Entry(key, 6, Bytes(bits));
    }
    GgufWriter& Str(const std::string& key, const std::string& v) { return Entry(key, 8, String(v)); }
    GgufWriter& StringArray(const std::string& key, size_t count, const std::string& item = "tok") {
        std::string v = Bytes(uint32_t(8)) + Bytes(uint64_t(count));
        const std::string one = String(item);
        v.reserve(v.size() + count * one.size());
        for (size_t i = 0; i < count; ++i) v += one;
        return Entry(key, 9, v);
    }
    // Overrides the metadata count written in the header (to write a lying header).
    GgufWriter& CountOverride(uint64_t count) {
        m_countOverride = count;
        m_hasOverride = true;
        return *this;
    }
    // The tensor count written in the header (0 unless set).
    GgufWriter& TensorCount(uint64_t count) {
        m_tensors = count;
        return *this;
    }
    // Extra bytes after the metadata (stands for tensor info and data).
    GgufWriter& Trailer(const std::string& bytes) {
        m_trailer = bytes;
        return *this;
    }

    std::string Build() const {
        std::string out = m_head;
        Put(out, m_tensors);
        Put(out, m_hasOverride ? m_countOverride : m_count);
        return out + m_body + m_trailer;
    }
    void WriteTo(const std::string& path) const {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        const std::string bytes = Build();
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }

    template <typename T>
    static std::string Bytes(T v) {
        std::string s;
        Put(s, v);
        return s;
    }
    static std::string String(const std::string& v) { return Bytes(uint64_t(v.size())) + v; }

private:
    template <typename T>
    static void Put(std::string& out, T v) {
        for (size_t i = 0; i < sizeof(T); ++i) out += char((uint64_t(v) >> (8 * i)) & 0xFF);
    }

    std::string m_head, m_body, m_trailer;
    uint64_t m_tensors = 0;
    uint64_t m_count = 0;
    uint64_t m_countOverride = 0;
    bool m_hasOverride = false;
};

} // namespace cw_test
