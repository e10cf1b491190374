// The receipt check: which hex values of a finished reply count as backed by the
// conversation or by the files of its tool output folders, and the notice for the rest.
#include "mainwindow/receipt_check.h"

#include "conversation/chat_history.h"
#include "support/event_pump.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both values are lowercase, the form in which extracted values come back, so they can be compared
// with results directly. kSha has 64 digits and kSha1 has 40.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kSha1 = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";

// Changes ASCII letters alone and leaves digits as they are. Input passed through here shows that
// a value is recognised in either case.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Makes n different 40-digit values by replacing the last digit of kSha1 with the index. n must
// stay at 10 or less, because '0' + 10 is no longer a digit.
std::vector<std::string> Values(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(kSha1.substr(0, 39) + static_cast<char>('0' + i));
    return out;
}

// A conversation of (role, content) messages.
std::vector<ChatMessage> Conversation(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::vector<ChatMessage> out;
    for (const auto& [role, content] : messages) {
        // Each pass needs its own object. With one shared object, every entry of the list would
        // show the last role and content.
        ChatMessage m = new Poco::JSON::Object;
        m->set("role", role);
        m->set("content", content);
        out.push_back(m);
    }
    return out;
}

} // namespace

TEST(ReceiptCheck, WhatCountsAsAHexValue) {
    // Expected values are lowercase, lack the 0x prefix, and stand in order of first appearance
    // without repeats: kSha1, kSha, kSha1 gives two entries. A run of 31 digits is too short, and
    // a run of 40 needs both digits and letters to count.
    const struct {
        std::string text;
        std::vector<std::string> values;
    } cases[] = {
        {"digest " + Upper(kSha) + ".", {kSha}},
        {"short " + kSha1.substr(0, 31), {}},
        {"decimal " + std::string(40, '7'), {}},
        {"letters " + std::string(40, 'e'), {}},
        {"prefixed 0x" + kSha1 + " and 0X" + Upper(kSha1), {kSha1}},
        {"inside word g" + kSha1 + " and " + kSha1 + "g and " + kSha1 + "_x", {}},
        {"twice " + kSha1 + ", " + kSha + " and " + kSha1, {kSha1, kSha}},
        {"x0x" + kSha1, {}}, // the 0x prefix needs a boundary before it
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractHexValues(c.text), c.values) << c.text;
}

TEST(ReceiptCheck, BoundedMatchesAndEvidence) {
    EXPECT_TRUE(ContainsBoundedValue("sha1: 0x" + kSha1 + "\n", kSha1));
    EXPECT_TRUE(ContainsBoundedValue(kSha1, kSha1));
    // The 0x in front is accepted, but the g behind the value makes it part of a longer word.
    EXPECT_FALSE(ContainsBoundedValue("0x" + kSha1 + "g", kSha1));
    // Here the 0x itself follows a letter, so it is no prefix and the value has no boundary before
    // it.
    EXPECT_FALSE(ContainsBoundedValue("a0x" + kSha1, kSha1));
    EXPECT_TRUE(ContainsBoundedValue("ab" + kSha1 + " then " + kSha1, kSha1)) << "a later occurrence counts";
    // An empty value would otherwise match at every position.
    EXPECT_FALSE(ContainsBoundedValue("anything", ""));

    // What only repeats the model's own words is no evidence.
    EXPECT_EQ(ReceiptEvidenceText("tool", "[tool: hash]\n> /hash f.bin " + kSha + "\nExpected: " + kSha +
                                              "\nSHA-256: ABC\n"),
              "[tool: hash]\nsha-256: abc\n");
    // A user message that opens with a tool header is treated as tool output, so its echo line
    // starting with > is dropped. The header line keeps its line end.
    EXPECT_EQ(ReceiptEvidenceText("user", "[tool: read]\n> /read x"), "[tool: read]\n");
    // Without a tool header, a line starting with > is the user's own quotation and stays. The
    // text is only lowercased.
    EXPECT_EQ(ReceiptEvidenceText("user", "Hello\n> quoted"), "hello\n> quoted");
    // These two roles yield no evidence whatever they contain; otherwise a reply could back itself
    // with an earlier reply.
    EXPECT_EQ(ReceiptEvidenceText("assistant", kSha), "");
    EXPECT_EQ(ReceiptEvidenceText("system", kSha), "");
}

