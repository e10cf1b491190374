// The statistics of a reply as the window shows and stores them: rates, the seconds and
// number formats, the turn_stats.tsv row and its reader, the model label and the content
// of the context statistics popup.
#include "mainwindow/turn_stats.h"
#include "mainwindow/usage_texts.h"

#include "transport/chat_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Cells(const std::string& line) {
    return SplitTabFields(line);
}

// Finds a cell by column name through the header's positions, so the tests do not depend on column
// numbers. A row that is too short, or an unknown column in a row of header length, gives
// <missing>, which keeps that apart from a cell that is present but empty.
std::string Cell(const std::string& row, const std::string& column) {
    const std::vector<std::string> header = Cells(TurnStatsTsvHeader());
    const std::vector<std::string> cells = Cells(row);
    const auto at = std::find(header.begin(), header.end(), column) - header.begin();
    return static_cast<size_t>(at) < cells.size() ? cells[static_cast<size_t>(at)] : "<missing>";
}

// The numbers are chosen for a round rate: the first of the 101 tokens opens the time span, and
// the other 100 arrive between 500 and 2500 ms, which is 50 a second.
ChatTurnStats RemoteReply() {
    ChatTurnStats s;
    s.isRemote = 1;
    s.completionTokens = 101;
    s.firstTokenMs = 500;
    s.lastTokenMs = 2500;
    s.totalMs = 2600;
    return s;
}

// The returned pointer points into the model passed in, so the model has to outlive it; a
// temporary would leave it dangling. Null means that there is no section with this title.
const HudSection* FindSection(const HudModel& model, const std::string& title) {
    for (const HudSection& s : model.sections)
        if (s.title == title)
            return &s;
    return nullptr;
}

// Returns the first row with this label, or null. An empty label is a valid search and finds the
// row that has a value but no label. The pointer is good as long as the section is.
const HudRow* FindRow(const HudSection& section, const std::string& label) {
    for (const HudRow& r : section.rows)
        if (r.label == label)
            return &r;
    return nullptr;
}

} // namespace

