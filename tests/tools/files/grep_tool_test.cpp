// The grep tool: walk order, caps and budgets, context groups, skipped and pruned notes,
// hints, the things it must never read or follow, and the runner's single flight.
#include "tools/files/grep_tool.h"

#include "app/post_event.h"
#include "connections/user_protection.h"
#include "support/event_pump.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cw_test::Spit;

// Fixture for the search tests. They work in one folder under HOME, which is also the context's
// working folder. SetUp creates that folder but does not empty it, so exact counts such as "3
// files searched" rely on a HOME that holds nothing left by another test. HOME must be set,
// because a std::string cannot be built from a null pointer.
class GrepTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = std::string(std::getenv("HOME")) + "/grep";
        fs::create_directories(m_root);
        m_context.cwd = m_root;
    }
    // Passes a null cancel flag, so searches made through this helper cannot be stopped; the
    // cancel test calls RunGrepSearch itself.
    GrepResult Grep(const std::string& pattern, const std::string& root, uint64_t contextLines = 0) {
        return RunGrepSearch(pattern, root, "/grep echo", m_context, contextLines, nullptr);
    }
    std::string m_root;
    ToolContext m_context;
};

std::string Lines(int count, const std::function<std::string(int)>& line) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += line(i) + "\n";
    return text;
}

TEST_F(GrepTest, WalksFilesBeforeSubfoldersInByteOrder) {
    fs::create_directories(m_root + "/sub");
    Spit(m_root + "/b.txt", "needle b\n");
    Spit(m_root + "/A.txt", "needle A\r\n");
    Spit(m_root + "/sub/c.txt", "x\ny\nthe needle\n");
    const GrepResult r = Grep("needle", m_root);
    // Paths are relative to the root. 'A' (0x41) comes before 'b' (0x62), and the CRLF after
    // "needle A" comes out as a plain newline.
    EXPECT_EQ(r.output, "A.txt:1: needle A\nb.txt:1: needle b\nsub/c.txt:3: the needle\n");
    ASSERT_EQ(r.chips.size(), 3u);
    EXPECT_EQ(r.chips[0], "3 matches");
    EXPECT_EQ(r.chips[1], "3 files searched");
    EXPECT_EQ(r.commandEcho, "/grep echo");
    EXPECT_TRUE(r.error.empty());

    EXPECT_EQ(Grep("Needle", m_root).chips[0], "0 matches") << "case-sensitive";
    EXPECT_EQ(Grep("A\r", m_root).chips[0], "0 matches") << "the line's carriage return is not part of it";
    // A single file root is shown by its leaf name and has no files-searched chip.
    const GrepResult one = Grep("needle", m_root + "/sub/c.txt");
    EXPECT_EQ(one.output, "c.txt:3: the needle\n");
    EXPECT_EQ(one.chips[0], "1 match");
    EXPECT_EQ(one.chips.size(), 2u);
}

TEST_F(GrepTest, MatchCapAndByteBudget) {
    // The 600 hits exceed the match cap of 500, while the large context keeps the byte budget from
    // cutting the listing first. Collecting stops at the cap, so the note says "500 of 500" and
    // the other 100 hits are not counted anywhere.
    Spit(m_root + "/many.txt", Lines(600, [](int i) { return "hit " + std::to_string(i); }));
    m_context.contextTokens = 200000;
    GrepResult r = Grep("hit", m_root);
    EXPECT_NE(r.output.find("many.txt:500: hit 500\n"), std::string::npos);
    EXPECT_EQ(r.output.find("many.txt:501:"), std::string::npos);
    EXPECT_TRUE(r.output.ends_with("\n[... truncated: showing 500 of 500 collected matches (match cap 500 hit) ...]\n"));
    EXPECT_EQ(r.chips[0], "500 matches");
    EXPECT_EQ(r.chips[2], "truncated");

    m_context.contextTokens = 4000;
    r = Grep("hit", m_root);
    const std::string note = "\n[... truncated: showing ";
    const size_t at = r.output.find(note);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(at, 4096u);
    EXPECT_GT(at, 4000u);
    // Two limits apply here, and the note must name both: the match cap ended the collecting, then
    // the byte cap shortened what is shown.
    EXPECT_NE(r.output.find(" collected matches (match cap 500 hit) (ctx byte cap hit \xE2\x80\x94 ctx=4000 tokens) ...]\n"),
              std::string::npos);
}

