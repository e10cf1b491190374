// The window's commands, statistics files, context meter and tool results in a real window
// under Xvfb, against the stand-in OpenAI-compatible server.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"
#include "connections/endpoint_store.h"
#include "mainwindow/stats_files.h"
#include "mainwindow/turn_stats.h"
#include "runtime/model_service.h"
#include "support/fifo_trap.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "tools/tool_worker.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/context_hud.h"
#include "ui/mainwindow/slash_command_controller.h"
#include "ui/mainwindow/tool_result_controller.h"
#include "ui/mainwindow/new_chat_controller.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/stattext.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

std::string Transcript(MyFrame* frame) {
    return cw_test::TranscriptText(frame);
}

// Binary mode keeps every byte as written. A path that cannot be opened gives an empty string
// rather than an error, so a statistics file that was never written shows up in the tests as a
// line count of 0.
std::string ReadAll(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts newline characters, so a last line without one is not counted: "a\nb\n" gives 2 and
// "a\nb" gives 1. The row checks rely on each row ending in a newline.
size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Returns UTF-8, so that a label holding the middle dot can be compared byte for byte with a
// literal.
std::string MeterText(MyFrame* frame) {
    return frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string();
}

// Builds a streamed reply in the order role, text, finish, usage, end marker. With usage false the
// usage chunk is left out and the client gets no prompt count; with true it reports 1000, the
// number the calibration test later looks for in its file.
cw_test::StandInReply UsageReply(const std::string& text, bool usage) {
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(text),
                    cw_test::ChatFinishChunk("stop")};
    if (usage)
        reply.chunks.push_back(cw_test::ChatUsageChunk(1000, 12, 0, false));
    reply.chunks.push_back(cw_test::SseDone());
    return reply;
}

// Prose of mixed words, numbers and punctuation in lines of about 70 bytes.
std::string VariedReply(size_t bytes) {
    static const char* const words[] = {"the",    "build",    "log",   "shows",  "warning:",   "unused",
                                        "value",  "\"size\"", "in",    "module", "parser.cpp", "line",
                                        "(note)", "retry",    "after", "cache",  "miss,",      "then"};
    std::string text;
    text.reserve(bytes + 80);
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same text on every run,
    // so sizes and token estimates derived from it are repeatable.
    uint32_t seed = 12345;
    size_t lineStart = 0;
    while (text.size() < bytes) {
        // One step of a linear congruential generator. Its lowest bits repeat after a few steps,
        // which is why the word index below is taken from the bits above the eighth.
        seed = seed * 1103515245u + 12345u;
        if (seed % 7 == 0)
            text += std::to_string(seed % 100000);
        else
            text += words[(seed >> 8) % (sizeof words / sizeof *words)];
        text += ' ';
        // The length counts the trailing space, which is then turned into the newline, so breaking
        // a line adds no bytes. A line is at most 70 bytes before its last word and a word with
        // its space at most 11, so lines run from 71 to 81 bytes.
        if (text.size() - lineStart > 70) {
            text.back() = '\n';
            lineStart = text.size();
        }
    }
    // The loop stops at the first word that reaches the wanted size, so the text is never shorter
    // than asked and at most 10 bytes longer. Callers that need the exact length take it from the
    // string.
    return text;
}

// Gives the first row with exactly this label, or null when no section has one. The pointer leads
// into the model itself, so it is good only while that model lives and its rows are not rebuilt.
const HudRow* FindRow(const HudModel& model, const std::string& label) {
    for (const HudSection& section : model.sections)
        for (const HudRow& row : section.rows)
            if (row.label == label)
                return &row;
    return nullptr;
}

