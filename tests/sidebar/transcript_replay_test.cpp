/*
 * Checks how a saved conversation turns back into what the transcript shows. Tool results stored
 * as text are written by FormatToolResultText and read by ParseToolResultText, user messages lose
 * their session prefix and attachment blocks, and BuildReplayItems yields the ordered list of
 * items. Titles go through ChatHistory and the window title helpers. The replay tests write small
 * files under the test home first, since image paths resolve against real folders. The attachment
 * test builds its messages with PendingAttachments itself, so writer and reader have to agree.
 */
#include "sidebar/transcript_replay.h"

#include "conversation/attachment_blocks.h"
#include "conversation/chat_history.h"
#include "conversation/tool_result_text.h"
#include "mainwindow/send_road_logic.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(ToolNames, DisplayNamesAndIcons) {
    // The registry's titles and icons, as the live cards show them.
    const struct {
        const char* name;
        const char* title;
        const char* icon;
    } rows[] = {
        {"PowerShell", "PowerShell", "\xE2\x9A\x99"},
        {"Ls", "List", "\xF0\x9F\x93\x81"},
        {"python_create_script", "Python Script", "\xF0\x9F\x90\x8D"},
        {"py", "Python Session", "\xF0\x9F\x90\x8D"},
        {"web_fetch_url", "Web Page Inspect", "\xF0\x9F\x8C\x90"},
        {"notes_append", "Notes", "\xF0\x9F\x93\x92"},
        {"write", "Write", "\xF0\x9F\x93\x9D"},
        {"python_install_package", "Install Python Package", "\xF0\x9F\x90\x8D"},
        {"9lives", "9lives", "\xF0\x9F\x9B\xA0"},
        {"gone_tool", "Gone_tool", "\xF0\x9F\x9B\xA0"},
        {"", "Tool", "\xF0\x9F\x9B\xA0"},
    };
    // The last three rows share one fallback icon. "gone_tool" shows its own name with the first
    // letter raised, "9lives" stays as it is because a digit has no upper case, and an empty name
    // becomes "Tool".
    for (const auto& row : rows) {
        EXPECT_EQ(ToolDisplayName(row.name), row.title) << row.name;
        EXPECT_EQ(ToolIconForName(row.name), row.icon) << row.name;
    }
    EXPECT_TRUE(IsGoalContinuationText("Goal continuation instruction: go on"));
    // The marker counts only at the very start of the text, so one leading space is enough to miss
    // it.
    EXPECT_FALSE(IsGoalContinuationText(" Goal continuation instruction: go on"));
}

