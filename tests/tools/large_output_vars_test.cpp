// The variable card: header, notes, query lines, shape summaries and bounded previews.
#include "tools/large_output_vars.h"

#include "support/file_text.h"
#include "support/in_child.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

namespace {

namespace fs = std::filesystem;

std::vector<std::string> VarsFiles(const std::string& work) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work + "/Vars", ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StoreLargeOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_work = std::string(std::getenv("HOME")) + "/Chats/2024-05-01_x_1a2b3c4d/Workspace";
        fs::create_directories(m_work);
    }
    LargeOutputResult Store(const std::string& tool, const std::string& echo, const std::string& output) {
        return StoreLargeToolOutput(tool, echo, output, m_work, LargeOutputLimits{});
    }
    std::string m_work;
};

} // namespace

TEST_F(StoreLargeOutputTest, OverTheThresholdGoesToNumberedFiles) {
    EXPECT_FALSE(Store("powershell", "Get-Process", std::string(12288, 'x')).stored);
    EXPECT_TRUE(VarsFiles(m_work).empty());

    const std::string output = std::string(12288, 'y') + "\n";
    const LargeOutputResult first = Store("powershell", "Get-Process -Name x", output);
    ASSERT_TRUE(first.stored);
    EXPECT_EQ(first.path, "Vars/powershell_0001.txt");
    EXPECT_EQ(first.fullPath, m_work + "/Vars/powershell_0001.txt");
    EXPECT_EQ(cw_test::Slurp(first.fullPath), output) << "the bytes exactly, nothing added";
    EXPECT_EQ(
        first.card.rfind("[LARGE OUTPUT -> stored as variable]\nfile: Vars/powershell_0001.txt  (12.0 KB, 1 "
                         "lines)\n",
                         0),
        0u)
        << first.card;

    const LargeOutputResult second = Store("powershell", "Get-Process -Name x", output);
    EXPECT_EQ(second.path, "Vars/powershell_0002.txt");
    EXPECT_EQ(VarsFiles(m_work), (std::vector<std::string>{"powershell_0001.txt", "powershell_0002.txt"}));

    // A card is never stored again, and a chat without a folder stores nothing.
    EXPECT_FALSE(Store("powershell", "x", first.card + std::string(20000, 'z')).stored);
    EXPECT_FALSE(StoreLargeToolOutput("powershell", "x", output, "", LargeOutputLimits{}).stored);
    LargeOutputLimits tight;
    tight.thresholdBytes = 10;
    EXPECT_TRUE(StoreLargeToolOutput("a/b:c", "x", "12345678901", m_work, tight).stored);
    EXPECT_TRUE(fs::exists(m_work + "/Vars/a_b_c_0001.txt")) << "the tool part is made file-name safe";
    EXPECT_EQ(VarsFiles(m_work).size(), 3u);
}

TEST_F(StoreLargeOutputTest, ReadOfAFileOutsideTheFolderIsNamedAfterIt) {
    std::string csv = "id,name,amount\n";
    for (int i = 0; i < 2000; ++i)
        csv += std::to_string(i) + ",item" + std::to_string(i) + ",1.5\n";
    const std::string outside = std::string(std::getenv("HOME")) + "/report.csv";
    cw_test::Spit(outside, csv);
    const LargeOutputResult stored = Store("read", "/read " + outside, csv);
    ASSERT_TRUE(stored.stored);
    EXPECT_EQ(stored.path, "Vars/read_0001_report-csv.txt");
    EXPECT_NE(stored.card.find("\n-- shape --\nheader: id,name,amount\nrecords: ~2000\n"), std::string::npos)
        << stored.card;
    EXPECT_EQ(stored.card.find("SAME variable file"), std::string::npos);
}

