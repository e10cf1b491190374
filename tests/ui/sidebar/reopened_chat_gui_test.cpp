// A chat reopened in the real window looks as it did live: the user's bubble with its
// words and one name per attachment (never the blocks the model read), a title from the
// user's words, and tool cards with their live titles, icons and chips. Through the real
// send road and agent loop against the scripted stand-in model.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/new_chat_controller.h"

#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "mainwindow/send_road_logic.h"
#include "support/file_text.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "tools/web/raw_http_server.h"
#include "tools/web/web_fetch_guard.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Answer;
using cw_test::Calls;
using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

class ReopenedChatTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
    }
    MyFrame* ShownFrame() {
        MyFrame* frame = NewFrame();
        if (!frame->GetSidebar()->m_root->IsShown())
            frame->OnSidebarToggle();
        return frame;
    }
    // Opens path in frame from a fresh chat, as a click on its row would.
    static void Reopen(MyFrame* frame, const std::string& path) {
        frame->GetNewChat()->OnNewChat();
        ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    }
    // Waits until the turn is over and its conversation is on disk.
    static std::string Finish(MyFrame* frame) {
        EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000)) << TranscriptText(frame);
        EXPECT_TRUE(
            frame->GetConversations()->SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}));
        return frame->GetChatHistory()->m_filePath;
    }
};

TEST_F(ReopenedChatTest, AttachmentsShowTheLiveBubbleAndTitleAfterReopenAndRestart) {
    script = {Answer("Here is the summary.")};
    MyFrame* frame = ShownFrame();
    const fs::path drops = fs::path(cw_test::CurrentHome()) / "drops";
    fs::create_directories(drops);
    wxArrayString files;
    for (const char* name : {"data.csv", "paper.pdf", "book.xlsx"}) {
        cw_test::Spit((drops / name).string(), "a,b\n1,2\n");
        files.Add(wxString::FromUTF8((drops / name).string()));
    }
    ASSERT_TRUE(frame->GetAttachmentController()->OnFilesDropped(files));
    std::string pasted;
    for (int i = 0; i < 1000; ++i)
        pasted += "pasted line " + std::to_string(i) + "\n\n";
    ASSERT_TRUE(frame->GetAttachmentController()->AttachPastedText(pasted));
    const std::vector<std::string> names = frame->GetAttachments()->DisplayNames();
    ASSERT_EQ(names.size(), 4u);
    SendFrom(frame, "Summarise every attached file");
    const std::string path = Finish(frame);
    ASSERT_FALSE(path.empty());

    // The model read the blocks; the user saw the names and the words.
    const std::string body = server.Requests().at(0).body;
    for (const char* block : {"Safe csv_inspect tool argument", "[Attached PDF: paper.pdf]",
                              "[Attached spreadsheet: book.xlsx]", "[LARGE OUTPUT -> stored as variable]"})
        EXPECT_TRUE(Contains(body, block)) << block;
    const std::string bubble = BuildUserBubbleText("Summarise every attached file", names);
    ASSERT_TRUE(Contains(TranscriptText(frame), "YOU\n" + bubble + "\n")) << TranscriptText(frame);
    const std::string title = "Summarise every attached file - Coralwing";
    EXPECT_EQ(frame->GetTitle().utf8_string(), title);

    const auto looksLive = [&](MyFrame* shown, const char* when) {
        const std::string text = TranscriptText(shown);
        EXPECT_TRUE(Contains(text, "YOU\n" + bubble + "\n")) << when << "\n" << text;
        for (const char* hidden : {"Safe csv_inspect", "Do not claim", "[LARGE OUTPUT", "pasted line 0",
                                   "[Session context:"})
            EXPECT_FALSE(Contains(text, hidden)) << when << ": " << hidden;
        EXPECT_EQ(shown->GetTitle().utf8_string(), title) << when;
        EXPECT_TRUE(PumpWindowsUntil(
            [&] {
                const SidebarRow* row = shown->GetSidebar()->Model().FindRow(path);
                return row && row->title == "Summarise every attached file";
            },
            2000))
            << when;
    };
    Reopen(frame, path);
    looksLive(frame, "reopened");

    // A restart: the window goes, a new one lists the chat and opens it from the file.
    frame->Close(true);
    frames.clear();
    cw_test::PumpWindowsFor(50);
    MyFrame* again = ShownFrame();
    ASSERT_TRUE(again->GetConversations()->LoadConversation(path));
    looksLive(again, "restarted");
}

