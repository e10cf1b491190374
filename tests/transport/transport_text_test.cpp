#include "transport/json_helpers.h"
#include "transport/transport_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string Repeat(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

TEST(SanitizeUtf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"", ""},
        {"a\xC0\xAF" "b", "a" + kFffd + kFffd + "b"},               // overlong pair
        {"x\xE2\x82", "x" + kFffd},                                   // 3-byte cut after 2 bytes at end
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},                      // encoded surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},          // above U+10FFFF
        {"\x80z", kFffd + "z"},                                       // lone continuation
        {"\xF0\x9F\x98" "A", kFffd + "A"},                            // 4-byte cut before ASCII
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},                      // overlong 3-byte
        {"\xFF\xFE", kFffd + kFffd},                                  // never-valid bytes
        {"\xC3", kFffd},                                              // lead byte at end
        {"ok\xE2\x82\xAC\xE2", "ok\xE2\x82\xAC" + kFffd},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << "input bytes: " << c.in.size();
}

TEST(SanitizeUtf8, SequenceLengthReportsSkip) {
    size_t skip = 0;
    EXPECT_EQ(Utf8SequenceLength("\xF0\x9F\x98\x80", 0, skip), 4u);
    EXPECT_EQ(Utf8SequenceLength("\xF0\x9F\x98", 0, skip), 0u);
    EXPECT_EQ(skip, 3u);
    EXPECT_EQ(Utf8SequenceLength("\xED\xA0\x80", 0, skip), 0u);
    EXPECT_EQ(skip, 1u);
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
    EXPECT_FALSE(DetectRepetitionLoop(varied + Repeat(sentence.substr(0, 40), 20000), limits));
    EXPECT_TRUE(DetectRepetitionLoop(varied + Repeat(sentence.substr(0, 40), 40000), limits));
    // Long period (300 bytes) needs only 4 repeats but still the 32 KiB tail.
    std::string unit;
    for (int i = 0; unit.size() < 300; ++i) unit += static_cast<char>('a' + (i * 7) % 26);
    unit.resize(300);
    EXPECT_TRUE(DetectRepetitionLoop(Repeat(unit, 33000), limits));
    EXPECT_FALSE(DetectRepetitionLoop(varied + varied + varied + varied + varied + varied + varied, limits));

    RepetitionLoopLimits thinking = limits;
    thinking.minTailBytes = 1000;
    EXPECT_TRUE(DetectRepetitionLoop(Repeat("Let me think ag", 1000), thinking));
    RepetitionLoopLimits inverted = limits;
    inverted.minPeriod = 5000;
    EXPECT_FALSE(DetectRepetitionLoop(Repeat("abcdefghijklmnop", 40000), inverted));
}

TEST(TransportText, SmallHelpers) {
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

    EXPECT_EQ(ToLowerAscii("AbC-Z\xC3\x89"), "abc-z\xC3\x89");
}

TEST(TransportText, JsonHelpers) {
    auto object = ParseJsonObject(R"({"s":"text","n":5,"z":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(JsonGetString(object, "s"), "text");
    EXPECT_EQ(JsonGetString(object, "n"), "");
    EXPECT_EQ(JsonGetString(object, "z"), "");
    EXPECT_EQ(JsonGetString(object, "missing"), "");
    EXPECT_EQ(JsonGetString(nullptr, "s"), "");
    EXPECT_FALSE(ParseJsonObject("[1,2]"));
    EXPECT_FALSE(ParseJsonObject("{broken"));
    EXPECT_FALSE(ParseJsonObject(""));

    EXPECT_EQ(cw_responses::GetRequiredString(object, "s"), "text");
    for (const char* key : {"n", "z", "missing"}) {
        try {
            cw_responses::GetRequiredString(object, key);
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid Responses field: ") + key);
        }
    }
    const std::string compact = StringifyJsonCompact(ParseJsonObject("{\n \"a\" : [1, 2],\n \"b\": \"x\\ny\"\n}"));
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find(' '), std::string::npos);
    EXPECT_NE(compact.find("\"x\\ny\""), std::string::npos);
}

TEST(TransportText, ChatGptPlanErrors) {
    const std::string limit = ChatGptPlanErrorMessage("subscription_sharing_usage_limit_exceeded");
    EXPECT_EQ(limit.rfind("You've reached the ChatGPT plan usage limit for Coralwing.", 0), 0u);
    EXPECT_EQ(ChatGptPlanErrorMessage("chatpass_v2_scope_not_authorized"),
              ChatGptPlanErrorMessage("subscription_sharing_invalid_user"));
    EXPECT_EQ(ChatGptPlanErrorMessage("SUBSCRIPTION_SHARING_INVALID_USER"), "");

    EXPECT_EQ(FormatChatGptPlanHttpError(
                  429, R"({"error":{"message":"Slow down","code":"rate_limit_exceeded","param":""}})"),
              "ChatGPT plan rate limit reached. Wait a moment and try again. Details: Slow down [rate_limit_exceeded]");
    EXPECT_EQ(FormatChatGptPlanHttpError(500, "<html>oops</html>"), "ChatGPT plan request failed (HTTP 500).");
    EXPECT_EQ(FormatChatGptPlanHttpError(401, R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})"),
              limit + " Details: [subscription_sharing_usage_limit_exceeded]");
    EXPECT_EQ(FormatChatGptPlanHttpError(403, R"({"error":{"message":"m","param":"model"}})"),
              "ChatGPT plan usage was blocked by an account, workspace or region policy. Details: m (param: model)");
    const std::string longBody = R"({"error":{"message":")" + std::string(600, 'x') + "\"}}";
    const std::string cut = FormatChatGptPlanHttpError(503, longBody);
    EXPECT_EQ(cut, "ChatGPT plan usage is temporarily unavailable. Try again in a minute. Details: " +
                       std::string(400, 'x'));
}

} // namespace
