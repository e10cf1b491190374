/*
 * Checks the transport layer's text helpers without a network. The loop tests hold
 * DetectRepetitionLoop against DirectSearch, a plain statement of the same rule, first on long
 * texts where the number of comparisons is also bounded, then on seeded random ones. The surrogate
 * tests send events through Streamed, which mends, parses and joins them in that order. The
 * remaining tests are mostly inputs paired with expected answers, covering error bodies,
 * Retry-After values and HTML pages.
 */
#include "app/json_helpers.h"
#include "transport/transport_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

namespace {

// Cuts the result to exactly the given number of bytes, so the last copy may be partial and a loop
// need not end on a whole unit. The unit must not be empty, or the loop would never end.
std::string Repeat(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

TEST(RepetitionLoop, ArgumentLimits) {
    const RepetitionLoopLimits limits;
    EXPECT_TRUE(DetectRepetitionLoop(Repeat("abcdefghijklmnop", 32768), limits));
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("abcdefghijklmnop", 32767), limits)); // too short
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("0123456789+-*/=!", 32768), limits)); // no letter
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("abcdeabcdeabcdea", 32768), limits)); // 5 distinct bytes
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("aabbccddeeaabbcc", 32768), limits)); // 5 distinct
    // A 40-byte sentence after a varied prefix: a loop once the repeated tail reaches 32 KiB.
    std::string varied;
    for (int i = 0; varied.size() < 5000; ++i) varied += std::to_string(i * 7919) + " word" + std::to_string(i) + ",";
    const std::string sentence = "The quick brown fox jumps over it again. ";
    // The sentence is 41 bytes with its closing blank, and substr drops that blank to give a
    // period of 40. Only the length of the repeated part differs between this check and the next:
    // 20000 bytes is short of the tail, 40000 is past it.
    EXPECT_FALSE(DetectRepetitionLoop(varied + Repeat(sentence.substr(0, 40), 20000), limits));
    EXPECT_TRUE(DetectRepetitionLoop(varied + Repeat(sentence.substr(0, 40), 40000), limits));
    // Long period (300 bytes) needs only 4 repeats but still the 32 KiB tail.
    std::string unit;
    // The letters cycle every 26 bytes, but 300 is not a multiple of 26, so each seam between
    // units breaks that cycle and 300 is the shortest period of the whole tail.
    for (int i = 0; unit.size() < 300; ++i) unit += static_cast<char>('a' + (i * 7) % 26);
    unit.resize(300);
    EXPECT_TRUE(DetectRepetitionLoop(Repeat(unit, 33000), limits));
    // Seven copies make at least 35000 bytes, enough for the tail and for four repeats. What rules
    // the text out is the distance between copies, 5000 bytes or more, which is beyond the longest
    // period tried.
    EXPECT_FALSE(DetectRepetitionLoop(varied + varied + varied + varied + varied + varied + varied, limits));

    RepetitionLoopLimits thinking = limits;
    thinking.minTailBytes = 1000;
    EXPECT_TRUE(DetectRepetitionLoop(Repeat("Let me think ag", 1000), thinking));
    RepetitionLoopLimits inverted = limits;
    inverted.minPeriod = 5000;
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("abcdefghijklmnop", 40000), inverted));
}

// The search as it reads plainly: every period from the shortest, compared from the end.
bool DirectSearch(const std::string& text, const RepetitionLoopLimits& limits) {
    const size_t n = text.size();
    if (n < limits.minTailBytes || limits.minPeriod > limits.maxPeriod || limits.minPeriod == 0) return false;
    for (size_t p = limits.minPeriod; p <= limits.maxPeriod; ++p) {
        // Short periods need more repeats than long ones, and the tail minimum applies on top.
        // With the tiny limits of the random test, period 2 needs 10 bytes, raised to 12, period 8
        // needs 40 and period 9 only 18.
        size_t span = p * (p < limits.longPeriodFrom ? limits.shortPeriodRepeats : limits.longPeriodRepeats);
        span = std::max(span, limits.minTailBytes);
        // The search ends at the first period that does not fit, even if a longer one would need
        // less. Under the tiny limits a 30-byte text stops at period 7, which needs 35 bytes, and
        // period 9 is not tried. The detector has to give the same answer.
        if (span > n) return false;
        bool periodic = true;
        // Starting one period into the span keeps j - p inside it, so the first copy is only
        // compared against.
        for (size_t j = n - span + p; j < n && periodic; ++j) periodic = text[j] == text[j - p];
        if (!periodic) continue;
        bool seen[256] = {};
        size_t distinct = 0;
        bool wordish = false;
        // One period is enough to look at, since the rest of the span has just been shown to be
        // copies of it.
        for (size_t j = n - p; j < n; ++j) {
            // The cast keeps bytes from 0x80 up from turning negative, which would be invalid both
            // as an index and as an argument to isalpha.
            const unsigned char c = static_cast<unsigned char>(text[j]);
            distinct += seen[c] ? 0 : 1;
            seen[c] = true;
            wordish = wordish || std::isalpha(c) || c >= 0x80;
        }
        // The shortest matching period settles the answer, so there is no need to go on after a
        // refusal: its multiples hold the same bytes. Bytes from 0x80 up count as letters, so
        // UTF-8 text in other scripts can be a loop too.
        return distinct >= 6 && wordish;
    }
    return false;
}

