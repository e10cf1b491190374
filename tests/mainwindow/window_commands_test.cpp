// The display-free halves of the window's commands, statistics files and context meter.
#include "conversation/chat_history.h"
#include "mainwindow/context_meter.h"
#include "mainwindow/slash_commands.h"
#include "mainwindow/stats_files.h"
#include "mainwindow/turn_stats.h"
#include "mainwindow/usage_texts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps carriage returns for the header tests. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits at line feeds only, so a carriage return stays at the end of its line. A final line feed
// adds no empty line, which lets the tests count rows directly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts tabs plus one, so empty fields count too and an empty line has one field.
size_t Fields(const std::string& line) {
    return static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// Gives each test its own folder under the system's temporary directory. Process id and test name
// are part of the path, so tests running at the same time do not write into each other's files.
class StatsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cw_stats_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left; an old file would
        // change the header and row counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Builds stats with a time and token counts, enough for a row to be written; default stats give
// none.
ChatTurnStats MeasuredStats(const std::string& model) {
    ChatTurnStats s;
    s.model = model;
    s.totalMs = 1500;
    s.promptTokens = 100;
    s.completionTokens = 20;
    return s;
}

} // namespace

TEST(SlashCommands, RecognisesOnlyCommandWordsAtTheStart) {
    struct Case {
        const char* text;
        bool attachments;
        SlashCommandKind kind;
        const char* argument;
    };
    // A command word must end at the text's end or at a blank, tab or line feed, hence "/cdx" is
    // none. One separator is dropped and the rest of the argument stays as typed, so "/bench  3
    // runs " keeps a leading and a trailing blank. Reminder arguments are trimmed instead. "/yay"
    // allows neither a trailing blank nor attachments.
    const Case cases[] = {
        {"/yay", false, SlashCommandKind::Yay, ""},
        {"/yay!", false, SlashCommandKind::Yay, ""},
        {"/yay ", false, SlashCommandKind::None, ""},
        {"/yay", true, SlashCommandKind::None, ""},
        {"/cd", false, SlashCommandKind::Cd, ""},
        {"/cd ..", false, SlashCommandKind::Cd, ".."},
        {"/cd\t/tmp/a b ", false, SlashCommandKind::Cd, "/tmp/a b "},
        {"/cdx", false, SlashCommandKind::None, ""},
        {"/agent_steps 12", false, SlashCommandKind::AgentSteps, "12"},
        {"/think\nHIGH", false, SlashCommandKind::Think, "HIGH"},
        {"/bench  3 runs ", false, SlashCommandKind::Bench, " 3 runs "},
        {"/reminder_list", false, SlashCommandKind::Reminder, ""},
        {"/reminder_cancel  7 \n", false, SlashCommandKind::Reminder, "7"},
        {"/reminder_lists", false, SlashCommandKind::None, ""},
        {"say /cd", false, SlashCommandKind::None, ""},
        {"/unknown", false, SlashCommandKind::None, ""},
    };
    for (const Case& c : cases) {
        const SlashCommand cmd = ParseSlashCommand(c.text, c.attachments);
        EXPECT_EQ(cmd.kind, c.kind) << c.text;
        // The argument has no expected value when nothing was recognised, so it is compared for
        // commands alone.
        if (cmd.kind != SlashCommandKind::None) {
            EXPECT_EQ(cmd.argument, c.argument) << c.text;
        }
    }
    // The reminder commands share one kind; toolName, the word without its slash, tells them
    // apart.
    EXPECT_EQ(ParseSlashCommand("/reminder_create tomorrow 9:00 call", false).toolName, "reminder_create");
}

