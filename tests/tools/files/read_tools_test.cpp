// The reading tools: budgets, cuts, encodings, binary previews, line ranges, the Scripts
// lane, and the files they never read (secrets, FIFOs, devices).
#include "tools/files/read_tools.h"

#include "connections/user_protection.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> WithoutElapsed(std::vector<std::string> chips) {
    if (!chips.empty() && chips.back().back() == 's')
        chips.pop_back();
    return chips;
}

std::string Lines(int count, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

class ReadToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_chat = std::string(std::getenv("HOME")) + "/Coralwing/Chats/2024-05-01_trip_1a2b3c4d";
        m_context.cwd = m_chat + "/Workspace";
        fs::create_directories(m_context.cwd);
    }
    std::string File(const std::string& name, const std::string& data) {
        const std::string path = m_context.cwd + "/" + name;
        Spit(path, data);
        return path;
    }
    std::string m_chat;
    ToolContext m_context;
};

TEST(ReadBudgets, ContextSizes) {
    const struct {
        int tokens;
        uint64_t bytes, inlineBytes;
    } cases[] = {{-5, 4096, 4096},      {3000, 4096, 4096},      {4365, 4096, 4096},
                 {4366, 4098, 4098},    {8192, 15576, 15576},    {19384, 49152, 49152},
                 {32768, 89304, 49152}, {177763, 524288, 49152}, {2000000, 524288, 49152}};
    for (const auto& c : cases) {
        EXPECT_EQ(ContextByteBudget(c.tokens), c.bytes) << c.tokens;
        EXPECT_EQ(InlineOutputBudget(c.tokens), c.inlineBytes) << c.tokens;
    }
    EXPECT_EQ(LanguageForPath("/a/b.CPP"), "cpp");
    EXPECT_EQ(LanguageForPath("run.ps1"), "powershell");
    EXPECT_EQ(LanguageForPath("dir.v2/README"), "");
    EXPECT_EQ(LanguageForPath("name."), "");
}

TEST(ReadText, EncodingsAndDumps) {
    std::string text("\xFF\xFE"
                     "A\0B\0"
                     "\x3D\xD8\x00\xDE"
                     "\x00\xD8"
                     "z",
                     13);
    EXPECT_TRUE(ConvertUtf16BomToUtf8(text));
    EXPECT_EQ(text, "AB\xF0\x9F\x98\x80\xEF\xBF\xBD"); // the odd last byte dropped
    std::string big("\xFE\xFF\x00\x41", 4);
    EXPECT_TRUE(ConvertUtf16BomToUtf8(big));
    EXPECT_EQ(big, "A");
    std::string plain = "AB";
    EXPECT_FALSE(ConvertUtf16BomToUtf8(plain));

    std::string cut = "ab\xE2\x82";
    TrimIncompleteUtf8Tail(cut);
    EXPECT_EQ(cut, "ab");
    std::string whole = "ab\xE2\x82\xAC";
    TrimIncompleteUtf8Tail(whole);
    EXPECT_EQ(whole, "ab\xE2\x82\xAC");

    std::string data = "Hello world\n" + std::string("\x00\x01\x02\x03", 4) + "xy";
    EXPECT_EQ(FormatHexPreview(data),
              "00000000  48 65 6c 6c 6f 20 77 6f  72 6c 64 0a 00 01 02 03  |Hello world.....|\n"
              "00000010  78 79                                             |xy|\n");
    std::string nul(4097, 'a');
    nul[4096] = '\0';
    EXPECT_FALSE(HasNulInFirst4K(nul.data(), nul.size()));
    nul[4095] = '\0';
    EXPECT_TRUE(HasNulInFirst4K(nul.data(), nul.size()));
}

