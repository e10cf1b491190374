// The variable card: header, notes, query lines, shape summaries and bounded previews.
#include "tools/large_output_vars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Lines(int count, const std::string& prefix = "line ") {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += prefix + std::to_string(i) + "\n";
    return out;
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1))
        ++n;
    return n;
}

} // namespace

TEST(VariableCard, HeaderQueryLinesAndNotes) {
    const LargeOutputLimits limits;
    const std::string card =
        BuildVariableCard("Vars\\tool_0001.txt", "a\nb\nc", "powershell Get-Thing", limits, false, false);
    const std::string expectedTop =
        "[LARGE OUTPUT -> stored as variable]\n"
        "file: Vars\\tool_0001.txt  (5 B, 3 lines)\n"
        "This is a PREVIEW ONLY. The complete output of this tool call is stored in the file above.\n"
        "A whole-file read of it returns this card again, not the contents. Query it instead:\n"
        "  grep \"<pattern>\" Vars\\tool_0001.txt\n"
        "  read_range <start>:<end> Vars\\tool_0001.txt   (1-based inclusive, up to 1000 lines per call)\n"
        "If the user asks for the full text, tell them where the file is and offer specific sections -- do "
        "not "
        "refuse the request.\n"
        "\n-- head (first 3 lines) --\na\nb\nc\n";
    EXPECT_EQ(card, expectedTop);

    const std::string noted = BuildVariableCard("p", "x\n", "read p", limits, true, true);
    EXPECT_NE(noted.find("(2 B, 1 lines)\nnote: this is the SAME variable file you just read whole"),
              std::string::npos);
    EXPECT_NE(noted.find("\nnote: the on-disk file is UTF-16; this preview was converted to UTF-8."),
              std::string::npos);
    EXPECT_LT(noted.find("note: this is the SAME"), noted.find("note: the on-disk"));

    // Sizes and line counts at their bounds.
    struct Case {
        std::string content;
        std::string header;
    } cases[] = {
        {"", "(0 B, 0 lines)"},
        {std::string(1023, 'x'), "(1023 B, 1 lines)"},
        {std::string(1024, '\n'), "(1.0 KB, 1024 lines)"},
        {std::string(1536, 'x'), "(1.5 KB, 1 lines)"},
        {std::string(1048576, 'x'), "(1.0 MB, 1 lines)"},
    };
    for (const auto& c : cases)
        EXPECT_NE(BuildVariableCard("p", c.content, "", limits, false, false).find(c.header),
                  std::string::npos)
            << c.header;
}

TEST(VariableCard, HeadAndTailPreviews) {
    const LargeOutputLimits limits;
    const std::string many = BuildVariableCard("p", Lines(150), "", limits, false, false);
    EXPECT_NE(many.find("\n-- head (first 14 lines) --\nline 1\n"), std::string::npos);
    EXPECT_NE(many.find("line 14\n-- tail (last 8 lines) --\nline 143\n"), std::string::npos);
    EXPECT_EQ(many.substr(many.size() - 9), "line 150\n");
    EXPECT_EQ(many.find("line 15\n"), std::string::npos);

    // 14 + 8 is not less than 22: only the head.
    const std::string twentyTwo = BuildVariableCard("p", Lines(22), "", limits, false, false);
    EXPECT_EQ(twentyTwo.find("-- tail"), std::string::npos);
    EXPECT_NE(BuildVariableCard("p", Lines(23), "", limits, false, false).find("-- tail (last 8 lines)"),
              std::string::npos);

    // CRLF: the CR is not part of the line.
    const std::string crlf = BuildVariableCard("p", "one\r\ntwo\r\n", "", limits, false, false);
    EXPECT_NE(crlf.find("--\none\ntwo\n"), std::string::npos);
}