RepetitionLoopLimits Limits(size_t minTail) {
    RepetitionLoopLimits limits;
    limits.minTailBytes = minTail;
    return limits;
}

// A list nested one level deeper on each line: long runs of blanks that line up at many
// distances without ever repeating.
std::string NestedList(size_t bytes) {
    std::string text;
    for (size_t depth = 0; text.size() < bytes; ++depth) text += std::string(2 * depth, ' ') + "- item\n";
    return text;
}

TEST(RepetitionLoop, OneCheckComparesAboutOneTailWhateverTheTextsSize) {
    std::string varied;
    for (int i = 0; varied.size() < 40000; ++i) varied += std::to_string(i * 7919) + " word" + std::to_string(i) + ",";
    std::string nearLoop = Repeat("abcdefghijklmnop", 60000);
    // The mark sits at index 40000 and leaves 19999 repeating bytes after it, enough for the
    // 1000-byte tail but not for the 32768-byte one.
    nearLoop[60000 - 20000] = '#'; // repeats for 20 KB only
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"nested list", NestedList(1 << 20)},
        {"run of blanks", varied + std::string(30000, ' ')},
        {"run of blanks after a break", varied + std::string(20000, ' ') + "x" + std::string(20000, ' ')},
        {"loop cut short", varied + nearLoop},
        {"prose", varied + varied},
    };
    for (const auto& c : cases) {
        for (const size_t minTail : {size_t(1000), size_t(32768)}) {
            const RepetitionLoopLimits limits = Limits(minTail);
            // The bound depends on the limits alone and not on the length of the text, so the 1
            // MiB list gets the same allowance as the shorter cases.
            const size_t bound = 2 * (limits.maxPeriod + std::max(minTail, limits.maxPeriod * limits.longPeriodRepeats));
            size_t worst = 0;
            // At the stream's checkpoints, and at the end.
            for (size_t n = 512; n <= c.text.size() + 511; n += 512) {
                // The loop runs to size + 511 so that its last step reaches the end exactly once,
                // whatever the size. A 1000-byte text is checked at 512 and, with 1024 cut back by
                // min, at 1000.
                const std::string prefix = c.text.substr(0, std::min(n, c.text.size()));
                size_t compared = 0;
                const bool loop = DetectRepetitionLoop(prefix, limits, compared);
                worst = std::max(worst, compared);
                // The cost is taken at every checkpoint, the answer compared only at every
                // sixteenth and at the end.
                if (n % 8192 == 0 || n >= c.text.size()) {
                    ASSERT_EQ(loop, DirectSearch(prefix, limits)) << c.name << " at " << prefix.size();
                }
            }
            EXPECT_LE(worst, bound) << c.name << ", tail " << minTail;
        }
    }
}