TEST_F(GrepTest, FileScanCap) {
    // Spread over folders, so the cap falls in the middle of the walk.
    for (int i = 0; i < 5010; ++i) {
        // Integer division puts 1000 files in each of d0 to d4 and the last 10 in d5. The hits are
        // f0, f1000 and so on up to f5000. As d5/f5000.txt is the 5001st file of the walk, the cap
        // of 5000 leaves it out and five of the six hits remain.
        const std::string folder = m_root + "/d" + std::to_string(i / 1000);
        fs::create_directories(folder);
        Spit(folder + "/f" + std::to_string(i) + ".txt", i % 1000 == 0 ? "hit\n" : "miss\n");
    }
    const GrepResult r = Grep("hit", m_root);
    EXPECT_EQ(r.chips[0], "5 matches");
    EXPECT_EQ(r.chips[1], "5000 files searched");
    EXPECT_EQ(r.chips[2], "truncated");
    EXPECT_TRUE(r.output.ends_with("\n[... truncated: showing 5 of 5 collected matches (file-scan cap 5000 hit "
                                   "\xE2\x80\x94 some subtrees skipped) ...]\n"))
        << r.output;
    // rfind with position 0 can match only at the start, so this is a prefix test that also checks
    // the folder order.
    EXPECT_EQ(r.output.rfind("d0/f0.txt:1: hit\nd1/f1000.txt:1: hit\n", 0), 0u);
}

TEST_F(GrepTest, ContextGroups) {
    Spit(m_root + "/f.txt", Lines(30, [](int i) { return (i == 5 || i == 8 || i == 20) ? "m" + std::to_string(i)
                                                                                          : "l" + std::to_string(i); }));
    const GrepResult r = Grep("m", m_root + "/f.txt", 2);
    EXPECT_EQ(r.output, "f.txt-3- l3\nf.txt-4- l4\nf.txt:5: m5\nf.txt-6- l6\nf.txt-7- l7\nf.txt:8: m8\n"
                        "f.txt-9- l9\nf.txt-10- l10\n--\nf.txt-18- l18\nf.txt-19- l19\nf.txt:20: m20\n"
                        "f.txt-21- l21\nf.txt-22- l22\n");
    EXPECT_EQ(r.chips[0], "3 matches");
    EXPECT_EQ(r.chips[1], "2 context lines");

    // Groups of different files are separated too.
    Spit(m_root + "/g.txt", "m8 too\n");
    // The match in g.txt is its only line, so the context is cut at the file's ends instead of
    // adding blank lines.
    const GrepResult two = Grep("m8", m_root, 1);
    EXPECT_EQ(two.output, "f.txt-7- l7\nf.txt:8: m8\nf.txt-9- l9\n--\ng.txt:1: m8 too\n");
}

TEST_F(GrepTest, ClipsLongLines) {
    // The limit is 200 bytes with the dots included: 300 bytes become 197 plus "...", while
    // exactly 200 stay as they are.
    const std::string longLine(300, 'a');
    EXPECT_EQ(ClipGrepLine(longLine), std::string(197, 'a') + "...");
    EXPECT_EQ(ClipGrepLine(std::string(200, 'b')), std::string(200, 'b'));
    // A two-byte character across the cut is left out whole.
    const std::string utf8 = std::string(196, 'c') + "\xC3\xA9" + std::string(50, 'c');
    // The cut at 197 would keep the first byte of the two-byte character and leave invalid UTF-8.
    // Backing up to 196 gives a result of 199 bytes.
    EXPECT_EQ(ClipGrepLine(utf8), std::string(196, 'c') + "...");
}

TEST_F(GrepTest, NothingSearchedIsAFailure) {
    // The explicit length is needed: without it the string would end at the NUL and the file would
    // hold plain text.
    Spit(m_root + "/blob.bin", std::string("ab\0cd", 5));
    GrepResult r = Grep("ab", m_root + "/blob.bin");
    EXPECT_EQ(r.error.rfind("Nothing was searched: blob.bin looks like a binary file (a NUL byte within the first "
                            "4 KiB), and grep only scans text.",
                            0),
              0u);
    EXPECT_TRUE(r.output.empty());
    ASSERT_EQ(r.chips.size(), 3u);
    EXPECT_EQ(r.chips[0], "failed");
    EXPECT_EQ(r.chips[1], "1 skipped");

    const std::string big = m_root + "/big.log";
    // The comma operator writes the one-byte file first, then truncate extends it to 20 MiB
    // without writing that much data. The 'x' at the start would match if the file were read, so
    // the error shows that the size check comes first.
    ASSERT_EQ(::truncate((Spit(big, "x"), big.c_str()), 20 * 1048576), 0);
    r = Grep("x", big);
    EXPECT_EQ(r.error, "Nothing was searched: big.log is larger than grep's 10 MiB per-file limit, so it was never "
                       "read. Narrow the target or slice it with read_range.");

    fs::create_directories(m_root + "/bins/.git");
    Spit(m_root + "/bins/x.bin", std::string("\0", 1));
    // The only file is binary and the only folder is pruned. Zero matches would suggest the
    // content had been looked at, so the result must be an error, with skipped files and pruned
    // folders counted separately.
    r = Grep("x", m_root + "/bins");
    EXPECT_EQ(r.error, "Nothing was searched under " + m_root +
                           "/bins: every candidate file was skipped (1 binary). This is NOT a \"no matches\" result "
                           "-- no file was read. 1 directory was also pruned (dot-directories and build/cache names "
                           "such as node_modules, bin, obj, Debug, Release).");
}

