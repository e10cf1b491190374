#include "transport/transport_text.h"

#include "app/json_helpers.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>

bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits) {
    size_t compared = 0;
    return DetectRepetitionLoop(text, limits, compared);
}

bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits,
                          size_t& bytesCompared) {
    const size_t n = text.size();
    if (n == 0 || n < limits.minTailBytes || limits.minPeriod > limits.maxPeriod || limits.minPeriod == 0)
        return false;
    const size_t shortLast =
        std::min(limits.maxPeriod, limits.longPeriodFrom > 0 ? limits.longPeriodFrom - 1 : 0);
    const bool hasShort = limits.minPeriod < limits.longPeriodFrom;
    const size_t longFirst = std::max(limits.minPeriod, limits.longPeriodFrom);
    const auto spanOf = [&](size_t p) {
        const size_t span =
            p * (p < limits.longPeriodFrom ? limits.shortPeriodRepeats : limits.longPeriodRepeats);
        return std::max(span, limits.minTailBytes);
    };
    // The search gives up at the first period whose span is longer than the text.
    size_t giveUpAt = limits.maxPeriod + 1;
    const auto firstAbove = [&](size_t first, size_t last, size_t repeats) {
        if (repeats == 0 || first > last)
            return;
        const size_t p = std::max(first, n / repeats + 1);
        if (p <= last)
            giveUpAt = std::min(giveUpAt, p);
    };
    if (hasShort)
        firstAbove(limits.minPeriod, shortLast, limits.shortPeriodRepeats);
    firstAbove(longFirst, limits.maxPeriod, limits.longPeriodRepeats);
    const size_t lastPeriod = giveUpAt - 1;
    if (lastPeriod < limits.minPeriod)
        return false;
    // Only the longest tail a tried period needs matters: within each repeat count the span
    // grows with the period, so it is longest at the end of one of the two ranges.
    size_t tail = spanOf(lastPeriod);
    if (hasShort)
        tail = std::max(tail, spanOf(std::min(lastPeriod, shortLast)));
    tail = std::min(tail, n);

    // Read backwards from the end, the tail is a string T, and the text ends in a run of
    // period p as long as T and T shifted by p agree: the Z-array of T. Computed left to
    // right, every byte that agrees moves the right edge of the known agreement on, so all
    // periods together cost one pass over the tail plus one mismatch each. Comparing each
    // period from the end on its own costs a pass per period wherever many periods agree for
    // long (blank runs, nested indentation).
    const unsigned char* last = reinterpret_cast<const unsigned char*>(text.data()) + n - 1;
    const auto at = [last](size_t i) { return last[-static_cast<std::ptrdiff_t>(i)]; };
    const size_t stored = std::min(lastPeriod, tail - 1);
    std::unique_ptr<size_t[]> z(new size_t[stored + 1]); // z[p]: how far T and T shifted by p agree
    size_t boxStart = 0;
    size_t boxEnd = 0; // T[boxStart, boxEnd) equals T[0, boxEnd - boxStart)
    size_t found = 0;
    for (size_t p = 1; p <= lastPeriod; ++p) {
        size_t agree = 0;
        if (p < tail) {
            const size_t known = p < boxEnd ? std::min(boxEnd - p, z[p - boxStart]) : 0;
            agree = known;
            if (p >= boxEnd || known == boxEnd - p) {
                while (p + agree < tail) {
                    ++bytesCompared;
                    if (at(agree) != at(p + agree))
                        break;
                    ++agree;
                }
                if (p + agree > boxEnd) {
                    boxStart = p;
                    boxEnd = p + agree;
                }
            }
            z[p] = agree;
        }
        // Byte j equals byte j - p for every j of the last span bytes but the first p.
        if (p >= limits.minPeriod && agree + p >= limits.minTailBytes && agree + p >= spanOf(p)) {
            found = p;
            break;
        }
    }
    if (found == 0)
        return false;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    bool seen[256] = {};
    size_t distinct = 0;
    bool wordish = false;
    for (size_t j = n - found; j < n; ++j) {
        const unsigned char c = s[j];
        if (!seen[c]) {
            seen[c] = true;
            ++distinct;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80)
            wordish = true;
    }
    return distinct >= 6 && wordish;
}

std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort) {
    if (effort == "none" && model == "gpt-6-astra") return "low";
    return effort;
}

