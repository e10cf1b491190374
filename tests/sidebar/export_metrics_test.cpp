// The metrics section of an export: reading the two statistics texts, pairing their rows into
// requests, and the summary, makeup and request tables written from them.
#include "sidebar/export_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cw_export;

namespace {

// A statistics text: the header line, then one line per row, fields joined by tabs.
std::string Tsv(const std::vector<std::vector<std::string>>& lines) {
    std::string text;
    for (const auto& fields : lines) {
        // The tab goes only between fields, so an empty last field still leaves its tab and the
        // column count stays right. Fields are not escaped and must hold no tabs or line breaks.
        for (size_t i = 0; i < fields.size(); ++i)
            text += (i ? "\t" : "") + fields[i];
        text += "\n";
    }
    return text;
}

// The calibration rows below list their values in exactly this order. The reader finds columns by
// name, so a value in the wrong place would be read as another column without any error.
const std::vector<std::string> kCalibrationColumns = {"time",
                                                      "model",
                                                      "req_bytes",
                                                      "prompt_tokens",
                                                      "elided",
                                                      "args_elided",
                                                      "system_bytes",
                                                      "tools_bytes",
                                                      "user_bytes",
                                                      "assistant_bytes",
                                                      "tool_result_bytes",
                                                      "image_bytes",
                                                      "reasoning_replay_bytes",
                                                      "prefix_hash",
                                                      "cache_control"};

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

} // namespace

TEST(ExportMetrics, NothingLogged) {
    // The section is written even with no data, so the reader learns why it has no numbers.
    const std::string none = "## Metrics\n\n_No per-request metrics were logged for this conversation "
                             "(turn_stats.tsv and ctx_calibration.tsv are missing or empty)._\n";
    EXPECT_EQ(AppendMetricsSection("", ""), none);
    // A data line before any header: not a statistics file.
    EXPECT_EQ(AppendMetricsSection("2026-12-01 10:00:00\tm\t5\ntime\tmodel\n", "\r\n\n"), none);
}

TEST(ExportMetrics, SectionOfTwoRepliesWithTheirCalibration) {
    // The second reply leaves cached, reasoning and cost empty. These must show as a dash in the
    // request table and not as 0. The bar in the model name would split a table cell, so it is
    // expected as a slash.
    const std::string turns = Tsv(
        {{"time", "model", "prompt_tokens", "completion_tokens", "cached_tokens", "reasoning_tokens",
          "first_token_ms", "total_ms", "cost_usd", "finish_reason"},
         {"2026-12-01 10:00:00", "a|b", "1234567", "100", "1000", "20", "1500", "4000", "0.000123", "stop"},
         {"2026-12-01 10:05:00", "a|b", "2000", "50", "", "", "500", "2000", "", "length"}});
    // The second row is stamped a second later than its reply but has the same 2000 prompt tokens,
    // so the two still become one request, shown with the reply's time.
    const std::string calibration = Tsv({kCalibrationColumns,
                                         {"2026-12-01 10:00:00", "a|b", "3072", "1234567", "0", "0", "1024",
                                          "1024", "512", "0", "0", "0", "0", "abcd1234", "0"},
                                         {"2026-12-01 10:05:01", "a|b", "4800", "2000", "2", "1", "1200",
                                          "1024", "1000", "800", "0", "0", "0", "abcd1234", "0"}});
    // Largest prompt and largest request differ: the first has more tokens, the second more bytes
    // (4800 against 3072). Its "other" share is what the logged parts leave: 4800 - (1200 + 1024 +
    // 1000 + 800) = 776 bytes, 0.8 KB or 16%. Parts of 0 bytes get no line. Bytes per token are
    // 3072 / 1234567 = 0.00 and 4800 / 2000 = 2.40, so the median is 1.20. Elision counts both
    // kinds, 2 + 1 = 3.
    const std::string expected =
        "## Metrics\n\n"
        "_From this chat's turn_stats.tsv and ctx_calibration.tsv. Token counts are as the provider reported "
        "them; request sizes are the bytes Coralwing sent._\n\n"
        "### Summary\n\n| | |\n|---|---|\n"
        "| Requests logged | 2 |\n"
        "| Models | a/b (2) |\n"
        "| Largest prompt | 1,234,567 tokens, 3.0 KB sent (2026-12-01 10:00:00) |\n"
        "| Prompt tokens, all requests | 1,236,567 (1,000 cached, 0%) |\n"
        "| Uncached prompt tokens | 1,235,567 (100% of prompt tokens, billed at the full input rate) |\n"
        "| Cost, provider-reported | $0.0001 total, $0.0001 per request |\n"
        "| Cacheable prefix (system + tools) | 1 version |\n"
        "| Finish reasons | length 1, stop 1 |\n"
        "| Output tokens, all requests | 150 (20 reasoning) |\n"
        "| Requests with elision | 1 (up to 3 items trimmed in one request) |\n"
        "| Time to first token | median 1.0 s |\n"
        "| Time waiting on replies | 6 s total |\n"
        "| Bytes per token, a/b | median 1.20 (0.00-2.40, 2 requests) **low: the provider reported far more "
        "prompt tokens than this much text usually produces** |\n"
        "\n"
        "### Largest request makeup (2026-12-01 10:05:00, 4.7 KB)\n\n"
        "| Part | KB | Share |\n|---|---:|---:|\n"
        "| System prompt | 1.2 | 25% |\n"
        "| Tool definitions | 1.0 | 21% |\n"
        "| Your messages | 1.0 | 21% |\n"
        "| Model replies | 0.8 | 17% |\n"
        "| JSON structure and other | 0.8 | 16% |\n"
        "\n"
        "### Requests\n\n"
        "| # | Time | Prompt | Cached | Out | Reasoning | Sent KB | B/tok | Elided | First token s | Total s "
        "|"
        " Finish | Cost $ | Prefix | System KB | Tools KB | User KB | Replies KB | Results KB | Replay KB |\n"
        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---|---:|---:|---:|---:|---:|---:|\n"
        "| 1 | 10:00:00 | 1,234,567 | 1,000 | 100 | 20 | 3.0 | 0.00 | 0 | 1.5 | 4.0 | stop | 0.00012 |"
        " abcd1234 | 1.0 | 1.0 | 0.5 | 0.0 | 0.0 | 0.0 |\n"
        "| 2 | 10:05:00 | 2,000 | - | 50 | - | 4.7 | 2.40 | 2 +1 args | 0.5 | 2.0 | length | - |"
        " abcd1234 | 1.2 | 1.0 | 1.0 | 0.8 | 0.0 | 0.0 |\n";
    EXPECT_EQ(AppendMetricsSection(turns, calibration), expected);
}

