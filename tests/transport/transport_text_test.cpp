#include "app/json_helpers.h"
#include "transport/transport_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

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

}

TEST(TransportText, RequiredResponsesField) {
    auto object = ParseJsonObject(R"({"s":"text","n":5,"z":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(cw_responses::GetRequiredString(object, "s"), "text");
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
    o.contextTokens = 0;
    EXPECT_EQ(ContextOverflowText(o), "This request is too long for the model: it needs about 20k tokens.");
    for (const char* body : {
             R"({"error":{"code":400,"message":"bad","type":"invalid_request_error"}})",
             R"({"error":{"type":"exceed_context_size_error","n_ctx":8192}})",
             R"({"error":{"type":"exceed_context_size_error","n_prompt_tokens":"many"}})",
             R"({"error":"exceed_context_size_error"})", R"([1])", "not json", ""}) {
        ContextOverflow none;
        EXPECT_FALSE(ParseContextOverflow(body, none)) << body;
    }
    EXPECT_EQ(ShortTokenCount(8192), "8k");
    EXPECT_EQ(ShortTokenCount(8193), "9k");
    EXPECT_EQ(ShortTokenCount(900), "900");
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