TEST(SlashCommands, AgentStepsClampsReportsAndRefuses) {
    // A positive number outside 4-60 is clamped and the reply says so. Here 3 becomes 4, which
    // differs from the current 40 and so counts as a change.
    AgentStepsReply r = AgentStepsCommand("3", 40);
    EXPECT_TRUE(r.setCap);
    EXPECT_EQ(r.cap, 4);
    EXPECT_TRUE(r.settingChanged);
    EXPECT_EQ(r.message,
              "Agent tool-step cap set to 4 steps per turn. (Requested 3 was clamped to the supported "
              "4-60 range.)");
    // The number is already limited while it is read, so the reply speaks of 100000 and not of the
    // 999999 that was typed.
    r = AgentStepsCommand(" 999999 ", 40);
    EXPECT_EQ(r.cap, 60);
    EXPECT_EQ(r.message, "Agent tool-step cap set to 60 steps per turn. (Requested 100000 was clamped to the "
                         "supported 4-60 range.)");
    // setCap and settingChanged differ here: the cap is applied, but it equals the current one.
    r = AgentStepsCommand("40", 40);
    EXPECT_TRUE(r.setCap);
    EXPECT_FALSE(r.settingChanged);
    EXPECT_EQ(r.message, "Agent tool-step cap set to 40 steps per turn.");
    // Zero is refused with the usage text, not raised to 4 as the 3 above was, and so are signs
    // and trailing letters.
    for (const char* bad : {"0", "5x", "-4", "00"}) {
        r = AgentStepsCommand(bad, 40);
        EXPECT_FALSE(r.setCap) << bad;
        EXPECT_EQ(r.message, "Usage: /agent_steps <n> where n is 4-60. Current: 40.") << bad;
    }
    r = AgentStepsCommand("", 12);
    EXPECT_FALSE(r.setCap);
    EXPECT_EQ(r.message, "Agent tool-step cap: 12 steps per turn. Use /agent_steps <n> (4-60) to change it.");
}

TEST(SlashCommands, ThinkTakesTheSixWordsInAnyCase) {
    // The second argument is the current level, used for the message. A level of -1 in the reply
    // means that nothing is to be set.
    EXPECT_EQ(ThinkCommand("HIGH", 0).level, 5);
    EXPECT_EQ(ThinkCommand(" Off ", 0).level, 2);
    EXPECT_EQ(ThinkCommand("auto", 3).level, 0);
    const ThinkReply bad = ThinkCommand("maybe", 4);
    EXPECT_EQ(bad.level, -1);
    EXPECT_EQ(bad.message, "Usage: /think on | off | auto | low | medium | high. Current: medium.");
    // 77 is no known level and is shown as auto.
    const ThinkReply shown = ThinkCommand("", 77);
    EXPECT_EQ(shown.level, -1);
    EXPECT_EQ(shown.message.rfind("Thinking mode: auto. Use /think on | off | auto", 0), 0u);
}

TEST(SlashCommands, WorkingDirectoryOutcomes) {
    // Stands in for the path lookup so that no disk is touched. An empty result means that the
    // path could not be resolved.
    const auto resolve = [](const std::string& arg, const std::string& cwd) {
        if (arg == "?")
            return std::string();
        if (arg == "..")
            return cwd.substr(0, cwd.rfind('/'));
        return arg[0] == '/' ? arg : cwd + "/" + arg;
    };
    const auto isDir = [](const std::string& p) { return p == "/w" || p == "/w/sub"; };
    WorkingDirectoryOutcome o = DecideWorkingDirectory("", "/w/sub", "", resolve, isDir);
    EXPECT_EQ(o.message, "Working directory: /w/sub\nUsage: /cd <path>");
    // Showing the current folder is not reported as a success, although nothing went wrong.
    EXPECT_FALSE(o.success);
    // The blanks are trimmed before the lookup. For "..", the last slash of "/w/sub" is at index
    // 2, which leaves "/w".
    o = DecideWorkingDirectory(" .. ", "/w/sub", "/w/sub", resolve, isDir);
    EXPECT_TRUE(o.success);
    EXPECT_TRUE(o.change);
    EXPECT_EQ(o.message, "Working directory: /w");
    // Naming the folder already in use succeeds without a change.
    o = DecideWorkingDirectory("/w/sub", "/w/sub", "/w/sub", resolve, isDir);
    EXPECT_TRUE(o.success);
    EXPECT_FALSE(o.change);
    o = DecideWorkingDirectory("notes.txt", "/w", "", resolve, isDir);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.message, "Not a directory: /w/notes.txt");
    EXPECT_EQ(DecideWorkingDirectory("?", "/w", "", resolve, isDir).message, "Could not resolve path: ?");
}

