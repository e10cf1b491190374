// What a failed llama-server start means: a hint for the user from the server's log, the log's
// tail, and whether the failure is one the one retry without multi-token prediction or without
// --jinja can mend. Any thread.
#pragma once

#include <string>

// A hint for a failed start from the server's log text; empty when nothing is recognised.
std::string DescribeServerFailure(const std::string& logText);
// The last (at most 4096) bytes of the log, starting at a line.
std::string ReadServerLogTail(const std::string& logPath);
// The error text with the hint and the log's tail added; with seeLogWhenNoTail, the log's path
// where its tail is empty.
std::string ServerFailureWithLog(std::string text, const std::string& logPath, bool seeLogWhenNoTail);
bool IsMtpStartupError(const std::string& text);
bool IsJinjaStartupError(const std::string& text);