// The tokens the meter shows as used: "ctx ~1766.7k/32.8k" gives 1766700.
double MeterUsed(const std::string& label) {
    // Starts at the first digit, which skips "ctx " and the "~" of an estimate alike. A label
    // without digits gives -1, which no real count can be.
    const size_t at = label.find_first_of("0123456789");
    if (at == std::string::npos)
        return -1;
    // The number ends where strtod stops: at "k" in "1766.7k/32.8k", so it is multiplied by 1000,
    // or at "/" in "950/32.8k", so 950 is returned as it is.
    char* end = nullptr;
    const double n = std::strtod(label.c_str() + at, &end);
    return *end == 'k' ? n * 1000 : n;
}

class WindowCommandsTest : public cw_test::WindowTest {
protected:
    // Sends text as the user would; true when the window is idle again.
    bool Send(MyFrame* frame, const std::string& text) {
        // Replaces whatever draft the input held. A command that finishes at once never makes the
        // window busy, so the wait below ends immediately and true says nothing about a request
        // having been sent; tests that care look at the server's request list.
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        return PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000);
    }
    // Searches the whole transcript, earlier output included. A text that was already shown once
    // matches again, so a repeated notice has to be found by position or counted instead.
    static bool Shows(MyFrame* frame, const std::string& text) {
        return Transcript(frame).find(text) != std::string::npos;
    }
};

} // namespace

// Commands are typed through the normal send path while a server stands ready, so the empty
// request list at the end shows that they were handled in the window. Their answers appear in the
// transcript but add nothing to the history's messages.
TEST_F(WindowCommandsTest, AgentStepsAndThinkAnswerInTheTranscript) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("unused", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();

    ASSERT_TRUE(Send(frame, "/agent_steps 3"));
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
    EXPECT_TRUE(Shows(frame, "Agent tool-step cap set to 4 steps per turn. (Requested 3 was clamped to the "
                             "supported 4-60 range.)"));
    // The cap is held both by the window and in the application state, and the command has to
    // change the two together.
    EXPECT_EQ(frame->AgentStepCap(), 4);
    EXPECT_EQ(app.agent_max_tool_steps, 4);
    // Two limits act here: the requested number is itself cut to 100000 before it is reported, and
    // the cap then becomes 60, the top of the range.
    ASSERT_TRUE(Send(frame, "/agent_steps 999999"));
    EXPECT_TRUE(Shows(frame, "Agent tool-step cap set to 60 steps per turn. (Requested 100000 was clamped"));
    EXPECT_EQ(frame->AgentStepCap(), 60);
    // Zero and a number with trailing letters are refused, not clamped as 3 was. Both print the
    // same usage line, so the search below continues from one past the first hit to prove that it
    // was printed twice.
    ASSERT_TRUE(Send(frame, "/agent_steps 0"));
    ASSERT_TRUE(Send(frame, "/agent_steps 5x"));
    const std::string shown = Transcript(frame);
    const std::string usage = "Usage: /agent_steps <n> where n is 4-60. Current: 60.";
    const size_t first = shown.find(usage);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_NE(shown.find(usage, first + 1), std::string::npos) << shown;
    EXPECT_EQ(frame->AgentStepCap(), 60);

    // The level's name is accepted in capitals, reported in lower case and stored as 5. The
    // unknown word after it must leave that 5 in place.
    ASSERT_TRUE(Send(frame, "/think HIGH"));
    EXPECT_EQ(frame->GetChatHistory()->m_think, 5);
    EXPECT_TRUE(Shows(frame, "Thinking set to high for this conversation."));
    ASSERT_TRUE(Send(frame, "/think maybe"));
    EXPECT_TRUE(Shows(frame, "Usage: /think on | off | auto | low | medium | high. Current: high."));
    EXPECT_EQ(frame->GetChatHistory()->m_think, 5);

    EXPECT_TRUE(server.Requests().empty()) << "commands never reach the model";
    EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty());
}