TEST(SlashCommands, BlockedCardLateNoticeAndChatTrust) {
    // With no title and no echo given, both fall back to the tool name; with no tool name either,
    // the title becomes "Tool".
    ToolResult r = TypedCommandBlockedResult("powershell", "", "", "");
    EXPECT_EQ(r.icon, "\xE2\x9A\xA0");
    EXPECT_EQ(r.title, "powershell");
    EXPECT_EQ(r.commandEcho, "powershell");
    EXPECT_EQ(r.chips, std::vector<std::string>{"blocked"});
    EXPECT_EQ(r.error, "This tool can't be run as a typed command. Ask the model to run it instead.");
    r = TypedCommandBlockedResult("", "x", "", "");
    EXPECT_EQ(r.title, "Tool");
    EXPECT_EQ(r.commandEcho, "x");

    // The display name is preferred, then the tool name, then the words "A tool".
    EXPECT_EQ(LateResultNotice("powershell", "PowerShell"),
              "PowerShell finished after its agent turn ended; the result was not added to the chat.");
    EXPECT_EQ(LateResultNotice("mystery", ""),
              "mystery finished after its agent turn ended; the result was not added to the chat.");
    EXPECT_EQ(LateResultNotice("", ""),
              "A tool finished after its agent turn ended; the result was not added to "
              "the chat.");

    // Trust for the whole chat needs approval, the always choice, a live request and an empty
    // folder. An answer that concerns a folder does not extend to the chat, as the third case
    // shows.
    EXPECT_TRUE(ApprovalTrustsChat({.approve = true, .always = true}, true, ""));
    EXPECT_FALSE(
        ApprovalTrustsChat({.approve = true, .always = true}, false, "")); // a stale answer trusts nothing
    EXPECT_FALSE(ApprovalTrustsChat({.approve = true, .always = true}, true, "/granted/folder"));
    EXPECT_FALSE(ApprovalTrustsChat({.approve = true, .always = false}, true, ""));
    EXPECT_FALSE(ApprovalTrustsChat({.approve = false, .always = true}, true, ""));
}

TEST_F(StatsFolder, TurnRowsGetOneHeaderAndAnOlderHeaderIsRenewed) {
    ChatTurnStats tabbed = MeasuredStats("mo\tdel");
    ASSERT_TRUE(AppendTurnStatsFile(dir.string(), tabbed, "2026-01-31 14:05:09"));
    ASSERT_TRUE(AppendTurnStatsFile(dir.string(), MeasuredStats("m2"), "2026-01-31 14:05:10"));
    std::vector<std::string> lines = Lines(ReadAll(dir / "turn_stats.tsv"));
    // Two appends give three lines: the header is written with the first row and not repeated.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], TurnStatsTsvHeader());
    // The tab in the model name became a blank; left as it was, it would split the name and give
    // 26 fields.
    EXPECT_EQ(Fields(lines[1]), 25u);
    EXPECT_EQ(lines[1].rfind("2026-01-31 14:05:09\tmo del\t100\t20\t", 0), 0u);

    // Nothing measured: no row.
    EXPECT_FALSE(AppendTurnStatsFile(dir.string(), ChatTurnStats{}, "t"));
    // A missing folder is not created; the append fails.
    EXPECT_FALSE(AppendTurnStatsFile((dir / "missing").string(), MeasuredStats("m"), "t"));

    // An older layout: the current header comes again; earlier rows stay.
    std::ofstream(dir / "turn_stats.tsv", std::ios::binary)
        << "time\tmodel\tprompt_tokens\r\n2026\told\t5\r\n";
    ASSERT_TRUE(AppendTurnStatsFile(dir.string(), MeasuredStats("new"), "2026-02-01 00:00:00"));
    lines = Lines(ReadAll(dir / "turn_stats.tsv"));
    // Four lines: the old header, the old row, the current header and the new row. The old row
    // still ends in a carriage return because the append does not rewrite what is there.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "2026\told\t5\r");
    EXPECT_EQ(lines[2], TurnStatsTsvHeader());

    std::vector<ChatTurnStats> rows;
    ASSERT_TRUE(ReadTurnStatsFile(dir.string(), rows));
    // Neither header is taken for a row, and the carriage return behind the 5 does not spoil the
    // number.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].model, "old");
    EXPECT_EQ(rows[0].promptTokens, 5);
    EXPECT_EQ(rows[1].model, "new");
    EXPECT_EQ(rows[1].completionTokens, 20);
}

