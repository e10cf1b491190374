// The loop's stateless rules: call signatures and output hashes, script keys, which calls
// may run as one batch of writes, and the results it builds itself.
#include "agent/tool_call_guards.h"

#include "agent/agent_test_catalogue.h"
#include "app/stable_hash.h"
#include "support/temp_home.h"
#include "tools/web/web_fetch_result.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace {

using cw_agent_test::Call;

TEST(ToolCallGuards, Signatures) {
    // Both \r\n and a lone \r become \n, and blanks at both ends are trimmed, so calls that differ
    // in line endings alone get one signature.
    EXPECT_EQ(NormalizeArgsForSignature(" \t\r\nline one\r\nline two\rthree \n\n"),
              "line one\nline two\nthree");
    EXPECT_EQ(NormalizeArgsForSignature(" \r\n\t"), "");
    // 4096 bytes is the longest text kept whole; one byte more switches to the short form of 256
    // leading bytes plus size and hash.
    const std::string exact(4096, 'a');
    EXPECT_EQ(NormalizeArgsForSignature(exact), exact);
    const std::string longer = std::string(4097, 'b');
    char digest[32];
    // %016 pads the hash with zeros to 16 digits, so the short form's length depends on nothing
    // but the digits of the byte count.
    std::snprintf(digest, sizeof digest, "%016" PRIx64, StableHash64(longer));
    const std::string shortened = NormalizeArgsForSignature(longer);
    std::string expected(256, 'b');
    expected += "\n...[signature: bytes=4097 fnv1a64=";
    expected += digest;
    expected += "]";
    EXPECT_EQ(shortened, expected);
    // The length here is 256 + 35 + 16 + 1 = 308. A byte count of 20 digits, the most a 64-bit
    // size can have, would bring it to 324.
    EXPECT_LE(shortened.size(), 324u);

    ToolInvocation call = Call("PowerShell", "dir\r\n");
    EXPECT_EQ(BuildToolCallSignature(call), "powershell|dir");
    // A timeout becomes part of the signature, so the same command with another time limit counts
    // as a different call. Left at its default it adds nothing.
    call.timeoutMs = 60000;
    EXPECT_EQ(BuildToolCallSignature(call), "powershell|dir|timeout_ms=60000");
    EXPECT_EQ(BuildToolCallSignature(ToolInvocation()), "|");

    // Whitespace runs count as one space; leading and trailing whitespace not at all.
    EXPECT_EQ(ToolOutputHash("  a \t\n b  "), ToolOutputHash("a b"));
    EXPECT_EQ(ToolOutputHash("a b"), StableHash64("a b"));
    // Whitespace runs are collapsed, not removed, so a word boundary still changes the hash.
    EXPECT_NE(ToolOutputHash("a b"), ToolOutputHash("ab"));
    EXPECT_EQ(ToolOutputHash(" \n "), ToolOutputHash(""));
}