TEST_F(WindowCommandsTest, CdShowsMovesAndRefusesFiles) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("unused", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    const std::string root = std::string(std::getenv("HOME")) + "/cdtest";
    // Creates both levels, so that ".." from b has a parent to land in, with a plain file there to
    // be refused.
    fs::create_directories(root + "/a/b");
    std::ofstream(root + "/a/notes.txt") << "x";

    ASSERT_TRUE(Send(frame, "/cd"));
    EXPECT_TRUE(Shows(frame, "Working directory: " + frame->GetSend()->ToolCwd() + "\nUsage: /cd <path>"))
        << Transcript(frame);
    ASSERT_TRUE(Send(frame, "/cd " + root + "/a/b"));
    EXPECT_EQ(frame->GetChatHistory()->m_toolCwd, root + "/a/b");
    // A relative path is resolved against the conversation's current directory, so from /a/b this
    // gives /a, and notes.txt below is looked up in /a.
    ASSERT_TRUE(Send(frame, "/cd .."));
    EXPECT_EQ(frame->GetChatHistory()->m_toolCwd, root + "/a");
    // The newline at the end of the expected text matters: without it, the earlier line for /a/b
    // would match as well.
    EXPECT_TRUE(Shows(frame, "Working directory: " + root + "/a\n"));
    ASSERT_TRUE(Send(frame, "/cd notes.txt"));
    EXPECT_TRUE(Shows(frame, "Not a directory: " + root + "/a/notes.txt"));
    EXPECT_EQ(frame->GetChatHistory()->m_toolCwd, root + "/a");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WindowCommandsTest, YayPlaysToItsEndAndBlocksSendButNotAsMessages) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("ok", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();

    // "/yay " and "/yay" with an image are messages.
    ASSERT_TRUE(Send(frame, "/yay "));
    ASSERT_EQ(server.Requests().size(), 1u);
    // wxWidgets can write a PNG only once its handler is registered, so this has to come before
    // SaveFile.
    wxInitAllImageHandlers();
    const std::string picture = std::string(std::getenv("HOME")) + "/yay.png";
    wxImage image(2, 2);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(frame->GetAttachmentController()->AttachImageFile(picture));
    ASSERT_TRUE(Send(frame, "/yay"));
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_FALSE(frame->GetSlashCommands()->IsAnimationRunning());

    // The clock starts before the command is sent, so the measured time covers the whole animation
    // and cannot come out too short.
    const auto start = std::chrono::steady_clock::now();
    // Send returns true although the animation has only begun, because playing it does not count
    // as being busy. That is why it has its own IsAnimationRunning check.
    ASSERT_TRUE(Send(frame, "/yay"));
    EXPECT_TRUE(frame->GetSlashCommands()->IsAnimationRunning());
    EXPECT_TRUE(Shows(frame, "* fireworks *"));
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    EXPECT_EQ(frame->GetInput()->GetValue(), "hello") << "Send does nothing while the animation runs";
    EXPECT_FALSE(frame->IsBusy());
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->GetSlashCommands()->IsAnimationRunning(); }, 15000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Between 70 frames lie 69 gaps, so 6900 ms is the least the animation can take. Only a lower
    // bound is checked, since a loaded machine may play it more slowly.
    EXPECT_GE(ms, 69 * 100) << "70 frames of 100 ms";
    EXPECT_EQ(server.Requests().size(), 2u);
    // The text refused during the animation goes out once it has ended, as the third request.
    ASSERT_TRUE(Send(frame, "hello"));
    EXPECT_EQ(server.Requests().size(), 3u);
}

