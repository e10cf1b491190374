// Text helpers of the chat transport: UTF-8 repair, Responses paths, reasoning effort,
// the repetition-loop detector and the ChatGPT-plan error texts. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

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
bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits);

// "low" for the effort "none" on the one model that does not accept it; otherwise unchanged.
std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort);

// A-Z lowered; every other byte (UTF-8 included) unchanged.
std::string ToLowerAscii(std::string text);

// Length of the well-formed UTF-8 sequence at pos, or 0; then skip is the length of the
// maximal ill-formed subpart to replace by one U+FFFD.
size_t Utf8SequenceLength(const std::string& text, size_t pos, size_t& skip);

// Every ill-formed sequence replaced by U+FFFD; a plain copy when already well formed.
std::string SanitizeUtf8(const std::string& text);

// True for "/v1/responses" and "/responses" (one trailing slash allowed).
bool IsResponsesPath(std::string path);

// User text of a ChatGPT-plan error code; empty for unknown codes.
std::string ChatGptPlanErrorMessage(const std::string& code);

// User text of a failed ChatGPT-plan request from its status and (JSON) body.
std::string FormatChatGptPlanHttpError(int status, const std::string& body);
