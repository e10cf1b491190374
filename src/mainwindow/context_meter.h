// The numbers and texts of the header's context meter: how many tokens the next request
// will occupy (the server's count after a reply, a size-based estimate before one, plus
// the unsent draft), the label, its fill tone and its tooltip. Pure functions; any thread.
#pragma once

#include "transport/chat_events.h"

#include <cstdint>
#include <string>

struct ContextCalibration;

struct ContextOccupancy {
    int window_tokens = 0;
    int64_t used_tokens = 0;
    bool exact = false;
    bool exact_without_draft = false;
    int64_t draft_tokens = 0;
};

// The history trims old tool output at this share of the window.
inline constexpr double kContextTrimFraction = 0.7;

// The meter's count: above 999 "%.1fk" of n / 1000 (8192 gives 8.2k), else n in decimal, a
// negative count as 0. (The popup's FormatTokenCount also knows "M" and "?".)
std::string FormatMeterTokenCount(int64_t n);

// Tokens of a history of promptBytes for a window of windowTokens: the bytes stop at the
// trim threshold (window x bytes-per-token x 0.7, truncated; bytes-per-token the
// calibration's when it was learned for model, else 3), then divided by the calibration's
// last observed ratio (else 3). trimmed (may be null) tells whether the threshold was hit.
int64_t EstimatePromptTokensFor(uint64_t promptBytes, int windowTokens, const ContextCalibration& calibration,
                                const std::string& model, bool* trimmed);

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