// A notice written while the fireworks play stays; each frame replaces only the one before.
TEST_F(WindowCommandsTest, ANoticeDuringYayStays) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("ok", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // The toggle's notice names the mode it switches to, so the expected text is picked from the
    // mode before the toggle.
    const std::string notice = frame->AgentMode() ? "Agent mode OFF." : "Agent mode ON.";
    ASSERT_TRUE(Send(frame, "/yay"));
    // Taken right after the command, so any growth of the transcript means that a frame has been
    // drawn. The notice must arrive after a frame to test that replacing that frame leaves it
    // alone.
    const size_t start = Transcript(frame).size();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Transcript(frame).size() > start; }, 5000)); // a frame
    frame->GetComposer()->OnAgentToggle();
    ASSERT_TRUE(Shows(frame, notice));
    // Half a second is about five frames of 100 ms, enough for several replacements to run past
    // the notice.
    PumpWindowsFor(500);
    EXPECT_TRUE(Shows(frame, notice)) << "the next frames keep it";
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->GetSlashCommands()->IsAnimationRunning(); }, 15000));

    const std::string shown = Transcript(frame);
    const size_t frameStart = shown.find("* fireworks *\n\n");
    const size_t at = shown.find(notice);
    ASSERT_NE(frameStart, std::string::npos) << shown;
    ASSERT_NE(at, std::string::npos) << shown;
    // The marker "* fireworks *" with its two newlines is 15 bytes long, so this cuts out what
    // stands between it and the notice. A frame that was added instead of replacing the last one
    // would make it 40 rows rather than 20.
    const std::string frameText = shown.substr(frameStart + 15, at - frameStart - 15);
    EXPECT_EQ(LineCount(frameText), 20u) << "one frame of 20 rows:\n" << frameText;
}

// Calls the resolver directly with both flags set and no approval waiting. It must answer with a
// notice and leave the window idle, with no turn started.
TEST_F(WindowCommandsTest, AllowAlwaysWithNothingPendingTrustsNothing) {
    MyFrame* frame = NewFrame();
    frame->GetSlashCommands()->ResolveApproval(true, true);
    EXPECT_TRUE(Shows(frame, "No approval is pending."));
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Idle);
}

TEST_F(WindowCommandsTest, RepliesAppendStatisticsRowsThatAReopenedChatReadsBack) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("first", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    EXPECT_NE(MeterText(frame).find("ctx ~"), std::string::npos) << MeterText(frame);
    // Asks the popup for its buttons anew at each call, so it sees the button appear after the
    // first reply. It dereferences the popup without a check and may be called only while the
    // popup is open.
    const auto hasOpenLog = [&] {
        for (const ContextHud::HudButton& button : frame->GetContextStats()->GetContextHud()->Buttons())
            if (button.label.Contains("Open log"))
                return true;
        return false;
    };
    frame->GetContextStats()->ToggleContextHud();
    ASSERT_NE(frame->GetContextStats()->GetContextHud(), nullptr);
    EXPECT_FALSE(hasOpenLog()) << "no statistics folder yet";

    ASSERT_TRUE(Send(frame, "hello"));
    EXPECT_TRUE(hasOpenLog());
    frame->GetContextStats()->CloseContextHud();
    // The "~" marks an estimate. It goes when a reply has reported its usage, and comes back as
    // soon as a draft is typed that no reply has counted yet.
    EXPECT_EQ(MeterText(frame).find("~"), std::string::npos) << "exact after a reply: " << MeterText(frame);
    frame->GetInput()->SetValue("typing");
    EXPECT_NE(MeterText(frame).find("ctx ~"), std::string::npos) << MeterText(frame);
    frame->GetInput()->Clear();

    server.SetReply(UsageReply("second", true));
    ASSERT_TRUE(Send(frame, "again"));
    const std::string path = frame->GetChatHistory()->m_filePath;
    const std::string folder = ResolveConversationFolder(path);
    const std::string turns = ReadAll(folder + "/turn_stats.tsv");
    const std::string calibration = ReadAll(folder + "/ctx_calibration.tsv");
    // Three lines are the header and one row for each of the two replies. The rfind calls with
    // position 0 test that the file starts with the header, so it was written first; the line
    // count leaves no room for a second one.
    EXPECT_EQ(LineCount(turns), 3u) << turns;
    EXPECT_EQ(turns.rfind(std::string(TurnStatsTsvHeader()) + "\n", 0), 0u) << turns;
    EXPECT_EQ(LineCount(calibration), 3u) << calibration;
    EXPECT_EQ(calibration.rfind(std::string(kCalibrationTsvHeader) + "\n", 0), 0u) << calibration;
    EXPECT_NE(calibration.find("\t1000\t"), std::string::npos);

    // A reply without usage has no prompt count: no calibration row.
    server.SetReply(UsageReply("third", false));
    ASSERT_TRUE(Send(frame, "once more"));
    EXPECT_EQ(LineCount(ReadAll(folder + "/ctx_calibration.tsv")), 3u);

    // Another window opening this conversation reads its rows back.
    const std::string all = ReadAll(folder + "/turn_stats.tsv");
    // The header is taken off: four lines give 3 rows. The reply without usage is among them,
    // though it added none to the calibration file.
    const size_t rows = LineCount(all) - 1;
    EXPECT_EQ(rows, 3u) << all;
    MyFrame* other = NewFrame();
    EXPECT_TRUE(other->GetContextStats()->TurnStatsRows().empty());
    // Only the path is set, without loading the chat, so the rows that appear after the refresh
    // can have come from the statistics file alone.
    other->GetChatHistory()->m_filePath = path;
    other->GetContextStats()->RefreshConversationStatus();
    ASSERT_EQ(other->GetContextStats()->TurnStatsRows().size(), rows);
    EXPECT_EQ(other->GetContextStats()->LastReplyStats().model,
              other->GetContextStats()->TurnStatsRows().back().model);

    // An unreadable file leaves the defaults.
    fs::remove(fs::u8path(folder + "/turn_stats.tsv"));
    // A directory under the file's name cannot be read as a file by any user, whereas taking away
    // read permission would not stop a test run as root.
    fs::create_directory(fs::u8path(folder + "/turn_stats.tsv"));
    MyFrame* third = NewFrame();
    third->GetChatHistory()->m_filePath = path;
    third->GetContextStats()->RefreshConversationStatus();
    EXPECT_TRUE(third->GetContextStats()->TurnStatsRows().empty());
    // The defaults are negative, which tells "nothing known" apart from a real count or time of
    // zero.
    EXPECT_EQ(third->GetContextStats()->LastReplyStats().promptTokens, -1);
    EXPECT_LT(third->GetContextStats()->LastReplyStats().totalMs, 0);
}

