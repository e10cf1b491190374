// Display-free rules of the send road and of reply completion: the user turn's text, the
// failure text, the answer-token estimate, the request log lines, the tool protocol of
// the next request, the queued message's fate on a ready server, the Stop guard and the
// prewarm key. Pure functions except SaveGeneratedImageFiles (writes files). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class wxDateTime;
struct ChatTarget;
struct ChatTurnStats;

// --- The user turn ---

// now formatted "%A, %B %d, %Y, %I:%M %p"; "(unavailable)" when formatting yields nothing.
std::string FormatSessionContextTime(const wxDateTime& now);
// "[Session context: current local date/time is " + time + ". Dates are ... date." +
// (attachedOnly: the attached-files sentence) + "]".
std::string BuildSessionContextPrefix(const std::string& timeText, bool attachedOnly);
// What the user bubble shows: text alone, or "[names]" / "[names] text" with attachments.
std::string BuildUserBubbleText(const std::string& text, const std::vector<std::string>& attachmentNames);

// --- System prompt of a plain request ---

extern const char kPlainChatSystemNotice[];
std::string BuildChatSystemPrompt(const std::string& projectBlock, const std::string& skillDesignBlock);

// --- Tool protocol ---

// The protocol of the next request. modelId: the switcher's selection, else the service's
// current model. For a remote id the resolved target decides (2 when it carries an error
// or no protocol); otherwise the window's own protocol with the local model.
int EffectiveToolProtocolFor(const std::string& modelId, const ChatTarget& remoteTarget, int windowProtocol);
// "native protocol", "xml protocol" or "protocol unknown".
std::string RequestProtocolPhrase(int toolProtocol);
// "xml", "native" or "unknown".
std::string ToolProtocolName(int toolProtocol);

// --- Request log lines ---

// "Request shape (P): tools=yes|no, messages=N, body=B bytes".
std::string RequestShapeLogLine(int toolProtocol, const std::string& body, size_t messagesBefore);
// "Outbound chat projection (target PATH; P): " + body, cut to 2000 bytes + "...(truncated)".
std::string OutboundProjectionLogLine(const std::string& requestPath, int toolProtocol,
                                      const std::string& body);

// --- Reply completion and failure ---

// The tokens of the answer without its reasoning: completion minus reasoning when the
// server counted reasoning, else the completion count scaled by the share of the text
// (and tool-call JSON) outside <think> blocks. 0 when completion is 0 or less.
int64_t AnswerTokensForReply(const std::string& answer, const std::string& toolCallsJson,
                             int completionTokens, int reasoningTokens);
// The reply text with every "<think>" ... "</think>" span removed (an unclosed one removes the rest).
std::string StripThinkSpans(const std::string& text);

// True when the statistics hold something measured (a time, a prompt count or server timings).
bool TurnStatsMeasured(const ChatTurnStats& stats);
inline constexpr size_t kMaxTurnStatsRows = 1000;
// Appends a row, dropping the oldest first when kMaxTurnStatsRows are held.
void PushTurnStatsRow(std::vector<ChatTurnStats>& rows, const ChatTurnStats& stats);

struct RequestFailureText {
    std::string text;
    bool connectionFailure = false; // the status dot goes to not ready
};
// The message for a request that failed for good, chosen from the error text; the hint that
// the model may still be loading is for the local server only.
RequestFailureText ChooseRequestFailureText(const std::string& error, const std::string& modelDisplayName,
                                            bool localServer);
// "Model request failed (" + first line + "). Retrying in D s (attempt N of 2). Press Stop to cancel."
std::string RetryNoticeText(const std::string& error, int attempt, int delayMs);

extern const char kRepetitionStopAgentText[];
extern const char kRepetitionStopPlainText[];

// Where a reply's generated images went and what to tell the user.
struct GeneratedImagesSaved {
    std::vector<std::string> notices;       // system messages, in order
    std::vector<std::string> fullPaths;     // written files
    std::vector<std::string> relativePaths; // "artifacts/" + name
};
// The file extension for a data-URL header ("image/png;base64" ...).
std::string GeneratedImageExtension(const std::string& header);
// Writes each data-URL image into dir (created when missing) as
// "generated_" + stamp + "_" + n + "." + ext, skipping taken names.
GeneratedImagesSaved SaveGeneratedImageFiles(const std::string& dir, const std::string& stamp,
                                             const std::vector<std::string>& images);

// --- Queued message on a ready server ---

enum class QueuedReadyAction {
    None,            // nothing is queued
    SendNow,         // the protocol is already known
    SendBeforeProbe, // a plain chat's request needs no protocol: it goes first, the probe after it
    AwaitProtocol,   // wait for the probe (or its time-out)
    WrongModel,      // another model became ready: clear the queue and say so
};
// needsProtocol: the queued message goes as an agent request (tools offered).
QueuedReadyAction DecideQueuedOnServerReady(bool queued, const std::string& queuedModelPath,
                                            const std::string& servedModelPath, int toolProtocol,
                                            bool needsProtocol);
// Both paths non-empty with equal path keys.
bool QueuedModelMatches(const std::string& queuedModelPath, const std::string& servedModelPath);

// --- Stop ---

inline constexpr int64_t kLongToolStopConfirmSeconds = 120;
// The "Stop Long-Running Task" question with the elapsed time as minutes:seconds.
std::string LongRunningStopQuestion(int64_t elapsedSeconds);

// --- Prewarm ---

extern const char kWorkingContextHeading[];
// The prompt up to the first "\n\n" + heading; the whole prompt when that does not occur.
std::string CutStablePrefix(const std::string& systemPrompt, const std::string& heading);
// 1 on, 2 off, 3 low, 4 medium, 5 high, else auto.
std::string PrewarmThinkingName(int thinkLevel);
// 16 lower-case hex digits of FNV-1a over the model id and the four texts, each after 0x1F.
std::string PrewarmKey(const std::string& modelId, const std::string& protocolName,
                       const std::string& thinkingName, const std::string& stablePrefix,
                       const std::string& toolsJson);

struct PrewarmGate {
    bool closing = false;
    bool agentMode = false;
    bool busy = false; // turn, benchmark, save recovery, agent turn or queued message
    size_t messageCount = 0;
    bool modelReady = false; // the service is ready and this window's model is active
    bool targetLocal = false;
    bool targetToolless = false; // image output or no tools
    int toolProtocol = 0;
};
// The first refusal's explanation, or "" when a prewarm may be attempted.
std::string PrewarmRefusal(const PrewarmGate& gate);