bool IsResponsesPath(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

std::string ChatGptPlanErrorMessage(const std::string& code) {
    static const char* const kInvalidUser =
        "ChatGPT didn't accept Coralwing's sign-in for plan usage. Open Settings > Connections, edit "
        "ChatGPT plan, and choose Continue with ChatGPT again.";
    static const char* const kUnavailable = "ChatGPT plan usage is temporarily unavailable. Try again in a minute.";
    if (code == "subscription_sharing_usage_limit_exceeded")
        return "You've reached the ChatGPT plan usage limit for Coralwing. Check usage under ChatGPT Settings > "
               "Usage, then try again later.";
    if (code == "subscription_sharing_usage_unavailable" || code == "subscription_sharing_user_unavailable")
        return kUnavailable;
    if (code == "subscription_sharing_user_not_eligible")
        return "This ChatGPT account or workspace isn't eligible to use its plan in other apps (Plus or Pro is "
               "required, and workspace policy can block it).";
    if (code == "subscription_sharing_unsupported_capability")
        return "The ChatGPT plan route doesn't support part of this request (model, input type or feature).";
    if (code == "subscription_sharing_route_not_supported") return "The ChatGPT plan route rejected this request type.";
    if (code == "subscription_sharing_invalid_user" || code == "chatpass_v2_scope_not_authorized" ||
        code == "chatpass_v2_invalid_authorization_context")
        return kInvalidUser;
    return {};
}

bool ParseContextOverflow(const std::string& errorBody, ContextOverflow& out) {
    const Poco::JSON::Object::Ptr root = ParseJsonObject(errorBody);
    if (!root || !root->isObject("error")) return false;
    const Poco::JSON::Object::Ptr error = root->getObject("error");
    if (JsonGetString(error, "type") != "exceed_context_size_error") return false;
    const auto number = [&](const char* key) {
        const Poco::Dynamic::Var* v = JsonFind(error, key);
        try {
            return v && v->isNumeric() ? std::max(0, v->convert<int>()) : 0;
        } catch (...) {
            return 0;
        }
    };
    out.promptTokens = number("n_prompt_tokens");
    out.contextTokens = number("n_ctx");
    return out.promptTokens > 0;
}

std::string ShortTokenCount(int tokens) {
    if (tokens > 1024) return std::to_string((tokens + 1023) / 1024) + "k";
    if (tokens == 1024) return "1k";
    return std::to_string(tokens);
}

std::string ContextOverflowText(const ContextOverflow& overflow) {
    std::string text = "This request is too long for the model: it needs about " +
                       ShortTokenCount(overflow.promptTokens) + " tokens";
    if (overflow.contextTokens > 0) text += ", and the model's context holds " + ShortTokenCount(overflow.contextTokens);
    return text + ".";
}

std::string FormatChatGptPlanHttpError(int status, const std::string& body) {
    std::string code, message, param;
    try {
        Poco::JSON::Object::Ptr root = ParseJsonObject(body);
        if (root && root->has("error") && root->isObject("error")) {
            Poco::JSON::Object::Ptr error = root->getObject("error");
            code = JsonGetString(error, "code");
            message = JsonGetString(error, "message");
            param = JsonGetString(error, "param");
        }
    } catch (...) {
        code.clear();
        message.clear();
        param.clear();
    }
    std::string text = ChatGptPlanErrorMessage(code);
    if (text.empty()) {
        switch (status) {
        case 401:
            text = "ChatGPT sign-in was not accepted. Open Settings > Connections, edit ChatGPT plan, and choose "
                   "Continue with ChatGPT again.";
            break;
        case 403: text = "ChatGPT plan usage was blocked by an account, workspace or region policy."; break;
        case 429: text = "ChatGPT plan rate limit reached. Wait a moment and try again."; break;
        case 503: text = "ChatGPT plan usage is temporarily unavailable. Try again in a minute."; break;
        default: text = "ChatGPT plan request failed (HTTP " + std::to_string(status) + ")."; break;
        }
    }
    std::string details = message;
    if (!code.empty()) {
        if (!details.empty()) details += ' ';
        details += "[" + code + "]";
    }
    if (!param.empty()) details += " (param: " + param + ")";
    if (details.size() > 400) details.resize(400);
    if (!details.empty()) text += " Details: " + details;
    return text;
}

namespace cw_responses {
std::string GetRequiredString(const Poco::JSON::Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (value && !value->isEmpty() && value->isString()) return value->extract<std::string>();
    throw std::runtime_error(std::string("Invalid Responses field: ") + key);
}
} // namespace cw_responses
