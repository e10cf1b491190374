// Whether a failed model request is worth sending again: network trouble, overloaded or
// failing servers, rate limits and listed HTTP codes are; errors that name the request
// itself (too long, bad request, sign-in, keys, quota, a malformed stream) are not. Pure.
#pragma once

#include <string>

bool IsTransientChatError(const std::string& message);

// The wait a failure says the server asked for ("The server asked to wait N s"), in ms; 0
// when it names none.
int ServerAskedWaitMs(const std::string& message);
// Whether a failure is a rate limit worth waiting for (HTTP 429, and transient: not a spent
// quota), which a plain chat retries too.
bool IsRateLimitRetryable(const std::string& message);
// A retry of a failure that is due: attempt (1-based) and the wait, the attempt's own delay
// (3000 ms, then 10000 ms) or the server's when longer. False after two retries, or when the
// server asks for a wait longer than kMaxRetryWaitMs (nobody sits that out in a busy window).
constexpr int kMaxRetryWaitMs = 60000;
bool NextModelRetry(const std::string& message, int retriesSoFar, int& attempt, int& delayMs);