// Texts a loop detector can get wrong: units of every length from few letters, repeated a
// little less or a little more than the tail needs, mutated near the end, behind noise.
TEST(RepetitionLoop, FindsWhatTheDirectSearchFinds) {
    // The fixed seed makes a failing round come up again on the next run. The argument of below
    // must not be zero, as it is a divisor; each call here passes at least 1.
    std::mt19937 rng(2026);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    RepetitionLoopLimits tiny;
    // Small limits let short texts reach both repeat rules, including the step from period 8 to 9
    // where the bytes needed fall from 40 to 18.
    tiny.minPeriod = 1;
    tiny.maxPeriod = 64;
    tiny.shortPeriodRepeats = 5;
    tiny.longPeriodFrom = 9;
    tiny.longPeriodRepeats = 2;
    tiny.minTailBytes = 12;
    const RepetitionLoopLimits limitSets[] = {Limits(1000), Limits(32768), tiny};
    int loops = 0;
    int checks = 0;
    for (int round = 0; round < 300; ++round) {
        // The limits follow round % 3 and the unit range round % 2, so the 300 rounds give each of
        // the six combinations 50 times.
        const RepetitionLoopLimits& limits = limitSets[round % 3];
        const size_t scale = limits.minTailBytes;
        std::string text;
        for (size_t i = below(scale / 4 + 2); i > 0; --i) text += static_cast<char>('a' + below(26));
        const size_t alphabet = 2 + below(9);
        // Even rounds go up to 40 bytes past maxPeriod, so some units are too long to count as a
        // period.
        const size_t unitLength = 1 + below(round % 2 ? 300 : limits.maxPeriod + 40);
        std::string unit;
        // Two to ten letters in two cases put the number of distinct bytes on both sides of the
        // six required: two letters can give at most four.
        for (size_t i = 0; i < unitLength; ++i) unit += static_cast<char>((below(3) ? 'a' : 'A') + below(alphabet));
        // The repeated part runs from half the tail to just under two and a half times it, 500 to
        // 2499 bytes for a tail of 1000.
        const size_t want = scale / 2 + below(2 * scale);
        text += Repeat(unit, std::max(want, unitLength));
        // Flipping bit 0x20 changes the case of one letter within the last tail's length, a single
        // mismatch that a careless comparison would pass over.
        if (below(3) == 0) text[text.size() - 1 - below(std::min(text.size(), scale))] ^= 0x20;
        // The unit starts afresh here, which usually breaks the pattern unless the repeat above
        // ended on a whole unit.
        if (below(4) == 0) text += unit.substr(0, below(unitLength) + 1);
        for (size_t cut : {text.size(), text.size() - below(std::min(text.size(), size_t(600)))}) {
            const std::string prefix = text.substr(0, cut);
            const bool expected = DirectSearch(prefix, limits);
            ASSERT_EQ(DetectRepetitionLoop(prefix, limits), expected)
                << "round " << round << ", unit " << unitLength << ", length " << prefix.size();
            loops += expected ? 1 : 0;
            ++checks;
        }
    }
    // Both answers are well represented, so agreement means something.
    EXPECT_GT(loops, checks / 8);
    EXPECT_LT(loops, checks - checks / 8);
}

TEST(TransportText, SmallHelpers) {
    // Only "none" is raised, and only for this model; other efforts pass through. The last line
    // shows that the model name is matched with its case.
    EXPECT_EQ(AdjustReasoningEffortForModel("gpt-6-astra", "none"), "low");
    EXPECT_EQ(AdjustReasoningEffortForModel("gpt-6-astra", "low"), "low");
    EXPECT_EQ(AdjustReasoningEffortForModel("gpt-6-astra", "high"), "high");
    EXPECT_EQ(AdjustReasoningEffortForModel("other", "none"), "none");
    EXPECT_EQ(AdjustReasoningEffortForModel("GPT-6-ASTRA", "none"), "none");

    EXPECT_TRUE(IsResponsesPath("/v1/responses"));
    EXPECT_TRUE(IsResponsesPath("/v1/responses/"));
    EXPECT_TRUE(IsResponsesPath("/responses"));
    EXPECT_FALSE(IsResponsesPath("/v1/responses//"));
    EXPECT_FALSE(IsResponsesPath("/api/v1/responses"));
    EXPECT_FALSE(IsResponsesPath("/V1/Responses"));
    EXPECT_FALSE(IsResponsesPath("/v1/chat/completions"));

}