TEST_F(ReadToolsTest, ReadCutsToTheBudget) {
    m_context.contextTokens = 8192;
    File("letters.txt", std::string(100000, 'q'));
    const ToolRunOutput out = RunReadTool("letters.txt", m_context);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.output,
              std::string(15576, 'q') +
                  "\n\n[... truncated: showing 15.2 KB of 97.7 KB to fit model context (ctx=8192 tokens) "
                  "...]\n");
    EXPECT_EQ(WithoutElapsed(out.chips), (std::vector<std::string>{"97.7 KB", "1 shown lines", "truncated"}));

    // A cut inside a UTF-8 sequence drops the incomplete sequence.
    File("euros.txt", std::string(15575, 'e') + "\xE2\x82\xAC\xE2\x82\xAC");
    const ToolRunOutput euro = RunReadTool("euros.txt", m_context);
    EXPECT_EQ(euro.output.substr(0, 15576), std::string(15575, 'e') + "\n");

    File("SKILL.md", "# Skill\n");
    EXPECT_EQ(RunReadTool("SKILL.md", m_context).inlineOutputLimit, 15576u);
    File("Skill.MD", std::string(20000, 's'));
    EXPECT_EQ(RunReadTool("Skill.MD", m_context).inlineOutputLimit, 0u); // cut: the standard limit
}

TEST_F(ReadToolsTest, ReadEncodingsEmptyAndBinary) {
    File("empty.txt", "");
    const ToolRunOutput empty = RunReadTool("empty.txt", m_context);
    EXPECT_EQ(empty.output, "(empty file: 0 bytes)\n");
    EXPECT_EQ(WithoutElapsed(empty.chips), (std::vector<std::string>{"0 B", "0 lines"}));
    File("utf16.txt", std::string("\xFF\xFE"
                                  "A\0B\0",
                                  6));
    const ToolRunOutput utf16 = RunReadTool("utf16.txt", m_context);
    EXPECT_EQ(utf16.output, "AB");
    EXPECT_TRUE(Contains(utf16.chips[2], "UTF-16 shown as UTF-8"));
    File("bom.md", "\xEF\xBB\xBFtitle\n");
    const ToolRunOutput bom = RunReadTool("bom.md", m_context);
    EXPECT_EQ(bom.output, "title\n");
    EXPECT_EQ(bom.outputLanguage, "markdown");
    EXPECT_EQ(WithoutElapsed(bom.chips), (std::vector<std::string>{"9 B", "1 lines", "UTF-8 BOM"}));
    File("blob.bin", std::string("PK\0\x03", 4));
    const ToolRunOutput bin = RunReadTool("blob.bin", m_context);
    EXPECT_EQ(WithoutElapsed(bin.chips), (std::vector<std::string>{"4 B", "binary", "hex preview"}));
    EXPECT_EQ(bin.output.rfind("00000000  50 4b 00 03", 0), 0u);
    EXPECT_EQ(bin.outputLanguage, "");
}

TEST_F(ReadToolsTest, SizeLimit) {
    const std::string limit = File("limit.bin", "");
    fs::resize_file(limit, 67108864);
    EXPECT_EQ(RunReadRangeSingle("limit.bin", m_context, 1, 1).error.find("File too large"),
              std::string::npos);
    fs::resize_file(limit, 67108865);
    const ToolRunOutput over = RunReadTool("limit.bin", m_context);
    EXPECT_EQ(over.error, "File too large to read: 64.00 MB (max 64.00 MB)");
    EXPECT_EQ(WithoutElapsed(over.chips), (std::vector<std::string>{"64.00 MB", "too large"}));
    EXPECT_EQ(RunReadHeadTool("limit.bin", m_context, 5).error,
              "File too large to preview: 64.00 MB (max 64.00 MB)");
}

