/*
 * Checks how a chat history becomes the message array of a model request. BuildRequestMessageList
 * picks and cleans the records and marks which may carry images, RepairToolCallPairing fixes tool
 * calls without answers, and ConvertRequestMessages reads the allowed image files and produces
 * JSON. Most tests run this path in text mode, where tool results go out as user messages, or in
 * native mode, where they keep the tool role and a call id. The fixture supplies a conversation
 * folder and the roots from which images may be read.
 */
#include "conversation/request_messages.h"

#include "conversation/image_data_url.h"
#include "app/json_helpers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// An unclosed opening tag drops the rest of the text, and a closing tag without an opening one
// drops what precedes it. Tags quoted in code or quotation marks are content and stay. Leading
// blanks are trimmed only where a block was removed, as the untouched row shows.
TEST(StripThinkBlocks, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<think>x</think>b<think>more", "ab"},
        {"<think>only</think>", ""},
        {"reasoning here</think>\n\n  Answer", "Answer"},
        {"```\n</think>\n```", "```\n</think>\n```"},
        {"say `</think>` please", "say `</think>` please"},
        {"quote \"</think>\"", "quote \"</think>\""},
        {"plain text", "plain text"},
        {"  untouched leading space", "  untouched leading space"},
        {"<think>a</think>\n  hi", "hi"},
    };
    for (const Case& c : cases) EXPECT_EQ(StripThinkBlocks(c.in), c.out) << c.in;
}

// Gives each test a conversation folder with an attachments folder, and access limited to that
// place.
class RequestMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = (fs::path(cw_test::CurrentHome()) / "Chats" / "2025-01-01_abcd1234").string();
        fs::create_directories(fs::path(m_folder) / "attachments");
        m_access.conversationFolder = m_folder;
        // Tool images are stored with absolute paths, so they are checked against this list of
        // roots; user attachments are found relative to the conversation folder.
        m_access.toolImageRoots = {m_folder};
        // The shared cache outlives a single test, so URLs left by an earlier one are cleared.
        ImageDataUrlCache::Instance().Clear();
    }

    std::string WriteFile(const std::string& path, const std::string& bytes) {
        // Parents are created here because SetUp makes only the attachments folder, while tool
        // images go to Workspace.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Url(const std::string& bytes) { return "data:image/png;base64," + Base64EncodeBytes(bytes); }
    // Drops the hadImages result; tests that need it call ConvertRequestMessages directly.
    std::string Render(const std::vector<RequestMessage>& records, bool native, bool cache = false) {
        bool hadImages = false;
        return cw_json::CompactJson(ConvertRequestMessages(records, native, cache, m_access, hadImages));
    }

    // The bytes contain the file name, so each image has a URL of its own and a test can tell
    // which one was sent. The stored size 4 is just a fixed number, not the length of the file.
    AttachmentInfo Image(const std::string& name) {
        WriteFile(m_folder + "/attachments/" + name, "img-" + name);
        return AttachmentInfo{kAttachmentImage, name, "image/png", 4, "attachments/" + name};
    }

    // Creates n files inside the conversation folder, which is an allowed root, each with its
    // prefix and index as content.
    ImageList ToolImages(const std::string& prefix, int n) {
        ImageList images;
        for (int i = 0; i < n; ++i) {
            const std::string path = m_folder + "/Workspace/" + prefix + std::to_string(i) + ".png";
            WriteFile(path, prefix + std::to_string(i));
            images.push_back({path, "image/png"});
        }
        return images;
    }

    std::string m_folder;
    RequestImageAccess m_access;
};