TEST_F(WindowCommandsTest, StatisticsFilesPlantedAsAFifoOrALinkAreLeftAlone) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("first", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // The first reply creates the conversation's folder and both files, so the names to be
    // replaced below are the ones the window really writes to.
    ASSERT_TRUE(Send(frame, "hello"));
    const std::string folder = ResolveConversationFolder(frame->GetChatHistory()->m_filePath);
    ASSERT_TRUE(fs::is_regular_file(folder + "/turn_stats.tsv"));

    // What a script could leave beside the workspace: a FIFO, and a link to a file of the user's.
    const std::string victim = cw_test::CurrentHome() + "/victim.txt";
    cw_test::Spit(victim, "keep\n");
    fs::remove(folder + "/turn_stats.tsv");
    fs::remove(folder + "/ctx_calibration.tsv");
    cw_test::FifoTrap trap;
    trap.Make(folder + "/turn_stats.tsv");
    fs::create_symlink(victim, folder + "/ctx_calibration.tsv");
    server.SetReply(UsageReply("second", true));
    bool sent = false;
    // Opening a FIFO for writing normally blocks until something reads it, and here that would
    // freeze the window's thread. The result of Send is carried out through a variable because the
    // trap's own answer tells only whether the call came back in time.
    EXPECT_TRUE(trap.AnsweredAtOnce([&] { sent = Send(frame, "again"); })) << "the window waited on the FIFO";
    EXPECT_TRUE(sent);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "second");
    // Appending through the link would have added rows to this file. The two checks after it show
    // that neither the link nor the FIFO was replaced by a regular file.
    EXPECT_EQ(cw_test::Slurp(victim), "keep\n");
    EXPECT_TRUE(fs::is_symlink(folder + "/ctx_calibration.tsv"));
    EXPECT_TRUE(fs::is_fifo(folder + "/turn_stats.tsv"));
}

