// The thinking setting of a conversation and the way an endpoint wants reasoning written.
// Stored as plain int32 values (conversation file, settings, connection records).
#pragma once

#include <cstdint>

enum ThinkLevel : int32_t {
    kThinkUnset = 0,
    kThinkOn = 1,
    kThinkOff = 2,
    kThinkLow = 3,
    kThinkMedium = 4,
    kThinkHigh = 5,
};

enum ReasoningDialect : int32_t {
    kReasoningOpenRouter = 0, // "reasoning": {...} (default)
    kReasoningOpenAi = 1,     // "reasoning_effort": "..."
    kReasoningTemplate = 2,   // "chat_template_kwargs": {"enable_thinking": ...}
};
