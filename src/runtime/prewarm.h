// Prompt prewarm: the worker's handler for a "prewarm" slot action, which renders the
// scratch request through /apply-template, cuts the stable prefix before the
// working-context heading and has the server evaluate it with prompt caching, so the first
// reply of a new chat starts sooner. Best effort: every outcome is one log line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SlotAction;
struct SlotActionQueue;

struct PrewarmResult {
    bool primed = false;
    bool superseded = false;
    std::string reason;
    int64_t tokens_evaluated = -1;
    int64_t cache_n = -1;
    int64_t prompt_n = -1;
    double prompt_ms = -1;
    double total_ms = -1;
};

// Runs on the queue's worker thread.
void RunPrewarmAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue);

// 0 prefix found, 1 heading not found, 2 heading found more than once, 3 prefix too short
// (under 2048 bytes). The prefix ends with the two line feeds before the heading.
int ExtractStablePrefix(const std::string& renderedPrompt, const std::string& heading, std::string& prefixOut);
std::string FormatThousands(int64_t value);
std::string FormatPrewarmResult(const PrewarmResult& result);
