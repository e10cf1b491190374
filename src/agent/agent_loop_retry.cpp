// Failed model requests of an agent turn: up to two automatic retries of transient failures
// (the window's timer waits), otherwise an Agent Status card and the end of the turn.
#include "agent/agent_loop.h"

#include "agent/agent_text.h"
#include "agent/model_retry.h"
#include "app/app_state.h"
#include "app/logging.h"

#include <algorithm>

namespace {

constexpr int kMaxModelRetries = 2;
constexpr int kRetryDelaysMs[kMaxModelRetries] = {3000, 10000};

bool ContainsAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

bool IsTransientChatError(const std::string& message) {
    if (message.empty())
        return false;
    std::string lower = message;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (ContainsAny(lower, {"stopped this reply",
                            "exceeded the maximum",
                            "single line",
                            "not found",
                            "context length",
                            "context_length",
                            "maximum context",
                            "too many tokens",
                            "prompt is too long",
                            "invalid_request",
                            "sign-in",
                            "sign in",
                            "blocked by an account",
                            "api key",
                            "unauthorized",
                            "forbidden",
                            "insufficient",
                            "quota",
                            "usage limit",
                            "usage_limit",
                            "limit_exceeded",
                            "not eligible",
                            "invalid json",
                            "malformed event",
                            "failed to start chat request",
                            "instead of a stream"}))
        return false;
    for (const char* code :
         {"408", "409", "425", "429", "500", "502", "503", "504", "520", "522", "524", "529"})
        if (lower.find(std::string("api error (") + code) != std::string::npos ||
            lower.find(std::string("(http ") + code) != std::string::npos)
            return true;
    if (lower.find("api error (") != std::string::npos)
        return false;
    return ContainsAny(lower,
                       {"network error", "connection reset", "connection aborted", "connection refused",
                        "no message received", "timeout", "timed out", "stream ended unexpectedly",
                        "stream ended before the server sent", "server returned an error mid-stream",
                        "overloaded", "server_error", "internal server error", "bad gateway",
                        "service unavailable", "temporarily unavailable", "rate limit", "try again"});
}

int ServerAskedWaitMs(const std::string& message) {
    static const std::string marker = "The server asked to wait ";
    const size_t at = message.find(marker);
    if (at == std::string::npos)
        return 0;
    long long seconds = 0;
    size_t i = at + marker.size();
    for (; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
        seconds = std::min<long long>(seconds * 10 + (message[i] - '0'), 1000000000LL);
    return int(std::min<long long>(seconds * 1000, 2000000000LL));
}

bool IsRateLimitRetryable(const std::string& message) {
    return message.find("API Error (429)") != std::string::npos && IsTransientChatError(message);
}

bool NextModelRetry(const std::string& message, int retriesSoFar, int& attempt, int& delayMs) {
    attempt = 0;
    delayMs = 0;
    if (retriesSoFar >= kMaxModelRetries)
        return false;
    const int asked = ServerAskedWaitMs(message);
    if (asked > kMaxRetryWaitMs)
        return false;
    attempt = retriesSoFar + 1;
    delayMs = std::max(kRetryDelaysMs[attempt - 1], asked);
    return true;
}

bool AgentLoop::ShouldRetryModelError(const std::string& error, int& attempt, int& delayMs) {
    attempt = 0;
    delayMs = 0;
    if (!m_active || m_stopRequested || m_backgroundRunning || m_approvalPending ||
        !IsTransientChatError(error))
        return false;
    if (!NextModelRetry(error, m_modelRetries, attempt, delayMs))
        return false;
    m_modelRetries = attempt;
    m_retryPending = true;
    ++m_retrySerial;
    if (m_appState)
        LogWarning(m_appState->logger, "Agent: transient model error, retry " + std::to_string(attempt) +
                                           " of " + std::to_string(kMaxModelRetries) + " in " +
                                           std::to_string(delayMs) + " ms: " + FirstLineClipped(error, 400));
    return true;
}

void AgentLoop::FailTurnOnModelError(const std::string& error, bool toldByWindow) {
    if (!m_active)
        return;
    // These two were already explained to the user by the window.
    if (!toldByWindow && !m_stopRequested && error != "repetition loop" && error != "Failed to start chat request") {
        std::string text = FirstLineClipped(error, 300);
        while (!text.empty() && (text.back() == '.' || text.back() == ' '))
            text.pop_back();
        std::string message = "The model request failed: " + text + ".";
        if (m_modelRetries > 0)
            message += " Automatic retries used: " + std::to_string(m_modelRetries) + ".";
        message +=
            " No tool from the failed reply ran. Send `continue` to resume from the last completed step.";
        ReportAgentStatus("Agent Status", {"stopped", "model request failed"}, message);
    }
    EndTurn(AgentEndReason::StreamError, "");
}