TEST(StatisticsFormats, BoundsOfTheNumberFormats) {
    // The unit is chosen before rounding, so 999999 still counts in thousands and shows as
    // 1000.0k. From a million on the unit is M and there is no larger one. A negative number
    // stands for unknown and shows as a question mark.
    const struct {
        int64_t n;
        const char* tokens;
        const char* thousands;
    } cases[] = {
        {-1, "?", "?"},
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1.0k", "1,000"},
        {999999, "1000.0k", "999,999"},
        {1000000, "1.00M", "1,000,000"},
        {1234567, "1.23M", "1,234,567"},
        {5000000000LL, "5000.00M", "5,000,000,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTokenCount(c.n), c.tokens) << c.n;
        EXPECT_EQ(FormatStatThousands(c.n), c.thousands) << c.n;
    }
    // Times come in as milliseconds. Below 10000 two decimals are shown, from there on one, and a
    // negative time is unknown.
    EXPECT_EQ(FormatSecondsText(-1), "?");
    EXPECT_EQ(FormatSecondsText(0), "0.00 s");
    EXPECT_EQ(FormatSecondsText(9999), "10.00 s"); // still below the threshold
    EXPECT_EQ(FormatSecondsText(10000), "10.0 s");
    EXPECT_EQ(FormatSecondsText(125500), "125.5 s");
}

TEST(StatisticsFormats, SpeedLineOfAServerTimedReply) {
    ChatTurnStats s;
    s.hasServerTimings = true;
    s.serverPredictedPerSecond = 50;
    s.serverPromptPerSecond = 800;
    s.firstTokenMs = 250;
    s.totalMs = 3000;
    s.completionTokens = 120;
    s.promptTokens = 2000;
    // The usual cache count is unknown here, so the server's own count of 1500 fills in and
    // appears as 1.5k cached.
    s.cachedTokens = -1;
    s.serverCacheN = 1500;
    EXPECT_EQ(FormatSpeedLine(s), "50.0 tok/s \xC2\xB7 prompt 800 tok/s \xC2\xB7 first token 0.25 s \xC2\xB7 "
                                  "3.00 s total \xC2\xB7 120 out / 2.0k in (1.5k cached)");

    // With nothing measured the line is empty, not a row of question marks.
    EXPECT_EQ(FormatSpeedLine(ChatTurnStats()), "");
    // Parts without a value are left out together with their separators. The output count is the
    // exception: once the prompt count is known, the missing half shows as a question mark.
    ChatTurnStats partial;
    partial.promptTokens = 12;
    partial.cacheWriteTokens = 3000;
    partial.reasoningTokens = 40;
    EXPECT_EQ(FormatSpeedLine(partial), "? out / 12 in \xC2\xB7 3.0k cache write \xC2\xB7 40 reasoning");
}

TEST(TurnStatsRates, GenerationRateRules) {
    ChatTurnStats remote = RemoteReply();
    EXPECT_DOUBLE_EQ(TurnDecodeTokensPerSecond(remote), 50.0); // 100 tokens after the first in 2 s
    EXPECT_EQ(Cell(FormatTurnStatsRow(remote, "t", "m"), "gen_tok_s"), "50.00");

    ChatTurnStats reasoning = remote;
    // Reasoning tokens are taken out of the count and the clock starts at the first answer token:
    // 101 - 40 = 61, less the first one is 60, over 2500 - 1300 = 1200 ms.
    reasoning.reasoningTokens = 40;
    reasoning.firstAnswerTokenMs = 1300; // 60 answer tokens after the first in 1.2 s
    EXPECT_DOUBLE_EQ(TurnDecodeTokensPerSecond(reasoning), 50.0);
    // Without the time of the first answer token the reasoning cannot be separated from the
    // answer, so the rate is unknown and not a guess.
    reasoning.firstAnswerTokenMs = -1;
    EXPECT_EQ(TurnDecodeTokensPerSecond(reasoning), -1.0);

    ChatTurnStats quick = remote;
    // 49 ms between first and last token is too short for a meaningful rate. The function returns
    // -1, and the row leaves the cell empty and does not write -1.
    quick.lastTokenMs = quick.firstTokenMs + 49;
    EXPECT_EQ(TurnDecodeTokensPerSecond(quick), -1.0);
    EXPECT_EQ(Cell(FormatTurnStatsRow(quick, "t", "m"), "gen_tok_s"), "");

    // There are no client times at all here. The rates reported by the server are used as they
    // are, and rounded to two decimals only when the row is written.
    ChatTurnStats server;
    server.hasServerTimings = true;
    server.serverPredictedPerSecond = 41.237;
    server.serverPromptPerSecond = 1830.456;
    server.completionTokens = 128;
    const std::string row = FormatTurnStatsRow(server, "t", "m");
    EXPECT_EQ(Cell(row, "gen_tok_s"), "41.24");
    EXPECT_EQ(Cell(row, "prompt_tok_s"), "1830.46");
    EXPECT_EQ(Cell(row, "server_timings"), "1");
    EXPECT_DOUBLE_EQ(TurnPromptTokensPerSecond(server), 1830.456);
    // The prompt rate comes from the server's timings; client times do not yield one.
    EXPECT_EQ(TurnPromptTokensPerSecond(remote), -1.0);

    ChatTurnStats stored; // read back from a file: no client times, the stored rate
    stored.storedGenTokensPerSecond = 42.5;
    EXPECT_DOUBLE_EQ(TurnDecodeTokensPerSecond(stored), 42.5);
}

TEST(TurnStatsRow, KeepsItsColumnsAndWritesUnknownsEmpty) {
    ChatTurnStats s = RemoteReply();
    // A tab or line end inside a field would break the table, so each such character becomes one
    // space. The \r\n therefore leaves two spaces in the expected name.
    s.model = "my\tmodel\r\nname";
    s.finishReason = "stop\tnow";
    // The cost is written with six decimals, so 0.0012346 becomes 0.001235.
    s.costUsd = 0.0012346;
    s.stoppedByRepetition = true;
    const std::string row = FormatTurnStatsRow(s, "2026-12-15 07:11:51", "fallback");
    // Header and row must have the same number of cells. A new column has to be added to both, and
    // to the expected row below.
    EXPECT_EQ(Cells(TurnStatsTsvHeader()).size(), 25u);
    ASSERT_EQ(Cells(row).size(), 25u) << row;
    // Neighbouring tabs are values that were not measured: they are written as empty cells, which
    // a reader can tell from a real 0.
    EXPECT_EQ(
        row,
        "2026-12-15 07:11:51\tmy model  name\t\t101\t\t\t\t500\t2600\t50.00\t\t0\t\t\t\t\t\t1\t\t0.001235\t"
        "stop now\t\t\t\trepetition");
    // The passed name fills in when the stats carry no model of their own, unlike in the row
    // above. An unknown remote flag is written as an empty cell.
    EXPECT_EQ(Cell(FormatTurnStatsRow(ChatTurnStats(), "t", "fallback"), "model"), "fallback");
    EXPECT_EQ(Cell(FormatTurnStatsRow(ChatTurnStats(), "t", "fallback"), "model_remote"), "");
}

TEST(TurnStatsFile, ReadsRowsByTheirOwnHeader) {
    // A second header in the middle changes the meaning of the columns for the rows after it, so
    // one file can hold rows of different layouts. The blank line, the row with too few cells and
    // the row without any measurement are dropped, which leaves t1, t4, t5 and t6.
    const std::string text =
        "time\tmodel\ttotal_ms\tprompt_tokens\r\n"
        "t1\told\t1200\t30\r\n"
        "\r\n"
        "t2\tshort\n" // fewer than three cells
        "t3\tnothing measured\t\t\n"
        "time\tprompt_tokens\tmodel\tmodel_remote\tserver_timings\tgen_tok_s\tstopped_by\n"
        "t4\t77\tnew\t0\t0\t42.5\tlength\n"
        "t5\t88\tsrv\t1\t1\t61.5\trepetition\n"
        "t6\tx\tbad\t7\t1\tfast"; // a last line without a line end counts
    const std::vector<ChatTurnStats> rows = ParseTurnStatsText(text);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].model, "old");
    EXPECT_EQ(rows[0].totalMs, 1200);
    // This is the last cell of a line ending in \r\n, so the carriage return must not spoil the
    // number.
    EXPECT_EQ(rows[0].promptTokens, 30);
    EXPECT_EQ(rows[1].model, "new");
    EXPECT_EQ(rows[1].promptTokens, 77);
    EXPECT_EQ(rows[1].isRemote, 0);
    EXPECT_FALSE(rows[1].hasServerTimings);
    // The stop reason length is read without setting the flag; repetition, in the next row, sets
    // it.
    EXPECT_FALSE(rows[1].stoppedByRepetition);
    // The same gen_tok_s column feeds two fields. With server_timings 0 the 42.5 is kept as the
    // stored rate; with 1, as in the next row, the 61.5 becomes the server's own rate.
    EXPECT_DOUBLE_EQ(TurnDecodeTokensPerSecond(rows[1]), 42.5);
    EXPECT_TRUE(rows[2].hasServerTimings);
    EXPECT_EQ(rows[2].isRemote, 1);
    EXPECT_DOUBLE_EQ(rows[2].serverPredictedPerSecond, 61.5);
    EXPECT_TRUE(rows[2].stoppedByRepetition);
    EXPECT_EQ(rows[3].promptTokens, -1) << "\"x\" is no integer";
    // The flag is neither 0 nor 1, so it reads as unknown. A bad cell costs just its own value and
    // the rest of the row is kept.
    EXPECT_EQ(rows[3].isRemote, -1);
    EXPECT_TRUE(rows[3].hasServerTimings);
    EXPECT_EQ(rows[3].serverPredictedPerSecond, -1.0) << "\"fast\" is no number";

    // The same column names in another order, without time in front, are not accepted as a header,
    // so the line below it is not read as data.
    EXPECT_TRUE(ParseTurnStatsText("model\ttime\nm\t1\n").empty()) << "not a statistics file";
    std::string many = std::string(TurnStatsTsvHeader()) + "\n";
    // Five rows more than the reader keeps: 1005 go in and 1000 come out.
    for (int i = 0; i < 1005; ++i)
        many += FormatTurnStatsRow(RemoteReply(), "t" + std::to_string(i), "m") + "\n";
    const std::vector<ChatTurnStats> last = ParseTurnStatsText(many);
    ASSERT_EQ(last.size(), 1000u);
    EXPECT_EQ(last.front().completionTokens, 101);
}