TEST_F(StatsFolder, UnreadableTurnStatsGiveNoRows) {
    // The list starts with one entry so that the test can tell an emptied list from an untouched
    // one. A failed read must not leave old rows behind.
    std::vector<ChatTurnStats> rows{ChatTurnStats{}};
    EXPECT_FALSE(ReadTurnStatsFile(dir.string(), rows));
    EXPECT_TRUE(rows.empty());
    fs::create_directory(dir / "turn_stats.tsv"); // a folder in its place
    rows.push_back(ChatTurnStats{});
    EXPECT_FALSE(ReadTurnStatsFile(dir.string(), rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(StatsFolder, CalibrationRowsAndTheirHeader) {
    RequestStats makeup;
    makeup.systemBytes = 900;
    makeup.toolsBytes = 100;
    makeup.prefixHash = 0x1a2b;
    makeup.cacheControl = true;
    CalibrationInputs in;
    in.model = "m";
    in.requestBytes = 4000;
    in.promptTokens = 1000;
    in.resultsElided = 2;
    in.makeup = &makeup;
    // The estimate takes three bytes per token: 4000 / 3 gives 1333. Against 1000 real tokens that
    // is 4.000 bytes per token and an estimate 33.3 % too high. The hash is padded to eight hex
    // digits.
    EXPECT_EQ(FormatCalibrationRow(in, "T"),
              "T\tm\t4000\t1000\t1333\t4.000\t+33.3\t2\t0\t900\t100\t0\t0\t0\t0\t0\t00001a2b\t1");
    // The inputs hold a pointer to makeup, so this change shows in the next row, where a zero hash
    // becomes an empty field. With 1600 tokens the error is (1333 - 1600) / 1600, or -16.7 %.
    makeup.prefixHash = 0;
    in.promptTokens = 1600;
    EXPECT_EQ(FormatCalibrationRow(in, "T"),
              "T\tm\t4000\t1600\t1333\t2.500\t-16.7\t2\t0\t900\t100\t0\t0\t0\t0\t0\t\t1");

    // The append stores the file's path here once its header is settled. Handing the same string
    // to later calls is what carries that knowledge from row to row.
    std::string confirmed;
    ASSERT_TRUE(AppendCalibrationFile(dir.string(), in, "T1", confirmed));
    ASSERT_TRUE(AppendCalibrationFile(dir.string(), in, "T2", confirmed));
    EXPECT_EQ(confirmed, (dir / "ctx_calibration.tsv").string());
    std::vector<std::string> lines = Lines(ReadAll(dir / "ctx_calibration.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kCalibrationTsvHeader);
    EXPECT_EQ(Fields(lines[0]), 18u);
    EXPECT_EQ(Fields(lines[2]), 18u);

    // A row needs both a token count and a request size, since each is a divisor or a base for the
    // ratios; with either at zero nothing is written.
    in.promptTokens = 0;
    EXPECT_FALSE(AppendCalibrationFile(dir.string(), in, "T3", confirmed));
    in.promptTokens = 10;
    in.requestBytes = 0;
    EXPECT_FALSE(AppendCalibrationFile(dir.string(), in, "T3", confirmed));

    // The file removed behind the window's back: the new one gets its header again.
    fs::remove(dir / "ctx_calibration.tsv");
    in.requestBytes = 30;
    // The confirmed path still names this file, yet the header is written again, so the remembered
    // path alone does not suppress it.
    ASSERT_TRUE(AppendCalibrationFile(dir.string(), in, "T4", confirmed));
    lines = Lines(ReadAll(dir / "ctx_calibration.tsv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kCalibrationTsvHeader);

    // Another window's file with an older header: this window appends the current one.
    std::string other;
    std::ofstream(dir / "ctx_calibration.tsv", std::ios::binary) << "time\tmodel\r\n";
    // An empty path string plays a window that has not looked at the file yet. The result is the
    // old header, the current one and one row.
    ASSERT_TRUE(AppendCalibrationFile(dir.string(), in, "T5", other));
    lines = Lines(ReadAll(dir / "ctx_calibration.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], kCalibrationTsvHeader);
}

TEST(ContextMeter, CountsLabelsAndTones) {
    // Counts from 1000 on are shown in thousands with one decimal, without a larger unit; negative
    // counts show as zero.
    EXPECT_EQ(FormatMeterTokenCount(999), "999");
    EXPECT_EQ(FormatMeterTokenCount(1000), "1.0k");
    EXPECT_EQ(FormatMeterTokenCount(8192), "8.2k");
    EXPECT_EQ(FormatMeterTokenCount(262144), "262.1k");
    EXPECT_EQ(FormatMeterTokenCount(2500000), "2500.0k");
    EXPECT_EQ(FormatMeterTokenCount(-5), "0");

    ContextOccupancy o;
    o.window_tokens = 8192;
    o.used_tokens = 1200;
    o.exact = true;
    EXPECT_EQ(MeterLabelText(o, false), "ctx 1.2k/8.2k");
    // Adding a draft turns the exact count into an estimate, which the label marks with "~".
    AddDraftTokens(o, 10);
    EXPECT_EQ(o.draft_tokens, 3);
    EXPECT_FALSE(o.exact);
    // The literal is split because a hex escape takes in as many hex digits as follow; without the
    // break, the "e" of "elided" would become part of it.
    EXPECT_EQ(MeterLabelText(o, true), "ctx ~1.2k/8.2k \xC2\xB7"
                                       "elided");

    o.used_tokens = 5734; // 0.69995
    EXPECT_EQ(MeterToneFor(o), MeterTone::Normal);
    // 5735 / 8192 is 0.70007, just past the amber limit, and 7373 / 8192 is 0.90002, just past the
    // red one. The draft count of 3 is still set but is not added again, or 5734 would already be
    // amber.
    o.used_tokens = 5735;
    EXPECT_EQ(MeterToneFor(o), MeterTone::Amber);
    o.used_tokens = 7373;
    EXPECT_EQ(MeterToneFor(o), MeterTone::Red);
    // With an unknown window there is no share to work out, so the tone stays normal.
    o.window_tokens = 0;
    EXPECT_EQ(MeterToneFor(o), MeterTone::Normal);
}

TEST(ContextMeter, EstimateTrimsOnlyWhatTheHistoryCanTrim) {
    ContextCalibration none;
    ContextCalibration learned;
    learned.model = "m";
    learned.bytesPerToken = 4.0;
    // The two learned numbers serve different ends: bytesPerToken sets the trim point, while
    // lastObservedRatio turns bytes into tokens.
    learned.lastObservedRatio = 5.0;
    // 65536 x 3 x 0.7 = 137625 bytes at the trim point; trimming goes on to 85 % of it.
    EXPECT_EQ(TrimPointBytes(65536, none, "m"), 137625u);
    // 65536 x 4 x 0.7 is 183500.8, cut to whole bytes.
    EXPECT_EQ(TrimPointBytes(65536, learned, "m"), 183500u);
    EXPECT_EQ(TrimPointBytes(0, none, "m"), 0u);
    const std::vector<uint64_t> oldOutput(238, 9800); // 240 results of 10 kB, the last two kept
    // In the first case trimming aims at 85 % of 137625, about 116981 bytes. That means removing
    // 2283019 bytes, and at 9800 each this takes 233 results. The tokens are still given for the
    // trim point, 137625 / 3 = 45875. In the third case both useful results go, leaving 1400000
    // bytes or 466666 tokens; the zero saving is not counted as trimmed.
    const struct {
        uint64_t bytes;
        std::vector<uint64_t> savings;
        int window;
        const ContextCalibration& calibration;
        const char* model;
        int64_t tokens;
        int trimmed;
    } cases[] = {
        {2400000, oldOutput, 65536, none, "m", 45875, 233},          // stops at the trim point
        {2400000, {}, 65536, none, "m", 800000, 0},                  // one long reply: nothing to trim
        {2400000, {600000, 0, 400000}, 65536, none, "m", 466666, 2}, // what no trimming removes stays
        {2400000, oldOutput, 0, none, "m", 800000, 0},               // no window: no trimming
        {3000, oldOutput, 65536, none, "m", 1000, 0},
        {4000, {}, 65536, learned, "m", 800, 0},
        {4000, {}, 65536, learned, "other", 1333, 0},
    };
    for (const auto& c : cases) {
        // The learned ratio counts only for its own model: 4000 bytes are 800 tokens at 5.0 for
        // "m", but 1333 at the default of 3 for "other".
        const PromptEstimate e = EstimateNextPrompt(c.bytes, c.savings, c.window, c.calibration, c.model);
        EXPECT_EQ(e.tokens, c.tokens) << c.bytes << " bytes, window " << c.window;
        EXPECT_EQ(e.trimmedResults, c.trimmed) << c.bytes << " bytes, window " << c.window;
    }
}

TEST(ContextMeter, OnlyToolResultsBeforeTheLastTwoCanBeTrimmed) {
    ChatHistory history;
    const std::string body(5000, 'r');
    // The user and assistant texts are as long as the results, so their absence from the savings
    // shows that length alone does not make a message trimmable.
    history.AddUserMessage("question " + body, "", {});
    history.AddAssistantMessage("answer " + body, "m");
    history.AddToolResult("", "[tool: read]\n/read a.txt\n" + body, {});
    history.AddToolResult("", "[tool: read]\n/read b.txt\nshort", {});
    history.AddToolResult("", "[tool: read]\n/read c.txt\n" + body, {});
    history.AddToolResult("", "[tool: read]\n/read d.txt\n" + body, {});
    const std::vector<uint64_t> savings = ToolResultTrimSavings(history);
    // Of four tool results the last two are kept, which leaves a.txt and b.txt in order. The short
    // one keeps its place with a zero, so positions still match the results.
    ASSERT_EQ(savings.size(), 2u);
    EXPECT_GT(savings[0], 4000u);
    EXPECT_EQ(savings[1], 0u) << "a result shorter than its notice saves nothing";
}

TEST(ContextMeter, TooltipAddsTheLastReply) {
    // Default stats hold no reply, so the tooltip ends without that section.
    const std::string plain = MeterTooltipText(ChatTurnStats{});
    EXPECT_EQ(plain.rfind("Click for context details.\n\n", 0), 0u);
    EXPECT_EQ(plain.find("Last reply"), std::string::npos);
    ChatTurnStats last = MeasuredStats("m");
    std::string tip = MeterTooltipText(last);
    EXPECT_NE(tip.find("\n\nLast reply: "), std::string::npos);
    EXPECT_NE(tip.find("\n(Measured by Coralwing; includes network and provider time.)"), std::string::npos);
    // Once the server reports its own timings, the note about local measuring no longer applies
    // and is dropped.
    last.hasServerTimings = true;
    tip = MeterTooltipText(last);
    EXPECT_EQ(tip.find("(Measured by Coralwing"), std::string::npos);
}
