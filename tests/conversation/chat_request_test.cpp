/*
 * Checks the request body that BuildChatRequestJson makes from a history, mostly by comparing the
 * complete JSON text. A test fills a ChatHistory, sets its thinking level, dialect or mode, and
 * builds the body. The same call also leaves results in the history: the statistics, and a
 * creation time if there was none, from which the cache id is derived. Poco writes object keys in
 * alphabetical order by default, so the expected strings are fixed and an additional or missing
 * key makes them differ.
 */
#include "conversation/chat_request.h"

#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/image_data_url.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The assistant text appears without its think block, although Fill stores one, so every body
// compared with this string also shows that the private part is left out.
const std::string kMessages =
    R"("messages":[{"content":"hi","role":"user"},{"content":"Hello","role":"assistant"},{"content":"more","role":"user"}])";
const std::string kStream = R"("stream":true,"stream_options":{"include_usage":true})";

// Two user turns around one reply, the smallest history here that ends with a user message and
// still has an assistant text to strip.
void Fill(ChatHistory& h) {
    h.AddUserMessage("hi", "", {});
    h.AddAssistantMessage("<think>private</think>Hello", "m");
    h.AddUserMessage("more", "", {});
}

// Repeats the id format independently: "cw-" and the 64-bit hash as 16 zero-padded hex digits, 19
// characters in all, which fit into the buffer.
std::string CacheId(const std::string& createdAt) {
    char id[32];
    std::snprintf(id, sizeof id, "cw-%016" PRIx64, StableHash64(createdAt));
    return id;
}

TEST(ChatRequestBody, EveryDialectAndThinkLevel) {
    // Rows vary one setting at a time from a plain request. The last three break the pattern: two
    // model names ending in .gguf and one request for image output.
    struct Case {
        const char* model;
        // Level 0 adds no thinking key in any dialect. Level 1 turns thinking on, 2 turns it off,
        // and 3 to 5 stand for low, medium and high effort.
        int32_t think;
        // The dialect selects the form: 0 a reasoning object, 1 a reasoning_effort string, 2 an
        // enable_thinking switch for the chat template. A string cannot say just "on", so level 1
        // becomes medium in dialect 1; level 2 becomes none, except for one model name that gets
        // low. The switch has no degrees, so level 5 is simply true. A .gguf name takes the switch
        // even when dialect 1 is set.
        int32_t dialect;
        // Matters to the .gguf rows, which also send sampling values: the temperature is 0.4 with
        // agent mode and 0.6 without.
        bool agent;
        // Asks for the image and text modalities. The row has level 1 set, yet its body has no
        // reasoning key.
        bool imageOutput;
        std::string expected;
    } cases[] = {
        {"m", 0, 0, false, false, "{" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"m", 0, 1, false, false, "{" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"m", 0, 2, false, false, "{" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"m", 1, 0, false, false, "{" + kMessages + R"(,"model":"m","reasoning":{"enabled":true},)" + kStream + "}"},
        {"m", 2, 0, false, false, "{" + kMessages + R"(,"model":"m","reasoning":{"enabled":false},)" + kStream + "}"},
        {"m", 3, 0, false, false, "{" + kMessages + R"(,"model":"m","reasoning":{"effort":"low"},)" + kStream + "}"},
        {"m", 4, 0, false, false, "{" + kMessages + R"(,"model":"m","reasoning":{"effort":"medium"},)" + kStream + "}"},
        {"m", 5, 0, false, false, "{" + kMessages + R"(,"model":"m","reasoning":{"effort":"high"},)" + kStream + "}"},
        {"m", 1, 1, false, false, "{" + kMessages + R"(,"model":"m","reasoning_effort":"medium",)" + kStream + "}"},
        {"m", 2, 1, false, false, "{" + kMessages + R"(,"model":"m","reasoning_effort":"none",)" + kStream + "}"},
        {"m", 3, 1, false, false, "{" + kMessages + R"(,"model":"m","reasoning_effort":"low",)" + kStream + "}"},
        {"m", 4, 1, false, false, "{" + kMessages + R"(,"model":"m","reasoning_effort":"medium",)" + kStream + "}"},
        {"m", 5, 1, false, false, "{" + kMessages + R"(,"model":"m","reasoning_effort":"high",)" + kStream + "}"},
        {"gpt-6-astra", 2, 1, false, false,
         "{" + kMessages + R"(,"model":"gpt-6-astra","reasoning_effort":"low",)" + kStream + "}"},
        {"m", 1, 2, false, false, R"({"chat_template_kwargs":{"enable_thinking":true},)" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"m", 2, 2, false, false, R"({"chat_template_kwargs":{"enable_thinking":false},)" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"m", 5, 2, false, false, R"({"chat_template_kwargs":{"enable_thinking":true},)" + kMessages + R"(,"model":"m",)" + kStream + "}"},
        {"Qwen3-8B.GGUF", 3, 1, true, false,
         R"({"chat_template_kwargs":{"enable_thinking":true},)" + kMessages +
             R"(,"min_p":0.05,"model":"Qwen3-8B.GGUF",)" + kStream + R"(,"temperature":0.4,"top_k":40,"top_p":0.95})"},
        {"local.gguf", 0, 0, false, false,
         "{" + kMessages + R"(,"min_p":0.05,"model":"local.gguf",)" + kStream + R"(,"temperature":0.6,"top_k":40,"top_p":0.95})"},
        {"img", 1, 0, false, true, "{" + kMessages + R"(,"modalities":["image","text"],"model":"img",)" + kStream + "}"},
    };
    for (const Case& c : cases) {
        // A new history for each row, because building a request writes results back into it.
        ChatHistory h;
        Fill(h);
        h.m_think = c.think;
        h.m_reasoningDialect = c.dialect;
        EXPECT_EQ(
            h.BuildChatRequestJson(c.model, "", 0, "", {.agentMode = c.agent, .imageOutput = c.imageOutput}),
            c.expected)
            << c.model << " think " << c.think << " dialect " << c.dialect;
    }
}

