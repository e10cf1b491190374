/*
 * Estimates the size of the next request in bytes, converts it to tokens and words the result for
 * the meter. TrimPointBytes sets where trimming starts, ToolResultTrimSavings lists what it can
 * win, and EstimateNextPrompt combines the two. AddDraftTokens then changes the occupancy in
 * place, so it has to run before MeterLabelText and MeterToneFor read it.
 */
#include "mainwindow/context_meter.h"

#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/tool_call_elision.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/usage_texts.h"

#include <algorithm>
#include <cstdio>

std::string FormatMeterTokenCount(int64_t n) {
    if (n > 999) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%.1fk", static_cast<double>(n) / 1000.0);
        return buffer;
    }
    return std::to_string(n < 0 ? 0 : n);
}

uint64_t TrimPointBytes(int windowTokens, const ContextCalibration& calibration, const std::string& model) {
    if (windowTokens < 1)
        return 0;
    // A ratio learned for another model is ignored. Without one, a window of 8192 gives 8192 x 3 x
    // 0.7, truncated to 17203 bytes.
    const bool learned = calibration.bytesPerToken > 0.0 && calibration.model == model;
    const double r = learned ? calibration.bytesPerToken : 3.0;
    return static_cast<uint64_t>(static_cast<double>(windowTokens) * r * kContextTrimFraction);
}

std::vector<uint64_t> ToolResultTrimSavings(const ChatHistory& history) {
    std::vector<std::string> results;
    for (const ChatMessage& message : history.m_messages) {
        if (message.isNull() || cw_json::MemberText(message, "role") != "user")
            continue;
        std::string content = cw_json::MemberText(message, "content");
        // Tool results are kept as user messages and known by this prefix; rfind from position 0
        // tests the start only.
        if (content.rfind("[tool: ", 0) == 0)
            results.push_back(std::move(content));
    }
    std::vector<uint64_t> savings;
    // Adding to i instead of subtracting from size() avoids unsigned wraparound with fewer than
    // two results. Five results give three savings.
    for (size_t i = 0; i + 2 < results.size(); ++i) {
        const std::string& text = results[i];
        // Results of 2 KiB and more keep their full text in a spool file the notice names.
        const std::string path = text.size() >= 2048 ? "Vars/elided_0000000000000000.txt" : "";
        const size_t notice = ElideToolResultText(text, path).size();
        // A result whose notice is no shorter saves 0 but keeps its place in the list;
        // EstimateNextPrompt skips it without counting it.
        savings.push_back(text.size() > notice ? text.size() - notice : 0);
    }
    return savings;
}

PromptEstimate EstimateNextPrompt(uint64_t promptBytes, const std::vector<uint64_t>& trimSavings,
                                  int windowTokens, const ContextCalibration& calibration,
                                  const std::string& model) {
    PromptEstimate estimate;
    uint64_t bytes = promptBytes;
    const uint64_t trimPoint = TrimPointBytes(windowTokens, calibration, model);
    if (trimPoint > 0 && bytes > trimPoint) {
        // With a trim point of 17203 the target is 14622. A history of 20000 bytes with savings of
        // 4000 and 3000 drops to 16000, then 13000, so two results count as trimmed; the max below
        // lifts the figure back to 17203, or 5734 tokens at ratio 3.
        const auto target = static_cast<uint64_t>(static_cast<double>(trimPoint) * kContextTrimTarget);
        for (uint64_t saving : trimSavings) {
            if (bytes <= target)
                break;
            if (saving == 0)
                continue;
            bytes = saving > bytes ? 0 : bytes - saving;
            ++estimate.trimmedResults;
        }
        bytes = std::max(bytes, trimPoint);
    }
    const bool learned = calibration.bytesPerToken > 0.0 && calibration.model == model;
    // bytesPerToken placed the trim point, but the conversion uses the last observed ratio; the
    // test for > 0 also prevents a division by zero.
    const double d = learned && calibration.lastObservedRatio > 0.0 ? calibration.lastObservedRatio : 3.0;
    estimate.tokens = static_cast<int64_t>(static_cast<double>(bytes) / d);
    return estimate;
}

// Adds to used_tokens, so call it once per freshly computed occupancy; a second call would count
// the draft twice. A draft of one or two characters adds 0 tokens yet still makes the count
// inexact.
void AddDraftTokens(ContextOccupancy& occupancy, int64_t draftCharacters) {
    if (draftCharacters <= 0)
        return;
    occupancy.draft_tokens = draftCharacters / 3;
    occupancy.used_tokens += occupancy.draft_tokens;
    occupancy.exact = false;
}

std::string MeterLabelText(const ContextOccupancy& o, bool trimmed) {
    std::string text = "ctx ";
    if (!o.exact)
        text += "~";
    text += FormatMeterTokenCount(o.used_tokens) + "/" + FormatMeterTokenCount(o.window_tokens);
    // The literal is split because the e of "elided" is a hex digit and would otherwise be read as
    // part of the \xB7 escape.
    if (trimmed)
        text += " \xC2\xB7"
                "elided";
    return text;
}

MeterTone MeterToneFor(const ContextOccupancy& o) {
    const double fill =
        o.window_tokens < 1 ? 0.0 : static_cast<double>(o.used_tokens) / static_cast<double>(o.window_tokens);
    if (fill >= 0.9)
        return MeterTone::Red;
    // Equals kContextTrimFraction, and the tooltip explains amber as the trimming threshold, so
    // change them together.
    if (fill >= 0.7)
        return MeterTone::Amber;
    return MeterTone::Normal;
}

std::string MeterTooltipText(const ChatTurnStats& last) {
    std::string tip =
        "Click for context details.\n\nContext window occupancy for the next request.\n"
        "Exact (from the server's reported token usage) after each completed turn; \"~\" marks a size-based "
        "estimate.\nAmber: past the elision threshold - older tool-result bodies are being trimmed from what "
        "the model sees (\"\xC2\xB7"
        "elided\" appears when the last request was trimmed).\nRed: the window is nearly full - "
        "responses may degrade; consider starting a new chat.\n"
        "Window size is the Context Length in Settings.";
    if (TurnStatsMeasured(last)) {
        tip += "\n\nLast reply: " + FormatSpeedLine(last);
        if (!last.hasServerTimings)
            tip += "\n(Measured by Coralwing; includes network and provider time.)";
    }
    return tip;
}
