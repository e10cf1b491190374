/*
 * Handles the text-level work around model requests and their replies: finding runs of repeated
 * output, turning error bodies and retry headers into user text, and mending surrogate escapes.
 * The mending has an order to keep: MendSurrogateEscapes runs on the raw JSON before it is parsed,
 * the parsed strings then go through SurrogateJoin::Take in stream order, and Flush ends the
 * stream. Both sides share the marker code points defined here, so a change to that range must be
 * made in MendPass and Take together. A SurrogateJoin carries an unfinished half from one piece to
 * the next; the free functions keep nothing between calls.
 */
#include "transport/transport_text.h"

#include "app/ascii_text.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

// For callers that don't need the comparison count, which is dropped here.
bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits) {
    size_t compared = 0;
    return DetectRepetitionLoop(text, limits, compared);
}

// Looks for the smallest period with which the text's end repeats often enough, then decides
// whether the repeated unit looks like language. bytesCompared is added to and never reset, so a
// caller can sum the cost over several calls.
bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits,
                          size_t& bytesCompared) {
    const size_t n = text.size();
    // A minPeriod of 0 is refused because shifting by nothing agrees with everything.
    if (n == 0 || n < limits.minTailBytes || limits.minPeriod > limits.maxPeriod || limits.minPeriod == 0)
        return false;
    // The last period judged by shortPeriodRepeats. The test for 0 keeps the unsigned subtraction
    // from wrapping round; hasShort is then false, so the value goes unused.
    const size_t shortLast =
        std::min(limits.maxPeriod, limits.longPeriodFrom > 0 ? limits.longPeriodFrom - 1 : 0);
    const bool hasShort = limits.minPeriod < limits.longPeriodFrom;
    const size_t longFirst = std::max(limits.minPeriod, limits.longPeriodFrom);
    // The number of bytes at the end that must repeat for period p: p times its repeat count, but
    // at least minTailBytes. With 8 repeats and a 200-byte minimum, period 10 needs 200 bytes and
    // period 30 needs 240.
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
        // The smallest p with p * repeats > n. For n = 100 and 8 repeats this is 100 / 8 + 1 = 13:
        // 13 * 8 = 104 is too long, while 12 * 8 = 96 still fits.
        const size_t p = std::max(first, n / repeats + 1);
        if (p <= last)
            giveUpAt = std::min(giveUpAt, p);
    };
    if (hasShort)
        firstAbove(limits.minPeriod, shortLast, limits.shortPeriodRepeats);
    firstAbove(longFirst, limits.maxPeriod, limits.longPeriodRepeats);
    // A short period that doesn't fit also ends the search for the long ones. With n = 300, 10
    // repeats below period 50 and 3 from there on, the search stops at 30, although 50 * 3 would
    // fit.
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
    // Shifts of tail or more have nothing left to compare, so they get no entry. The array starts
    // uninitialized, which is fine because z[p - boxStart] is read only for an index from 1 to p -
    // 1, already written by then.
    const size_t stored = std::min(lastPeriod, tail - 1);
    std::unique_ptr<size_t[]> z(new size_t[stored + 1]); // z[p]: how far T and T shifted by p agree
    size_t boxStart = 0;
    size_t boxEnd = 0; // T[boxStart, boxEnd) equals T[0, boxEnd - boxStart)
    size_t found = 0;
    for (size_t p = 1; p <= lastPeriod; ++p) {
        size_t agree = 0;
        if (p < tail) {
            // Inside the box, the bytes from p on equal those from p - boxStart on, so the earlier
            // result holds here too, but only up to the box's edge.
            const size_t known = p < boxEnd ? std::min(boxEnd - p, z[p - boxStart]) : 0;
            agree = known;
            // A known agreement that stops short of the edge has already met its mismatch inside
            // the box, so only one that reaches the edge can grow by comparing further bytes.
            if (p >= boxEnd || known == boxEnd - p) {
                while (p + agree < tail) {
                    ++bytesCompared;
                    if (at(agree) != at(p + agree))
                        break;
                    ++agree;
                }
                // Moving the box only when its right edge advances is what keeps the whole search
                // to one pass.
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
    // One period is enough to judge the content, since the rest of the run repeats it. Rulers,
    // blank runs and number columns repeat legitimately: "-=-=" has only two distinct bytes, and
    // "0123456789" has ten but no letter or non-ASCII byte, so neither counts as a loop.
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

// Both strings are compared whole, so a model name with a suffix keeps its effort unchanged.
std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort) {
    if (effort == "none" && model == "gpt-6-astra") return "low";
    return effort;
}

// Drops one trailing slash at most: "/v1/responses/" matches, while "/v1/responses//" and a path
// with a query string don't.
bool IsResponsesPath(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

// The result is empty for an unknown code, including an empty one; FormatChatGptPlanHttpError
// relies on that to fall back to the HTTP status.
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

// True only when the error has the expected type and a positive prompt size. out is left alone
// until the type matches, but may have been written even when the result is false, so read it only
// after true.
bool ParseContextOverflow(const std::string& errorBody, ContextOverflow& out) {
    const Poco::JSON::Object::Ptr root = ParseJsonObject(errorBody);
    if (!root || !root->isObject("error")) return false;
    const Poco::JSON::Object::Ptr error = root->getObject("error");
    if (JsonGetString(error, "type") != "exceed_context_size_error") return false;
    // A count that is missing, not a number, negative or too large for an int becomes 0, which
    // stands for unknown.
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

// The seconds to wait, or -1 when the header gives no usable value. A result of 0 is different: it
// means that the wait is already over.
int ParseRetryAfterSeconds(const std::string& value, long long nowUnix) {
    const std::string v = TrimWhitespace(value);
    if (v.empty())
        return -1;
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Nine digits fit in an int, so std::stoi below can't overflow.
        if (v.size() > 9)
            return 999999999; // a wait nobody sits out
        return std::stoi(v);
    }
    // The parser takes almost anything; an HTTP date names its zone.
    if (v.find(" GMT") == std::string::npos)
        return -1;
    try {
        int tz = 0;
        const Poco::DateTime when = Poco::DateTimeParser::parse(Poco::DateTimeFormat::HTTP_FORMAT, v, tz);
        // Subtracting the zone offset gives UTC seconds comparable with nowUnix. A date 120
        // seconds ahead gives 120, and one in the past is clamped to 0.
        const long long at = static_cast<long long>(when.timestamp().epochTime()) - tz;
        return int(std::clamp<long long>(at - nowUnix, 0, 999999999));
    } catch (...) {
        return -1;
    }
}

std::string RateLimitedErrorText(const std::string& reason, const std::string& body, int retryAfterSeconds) {
    std::string text = "API Error (429): " + reason + " - ";
    // A wait of 0 is still reported; only the -1 for a missing value leaves the sentence out.
    if (retryAfterSeconds >= 0)
        text += "The server asked to wait " + std::to_string(retryAfterSeconds) + " s before the next request. ";
    std::string message;
    if (const Poco::JSON::Object::Ptr root = ParseJsonObject(body)) {
        if (root->isObject("error"))
            message = JsonGetString(root->getObject("error"), "message");
        else
            message = JsonGetString(root, "message");
    }
    // The raw body is shown only when it isn't a JSON object. JSON without a message gets the
    // general text below instead of raw braces in front of the user.
    if (message.empty() && !ParseJsonObject(body))
        message = body;
    message = TrimWhitespace(message);
    if (message.empty())
        message = "Too many requests.";
    // The limit is 500 bytes, with the cut placed by Utf8CutPoint so that no character is split.
    return text + message.substr(0, Utf8CutPoint(message, 500));
}

// Counts above 1024 are rounded up to whole units of 1024, so 1025 becomes "2k" and 8192 stays
// "8k"; smaller counts are written out.
std::string ShortTokenCount(int tokens) {
    if (tokens > 1024) return std::to_string((tokens + 1023) / 1024) + "k";
    if (tokens == 1024) return "1k";
    return std::to_string(tokens);
}

// An unknown context size (0) leaves its clause out. With 9000 prompt tokens and a context of 8192
// the text says "about 9k tokens" and "holds 8k".
std::string ContextOverflowText(const ContextOverflow& overflow) {
    std::string text = "This request is too long for the model: it needs about " +
                       ShortTokenCount(overflow.promptTokens) + " tokens";
    if (overflow.contextTokens > 0) text += ", and the model's context holds " + ShortTokenCount(overflow.contextTokens);
    return text + ".";
}

// Picks the main sentence by error code first and by HTTP status second, then appends what the
// server said as details. A body that isn't the expected JSON simply leaves the details empty.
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
        // An exception may come after some fields were read; clearing all three keeps a half-read
        // error out of the text.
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
    // The parts join as "message [code] (param: name)"; with no message the details start at the
    // bracket.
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
// Throws when the key is missing, null or holds something other than a string. An empty string is
// a valid value and is returned.
std::string GetRequiredString(const Poco::JSON::Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (value && !value->isEmpty() && value->isString()) return value->extract<std::string>();
    throw std::runtime_error(std::string("Invalid Responses field: ") + key);
}
} // namespace cw_responses

namespace {

// Markers for the parted halves of a pair: U+10F800 + (half - 0xD800), so highs are
// U+10F800..U+10FBFF and lows U+10FC00..U+10FFFF, four bytes F4 8F A0..BF xx each.
constexpr unsigned kMarkerBase = 0x10F800;
// In a text with markers, the text's own characters of U+10F7FF..U+10FFFF come behind this one.
constexpr unsigned kLiteral = kMarkerBase - 1;
const char kReplacement[] = "\xEF\xBF\xBD";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly four hex digits, so "D83D" gives 0xD83D. On false, value may hold a partial number
// and must not be used.
bool Hex4At(std::string_view text, size_t at, unsigned& value) {
    if (at + 4 > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int h = HexValue(text[at + i]);
        if (h < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// A "\u" escape of a surrogate half at a backslash.
bool SurrogateEscapeAt(std::string_view text, size_t at, unsigned& half) {
    // The length test comes first because it guards the reads after it. The caller must pass the
    // start of an escape: the second backslash of an escaped backslash followed by "ud800" would
    // otherwise pass for a surrogate.
    return at + 6 <= text.size() && text[at] == '\\' && text[at + 1] == 'u' && Hex4At(text, at + 2, half) &&
           half >= 0xD800 && half <= 0xDFFF;
}


// A scan without copying, so that text without a lone half, the usual case, is left untouched at
// little cost.
bool NeedsMending(std::string_view json) {
    // Stepping two characters past each escape keeps an escaped backslash from being taken for the
    // start of the next escape.
    for (size_t at = json.find('\\'); at != std::string_view::npos; at = json.find('\\', at + 2)) {
        unsigned half = 0;
        if (!SurrogateEscapeAt(json, at, half))
            continue;
        // Pairs are stepped over whole, so a low half met here has no high half before it.
        if (half >= 0xDC00)
            return true;
        unsigned low = 0;
        if (!SurrogateEscapeAt(json, at + 6, low) || low < 0xDC00)
            return true;
        at += 10; // the pair; the loop steps over the low half's backslash
    }
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The code point of the four-byte UTF-8 sequence at at (its lead byte F4 checked by the caller).
unsigned FourByteCodePoint(std::string_view text, size_t at) {
    // The caller must also make sure that four bytes are there. F4 8F A0 80 gives 0x100000 +
    // 0xF000 + 0x800 = U+10F800, the first marker.
    return ((static_cast<unsigned char>(text[at]) & 0x07u) << 18) |
           ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[at + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[at + 3]) & 0x3Fu);
}

// One pass over the text; with markers, the edge halves of held values become markers and
// the text's own characters of the marker range (and kLiteral) are put behind kLiteral.
bool MendPass(std::string& json, std::span<const std::string_view> heldKeys, bool markers) {
    // This view and lastKey point into json, so json must stay unchanged until the swap at the
    // end.
    const std::string_view in(json);
    std::string out;
    out.reserve(in.size() + 16);
    bool marked = false;
    char previous = 0; // the last character outside strings that is not blank
    std::string_view lastKey;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c != '"') {
            out += c;
            if (!IsBlank(c))
                previous = c;
            ++i;
            continue;
        }
        const size_t open = i + 1;
        size_t close = open;
        // Skipping two characters at a backslash keeps an escaped quote from ending the string. A
        // backslash at the very end can push close past the size, which the test below covers.
        while (close < in.size() && in[close] != '"')
            close += in[close] == '\\' ? 2 : 1;
        if (close >= in.size()) { // unterminated: the library says so
            out.append(in, i, std::string_view::npos);
            break;
        }
        size_t next = close + 1;
        while (next < in.size() && IsBlank(in[next]))
            ++next;
        // A string followed by a colon is a key; any other string is a value.
        const bool key = next < in.size() && in[next] == ':';
        // Only a string standing directly after its key's colon is held; elements of an array are
        // not. Keys are compared as written, at any depth, without decoding their escapes.
        const bool held = markers && !key && previous == ':' &&
                          std::find(heldKeys.begin(), heldKeys.end(), lastKey) != heldKeys.end();
        out += '"';
        size_t p = open;
        while (p < close) {
            unsigned half = 0;
            if (in[p] != '\\') {
                // Unguarded, a character of the text's own in this range would be read as a marker
                // by SurrogateJoin::Take.
                if (held && in[p] == '\xF4' && p + 4 <= close && FourByteCodePoint(in, p) >= kLiteral &&
                    FourByteCodePoint(in, p) <= 0x10FFFF) {
                    AppendUtf8(out, kLiteral);
                    out.append(in, p, 4);
                    p += 4;
                    continue;
                }
                out += in[p++];
                continue;
            }
            if (!SurrogateEscapeAt(in, p, half)) {
                out.append(in, p, 2);
                p += 2;
                continue;
            }
            unsigned low = 0;
            // The second half must also end inside this string, hence p + 12 <= close.
            if (half < 0xDC00 && p + 12 <= close && SurrogateEscapeAt(in, p + 6, low) && low >= 0xDC00) {
                // An escaped pair can also name a character of the marker range once the library
                // decodes it: DBFE with DC00 gives U+10F800. It needs the same guard as the raw
                // bytes.
                if (held && 0x10000 + ((half - 0xD800) << 10) + (low - 0xDC00) >= kLiteral)
                    AppendUtf8(out, kLiteral);
                out.append(in, p, 12);
                p += 12;
                continue;
            }
            // A pair split between two deltas can only leave its high half at the end of one value
            // and its low half at the start of the next. A lone half anywhere else has no partner
            // to wait for.
            const bool edge = half < 0xDC00 ? p + 6 == close : p == open;
            if (held && edge) {
                // D83D at the end of a delta becomes U+10F83D, and DE00 at the start of the next
                // becomes U+10FE00. Both are valid characters, so they survive the JSON library.
                AppendUtf8(out, kMarkerBase + (half - 0xD800));
                marked = true;
            } else {
                out += "\\ufffd";
            }
            p += 6;
        }
        out += '"';
        if (key)
            lastKey = in.substr(open, close - open);
        previous = '"';
        i = close + 1;
    }
    json.swap(out);
    return marked;
}

} // namespace

// Returns true only when json now holds markers; the strings under heldKeys must then go through
// SurrogateJoin::Take with marked set, or the markers would show up as text.
bool MendSurrogateEscapes(std::string& json, std::span<const std::string_view> heldKeys) {
    if (!NeedsMending(json))
        return false;
    if (heldKeys.empty())
        return MendPass(json, heldKeys, false);
    // The marking pass works on a copy because it also inserts kLiteral guards, which nobody would
    // remove if no half ends up held.
    std::string marked = json;
    if (MendPass(marked, heldKeys, true)) {
        json.swap(marked);
        return true;
    }
    // No half to hold: the text is mended plainly, its own characters left as they are.
    MendPass(json, heldKeys, false);
    return false;
}

// Returns the piece with markers resolved and keeps a trailing high half back for the next call.
// Pieces must come in stream order, and each separate text needs its own SurrogateJoin, or halves
// of unrelated texts would be joined.
std::string SurrogateJoin::Take(std::string piece, bool marked) {
    if (!marked) {
        // An empty piece settles nothing, so a waiting high half goes on waiting.
        if (!m_high || piece.empty())
            return piece;
        // An unmarked piece can't start with the missing low half, so the waiting high half
        // becomes U+FFFD in front of it.
        m_high = 0;
        return kReplacement + piece;
    }
    std::string out;
    out.reserve(piece.size() + 4);
    unsigned high = m_high; // a high half that ends what was put out so far
    size_t from = 0;
    while (from < piece.size()) {
        // These two bytes begin every marker and kLiteral, but also other characters from U+10F000
        // up, so the code point is checked below.
        const size_t at = piece.find("\xF4\x8F", from);
        const size_t plain = (at == std::string::npos ? piece.size() : at) - from;
        if (plain > 0) {
            // Text between the halves means that the high half never gets its partner.
            if (high)
                out += kReplacement;
            high = 0;
            out.append(piece, from, plain);
        }
        if (at == std::string::npos || at + 4 > piece.size()) {
            if (at != std::string::npos)
                out.append(piece, at, std::string::npos);
            break;
        }
        const unsigned cp = FourByteCodePoint(piece, at);
        from = at + 4;
        if (cp < kMarkerBase) { // no marker; kLiteral puts the character after it through as it is
            if (high)
                out += kReplacement;
            high = 0;
            // After kLiteral, the next four-byte character is copied without being examined and
            // the guard itself is dropped; the minimum covers a guard at the end of the piece.
            const size_t length = cp == kLiteral ? std::min<size_t>(4, piece.size() - from) : 4;
            out.append(piece, cp == kLiteral ? from : at, length);
            if (cp == kLiteral)
                from += length;
            continue;
        }
        const unsigned half = 0xD800 + (cp - kMarkerBase);
        if (half < 0xDC00) {
            // Of two high halves in a row the first is given up and the second waits.
            if (high)
                out += kReplacement;
            high = half;
        } else if (high) {
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (half - 0xDC00));
            high = 0;
        } else {
            out += kReplacement;
        }
    }
    m_high = high;
    return out;
}

// To be called after the last piece: a high half still waiting comes out as U+FFFD. A second call
// returns nothing.
std::string SurrogateJoin::Flush() {
    if (!m_high)
        return {};
    m_high = 0;
    return kReplacement;
}

// Parameters, letter case and surrounding blanks are ignored.
bool IsJsonContentType(const std::string& contentType) {
    std::string type = ToLowerAscii(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && IsBlank(type.back()))
        type.pop_back();
    const size_t start = type.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    type.erase(0, start);
    // The size test demands something before "+json": "application/problem+json" passes, a bare
    // "+json" doesn't.
    return type == "application/json" || (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

namespace {

// Elements whose start or end breaks the text into lines.
bool IsBlockElement(const std::string& name) {
    static const char* const kBlocks[] = {
        "address", "article", "aside",   "blockquote", "body", "br", "center", "dd",  "div",
        "dl",      "dt",      "footer",  "form",       "h1",   "h2", "h3",     "h4",  "h5",
        "h6",      "head",    "header",  "hr",         "html", "li", "main",   "nav", "ol",
        "p",       "pre",     "section", "table",      "td",   "th", "title",  "tr",  "ul"};
    return std::find_if(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return name == b; }) !=
           std::end(kBlocks);
}

// Appends text with entities decoded and each run of blanks reduced to one space. It looks at the
// end of out, so blanks also collapse across calls, and none are added at the start.
void AppendDecodedText(std::string& out, std::string_view text) {
    static const struct {
        const char* name;
        const char* text;
    } kEntities[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        if (c == '&') {
            const size_t semi = text.find(';', i + 1);
            // The short limit lets a plain ampersand stand as text instead of pairing with a
            // distant semicolon.
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string_view name = text.substr(i + 1, semi - i - 1);
                std::string decoded;
                for (const auto& e : kEntities)
                    if (name == e.name)
                        decoded = e.text;
                if (decoded.empty() && name.size() > 1 && name[0] == '#') {
                    unsigned long cp = 0;
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    // At least one digit is needed after "#" or "#x".
                    bool ok = name.size() > (hex ? 2u : 1u);
                    for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
                        const int d =
                            hex ? HexValue(name[k]) : (name[k] >= '0' && name[k] <= '9' ? name[k] - '0' : -1);
                        // Stopping once the value has passed the last code point keeps a long
                        // digit string from overflowing cp.
                        if (d < 0 || cp > 0x10FFFF)
                            ok = false;
                        else
                            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                    }
                    // Zero, surrogates and values past U+10FFFF can't be written as text; such an
                    // entity is left in the output as it was.
                    if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                        AppendUtf8(decoded, static_cast<unsigned>(cp));
                }
                if (!decoded.empty()) {
                    // A decoded space follows the same collapsing rule as a literal one.
                    if (decoded == " ") {
                        if (!out.empty() && out.back() != ' ')
                            out += ' ';
                    } else {
                        out += decoded;
                    }
                    i = semi;
                    continue;
                }
            }
        }
        out += c;
    }
}

// Cutting spaces is enough here, because AppendDecodedText has already turned literal tabs and
// line breaks into spaces.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

} // namespace

// On false the body isn't HTML and summary is untouched. On true summary holds the title or else
// the first line with text, and may be empty for a page without either.
bool SummarizeHtmlPage(const std::string& contentType, const std::string& body, std::string& summary) {
    const size_t start = body.find_first_not_of(" \t\r\n");
    // Fifteen bytes cover the longest prefix tested below, which has fourteen.
    const std::string head = ToLowerAscii(body.substr(start == std::string::npos ? body.size() : start, 15));
    const std::string type = ToLowerAscii(contentType);
    // A page labelled HTML starts with markup (or is empty); a JSON error so labelled stays as it is.
    const bool html = (type.find("html") != std::string::npos && (head.empty() || head[0] == '<')) ||
                      head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0;
    if (!html)
        return false;
    // Used only to find closing tags in whatever case they are written; its offsets are applied to
    // body, so both must keep the same length.
    const std::string lower = ToLowerAscii(body);
    std::string title;
    std::string firstLine;
    std::string line;
    bool inTitle = false;
    size_t i = 0;
    // Ends the line being collected. Only the first line with text is kept, so empty blocks are
    // passed over.
    auto endLine = [&] {
        if (firstLine.empty())
            firstLine = Trimmed(line);
        line.clear();
    };
    // Stops as soon as a finished title or a first line is there, so a long page isn't read to its
    // end. Inside the title element it goes on, since the title may come in several pieces.
    while (i < body.size() && (title.empty() || inTitle) && firstLine.empty()) {
        const size_t lt = body.find('<', i);
        const std::string_view text(body.data() + i, (lt == std::string::npos ? body.size() : lt) - i);
        AppendDecodedText(inTitle ? title : line, text);
        if (lt == std::string::npos)
            break;
        // Comments are skipped as a whole because they may contain markup; an unclosed one
        // swallows the rest.
        if (body.compare(lt, 4, "<!--") == 0) {
            const size_t end = body.find("-->", lt + 4);
            i = end == std::string::npos ? body.size() : end + 3;
            continue;
        }
        const size_t gt = body.find('>', lt + 1);
        if (gt == std::string::npos)
            break;
        size_t n = lt + 1;
        const bool closing = n < gt && body[n] == '/';
        if (closing)
            ++n;
        size_t e = n;
        // The name ends at the first character that is neither letter nor digit, which leaves
        // attributes out. A doctype yields an empty name and matches nothing below.
        while (e < gt && IsAsciiAlnum(body[e]))
            ++e;
        const std::string name = ToLowerAscii(body.substr(n, e - n));
        i = gt + 1;
        // Script or style content may contain "<", so the search goes straight to the closing tag;
        // without one, the rest of the page is skipped.
        if (!closing && (name == "script" || name == "style")) { // no text of the page
            const size_t end = lower.find("</" + name, i);
            const size_t endGt = end == std::string::npos ? end : lower.find('>', end);
            i = endGt == std::string::npos ? body.size() : endGt + 1;
            continue;
        }
        if (name == "title") {
            if (!closing) {
                inTitle = true;
                title.clear();
            } else {
                inTitle = false;
                // A title of blanks only becomes empty here, which lets the loop go on looking for
                // a line of text.
                title = Trimmed(title);
            }
            continue;
        }
        if (IsBlockElement(name))
            endLine();
    }
    // The page ended inside the title element, so the trimming at its closing tag never happened.
    if (inTitle)
        title = Trimmed(title);
    // Text not followed by a block element is still in line, as when the page breaks off after
    // "Bad gateway".
    if (firstLine.empty() && title.empty())
        endLine();
    summary = !title.empty() ? title : firstLine;
    // The limit is 200 bytes, cut between characters.
    if (summary.size() > 200)
        summary = summary.substr(0, Utf8CutPoint(summary, 200));
    return true;
}
