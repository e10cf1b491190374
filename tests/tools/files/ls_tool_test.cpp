// The ls tool: layout, order, caps and budgets, empty folders and failures.
#include "tools/files/ls_tool.h"

#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The last chip is the elapsed time, which differs between runs, so it is dropped before
// comparing. The empty check matters because pop_back on an empty vector is undefined.
std::vector<std::string> WithoutElapsed(std::vector<std::string> chips) {
    if (!chips.empty())
        chips.pop_back();
    return chips;
}

// Blank lines are kept as empty strings, and text after the last newline is dropped: "a\n\nb"
// gives "a" and "". A count that comes out right therefore also shows that the final line ends in
// a newline.
std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class LsToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_context.cwd =
            std::string(std::getenv("HOME")) + "/Coralwing/Chats/2024-05-01_trip_1a2b3c4d/Workspace";
        fs::create_directories(m_context.cwd);
    }
    // Creates missing parent folders, writes exactly the given number of bytes and returns the
    // absolute path, which the error checks below compare against.
    std::string Make(const std::string& relative, size_t bytes = 0) {
        const std::string path = m_context.cwd + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        cw_test::Spit(path, std::string(bytes, 'x'));
        return path;
    }
    ToolContext m_context;
};

TEST(ListingText, SizesAndOrder) {
    EXPECT_EQ(FormatListingSize(512), "512 B");
    EXPECT_EQ(FormatListingSize(1536), "1.5 KB");
    // Units are powers of 1024: 12845056 / 1048576 is 12.25. KB shows one decimal, MB and GB two.
    EXPECT_EQ(FormatListingSize(12845056), "12.25 MB");
    EXPECT_EQ(FormatListingSize(3328599654ull), "3.10 GB");
    EXPECT_TRUE(ListingNameLess("abc", "abcd"));
    // Letter case is ignored, as 'B' (0x42) would otherwise come before 'a' (0x61). Names that
    // differ only in case are not less in either direction, which keeps the comparison valid for
    // sorting.
    EXPECT_TRUE(ListingNameLess("a.txt", "B.txt"));
    EXPECT_FALSE(ListingNameLess("B.txt", "a.txt"));
    EXPECT_FALSE(ListingNameLess("ABC", "abc"));
    EXPECT_FALSE(ListingNameLess("abc", "ABC"));
}

TEST_F(LsToolTest, FoldersFirstThenFilesInColumns) {
    Make("notes.txt", 2560);
    Make("B.txt", 3);
    Make("a.txt", 1);
    fs::create_directories(m_context.cwd + "/src");
    const std::string zero = Make("zero.bin");
    // A modification time at the Unix epoch is listed as a dash instead of a date. from_sys
    // converts the value because the file clock may count from another starting point.
    fs::last_write_time(zero, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(0)));
    const ToolRunOutput out = RunLsTool("", m_context);
    ASSERT_EQ(out.error, "");
    const std::vector<std::string> lines = OutputLines(out.output);
    ASSERT_EQ(lines.size(), 5u);
    // Names padded to 20 bytes, two blanks, sizes right-aligned in 10, two blanks, the time.
    const auto head = [](const std::string& name, const std::string& size) {
        // Builds the first 20 + 2 + 10 + 2 = 34 bytes of a row. The name must not exceed 20 bytes
        // nor the size 10, or the unsigned subtraction wraps around.
        return name + std::string(20 - name.size(), ' ') + "  " + std::string(10 - size.size(), ' ') + size + "  ";
    };
    // A folder has a trailing slash and a blank size column.
    EXPECT_EQ(lines[0].substr(0, 34), head("src/", ""));
    EXPECT_EQ(lines[1].substr(0, 34), head("a.txt", "1 B"));
    EXPECT_EQ(lines[2].substr(0, 34), head("B.txt", "3 B"));
    EXPECT_EQ(lines[3].substr(0, 34), head("notes.txt", "2.5 KB"));
    EXPECT_EQ(lines[3].size(), 34u + 16); // "2025-03-14 09:05"
    EXPECT_EQ(lines[4], head("zero.bin", "0 B") + "\xE2\x80\x94");
    EXPECT_EQ(WithoutElapsed(out.chips), std::vector<std::string>{"5 entries"});
    EXPECT_EQ(out.outputLanguage, "");
}

