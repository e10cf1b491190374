// End to end through the window's own methods: the send road against the stand-in
// OpenAI-compatible server and the stand-in llama-server.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/reply_stall_watch.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"
#include "app/text_utils.h"
#include "support/file_text.h"
#include "connections/endpoint_store.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/log_capture.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/window_fixture.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "models/model_switcher.h"
#include "projects/project_manager.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/image.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

bool PumpUntil(const std::function<bool()>& done, int ms) { return PumpWindowsUntil(done, ms); }
void PumpFor(int ms) { PumpWindowsFor(ms); }
std::string Transcript(MyFrame* frame) { return cw_test::TranscriptText(frame); }

using SendRoadTest = cw_test::WindowTest;

// Follows one plain-chat turn from the composer to the stored conversation and checks three views
// of it: what the transcript shows, what the history keeps and what the request body carried.
TEST_F(SendRoadTest, HelloStreamsMarkdownWithThinkingAndStoresTheStatistics) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // The usage chunk comes after the finish chunk. The counts 42 and 12 checked below are there
    // only if the stream is read on past the finish reason.
    reply.chunks = {cw_test::ChatRoleChunk(),
                    cw_test::ChatReasoningChunk("The user greets me."),
                    cw_test::ChatContentChunk("Hello, **world**!\n\n- one\n- two\n"),
                    cw_test::ChatFinishChunk("stop"),
                    cw_test::ChatUsageChunk(42, 12, 0, false),
                    cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    // No event has been pumped since OnSend(), so the busy state, the swapped buttons and the
    // emptied composer must all be set before OnSend() returns, not when the first reply text
    // comes.
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(frame->GetStopButton()->IsShown());
    EXPECT_FALSE(frame->GetSendButton()->IsShown());
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));

    const std::string shown = Transcript(frame);
    const size_t bubble = shown.find("hello");
    const size_t thinking = shown.find("The user greets me.");
    // Searched without the asterisks: the transcript holds the rendered text, while the history is
    // checked further down for the raw Markdown.
    const size_t answer = shown.find("Hello, world!");
    ASSERT_NE(bubble, std::string::npos) << shown;
    ASSERT_NE(thinking, std::string::npos) << shown;
    ASSERT_NE(answer, std::string::npos) << shown;
    EXPECT_LT(bubble, thinking);
    EXPECT_LT(thinking, answer);
    EXPECT_EQ(shown.find("**"), std::string::npos) << "Markdown is rendered, not shown raw";
    EXPECT_EQ(shown.find("[Session context"), std::string::npos) << "the prefix is for the model only";

    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 2u);
    const std::string user = history->m_messages[0]->getValue<std::string>("content");
    EXPECT_EQ(user.rfind("[Session context: current local date/time is ", 0), 0u) << user;
    // The tail is two line breaks and the five letters of "hello", 7 bytes in all. It pins the
    // typed text to the very end of the stored turn, behind the session prefix.
    EXPECT_EQ(user.substr(user.size() - 7), "\n\nhello");
    EXPECT_NE(history->LastAssistantText().find("Hello, **world**!"), std::string::npos);
    EXPECT_EQ(frame->GetContextStats()->LastReplyStats().promptTokens, 42);
    EXPECT_EQ(frame->GetContextStats()->LastReplyStats().completionTokens, 12);
    EXPECT_EQ(frame->GetContextStats()->TurnStatsRows().size(), 1u);

    // The request carried the plain-chat system prompt and the prefixed user turn.
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string body = server.Requests()[0].body; // Requests() returns a copy
    EXPECT_NE(body.find("\"role\":\"system\""), std::string::npos) << body;
    EXPECT_NE(body.find("Coralwing has persistent in-app reminders."), std::string::npos);
    // The body is JSON, so the two line breaks appear in it as backslash-n pairs. The closing
    // quote right after "hello" shows that nothing follows the typed text.
    EXPECT_NE(body.find("\\n\\nhello\""), std::string::npos);

    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_FALSE(frame->GetStopButton()->IsShown());
}