TEST(TurnStatsFile, ModelLabels) {
    // For a local or unknown origin the folders are cut off at the last slash of either kind, and
    // the .gguf ending goes whatever its case. A remote name is shown unchanged, even when it
    // looks like a path. The name gguf has no dot and so no ending to remove. An unknown origin
    // gets no suffix.
    const struct {
        const char* model;
        int remote;
        const char* label;
    } cases[] = {
        {"", 0, "Unknown (not recorded)"},
        {"C:\\Models\\sub/Qwen3-8B-Q4.GGUF", 0, "Qwen3-8B-Q4 (local)"},
        {"C:\\Models\\sub/Qwen3-8B-Q4.GGUF", 1, "C:\\Models\\sub/Qwen3-8B-Q4.GGUF (remote)"},
        {"/home/u/models/tiny.gguf", -1, "tiny"},
        {"gpt-4o", 1, "gpt-4o (remote)"},
        {"gguf", 0, "gguf (local)"},
    };
    for (const auto& c : cases) {
        ChatTurnStats s;
        s.model = c.model;
        s.isRemote = c.remote;
        EXPECT_EQ(ModelLabelFromStats(s), c.label) << c.model << " " << c.remote;
    }
}

TEST(ContextHudModel, ToneOfTheContextBar) {
    const struct {
        int64_t used;
        double threshold;
        int tone;
        // The bar and the Used row share their tones except below the threshold, where the bar has
        // the accent colour and the row stays normal.
        int usedTone;
    } cases[] = {{9000, 0.7, kHudToneCritical, kHudToneCritical},
                 {7000, 0.7, kHudToneWarning, kHudToneWarning},
                 {6999, 0.7, kHudToneAccent, kHudToneNormal},
                 {12000, 0.7, kHudToneCritical, kHudToneCritical}};
    for (const auto& c : cases) {
        ContextSnapshot s;
        s.usedTokens = c.used;
        s.windowTokens = 10000;
        s.trimThreshold = c.threshold;
        const HudModel model = BuildHudModel(s);
        const HudSection& context = model.sections.at(0);
        EXPECT_EQ(context.tone, c.tone) << c.used;
        EXPECT_EQ(FindRow(context, "Used")->tone, c.usedTone) << c.used;
        // 12000 of 10000 tokens would fill the bar to 1.2, so the fill has to be capped.
        EXPECT_LE(context.fill, 1.0);
        EXPECT_DOUBLE_EQ(context.marker, c.threshold);
    }
}

