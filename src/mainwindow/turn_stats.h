// The rates of one reply and its tab-separated statistics row, as turn_stats.tsv and the
// benchmark's results file store it. Pure functions; any thread.
#pragma once

#include <string>

struct ChatTurnStats;

// The 25 column names joined by tabs, without a line end.
const char* TurnStatsTsvHeader();

// Generated tokens per second; -1 when it cannot be told.
double TurnDecodeTokensPerSecond(const ChatTurnStats& stats);
// The server's prompt rate; -1 without server timings.
double TurnPromptTokensPerSecond(const ChatTurnStats& stats);
// x printed with a printf format taking one double (48 bytes at most).
std::string FormatStatNumber(double x, const char* format);
// "?" for a negative value, "%.2f s" below 10,000 ms, "%.1f s" from there.
std::string FormatSecondsText(double ms);
// The 25 columns of the header, joined by tabs, without a line end. An unknown value is an
// empty cell; tabs and line ends inside texts become spaces.
std::string FormatTurnStatsRow(const ChatTurnStats& stats, const std::string& time,
                               const std::string& fallbackModel);