TEST(ToolCallGuards, ScriptNameKey) {
    // The key comes from the first line, trimmed and lowercased, with .py added when there is no
    // extension; data.v2 already has one. A slash, backslash or colon gives an empty key, and so
    // does a blank first line, even with a name on the second.
    const struct {
        const char* args;
        const char* key;
    } cases[] = {{"Report", "report.py"},
                 {" Report.PY \r\narg", "report.py"},
                 {"data.v2", "data.v2"},
                 {"sub/x.py", ""},
                 {"C:x.py", ""},
                 {"a\\b.py", ""},
                 {"", ""},
                 {"\nreport.py", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(ScriptNameKey(c.args), c.key) << c.args;
}

TEST(ToolCallGuards, IndependentWriteBatch) {
    const auto batch = [](std::vector<std::pair<const char*, const char*>> calls) {
        std::vector<ToolInvocation> out;
        for (const auto& [name, args] : calls)
            out.push_back(Call(name, args));
        return IsIndependentWriteBatch(out);
    };
    // A batch needs at least two calls, each of them a write or mkdir, with different targets.
    // Sharing a parent folder, as docs/a.txt and docs/c do in the next case, is no conflict.
    EXPECT_TRUE(batch({{"write", "a.txt\nbody"}, {"mkdir", "sub"}}));
    EXPECT_TRUE(batch({{"write", "docs/a.txt\nx"}, {"write", "docs/b.txt\ny"}, {"mkdir", "docs/c"}}));
    EXPECT_FALSE(batch({{"write", "a.txt\nx"}}));
    EXPECT_FALSE(batch({{"write", "a.txt\nx"}, {"read", "b.txt"}}));
    // A trailing slash or backslash is ignored in the comparison, so sub/ and sub are one target
    // and the two calls may not run side by side.
    EXPECT_FALSE(batch({{"mkdir", "sub/"}, {"mkdir", "sub"}}));
    EXPECT_FALSE(batch({{"mkdir", "sub\\"}, {"write", "sub\nx"}}));
    // Each path is paired with a harmless write, so the path alone causes the refusal: absolute,
    // home, variable, drive-relative, parent-climbing and blank targets.
    for (const char* risky : {"/etc/x", "~/x", "$HOME/x", "%TEMP%\\x", "C:x", "a/../b", "..", "  "})
        EXPECT_FALSE(batch({{"write", "a.txt\nx"}, {"write", risky}})) << risky;
    // Names differ by case only: two files here.
    EXPECT_TRUE(batch({{"write", "A.txt\nx"}, {"write", "a.txt\ny"}}));
}

TEST(ToolCallGuards, ResultsTheLoopBuilds) {
    const ToolResult failed = MakeLaunchFailureResult(Call("read", "a.txt"), "");
    EXPECT_EQ(failed.toolName, "read");
    EXPECT_EQ(failed.title, "Read");
    EXPECT_EQ(failed.commandEcho, "/read a.txt");
    EXPECT_EQ(failed.chips, (std::vector<std::string>{"error", "launch failed"}));
    // An empty reason is replaced by a stock sentence; a given one, as in the next case, is kept
    // word for word.
    EXPECT_EQ(failed.error, "Tool failed to start before producing a result.");
    const ToolResult nameless = MakeLaunchFailureResult(ToolInvocation(), "no worker");
    // Without a tool name both name and title fall back to a generic word, so the card is never
    // left without a heading.
    EXPECT_EQ(nameless.toolName, "tool");
    EXPECT_EQ(nameless.title, "Tool");
    EXPECT_EQ(nameless.icon, "\xE2\x9A\xA0");
    EXPECT_EQ(nameless.error, "no worker");

    // The text artifact gets no name here, so the card must supply webpage_text.md itself, while
    // the raw page keeps the name it has. The text file comes first in the list.
    WebFetchResult fetch;
    fetch.chips = {"200"};
    fetch.output = "page";
    fetch.textArtifactPath = "/ws/page.md";
    fetch.textArtifactSize = 10;
    fetch.textArtifactLines = 2;
    fetch.rawArtifactName = "raw.html";
    fetch.rawArtifactPath = "/ws/raw.html";
    const ToolResult web = BuildWebFetchToolResult(Call("web_fetch_url", "https://example.org"), fetch);
    EXPECT_EQ(web.toolName, "web_fetch_url");
    EXPECT_EQ(web.commandEcho, "/web_fetch_url https://example.org");
    EXPECT_EQ(web.title, "Web Page Inspect"); // the registry's
    ASSERT_EQ(web.presentedFiles.size(), 2u);
    EXPECT_EQ(web.presentedFiles[0].name, "webpage_text.md");
    EXPECT_EQ(web.presentedFiles[0].language, "markdown");
    EXPECT_EQ(web.presentedFiles[0].lineCount, 2);
    EXPECT_EQ(web.presentedFiles[1].name, "raw.html");
    EXPECT_EQ(web.presentedFiles[1].language, "html");
    // Without artifact paths no file is listed, so the card has no empty entries.
    EXPECT_TRUE(BuildWebFetchToolResult(Call("web_fetch_url", "x"), WebFetchResult()).presentedFiles.empty());

    EXPECT_FALSE(UsesPythonRunner("grep"));
    EXPECT_FALSE(UsesPythonRunner("read"));
    // An unknown name simply answers false.
    EXPECT_FALSE(UsesPythonRunner("nothing"));

    const std::string small = cw_test::CurrentHome() + "/small.txt";
    const std::string large = cw_test::CurrentHome() + "/large.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below. 32768 bytes is the largest size accepted.
    std::ofstream(small, std::ios::binary) << std::string(32768, 's');
    std::ofstream(large, std::ios::binary) << std::string(32769, 'l');
    std::string text;
    uint64_t size = 0;
    EXPECT_TRUE(ReadSmallTextFile(small, text, size));
    EXPECT_EQ(text.size(), 32768u);
    EXPECT_FALSE(ReadSmallTextFile(large, text, size));
    // The size is filled in even when the file is refused, so a caller can still report it.
    EXPECT_EQ(size, 32769u);
    EXPECT_FALSE(ReadSmallTextFile(cw_test::CurrentHome() + "/missing.txt", text, size));
}

} // namespace