TEST_F(LsToolTest, EmptyFolderOneEntryAndFailures) {
    fs::create_directories(m_context.cwd + "/empty");
    const ToolRunOutput empty = RunLsTool("empty", m_context);
    EXPECT_EQ(empty.output.rfind("HINT: this directory is empty.  If the user", 0), 0u);
    EXPECT_NE(empty.output.find("(empty directory: " + m_context.cwd + "/empty)\n"), std::string::npos);
    EXPECT_EQ(WithoutElapsed(empty.chips), std::vector<std::string>{"0 entries"});
    Make("one/only.txt");
    EXPECT_EQ(WithoutElapsed(RunLsTool("one", m_context).chips), std::vector<std::string>{"1 entry"});
    const std::string file = Make("plain.txt");
    EXPECT_EQ(RunLsTool("plain.txt", m_context).error, "Not a directory (is a file): " + file);
    EXPECT_EQ(RunLsTool("nowhere", m_context).error, "Directory not found: " + m_context.cwd + "/nowhere");
    EXPECT_EQ(WithoutElapsed(RunLsTool("nowhere", m_context).chips), std::vector<std::string>{"failed"});
    EXPECT_EQ(RunLsTool("C:x", m_context).error, "Could not resolve path: C:x");
}

TEST_F(LsToolTest, CapAndBudget) {
    // One entry over the cap of 500. The chip still gives the full 501, so counting goes on after
    // the listing stops.
    for (int i = 0; i < 501; ++i)
        Make("many/f" + std::to_string(i));
    m_context.contextTokens = 100000;
    const ToolRunOutput capped = RunLsTool("many", m_context);
    EXPECT_EQ(OutputLines(capped.output).size(), 502u); // 500 lines, a blank line, the note
    EXPECT_NE(capped.output.find("\n[... truncated: showing 500 of 501 entries ...]\n"), std::string::npos);
    EXPECT_EQ(WithoutElapsed(capped.chips), (std::vector<std::string>{"501 entries", "truncated"}));

    // At the row width seen above, 34 + 16 + 1 = 51 bytes, 200 folders need about 10200 bytes. The
    // 4096-byte budget therefore runs out among the folders, and zzz.txt, which sorts after them
    // as a file, must not slip in.
    for (int i = 0; i < 200; ++i)
        fs::create_directories(m_context.cwd + "/deep/folder_" + std::to_string(i));
    Make("deep/zzz.txt");
    m_context.contextTokens = 2000; // a 4096-byte budget
    const ToolRunOutput budget = RunLsTool("deep", m_context);
    EXPECT_EQ(budget.output.find("zzz.txt"), std::string::npos) << "a stop among the folders lists no file";
    EXPECT_NE(budget.output.find(" of 201 entries to fit model context (ctx=2000 tokens) ...]\n"),
              std::string::npos);
    // The position of the note is the size of the listing, so the budget covers the rows and not
    // the note itself.
    EXPECT_LE(budget.output.find("\n\n[... truncated"), 4096u);
}

TEST_F(LsToolTest, LinksToFoldersAreFoldersAndNotFollowed) {
    fs::create_directories(m_context.cwd + "/real/inner");
    // The link shows with a folder's slash, while "inner" stays out because the listing goes one
    // level deep.
    fs::create_directory_symlink(m_context.cwd + "/real", m_context.cwd + "/link");
    const ToolRunOutput out = RunLsTool("", m_context);
    EXPECT_NE(out.output.find("link/ "), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("inner"), std::string::npos);
}

TEST_F(LsToolTest, HundredThousandEntriesList500WithinTheBudget) {
    const std::string big = m_context.cwd + "/big";
    fs::create_directories(big);
    for (int i = 0; i < 100000; ++i) {
        // The descriptor is closed in the same pass, so 100000 files do not use up the process's
        // limit on open files.
        const int fd = ::open((big + "/entry_" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // 500 rows of about 51 bytes would need 25500, so with this context the byte budget ends the
    // listing before the entry cap does. The larger context below reverses that, and the note then
    // names no context size.
    m_context.contextTokens = 8192;
    const ToolRunOutput out = RunLsTool(big, m_context);
    const size_t note = out.output.find("\n[... truncated: showing ");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LE(note, 15576u);
    EXPECT_TRUE(out.output.ends_with(" of 100000 entries to fit model context (ctx=8192 tokens) ...]\n"));
    m_context.contextTokens = 200000;
    EXPECT_TRUE(RunLsTool(big, m_context).output.ends_with("\n[... truncated: showing 500 of 100000 entries ...]\n"));
}

} // namespace