TEST_F(RequestMessagesTest, ListKeepsWhatTheModelNeeds) {
    ChatHistory h;
    h.m_messages.push_back(MakeChatMessage("system", "Goal continuation instruction: go on", ""));
    h.m_messages.push_back(MakeChatMessage("system", "Stored rule", ""));
    // Blank text is kept here because of the image; the next message is blank too but has only a
    // text file, and is dropped.
    h.AddUserMessage("  ", "", {Image("a.png")});
    h.AddUserMessage(" \n", "", {AttachmentInfo{kAttachmentTextFile, "t.txt", "text/plain", 3, "t.txt"}});
    h.AddAssistantMessage("<think>only reasoning</think>", "m");
    h.AddAssistantMessage("<think>plan</think>", "m");
    // The calls attach to the message with the plan. Its text is empty once the reasoning is
    // removed, so the calls decide whether it is sent.
    h.SetLastAssistantToolCalls(R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])");
    h.AddToolResult("c1", "[tool: ls]\n> /ls", {});
    h.m_requestNote = "[tool: note] one request only";

    auto text = BuildRequestMessageList(h.m_messages, "SYS", false, false, h.m_requestNote);
    // Five remain in text mode: the given system prompt, the stored rule, the image message, the
    // tool result and the note. The goal instruction and both assistant messages are gone.
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[0].role, "system");
    EXPECT_EQ(text[0].content, "SYS");
    EXPECT_EQ(text[1].content, "Stored rule");
    EXPECT_TRUE(text[2].attachImages) << "blank user text with an image is sent";
    EXPECT_TRUE(text[3].isToolText);
    EXPECT_EQ(text[4].content, "[tool: note] one request only");
    // The note begins like a tool result but must not be treated as one.
    EXPECT_FALSE(text[4].isToolText);

    auto native = BuildRequestMessageList(h.m_messages, "", true, false, "");
    // The empty prompt adds no record and there is no note, while the assistant message with calls
    // now counts: rule, image message, calls and tool result make four.
    ASSERT_EQ(native.size(), 4u);
    const std::string body = Render(native, true);
    // The assistant message has no content key at all when there are only calls. The object keys
    // appear in alphabetical order, so the text can be compared directly.
    EXPECT_NE(body.find(R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"ls"},"id":"c1","type":"function"}]})"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"({"content":"[tool: ls]\n> /ls","role":"tool","tool_call_id":"c1"})"), std::string::npos);
}

// Images of earlier turns are not sent again, which keeps the request from growing with each turn.
TEST_F(RequestMessagesTest, OnlyTheLatestUserMessageSendsItsImages) {
    ChatHistory h;
    h.AddUserMessage("first", "", {Image("old.png")});
    h.AddAssistantMessage("ok", "m");
    std::vector<AttachmentInfo> many;
    for (int i = 0; i < 10; ++i) many.push_back(Image("n" + std::to_string(i) + ".png"));
    h.AddUserMessage("look", "", many);
    auto records = BuildRequestMessageList(h.m_messages, "", false, false, "");
    bool hadImages = false;
    Poco::JSON::Array::Ptr messages = ConvertRequestMessages(records, false, false, m_access, hadImages);
    EXPECT_TRUE(hadImages);
    // Without images the content is a plain string, not a list of parts.
    EXPECT_EQ(cw_json::CompactJson(messages->get(0)), R"({"content":"first","role":"user"})");
    Poco::JSON::Array::Ptr parts = messages->getObject(2)->getArray("content");
    // Ten images were attached, so the last two are left out.
    ASSERT_EQ(parts->size(), 9u) << "eight images, then the text";
    EXPECT_EQ(cw_json::CompactJson(parts->get(0)),
              R"({"image_url":{"url":")" + Url("img-n0.png") + R"("},"type":"image_url"})");
    EXPECT_EQ(cw_json::CompactJson(parts->get(8)), R"({"text":"look","type":"text"})");
}

TEST_F(RequestMessagesTest, StoredPathsOutsideTheConversationAreNeverRead) {
    const std::string secret = WriteFile(cw_test::CurrentHome() + "/secret.png", "private key");
    // The link has a harmless relative path inside the attachments folder; only following it shows
    // that the target lies outside.
    fs::create_symlink(secret, m_folder + "/attachments/link.png");
    ChatHistory h;
    h.AddUserMessage("look", "",
                     {AttachmentInfo{kAttachmentImage, "a", "image/png", 1, "../../secret.png"},
                      AttachmentInfo{kAttachmentImage, "b", "image/png", 1, secret},
                      AttachmentInfo{kAttachmentImage, "c", "image/png", 1, "attachments/link.png"}});
    auto records = BuildRequestMessageList(h.m_messages, "", false, false, "");
    // All three are refused: a path climbing out, an absolute path and a link. With no image left,
    // the content is a plain string again.
    EXPECT_EQ(Render(records, false), R"([{"content":"look","role":"user"}])");

    ChatHistory tools;
    tools.AddUserMessage("go", "", {});
    tools.AddAssistantMessage("calling", "m");
    tools.AddToolResult("", "[tool: view_image]\n> /view_image", {{secret, "image/png"}});
    auto toolRecords = BuildRequestMessageList(tools.m_messages, "", false, false, "");
    const std::string body = Render(toolRecords, false);
    EXPECT_EQ(body.find(Base64EncodeBytes("private key")), std::string::npos);
    // The refused tool image leaves no label or error line, so the message reads as if it had no
    // images.
    EXPECT_EQ(body, R"([{"content":"go","role":"user"},{"content":"calling","role":"assistant"},)"
                    R"({"content":"[tool: view_image]\n> /view_image","role":"user"}])");

    // A folder granted in this session is a valid root.
    m_access.toolImageRoots.push_back(cw_test::CurrentHome());
    EXPECT_NE(Render(toolRecords, false).find(Base64EncodeBytes("private key")), std::string::npos);
}

