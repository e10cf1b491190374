// Saving the conversation from the real window: the user's message before the request goes
// out, a streaming reply every few seconds (a kill loses only its tail), a failed save said
// in the window until a save succeeds, no alarm for a chat already saved in full, and the
// drains of a save, Stop and a close that hand a multi-megabyte backlog to the file without
// laying it out.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "app/atomic_file.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_ids.h"
#include "sidebar/conversation_autosave.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/openai_standin.h"
#include "support/stderr_capture.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/sidebar/conversation_controller.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cw_test::TranscriptText;

// Base64-like text on one line: every step of it differs from the one before.
std::string VariedLine(size_t bytes, uint32_t seed) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(bytes, ' ');
    for (char& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = kAlphabet[(seed >> 24) & 63];
    }
    return text;
}

// Words without a line break, made as they go.
std::string Words(size_t index) {
    static const char* const kWords[] = {"harbour", "lantern", "quiet",  "orbit",   "meadow", "copper",
                                         "signal",  "drift",   "falcon", "granite", "hollow", "ember"};
    std::string out;
    uint32_t seed = static_cast<uint32_t>(index) * 2654435761u + 17u;
    while (out.size() < 4000) {
        seed = seed * 1664525u + 1013904223u;
        out += kWords[(seed >> 20) % 12];
        out += ' ';
    }
    return out;
}

std::string LastRole(const ChatHistory& history) {
    return history.m_messages.empty() ? std::string()
                                      : history.m_messages.back()->getValue<std::string>("role");
}

bool LoadFile(const std::string& path, ChatHistory& history) {
    std::vector<std::string> models;
    return history.LoadFromFile(path, models);
}

// The one conversation file in the conversations folder ("" when there is none).
std::string OnlyConversationFile() {
    std::string found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(GetConversationsDir(), ec))
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            found = entry.path().string();
    return found;
}

cw_test::StandInReply Reply(const std::string& text) {
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(text),
                    cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    return reply;
}

// Fails every conversation write while it lives.
struct WriteFailure {
    explicit WriteFailure(int error) { SetConversationWriteFailureForTesting(error); }
    ~WriteFailure() { SetConversationWriteFailureForTesting(0); }
};

class ConversationSavingTest : public cw_test::WindowTest {
protected:
    bool SendAndWait(MyFrame* frame, const std::string& text) {
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        return cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000);
    }
    // Until the background saves asked for so far have reported back.
    void SettleSaves(MyFrame* frame) {
        frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
        cw_test::PumpWindowsFor(50);
    }
};

TEST_F(ConversationSavingTest, TheMessageIsOnDiskBeforeTheReplyAndReopensAsSuchForTheNextSend) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply silent;
    silent.neverAnswer = true;
    server.SetReply(silent);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("what the crash must not take");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(frame->IsBusy());
    frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
    const std::string path = frame->GetChatHistory()->m_filePath;
    ChatHistory onDisk;
    ASSERT_TRUE(LoadFile(path, onDisk)) << "nothing saved while the request is out";
    EXPECT_EQ(onDisk.m_messages.size(), 1u);
    EXPECT_EQ(LastRole(onDisk), "user");
    EXPECT_NE(cw_test::Slurp(path).find("what the crash must not take"), std::string::npos);
    frame->GetSend()->OnStop();
    frame->GetNewChat()->OnNewChat(); // the file is free for another window

    // Reopened, the chat ends in the message without a reply, and the next send is answered
    // with both messages in its request.
    server.SetReply(Reply("an answer at last"));
    MyFrame* other = NewFrame();
    ASSERT_TRUE(other->GetConversations()->LoadConversation(path));
    EXPECT_EQ(LastRole(*other->GetChatHistory()), "user");
    EXPECT_NE(TranscriptText(other).find("what the crash must not take"), std::string::npos);
    ASSERT_TRUE(SendAndWait(other, "are you there?"));
    EXPECT_EQ(other->GetChatHistory()->LastAssistantText(), "an answer at last");
    const std::string body = server.Requests().back().body;
    EXPECT_NE(body.find("what the crash must not take"), std::string::npos);
    EXPECT_NE(body.find("are you there?"), std::string::npos);
}