// A reopened chat shows its reasoning as the reply showed it live, on its own line above
// the answer.
TEST_F(SendRoadTest, AReopenedReplyShowsItsReasoningAsItStreamed) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatReasoningChunk("thinking briefly"),
                    cw_test::ChatContentChunk("Hello, how can I help?"), cw_test::ChatFinishChunk("stop"),
                    cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hi");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    const std::string live = Transcript(frame);
    const size_t reasoning = live.find("thinking briefly");
    ASSERT_NE(reasoning, std::string::npos) << live;
    // Cut at the reasoning and kept to the end, so the later comparison with the reopened chat
    // covers the whole reply but not what stands above it.
    const std::string shownReply = live.substr(reasoning);
    EXPECT_EQ(shownReply.rfind("thinking briefly\nHello, how can I help?", 0), 0u) << live;
    // The history keeps reasoning and answer in one string, with the reasoning between think tags.
    // The transcript shows the same text without the tags, so reopening has to parse them again.
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(),
              "<think>thinking briefly</think>\nHello, how can I help?");

    const std::string path = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(path.empty());
    // Loads the conversation from its file into the same window, so the second transcript comes
    // from what was saved and not from what was streamed.
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    const std::string reopened = Transcript(frame);
    ASSERT_NE(reopened.find("thinking briefly"), std::string::npos) << reopened;
    EXPECT_EQ(reopened.substr(reopened.find("thinking briefly")), shownReply) << reopened;
    // Repaints and lets the window settle, so that the screenshot shows the reopened chat.
    frame->GetChatCtrl()->Update();
    PumpFor(100);
    cw_test::Screenshot("reopened_reasoning");
}

// The conversation's project reaches the plain-chat system prompt; a root outside the
// Projects folder (a copied or edited conversation file) does not.
TEST_F(SendRoadTest, ProjectBlockReachesThePlainChatPrompt) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatContentChunk("ok"), cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Tax Plan", project, error)) << error;
    cw_test::Spit(project.root_path + "/PROJECT.md", "Always cite the form number.\n");
    // The outside folder gets a project.json and a PROJECT.md of its own. It looks like a project
    // in all but its place, so its place is what must keep it out of the prompt.
    const std::string outside = GetUserRoot() + "/Elsewhere";
    std::filesystem::create_directories(outside);
    cw_test::Spit(outside + "/project.json", "{}");
    cw_test::Spit(outside + "/PROJECT.md", "Foreign contract.\n");

    MyFrame* frame = NewFrame();
    // Both rounds use one window and the same project id and name; only the root differs. The
    // history is not cleared between them, so the second request must also be free of the block
    // that the first one carried.
    for (const std::string& root : {project.root_path, outside}) {
        ChatHistory* history = frame->GetChatHistory();
        history->m_projectId = project.id;
        history->m_projectName = project.name;
        history->m_projectRoot = root;
        frame->GetInput()->SetValue("hello");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    }
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The expected text has escaped line breaks because it is matched against the raw JSON body.
    EXPECT_NE(requests[0].body.find("Active project:\\n  Name: Tax Plan\\n"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[0].body.find("Always cite the form number."), std::string::npos);
    EXPECT_NE(requests[0].body.find("User notes (cross-conversation memory"), std::string::npos);
    EXPECT_EQ(requests[1].body.find("Active project:"), std::string::npos) << requests[1].body;
    EXPECT_EQ(requests[1].body.find("Foreign contract."), std::string::npos);
}