TEST(TransportText, RequiredResponsesField) {
    auto object = ParseJsonObject(R"({"s":"text","n":5,"z":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(cw_responses::GetRequiredString(object, "s"), "text");
    // A wrong type is not converted: the number and the null are refused with the same message as
    // a missing field.
    for (const char* key : {"n", "z", "missing"}) {
        try {
            cw_responses::GetRequiredString(object, key);
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid Responses field: ") + key);
        }
    }
}

TEST(TransportText, LlamaServersContextRefusalBecomesOneSentence) {
    ContextOverflow o;
    ASSERT_TRUE(ParseContextOverflow(
        R"({"error":{"code":400,"message":"request (20031 tokens) exceeds the available context size (8192 tokens), )"
        R"(try increasing it","type":"exceed_context_size_error","n_prompt_tokens":20031,"n_ctx":8192}})",
        o));
    EXPECT_EQ(o.promptTokens, 20031);
    EXPECT_EQ(o.contextTokens, 8192);
    EXPECT_EQ(ContextOverflowText(o),
              "This request is too long for the model: it needs about 20k tokens, and the model's context holds 8k.");
    // A context size of zero stands for unknown, and the sentence then leaves that half out.
    o.contextTokens = 0;
    EXPECT_EQ(ContextOverflowText(o), "This request is too long for the model: it needs about 20k tokens.");
    for (const char* body : {
             R"({"error":{"code":400,"message":"bad","type":"invalid_request_error"}})",
             R"({"error":{"type":"exceed_context_size_error","n_ctx":8192}})",
             R"({"error":{"type":"exceed_context_size_error","n_prompt_tokens":"many"}})",
             R"({"error":"exceed_context_size_error"})", R"([1])", "not json", ""}) {
        // The error type alone is not enough: without a numeric prompt count the body is refused,
        // as are an error that is not an object and text that is not JSON.
        ContextOverflow none;
        EXPECT_FALSE(ParseContextOverflow(body, none)) << body;
    }
    // The values fit units of 1024 rounded up: 8192 is exactly 8, one token more gives 9, and
    // 20031 is 19.6 units, hence the 20k above. Small counts are written out.
    EXPECT_EQ(ShortTokenCount(8192), "8k");
    EXPECT_EQ(ShortTokenCount(8193), "9k");
    EXPECT_EQ(ShortTokenCount(900), "900");
}

TEST(TransportText, ChatGptPlanErrors) {
    const std::string limit = ChatGptPlanErrorMessage("subscription_sharing_usage_limit_exceeded");
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(limit.rfind("You've reached the ChatGPT plan usage limit for Coralwing.", 0), 0u);
    EXPECT_EQ(ChatGptPlanErrorMessage("chatpass_v2_scope_not_authorized"),
              ChatGptPlanErrorMessage("subscription_sharing_invalid_user"));
    // Codes are matched with their case, and an unknown one gives an empty string.
    EXPECT_EQ(ChatGptPlanErrorMessage("SUBSCRIPTION_SHARING_INVALID_USER"), "");

    EXPECT_EQ(FormatChatGptPlanHttpError(
                  429, R"({"error":{"message":"Slow down","code":"rate_limit_exceeded","param":""}})"),
              "ChatGPT plan rate limit reached. Wait a moment and try again. Details: Slow down [rate_limit_exceeded]");
    EXPECT_EQ(FormatChatGptPlanHttpError(500, "<html>oops</html>"), "ChatGPT plan request failed (HTTP 500).");
    // A known code decides the sentence ahead of the HTTP status. With no message in the body, the
    // details hold just the code.
    EXPECT_EQ(FormatChatGptPlanHttpError(401, R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})"),
              limit + " Details: [subscription_sharing_usage_limit_exceeded]");
    EXPECT_EQ(FormatChatGptPlanHttpError(403, R"({"error":{"message":"m","param":"model"}})"),
              "ChatGPT plan usage was blocked by an account, workspace or region policy. Details: m (param: model)");
    // The server's message is cut to 400 characters, so a long body cannot fill the error shown.
    const std::string longBody = R"({"error":{"message":")" + std::string(600, 'x') + "\"}}";
    const std::string cut = FormatChatGptPlanHttpError(503, longBody);
    EXPECT_EQ(cut, "ChatGPT plan usage is temporarily unavailable. Try again in a minute. Details: " +
                       std::string(400, 'x'));
}

} // namespace

