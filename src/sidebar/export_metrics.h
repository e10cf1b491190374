// The "## Metrics" section of a conversation export, built from the texts of the chat's
// turn_stats.tsv (one row per finished reply) and ctx_calibration.tsv (one row per request
// with the byte makeup of what was sent): the rows paired into one record per request, a
// summary, the makeup of the largest request and one table row per request. Pure text
// processing; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cw_export {

// One data line: column name to field; empty fields are not stored.
using TsvRow = std::map<std::string, std::string>;

// The data rows of a statistics text, each read against the latest "time" header above it.
// Empty when a data row comes before any header (the text is not a statistics file).
std::vector<TsvRow> ParseTsvRows(const std::string& text);
// The field as a non-negative base-10 integer or number; -1 when missing or malformed.
int64_t RowInt(const TsvRow& row, const std::string& column);
double RowDouble(const TsvRow& row, const std::string& column);
std::string RowText(const TsvRow& row, const std::string& column);

// One logged request; -1 (or empty text) is a value that was not logged.
struct RequestMetrics {
    std::string time;
    std::string model;
    int64_t promptTokens = -1;
    int64_t cachedTokens = -1;
    int64_t completionTokens = -1;
    int64_t reasoningTokens = -1;
    double firstTokenMs = -1.0;
    double totalMs = -1.0;
    int64_t reqBytes = -1;
    int64_t elided = -1;
    int64_t argsElided = -1;
    int64_t systemBytes = -1;
    int64_t toolsBytes = -1;
    int64_t userBytes = -1;
    int64_t assistantBytes = -1;
    int64_t toolResultBytes = -1;
    int64_t imageBytes = -1;
    int64_t reasoningReplayBytes = -1;
    int64_t cacheWriteTokens = -1;
    int64_t thinkBytes = -1;
    int64_t replyBytes = -1;
    int64_t toolCalls = -1;
    double costUsd = -1.0;
    std::string finishReason;
    std::string prefixHash;
    std::string stoppedBy;
    int cacheControl = -1; // 0 not sent, 1 sent

    bool HasRequestMakeup() const { return systemBytes != -1; }
    bool IsRepetitionStop() const { return stoppedBy == "repetition"; }
    std::string StopLabel() const;
    double BytesPerToken() const;
};

// The calibration row's fields merged into record.
void ParseCtxCalibration(RequestMetrics& record, const TsvRow& row);
// One record per reply, each joined with its calibration row when one lies within four rows
// of the cursor, then the calibration rows no reply took; calibrationOnly counts those.
std::vector<RequestMetrics> ParseTurnStats(const std::vector<TsvRow>& turns,
                                           const std::vector<TsvRow>& calibration, size_t& calibrationOnly);

// Cells: "-" for a value that was not logged.
std::string FormatCount(int64_t value); // 12,345
std::string FormatNumberOrDash(double value, const char* format);
std::string FormatKiB(int64_t bytes);                 // bytes / 1024, "%.1f"
std::string FormatPercent(double part, double whole); // "%.0f%%"; "-" also for whole <= 0
std::string TableCell(const std::string& text);       // "|" becomes "/", "" becomes "-"
// The middle value (mean of the two middle ones for an even count); -1 for none.
double Median(std::vector<double> values);

// The whole section, from "## Metrics" to its last line feed; either text may be empty.
std::string AppendMetricsSection(const std::string& turnStatsText, const std::string& calibrationText);

} // namespace cw_export