// A server that goes silent: after the notice span the transcript says so, once per
// silence, and the request runs on: one that never answers ends by Stop, one that resumes
// ends with its whole reply. A reply that keeps coming brings no notice.
TEST_F(SendRoadTest, ASilentServerIsSaidAndTheRequestRunsOn) {
    const std::string notice = "The server has sent nothing for";
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    cw_test::StandInReply silent;
    silent.neverAnswer = true;
    cw_test::StandInReply pausing;
    pausing.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("before the pause, "),
                      cw_test::ChatContentChunk("after it"), cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    // Chunk 2 is "after it", counting from 0, so the 1500 ms of silence falls between the two
    // pieces of text. That is well over the 400 ms notice span set below, and the reply still has
    // to arrive whole.
    pausing.pausesMs = {{2, 1500}};
    cw_test::StandInReply steady = pausing;
    // Five chunks at 150 ms each take about 750 ms, longer than the 400 ms span, though no single
    // gap reaches it. The span must therefore run from the last data received; counted from the
    // start of the request, it would bring a notice here.
    steady.pausesMs.clear();
    steady.chunkDelayMs = 150; // never silent for long
    const struct {
        const char* name;
        cw_test::StandInReply reply;
        size_t notices;
    } cases[] = {{"never answers", silent, 1}, {"pauses", pausing, 1}, {"steady", steady, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReply(c.reply);
        MyFrame* frame = NewFrame();
        // Set before the send, so that the shorter span holds for this request from its start.
        frame->GetStallWatch()->SetNoticeAfterMsForTesting(400);
        frame->GetInput()->SetValue("are you there?");
        frame->GetSend()->OnSend();
        if (c.reply.neverAnswer) {
            ASSERT_TRUE(PumpUntil([&] { return Transcript(frame).find(notice) != std::string::npos; }, 5000))
                << Transcript(frame);
            // Another 1000 ms of silence is more than two further spans of 400 ms. A notice
            // repeated per span would make the count below exceed 1.
            PumpFor(1000);
            EXPECT_TRUE(frame->IsBusy()) << "the notice ended the request";
            frame->GetSend()->OnStop();
            EXPECT_FALSE(frame->IsBusy());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
            // The two pieces join without a trace of the pause: the notice belongs to the
            // transcript and must not enter the stored reply.
            EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "before the pause, after it");
        }
        EXPECT_EQ(cw_test::CountOf(Transcript(frame), notice), c.notices) << Transcript(frame);
        if (c.notices) {
            EXPECT_NE(Transcript(frame).find("press Stop to end it"), std::string::npos);
        }
    }
}

// A refusal streams in a field of its own beside the content. It has to be shown, stored and
// counted just as an ordinary reply is.
TEST_F(SendRoadTest, RefusalIsShownAsTheReplyAndKeptInTheConversation) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // The first delta has both content and refusal set to null. Null has to count as no text, or
    // the reply would not equal the joined refusal pieces below.
    reply.chunks = {cw_test::ChatDeltaChunk(R"({"role":"assistant","content":null,"refusal":null})"),
                    cw_test::ChatRefusalChunk("I'm sorry, but I can't "),
                    cw_test::ChatRefusalChunk("help with that."),
                    cw_test::ChatFinishChunk("stop"),
                    cw_test::ChatUsageChunk(20, 9, 0, false),
                    cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("do the forbidden thing");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));

    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("I'm sorry, but I can't help with that."), std::string::npos) << shown;
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 2u);
    EXPECT_EQ(history->LastAssistantText(), "I'm sorry, but I can't help with that.");
    // The first piece has 23 bytes with its trailing space and the second has 15, which makes 38.
    // Refusal text counts as reply text in the statistics.
    EXPECT_EQ(frame->GetContextStats()->LastReplyStats().replyBytes, 38);
}

TEST_F(SendRoadTest, FailingServerShowsTheErrorAndKeepsTheUserTurn) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // With status 500 the single chunk serves as the error body. The transcript must show the
    // message from inside it, "boom", and not just say that the request failed.
    reply.status = 500;
    reply.contentType = "application/json";
    reply.chunks = {R"({"error":{"message":"boom"}})"};
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("Error: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("boom"), std::string::npos) << shown;
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 1u) << "the empty reply is dropped, the user turn stays";
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
}

TEST_F(SendRoadTest, RefusedConnectionSaysSoAndDimsTheDot) {
    int port;
    {
        cw_test::OpenAiStandIn gone;
        port = gone.Port();
    }
    ChatTarget target;
    target.base_url = "http://127.0.0.1:" + std::to_string(port);
    target.is_local = false;
    target.model = "gpt-test";
    // Activated directly on the service because there is no running server to pass to UseRemote().
    service->ActivateRemoteTarget("remote:test/gpt-test", target);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("Connection to the model endpoint failed ("), std::string::npos) << shown;
    EXPECT_FALSE(frame->GetStatusDot()->m_ready);
}