TEST(ToolResultParse, StatusChipsAndArtifacts) {
    EXPECT_EQ(ParseStatusChips("[status: ]"), std::vector<std::string>{});
    // A missing closing bracket does not lose the last chip.
    EXPECT_EQ(ParseStatusChips("[status: exit 0, saved"), (std::vector<std::string>{"exit 0", "saved"}));
    // Chips are trimmed, and the empty one between the two commas is dropped.
    EXPECT_EQ(ParseStatusChips("[status:a,, b ]"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(ParseStatusChips("status: a").empty());
    // Chips with commas (or a leading quote) come back as they were written.
    const std::vector<std::string> chips = {"created", "Sunday, December 27, 2026 at 11:35 AM",
                                            "\"quoted\" \\ back", "a\"b", ""};
    // Five chips go in and four come back: the empty last one does not survive reading. The date
    // must be quoted, or its commas would split it into three chips.
    const std::string written = FormatToolResultText("reminder_create", "/reminder_create", "", "", chips, "", {});
    EXPECT_NE(written.find("[status: created, \"Sunday, December 27, 2026 at 11:35 AM\", "), std::string::npos)
        << written;
    EXPECT_EQ(ParseStatusChips(written.substr(written.rfind("[status:"))),
              (std::vector<std::string>{"created", "Sunday, December 27, 2026 at 11:35 AM",
                                        "\"quoted\" \\ back", "a\"b"}));
    // The quote never closes, so the comma still belongs to the chip and the text runs to the end.
    EXPECT_EQ(ParseStatusChips("[status: \"open, ended"), std::vector<std::string>{"open, ended"});

    PresentedFile file;
    EXPECT_FALSE(ParseArtifactCard(R"({"display_name":"x"})", file));
    EXPECT_FALSE(ParseArtifactCard("{not json", file));
    EXPECT_FALSE(ParseArtifactCard("[1]", file));
    // A size of the wrong type rejects the whole card, just as a missing disk_path, broken JSON or
    // a top-level array does.
    EXPECT_FALSE(ParseArtifactCard(R"({"disk_path":"/a","size_bytes":"many"})", file));
    ASSERT_TRUE(
        ParseArtifactCard(R"({"disk_path":"C:\\work\\report.txt","size_bytes":12,"line_count":3})", file));
    // With no display_name the name is the last part of disk_path, split at the backslash even
    // where the platform's own separator is a slash.
    EXPECT_EQ(file.name, "report.txt");
    EXPECT_EQ(file.sizeBytes, 12u);
    EXPECT_EQ(file.lineCount, 3);
}

TEST(ToolResultParse, RoundTripsTheWriterAndToleratesCrlf) {
    PresentedFile artifact;
    artifact.name = "out.csv";
    artifact.language = "csv";
    artifact.path = "/w/out.csv";
    artifact.sizeBytes = 10;
    artifact.lineCount = 2;
    // The output holds a line of three backticks, so it survives only if the surrounding fence can
    // be told apart from it. It also lacks a final newline, which reading adds: "a\n```\nb" comes
    // back as "a\n```\nb\n".
    const std::string output = "a\n```\nb";
    const std::string text = FormatToolResultText("read", "read /w/x", output, "bad\nthing",
                                                  {"exit 1", "saved"}, "text", {artifact});
    ToolBlock block;
    ASSERT_TRUE(ParseToolResultText(text, block));
    EXPECT_EQ(block.title, "Read");
    EXPECT_EQ(block.commandEcho, "read /w/x");
    EXPECT_EQ(block.output, output + "\n");
    EXPECT_EQ(block.error, "bad\nthing\n");
    EXPECT_EQ(block.chips, (std::vector<std::string>{"exit 1", "saved"}));
    ASSERT_EQ(block.presentedFiles.size(), 1u);
    EXPECT_EQ(block.presentedFiles[0].path, "/w/out.csv");

    // Turns each line end of the written text into CRLF, inside the fences too. The parsed fields
    // must equal those of the LF text, so no carriage return may stay in the output, error or
    // chips.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ToolBlock again;
    ASSERT_TRUE(ParseToolResultText(crlf, again));
    EXPECT_EQ(again.output, block.output);
    EXPECT_EQ(again.error, block.error);
    EXPECT_EQ(again.chips, block.chips);
}

TEST(ToolResultParse, EdgeTexts) {
    ToolBlock block;
    // A marker value: a text that is refused must leave the caller's block as it was. The refused
    // forms are a header with no line after it, a header without its bracket, a leading space and
    // plain words.
    block.title = "untouched";
    for (const char* notTool : {"[tool: ls]", "[tool: ls\n> ls", " [tool: ls]\n> ls", "hello"})
        EXPECT_FALSE(ParseToolResultText(notTool, block)) << notTool;
    EXPECT_EQ(block.title, "untouched");

    // An echo line without "> " is taken whole. The two fenced blocks join into one output under
    // the first one's language, the later status line replaces the earlier, and a bare "[error]"
    // gives an empty error.
    ASSERT_TRUE(ParseToolResultText("[tool: ls]\nno prefix\n```txt\na\n```\n```sh\nb\n```\n[status: x]\n"
                                    "[status: y]\n[error]",
                                    block));
    EXPECT_EQ(block.commandEcho, "no prefix");
    EXPECT_EQ(block.output, "a\nb\n");
    EXPECT_EQ(block.outputLanguage, "txt");
    EXPECT_EQ(block.chips, std::vector<std::string>{"y"});
    EXPECT_EQ(block.error, "");

    // The four-backtick fence is never closed, so the rest is output, including the three
    // backticks and the status line. The block still holds chip "y" from the parse before, so
    // empty chips also show that parsing clears old values.
    ASSERT_TRUE(ParseToolResultText("[tool: ls]\n> ls\n````\n```\n[status: inside]\n", block));
    EXPECT_EQ(block.output, "```\n[status: inside]\n\n");
    EXPECT_TRUE(block.chips.empty());
}

// Expects a JSON object at the top level; extract throws for another type, which fails the calling
// test.
ChatMessage Parse(const std::string& json) {
    Poco::JSON::Parser parser;
    return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
}

TEST(Replay, MessagesBecomeTranscriptItems) {
    const std::string home = cw_test::CurrentHome();
    const std::string chat = home + "/chat";
    const std::string conversations = home + "/conversations";
    fs::create_directories(chat + "/img");
    fs::create_directories(conversations + "/attachments");
    cw_test::Spit(chat + "/img/a.png", "a");
    cw_test::Spit(conversations + "/attachments/b.png", "b");
    // Lies beside the chat folder, not in it. The file really exists, so its absence from the
    // items comes from where it lies and not from a failed lookup.
    cw_test::Spit(home + "/secret.png", "s");
    cw_test::Spit(chat + "/gen.png", "g");

    ChatHistory h;
    h.m_messages = {
        Parse(R"({"role":"user","content":"hi","target":"m1","attachments":[)"
              R"({"kind":"image","filename":"a.png","storage_path":"img/a.png"},)"
              R"({"kind":"image","filename":"b.png","storage_path":"attachments/b.png"},)"
              R"({"kind":"image","storage_path":"../secret.png"},)"
              R"({"kind":"image","filename":"abs.png","storage_path":")" +
              home +
              R"(/secret.png"},)"
              R"({"kind":"text_file","filename":""},{"kind":"audio","filename":"x"}]})"),
        Parse(R"({"role":"user","content":"[tool: ls]\n> ls\n```\nfile\n```\n[status: exit 0]"})"),
        Parse(R"({"role":"user","content":"[Session context: x] no blank line"})"),
        Parse(R"({"role":"user","content":"[Session context: x]\n\nreal"})"),
        Parse(R"({"role":"user","content":"","attachments":[{"kind":"image"}]})"),
        Parse(R"({"role":"assistant","content":"","images":["gen.png","../secret.png",""]})"),
        Parse(R"({"role":"assistant","content":"answer","model":"remote:ep/m2"})"),
        Parse(R"({"role":"system","content":"Goal continuation instruction: more"})"),
        Parse(R"({"role":"system","content":"note"})"),
        Parse(R"({"role":"tool","content":"x"})"),
        Parse(R"({"content":"no role"})"),
        Parse(R"({"role":"user","content":"bad attachments","attachments":5})"),
        Parse(R"({"role":"user","content":"after"})"),
    };
    ReplayContext context;
    context.chatFolder = chat;
    context.conversationsFolder = conversations;
    context.modelSetting = "setting-model";
    std::vector<ReplayItem> items = BuildReplayItems(h, context);

    using K = ReplayItem::Kind;
    // Thirteen messages give nine items. Five give none: the session context without a blank line,
    // the empty user message, the goal continuation, the "tool" role and the message with no role.
    // The assistant message with images gives two, its text item and then its pictures: 13 - 5 + 1
    // = 9.
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].kind, K::User);
    // The names as the live bubble gave them, one for every attachment whatever its kind.
    EXPECT_EQ(items[0].text, "[a.png, b.png, image, abs.png, text file, x] hi");
    EXPECT_EQ(items[0].target, "m1");
    ASSERT_EQ(items[0].images.size(), 2u); // the escaping and the absolute path show nothing
    EXPECT_EQ(items[0].images[0], fs::canonical(chat + "/img/a.png").string());
    EXPECT_EQ(items[0].images[1], fs::canonical(conversations + "/attachments/b.png").string());
    EXPECT_EQ(items[1].kind, K::ToolCard);
    EXPECT_EQ(items[1].tool.output, "file\n");
    EXPECT_EQ(items[2].kind, K::User);
    EXPECT_EQ(items[2].text, "real");
    EXPECT_EQ(items[3].kind, K::Assistant);
    EXPECT_EQ(items[3].text, "");
    // This message names no model, so the label falls back to the context's modelSetting.
    EXPECT_EQ(items[3].label, "setting-model");
    EXPECT_EQ(items[4].kind, K::Images);
    EXPECT_EQ(items[4].images, std::vector<std::string>{fs::canonical(chat + "/gen.png").string()});
    // Only the part of "remote:ep/m2" after the slash is shown.
    EXPECT_EQ(items[5].label, "m2");
    EXPECT_EQ(items[6].kind, K::System);
    EXPECT_EQ(items[6].text, "note");
    EXPECT_EQ(items[7].text, "bad attachments"); // a non-array attachments value shows no chips
    EXPECT_EQ(items[8].text, "after");
}

