/*
 * Feeds GGUF bytes built in memory or on disk to the reader that looks for a model's
 * nextn_predict_layers value, and checks the number it returns. GgufWriter puts the bytes
 * together, and Probe and ProbeFile pass them to the stream and file forms of the reader. The
 * reader has no separate error result: a missing key, a damaged header, a refused size and a cut
 * file all give 0. So a test that expects 0 has to be built with care, or it may pass for another
 * reason than the one it names.
 */
#include "runtime/gguf_probe.h"

#include "support/gguf_writer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sstream>

using cw_test::GgufWriter;

namespace {

int Probe(const std::string& bytes) {
    std::istringstream in(bytes);
    return ReadGgufNextnLayersFromStream(in);
}

// Writes to one fixed name, so a second call in the same test replaces the first file.
int ProbeFile(const GgufWriter& w) {
    const std::string path = cw_test::CurrentHome() + "/model.gguf";
    w.WriteTo(path);
    return ReadGgufNextnLayers(path);
}

// An array value nested `levels` deep, the innermost holding one UINT32.
std::string NestedArray(int levels) {
    // An array value is its element type (4 bytes), its count (8 bytes) and then the elements. The
    // innermost one is type 4 (UINT32), count 1 and the value 7, 16 bytes in all. levels must be
    // at least 1, or the recursion does not end.
    if (levels == 1) return GgufWriter::Bytes(uint32_t(4)) + GgufWriter::Bytes(uint64_t(1)) + GgufWriter::Bytes(uint32_t(7));
    // Type 9 is an array, so each outer level puts 12 bytes in front of the inner one:
    // NestedArray(4) is 3 x 12 + 16 = 52 bytes.
    return GgufWriter::Bytes(uint32_t(9)) + GgufWriter::Bytes(uint64_t(1)) + NestedArray(levels - 1);
}

// The reader goes by the end of the key, from the dot on; the part before it may be another
// architecture or nothing at all.
const std::string kKey = "glm4moe.nextn_predict_layers";

} // namespace

TEST(GgufProbe, ReadsTheNextnValueFromAWrittenFile) {
    GgufWriter w;
    // The wanted key comes third, so the reader has to step over a string and a number of the
    // right lengths to reach it.
    w.Str("general.architecture", "glm4moe").U32("glm4moe.block_count", 47).U32(kKey, 1).Trailer(std::string(64, '\0'));
    EXPECT_EQ(ProbeFile(w), 1);
}

TEST(GgufProbe, HeaderAndValueCases) {
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    };
    // Bytes after the last entry. They keep a skipped value from ending exactly at the end of the
    // file, which gives 0 by itself and would hide the reason a case is about.
    const std::string tail(16, '\0');
    // Both sides of a limit are listed where it matters: 64 is taken and 65 is not, four nested
    // arrays are skipped and five are refused. CountOverride changes only the count in the header,
    // and 67108865 is 64 x 1024 x 1024 + 1.
    const Case cases[] = {
        {"wanted key, value 1", GgufWriter().U32(kKey, 1).Build(), 1},
        {"value 64 is the largest accepted", GgufWriter().U32(kKey, 64).Build(), 64},
        {"value 65", GgufWriter().U32(kKey, 65).Build(), 0},
        {"INT32 -1", GgufWriter().I32(kKey, -1).Build(), 0},
        {"FLOAT32 1.0", GgufWriter().F32(kKey, 1.0f).Build(), 0},
        {"STRING value", GgufWriter().Str(kKey, "1").Build(), 0},
        {"INT8 2", GgufWriter().Entry(kKey, 1, std::string(1, '\x02')).Build(), 2},
        {"UINT64 3", GgufWriter().Entry(kKey, 10, GgufWriter::Bytes(uint64_t(3))).Build(), 3},
        {"bare suffix counts", GgufWriter().U32(".nextn_predict_layers", 2).Build(), 2},
        {"suffix without the dot", GgufWriter().U32("xnextn_predict_layers", 2).Trailer(tail).Build(), 0},
        {"version 2", GgufWriter(2).U32(kKey, 4).Build(), 4},
        {"version 1", GgufWriter(1).U32(kKey, 4).Build(), 0},
        {"version 4", GgufWriter(4).U32(kKey, 4).Build(), 0},
        {"other magic", GgufWriter(3, "GGML").U32(kKey, 4).Build(), 0},
        {"4097 entries", GgufWriter().U32(kKey, 4).CountOverride(4097).Build(), 0},
        {"key absent", GgufWriter().U32("general.x", 1).Trailer(tail).Build(), 0},
        {"first key decides", GgufWriter().U32(kKey, 70).U32("llama.nextn_predict_layers", 2).Build(), 0},
        {"empty key", GgufWriter().U32("", 1).Build(), 0},
        {"four nested arrays are skipped",
         GgufWriter().Entry("a.nested", 9, NestedArray(4)).U32(kKey, 5).Build(), 5},
        {"five nested arrays fail", GgufWriter().Entry("a.nested", 9, NestedArray(5)).U32(kKey, 5).Build(), 0},
        {"string longer than 64 MiB",
         GgufWriter().Entry("a.s", 8, GgufWriter::Bytes(uint64_t(67108865))).U32(kKey, 5).Build(), 0},
        {"unknown value type", GgufWriter().Entry("a.t", 13, "").U32(kKey, 5).Build(), 0},
        {"skipped value ending at end of file", GgufWriter().U32("general.x", 1).CountOverride(2).Build(), 0},
        {"empty input", std::string(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Probe(c.bytes), c.expected) << c.name;
}

TEST(GgufProbe, LargeVocabularyIsSkippedButHugeArraysAreRefused) {
    GgufWriter vocab;
    // The wanted key stands after the 150000 strings, so 3 can only come back if the whole list
    // was skipped correctly.
    vocab.StringArray("tokenizer.ggml.tokens", 150000).U32(kKey, 3);
    EXPECT_EQ(Probe(vocab.Build()), 3);

    // 3 million strings: refused from the count alone, before any element is read.
    const std::string huge = GgufWriter::Bytes(uint32_t(8)) + GgufWriter::Bytes(uint64_t(3000000));
    EXPECT_EQ(Probe(GgufWriter().Entry("tokenizer.ggml.tokens", 9, huge).U32(kKey, 3).Build()), 0);
}

TEST(GgufProbe, MissingFileAndEveryTruncationGiveZero) {
    EXPECT_EQ(ReadGgufNextnLayers(cw_test::CurrentHome() + "/absent.gguf"), 0);

    // The wanted entry is last and nothing follows it, so each shorter prefix lacks at least one
    // byte of its value. With a trailer, the longer cuts would still give 9.
    const std::string full =
        GgufWriter().Str("general.architecture", "glm4moe").StringArray("tokenizer.ggml.tokens", 3).U32(kKey, 9).Build();
    // Without this check, the loop of zeros would also pass for a file that is not readable at
    // all.
    ASSERT_EQ(Probe(full), 9);
    for (size_t n = 0; n < full.size(); ++n) EXPECT_EQ(Probe(full.substr(0, n)), 0) << "cut at " << n;
}

TEST(GgufProbe, FixedValueSizes) {
    // Indexed by the type number. The 0 at 8 and 9 marks strings and arrays, whose length is in
    // the data; the 0 at 13 and 14 marks unknown types.
    const int expected[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8, 0, 0};
    for (uint32_t t = 0; t < 15; ++t) EXPECT_EQ(GgufFixedValueSize(t), expected[t]) << "type " << t;
}