// Stop has to act at once, keep the text that came before it and let nothing in after it. All
// three are checked on a reply that is still streaming.
TEST_F(SendRoadTest, StopMidStreamKeepsWhatArrived) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("First part arrived.\n\n")};
    for (int i = 0; i < 50; ++i)
        reply.chunks.push_back(cw_test::ChatContentChunk("more "));
    reply.chunks.push_back(cw_test::SseDone());
    // The 50 small pieces at 100 ms apart keep the stream open for about 5 seconds, so it is still
    // running when the first part has been shown and Stop is pressed.
    reply.chunkIntervalUs = 100000; // 100 ms apart
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(
        PumpUntil([&] { return Transcript(frame).find("First part arrived.") != std::string::npos; }, 10000));
    frame->GetSend()->OnStop();
    // Checked without pumping events: OnStop() itself must free the window and not wait for the
    // worker to finish.
    EXPECT_FALSE(frame->IsBusy());
    const std::string atStop = Transcript(frame);
    EXPECT_NE(atStop.find("Generation stopped by user"), std::string::npos) << atStop;
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 2u);
    // Only the beginning is compared, since a few of the "more " pieces may have arrived before
    // the stop.
    EXPECT_EQ(history->LastAssistantText().rfind("First part arrived.", 0), 0u);
    // Nothing of the stopped request arrives afterwards.
    PumpFor(400);
    // In 400 ms the server would have sent about four more pieces. An unchanged transcript shows
    // that late events of the stopped request are dropped.
    EXPECT_EQ(Transcript(frame), atStop);
    // The stop must reach the network too: the connection has to close well before this wait runs
    // out, not stay open behind an idle window.
    EXPECT_TRUE(server.WaitAllClosed(std::chrono::milliseconds(5000)));
}

// A reply longer than the window shows in a tick, in pieces of every size: the conversation
// keeps it as it streams (the request hands each take over), and ends with it byte for byte,
// shown to its last line and saved.
TEST_F(SendRoadTest, ALongReplyIsKeptWholeAsItStreamsInPiecesOfAnySize) {
    // Over 700,000 bytes of numbered rows. Each row has a two-byte and a three-byte character and
    // from 0 to 59 filler letters, so line ends and multibyte characters fall at shifting offsets
    // and a lost or doubled piece would show.
    std::string text;
    for (int i = 0; text.size() < 700'000; ++i)
        text += "Row " + std::to_string(i) + ": caf\xC3\xA9 \xE2\x82\xAC " + std::string(size_t(i % 60), 'x') + "\n";
    text += "The last line.";
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk()};
    // One round of these sizes is 369,720 bytes, so the text goes out in eleven pieces: one full
    // round, four more sizes, and what is left in place of the next 300,000.
    const size_t sizes[] = {1, 70, 4096, 65536, 300'000, 17};
    for (size_t at = 0, k = 0; at < text.size(); ++k) {
        // The last piece is cut to what remains. A cut inside a character then moves right past
        // its continuation bytes, those of the form 10xxxxxx, so that every chunk is valid UTF-8.
        // For example, a one-byte piece that starts at the accented e, C3 A9, grows to two bytes.
        size_t n = std::min(sizes[k % std::size(sizes)], text.size() - at);
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
        reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, n)));
        at += n;
    }
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::SseDone());
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 60000));
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 2u);
    // Compared as a boolean, so a failure prints the two sizes and not 700,000 bytes twice.
    EXPECT_TRUE(history->LastAssistantText() == text) << history->LastAssistantText().size() << " of " << text.size();
    EXPECT_NE(Transcript(frame).find("The last line."), std::string::npos);
    ASSERT_FALSE(history->m_filePath.empty());
    // The end of the busy state does not promise that the file is written, so the last line is
    // waited for on disk.
    ASSERT_TRUE(PumpUntil([&] { return cw_test::Slurp(history->m_filePath).find("The last line.") != std::string::npos; }, 10000));
}

// A reply of blanks only is said in the log and kept as it streamed; one with words is not said.
TEST_F(SendRoadTest, ABlankReplyIsSaidInTheLogAndKeptAsItStreamed) {
    // The second text is the control: it shows that the log line depends on the reply being blank
    // and is not written for every reply.
    for (const std::string text : {" \n\t ", "words"}) {
        SCOPED_TRACE(text);
        cw_test::OpenAiStandIn server;
        cw_test::StandInReply reply;
        reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(text), cw_test::ChatFinishChunk("stop"),
                        cw_test::SseDone()};
        server.SetReply(reply);
        UseRemote(server);
        cw_test::LogCapture log;
        app.logger = log.Logger();
        MyFrame* frame = NewFrame();
        frame->GetInput()->SetValue("hello");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
        // The blank reply has to come back byte for byte, so it may be neither trimmed nor dropped
        // as empty.
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), text);
        EXPECT_EQ(log.Has("Assistant complete event arrived empty"), text != "words");
    }
}