TEST(ExportMetrics, CalibrationOnlyRowsAreRecordsInFileOrder) {
    // The later time comes first on purpose: with calibration rows alone the records keep the
    // file's order and are not sorted.
    const std::string calibration =
        Tsv({kCalibrationColumns,
             {"2026-12-01 10:05:00", "m", "300", "100", "", "", "", "", "", "", "", "", "", "", "1"},
             {"2026-12-01 10:00:00", "m", "200", "100", "", "", "", "", "", "", "", "", "", "", "0"}});
    const std::string text = AppendMetricsSection("", calibration);
    EXPECT_TRUE(Has(text, "| Requests logged | 2 |\n")) << text;
    // 300 bytes for 100 tokens give 3.00, and an empty elided field is a dash rather than 0. The
    // line ends after the total time because columns such as finish, cost and prefix are left out
    // when no request has a value for them.
    EXPECT_TRUE(Has(text, "| 1 | 10:05:00 | 100 | - | - | - | 0.3 | 3.00 | - | - | - |\n")) << text;
    EXPECT_TRUE(Has(text, "| 2 | 10:00:00 | 100 |")) << text;
    EXPECT_TRUE(Has(text, "| Anthropic cache_control | sent on 1 of 2 requests |\n")) << text;
    EXPECT_TRUE(Has(text, "_Request makeup (system prompt, tools, messages, replayed reasoning) is logged"))
        << text;
    // The note tells unmatched rows from matched ones, so it would say nothing useful where there
    // are no reply rows at all.
    EXPECT_FALSE(Has(text, "appear only in ctx_calibration.tsv")) << text;
}

