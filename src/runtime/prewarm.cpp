/*
 * Primes the server's prompt cache with two HTTP requests: the first renders the scratch chat, the
 * second has the part before the working-context heading evaluated. An empty reason in the
 * PrewarmResult means that nothing has gone wrong so far, and the later steps check it before they
 * start. Status 0 from PostSlotJson abandons the job with no log line, while -1 marks it as
 * superseded. A successful outcome is then compared with the queue's current state under its
 * mutex, since the slot may have changed hands during the request. The queue's in-flight fields
 * are cleared last, after an abandoned job too.
 */
#include "runtime/prewarm.h"

#include "app/json_helpers.h"
#include "app/logging.h"
#include "runtime/slot_queue.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr size_t kMinimumPrefixBytes = 2048;
const char* const kSuperseded = "superseded (a chat request took the slot first)";

// Returns null for valid JSON that is not an object, such as an array. Malformed text makes the
// parser throw instead, and the handlers in RunPrewarmAction turn that into a failed result.
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var parsed = parser.parse(text);
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return nullptr;
    return parsed.extract<Poco::JSON::Object::Ptr>();
}

// The format must consume exactly one double. Output beyond 63 characters is cut off by snprintf.
std::string OneDecimal(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

int ExtractStablePrefix(const std::string& renderedPrompt, const std::string& heading, std::string& prefixOut) {
    prefixOut.clear();
    if (heading.empty()) return 1;
    // The blank line is part of the search text, so the heading's words in the middle of a
    // sentence do not match, nor does a heading at the very start of the prompt.
    const std::string marker = "\n\n" + heading;
    const size_t at = renderedPrompt.find(marker);
    if (at == std::string::npos) return 1;
    if (renderedPrompt.find(marker, at + 1) != std::string::npos) return 2;
    // Both line feeds count towards the length: a marker found at offset 2046 gives 2048 bytes and
    // passes, one at 2045 gives code 3.
    if (at + 2 < kMinimumPrefixBytes) return 3;
    prefixOut = renderedPrompt.substr(0, at + 2);
    return 0;
}

std::string FormatThousands(int64_t value) {
    const bool negative = value < 0;
    // Through unsigned arithmetic, so the most negative value has a magnitude too.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three: 1234567 gets
        // one at i = 1 (six left) and at i = 4 (three left), giving 1,234,567. The test on i keeps
        // 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string FormatPrewarmResult(const PrewarmResult& r) {
    if (!r.primed) {
        return std::string(r.superseded ? "skipped: " : "failed: ") + (r.reason.empty() ? "unknown error" : r.reason);
    }
    std::string out = "primed ";
    out += r.tokens_evaluated < 0 ? std::string("? tokens") : FormatThousands(r.tokens_evaluated) + " tokens";
    if (r.prompt_n >= 0) {
        out += " (processed " + FormatThousands(r.prompt_n);
        if (r.cache_n > 0) out += ", reused " + FormatThousands(r.cache_n);
        if (r.prompt_ms >= 0) out += OneDecimal(" in %.1f s", r.prompt_ms / 1000.0);
        out += ")";
    }
    if (r.total_ms >= 0) out += OneDecimal(", %.1f s total", r.total_ms / 1000.0);
    return out;
}

void RunPrewarmAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue) {
    PrewarmResult result;
    const auto start = std::chrono::steady_clock::now();
    size_t prefixSize = 0;
    bool abandoned = false;
    try {
        std::string response;
        const int status = PostSlotJson(action, queue, "/apply-template", action.request_body, 30, response);
        std::string rendered;
        if (status == 0) {
            abandoned = true;
        } else if (status == -1) {
            result.superseded = true;
            result.reason = kSuperseded;
        } else if (status < 200 || status > 299) {
            result.reason = "HTTP " + std::to_string(status) + " from /apply-template" +
                            (status == 404 ? " (llama-server too old?)" : "") + " | " +
                            SanitizeResponseSnippet(response);
        } else {
            const auto obj = ParseObject(response);
            if (obj && obj->has("prompt")) rendered = obj->get("prompt").convert<std::string>();
            if (rendered.empty()) result.reason = "/apply-template returned no prompt";
        }
        std::string prefix;
        if (!abandoned && result.reason.empty()) {
            switch (ExtractStablePrefix(rendered, action.heading, prefix)) {
            case 1: result.reason = "working-context heading not found in rendered prompt"; break;
            case 2: result.reason = "working-context heading appears more than once"; break;
            case 3: result.reason = "stable prefix too short to be worth priming"; break;
            default: break;
            }
        }
        if (!abandoned && result.reason.empty()) {
            prefixSize = prefix.size();
            // The literals put no quotes around the prompt; AppendJsonString has to supply them
            // with the escapes. Only one token is requested, because the evaluated prompt is what
            // counts here, not the reply.
            std::string body = "{\"prompt\":";
            cw_json::AppendJsonString(body, prefix);
            body += ",\"n_predict\":1,\"cache_prompt\":true,\"stream\":false,\"temperature\":0}";
            const int evalStatus = PostSlotJson(action, queue, "/completion", body, 600, response);
            if (evalStatus == 0) {
                abandoned = true;
            } else if (evalStatus == -1) {
                result.superseded = true;
                result.reason = kSuperseded;
            } else if (evalStatus < 200 || evalStatus > 299) {
                result.reason =
                    "HTTP " + std::to_string(evalStatus) + " from /completion | " + SanitizeResponseSnippet(response);
            } else {
                const auto obj = ParseObject(response);
                // A success status is enough: if the reply is valid JSON but not an object, the
                // job still counts as primed and the log shows "? tokens".
                result.primed = true;
                if (obj) {
                    if (obj->has("tokens_evaluated")) result.tokens_evaluated = obj->getValue<int64_t>("tokens_evaluated");
                    const auto timings = obj->getObject("timings");
                    if (timings) {
                        if (timings->has("cache_n")) result.cache_n = timings->getValue<int64_t>("cache_n");
                        if (timings->has("prompt_n")) result.prompt_n = timings->getValue<int64_t>("prompt_n");
                        if (timings->has("prompt_ms")) result.prompt_ms = timings->getValue<double>("prompt_ms");
                    }
                }
            }
        }
    } catch (const Poco::Exception& e) {
        // The exception may come from reading the timings, after primed was already set, so it is
        // taken back here.
        result.primed = false;
        result.reason = "connection error/aborted (" + e.displayText() + ")";
    } catch (const std::exception& e) {
        result.primed = false;
        result.reason = std::string("error (") + e.what() + ")";
    } catch (...) {
        result.primed = false;
        result.reason = "connection error/aborted";
    }

    if (!abandoned) {
        result.total_ms = double(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        bool holds = false;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (result.primed) {
                // Both numbers must still match those the action was created with. Checking them
                // and storing the key under one lock keeps another thread from changing the slot's
                // state in between.
                holds = queue->prewarm_epoch == action.prewarm_epoch && queue->live_generation == action.generation;
                if (holds) queue->primed_key = action.key;
            } else if (!result.superseded && queue->prewarm_cancel_requested) {
                // With a cancel requested, whatever error the interrupted request produced is
                // replaced by the actual cause.
                result.reason = "cancelled (the slot was needed for a restore)";
            }
        }
        const std::string line = "prewarm: " + FormatPrewarmResult(result) +
                                 (result.primed && !holds ? " (slot since taken by a chat request)" : "") + " [key " +
                                 action.key + ", " + std::to_string(prefixSize) + " bytes]";
        if (result.primed || result.superseded) {
            LogInfo(action.logger, line);
        } else {
            LogWarning(action.logger, line);
        }
    }
    // The cancel flag has to go back to false here, or the next prewarm that fails would be logged
    // as cancelled.
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->in_flight_connection.reset();
    queue->in_flight_kind.clear();
    queue->prewarm_cancel_requested = false;
    queue->in_flight_prewarm_key.clear();
}
