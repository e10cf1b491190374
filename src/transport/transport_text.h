// Text helpers of the chat transport: Responses paths and fields, reasoning effort, the
// repetition-loop detector and the ChatGPT-plan error texts. Pure functions; any thread.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Limits of DetectRepetitionLoop. The defaults are the ones used for tool-call arguments.
struct RepetitionLoopLimits {
    size_t minPeriod = 16;
    size_t maxPeriod = 4096;
    size_t shortPeriodRepeats = 8;
    size_t longPeriodFrom = 256;
    size_t longPeriodRepeats = 4;
    size_t minTailBytes = 32768;
};

// True when the text ends in a repeating unit long and varied enough to be a model loop.
// Looks at the text's tail only: one check costs at most about maxPeriod plus the longest
// tested tail in byte comparisons, however long the text is.
bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits);
// The same, adding the byte comparisons it made to bytesCompared (benchmarks and tests).
bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits, size_t& bytesCompared);

// "low" for the effort "none" on the one model that does not accept it; otherwise unchanged.
std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort);

// True for "/v1/responses" and "/responses" (one trailing slash allowed).
bool IsResponsesPath(std::string path);

// User text of a ChatGPT-plan error code; empty for unknown codes.
std::string ChatGptPlanErrorMessage(const std::string& code);

// User text of a failed ChatGPT-plan request from its status and (JSON) body.
std::string FormatChatGptPlanHttpError(int status, const std::string& body);

// llama-server's refusal of a prompt longer than its context:
// {"error":{"type":"exceed_context_size_error","n_prompt_tokens":N,"n_ctx":M,...}}.
struct ContextOverflow {
    int promptTokens = 0;  // as the server counted them
    int contextTokens = 0; // the context it has (0 when it did not say)
};
// False for any other body.
bool ParseContextOverflow(const std::string& errorBody, ContextOverflow& out);
// The one sentence a user sees for it.
std::string ContextOverflowText(const ContextOverflow& overflow);
// "8k" for a multiple of 1024, "19k" (rounded up) for more than 1024, else the number.
std::string ShortTokenCount(int tokens);

// The seconds a Retry-After header asks for: delta-seconds, or an HTTP date (seconds from
// nowUnix); -1 when absent or unreadable, 0 for a date already past.
int ParseRetryAfterSeconds(const std::string& value, long long nowUnix);
// The failure text of a 429: the status, the server's wait when it gave one ("The server
// asked to wait N s before the next request."), and the server's own message instead of its
// JSON body.
std::string RateLimitedErrorText(const std::string& reason, const std::string& body, int retryAfterSeconds);

// Mends the lone UTF-16 surrogate escapes of a JSON text ("\ud800" without its low half, a low
// half without its high one), which the JSON library refuses together with the whole text.
// Each becomes "\ufffd", but for the edges of the string values of heldKeys: a high half that
// ends such a string and a low half that begins it, which a proxy cutting strings by UTF-16
// units may have parted, become markers (characters of the private use area) that
// SurrogateJoin joins or replaces; the text's own characters of the markers' range then come
// behind a character of their own, which SurrogateJoin drops, so every pair joins whatever the
// text holds. True when it placed markers. Costs one scan of the text for a backslash when
// there is nothing to mend.
bool MendSurrogateEscapes(std::string& json, std::span<const std::string_view> heldKeys = {});

// The text of one field streamed in pieces (answer, reasoning, a call's arguments) that joins
// the halves of a pair parted between two pieces and replaces every other marker of
// MendSurrogateEscapes with U+FFFD. A high half at a piece's end is held for the next piece.
class SurrogateJoin {
public:
    // The piece, mended; marked: its event held markers (else only a held half is settled).
    std::string Take(std::string piece, bool marked);
    // U+FFFD for a held half (the field ended or another field comes next); else "".
    std::string Flush();
    bool Holding() const { return m_high != 0; }

private:
    unsigned m_high = 0; // the held high half, 0 when none
};

// True for a JSON media type: "application/json" or a type ending in "+json" (parameters
// and ASCII case ignored).
bool IsJsonContentType(const std::string& contentType);

// For an HTML error page (markup labelled HTML, or a body that starts as a page): its title, or
// else its first line of text, entities decoded and blanks collapsed, at most 200 bytes;
// false for a body that is no HTML page.
bool SummarizeHtmlPage(const std::string& contentType, const std::string& body, std::string& summary);

namespace cw_responses {
// The string under key; throws std::runtime_error "Invalid Responses field: <key>" when the
// object is null or the value is missing, null or not a string.
std::string GetRequiredString(const Poco::JSON::Object::Ptr& object, const char* key);
} // namespace cw_responses
