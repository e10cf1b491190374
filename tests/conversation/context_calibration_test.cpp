/*
 * Feeds tab-separated calibration logs to the parser and checks the bytes-per-token ratio that
 * comes out. Rows are replayed for the model of the last valid row, and the ratio kept is 0.9
 * times an observed one. The loader test puts such a log into a conversation folder and goes the
 * whole way from the history's file path to its calibration.
 */
#include "conversation/context_calibration.h"

#include "app/text_utils.h"
#include "conversation/conversation_ids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

const std::string kHeader = "time\tmodel\treq_bytes\tprompt_tokens\test_tokens\telided\targs_elided\n";

// The columns follow kHeader. Tokens and elided are passed as text so that a test can leave the
// field empty.
std::string Row(const std::string& model, uint64_t bytes, const std::string& tokens, const std::string& elided = "0") {
    return "t\t" + model + "\t" + std::to_string(bytes) + "\t" + tokens + "\t1\t" + elided + "\t0\n";
}

TEST(SplitTsvLine, Fields) {
    EXPECT_EQ(SplitTsvLine(""), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitTsvLine("a"), (std::vector<std::string>{"a"}));
    // Trailing spaces and the carriage return are cut from a field, leading spaces stay, and a
    // final tab yields one more, empty field.
    EXPECT_EQ(SplitTsvLine(" a \tb\r\t"), (std::vector<std::string>{" a", "b", ""}));
}

TEST(ParseCalibrationTsv, ReplaysTheLastModelsRows) {
    ContextCalibration c;
    // The last row is B's, so A's two rows are skipped and 2 is returned. 32768 / 8192 and 40000 /
    // 10000 both give 4.0 bytes per token, kept as 4.0 * 0.9 = 3.6.
    std::string text = kHeader + Row("A", 40000, "10000") + Row("B", 32768, "8192") + Row("A", 50000, "10000") +
                       Row("B", 40000, "10000");
    EXPECT_EQ(ParseCalibrationTsv(c, text), 2);
    EXPECT_EQ(c.model, "B");
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 3.6);
    EXPECT_DOUBLE_EQ(c.lastObservedRatio, 4.0);

    std::string hundred = kHeader;
    for (int i = 1; i <= 100; ++i) hundred += Row("M", 40000 + i, "10000");
    ContextCalibration h;
    // Only 64 of the 100 rows are replayed, and the newest is among them: 40,100 bytes for 10,000
    // tokens, a ratio of 4.01.
    EXPECT_EQ(ParseCalibrationTsv(h, hundred), 64);
    EXPECT_DOUBLE_EQ(h.lastObservedRatio, 40100 / 10000.0);
}

TEST(ParseCalibrationTsv, MalformedInput) {
    ContextCalibration c;
    c.model = "keep";
    c.bytesPerToken = 2.0;
    EXPECT_EQ(ParseCalibrationTsv(c, kHeader), 0);
    EXPECT_EQ(ParseCalibrationTsv(c, "model\treq_bytes\n" + std::string("m\t40000\n")), 0);
    // In order: bytes with a stray letter, no tokens, zero tokens, too few columns, no model. Each
    // row is skipped, so the calibration keeps its earlier model.
    const std::string bad = kHeader + "t\tm\t40000x\t10000\t1\t0\t0\n" + "t\tm\t40000\t\t1\t0\t0\n" +
                            "t\tm\t40000\t0\t1\t0\t0\n" + "t\tm\t40000\n" + "t\t\t40000\t10000\t1\t0\t0\n";
    EXPECT_EQ(ParseCalibrationTsv(c, bad), 0);
    EXPECT_EQ(c.model, "keep");

    // "0" and empty count as not elided, "2" as elided: a rise is taken only without elision.
    ContextCalibration e;
    // The rows give 3.6 and then 4.5. With elision in the second row the rise is ignored and 3.6 *
    // 0.9 stays; without it 4.5 * 0.9 is taken. Both rows count as replayed either way.
    EXPECT_EQ(ParseCalibrationTsv(e, kHeader + Row("m", 36000, "10000", "") + Row("m", 45000, "10000", "2")), 2);
    EXPECT_DOUBLE_EQ(e.bytesPerToken, 3.6 * 0.9);
    ContextCalibration f;
    EXPECT_EQ(ParseCalibrationTsv(f, kHeader + Row("m", 36000, "10000", "") + Row("m", 45000, "10000", "0")), 2);
    EXPECT_DOUBLE_EQ(f.bytesPerToken, 4.5 * 0.9);
}

TEST(LoadContextCalibration, ReadsOnlyTheTailOfALongFile) {
    const std::string path = JoinPath(GetConversationsDir(), "chat_1a2b3c4d.json");
    ASSERT_TRUE(EnsureConversationFolder(path, "calibration"));
    const std::string folder = ResolveConversationFolder(path);
    std::ofstream out(JoinPath(folder, "ctx_calibration.tsv"), std::ios::binary);
    out << kHeader;
    // Rows of NEW at the head, about 100 KiB of OLD, then NEW again: only the last 64 KiB
    // are read, so the head rows (which would hold the ratio at 3.6) never replay.
    for (int i = 0; i < 50; ++i) out << Row("NEW", 40000, "10000");
    // A row is 24 bytes, so 4,000 of them make 96,000, more than the 65,536 that are read. The
    // tail therefore starts among the OLD rows, with the header outside it, and the ten final rows
    // must still be understood.
    for (int i = 0; i < 4000; ++i) out << Row("OLD", 60000, "10000");
    for (int i = 0; i < 10; ++i) out << Row("NEW", 39000, "10000");
    out.close();

    ChatHistory h;
    h.m_calibration.model = "before";
    h.LoadContextCalibration();
    EXPECT_EQ(h.m_calibration.model, "before") << "no file path, nothing read";
    h.m_filePath = path;
    h.LoadContextCalibration();
    EXPECT_EQ(h.m_calibration.model, "NEW");
    EXPECT_DOUBLE_EQ(h.m_calibration.bytesPerToken, 3.9 * 0.9);

    // No log exists for this path, so the ratio set beforehand must survive.
    ChatHistory none;
    none.m_filePath = JoinPath(GetConversationsDir(), "chat_99999999.json");
    none.m_calibration.bytesPerToken = 2.5;
    none.LoadContextCalibration();
    EXPECT_DOUBLE_EQ(none.m_calibration.bytesPerToken, 2.5);
}

} // namespace