// Results are added from oldest to newest with 5, 4 and 3 images. Counting back from the newest, 3
// + 4 = 7 fit, while 5 more would make 12, so the oldest result loses its images as a whole.
TEST_F(RequestMessagesTest, ToolImageBudgetPrefersTheNewestResults) {
    ChatHistory h;
    h.AddUserMessage("go", "", {});
    const char* names[] = {"five", "four", "three"};
    const int counts[] = {5, 4, 3};
    for (int i = 0; i < 3; ++i) {
        h.AddAssistantMessage("step", "m");
        h.AddToolResult("", std::string("[tool: view_image]\n> /view_image ") + names[i], ToolImages(names[i], counts[i]));
    }
    auto records = BuildRequestMessageList(h.m_messages, "", false, false, "");
    // One user message plus three pairs of assistant step and tool result make 7, so the results
    // sit at 2, 4 and 6.
    ASSERT_EQ(records.size(), 7u);
    EXPECT_FALSE(records[2].attachToolImages);
    EXPECT_TRUE(records[4].attachToolImages);
    EXPECT_TRUE(records[6].attachToolImages);
    bool hadImages = false;
    Poco::JSON::Array::Ptr messages = ConvertRequestMessages(records, false, false, m_access, hadImages);
    // Stays false although tool images are attached: it reports images from the user's own
    // message.
    EXPECT_FALSE(hadImages);
    // The dropped result tells the model that the images are gone and how to get them back.
    EXPECT_EQ(messages->getObject(2)->getValue<std::string>("content"),
              "[tool: view_image]\n> /view_image five\n\n[The images from this view_image call are no longer attached "
              "to the conversation. Call view_image again if you need to look at them.]");
    Poco::JSON::Array::Ptr parts = messages->getObject(6)->getArray("content");
    // The result text comes first, followed by a label and an image for each of the three files.
    ASSERT_EQ(parts->size(), 7u);
    EXPECT_EQ(cw_json::CompactJson(parts->get(1)), R"({"text":"Image 1: three0.png","type":"text"})");
    EXPECT_EQ(cw_json::CompactJson(parts->get(2)),
              R"({"image_url":{"url":")" + Url("three0") + R"("},"type":"image_url"})");
}

// In native mode the images travel in a separate user message after the tool answers. Files that
// cannot be loaded keep their number and get a line saying so, so the numbering still matches the
// call.
TEST_F(RequestMessagesTest, NativeToolImagesFollowTheLastToolMessage) {
    ChatHistory h;
    h.AddUserMessage("go", "", {});
    h.AddAssistantMessage("", "m");
    h.SetLastAssistantToolCalls(R"([{"id":"a","function":{"name":"view_image","arguments":"{}"}},)"
                                R"({"id":"b","function":{"name":"view_image","arguments":"{}"}}])");
    ImageList images = ToolImages("pic", 1);
    images.push_back({m_folder + "/Workspace/gone.png", "image/png"});
    // A FIFO and a file over the size limit are no images either; the send goes on.
    const std::string fifo = m_folder + "/Workspace/fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = m_folder + "/Workspace/big.png";
    std::ofstream(big, std::ios::binary).close();
    std::filesystem::resize_file(big, kMaxImageSourceBytes + 1);
    images.push_back({fifo, "image/png"});
    images.push_back({big, "image/png"});
    h.AddToolResult("a", "[tool: view_image]\n> a", images);
    h.AddToolResult("b", "[tool: view_image]\n> b", {});
    auto records = BuildRequestMessageList(h.m_messages, "", true, false, "");
    // Both calls have an answer, so there is nothing to repair and the list stays as it is.
    EXPECT_FALSE(RepairToolCallPairing(records));
    const std::string body = Render(records, true);
    // The last three pieces use the delimiter x because their text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::string generated =
        R"({"content":[{"text":"[view_image output] These are the images requested by the view_image tool call above. )"
        R"(This message was generated by Coralwing, not typed by the user.","type":"text"},)"
        R"({"text":"Image 1: pic0.png","type":"text"},{"image_url":{"url":")" +
        Url("pic0") +
        R"("},"type":"image_url"},)"
        R"x({"text":"Image 2: gone.png (could not be loaded -- the file was moved or deleted)","type":"text"},)x"
        R"x({"text":"Image 3: fifo.png (could not be loaded -- the file was moved or deleted)","type":"text"},)x"
        R"x({"text":"Image 4: big.png (could not be loaded -- the file was moved or deleted)","type":"text"}],"role":"user"})x";
    const size_t toolB = body.find(R"("tool_call_id":"b")");
    const size_t gen = body.find(generated);
    ASSERT_NE(gen, std::string::npos) << body;
    // The images belong to call a, but must not come between the answers to a and b.
    EXPECT_LT(toolB, gen);
    // Leaves off the closing bracket of the array to show that the generated message is the last
    // one.
    EXPECT_EQ(body.substr(body.size() - generated.size() - 1), generated + "]");
}