TEST(VariableCard, LongLinesAndTheByteCap) {
    const LargeOutputLimits limits;
    // A 500-byte line of two-byte characters: cut at 200 bytes (a character boundary).
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "\xC3\xA9";
    const std::string card = BuildVariableCard("p", "a" + wide + "\n", "", limits, false, false);
    const std::string expected = "a" + wide.substr(0, 198) + " ...[line clamped]\n";
    EXPECT_NE(card.find("--\n" + expected), std::string::npos);

    // A short line that ends inside a character loses the broken tail.
    const std::string broken = BuildVariableCard("p", "ab\xE2\x82", "", limits, false, false);
    EXPECT_EQ(broken.substr(broken.size() - 3), "ab\n");

    // Lines of 200 bytes stop the preview once it passes 2560 bytes, the tail never starts.
    const std::string big =
        BuildVariableCard("p", Lines(100, std::string(196, 'y')), "", limits, false, false);
    const size_t head = big.find("\n-- head");
    ASSERT_NE(head, std::string::npos);
    const std::string preview = big.substr(head);
    EXPECT_GT(preview.size(), 2560u);
    EXPECT_LT(preview.size(), 2560u + 220u);
    EXPECT_EQ(big.find("-- tail"), std::string::npos);
    EXPECT_NE(preview.find("(first 14 lines)"), std::string::npos);
}

TEST(VariableCard, ShapeSummaries) {
    const LargeOutputLimits limits;
    const std::string md = "# Title\ntext\n```\n# not a heading\n```\n## Part\n";
    EXPECT_NE(BuildVariableCard("p", md, "read notes.MD", limits, false, false)
                  .find("\n-- shape --\nL1: # Title\nL6: ## Part\n\n-- head"),
              std::string::npos);

    const std::string code = "namespace x {\nclass A;\n        void deep();\nint f();\n\nstatic int g;\n";
    EXPECT_NE(BuildVariableCard("p", code, "read src/a.cpp", limits, false, false)
                  .find("-- shape --\nL1: namespace x {\nL2: class A;\nL4: int f();\nL6: static int g;\n"),
              std::string::npos);

    EXPECT_NE(BuildVariableCard("p", "id,name\n1,a\n2,b\n", "read report.csv", limits, false, false)
                  .find("-- shape --\nheader: id,name\nrecords: ~2\n"),
              std::string::npos);

    const std::string json =
        "{\"alpha\": 1, \"nested\": {\"inner\": 2}, \"list\": [\"x\", \"y\"], \"q\\\"k\" : 3}";
    EXPECT_NE(BuildVariableCard("p", json, "read data.json", limits, false, false)
                  .find("-- shape --\nkey: alpha\nkey: nested\nkey: list\nkey: q\\\"k\n"),
              std::string::npos);

    // No summary for other extensions, long ones, or paths in the extension.
    for (const char* echo : {"read a.txt", "read a.verylongext", "read dir.v2/file", "ls", ""})
        EXPECT_EQ(BuildVariableCard("p", md, echo, limits, false, false).find("-- shape --"),
                  std::string::npos)
            << echo;

    // The entry cap.
    std::string headings;
    for (int i = 0; i < 40; ++i)
        headings += "# h" + std::to_string(i) + "\n";
    const std::string capped = BuildVariableCard("p", headings, "x.md", limits, false, false);
    EXPECT_EQ(Count(capped.substr(0, capped.find("-- head")), "\nL"), 24u);
}

TEST(VariableCard, EchoExtension) {
    EXPECT_EQ(EchoLastWordExtension("read C:\\x\\Report.CSV  \n"), ".csv");
    EXPECT_EQ(EchoLastWordExtension("read notes."), "");
    EXPECT_EQ(EchoLastWordExtension("read a.b\\c"), "");
    EXPECT_EQ(EchoLastWordExtension("read x.json"), ".json");
    EXPECT_EQ(EchoLastWordExtension("read x.abcdefg"), ".abcdefg"); // 8 bytes with the dot
    EXPECT_EQ(EchoLastWordExtension("read x.markdown"), "");        // 9: too long
}