TEST(ContextHudModel, AnOverFullWindowAndTheTrimsOfTheNextRequest) {
    // The excess is used minus window, 12000 - 10000 = 2.0k, with a tilde unless the count is
    // exact. A window filled to exactly 10000 still fits, so no row appears. Trims already made
    // take precedence over those to come: with 2 and 3, the text speaks of the 2.
    const struct {
        int64_t used;
        bool exact;
        int trimmedNow, toTrim;
        const char* nextRequest; // nullptr: no such row
        const char* trims;
        int trimsTone;
    } cases[] = {
        {12000, false, 0, 0, "will not fit (~2.0k tokens over the window)", "nothing trimmed", kHudToneMuted},
        {1810000, true, 0, 0, "will not fit (1.80M tokens over the window)", "nothing trimmed",
         kHudToneMuted},
        {10000, false, 0, 0, nullptr, "nothing trimmed", kHudToneMuted},
        {6000, false, 0, 3, nullptr, "3 to trim in the next request", kHudToneWarning},
        {6000, true, 2, 3, nullptr, "2 trimmed now", kHudToneWarning},
    };
    for (const auto& c : cases) {
        ContextSnapshot s;
        s.usedTokens = c.used;
        s.windowTokens = 10000;
        s.usedIsExact = c.exact;
        s.trimmedCount = c.trimmedNow;
        s.pendingTrimCount = c.toTrim;
        // The section is copied out because the model is a temporary. A reference would dangle
        // after this line, and so would the rows found in it.
        const HudSection context = BuildHudModel(s).sections.at(0);
        const HudRow* next = FindRow(context, "Next request");
        if (c.nextRequest) {
            ASSERT_NE(next, nullptr) << c.used;
            EXPECT_EQ(next->value, c.nextRequest);
            EXPECT_EQ(next->tone, kHudToneCritical);
        } else {
            EXPECT_EQ(next, nullptr) << c.used;
        }
        const HudRow* trims = FindRow(context, "Trims old output at");
        // trimThreshold keeps its default in this test, and the expected text shows what that
        // gives: 70% of 10000, or 7.0k.
        EXPECT_EQ(trims->value, std::string("~7.0k (70%) \xC2\xB7 ") + c.trims) << c.used;
        EXPECT_EQ(trims->tone, c.trimsTone) << c.used;
    }
}

