// The numbers and texts of the header's context meter: how many tokens the next request
// will occupy (the server's count after a reply, a size-based estimate before one, plus
// the unsent draft), the label, its fill tone and its tooltip. Pure functions; any thread.
#pragma once

#include "transport/chat_events.h"

#include <cstdint>
#include <string>
#include <vector>

class ChatHistory;
struct ContextCalibration;

struct ContextOccupancy {
    int window_tokens = 0;
    int64_t used_tokens = 0;
    bool exact = false;
    bool exact_without_draft = false;
    int64_t draft_tokens = 0;
};

// The history trims old tool output at this share of the window, and once it has begun,
// goes on until the request is back to kContextTrimTarget of that point.
inline constexpr double kContextTrimFraction = 0.7;
inline constexpr double kContextTrimTarget = 0.85;

// The meter's count: above 999 "%.1fk" of n / 1000 (8192 gives 8.2k), else n in decimal, a
// negative count as 0. (The popup's FormatTokenCount also knows "M" and "?".)
std::string FormatMeterTokenCount(int64_t n);

// The history's size at which the request builder starts shortening old tool output:
// window x bytes-per-token x 0.7, truncated (bytes-per-token the calibration's when it was
// learned for model, else 3); 0 for a window below 1, which is never trimmed.
uint64_t TrimPointBytes(int windowTokens, const ContextCalibration& calibration, const std::string& model);

// What shortening each tool result of the history but the last two would save, oldest first
// (the request builder never shortens the last two, nor anything else but old tool output).
std::vector<uint64_t> ToolResultTrimSavings(const ChatHistory& history);

// The next request as the history will build it.
struct PromptEstimate {
    int64_t tokens = 0;
    int trimmedResults = 0; // old tool results it is expected to shorten
};

// A history of promptBytes for a window of windowTokens. Past the trim point the oldest tool
// results are shortened (trimSavings, oldest first) until the history is back to
// kContextTrimTarget of that point; the estimate then stops at the trim point, or stays
// above it by what no trimming can remove. Bytes become tokens at the calibration's last
// observed ratio (else 3).
PromptEstimate EstimateNextPrompt(uint64_t promptBytes, const std::vector<uint64_t>& trimSavings,
                                  int windowTokens, const ContextCalibration& calibration,
                                  const std::string& model);

// The draft's share: its length in characters / 3, added to used; any draft makes the count
// inexact.
void AddDraftTokens(ContextOccupancy& occupancy, int64_t draftCharacters);

// "ctx " + ("~" unless exact) + used + "/" + window + (" ·elided" when trimmed).
std::string MeterLabelText(const ContextOccupancy& occupancy, bool trimmed);

enum class MeterTone { Normal, Amber, Red };
// Red from 90 % fill, amber from 70 %; a window below 1 counts as empty.
MeterTone MeterToneFor(const ContextOccupancy& occupancy);

// The fixed explanation, then the last reply's speed line when it measured something (and
// the note that Coralwing measured it when the server reported no timings of its own).
std::string MeterTooltipText(const ChatTurnStats& lastReply);