TEST(ExportMetrics, PairingKeepsToAWindowOfFourRows) {
    const std::vector<std::string> head = {"time", "prompt_tokens", "req_bytes"};
    // The last reply, 10:09, has the same token count as the calibration row of 10:07. The four
    // rows between keep them from being paired.
    const std::vector<TsvRow> turns =
        ParseTsvRows(Tsv({{"time", "prompt_tokens"}, {"10:01", "50"}, {"10:02", "50"}, {"10:09", "70"}}));
    const std::vector<TsvRow> calibration = ParseTsvRows(Tsv({head,
                                                              {"10:01", "50", "1000"},
                                                              {"10:02", "50", "2000"},
                                                              {"10:03", "1", "1"},
                                                              {"10:04", "2", "2"},
                                                              {"10:05", "3", "3"},
                                                              {"10:06", "4", "4"},
                                                              {"10:07", "70", "7000"}}));
    size_t calibrationOnly = 0;
    // The count of unpaired rows comes back through the last argument. Pairing goes by equal
    // prompt tokens and moves a cursor forward: after two matches it stands at the row of 10:03,
    // and the window covers that row and the next three, up to 10:06.
    const std::vector<RequestMetrics> records = ParseTurnStats(turns, calibration, calibrationOnly);
    // The two replies of 50 tokens take the two rows in order; the row of 70 lies four rows past
    // the cursor, so it stays apart and the list is sorted by time.
    EXPECT_EQ(calibrationOnly, 5u);
    // Three replies and five calibration rows that stand alone.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0].reqBytes, 1000);
    EXPECT_EQ(records[1].reqBytes, 2000);
    EXPECT_EQ(records[2].time, "10:03");
    EXPECT_EQ(records[6].time, "10:07");
    EXPECT_EQ(records[6].reqBytes, 7000);
    EXPECT_EQ(records[7].time, "10:09");
    // -1 marks a value that was not logged; the formatters turn it into a dash.
    EXPECT_EQ(records[7].reqBytes, -1);

    // The same distance through the whole section: after the first match the cursor stands at
    // 10:02, and the row of 70 is again four rows further. All five rows from 10:02 on stay
    // unpaired.
    const std::string text = AppendMetricsSection(
        Tsv({{"time", "prompt_tokens"}, {"10:01", "50"}, {"10:09", "70"}}), Tsv({head,
                                                                                 {"10:01", "50", "1000"},
                                                                                 {"10:02", "9", "1"},
                                                                                 {"10:03", "9", "1"},
                                                                                 {"10:04", "9", "1"},
                                                                                 {"10:05", "9", "1"},
                                                                                 {"10:06", "70", "7000"}}));
    EXPECT_TRUE(Has(text,
                    "\n_5 request(s) appear only in ctx_calibration.tsv (no matching reply row); timing "
                    "columns are blank for them._\n"))
        << text;
}