TEST(ChatRequestBody, CacheKeysToolsAndTheAnthropicMarker) {
    {
        ChatHistory h;
        Fill(h);
        // A fixed creation time makes the session id predictable; left empty, it would be filled
        // in while building.
        h.m_createdAt = "2025-01-31T12:34:56Z";
        // The cache marker appears twice, at the top level and on the system text, which therefore
        // becomes an array of parts instead of a string. substr(12) cuts the leading "messages":[
        // so that the system message can stand first in the same array.
        EXPECT_EQ(
            h.BuildChatRequestJson("~anthropic/claude-x", "SYS", 0, "", {}),
            R"({"cache_control":{"ttl":"1h","type":"ephemeral"},"messages":[{"content":[{"cache_control":{"ttl":"1h","type":"ephemeral"},"text":"SYS","type":"text"}],"role":"system"},)" +
                kMessages.substr(12) + R"(,"model":"~anthropic/claude-x","session_id":")" +
                CacheId("2025-01-31T12:34:56Z") + R"(",)" + kStream + "}");
        EXPECT_TRUE(h.m_lastRequestStats.cacheControl);
    }
    // Each row breaks one condition: no name behind the slash, a dialect other than 0, or a .gguf
    // ending that outweighs the prefix.
    struct NoCache {
        const char* model;
        int32_t dialect;
        bool responses;
    } noCache[] = {{"anthropic/", 0, false}, {"anthropic/claude", 1, false}, {"Anthropic/claude.gguf", 0, false}};
    for (const NoCache& c : noCache) EXPECT_FALSE(UsesAnthropicPromptCache(c.model, c.responses, c.dialect)) << c.model;
    // The prefix is matched without regard to case. The next line has a fitting name and dialect,
    // so responses mode alone turns the cache off.
    EXPECT_TRUE(UsesAnthropicPromptCache("ANTHROPIC/c", false, 0));
    EXPECT_FALSE(UsesAnthropicPromptCache("anthropic/claude", true, 0));

    ChatHistory responses;
    Fill(responses);
    responses.m_responsesMode = true;
    const std::string tools = R"([{"type":"function","function":{"name":"ls","parameters":{}}}])";
    const std::string body = responses.BuildChatRequestJson("gpt", "", 0, tools, {.nativeTools = true});
    // The history had no creation time, so the builder stored one. Its 20 characters are the
    // length of 2025-01-31T12:34:56Z.
    ASSERT_FALSE(responses.m_createdAt.empty());
    EXPECT_EQ(responses.m_createdAt.size(), 20u);
    EXPECT_EQ(responses.m_createdAt.back(), 'Z');
    // In responses mode the id is sent as prompt_cache_key and not as session_id. The tools are
    // parsed and written again, so function now comes before type.
    EXPECT_EQ(body, "{" + kMessages + R"(,"model":"gpt","parallel_tool_calls":true,"prompt_cache_key":")" +
                        CacheId(responses.m_createdAt) + R"(",)" + kStream +
                        R"(,"tools":[{"function":{"name":"ls","parameters":{}},"type":"function"}]})");
    // The stored creation time is used again; a new one on every build would change the key and
    // with it the body.
    EXPECT_EQ(responses.BuildChatRequestJson("gpt", "", 0, tools, {.nativeTools = true}), body)
        << "same id again";

    // One text is valid JSON but no array, the other is not JSON. Both are treated as no tools at
    // all: no key in the body, zero bytes counted, and a hash over the system text and its
    // separator alone.
    for (const char* badTools : {"{}", "not json"}) {
        ChatHistory h;
        Fill(h);
        EXPECT_EQ(h.BuildChatRequestJson("m", "SYS", 0, badTools, {.nativeTools = true}).find("tools"),
                  std::string::npos);
        EXPECT_EQ(h.m_lastRequestStats.toolsBytes, 0u);
        EXPECT_EQ(h.m_lastRequestStats.prefixHash, static_cast<uint32_t>(StableHash64("SYS\x1F")));
    }
}