TEST(ContextHudModel, MeasuredProportionsAndTheCopyText) {
    ContextSnapshot s;
    s.usedTokens = 3000;
    s.windowTokens = 32768;
    s.usedIsExact = true;
    // The sizes below add up to this total. Divided by the server's 3000 prompt tokens it gives 4
    // bytes a token, so the system prompt counts 6000 / 4 = 1500 tokens and the other two sections
    // 750 each.
    s.totalBytes = 12000;
    s.systemPromptBytes = 6000;
    s.userMessageBytes = 3000;
    s.toolResultBytes = 3000;
    s.serverPromptTokens = 3000; // 4 bytes a token: measured
    s.trimmedCount = 2;
    s.lastTurn.model = "/m/tiny.gguf";
    s.lastTurn.isRemote = 0;
    s.lastTurn.hasServerTimings = true;
    s.lastTurn.promptTokens = 3000;
    s.lastTurn.serverCacheN = 2500;
    s.lastTurn.serverPromptN = 500;
    s.lastTurn.serverPromptPerSecond = 812.4;
    // 40.25 lies exactly between two values with one decimal and is expected as 40.2, which is how
    // printf rounds an exact tie to the even digit.
    s.lastTurn.serverPredictedPerSecond = 40.25;
    s.lastTurn.completionTokens = 1200;
    s.lastTurn.reasoningTokens = 200;
    s.lastTurn.firstTokenMs = 310;
    s.lastTurn.totalMs = 12400;
    // The averages over both replies are (40 + 60) / 2 = 50 tokens a second and 0.30 s to the
    // first token. The output total is 100 + 1234 = 1334.
    ChatTurnStats a, b;
    a.storedGenTokensPerSecond = 40;
    a.firstTokenMs = 200;
    a.completionTokens = 100;
    b.storedGenTokensPerSecond = 60;
    b.firstTokenMs = 400;
    b.completionTokens = 1234;
    s.turns = {a, b};

    const HudModel model = BuildHudModel(s);
    ASSERT_EQ(model.sections.size(), 3u);
    EXPECT_DOUBLE_EQ(FindRow(model.sections[0], "System prompt")->bar, 0.5);
    // The used share is 3000 / 32768 = 9.2%, and the trim point is 0.7 * 32768, about 22.9k. Near
    // the end the literal is split before 60.0 because a hex escape takes in every hex digit that
    // follows it; joined, the digits 6 and 0 would become part of the escape.
    EXPECT_EQ(model.copyText, "## Context  (ctx 3.0k / 32.8k)\n"
                              "  Used: 9.2% of the window\n"
                              "  System prompt: ~1.5k\n"
                              "  Your messages: ~750\n"
                              "  Tool results: ~750\n"
                              "  Trims old output at: ~22.9k (70%) \xC2\xB7 2 trimmed now\n"
                              "  Source: exact (server count) \xC2\xB7 4.0 bytes/token\n"
                              "\n"
                              "## Last reply\n"
                              "  Model: tiny (local)\n"
                              "  Prompt: 3,000 tok (from cache 2,500, processed 500)\n"
                              "  Output: 1,200 tok (reasoning 200)\n"
                              "  First token: 0.31 s\n"
                              "  Generation: 40.2 tok/s\n"
                              "  Prompt processing: 812 tok/s\n"
                              "  Total: 12.4 s\n"
                              "  Measured by: llama-server (no network time)\n"
                              "\n"
                              "## This chat  (2 replies)\n"
                              "  Generation: avg 50.0 tok/s \xC2\xB7 40.0\xE2\x80\x93"
                              "60.0\n"
                              "  First token: avg 0.30 s\n"
                              "  Output total: 1,334 tok\n"
                              "\n");
    EXPECT_EQ(FindRow(model.sections[0], "Trims old output at")->tone, kHudToneWarning);
    EXPECT_EQ(FindRow(*FindSection(model, "Last reply"), "Generation")->tone, kHudToneAccent);
}

