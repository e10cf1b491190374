/*
 * Computes SHA-256 digests and converts bytes to and from Base64 text. Sha256 takes a message in
 * pieces of any size: Update hashes whole 64-byte blocks through Transform and keeps the remainder
 * in m_buffer, then FinishDigest pads that remainder and writes out the state. FinishHex only
 * spells the same digest in hex, so a computation ends with one of the two, not both. Sha256Hex
 * and Sha256Digest do the whole sequence for a single string.
 */
#include "app/sha256.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: with 0 or 32 one of the two shifts would be by the full 32 bits,
// which is undefined.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
    // Each byte is widened before its shift; a byte of 0x80 or more, promoted to a signed int,
    // would not fit after a shift by 24.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The values must match the positions in kUrlAlphabet, or encoded text would not decode back. "="
// gives -1 here too, so the decoder looks for it first.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

} // namespace

std::string Base64UrlEncode(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    // The exact unpadded size: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    out.reserve((length * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.push_back(kUrlAlphabet[(v >> 18) & 63]);
        out.push_back(kUrlAlphabet[(v >> 12) & 63]);
        out.push_back(kUrlAlphabet[(v >> 6) & 63]);
        out.push_back(kUrlAlphabet[v & 63]);
    }
    const size_t rest = length - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out.push_back(kUrlAlphabet[(v >> 18) & 63]);
        out.push_back(kUrlAlphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out.push_back(kUrlAlphabet[(v >> 18) & 63]);
        out.push_back(kUrlAlphabet[(v >> 12) & 63]);
        out.push_back(kUrlAlphabet[(v >> 6) & 63]);
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int pending = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = Base64Value(c);
        if (v < 0) return false;
        // Old bits fall off the top of acc; that is harmless, as only the lowest pending bits are
        // still needed. For "QQ" (16, 16) acc is 1040 with 12 bits pending, and 1040 >> 4 is 65,
        // "A".
        acc = (acc << 6) | uint32_t(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((acc >> pending) & 0xFF));
        }
    }
    // Left-over bits are 0, 4 or 2 after groups of four, two or three characters. Six means a lone
    // last character, too few bits for a byte.
    return pending != 6;
}

Sha256::Sha256() { std::memcpy(m_state, kInitial, sizeof m_state); }

void Sha256::Update(const void* data, size_t length) {
    if (length == 0) return; // data may be null then, which memcpy must never see
    const auto* p = static_cast<const uint8_t*>(data);
    m_total += length;
    // Older bytes must be hashed first. With 10 buffered and 130 arriving, 54 fill the block, 64
    // are hashed directly and 12 stay buffered.
    if (m_buffered > 0) {
        const size_t take = std::min<size_t>(64 - m_buffered, length);
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        length -= take;
        if (m_buffered < 64) return;
        Transform(m_buffer);
        m_buffered = 0;
    }
    for (; length >= 64; p += 64, length -= 64) Transform(p);
    // The buffer is empty at this point, so the remainder goes to its start. m_buffered is thus at
    // most 63 between calls, which FinishDigest relies on.
    if (length > 0) {
        std::memcpy(m_buffer, p, length);
        m_buffered = length;
    }
}

void Sha256::Transform(const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
    // Expands the 16 message words to 64, each from four earlier ones; the additions wrap modulo
    // 2^32 by design.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + ch + kRound[t] + w[t];
        const uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + maj;
        // The shift runs from h down to a so that each variable takes its neighbour's old value.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

std::array<uint8_t, 32> Sha256::FinishDigest() {
    const uint64_t bits = m_total * 8;
    m_buffer[m_buffered++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte message plus the marker fills
    // exactly 56 and fits; a 56-byte one reaches 57 and needs a further block.
    if (m_buffered > 56) {
        std::memset(m_buffer + m_buffered, 0, 64 - m_buffered);
        Transform(m_buffer);
        m_buffered = 0;
    }
    std::memset(m_buffer + m_buffered, 0, 56 - m_buffered);
    // Big-endian bit count: for a 3-byte message it is 24, stored in m_buffer[63].
    for (int i = 0; i < 8; ++i) m_buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Transform(m_buffer);
    m_buffered = 0;
    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(m_state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(m_state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(m_state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(m_state[i]);
    }
    return digest;
}

std::string Sha256::FinishHex() {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = FinishDigest();
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

std::string Sha256Hex(const std::string& data) {
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.FinishHex();
}

std::array<uint8_t, 32> Sha256Digest(const std::string& data) {
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.FinishDigest();
}
