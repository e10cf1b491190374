/*
 * Checks the text layout of a tool result: header, failure banner, output, error, artifacts and
 * status, in that order, with the parts that do not apply left out. Most cases compare the whole
 * string, so blank lines and fence lengths count as part of the format. The order matters to the
 * elision code too, which takes such text apart again.
 */
#include "conversation/tool_result_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The newlines at both ends belong to the banner, so a search for it also checks its spacing.
const std::string kBanner =
    "\n[tool outcome]\nTOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not invent generated "
    "files, and do not summarize stale output. Fix the problem, retry only with a corrected tool call, or explain "
    "the failure to the user.\n";

std::string Format(const std::string& output, const std::string& error, const std::vector<std::string>& chips,
                   const std::string& language = "", const std::vector<PresentedFile>& files = {}) {
    return FormatToolResultText("read", "/read a.txt", output, error, chips, language, files);
}

TEST(ToolResultText, OutputBlocksAndFences) {
    // A missing final newline is added before the closing fence and an existing one is not
    // doubled, so "a" and "a\n" give the same block.
    EXPECT_EQ(Format("a", "", {"ok"}), "[tool: read]\n> /read a.txt\n\n```\na\n```\n\n[status: ok]");
    EXPECT_EQ(Format("a\n", "", {}, "json"), "[tool: read]\n> /read a.txt\n\n```json\na\n```\n\n[status: ]");
    // The fence is one backquote longer than the longest run in the content, here 4 for 3, so the
    // content cannot close it early.
    EXPECT_EQ(Format("x\n```\ny", "", {"ok"}), "[tool: read]\n> /read a.txt\n\n````\nx\n```\ny\n````\n\n[status: ok]");
    // A run of five backquotes in the error makes the fence six for both blocks.
    EXPECT_EQ(Format("o", "e`````", {"exit 0"}),
              "[tool: read]\n> /read a.txt\n\n``````\no\n``````\n\n[error]\n``````\ne`````\n``````\n\n[status: exit 0]");
    EXPECT_EQ(Format("", "", {"ok", "exit 0"}), "[tool: read]\n> /read a.txt\n\n[output]\n(no output)\n\n[status: ok, exit 0]");
    EXPECT_EQ(FormatToolResultText("", "", "", "", {}, "", {}), "[tool: ]\n> \n\n[output]\n(no output)\n\n[status: ]");
}

TEST(ToolResultText, FailureBannerTable) {
    // Error text alone does not decide: "exit 0" clears it, but a failing chip beside "exit 0"
    // brings the banner back. Chips match by case, so "Error" does not count, and "exit" needs a
    // number.
    struct Case {
        std::string error;
        std::vector<std::string> chips;
        bool banner;
    } cases[] = {
        {"boom", {"exit 0"}, false},
        {"boom", {"exit 0", "timed out"}, true},
        {"boom", {}, true},
        {"", {"exit 2"}, true},
        {"", {"exit -1"}, true},
        {"", {"error"}, true},
        {"", {"cancelled"}, true},
        {"", {"syntax error"}, true},
        {"", {"too large"}, true},
        {"", {"Error"}, false},
        {"", {"exit"}, false},
        {"", {"ok"}, false},
    };
    for (const Case& c : cases) {
        const std::string text = Format("", c.error, c.chips);
        EXPECT_EQ(text.find(kBanner) != std::string::npos, c.banner) << c.error << " / " << c.chips.size();
        if (c.banner) {
            // The banner must start right behind the header, ahead of any output or error.
            EXPECT_EQ(text.find(kBanner), std::string("[tool: read]\n> /read a.txt\n").size());
        }
    }
}

TEST(ToolResultText, ErrorWithoutOutputAndArtifacts) {
    // The first file has no path and is left out of the artifacts; the second is listed on one
    // JSON line with the quotes in its name escaped.
    std::vector<PresentedFile> files(2);
    files[0].name = "mem.txt";
    files[1].name = "out \"1\".csv";
    files[1].language = "csv";
    files[1].path = "/w/out.csv";
    files[1].sizeBytes = 12;
    files[1].lineCount = 3;
    const std::string text = Format("", "bad\n", {"failed"}, "", files);
    EXPECT_EQ(text, "[tool: read]\n> /read a.txt\n" + kBanner +
                        "\n[error]\n```\nbad\n```\n"
                        "\n[artifacts]\n"
                        R"({"disk_path":"/w/out.csv","display_name":"out \"1\".csv","language":"csv","line_count":3,"size_bytes":12})"
                        "\n\n[status: failed]");
    // With just the pathless file left, the heading goes too, instead of standing over an empty
    // list.
    files.pop_back();
    EXPECT_EQ(Format("o", "", {}, "", files).find("[artifacts]"), std::string::npos);
}

} // namespace