// The program killed while a long reply streams keeps the message and the reply so far.
TEST(ReplyKill, AKillDuringAStreamedReplyLeavesTheMessageAndPartOfTheReplyOnDisk) {
    EnsureAppFolders();
    cw_test::OpenAiStandIn server;
    std::mutex sentMutex;
    std::string sent; // what the stand-in handed to the socket, in order
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    reply.chunkDelayMs = 10;
    reply.moreChunks = [&, index = size_t(0)](std::string& chunk) mutable {
        if (index == 100000)
            return false;
        const std::string words = Words(index++);
        {
            std::lock_guard<std::mutex> lock(sentMutex);
            sent += words;
        }
        chunk = cw_test::ChatContentChunk(words);
        return true;
    };
    server.SetReply(reply);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string helper = CW_REPLY_KILL_HELPER;
        const std::string url = server.BaseUrl();
        execl(helper.c_str(), helper.c_str(), url.c_str(), "300", "a message worth keeping", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(out[0]);
    ASSERT_EQ(said, "sent");
    // About two seconds of streaming: several of the reply's saves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.ChunkTimes().size() < 150 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(server.ChunkTimes().size(), 150u);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string path = OnlyConversationFile();
    ASSERT_FALSE(path.empty()) << "the conversations folder is empty";
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    ASSERT_EQ(saved.m_messages.size(), 2u);
    EXPECT_NE(saved.m_messages.front()->getValue<std::string>("content").find("a message worth keeping"),
              std::string::npos);
    const std::string partial = saved.LastAssistantText();
    std::lock_guard<std::mutex> lock(sentMutex);
    EXPECT_GT(partial.size(), 40000u) << "only " << partial.size() << " of " << sent.size() << " bytes kept";
    EXPECT_EQ(sent.compare(0, partial.size(), partial), 0) << "the saved reply is what streamed";
}

// The program killed while the agent's follow-up request is out: the tool call the model
// made and the result it was sent are on disk, not only the user's message.
TEST(ReplyKill, AKillAfterAToolStepLeavesTheCallAndItsResultOnDisk) {
    EnsureAppFolders();
    cw_test::OpenAiStandIn server;
    std::atomic<int> requests{0};
    server.SetHandler([&](const cw_test::StandInRequest&) {
        cw_test::StandInReply reply;
        if (requests++ == 0) {
            reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatToolCallChunk(0, "call_ls", "ls", "{}"),
                            cw_test::ChatFinishChunk("tool_calls"), cw_test::SseDone()};
        } else {
            reply.neverAnswer = true; // the follow-up waits until the kill
        }
        return reply;
    });

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string helper = CW_REPLY_KILL_HELPER;
        const std::string url = server.BaseUrl();
        execl(helper.c_str(), helper.c_str(), url.c_str(), "300", "list what is here", "agent", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(out[0]);
    ASSERT_EQ(said, "sent");
    ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(20))) << "no follow-up request";
    // The save before the request is a background one: give it the moment it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string path = OnlyConversationFile();
    ASSERT_FALSE(path.empty()) << "the conversations folder is empty";
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    ASSERT_EQ(saved.m_messages.size(), 3u) << cw_test::Slurp(path);
    EXPECT_NE(saved.m_messages[0]->getValue<std::string>("content").find("list what is here"),
              std::string::npos);
    EXPECT_TRUE(saved.m_messages[1]->has("tool_calls")) << cw_test::Slurp(path);
    EXPECT_NE(cw_test::Slurp(path).find("call_ls"), std::string::npos);
    // The result, under the call's id.
    EXPECT_EQ(saved.m_messages[2]->optValue<std::string>("tool_call_id", ""), "call_ls") << cw_test::Slurp(path);
    EXPECT_FALSE(saved.m_messages[2]->optValue<std::string>("content", "").empty());
}