namespace {

// The UTF-8 form of U+FFFD, the replacement character that stands in for a surrogate half without
// its partner.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80";
const std::string kLast = "\xF4\x8F\xBF\xBF";       // U+10FFFF
const std::string kPair10F800 = "\xF4\x8F\xA0\x80"; // U+10F800, "\udbfe\udc00"
constexpr std::string_view kContent[] = {"content"};

// The value of "content" as a stream of events decodes it, each event mended first.
std::string Streamed(const std::vector<std::string>& events) {
    SurrogateJoin join;
    std::string out;
    // Each event is copied because mending edits the text in place.
    for (std::string event : events) {
        // Mending has to come before parsing, while a lone half is still an escape in the text.
        // The flag goes on to Take, which needs it to tell a marker from an ordinary character of
        // the same range.
        const bool marked = MendSurrogateEscapes(event, kContent);
        const Poco::JSON::Object::Ptr parsed = ParseJsonObject(event);
        if (!parsed)
            return "(refused: " + event + ")";
        out += join.Take(JsonGetString(parsed, "content"), marked);
    }
    // A half still waiting when the stream ends has no partner to come, and Flush gives it out as
    // U+FFFD.
    return out + join.Flush();
}

TEST(RateLimit, TheWaitOfRetryAfterAndTheTextOfA429) {
    // A fixed clock makes the dates computable: 08:49:47 is 10 seconds ahead, and 08:40:00 is past
    // and gives 0, not a negative wait. The result -1 means no usable value, and a number too
    // large is held at 999999999.
    const long long now = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    const struct {
        const char* value;
        int seconds;
    } waits[] = {
        {"4", 4}, {" 120 ", 120}, {"0", 0}, {"", -1}, {"soon", -1}, {"-3", -1}, {"12345678901", 999999999},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 10}, {"Sun, 06 Nov 1994 08:40:00 GMT", 0},
    };
    for (const auto& w : waits)
        EXPECT_EQ(ParseRetryAfterSeconds(w.value, now), w.seconds) << w.value;

    EXPECT_EQ(RateLimitedErrorText("Too Many Requests", R"({"error":{"message":"Rate limit reached","type":"x"}})", 4),
              "API Error (429): Too Many Requests - The server asked to wait 4 s before the next request. Rate limit "
              "reached");
    // A wait of -1 leaves out the sentence about waiting. The message may sit inside "error" or at
    // the top level; JSON without one gets the stock phrase, while plain text is quoted as it is.
    EXPECT_EQ(RateLimitedErrorText("Too Many Requests", R"({"message":"slow down"})", -1),
              "API Error (429): Too Many Requests - slow down");
    EXPECT_EQ(RateLimitedErrorText("Too Many Requests", "", -1), "API Error (429): Too Many Requests - Too many requests.");
    EXPECT_EQ(RateLimitedErrorText("Too Many Requests", R"({"detail":1})", 2),
              "API Error (429): Too Many Requests - The server asked to wait 2 s before the next request. Too many "
              "requests.");
    EXPECT_EQ(RateLimitedErrorText("Too Many Requests", "plain words", -1), "API Error (429): Too Many Requests - plain words");
}

} // namespace