TEST_F(WindowCommandsTest, MeterMarksElisionAndItsClickTogglesThePopup) {
    cw_test::OpenAiStandIn server;
    UseRemote(server, 65536);
    MyFrame* frame = NewFrame();
    // 2.4 MB of old tool output, which the next request trims back under the threshold.
    ChatHistory* history = frame->GetChatHistory();
    // The results go straight into the history, behind the window's back, so the meter has to be
    // refreshed by hand afterwards.
    for (int i = 0; i < 240; ++i)
        history->AddToolResult("",
                               FormatToolResultText("read", "/read part" + std::to_string(i) + ".log",
                                                    VariedReply(10000), "", {"exit 0"}, "", {}),
                               {});
    frame->GetContextStats()->RefreshContextMeter();
    // The literal is split after the dot's bytes because a hex escape takes in every hex digit
    // that follows: joined up, the "e" of "elided" would become part of the escape.
    EXPECT_EQ(MeterText(frame), "ctx ~45.9k/65.5k \xC2\xB7"
                                "elided");

    wxStaticText* meter = frame->GetContextStats()->GetContextMeter();
    ASSERT_TRUE(meter->IsShown());
    // The click is handed straight to the label's event handler, which runs before ProcessEvent
    // returns, so the popup can be checked on the next line with no pumping.
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(meter);
    meter->GetEventHandler()->ProcessEvent(up);
    ContextHud* hud = frame->GetContextStats()->GetContextHud();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(app.context_hud_open);
    const HudRow* trims = FindRow(hud->Model(), "Trims old output at");
    ASSERT_NE(trims, nullptr);
    EXPECT_NE(trims->value.find(" to trim in the next request"), std::string::npos) << trims->value;
    // Once old output is trimmed the request fits, so the warning row is absent. The next test
    // covers the case where it is present.
    EXPECT_EQ(FindRow(hud->Model(), "Next request"), nullptr) << hud->Model().copyText;
    // A second click closes the popup and clears the flag in the application state. The popup and
    // row pointers taken above must not be used after it.
    meter->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(frame->GetContextStats()->GetContextHud(), nullptr);
    EXPECT_FALSE(app.context_hud_open);
}