TEST(ExportMetrics, RowsAreReadByTheLatestHeader) {
    // A second header in the middle of the text changes the meaning of the columns for the rows
    // after it, as when a log gains columns later. The carriage returns, the surplus field
    // "extra", the blank line and the line of bare tabs must not produce values or rows.
    const std::vector<TsvRow> rows =
        ParseTsvRows("time\tmodel\tprompt_tokens\r\n2026-12-01 10:00:00\tm\t10\textra\n"
                     "\n"
                     "time\tprompt_tokens\tcost_usd\tmodel\n"
                     "2026-12-01 10:01:00\t20\t0.5\tn\n"
                     "\t\t\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(RowText(rows[0], "model"), "m");
    EXPECT_EQ(RowInt(rows[0], "prompt_tokens"), 10);
    // The header in force for the first row has no cost column, so the value is missing although a
    // later header has one.
    EXPECT_EQ(RowDouble(rows[0], "cost_usd"), -1.0);
    EXPECT_EQ(RowText(rows[1], "model"), "n");
    EXPECT_EQ(RowInt(rows[1], "prompt_tokens"), 20);
    EXPECT_EQ(RowDouble(rows[1], "cost_usd"), 0.5);

    // A count must be digits from end to end: a trailing letter, a sign or a leading space makes
    // it missing instead of being read in part. A decimal may use an exponent, but "nan" is
    // refused, as it would spoil every sum and median it entered.
    const TsvRow odd = {{"a", "12x"}, {"b", "-3"}, {"c", " 4"}, {"d", "1e2"}, {"e", "nan"}};
    for (const char* column : {"a", "b", "c", "missing"})
        EXPECT_EQ(RowInt(odd, column), -1) << column;
    EXPECT_EQ(RowDouble(odd, "d"), 100.0);
    EXPECT_EQ(RowDouble(odd, "e"), -1.0);
}

TEST(ExportMetrics, CellFormats) {
    EXPECT_EQ(FormatCount(1234567), "1,234,567");
    EXPECT_EQ(FormatCount(999), "999");
    EXPECT_EQ(FormatCount(-1), "-");
    EXPECT_EQ(FormatPercent(1, 3), "33%");
    // A total of zero gives a dash, not a division by zero.
    EXPECT_EQ(FormatPercent(1, 0), "-");
    EXPECT_EQ(FormatKiB(1536), "1.5");
    EXPECT_EQ(FormatNumberOrDash(0.000123, "%.5f"), "0.00012");
    EXPECT_EQ(FormatNumberOrDash(-1, "%.5f"), "-");
    EXPECT_EQ(TableCell(""), "-");
    EXPECT_EQ(Median({}), -1.0);
    // The input is unsorted and even in number: in order it is 1, 2, 3, 10, and the two middle
    // values average 2.5. An empty list gives the same -1 that stands for a missing value.
    EXPECT_EQ(Median({3, 1, 2, 10}), 2.5);

    // The same cost is rounded to four decimals in the summary and to five in the request table.
    const std::string one = AppendMetricsSection(
        Tsv({{"time", "model", "prompt_tokens", "cost_usd"}, {"2026-12-01 10:00:00", "m", "10", "0.000123"}}),
        "");
    EXPECT_TRUE(Has(one, "| Cost, provider-reported | $0.0001 total, $0.0001 per request |\n")) << one;
    EXPECT_TRUE(Has(one, " | 0.00012 |\n")) << one;
}

TEST(ExportMetrics, LowBytesPerTokenNoteBelowTwoAndAHalf) {
    // With 100 prompt tokens the byte count is the ratio times 100, so 240 and 250 fall just below
    // and exactly on the limit of 2.5. The note needs a value below it; 2.50 itself gets none.
    const auto section = [](const std::string& bytes) {
        return AppendMetricsSection(
            "", Tsv({{"time", "model", "req_bytes", "prompt_tokens"}, {"t", "m", bytes, "100"}}));
    };
    const std::string low = section("240");
    EXPECT_TRUE(Has(low, "| Bytes per token, m | median 2.40 (2.40-2.40, 1 requests) **low:")) << low;
    const std::string fine = section("250");
    EXPECT_TRUE(Has(fine, "| Bytes per token, m | median 2.50 (2.50-2.50, 1 requests) |\n")) << fine;
}

TEST(ExportMetrics, SeveralDaysAndModelsShowFullTimesAndAModelColumn) {
    // Two minutes apart but across midnight, so the time of day alone would be ambiguous and the
    // table shows the date too. Likewise the model column appears only because there are two
    // models.
    const std::string turns = Tsv({{"time", "model", "prompt_tokens", "total_ms"},
                                   {"2026-12-01 23:59:00", "x|y", "10", "1000"},
                                   {"2026-12-02 00:01:00", "z", "20", "1000"}});
    const std::string text = AppendMetricsSection(turns, "");
    EXPECT_TRUE(Has(text, "| Models | x/y (1), z (1) |\n")) << text;
    EXPECT_TRUE(Has(text, "| # | Time | Model | Prompt |")) << text;
    // The alignment row must gain a cell along with the heading, or the table would no longer
    // render as one.
    EXPECT_TRUE(Has(text, "\n|---:|---|---|---:|")) << text;
    EXPECT_TRUE(Has(text, "| 1 | 2026-12-01 23:59:00 | x/y | 10 |")) << text;
    EXPECT_TRUE(Has(text, "| 2 | 2026-12-02 00:01:00 | z | 20 |")) << text;
}

TEST(ExportMetrics, RepetitionStopsAndRepliesWithoutUsage) {
    // Both replies finished with "stop" and have no token counts. The stopped_by column sets them
    // apart, so the first is counted as "repetition stop" and only the second as a plain "stop".
    const std::string turns =
        Tsv({{"time", "model", "prompt_tokens", "total_ms", "finish_reason", "stopped_by"},
             {"2026-12-01 10:00:00", "m", "", "9000", "stop", "repetition"},
             {"2026-12-01 10:01:00", "m", "", "1000", "stop", ""}});
    const std::string text = AppendMetricsSection(turns, "");
    EXPECT_TRUE(Has(text, "| Requests logged | 2 (0 with token usage) |\n")) << text;
    EXPECT_TRUE(Has(text, "| Finish reasons | repetition stop 1, stop 1 |\n")) << text;
    EXPECT_TRUE(Has(text, "| Stopped by Coralwing | 1 (the model kept repeating")) << text;
    // With no usage in any reply, this one sentence replaces the makeup table and also gives the
    // number of repetition stops.
    EXPECT_TRUE(Has(text,
                    "_No request makeup: Coralwing logs it only for replies that end with the server's "
                    "token-usage report, and no reply in this chat had one (1 stopped by Coralwing because "
                    "the model kept repeating itself)._\n\n"))
        << text;
    EXPECT_TRUE(Has(text, " | repetition stop |\n")) << text;
    EXPECT_FALSE(Has(text, "have no token counts")) << "said only beside replies that have them";

    // Joining the two texts puts a second, shorter header in the middle, which the reader takes up
    // for the last row. That row has token counts, so the note about the two without them now has
    // something to be compared with and must appear.
    const std::string mixed =
        AppendMetricsSection(turns + Tsv({{"time", "model", "prompt_tokens", "total_ms"},
                                          {"2026-12-01 10:02:00", "m", "5", "10"}}),
                             "");
    EXPECT_TRUE(Has(mixed, "\n_2 request(s) have no token counts or request makeup: the server sent no usage "
                           "report (1 stopped by Coralwing because the model kept repeating itself)._\n"))
        << mixed;
}
