#include "mainwindow/context_meter.h"

#include "conversation/chat_history.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/usage_texts.h"

#include <cstdio>

std::string FormatMeterTokenCount(int64_t n) {
    if (n > 999) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%.1fk", static_cast<double>(n) / 1000.0);
        return buffer;
    }
    return std::to_string(n < 0 ? 0 : n);
}

int64_t EstimatePromptTokensFor(uint64_t promptBytes, int windowTokens, const ContextCalibration& calibration,
                                const std::string& model, bool* trimmed) {
    const bool learned = calibration.bytesPerToken > 0.0 && calibration.model == model;
    bool hit = false;
    uint64_t bytes = promptBytes;
    if (windowTokens >= 1) {
        const double r = learned ? calibration.bytesPerToken : 3.0;
        const auto threshold =
            static_cast<uint64_t>(static_cast<double>(windowTokens) * r * kContextTrimFraction);
        if (threshold < bytes) {
            bytes = threshold;
            hit = true;
        }
    }
    if (trimmed)
        *trimmed = hit;
    const double d = learned && calibration.lastObservedRatio > 0.0 ? calibration.lastObservedRatio : 3.0;
    return static_cast<int64_t>(static_cast<double>(bytes) / d);
}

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