TEST_F(ConversationSavingTest, AFailedSaveIsSaidWithItsReasonUntilASaveSucceeds) {
    const struct {
        int error;
        const char* reason;
    } cases[] = {{ENOSPC, "the disk is full"}, {EACCES, "the folder is not writable"}};
    cw_test::OpenAiStandIn server;
    server.SetReply(Reply("noted"));
    UseRemote(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        MyFrame* frame = NewFrame();
        const std::string notice = std::string("could not be saved: ") + c.reason;
        {
            WriteFailure failure(c.error);
            ASSERT_TRUE(SendAndWait(frame, "first"));
            SettleSaves(frame);
            EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), notice), 1u) << TranscriptText(frame);
            EXPECT_NE(frame->GetTitle().utf8_string().find("(not saved)"), std::string::npos)
                << frame->GetTitle().utf8_string();
            ASSERT_TRUE(SendAndWait(frame, "second"));
            SettleSaves(frame);
            EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), notice), 1u) << "said once";
            EXPECT_NE(frame->GetTitle().utf8_string().find("(not saved)"), std::string::npos);
        }
        ASSERT_TRUE(SendAndWait(frame, "third"));
        SettleSaves(frame);
        EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), "saved again"), 1u) << TranscriptText(frame);
        EXPECT_EQ(frame->GetTitle().utf8_string().find("(not saved)"), std::string::npos);
        ASSERT_TRUE(SendAndWait(frame, "fourth"));
        SettleSaves(frame);
        EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), "saved again"), 1u) << "said once";
        ChatHistory saved;
        ASSERT_TRUE(LoadFile(frame->GetChatHistory()->m_filePath, saved));
        EXPECT_EQ(saved.m_messages.size(), 8u);
    }
}

// The disk fills while a plain reply streams and frees again with nobody touching the window:
// the failure is said in the transcript as for an agent turn, the save is tried again a few
// seconds apart, and the whole reply reaches the disk without another message.
TEST_F(ConversationSavingTest, AFailedSaveMidReplyIsSaidAndRetriedUntilSpaceComesBack) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk()};
    reply.chunkDelayMs = 20;
    reply.moreChunks = [n = 0](std::string& chunk) mutable {
        if (++n > 60)
            return false; // the last part is "part60 "
        // Markdown the renderer lays out again as it goes: a heading, a list, a code block.
        const std::string text = n % 20 == 1 ? "\n\n## Part " + std::to_string(n) + "\n\n"
                                 : n % 20 == 7 ? "\n\n- item **" + std::to_string(n) + "**\n- more\n\n"
                                 : n % 20 == 13 ? "\n\n```\ncode " + std::to_string(n) + "\n```\n\n"
                                                : "part" + std::to_string(n) + " ";
        chunk = cw_test::ChatContentChunk(text);
        return true;
    };
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetReplyStream()->SetStreamSaveIntervalForTesting(150); // saves while it streams
    frame->GetInput()->SetValue("keep all of it");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return server.ChunkTimes().size() > 10; }, 20000));
    const std::string path = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(path.empty());
    {
        WriteFailure failure(ENOSPC);
        ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000));
        SettleSaves(frame);
        EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), "could not be saved: the disk is full"), 1u)
            << TranscriptText(frame);
        // Tried again meanwhile, and still said once.
        cw_test::PumpWindowsFor(ConversationSaver::kFirstRetry.count() + 1500);
        EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), "could not be saved: the disk is full"), 1u);
        EXPECT_EQ(cw_test::Slurp(path).find("part60"), std::string::npos);
    }
    // Space is back; nothing else happens in the window.
    EXPECT_TRUE(cw_test::PumpWindowsUntil([&] { return cw_test::Slurp(path).find("part60") != std::string::npos; },
                                          15000))
        << "the reply reached the disk by itself";
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    EXPECT_EQ(saved.LastAssistantText(), frame->GetChatHistory()->LastAssistantText());
    EXPECT_TRUE(cw_test::PumpWindowsUntil(
        [&] { return frame->GetTitle().utf8_string().find("(not saved)") == std::string::npos; }, 3000));
    EXPECT_EQ(cw_test::CountOf(TranscriptText(frame), "saved again"), 1u) << TranscriptText(frame);
}