TEST_F(SendRoadTest, AttachedTextFileGoesToTheModelAsABlockAndTheChipGoes) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // There is no finish chunk here; the end mark alone has to complete the reply.
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("ok"), cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);

    MyFrame* frame = NewFrame();
    const std::string home = std::getenv("HOME");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is attached.
    std::ofstream(home + "/notes.txt") << "the secret ingredient is basil";
    EXPECT_FALSE(frame->GetChipPanel()->IsShown());
    EXPECT_TRUE(frame->GetAttachmentController()->AttachTextFile(home + "/notes.txt"));
    // A file that cannot be read is refused and leaves no entry behind: the list still has one
    // file after two attempts.
    EXPECT_FALSE(frame->GetAttachmentController()->AttachTextFile(home + "/missing.txt"));
    ASSERT_EQ(frame->GetAttachments()->entries.size(), 1u);
    EXPECT_TRUE(frame->GetChipPanel()->IsShown());
    EXPECT_EQ(frame->GetChipPanel()->GetChildren().GetCount(), 1u);

    frame->GetInput()->SetValue("what is it?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000)) << Transcript(frame);
    ASSERT_EQ(server.Requests().size(), 1u);
    Poco::JSON::Object::Ptr body =
        Poco::JSON::Parser().parse(server.Requests()[0].body).extract<Poco::JSON::Object::Ptr>();
    Poco::JSON::Array::Ptr messages = body->getArray("messages");
    // The newest turn is the last message of the request. It is parsed out of the JSON so that its
    // content can be compared with real line breaks.
    const std::string content =
        messages->getObject(messages->size() - 1)->getValue<std::string>("content");
    // The order within the turn is the session prefix, the file in a fenced block under its name,
    // then the typed text. Only the end is compared exactly, because the prefix holds the current
    // time.
    const std::string block = "\n\n[File: notes.txt]\n```\nthe secret ingredient is basil\n```\n\nwhat is it?";
    EXPECT_EQ(content.rfind("[Session context: ", 0), 0u) << content;
    ASSERT_GE(content.size(), block.size());
    EXPECT_EQ(content.substr(content.size() - block.size()), block) << content;

    // The bubble names the file; the stored turn lists it; the chips are gone.
    EXPECT_NE(Transcript(frame).find("[notes.txt] what is it?"), std::string::npos) << Transcript(frame);
    EXPECT_EQ(Transcript(frame).find("basil"), std::string::npos) << "the file's text is for the model";
    // The history lists the file by name apart from the message text.
    Poco::JSON::Array::Ptr stored = frame->GetChatHistory()->m_messages[0]->getArray("attachments");
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->getObject(0)->getValue<std::string>("filename"), "notes.txt");
    EXPECT_TRUE(frame->GetAttachments()->entries.empty());
    EXPECT_FALSE(frame->GetChipPanel()->IsShown());
}