TEST_F(ReadToolsTest, FailuresAndTheScriptsLane) {
    EXPECT_EQ(RunReadTool("missing.txt", m_context).error,
              "File not found: " + m_context.cwd + "/missing.txt");
    EXPECT_EQ(WithoutElapsed(RunReadTool("missing.txt", m_context).chips),
              std::vector<std::string>{"failed"});
    fs::create_directories(m_context.cwd + "/sub");
    EXPECT_EQ(RunReadTool("sub", m_context).error, "Not a file (is a directory): " + m_context.cwd + "/sub");
    EXPECT_EQ(RunReadTool("C:x", m_context).error, "Could not resolve path: C:x");

    fs::create_directories(m_chat + "/Scripts");
    Spit(m_chat + "/Scripts/tool.py", "print(1)\n");
    const ToolRunOutput lane = RunReadHeadTool("tool.py", m_context, 0);
    EXPECT_EQ(lane.output, "print(1)\n");
    EXPECT_EQ(lane.chips[0], "scripts lane");
    EXPECT_EQ(ScriptsLaneFallback("Scripts/tool.py", m_context), m_chat + "/Scripts/tool.py");
    EXPECT_EQ(ScriptsLaneFallback("x\\tool.py", m_context), "");
    EXPECT_EQ(ScriptsLaneFallback("..tool.py", m_context), "");
    ToolContext elsewhere;
    elsewhere.cwd = m_chat + "/work";
    EXPECT_EQ(ScriptsLaneFallback("tool.py", elsewhere), "");
}

TEST_F(ReadToolsTest, SecretsFifosAndDevicesAreNeverRead) {
    const std::string secret = ProtectedSecretFilePaths().at(1); // secrets.json
    Spit(secret, "{\"openai\":\"sk-verysecret\"}");
    fs::create_symlink(secret, m_context.cwd + "/innocent.json");
    fs::create_hard_link(secret, m_context.cwd + "/hard.json");
    for (const std::string& path : {secret, std::string("innocent.json"), std::string("hard.json")}) {
        for (const ToolRunOutput& out : {RunReadTool(path, m_context), RunReadHeadTool(path, m_context, 5),
                                         RunReadRangeSingle(path, m_context, 1, 1),
                                         RunReadRangeTool(path, m_context, {{1, 1}, {3, 3}})}) {
            EXPECT_TRUE(Contains(out.error, "is one of Coralwing's own secret files"))
                << path << ": " << out.error;
            EXPECT_FALSE(Contains(out.output + out.error, "sk-verysecret"));
            EXPECT_TRUE(std::find(out.chips.begin(), out.chips.end(), "blocked") != out.chips.end());
        }
    }
    const std::string fifo = m_context.cwd + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(RunReadTool("pipe", m_context).error,
              "Not a regular file (FIFOs, devices and sockets are not read): " + fifo);
    // A device lives under /dev, which is refused before anything is opened.
    EXPECT_TRUE(Contains(RunReadHeadTool("/dev/zero", m_context, 3).error,
                         "/dev/zero is a file of the running system (/proc, /sys or /dev)"));
}

TEST_F(ReadToolsTest, ReadHead) {
    File("many.txt", Lines(600));
    const ToolRunOutput defaults = RunReadHeadTool("many.txt", m_context, 0);
    EXPECT_EQ(defaults.output, Lines(40) + "\n[... preview: showing first 40 line(s) of 5.2 KB file ...]\n");
    EXPECT_EQ(WithoutElapsed(defaults.chips),
              (std::vector<std::string>{"5.2 KB", "40 shown lines", "preview", "truncated"}));
    EXPECT_TRUE(Contains(RunReadHeadTool("many.txt", m_context, 1000).output, "showing first 500 line(s)"));
    File("long.txt", std::string(5000, 'L') + "\nshort\n");
    const ToolRunOutput clamped = RunReadHeadTool("long.txt", m_context, 5);
    EXPECT_EQ(clamped.output,
              std::string(2000, 'L') +
                  " ...[line clamped: 5000 bytes in this line; use read_range or grep for the rest]\n"
                  "short\n");
    EXPECT_EQ(WithoutElapsed(clamped.chips),
              (std::vector<std::string>{"4.9 KB", "2 shown lines", "preview", "long lines clamped"}));
    File("empty.txt", "");
    const ToolRunOutput empty = RunReadHeadTool("empty.txt", m_context, 3);
    EXPECT_EQ(empty.output, "");
    EXPECT_EQ(WithoutElapsed(empty.chips), (std::vector<std::string>{"0 B", "0 shown lines", "preview"}));
}