TEST_F(RequestMessagesTest, PairingRepairNeverSendsUnansweredCalls) {
    const std::string calls = R"([{"id":"a","function":{"name":"ls","arguments":"{}"}},)"
                              R"({"id":"b","function":{"name":"ls","arguments":"{}"}}])";
    {
        ChatHistory h;
        h.AddUserMessage("go", "", {});
        h.AddAssistantMessage("", "m");
        h.SetLastAssistantToolCalls(calls);
        h.AddToolResult("a", "[tool: ls]\n> a", {});
        h.AddToolResult("b", "[tool: ls]\n> b", {});
        auto records = BuildRequestMessageList(h.m_messages, "", true, false, "");
        EXPECT_FALSE(RepairToolCallPairing(records));
        EXPECT_FALSE(records[1].toolCalls.isNull());
    }
    {
        // Call b has no answer, and the second assistant message has a call without an id, which
        // no result can match.
        ChatHistory h;
        h.AddUserMessage("go", "", {});
        h.AddAssistantMessage("", "m");
        h.SetLastAssistantToolCalls(calls);
        h.AddToolResult("a", "[tool: ls]\n> a", {});
        h.AddAssistantMessage("", "m");
        h.SetLastAssistantToolCalls(R"([{"type":"function"}])");
        auto records = BuildRequestMessageList(h.m_messages, "", true, false, "");
        ASSERT_EQ(records.size(), 4u);
        // The calls are removed from both assistant messages. These have no text either, so they
        // go completely and four records become two.
        EXPECT_TRUE(RepairToolCallPairing(records));
        ASSERT_EQ(records.size(), 2u) << "both blank assistant records are removed";
        // With its call gone, the answer to a cannot stay a tool message. It loses its id and is
        // sent as user text, so its content is not lost.
        EXPECT_TRUE(records[1].toolCallId.empty());
        EXPECT_EQ(Render(records, true), R"([{"content":"go","role":"user"},{"content":"[tool: ls]\n> a","role":"user"}])");
    }
    Poco::JSON::Parser parser;
    auto ids = CollectToolCallIds(parser.parse(R"([{"id":"x"},{"id":7},"s",{"id":"x"},{"id":""}])")
                                      .extract<Poco::JSON::Array::Ptr>());
    // The number 7 is turned into text, and the repeated x, the plain string and the empty id are
    // left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "7"}));
}

// The step counter matters only in the current turn, so it is cut from results that come before
// the latest user message, together with the blank line ahead of it. The status line stays.
TEST_F(RequestMessagesTest, AgentStepTrailersGoFromOlderResults) {
    ChatHistory h;
    h.AddUserMessage("one", "", {});
    h.AddToolResult("", "[tool: ls]\n> ls\n\n[status: ok]\n\n[agent tool step 1 of 8]", {});
    h.AddToolResult("", "[tool: ls]\n> ls\n\n[agent tool step no bracket", {});
    h.AddUserMessage("two", "", {});
    h.AddToolResult("", "[tool: ls]\n> ls\n\n[agent tool step 2 of 8] Budget nearly exhausted: 1 left.", {});
    auto records = BuildRequestMessageList(h.m_messages, "", false, false, "");
    EXPECT_EQ(records[1].content, "[tool: ls]\n> ls\n\n[status: ok]");
    // Without its closing bracket the text does not count as a trailer and is kept, even in an
    // older turn.
    EXPECT_EQ(records[2].content, "[tool: ls]\n> ls\n\n[agent tool step no bracket");
    // This result follows the last user message, so the trailer and the budget warning behind it
    // remain.
    EXPECT_EQ(records[4].content, "[tool: ls]\n> ls\n\n[agent tool step 2 of 8] Budget nearly exhausted: 1 left.");
}

// A cache mark needs a text part to sit on, so the system content changes from a string to a list
// with one part. The user message keeps its plain string.
TEST_F(RequestMessagesTest, AnthropicCacheMarksTheSystemPrompt) {
    ChatHistory h;
    h.AddUserMessage("hi", "", {});
    auto records = BuildRequestMessageList(h.m_messages, "SYS", false, false, "");
    EXPECT_EQ(Render(records, false, true),
              R"([{"content":[{"cache_control":{"ttl":"1h","type":"ephemeral"},"text":"SYS","type":"text"}],"role":"system"},)"
              R"({"content":"hi","role":"user"}])");
}

} // namespace