// Every kind of attachment block the send road writes, read back: the bubble is the live one
// (names, then the user's words) and the title comes from the words.
TEST(Replay, AttachmentBlocksStayOutOfTheBubbleAndTheTitle) {
    const std::string home = cw_test::CurrentHome();
    const auto file = [&](const std::string& name, const std::string& bytes) {
        cw_test::Spit(home + "/" + name, bytes);
        return home + "/" + name;
    };
    // A large text whose head holds blank lines, a line like the card's own tail header and
    // a fence; and one whose long lines use up the preview budget before its head ends.
    std::string big = "title\n\n\n-- tail (last 8 lines) --\n```\n";
    for (int i = 0; i < 60; ++i)
        big += "line " + std::to_string(i) + "\n\n";
    std::string wide;
    // Forty lines of 251 bytes make 10,040 bytes.
    for (int i = 0; i < 40; ++i)
        wide.append(250, 'w').append("\n");
    const std::string pasted = std::string(13000, 'p') + "\n\nend";

    PendingAttachments a;
    ASSERT_TRUE(a.AddCsv(file("data.csv", "a,b\n1,2\n"), "data.csv"));
    // The name passed in has a folder, but the bubble is expected to show just "paper.pdf".
    ASSERT_TRUE(a.AddPdf(file("paper.pdf", "%PDF-1.4"), "Imports/paper.pdf"));
    ASSERT_TRUE(a.AddSpreadsheet(file("book.xlsx", "PK"), "book.xlsx"));
    ASSERT_TRUE(a.AddWordDocument(file("memo.docx", "PK"), "memo.docx"));
    ASSERT_TRUE(a.AddZip(file("pack.zip", "PK"), "pack.zip"));
    // Holds blank lines, a four-backtick run and a line like a block header, any of which could
    // end the block too early if the reader trusted the first match.
    ASSERT_TRUE(a.AddTextFile(file("notes.md", "# Notes\n\n```` fenced ````\n\n[File: x]\n")));
    ASSERT_TRUE(a.AddLargeTextAsVariable(file("big.txt", big), "big.txt"));
    ASSERT_TRUE(a.AddLargeTextAsVariable(file("wide.log", wide), "wide.log"));
    ASSERT_TRUE(a.AddPastedText(pasted, file("Pasted-text-1.txt", pasted)));
    ASSERT_EQ(a.entries.size(), 9u);
    const std::vector<AttachmentInfo> infos = a.BuildAttachmentInfos();
    const std::string names = "data.csv, paper.pdf, book.xlsx, memo.docx, pack.zip, notes.md, big.txt, "
                              "wide.log, Pasted-text-1.txt";

    struct Case {
        std::string words;
        bool agent;
        std::string bubble, title;
    };
    // Titles fold line breaks into single spaces, as the third case shows. With no words the title
    // lists the files and is cut: 61 characters plus three dots.
    const Case cases[] = {
        {"Summarise every attached file", true, "[" + names + "] Summarise every attached file",
         "Summarise every attached file"},
        {"Summarise every attached file", false, "[" + names + "] Summarise every attached file",
         "Summarise every attached file"},
        // The user's own words that look like a block are kept.
        {"[File: data.csv]\n```\nmine\n```\n\nwhat is this?", true,
         "[" + names + "] [File: data.csv]\n```\nmine\n```\n\nwhat is this?", "[File: data.csv] ``` mine ``` what is this?"},
        {"", true, "[" + names + "]",
         "Files: data.csv, paper.pdf, book.xlsx, memo.docx, pack.zip, n..."},
    };
    for (const Case& c : cases) {
        ChatHistory h;
        const std::string content = BuildSessionContextPrefix("Monday, March 02, 2026, 09:15 AM", c.words.empty()) +
                                    "\n\n" + a.BuildRequestText(c.words, c.agent, c.agent);
        // Makes sure the stored-variable form is really in the message; without it the checks
        // below could pass without meeting that kind of block.
        ASSERT_NE(content.find("[LARGE OUTPUT -> stored as variable]"), std::string::npos);
        h.AddUserMessage(content, "", infos);
        const std::vector<ReplayItem> items = BuildReplayItems(h, ReplayContext{});
        ASSERT_EQ(items.size(), 1u) << c.words;
        EXPECT_EQ(items[0].text, c.bubble);
        // Compares with the live bubble's own builder as well as the literal, so the two paths
        // cannot drift apart unnoticed.
        EXPECT_EQ(items[0].text, BuildUserBubbleText(c.words, a.DisplayNames()));
        EXPECT_EQ(h.DeriveTitle(), c.title);
    }

    // A title an earlier version made from the blocks gives way to the derived one.
    ChatHistory old;
    old.AddUserMessage("[Session context: x]\n\n" + a.BuildRequestText("Plan the budget", true, true), "",
                       infos);
    old.m_title = "[Attached CSV: data.csv] Safe csv_inspect tool argument: data.csv...";
    EXPECT_TRUE(old.IsDefaultTitle(old.m_title));
    EXPECT_EQ(old.GetTitle(), "Plan the budget");
}