// Retries back off while the disk stays full, but any write of the program that succeeds
// (here another file's) means space is back: the save is tried at once.
TEST_F(ConversationSavingTest, ARetryBacksOffAndGoesAtOnceAfterAnotherWriteSucceeds) {
    cw_test::OpenAiStandIn server;
    server.SetReply(Reply("noted"));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    std::string path;
    {
        WriteFailure failure(ENOSPC);
        ASSERT_TRUE(SendAndWait(frame, "first"));
        SettleSaves(frame);
        path = frame->GetChatHistory()->m_filePath;
        // Two and then four seconds: the next try is eight seconds out.
        cw_test::PumpWindowsFor(7000);
        EXPECT_FALSE(fs::exists(path));
    }
    const auto freed = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_TRUE(CommitFileAtomically(GetDataDir() + "/other-file.txt", "written", false, &error)) << error;
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return fs::exists(path); }, 15000));
    EXPECT_LT(std::chrono::steady_clock::now() - freed, std::chrono::milliseconds(4000))
        << "tried at once, not at the end of its back-off";
    EXPECT_NE(cw_test::Slurp(path).find("noted"), std::string::npos);
}

// A close nobody can be asked about (a signal's) with the disk full: the turn goes to a
// recovery copy beside the settings, and the log says where and which turn it is.
TEST_F(ConversationSavingTest, AForcedCloseWithTheDiskFullLeavesARecoveryCopyAndSaysWhich) {
    cw_test::OpenAiStandIn server;
    server.SetReply(Reply("kept anyway"));
    UseRemote(server);
    cw_test::LogCapture log;
    app.logger = log.Logger();
    MyFrame* frame = NewFrame();
    std::string path;
    {
        WriteFailure failure(ENOSPC);
        ASSERT_TRUE(SendAndWait(frame, "the turn the full disk must not take"));
        SettleSaves(frame);
        path = frame->GetChatHistory()->m_filePath;
        // A tool's result is kept as a user message too: the log names the user's own words.
        frame->GetChatHistory()->AddToolResult("call_1", "a tool's output", {});
        SetConversationWriteFailureForTesting(ENOSPC, GetConversationsDir());
        frames.erase(std::find(frames.begin(), frames.end(), frame));
        cw_test::StderrCapture stderrText;
        frame->Close(true);
        stderrText.Stop();
        cw_test::PumpWindowsFor(20);
        wxTheApp->ProcessIdle();
    }
    app.logger = nullptr;
    EXPECT_FALSE(fs::exists(path));
    const std::string copy = fs::path(GetSettingsFilePath()).parent_path().string() + "/Coralwing-recovered-" +
                             fs::path(path).filename().string();
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(copy, saved)) << log.Joined();
    EXPECT_EQ(saved.LastAssistantText(), "kept anyway");
    EXPECT_NE(cw_test::Slurp(copy).find("a tool's output"), std::string::npos);
    EXPECT_TRUE(log.Has("W Conversation could not be saved in place: " + path + "; a recovery copy was written: " +
                        copy + " (last message: \"the turn the full disk must not take\")"))
        << log.Joined();
}

