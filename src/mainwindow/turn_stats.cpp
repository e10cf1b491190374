/*
 * Derives a reply's token rates and writes its measurements as one tab-separated row. A negative
 * number means unknown throughout and becomes an empty cell, so it can't be mistaken for a
 * measured zero. The row writer gets its generation rate from the same function as the usage
 * texts, so file and popup agree on a reply's speed. Nothing here keeps state between calls.
 */
#include "mainwindow/turn_stats.h"

#include "transport/chat_events.h"

#include <cstdio>

// FormatTurnStatsRow fills its cells in exactly this order, so a column added here needs its cell
// at the same place there. ParseTurnStatsRecord finds columns by these names, not by position.
const char* TurnStatsTsvHeader() {
    return "time\tmodel\tprompt_tokens\tcompletion_tokens\tcached_tokens\treasoning_tokens\tfirst_byte_ms\t"
           "first_token_ms\ttotal_ms\tgen_tok_s\tprompt_tok_s\tserver_timings\tserver_prompt_n\tserver_cache_"
           "n\t"
           "server_predicted_n\tserver_prompt_ms\tserver_predicted_ms\tmodel_remote\tcache_write_"
           "tokens\tcost_usd\t"
           "finish_reason\tthink_bytes\treply_bytes\ttool_calls\tstopped_by";
}

namespace {

std::string CountCell(int value) {
    return value < 0 ? std::string() : std::to_string(value);
}

std::string NumberCell(double value, const char* format) {
    return value < 0 ? std::string() : FormatStatNumber(value, format);
}

// A row must keep its columns: tabs and line ends inside a text become spaces.
std::string FlatCell(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

std::string FormatStatNumber(double x, const char* format) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, x);
    return buffer;
}

double TurnDecodeTokensPerSecond(const ChatTurnStats& s) {
    if (s.hasServerTimings && s.serverPredictedPerSecond > 0)
        return s.serverPredictedPerSecond;
    // ParseTurnStatsRecord fills no lastTokenMs, so a row read back relies on the rate stored in
    // it.
    if (s.lastTokenMs < 0 && s.storedGenTokensPerSecond > 0)
        return s.storedGenTokensPerSecond;
    int n = s.completionTokens;
    if (n <= 0 || s.lastTokenMs < 0)
        return -1.0;
    double start = s.firstTokenMs;
    // With reasoning, both the count and the start move to the answer, so the rate covers answer
    // tokens alone.
    if (s.reasoningTokens > 0) {
        n -= s.reasoningTokens;
        start = s.firstAnswerTokenMs;
    }
    // One token or a span under 50 ms is too little to divide by. Otherwise 101 tokens between 250
    // ms and 2250 ms give 100 * 1000 / 2000 = 50 tokens per second.
    if (n <= 1 || start < 0 || s.lastTokenMs - start < 50.0)
        return -1.0;
    // The first token of the span marks its start, so it is not counted.
    return (n - 1) * 1000.0 / (s.lastTokenMs - start);
}

double TurnPromptTokensPerSecond(const ChatTurnStats& s) {
    return s.hasServerTimings && s.serverPromptPerSecond > 0 ? s.serverPromptPerSecond : -1.0;
}

std::string FormatSecondsText(double ms) {
    if (ms < 0)
        return "?";
    return FormatStatNumber(ms / 1000.0, ms < 10000.0 ? "%.2f s" : "%.1f s");
}

std::string FormatTurnStatsRow(const ChatTurnStats& s, const std::string& time,
                               const std::string& fallbackModel) {
    const double gen = TurnDecodeTokensPerSecond(s);
    const std::string cells[] = {
        time,
        FlatCell(s.model.empty() ? fallbackModel : s.model),
        CountCell(s.promptTokens),
        CountCell(s.completionTokens),
        CountCell(s.cachedTokens),
        CountCell(s.reasoningTokens),
        NumberCell(s.firstByteMs, "%.0f"),
        NumberCell(s.firstTokenMs, "%.0f"),
        NumberCell(s.totalMs, "%.0f"),
        NumberCell(gen, "%.2f"),
        s.hasServerTimings && s.serverPromptPerSecond > 0 ? FormatStatNumber(s.serverPromptPerSecond, "%.2f")
                                                          : std::string(),
        s.hasServerTimings ? "1" : "0",
        CountCell(s.serverPromptN),
        CountCell(s.serverCacheN),
        CountCell(s.serverPredictedN),
        NumberCell(s.serverPromptMs, "%.1f"),
        NumberCell(s.serverPredictedMs, "%.1f"),
        s.isRemote == 1   ? "1"
        : s.isRemote == 0 ? "0"
                          : "",
        CountCell(s.cacheWriteTokens),
        NumberCell(s.costUsd, "%.6f"),
        FlatCell(s.finishReason),
        CountCell(s.thinkBytes),
        CountCell(s.replyBytes),
        CountCell(s.toolCallCount),
        s.stoppedByRepetition ? "repetition" : "",
    };
    std::string row;
    for (const std::string& cell : cells) {
        // Comparing addresses rather than texts singles out the first cell, so later empty cells
        // still get their tab.
        if (&cell != &cells[0])
            row += '\t';
        row += cell;
    }
    return row;
}