TEST_F(GrepTest, FifoAndDeviceAreUnreadableAtOnce) {
    const std::string fifo = m_root + "/pipe";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    GrepResult r = Grep("x", fifo);
    EXPECT_EQ(r.error, "Nothing was searched: pipe could not be opened (permissions or transient IO), so it was never "
                       "read.");
    // Reading /dev/zero never reaches an end, so a device has to be turned down rather than read
    // until end of file.
    r = Grep("x", "/dev/zero");
    EXPECT_EQ(r.chips[0], "failed");
    Spit(m_root + "/t.txt", "x\n");
    // The same FIFO met during a folder walk does not fail the search: t.txt is still searched,
    // and the pipe is reported as skipped.
    r = Grep("x", m_root);
    EXPECT_EQ(r.chips[0], "1 match");
    EXPECT_EQ(r.chips[2], "1 skipped");
    EXPECT_NE(r.output.find("\n[1 file was skipped and NOT searched: 1 unreadable. A match count says nothing about "
                            "skipped content.]\n"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(GrepTest, SecretFilesAreNeverRead) {
    const std::vector<std::string> secrets = ProtectedSecretFilePaths();
    // The content includes the file's own path, so a line leaked from a secret file would put that
    // path in the output, where the loop below looks for it.
    for (const std::string& path : secrets)
        Spit(path, "SECRET-BYTES-" + path + "\n");
    // Gives the search in the working folder a permitted match, so that it has something to read
    // beside the links.
    Spit(m_root + "/plain.txt", "SECRET-BYTES- none here\n");
    for (size_t i = 0; i < secrets.size(); ++i)
        fs::create_symlink(secrets[i], m_root + "/link" + std::to_string(i));
    // By name (the data folder itself) and through links in the working folder.
    for (const std::string& root : {fs::path(secrets[0]).parent_path().string(), m_root}) {
        const GrepResult r = Grep("SECRET-BYTES-", root);
        for (const std::string& path : secrets)
            EXPECT_EQ(r.output.find(path), std::string::npos) << root;
    }
    // Naming a secret file as the root must fail too, and the error text must not quote its
    // content. The index needs a list of at least two paths.
    const GrepResult direct = Grep("SECRET", secrets[1]);
    EXPECT_EQ(direct.chips[0], "failed");
    EXPECT_EQ(direct.output, "");
    EXPECT_EQ(direct.error.find("SECRET-BYTES"), std::string::npos);
}

TEST_F(GrepTest, PrunesAndNeverFollowsFolderLinks) {
    fs::create_directories(m_root + "/.git");
    fs::create_directories(m_root + "/node_modules");
    Spit(m_root + "/node_modules/x.txt", "foo|bar\n");
    // The literal text exists only inside node_modules, so finding nothing shows that the folder
    // was pruned. The '|' in the pattern brings the hint, which offers the two terms separately.
    GrepResult r = Grep("foo|bar", m_root);
    EXPECT_EQ(r.output, "(no matches)\n[grep matches literal text only; regex syntax is not interpreted, so '|' is "
                        "not alternation and an escape like '\\(' searches for a backslash. This \"(no matches)\" "
                        "applies only to that exact text. Search the terms separately: 'foo', 'bar'.]\n"
                        "\n[2 directories were pruned from the walk (dot-directories and build/cache names such as "
                        "node_modules, bin, obj, Debug, Release). Point grep at one directly if the target lives "
                        "there.]\n");
    // The last chip is compared with itself, so this checks the first two chips and that there are
    // three in total.
    EXPECT_EQ(r.chips, (std::vector<std::string>{"0 matches", "0 files searched", r.chips.back()}));

    fs::create_directories(m_root + "/loop");
    Spit(m_root + "/loop/a.txt", "needle\n");
    // "up" leads back to the folder that holds loop, which makes a cycle, and "slash" leads to the
    // whole file system. Following either could repeat a.txt under a longer path or run on for
    // very long; the exact output rules out both.
    fs::create_directory_symlink("..", m_root + "/loop/up");
    fs::create_directory_symlink("/", m_root + "/loop/slash");
    r = Grep("needle", m_root + "/loop");
    EXPECT_EQ(r.output, "a.txt:1: needle\n");
}

TEST_F(GrepTest, LiteralPatternHints) {
    // A literal form is offered where dropping anchors or escapes leaves one plain text, as
    // "^main$" gives 'main'. "a||b" and "foo.*bar" get the first sentence alone, and a pattern
    // without regex signs gets no hint.
    const struct {
        const char* pattern;
        const char* tail; // what follows the first sentence; "" for none
    } cases[] = {
        {"^main$", " Literal form: 'main'.]\n"},
        {"a||b", "]\n"},
        {"foo.*bar", "]\n"},
        {"\\(x\\)", " Literal form: '(x)'.]\n"},
    };
    const std::string first = "[grep matches literal text only; regex syntax is not interpreted, so '|' is not "
                              "alternation and an escape like '\\(' searches for a backslash. This \"(no matches)\" "
                              "applies only to that exact text.";
    for (const auto& c : cases)
        EXPECT_EQ(BuildLiteralPatternHint(c.pattern), first + c.tail) << c.pattern;
    EXPECT_EQ(BuildLiteralPatternHint("plain text"), "");
}

TEST_F(GrepTest, CancelKeepsWhatWasFound) {
    Spit(m_root + "/a.txt", "x\n");
    // The flag is already set when the search starts, so nothing is found. Output must stay empty,
    // because "(no matches)" would claim a search that did not finish.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const GrepResult r = RunGrepSearch("x", m_root, "", m_context, 0, cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.output, "") << "no (no matches) and no hint";
    EXPECT_EQ(r.chips[2], "cancelled");
}

// Stands in for the window that receives the results. It stores the runner's busy flag at the
// moment of handling, since reading the flag after the wait could not show whether it was cleared
// in time.
class GrepSink : public wxEvtHandler {
public:
    explicit GrepSink(GrepRunner& runner) : m_runner(runner) { Bind(EVT_GREP_RESULT, &GrepSink::OnResult, this); }
    std::vector<GrepResult> results;
    std::vector<bool> busyWhenHandled;
    // Results arrive only while events are pumped, so a plain sleep would never see them. The
    // deadline turns a lost result into a false return instead of a hang.
    bool WaitFor(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
            cw_test::PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return results.size() >= count;
    }

private:
    void OnResult(wxCommandEvent& event) {
        // The handler takes ownership of the payload, then clears the event's pointer so that the
        // event does not keep an address that is freed when this function returns.
        std::unique_ptr<GrepResultClientData> data(static_cast<GrepResultClientData*>(event.GetClientObject()));
        event.SetClientObject(nullptr);
        ASSERT_TRUE(data);
        results.push_back(std::move(data->Result()));
        busyWhenHandled.push_back(m_runner.busy->load());
    }
    GrepRunner& m_runner;
};

TEST_F(GrepTest, RunnerIsSingleFlightAndIdleWhenTheResultArrives) {
    Spit(m_root + "/a.txt", "needle\n");
    GrepRunner runner;
    GrepSink sink(runner);
    AliveToken alive = MakeAliveToken();
    runner.owner = &sink;
    runner.alive = alive;
    // An empty pattern, 51 context lines and a runner already busy are refused before any search
    // starts. A refusal here returns false and sends no result, so the first one the sink sees
    // belongs to the real start below.
    EXPECT_FALSE(StartGrepTool(runner, "", m_root, "e", m_context, 0));
    EXPECT_FALSE(StartGrepTool(runner, "needle", m_root, "e", m_context, 51));
    runner.busy->store(true);
    EXPECT_FALSE(StartGrepTool(runner, "needle", m_root, "e", m_context, 0)) << "one already runs";
    runner.busy->store(false);
    // A stop left over from earlier must not cancel the next search.
    runner.cancel->store(true);
    ASSERT_TRUE(StartGrepTool(runner, "needle", m_root, "/grep needle", m_context, 0));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(sink.results[0].commandEcho, "/grep needle");
    EXPECT_EQ(sink.results[0].output, "a.txt:1: needle\n") << "the start cleared an earlier stop";
    EXPECT_FALSE(sink.busyWhenHandled[0]);

    // A start that fails after claiming the runner must release it again, or later starts would be
    // refused as busy.
    cw_tools_testing::FailNextGrepThreadStart();
    EXPECT_FALSE(StartGrepTool(runner, "needle", m_root, "e", m_context, 0));
    EXPECT_FALSE(runner.busy->load());
    // Cleared while the sink still exists, since it is a local that goes away when the test
    // returns.
    ClearAliveToken(alive);
}

} // namespace