TEST_F(WindowCommandsTest, AReopenedChatPastItsWindowSaysTheNextRequestWillNotFit) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("first", false));
    UseRemote(server, 32768);
    MyFrame* frame = NewFrame();
    ASSERT_TRUE(Send(frame, "hello"));
    const std::string path = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(path.empty());

    // The chat gains a 5 MB reply and is opened again, as after a restart.
    frame->GetNewChat()->OnNewChat();
    const std::string reply = VariedReply(5u << 20);
    {
        // A separate history object edits the saved file while the window shows another chat. The
        // model list filled by the load is handed back to the save unchanged.
        ChatHistory saved;
        std::vector<std::string> models;
        ASSERT_TRUE(saved.LoadFromFile(path, models));
        saved.AddUserMessage("Paste the whole build log, please.", "", {});
        saved.AddAssistantMessage(reply, "gpt-test");
        ASSERT_TRUE(saved.SaveToFile(path, models, true));
    }
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    // Sizes are compared instead of texts, so a failure does not print 5 MB.
    ASSERT_EQ(frame->GetChatHistory()->LastAssistantText().size(), reply.size());

    const std::string meter = MeterText(frame);
    EXPECT_EQ(meter.rfind("ctx ~", 0), 0u) << meter;
    EXPECT_NE(meter.find("/32.8k"), std::string::npos) << meter;
    EXPECT_EQ(meter.find("elided"), std::string::npos) << "a reply is never trimmed: " << meter;
    const double used = MeterUsed(meter);
    // The estimate is about one token for 3 bytes: 5242880 bytes give some 1747600 tokens, and the
    // 1 % of slack lowers the bound to about 1730000.
    EXPECT_GE(used, reply.size() / 3.0 * 0.99) << meter;

    frame->GetContextStats()->ToggleContextHud();
    ContextHud* hud = frame->GetContextStats()->GetContextHud();
    ASSERT_NE(hud, nullptr);
    const HudRow* usedRow = FindRow(hud->Model(), "Used");
    ASSERT_NE(usedRow, nullptr);
    EXPECT_GT(std::atof(usedRow->value.c_str()), 100.0) << usedRow->value;
    const HudRow* next = FindRow(hud->Model(), "Next request");
    ASSERT_NE(next, nullptr) << hud->Model().copyText;
    EXPECT_EQ(next->value.rfind("will not fit (~", 0), 0u) << next->value;
    EXPECT_EQ(next->tone, 3);
    const HudRow* trims = FindRow(hud->Model(), "Trims old output at");
    ASSERT_NE(trims, nullptr);
    EXPECT_NE(trims->value.find("nothing trimmed"), std::string::npos) << trims->value;
    frame->GetContextStats()->CloseContextHud();

    // The meter's count is what the next request carries.
    server.SetReply(UsageReply("second", false));
    ASSERT_TRUE(Send(frame, "and now?"));
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const double sent = static_cast<double>(requests.back().body.size());
    // Turns tokens back into bytes at 3 each and allows 10 % either way. A meter of 1766.7k stands
    // for 5300100 bytes, so the request body must lie between about 4.82 and 5.89 million bytes.
    EXPECT_GT(used * 3, sent * 0.9) << "meter " << meter << ", request of " << sent << " bytes";
    EXPECT_LT(used * 3, sent * 1.1) << "meter " << meter << ", request of " << sent << " bytes";
}

TEST_F(WindowCommandsTest, PopupHidesWhileAnotherWindowIsActive) {
    MyFrame* frame = NewFrame();
    frame->Raise();
    frame->GetInput()->SetFocus();
    // Activation arrives as an event some time after Raise, so the test waits for it before
    // opening the popup.
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->IsActive(); }, 3000));
    frame->GetContextStats()->ToggleContextHud();
    ContextHud* hud = frame->GetContextStats()->GetContextHud();
    ASSERT_NE(hud, nullptr);
    PumpWindowsFor(300);
    EXPECT_TRUE(hud->IsShown());

    MyFrame* other = NewFrame();
    other->Raise();
    other->GetInput()->SetFocus();
    ASSERT_TRUE(PumpWindowsUntil([&] { return other->IsActive() && !frame->IsActive(); }, 3000));
    const auto start = std::chrono::steady_clock::now();
    // The wait allows 1000 ms though the limit is 300, so a popup that hides late is reported with
    // its measured time instead of as a plain timeout.
    ASSERT_TRUE(PumpWindowsUntil([&] { return !hud->IsShown(); }, 1000));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count(),
              300);

    frame->Raise();
    frame->GetInput()->SetFocus();
    // The same pointer is asked again: the popup was hidden, not destroyed, and returns when its
    // window is active.
    EXPECT_TRUE(PumpWindowsUntil([&] { return hud->IsShown(); }, 2000));
    frame->GetContextStats()->CloseContextHud();
}