TEST(TransportText, LoneSurrogateEscapesAreMendedAtTheJsonBoundary) {
    // Each list of events is one stream, and text is what the reader should see at its end. A high
    // half at the end of "content" waits for the next event only: if that does not open with a low
    // half, or lacks the field, the half becomes U+FFFD.
    const struct {
        std::vector<std::string> events;
        std::string text;
    } cases[] = {
        {{R"({"content":"a\ud83d\ude00b"})"}, "a" + kGrin + "b"}, // a whole pair stays
        {{R"({"content":"a\uD83Db"})"}, "a" + kFffd + "b"},       // lone high, upper case
        {{R"({"content":"a\udc00b"})"}, "a" + kFffd + "b"},       // lone low
        {{R"({"content":"\ude00\ud83d"})"}, kFffd + kFffd},       // halves in the wrong order
        {{R"({"content":"a\ud83d"})", R"({"content":"\ude00b"})"}, "a" + kGrin + "b"}, // parted pair
        {{R"({"content":"a\ud83d"})", R"({"content":"b"})"}, "a" + kFffd + "b"},
        {{R"({"content":"a\ud83d"})", R"({"other":"x"})"}, "a" + kFffd}, // the field ended
        {{R"({"content":"a\ud83d"})"}, "a" + kFffd},
        {{R"({"content":"\\ud800 is how it is written"})"},
         "\\ud800 is how it is written"}, // an escaped backslash
        {{R"({"content":"a\ud83d\\ude00"})"}, "a" + kFffd + "\\ude00"},
        // Only the streamed fields keep a half for the next event; a key is never a field.
        {{R"({"content":"a","name":"b\ud83d"})", R"({"content":"\ude00"})"}, "a" + kFffd},
        {{R"({"x\ud83d":"y","content":"a\ud83d"})", R"({"content":"\ude00"})"}, "a" + kGrin},
        // Every high half joins, the last ones of the code space too (U+10FFFF, U+10F800).
        {{R"({"content":"a\udbff"})", R"({"content":"\udfffb"})"}, "a" + kLast + "b"},
        {{R"({"content":"a\udbfe"})", R"({"content":"\udc00b"})"}, "a" + kPair10F800 + "b"},
        {{R"({"content":"a\udbff"})", R"({"content":"b"})"}, "a" + kFffd + "b"},
        // Characters of the range the markers are made of stay as they are, raw or escaped,
        // at either edge, beside a parted pair.
        {{"{\"content\":\"\xF4\x8F\xBF\xBD a\\ud83d\"}", R"({"content":"\ude00"})"},
         "\xF4\x8F\xBF\xBD a" + kGrin},
        {{R"({"content":"\udbff\udfff a\ud83d"})", R"({"content":"\ude00\udbfe\udc00"})",
          R"({"content":"b"})"},
         kLast + " a" + kGrin + kPair10F800 + "b"},
        {{"{\"content\":\"\xF4\x8F\x9F\xBF\xF4\x8F\xBF\xBF\\ud83d\"}",
          "{\"content\":\"\\ude00\xF4\x8F\xA0\x80\"}"},
         "\xF4\x8F\x9F\xBF" + kLast + kGrin + kPair10F800},
        {{R"({"content":"\udbff\udfff"})"}, kLast}, // nothing parted: nothing to mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events.front());
        EXPECT_EQ(Streamed(c.events), c.text);
    }
    std::string plain = R"({"content":"no \"escape\" to mend \n"})";
    const std::string before = plain;
    // With nothing to mend, the call returns false and must leave the text byte for byte as it
    // was, other escapes included.
    EXPECT_FALSE(MendSurrogateEscapes(plain, kContent));
    EXPECT_EQ(plain, before);
    // The text stops right after an escape, with no closing quote. Mending must get through that
    // without turning it into something that parses.
    std::string unterminated = R"({"content":"a\ud800)";
    MendSurrogateEscapes(unterminated, kContent);
    EXPECT_FALSE(ParseJsonObject(unterminated));
}

TEST(TransportText, AnHtmlPageIsSummedUpByItsTitleOrFirstLine) {
    // The title comes first, with its white space collapsed; failing that, the first line of
    // visible text, skipping comments and scripts. Inline tags do not end a line, a closing
    // paragraph does. Numeric references and &amp; are decoded, &eacute; stays as written. The
    // body can overrule the content type: a JSON object labelled text/html is not a page, and a
    // doctype is enough without a label.
    const struct {
        std::string contentType;
        std::string body;
        bool html;
        std::string summary;
    } cases[] = {
        {"text/html", "<html><head><title>\n  503 Service\n Temporarily Unavailable </title></head></html>",
         true, "503 Service Temporarily Unavailable"},
        {"",
         "  <!DOCTYPE html>\n<html><body><!-- <title>no</title> --><p>Caf&eacute; &amp; bar&#33; &#x263A;</p>"
         "<p>second</p></body></html>",
         true, "Caf&eacute; & bar! \xE2\x98\xBA"},
        {"text/html", "<body><script>if (a < b) { x = '<title>'; }</script><div>Gone <b>fishing</b></div>",
         true, "Gone fishing"},
        {"text/html", "", true, ""},
        {"application/json", R"({"error":"<html>"})", false, ""},
        {"text/plain", "Service down", false, ""},
        {"text/html", R"({"error":"mislabelled"})", false, ""},
        {"text/html", "<title>" + std::string(300, 'x') + "</title>", true, std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        std::string summary = "unset";
        ASSERT_EQ(SummarizeHtmlPage(c.contentType, c.body, summary), c.html);
        // The summary is compared only for pages, so its value after a false result is left open.
        if (c.html) {
            EXPECT_EQ(summary, c.summary);
        }
    }
}