TEST(ReceiptCheck, MessagesThatBackAReply) {
    // The reply spells the value in capitals while the earlier messages use lowercase, so each row
    // also depends on matching without regard to case.
    const std::string reply = "The digest is " + Upper(kSha) + ".";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> earlier;
        bool listed;
    } cases[] = {
        {"hash tool result", {{"user", "[tool: hash]\nSHA-256: " + kSha}}, false},
        {"only on the Expected line", {{"user", "[tool: hash]\nExpected: " + kSha + "\nMatch: no"}}, true},
        {"only on the echo line", {{"user", "[tool: read]\n> /read " + kSha + "\ncontent"}}, true},
        {"only in an earlier reply", {{"assistant", kSha}}, true},
        {"pasted by the user", {{"user", "check " + kSha + " please"}}, false},
        {"native tool message", {{"tool", kSha}}, false},
    };
    for (const auto& c : cases) {
        auto messages = Conversation(c.earlier);
        // The reply has to go in last: the final message is the one being checked, and those
        // before it serve as evidence.
        messages.push_back(Conversation({{"assistant", reply}})[0]);
        EXPECT_EQ(UnbackedReplyValues(messages).size(), c.listed ? 1u : 0u) << c.what;
    }

    // Values inside a think span are not checked. A span that is never closed runs to the end of
    // the reply, so the next case lists nothing either.
    EXPECT_TRUE(
        UnbackedReplyValues(Conversation({{"assistant", "<think>" + kSha + "</think>done"}})).empty());
    EXPECT_TRUE(UnbackedReplyValues(Conversation({{"assistant", "ok <think>" + kSha}})).empty());
    EXPECT_EQ(UnbackedReplyValues(Conversation({{"assistant", "<think>x</think>" + kSha}})).size(), 1u);
    EXPECT_TRUE(UnbackedReplyValues(Conversation({{"user", kSha}})).empty())
        << "the last message is no reply";
    EXPECT_TRUE(UnbackedReplyValues({}).empty());
    ChatMessage odd = new Poco::JSON::Object;
    odd->set("role", "assistant");
    // A content that is not a string reads as empty text instead of raising an error, and a null
    // message does the same below.
    odd->set("content", 42);
    EXPECT_TRUE(UnbackedReplyValues({odd}).empty());
    EXPECT_EQ(GetMessageString(odd, "content"), "");
    EXPECT_EQ(GetMessageString(ChatMessage(), "role"), "");
}

TEST(ReceiptCheck, NoticeTexts) {
    EXPECT_EQ(BuildReceiptNotice({}), "");
    EXPECT_EQ(
        BuildReceiptNotice({kSha1}),
        "Receipt check: this reply contains a hex value that does not appear in any tool output or message "
        "in this chat:\n  " +
            kSha1 +
            "  (40 chars)\nIt may have been mistyped. Check it against the source before relying on it.");
    // Five of the seven values are listed and the other 7 - 5 = 2 are merely counted. More than
    // one value also switches the wording to the plural.
    const std::vector<std::string> seven = Values(7);
    std::string expected =
        "Receipt check: this reply contains hex values that do not appear in any tool output or "
        "message in this chat:\n";
    for (int i = 0; i < 5; ++i)
        expected += "  " + seven[static_cast<size_t>(i)] + "  (40 chars)\n";
    expected += "  ... and 2 more\nThey may have been mistyped. Check them against the source before relying "
                "on them.";
    EXPECT_EQ(BuildReceiptNotice(seven), expected);
}