// Bytes from files on disk (a Latin-1 file name, a text cut inside a character) reach the
// body as U+FFFD: what goes to a server is always UTF-8, the rest of the text unchanged.
TEST(ChatRequestBody, IsUtf8WhateverItsTextsHold) {
    ChatHistory h;
    h.AddUserMessage("caf\xE9 \xC3", "", {});
    // The first three bytes of a four-byte character. How many replacement characters they become
    // is left open; the body only has to be well-formed.
    h.AddAssistantMessage("\xF0\x9F\x98", "m");
    h.AddUserMessage("fine \xC3\xA9", "", {});
    const std::string body = h.BuildChatRequestJson("m", "Sources: caf\xE9.txt", 0, "", {});
    EXPECT_TRUE(IsWellFormedUtf8(body)) << body;
    EXPECT_NE(body.find("Sources: caf\xEF\xBF\xBD.txt"), std::string::npos) << body;
    EXPECT_NE(body.find("caf\xEF\xBF\xBD \xEF\xBF\xBD"), std::string::npos) << body;
    // A correct two-byte character must come through unchanged, which would fail if the whole text
    // were converted from Latin-1.
    EXPECT_NE(body.find("fine \xC3\xA9"), std::string::npos) << body;
    Poco::JSON::Parser parser;
    EXPECT_NO_THROW(parser.parse(body));
}

TEST(ChatRequestBody, StatisticsDescribeTheBody) {
    const std::string path = JoinPath(GetConversationsDir(), "chat_0badf00d.json");
    // The folder has to exist before the image can be placed in it, and it is found from the path
    // of the conversation file.
    ASSERT_TRUE(EnsureConversationFolder(path, ""));
    const std::string folder = ResolveConversationFolder(path);
    std::filesystem::create_directories(folder + "/attachments");
    // The temporary stream closes at the end of this statement, so the six bytes are on disk
    // before the builder reads them.
    std::ofstream(folder + "/attachments/p.png", std::ios::binary) << "pixels";

    ChatHistory h;
    // The attachment path below is relative; this path leads to the folder it belongs to.
    h.m_filePath = path;
    h.AddUserMessage("look", "", {AttachmentInfo{kAttachmentImage, "p.png", "image/png", 6, "attachments/p.png"}});
    h.AddAssistantMessage("", "m");
    h.SetLastAssistantToolCalls(R"([{"id":"c","type":"function","function":{"name":"ls","arguments":"{}"}}])");
    h.AddToolResult("c", "[tool: ls]\n> /ls", {});
    h.AddAssistantMessage("done", "m");
    // Two items, of which only the reasoning one enters reasoningReplayBytes below.
    h.SetLastAssistantResponsesOutput(R"([{"type":"reasoning","summary":[]},{"type":"message"}])");
    h.m_responsesMode = true;
    const std::string tools = R"([{"type":"function","function":{"name":"ls"}}])";
    const std::string body = h.BuildChatRequestJson("m", "SYS", 0, tools, {.nativeTools = true});
    const RequestStats& s = h.m_lastRequestStats;
    const std::string url = "data:image/png;base64," + Base64EncodeBytes("pixels");
    EXPECT_NE(body.find(url), std::string::npos);
    EXPECT_TRUE(h.m_lastRequestHadImages);
    EXPECT_EQ(s.requestBytes, body.size());
    EXPECT_EQ(h.m_lastRequestBytes, body.size());
    EXPECT_EQ(h.m_lastRequestModel, "m");
    EXPECT_EQ(s.systemBytes, 3u);
    // Just the text "look"; the image is counted separately in imageBytes.
    EXPECT_EQ(s.userBytes, 4u);
    EXPECT_EQ(s.toolResultBytes, std::string("[tool: ls]\n> /ls").size());
    // The first reply has no text, so it adds its tool calls in their compact written form, and
    // the second adds the 4 bytes of "done".
    EXPECT_EQ(s.assistantBytes,
              4u + std::string(R"([{"function":{"arguments":"{}","name":"ls"},"id":"c","type":"function"}])").size());
    EXPECT_EQ(s.reasoningReplayBytes, std::string(R"({"summary":[],"type":"reasoning"})").size());
    EXPECT_EQ(s.imageCount, 1);
    // The whole data URL counts, not the file: a 22-character prefix and 8 characters of Base64
    // for the six bytes make 30.
    EXPECT_EQ(s.imageBytes, url.size());
    // The system prompt counts as a message, next to one user, two assistant and one tool message.
    EXPECT_EQ(s.messageCount, 5);
    EXPECT_EQ(s.toolsBytes, tools.size());
    // The hash runs over the system text, a 0x1F separator and the tools text exactly as passed
    // in, with type still before function, and the cast keeps its low 32 bits.
    EXPECT_EQ(s.prefixHash, static_cast<uint32_t>(StableHash64("SYS\x1F" + tools)));
    EXPECT_FALSE(s.cacheControl);
    // The ending is matched in any case but needs its dot, so a model called just "gguf" is not
    // one.
    EXPECT_TRUE(IsGgufModel("a.GgUf"));
    EXPECT_FALSE(IsGgufModel("gguf"));
}

} // namespace