StandInReply Call(const std::string& id, const std::string& tool, const std::string& args) {
    std::string arguments = "{\"args\":";
    cw_json::AppendJsonString(arguments, args);
    return Calls(id, tool, arguments + "}");
}

// The header line of a tool card that begins with prefix ("icon title"); "" when none.
std::string CardHeader(const std::string& transcript, const std::string& prefix) {
    size_t at = 0;
    while ((at = transcript.find(prefix, at)) != std::string::npos) {
        if (at == 0 || transcript[at - 1] == '\n') {
            const size_t end = transcript.find('\n', at);
            return transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        ++at;
    }
    return {};
}

TEST_F(ReopenedChatTest, ToolCardsComeBackWithTheirLiveTitlesIconsAndChips) {
    auto web = std::make_unique<cw_test::RawHttpServer>(
        [](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
            cw_test::SendAll(socket, cw_test::HttpAnswer(200, "text/html; charset=utf-8",
                                                         "<html><head><title>T</title></head><body><p>Tides "
                                                         "at noon.</p></body></html>"));
        });
    cw_webfetch_testing::SetExemptLoopbackPort(static_cast<uint16_t>(web->Port()));
    script = {
        Calls("c_script", "python_create_script", R"({"filename":"tally.py","content":"print(1)\n"})"),
        Call("c_py", "py", "x = 41\nprint(x + 1)"),
        Call("c_web", "web_fetch_url", web->BaseUrl() + "/tides"),
        Call("c_note", "notes_append", "Tide table: harbour"),
        Call("c_remind", "reminder_create", "at 2030-06-02 09:15\nCheck the tides"),
        Answer("All done."),
    };
    MyFrame* frame = ShownFrame();
    frame->GetChatHistory()->m_trustAllTools = true; // no approval cards in between
    SendFrom(frame, "do the five things");
    const std::string path = Finish(frame);
    ASSERT_EQ(server.Requests().size(), 6u) << TranscriptText(frame);
    const std::string live = TranscriptText(frame);

    const std::string snake = "\xF0\x9F\x90\x8D ";
    const std::vector<std::string> prefixes = {
        snake + "Python Script", snake + "Python Session", "\xF0\x9F\x8C\x90 Web Page Inspect",
        "\xF0\x9F\x93\x92 Notes", "\xE2\x8F\xB0 Reminder"};
    std::vector<std::string> headers;
    for (const std::string& prefix : prefixes) {
        headers.push_back(CardHeader(live, prefix));
        EXPECT_FALSE(headers.back().empty()) << prefix << "\n" << live;
    }
    // The reminder's due time is one chip, commas and all.
    EXPECT_TRUE(Contains(headers.back(), "\xC2\xB7  Sunday, June 02, 2030 at 09:15 AM")) << headers.back();

    Reopen(frame, path);
    const std::string reopened = TranscriptText(frame);
    for (const std::string& header : headers)
        EXPECT_TRUE(Contains(reopened, "\n" + header + "\n")) << header << "\n" << reopened;
    for (const char* renamed : {"Python_create_script", "Web_fetch_url", "Notes_append", "\xF0\x9F\x9B\xA0 Py "})
        EXPECT_FALSE(Contains(reopened, renamed)) << renamed;
    cw_webfetch_testing::SetExemptLoopbackPort(0);
}

} // namespace