TEST(ContextHudModel, ImagesAreNeverMeasuredAndOneReplyIsNoChatSection) {
    ContextSnapshot s;
    s.usedTokens = 2000;
    s.windowTokens = 8192;
    // The server count does not cover the unsent draft, so the sum becomes an estimate: the
    // subtitle gets a tilde and the source names both parts.
    s.usedHasEstimatedDraft = true;
    s.draftTokens = 12;
    s.totalBytes = 3000;
    s.userMessageBytes = 3000;
    // Images cost tokens but add no text bytes, so 3000 bytes over 2000 tokens would give a
    // misleading 1.5 bytes a token. The sizes are estimated instead: the 3000 bytes show as about
    // 1.0k tokens.
    s.imageCount = 2;
    s.serverPromptTokens = 2000;
    s.turns = {ChatTurnStats()};
    const HudModel model = BuildHudModel(s);
    ASSERT_EQ(model.sections.size(), 1u) << "no last reply, one row: no chat section";
    const HudSection& context = model.sections[0];
    EXPECT_EQ(context.subtitle, "ctx ~2.0k / 8.2k");
    EXPECT_EQ(FindRow(context, "Your messages")->value, "~1.0k");
    EXPECT_EQ(FindRow(context, "Images")->value, "2 images \xC2\xB7 ~1.0k");
    // This row has no label and is therefore looked up with an empty one. In the copied text it
    // appears without a colon, as the last check shows.
    EXPECT_EQ(FindRow(context, "")->value, "(section sizes estimated from text length)");
    EXPECT_EQ(FindRow(context, "")->tone, kHudToneMuted);
    EXPECT_EQ(FindRow(context, "Draft (unsent)")->value, "~12");
    // 0.7 * 8192 is 5734, shown as 5.7k.
    EXPECT_EQ(FindRow(context, "Trims old output at")->value, "~5.7k (70%) \xC2\xB7 nothing trimmed");
    EXPECT_EQ(FindRow(context, "Source")->value, "server count + estimated draft");
    EXPECT_NE(model.copyText.find("  (section sizes estimated from text length)\n"), std::string::npos);
}
