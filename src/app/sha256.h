// SHA-256 (FIPS 180-4) and Base64 (RFC 4648), written here with no library behind them.
// No shared state: any thread may use its own values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// base64url text of the bytes, without "=" padding.
std::string Base64UrlEncode(const void* data, size_t length);
// Decodes standard or URL-safe Base64 (both alphabets, even mixed). A "=" ends the text;
// any other foreign character, white space included, gives false with the bytes decoded
// before it in out. A last group of one character is invalid.
bool Base64Decode(const std::string& text, std::string& out);

// One running SHA-256 computation; a plain value (copying it copies the computation).
// Whole blocks are hashed straight from the caller's memory.
class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t length);
    // Compression function of one 64-byte block into the state.
    void Transform(const uint8_t* block);
    // The digest as 64 lower-case hex digits. The value is finished afterwards.
    std::string FinishHex();
    // The digest as 32 bytes, H0 first, each word big-endian. The value is finished afterwards.
    std::array<uint8_t, 32> FinishDigest();

private:
    uint32_t m_state[8];
    uint8_t m_buffer[64];
    uint64_t m_buffered = 0;
    uint64_t m_total = 0;
};

std::string Sha256Hex(const std::string& data);
std::array<uint8_t, 32> Sha256Digest(const std::string& data);
