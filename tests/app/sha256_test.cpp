/*
 * Checks SHA-256 hashing and the Base64 coders against fixed answers and against themselves. The
 * hash is tested in one call and in pieces, which must agree wherever the input is split. The
 * encoder writes the URL alphabet without padding, while the decoder takes both alphabets with or
 * without padding. Random inputs come from fixed seeds, so each run sees the same bytes.
 */
#include "app/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string Hex(const std::array<uint8_t, 32>& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Padding adds one marker byte and an 8-byte length, so 55 bytes is the most that fits a single
// 64-byte block and 56 needs a second. Lengths 119 and 120 sit on the same edge one block later.
TEST(Sha256, PublishedVectorsAndPaddingBoundaries) {
    const struct {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.message), c.digest) << c.message.size();
        EXPECT_EQ(Hex(Sha256Digest(c.message)), c.digest) << c.message.size();
    }
}

TEST(Sha256, PiecewiseUpdatesMatchOneCall) {
    std::mt19937 rng(7);
    std::string message(1000, '\0');
    for (char& c : message) c = static_cast<char>(rng());
    const std::string whole = Sha256Hex(message);
    for (size_t piece : {1u, 63u, 64u, 65u, 200u}) {
        Sha256 h;
        // The piece sizes lie below, at and above the 64-byte block. The last piece is cut to what
        // remains: with 63, fifteen pieces cover 945 bytes and the sixteenth has 55.
        for (size_t pos = 0; pos < message.size(); pos += piece)
            h.Update(message.data() + pos, std::min(piece, message.size() - pos));
        EXPECT_EQ(h.FinishHex(), whole) << piece;
    }
    // Empty updates change nothing; a copy carries the computation on independently.
    Sha256 a;
    a.Update(message.data(), 500);
    a.Update(nullptr, 0);
    // After 500 bytes, seven blocks (448 bytes) are complete and 52 bytes are pending, so the copy
    // has to carry the partial block too.
    Sha256 b = a;
    a.Update(message.data() + 500, 500);
    b.Update(message.data() + 500, 500);
    EXPECT_EQ(a.FinishHex(), whole);
    EXPECT_EQ(b.FinishHex(), whole);
}

TEST(Base64UrlEncode, Cases) {
    EXPECT_EQ(Base64UrlEncode("", 0), "");
    EXPECT_EQ(Base64UrlEncode("abc", 3), "YWJj");
    EXPECT_EQ(Base64UrlEncode("\xFF", 1), "_w");
    // The 16 bits split into 62, 63 and, filled up with two zero bits, 60, which gives '-', '_'
    // and '8'.
    EXPECT_EQ(Base64UrlEncode("\xFB\xFF", 2), "-_8");
    EXPECT_EQ(Base64UrlEncode("ab", 2), "YWI");
}

// Decoding stops with success at the first '=', and whatever follows is ignored. A foreign
// character fails but leaves the bytes decoded so far: "YW Jj" keeps "a". A single leftover
// character also fails, because its 6 bits cannot fill a byte.
TEST(Base64Decode, Cases) {
    const struct {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YWI", true, "ab"},
        {"YQ", true, "a"},
        {"Y", false, ""},
        {"YWJj\nYWJj", false, "abc"},
        {"YW Jj", false, "a"},
        {"_w", true, "\xFF"},
        {"/w", true, "\xFF"},
        {"-_8", true, "\xFB\xFF"},
        {"+/8", true, "\xFB\xFF"},
        {"YQ==YWJj", true, "a"},
        {"YWJjY", false, "abc"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        // The old content shows that the output is replaced even when decoding fails or yields
        // nothing.
        std::string out = "stale";
        EXPECT_EQ(Base64Decode(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::mt19937 rng(11);
    for (size_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string text = Base64UrlEncode(bytes.data(), bytes.size());
        // This is the unpadded length, 4n/3 rounded up: 1 byte gives 2 characters, 2 give 3 and 3
        // give 4.
        EXPECT_EQ(text.size(), (4 * n + 2) / 3);
        EXPECT_EQ(text.find('='), std::string::npos);
        std::string back;
        ASSERT_TRUE(Base64Decode(text, back)) << n;
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