TEST_F(SendRoadTest, AttachedImageIsStoredBesideTheConversationAndSentAsADataUrl) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("a red square"), cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);

    // wxImage can write a PNG only once its handler is registered, so this has to come before
    // SaveFile().
    wxInitAllImageHandlers();
    const std::string picture = std::string(std::getenv("HOME")) + "/pic.png";
    wxImage image(2, 2);
    image.SetRGB(wxRect(0, 0, 2, 2), 255, 0, 0);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
    // Encoded from the file on disk, so both the data URL and the stored copy are compared with
    // the same original bytes.
    const std::string base64 = ReadFileAsBase64(picture);
    ASSERT_FALSE(base64.empty());

    MyFrame* frame = NewFrame();
    ASSERT_TRUE(frame->GetAttachmentController()->AttachImageFile(picture));
    frame->GetInput()->SetValue("what colour?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000)) << Transcript(frame);

    ASSERT_EQ(server.Requests().size(), 1u);
    Poco::JSON::Object::Ptr body =
        Poco::JSON::Parser().parse(server.Requests()[0].body).extract<Poco::JSON::Object::Ptr>();
    Poco::JSON::Array::Ptr messages = body->getArray("messages");
    // With an image the content is an array of parts and no longer a string. A plain string would
    // give a null array here and stop the test with the start of the body shown.
    Poco::JSON::Array::Ptr parts = messages->getObject(messages->size() - 1)->getArray("content");
    ASSERT_TRUE(parts) << server.Requests()[0].body.substr(0, 2000);
    std::string url, text;
    // Gathers the image address and all text parts, so the test does not depend on how many parts
    // there are or in which order they come.
    for (size_t i = 0; i < parts->size(); ++i) {
        Poco::JSON::Object::Ptr part = parts->getObject(i);
        if (part->getValue<std::string>("type") == "image_url")
            url = part->getObject("image_url")->getValue<std::string>("url");
        else if (part->has("text"))
            text += part->getValue<std::string>("text");
    }
    EXPECT_EQ(url, "data:image/png;base64," + base64);
    EXPECT_NE(text.find("what colour?"), std::string::npos) << text;

    // The stored turn names the copy in the conversation's folder, which holds the same bytes.
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_FALSE(history->m_filePath.empty());
    Poco::JSON::Array::Ptr stored = history->m_messages[0]->getArray("attachments");
    ASSERT_TRUE(stored && stored->size() == 1);
    // The path is relative to the conversation's folder, so it has to be resolved against that
    // folder before the copy can be read.
    const std::string relative = stored->getObject(0)->getValue<std::string>("storage_path");
    EXPECT_EQ(relative, "attachments/0_pic.png");
    EXPECT_EQ(ReadFileAsBase64(ResolveConversationFolder(history->m_filePath) + "/" + relative), base64);
    EXPECT_NE(Transcript(frame).find("[pic.png] what colour?"), std::string::npos) << Transcript(frame);
}

TEST_F(SendRoadTest, ElidedToolTextsAreSpooledIntoTheWorkingFolder) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("ok"), cw_test::SseDone()};
    server.SetReply(reply);
    // The second argument gives the endpoint the small context that forces old tool texts out of
    // the request.
    UseRemote(server, 4096);

    // Earlier tool traffic far over a 4096-token context.
    MyFrame* frame = NewFrame();
    ChatHistory* history = frame->GetChatHistory();
    history->AddUserMessage("go", "", {});
    // Six results of 5,000 letters make more than 30,000 characters. Each uses its own letter, A
    // to F, so the spooled file can be matched to the one result it came from.
    for (int i = 0; i < 6; ++i) {
        history->AddAssistantMessage("", "gpt-test");
        history->AddToolResult("", FormatToolResultText("powershell", "/powershell step " + std::to_string(i),
                                                        std::string(5000, char('A' + i)), "", {"exit 0"}, "", {}),
                               {});
    }
    frame->GetInput()->SetValue("and now?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000)) << Transcript(frame);
    ASSERT_EQ(server.Requests().size(), 1u);

    const std::string body = server.Requests()[0].body; // Requests() returns a copy
    const std::string marker = "saved as a variable at ";
    const size_t at = body.find(marker);
    ASSERT_NE(at, std::string::npos) << body.substr(0, 3000);
    // "Vars/elided_" has 12 characters, the hex name 16 and ".txt" 4, so 32 characters after the
    // marker are the whole relative path. The two checks below confirm that the cut is right at
    // both ends.
    const std::string relative = body.substr(at + marker.size(), 12 + 16 + 4); // Vars/elided_<16 hex>.txt
    EXPECT_EQ(relative.rfind("Vars/elided_", 0), 0u) << relative;
    EXPECT_EQ(relative.substr(relative.size() - 4), ".txt") << relative;
    const std::string workspace = JoinPath(ResolveConversationFolder(history->m_filePath), "Workspace");
    // The send has set the tool working folder of the conversation, and the path in the marker is
    // relative to it. A tool that runs there can open the file by the name the model was given.
    EXPECT_EQ(history->m_toolCwd, workspace);
    EXPECT_TRUE(cw_test::Slurp(workspace + "/" + relative) ==
                FormatToolResultText("powershell", "/powershell step 0", std::string(5000, 'A'), "", {"exit 0"}, "",
                                     {}))
        << "the oldest result is spooled whole under the name its marker gives";
}