TEST_F(ConversationSavingTest, AChatSavedInFullRaisesNoAlarmWhenTheFolderRefusesWrites) {
    cw_test::OpenAiStandIn server;
    server.SetReply(Reply("all of it"));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    int asked = 0;
    ConversationController::DialogHooks hooks;
    hooks.recovery = [&] {
        ++asked;
        return static_cast<int>(wxID_CANCEL); // Keep Chat Open
    };
    frame->GetConversations()->SetDialogHooksForTesting(hooks);
    ASSERT_TRUE(SendAndWait(frame, "save me"));
    // Written in the background; its result need not have reached the window yet.
    frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
    const std::string path = frame->GetChatHistory()->m_filePath;
    {
        WriteFailure failure(EACCES);
        frame->GetNewChat()->OnNewChat();
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty()) << "the new chat is open";

        // Something unsaved still asks.
        ASSERT_TRUE(SendAndWait(frame, "this one is not on disk"));
        frame->GetNewChat()->OnNewChat();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(frame->GetChatHistory()->m_messages.empty()) << "kept open";
    }
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    EXPECT_EQ(saved.LastAssistantText(), "all of it");
}

// The window closes the moment its server handed the reply's last byte to the socket: what
// was still on its way through the socket and the reader is saved too.
TEST_F(ConversationSavingTest, ACloseRightAfterTheLastByteSavesTheReplyWhole) {
    const std::string text = VariedLine(size_t(10) << 20, 11);
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    for (size_t at = 0; at < text.size(); at += 65536)
        reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::SseDone());
    // What this checks is that nothing that arrived is lost, not how fast the reader is: on a
    // loaded or instrumented build it works through the socket's last megabytes several times
    // slower than the close's bound (the bound is the close benchmark's). A whole reply in the
    // socket still ends the wait as soon as the reader is through it.
    MyFrame::SetCloseCatchUpMsForTesting(10000);
    struct Restore {
        ~Restore() { MyFrame::SetCloseCatchUpMsForTesting(500); }
    } restore;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        cw_test::OpenAiStandIn server;
        server.SetReply(reply);
        UseRemote(server);
        MyFrame* frame = NewFrame();
        frame->GetInput()->SetValue("a long one");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !server.Requests().empty(); }, 10000));
        const std::string path = frame->GetChatHistory()->m_filePath;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.ChunkTimes().size() < reply.chunks.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(server.ChunkTimes().size(), reply.chunks.size());
        frames.erase(std::find(frames.begin(), frames.end(), frame));
        ASSERT_TRUE(frame->Close());
        cw_test::PumpWindowsFor(20);
        wxTheApp->ProcessIdle(); // the window goes
        ChatHistory saved;
        ASSERT_TRUE(LoadFile(path, saved));
        const std::string got = saved.LastAssistantText();
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(got == text) << "the saved reply differs from what the server sent";
    }
}

// A reply far larger than a tick shows, all arrived while the window looked away: the window
// meets it as one backlog.
class BacklogTest : public ConversationSavingTest {
protected:
    void SetUp() override {
        ConversationSavingTest::SetUp();
        text = VariedLine(size_t(6) << 20, 7);
        cw_test::StandInReply reply;
        reply.chunks.push_back(cw_test::ChatRoleChunk());
        for (size_t at = 0; at < text.size(); at += 65536)
            reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
        reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
        reply.chunks.push_back(cw_test::SseDone());
        server.SetReply(reply);
        UseRemote(server);
        frame = NewFrame();
        frame->GetInput()->SetValue("a long one");
        frame->GetSend()->OnSend();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.ChunkTimes().size() < reply.chunks.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The queued wake and completion, without the timer's ticks: the completion finds the
        // backlog and waits for it.
        do {
            wxTheApp->ProcessPendingEvents();
            if (frame->GetReplyStream()->IsEndHeld() || !frame->IsBusy())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        ASSERT_TRUE(frame->GetReplyStream()->IsEndHeld()) << "the reply ended before its text was shown";
        flushesBefore = frame->GetReplyStream()->FlushCount();
    }
    // What the transcript shows of the reply (the last step's end is the text's end).
    bool ShowsAll() const {
        return TranscriptText(frame).find(text.substr(text.size() - 64)) != std::string::npos;
    }

    std::string text;
    cw_test::OpenAiStandIn server;
    MyFrame* frame = nullptr;
    int flushesBefore = 0;
};

TEST_F(BacklogTest, ASaveWritesTheBacklogWithoutLayingItOut) {
    ASSERT_TRUE(frame->GetConversations()->SaveCurrentConversation({.durable = true}));
    EXPECT_EQ(frame->GetReplyStream()->FlushCount(), flushesBefore) << "the save laid the backlog out";
    EXPECT_FALSE(ShowsAll());
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(frame->GetChatHistory()->m_filePath, saved));
    EXPECT_EQ(saved.LastAssistantText(), text);
    // The transcript goes on in ticks, and the reply ends after its last step.
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 60000));
    EXPECT_LE(frame->GetReplyStream()->LargestFlush(), ReplyStreamController::kFlushStepBytes);
    EXPECT_TRUE(ShowsAll());
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), text);
}

