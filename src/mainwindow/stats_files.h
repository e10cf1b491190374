// The two statistics files of a conversation folder: turn_stats.tsv (one row per completed
// reply) and ctx_calibration.tsv (request bytes against the server's prompt tokens). Both
// are appended only: a missing or older header is repaired by appending the current one,
// and readers take column positions from the nearest header above each row. Lines end with
// LF; readers also take CR LF. Only regular files are read (within a bound) or appended to:
// a link at a file's name or a linked conversation folder is never followed, and a FIFO never
// waited on. Failures are swallowed: statistics never interrupt the chat.
// GUI thread (blocking file I/O, small files).
#pragma once

#include "transport/chat_events.h"

#include <cstdint>
#include <string>
#include <vector>

struct RequestStats;

// The 18 column names joined by tabs, without a line end.
extern const char kCalibrationTsvHeader[];

// Local time "YYYY-MM-DD HH:MM:SS".
std::string StatsTimestampNow();

// The last header line ("time" + TAB, longer than 4 bytes) of the file, a trailing CR
// removed; empty when there is none or the file cannot be read.
std::string LastStatsHeaderLine(const std::string& path);

// Appends the reply's row to folder/turn_stats.tsv, the header first when the file's last
// header is not the current one. False when nothing was written (nothing measured, no such
// folder, an I/O failure).
bool AppendTurnStatsFile(const std::string& folder, const ChatTurnStats& stats, const std::string& time);

// What one calibration row describes: the last request the history built.
struct CalibrationInputs {
    std::string model;         // the request's model (the caller falls back to the Model setting)
    uint64_t requestBytes = 0; // R
    int64_t promptTokens = 0;  // P
    int resultsElided = 0;
    int argsElided = 0;
    const RequestStats* makeup = nullptr; // section bytes, prefix hash, cache flag; may be null
};
// The row's 18 cells joined by tabs: est_tokens = R / 3 truncated, bytes_per_token = R / P
// ("%.3f"), est_error_pct = (est - P) * 100 / P ("%+.1f"). Needs P > 0.
std::string FormatCalibrationRow(const CalibrationInputs& inputs, const std::string& time);

// Appends a row to folder/ctx_calibration.tsv. The header is checked unless confirmedPath is
// this file and it exists; confirmedPath then names it. False when nothing was written
// (P below 1, R of 0, no folder, an I/O failure).
bool AppendCalibrationFile(const std::string& folder, const CalibrationInputs& inputs,
                           const std::string& time, std::string& confirmedPath);

// The rows of folder/turn_stats.tsv; false (rows empty) when the file cannot be read.
bool ReadTurnStatsFile(const std::string& folder, std::vector<ChatTurnStats>& rows);