TEST_F(SendRoadTest, UnmatchedSavedModelRefusesAndKeepsTheDraft) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // Puts the window in the state of a reopened chat whose model fits no single connection. The
    // send must stop before it changes anything: no turn is stored, no request goes out and the
    // draft stays.
    frame->GetModelSwitcher()->MarkSavedModelUnmatched("vanished-model");
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_NE(Transcript(frame).find("This conversation was saved with \"vanished-model\", which can't be matched "
                                     "to a single AI connection."),
              std::string::npos)
        << Transcript(frame);
    EXPECT_EQ(frame->GetInput()->GetValue(), "hello");
    EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SendRoadTest, EmptyComposerDoesNothing) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // Compared with this copy and not with an empty string, so the test does not depend on what a
    // new window shows.
    const std::string before = Transcript(frame);
    frame->GetInput()->SetValue(" \n\t");
    frame->GetSend()->OnSend();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(Transcript(frame), before);
    EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty());
}

TEST_F(SendRoadTest, MessageSentWhileTheLocalModelLoadsWaitsForTheServer) {
    cw_test::FakeLlamaControl fake;
    fake.Set("load_ms", "800");
    fake.Set("reply", "Hello from the **local** model.");
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    // The smallest file that serves as a model here: one metadata value and 32 zero bytes. The
    // fake server supplies the replies.
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    service->GetServer()->SetStopGraceMs(3000);

    MyFrame* frame = NewFrame();
    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    ASSERT_TRUE(service->RequestLocalModel(model, options));
    // 50 ms is far less than the 800 ms the fake needs to load, so the message below is sent in
    // the middle of loading.
    PumpFor(50);
    ASSERT_FALSE(service->IsReady());

    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    EXPECT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Queued");
    EXPECT_FALSE(frame->GetSendButton()->IsEnabled());
    EXPECT_EQ(frame->GetInput()->GetValue(), "hello") << "the text waits in the composer";
    EXPECT_NE(Transcript(frame).find("Loading tiny-q4_k_m"), std::string::npos) << Transcript(frame);

    // A second Send while loading only says so.
    frame->GetSend()->OnSend();
    EXPECT_NE(Transcript(frame).find("Model is still loading"), std::string::npos);

    // Not being busy is no sufficient sign, as it may hold before the queued message goes out. The
    // user turn and the reply must both be in the history as well.
    ASSERT_TRUE(
        PumpUntil([&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 30000))
        << Transcript(frame);
    EXPECT_FALSE(frame->GetLocalModel()->IsPromptQueued());
    // Zero means that the probe has not reported yet. Its result may come after the reply, so it
    // gets a wait of its own.
    EXPECT_TRUE(PumpUntil([&] { return frame->GetLocalModel()->ToolProtocol() != 0; }, 30000))
        << "the probe follows the plain chat's request";
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
    const std::string shown = Transcript(frame);
    EXPECT_NE(shown.find("Hello from the local model."), std::string::npos) << shown;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Hello from the **local** model.");
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
    ASSERT_FALSE(fake.Requests("/v1/chat/completions").empty());
}

// A message queued during the first load, in a plain chat and in an agent chat, with a probe
// slow to report. The plain chat's request needs no tool protocol: it goes out at "ready" and
// the probe follows it. The agent chat's request waits for the protocol and carries the tools.
// Each request is told from the probe's own smoke request by its tool_choice.
struct QueuedAtFirstLoad {
    std::vector<std::string> order; // "smoke" (the probe's request), "chat" (the user's), as they came
    std::string chatBody;
    // Tool protocol at the moment the reply was complete: -1 if never read, 0 if the probe had not
    // reported by then.
    int protocolAtReply = -1;
    bool timedOut = false;
};

class QueuedAtFirstLoadTest : public cw_test::WindowTest {
protected:
    QueuedAtFirstLoad Run(bool agent);
};

// Queues one message during a model load and reports in which order the requests reached the
// server. The two tests differ only in the mode, so a difference in their order comes from the
// agent switch.
QueuedAtFirstLoad QueuedAtFirstLoadTest::Run(bool agent) {
    QueuedAtFirstLoad out;
    cw_test::FakeLlamaControl fake;
    fake.Set("load_ms", "800");
    // The model is loaded after 800 ms but the probe is held up for 3000 ms. The gap gives the
    // plain chat's request time to overtake it.
    fake.Set("props_delay_ms", "3000");
    fake.Set("native_tools", "0"); // a reply with tools answers in words
    fake.Set("reply", "Hello from the local model.");
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    service->GetServer()->SetStopGraceMs(3000);
    cw_test::LogCapture log;
    app.logger = log.Logger();
    MyFrame* frame = NewFrame();
    // The toggle flips the current mode, so it is pressed only when the window does not already
    // have the wanted one.
    if (frame->AgentMode() != agent)
        frame->GetComposer()->OnAgentToggle();
    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    // EXPECT rather than ASSERT throughout, because GoogleTest's ASSERT macros return without a
    // value and cannot be used in a function that returns one.
    EXPECT_TRUE(service->RequestLocalModel(model, options));
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    EXPECT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    EXPECT_TRUE(
        PumpUntil([&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 30000))
        << Transcript(frame);
    // Has to be read before the next wait, which pumps events until the probe has reported and
    // would make the value nonzero in both modes.
    out.protocolAtReply = frame->GetLocalModel()->ToolProtocol();
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Hello from the local model.");
    // The probe's verdict comes in the end all the same.
    EXPECT_TRUE(PumpUntil([&] { return frame->GetLocalModel()->ToolProtocol() != 0; }, 30000));
    // The requests are walked in the order the fake lists them, and other paths are skipped. The
    // body of the user's request is kept, so the caller can look for tools in it.
    for (const cw_test::FakeLlamaRequest& r : fake.Requests()) {
        if (r.path != "/v1/chat/completions")
            continue;
        const bool smoke = r.body.find("\"tool_choice\":\"required\"") != std::string::npos;
        out.order.push_back(smoke ? "smoke" : "chat");
        if (!smoke)
            out.chatBody = r.body;
    }
    // Tells a wait that ended with a verdict from one that was given up, since the user's request
    // could go out after either.
    out.timedOut = log.Has("did not report in time");
    return out;
}

TEST_F(QueuedAtFirstLoadTest, APlainChatsMessageGoesAtReady) {
    const QueuedAtFirstLoad run = Run(false);
    // The user's request comes first although the probe was still open, and it names no tools, so
    // it had nothing to wait for.
    EXPECT_EQ(run.order, (std::vector<std::string>{"chat", "smoke"}));
    EXPECT_EQ(run.protocolAtReply, 0) << "the reply came before the probe's verdict";
    EXPECT_EQ(run.chatBody.find("\"tools\""), std::string::npos);
    EXPECT_FALSE(run.timedOut);
}

TEST_F(QueuedAtFirstLoadTest, AnAgentChatsMessageWaitsForTheProtocol) {
    const QueuedAtFirstLoad run = Run(true);
    EXPECT_EQ(run.order, (std::vector<std::string>{"smoke", "chat"}));
    // Nonzero when the reply ended, and with no timeout logged, so the message waited for a real
    // verdict of the probe.
    EXPECT_NE(run.protocolAtReply, 0);
    EXPECT_FALSE(run.timedOut);
}

TEST_F(SendRoadTest, LocalLoadFailureClearsTheQueuedMessage) {
    cw_test::FakeLlamaControl fake;
    // The fake server exits during the load, so the model never becomes ready.
    fake.Set("exit_early", "1");
    fake.Set("exit_message", "error: unable to load model");
    const std::string model = GetDefaultModelsFolder() + "/broken-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    // Only configured, not requested. The load starts with the send itself, unlike in the tests
    // above that call RequestLocalModel() first.
    app.model = model;

    MyFrame* frame = NewFrame();
    service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend(); // nothing loaded yet: the configured model is loaded for this message
    EXPECT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    // The failure has to clear the queue by itself; a flag left set would keep the Send button at
    // "Queued".
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetLocalModel()->IsPromptQueued(); }, 30000));
    const std::string shown = Transcript(frame);
    EXPECT_NE(
        shown.find("Your queued message was not sent because the model failed to load. It is still in the "
                   "input box."),
        std::string::npos)
        << shown;
    // The text was never taken out of the composer while it was queued, so after the failure the
    // user can send it again.
    EXPECT_EQ(frame->GetInput()->GetValue(), "hello");
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
}

} // namespace