TEST(ReceiptCheck, WorkspaceScanFindsValuesInFilesWithinTheLimits) {
    const std::string root = cw_test::CurrentHome() + "/Coralwing/Chats/chat_0123abcd/workspace";
    // Vars lies inside the workspace, while ToolOutputs and Web Pages are its siblings in the chat
    // folder. For the root /tmp/elsewhere, ToolOutputs is looked for inside the root itself.
    const std::vector<std::string> folders = ReceiptScanFolders(root);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], root + "/Vars");
    EXPECT_EQ(folders[1], cw_test::CurrentHome() + "/Coralwing/Chats/chat_0123abcd/ToolOutputs");
    EXPECT_EQ(folders[2], cw_test::CurrentHome() + "/Coralwing/Chats/chat_0123abcd/Web Pages");
    EXPECT_EQ(ReceiptScanFolders("/tmp/elsewhere")[1], "/tmp/elsewhere/ToolOutputs");
    EXPECT_TRUE(ReceiptScanFolders("").empty());

    const std::vector<std::string> values = Values(4);
    // folders[1] is not created, so the scan also has to get past a missing folder. The deep
    // subfolder shows that it descends.
    fs::create_directories(folders[0] + "/deep");
    fs::create_directories(folders[2]);
    cw_test::Spit(folders[0] + "/deep/out.txt", "hash: " + Upper(values[0]) + "\n");
    cw_test::Spit(folders[2] + "/page.md", "see 0x" + values[1]);
    cw_test::Spit(folders[0] + "/big.txt",
                  std::string(9 * 1024 * 1024, ' ') + values[2]); // too large to read
    cw_test::Spit(folders[0] + "/empty.txt", "");

    std::vector<std::string> unmatched = values;
    // The scan removes what it finds from the vector passed in. values[2] remains because its file
    // is over the read limit, values[3] because no file holds it.
    ScanWorkspaceForValues(unmatched, folders);
    EXPECT_EQ(unmatched, (std::vector<std::string>{values[2], values[3]}));

    // The file budget is shared by all folders.
    unmatched = values;
    ReceiptScanLimits one;
    one.maxFiles = 1;
    ScanWorkspaceForValues(unmatched, folders, one);
    // One file read removes one value, 4 - 1 = 3. With a budget for each folder, Vars and Web
    // Pages would each supply one and 2 would remain.
    EXPECT_EQ(unmatched.size(), 3u);
}

TEST(ReceiptCheck, ScanWorkerPostsTheNoticeAndCountsAsInFlight) {
    class Owner : public wxEvtHandler {
    public:
        Owner() {
            // The result arrives as an event, so the list fills only while the event loop runs.
            // That is why the checks below wait in PumpUntil.
            Bind(EVT_RECEIPT_CHECK_DONE, [this](wxCommandEvent& e) { notices.push_back(e.GetString()); });
        }
        std::vector<wxString> notices;
    } owner;
    AliveToken alive = MakeAliveToken();
    const std::string vars = cw_test::CurrentHome() + "/w/Vars";
    fs::create_directories(vars);
    cw_test::Spit(vars + "/v.txt", kSha);

    StartReceiptScan(&owner, alive, {kSha, kSha1}, ReceiptScanFolders(cw_test::CurrentHome() + "/w"));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !owner.notices.empty(); }, 10000));
    // v.txt holds kSha, so the notice names kSha1 alone.
    EXPECT_EQ(owner.notices[0].utf8_string(), BuildReceiptNotice({kSha1}));
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(5000)), 0);

    // A scan that finds everything still posts its event, with an empty string, so the owner
    // learns that the check has ended.
    StartReceiptScan(&owner, alive, {kSha}, ReceiptScanFolders(cw_test::CurrentHome() + "/w"));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return owner.notices.size() == 2; }, 10000));
    EXPECT_TRUE(owner.notices[1].empty()) << "every value found: an empty notice";
}