TEST_F(BacklogTest, AfterStopTheWindowTakesInputAtOnceAndTheChatIsSavedWhole) {
    frame->GetSend()->OnStop();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    EXPECT_EQ(frame->GetReplyStream()->FlushCount(), flushesBefore) << "Stop laid the backlog out";
    SettleSaves(frame);
    const std::string path = frame->GetChatHistory()->m_filePath;
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    EXPECT_EQ(saved.LastAssistantText(), text);

    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] { return TranscriptText(frame).find("Generation stopped by user") != std::string::npos; },
        60000));
    EXPECT_TRUE(ShowsAll());
    const std::string live = TranscriptText(frame);
    EXPECT_LT(live.find(text.substr(text.size() - 64)), live.find("Generation stopped by user"));
    EXPECT_LE(frame->GetReplyStream()->LargestFlush(), ReplyStreamController::kFlushStepBytes);

    MyFrame* reopened = NewFrame();
    frame->GetNewChat()->OnNewChat(); // the file is free for the other window
    ASSERT_TRUE(reopened->GetConversations()->LoadConversation(path));
    EXPECT_EQ(reopened->GetChatHistory()->LastAssistantText(), text);
    // A chat this long is written in steps between the window's events.
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !reopened->GetConversations()->ReplayInProgress(); }, 60000));
    EXPECT_NE(TranscriptText(reopened).find(text.substr(text.size() - 64)), std::string::npos);
    EXPECT_NE(TranscriptText(reopened).find(text.substr(0, 64)), std::string::npos);
}

TEST_F(BacklogTest, ASendRightAfterStopShowsTheStoppedReplyWholeAboveTheNewTurn) {
    server.SetReply(Reply("the next answer"));
    frame->GetSend()->OnStop();
    ASSERT_TRUE(SendAndWait(frame, "next question"));
    const std::string live = TranscriptText(frame);
    const size_t tail = live.find(text.substr(text.size() - 64));
    ASSERT_NE(tail, std::string::npos);
    EXPECT_LT(tail, live.find("Generation stopped by user"));
    EXPECT_LT(live.find("Generation stopped by user"), live.find("next question"));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "the next answer");
}

TEST_F(BacklogTest, ClosingSavesTheBacklogWithoutLayingItOut) {
    const std::string path = frame->GetChatHistory()->m_filePath;
    frames.erase(std::find(frames.begin(), frames.end(), frame));
    const int flushes = frame->GetReplyStream()->FlushCount();
    EXPECT_EQ(flushes, flushesBefore);
    ASSERT_TRUE(frame->Close());
    EXPECT_EQ(frame->GetReplyStream()->FlushCount(), flushes) << "the close laid the backlog out";
    cw_test::PumpWindowsFor(50);
    wxTheApp->ProcessIdle(); // the window goes
    ChatHistory saved;
    ASSERT_TRUE(LoadFile(path, saved));
    EXPECT_EQ(saved.LastAssistantText(), text);
}

} // namespace