// A conversation file can name any number of attachments: a message's own blocks come off
// as they do for the few the composer attaches, and a crafted list of thousands of names
// over a block that never ends does not search the text once per name.
TEST(Replay, ThousandsOfAttachmentNamesCostNoMoreThanAFew) {
    const std::string block = "[File: x]\n```\nx\n```\n\n";
    // Far more names than blocks: both blocks still come off and the words stay.
    EXPECT_EQ(StripAttachmentBlocks(block + block + "words", std::vector<std::string>(50000, "x")), "words");
    // A fence followed by 1,048,576 newlines and no end. Searching it once for each of 50,000
    // names would visit about 52 billion bytes. Since the block never closes, the text must come
    // back unchanged.
    const std::string open = "[File: x]\n```\n" + std::string(size_t(1) << 20, '\n');
    EXPECT_EQ(StripAttachmentBlocks(open, std::vector<std::string>(50000, "x")), open);
}

TEST(WindowTitle, CutsAndProject) {
    ChatHistory h;
    h.m_title = "Plan";
    EXPECT_EQ(ConversationWindowTitle(h), "Coralwing"); // no messages
    h.AddUserMessage("hello", "", {});
    EXPECT_EQ(ConversationWindowTitle(h), "Plan - Coralwing");
    h.m_projectId = "p";
    h.m_projectRoot = "/p";
    // 28 characters is the longest project name shown whole. At 29 it is cut to 25 plus "...",
    // which is 28 again.
    h.m_projectName.assign(28, 'n');
    std::string expected = "[" + h.m_projectName + "] Plan - Coralwing";
    EXPECT_EQ(ConversationWindowTitle(h), expected);
    h.m_projectName.assign(29, 'n');
    expected = "[" + h.m_projectName.substr(0, 25) + "...] Plan - Coralwing";
    EXPECT_EQ(ConversationWindowTitle(h), expected);
    // 41 bytes whose byte 38 is inside a two-byte character: cut before it.
    std::string title(36, 't');
    // Bytes 36 and 37 form one character. Keeping 37 bytes would split it, so the cut moves back
    // to 36, and with the dots the result is 39 bytes.
    title.append("\xC3\xA9xyz");
    ASSERT_EQ(title.size(), 41u);
    const std::string cut = CutTitleText(title, 40, 37);
    EXPECT_EQ(cut.size(), 39u);
    EXPECT_EQ(cut.substr(0, 36), title.substr(0, 36));
    EXPECT_EQ(cut.substr(36), "...");
    // The limit is inclusive: exactly 40 bytes stay uncut.
    EXPECT_EQ(CutTitleText(std::string(40, 'a'), 40, 37), std::string(40, 'a'));
}

} // namespace