TEST_F(StoreLargeOutputTest, ReReadOfAStoredFileGivesTheSameNoteAndWritesNothing) {
    const std::string output = std::string(13000, 'q');
    const LargeOutputResult first = Store("powershell", "Get-Content -Tail 500 app", output);
    ASSERT_TRUE(first.stored);
    const std::vector<std::string> before = VarsFiles(m_work);

    for (const std::string& echo :
         std::vector<std::string>{"/read Vars/powershell_0001.txt", "/read " + first.fullPath,
                                  "/read Vars\\powershell_0001.txt  "}) {
        const LargeOutputResult again = Store("Read", echo, output);
        ASSERT_TRUE(again.stored) << echo;
        EXPECT_EQ(again.path, "Vars/powershell_0001.txt") << echo;
        EXPECT_EQ(again.fullPath, "") << echo;
        EXPECT_NE(again.card.find("note: this is the SAME variable file you just read whole"),
                  std::string::npos);
        EXPECT_NE(again.card.find("file: Vars/powershell_0001.txt  (12.7 KB, 1 lines)"), std::string::npos)
            << again.card;
    }
    EXPECT_EQ(VarsFiles(m_work), before);

    // The card is built from the file on disk, not the output in hand.
    cw_test::Spit(first.fullPath, std::string(12300, 'd') + "\nlast line\n");
    const LargeOutputResult fromDisk = Store("read", "/read Vars/powershell_0001.txt", output);
    EXPECT_NE(fromDisk.card.find("(12.0 KB, 2 lines)"), std::string::npos) << fromDisk.card;
    EXPECT_NE(fromDisk.card.find("last line"), std::string::npos);

    // Other files inside the folder are pointed to as well; a missing one is stored anew.
    cw_test::Spit(m_work + "/notes.md", output);
    EXPECT_EQ(Store("read", "/read notes.md", output).path, "notes.md");
    EXPECT_EQ(Store("read", "/read gone.md", output).path, "Vars/read_0001_gone-md.txt");
}

TEST_F(StoreLargeOutputTest, PlantedLinksAreNotWrittenThrough) {
    const std::string victim = std::string(std::getenv("HOME")) + "/victim.txt";
    cw_test::Spit(victim, "precious");
    fs::create_directories(m_work + "/Vars");
    fs::create_symlink(victim, m_work + "/Vars/powershell_0001.txt");
    const LargeOutputResult stored = Store("powershell", "x", std::string(20000, 'p'));
    ASSERT_TRUE(stored.stored);
    EXPECT_EQ(stored.path, "Vars/powershell_0002.txt");
    EXPECT_EQ(cw_test::Slurp(victim), "precious");

    // A re-read through a link is not the same file: it is stored as a copy.
    EXPECT_EQ(Store("read", "/read Vars/powershell_0001.txt", std::string(20000, 'p')).path,
              "Vars/read_0001_powershell_0001-txt.txt");

    // A Vars folder that is itself a link stores nothing at all.
    const std::string elsewhere = std::string(std::getenv("HOME")) + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(m_work + "/Vars");
    fs::create_directory_symlink(elsewhere, m_work + "/Vars");
    EXPECT_FALSE(Store("powershell", "x", std::string(20000, 'p')).stored);
    EXPECT_EQ(GetVarsFolder(m_work), "");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(StoreLargeOutputTest, UnwritableVarsKeepsTheOutputInline) {
    // Root ignores permission bits, so the store runs in a child without privileges.
    const std::string base = "/tmp/cw-vars-" + std::to_string(::getpid());
    const std::string work = base + "/Workspace";
    fs::create_directories(work + "/Vars");
    for (const std::string& folder : {base, work, work + "/Vars"})
        ::chmod(folder.c_str(), 0755);
    if (::geteuid() != 0)
        ::chmod((work + "/Vars").c_str(), 0555);
    EXPECT_TRUE(cw_test::InChild(
        [&] {
            const LargeOutputResult r =
                StoreLargeToolOutput("powershell", "x", std::string(20000, 'u'), work, LargeOutputLimits{});
            return !r.stored && r.card.empty() && r.path.empty();
        },
        true));
    EXPECT_TRUE(VarsFiles(work).empty());
    ::chmod((work + "/Vars").c_str(), 0755);
    fs::remove_all(base);
}

TEST(VarsFolder, CreatedWithItsParents) {
    const std::string folder = std::string(std::getenv("HOME")) + "/a/b/Workspace";
    EXPECT_EQ(GetVarsFolder(folder), folder + "/Vars");
    EXPECT_TRUE(fs::is_directory(folder + "/Vars"));
    EXPECT_EQ(GetVarsFolder(""), "");
    cw_test::Spit(std::string(std::getenv("HOME")) + "/file", "x");
    EXPECT_EQ(GetVarsFolder(std::string(std::getenv("HOME")) + "/file"), "");
}