TEST_F(WindowCommandsTest, TypedResultsAreStoredAsVariablesAndLateResultsReported) {
    MyFrame* frame = NewFrame();
    const std::string cwd = std::string(std::getenv("HOME")) + "/typed";
    fs::create_directories(cwd);
    frame->GetChatHistory()->m_toolCwd = cwd;

    ToolResult result;
    result.toolName = "read";
    result.title = "Read";
    result.commandEcho = "/read big.txt";
    // Exactly 20480 bytes with a recognisable end. The history must keep less than 12288 bytes and
    // name the variable's place under Vars/, while the card in the transcript still reaches the
    // final TAIL.
    result.output = std::string(20 * 1024 - 4, 'y') + "TAIL";
    frame->GetToolResults()->PresentTypedToolResult(result);
    ChatHistory* history = frame->GetChatHistory();
    ASSERT_EQ(history->m_messages.size(), 1u);
    const std::string stored = history->m_messages[0]->getValue<std::string>("content");
    EXPECT_NE(stored.find("Vars/"), std::string::npos) << stored.substr(0, 400);
    EXPECT_LT(stored.size(), 12288u);
    EXPECT_NE(Transcript(frame).find(std::string(200, 'y') + "TAIL"), std::string::npos)
        << "the card shows it whole";

    // A typed reminder command runs its tool and leaves its card in the conversation.
    history->m_messages.clear();
    frame->GetSlashCommands()->HandleTypedToolCommand("reminder_list", "");
    EXPECT_EQ(history->m_messages.size(), 1u);

    // A late worker result: reported by its name, the window left idle.
    frame->GetComposer()->SetBusy(true);
    ToolWorkerResult late;
    late.toolName = "mystery_tool";
    wxCommandEvent event(EVT_TOOL_WORKER_RESULT);
    event.SetClientObject(new ToolWorkerResultClientData(late));
    frame->GetEventHandler()->ProcessEvent(event);
    EXPECT_TRUE(Shows(
        frame, "mystery_tool finished after its agent turn ended; the result was not added to the chat."));
    EXPECT_FALSE(frame->IsBusy());
}

TEST_F(WindowCommandsTest, ResultsArrivingWhileTheWindowClosesAreDropped) {
    MyFrame* frame = NewFrame();
    // Takes the window out of the fixture's list, since the test closes it itself and the pointer
    // must not be used again at teardown.
    frames.clear(); // closed here
    const std::string before = Transcript(frame);
    // wxWidgets puts off deleting a closed frame until its event loop is idle, so the pointer
    // still works until events are pumped at the end. The handler is called directly to land in
    // that interval.
    frame->Close(true);
    ToolWorkerResult late;
    late.toolName = "mystery_tool";
    wxCommandEvent event(EVT_TOOL_WORKER_RESULT);
    event.SetClientObject(new ToolWorkerResultClientData(late));
    frame->GetToolResults()->OnToolWorkerResult(event);
    EXPECT_EQ(Transcript(frame), before);
    // The result is dropped but its payload still has to be taken from the event, since
    // wxCommandEvent does not delete a client object itself.
    EXPECT_EQ(event.GetClientObject(), nullptr) << "the handler took the payload";
    PumpWindowsFor(20);
}

TEST_F(WindowCommandsTest, TheLoopSendsThroughTheWindowWithItsRequestIds) {
    cw_test::OpenAiStandIn server;
    server.SetReply(UsageReply("done", true));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // The message is put into the history directly and the loop is driven by hand, so the request
    // comes from the loop and not from OnSend.
    frame->GetChatHistory()->AddUserMessage("hi", "", {});
    AgentLoop* loop = frame->GetAgentLoop();
    const int before = frame->GetSend()->CurrentRequestId();
    loop->BeginTurn();
    loop->ContinueOrFinish();
    // The id rises by exactly one as soon as ContinueOrFinish returns, before the server has been
    // waited for.
    EXPECT_EQ(frame->GetSend()->CurrentRequestId(), before + 1) << "nextRequestId counts on the window's own ids";
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::milliseconds(5000)));
    const std::string body = server.Requests()[0].body;
    EXPECT_NE(body.find("\"model\":\"gpt-test\""), std::string::npos) << body.substr(0, 300);
    EXPECT_NE(body.find("hi"), std::string::npos);
    // Text in the last assistant message shows that the streamed reply has reached the history.
    // Only then is the turn ended and the window expected to fall idle.
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->GetChatHistory()->IsTrailingAssistantEmpty(); }, 5000));
    loop->EndTurn(AgentEndReason::Normal, "");
    EXPECT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 5000));
}