TEST_F(ReadToolsTest, ReadRanges) {
    File("ten.txt", Lines(10));
    const ToolRunOutput tail = RunReadRangeSingle("ten.txt", m_context, 5, 50);
    EXPECT_EQ(tail.output, "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\n");
    EXPECT_EQ(WithoutElapsed(tail.chips),
              (std::vector<std::string>{"file 71 B", "slice 43 B", "lines 5-10 of 10", "reached EOF"}));
    EXPECT_EQ(WithoutElapsed(RunReadRangeSingle("ten.txt", m_context, 5, 7).chips).back(), "next line 8");
    EXPECT_EQ(RunReadRangeSingle("ten.txt", m_context, 1, 1000).error, "");
    EXPECT_EQ(
        RunReadRangeSingle("ten.txt", m_context, 1, 1001).error,
        "Range 1 requests 1001 lines (1:1001); maximum is 1000. Split the request into smaller inclusive "
        "ranges; sequential pages must not repeat the previous end line.");
    EXPECT_EQ(RunReadRangeSingle("ten.txt", m_context, 11, 12).error,
              "Range starts beyond end of file: requested line 11, file has 10 line(s).");
    File("empty.txt", "");
    EXPECT_EQ(RunReadRangeSingle("empty.txt", m_context, 1, 1).error,
              "Range starts beyond end of file: requested line 1, file has 0 line(s).");
    EXPECT_EQ(RunReadRangeTool("empty.txt", m_context, {{1, 1}, {2, 2}}).error,
              "Cannot read ranges from an empty file: " + m_context.cwd + "/empty.txt");

    File("thirty.txt", Lines(30));
    const ToolRunOutput sorted = RunReadRangeTool("thirty.txt", m_context, {{20, 21}, {1, 2}});
    EXPECT_EQ(
        sorted.output,
        "[range 1: lines 1-2 of 30]\nline 1\nline 2\n\n[range 2: lines 20-21 of 30]\nline 20\nline 21\n");
    EXPECT_EQ(sorted.chips[0], "ranges sorted");
    const ToolRunOutput merged = RunReadRangeTool("thirty.txt", m_context, {{1, 10}, {5, 20}});
    EXPECT_EQ(merged.chips[0], "ranges merged");
    EXPECT_TRUE(Contains(merged.output, "[range 1: lines 1-20 of 30]"));
    const ToolRunOutput touching = RunReadRangeTool("thirty.txt", m_context, {{1, 10}, {11, 20}});
    EXPECT_TRUE(Contains(touching.output, "line 10\n\n[range 2: lines 11-20 of 30]\n"));
    EXPECT_EQ(WithoutElapsed(touching.chips).back(), "request complete");
    EXPECT_EQ(RunReadRangeTool("thirty.txt", m_context, {{1, 600}, {601, 1100}}).error,
              "Combined read-range span exceeds 1000 lines; narrow the ranges or split the call.");
    EXPECT_EQ(RunReadRangeTool("thirty.txt", m_context, {{1, 600}, {500, 1100}}).error,
              "Overlapping ranges merge to 1:1100 (1100 lines); maximum is 1000. Request fewer lines.");
    EXPECT_EQ(RunReadRangeTool("thirty.txt", m_context, {{1, 2}, {3, 0}}).error,
              "Range 2 must use positive 1-based line numbers.");
    EXPECT_EQ(RunReadRangeTool("thirty.txt", m_context, {{1, 2}, {40, 41}}).error,
              "Range 2 starts beyond end of file: requested line 40, file has 30 line(s).");
    std::vector<std::pair<unsigned, unsigned>> many(21, {1, 1});
    EXPECT_EQ(RunReadRangeTool("thirty.txt", m_context, many).error,
              "Too many read ranges: requested 21, maximum is 20.");

    m_context.contextTokens = 1000; // 4096 bytes inline
    File("wide.txt", Lines(900, std::string(40, 'w')));
    EXPECT_TRUE(
        Contains(RunReadRangeSingle("wide.txt", m_context, 1, 900).error,
                 "above the safe 4.0 KB limit for the active context; narrow the range or split the call."));
}

} // namespace
