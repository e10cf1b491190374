/*
 * Covers the conversation state held by ChatHistory, mostly by reading its public fields after
 * each call. Streamed text first enters m_streamBuffer and moves into the last message in larger
 * steps, so a reader of the reply has to join the two, and a call that replaces the reply has to
 * empty the buffer. Other tests follow the prompt size estimate, the JSON stored for attachments
 * and tool calls, and the dirty flag with its revision counter. The last one feeds a calibration a
 * chain of updates in which each result depends on those before it.
 */
#include "conversation/chat_history.h"

#include "app/json_helpers.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <string>

namespace {

// Reads the stored message directly and leaves out the stream buffer, which is how the tests see
// what has been copied so far. A wrong index throws.
std::string Content(const ChatHistory& h, size_t i) { return cw_json::MemberText(h.m_messages.at(i), "content"); }

TEST(ChatHistoryStreaming, DeltasAreCopiedInFourKiBStepsAndFlushedAtTheEnd) {
    ChatHistory h;
    h.AddAssistantMessage("", "m");
    // One byte short of the 4096 step, so everything is still in the buffer; the next single byte
    // reaches the step and moves all 4096 at once.
    h.AppendAssistantDelta(std::string(4095, 'a'));
    EXPECT_EQ(Content(h, 0), "");
    EXPECT_EQ(h.m_unflushedBytes, 4095u);
    h.AppendAssistantDelta("b");
    EXPECT_EQ(Content(h, 0).size(), 4096u);
    EXPECT_EQ(h.m_unflushedBytes, 0u);
    h.AppendAssistantDelta("tail");
    EXPECT_EQ(Content(h, 0).size(), 4096u);
    // A flush only moves text that LastAssistantText could already see, so the revision must stay
    // the same across it.
    const uint64_t revision = h.m_revision;
    h.FlushAssistantDelta();
    EXPECT_EQ(Content(h, 0), std::string(4095, 'a').append("btail"));
    EXPECT_EQ(h.m_revision, revision) << "a flush does not mark dirty";
    EXPECT_TRUE(h.m_streamBuffer.empty()) << "the reply is held once, in the message";
    // A delta larger than a step is copied whole: the 4100 bytes already stored plus 5000 give
    // 9100, with no rest kept back.
    h.AppendAssistantDelta(std::string(5000, 'c'));
    EXPECT_EQ(Content(h, 0).size(), 9100u);
    EXPECT_TRUE(h.m_streamBuffer.empty());

    ChatHistory big;
    big.AddAssistantMessage("", "");
    // Exactly 4096 bytes in one delta are copied at once, so the limit is inclusive.
    big.AppendAssistantDelta(std::string(4096, 'x'));
    EXPECT_EQ(Content(big, 0).size(), 4096u);
}

TEST(ChatHistoryStreaming, DeltaOnAnotherRoleIsDropped) {
    ChatHistory h;
    // With no message at all there is nothing to append to, and the text must not wait in the
    // buffer for a later reply.
    h.AppendAssistantDelta("lost");
    h.AddUserMessage("hi", "", {});
    // Cleared by hand so that a change made by the dropped delta would be visible.
    h.m_dirty = false;
    const uint64_t revision = h.m_revision;
    h.AppendAssistantDelta("lost");
    EXPECT_FALSE(h.m_dirty);
    EXPECT_EQ(h.m_revision, revision);
    EXPECT_TRUE(h.m_streamBuffer.empty());
}

TEST(ChatHistoryStreaming, LastAssistantTextAndEstimateSeeTheBuffer) {
    ChatHistory h;
    h.AddUserMessage("q", "", {});
    h.AddAssistantMessage("", "m");
    // Five bytes stay below the copy step, so the stored content is still empty and the text has
    // to come from the buffer.
    h.AppendAssistantDelta("Hel");
    h.AppendAssistantDelta("lo");
    EXPECT_EQ(h.LastAssistantText(), "Hello");
    // user: 1 + 40; assistant: 0 stored + 40; buffer 5
    EXPECT_EQ(h.EstimatePromptBytes(), 1u + 40u + 40u + 5u);
    // Replacing the reply must discard the buffer too, or the old "Hello" would be added behind
    // the new text.
    h.SetLastAssistantContent("Hello!");
    EXPECT_EQ(h.LastAssistantText(), "Hello!");
    EXPECT_TRUE(h.m_streamBuffer.empty());

    // Part of the reply in the message, the rest still buffered: both are seen, once each.
    h.AddAssistantMessage("", "m");
    h.AppendAssistantDelta(std::string(4096, 'a'));
    h.AppendAssistantDelta("tail");
    EXPECT_EQ(h.LastAssistantText(), std::string(4096, 'a').append("tail"));
    // In order: "q" and "Hello!" with 40 bytes of overhead each, then 4096 stored bytes with their
    // 40, and 4 bytes still buffered, 4227 in total.
    EXPECT_EQ(h.EstimatePromptBytes(), 1u + 40u + 6u + 40u + 4096u + 40u + 4u);
}

TEST(ChatHistoryStreaming, FinalContentReplacesOrKeepsTheStreamedText) {
    for (const bool asStreamed : {true, false}) {
        for (const bool move : {false, true}) {
            ChatHistory h;
            h.AddAssistantMessage("", "m");
            h.AppendAssistantDelta(std::string(4096, 'a'));
            h.AppendAssistantDelta("tail");
            // Taken before the call below, while 4096 bytes are in the message and "tail" is in
            // the buffer, so the equal text matches the two joined and not the stored part alone.
            const std::string final = asStreamed ? h.LastAssistantText() : "other";
            std::string text = final;
            if (move) h.SetLastAssistantContent(std::move(text));
            else h.SetLastAssistantContent(text);
            EXPECT_EQ(Content(h, 0), final);
            EXPECT_TRUE(h.m_streamBuffer.empty());
            // The standard leaves a moved-from string unspecified, so emptiness is something the
            // method itself must ensure, even when the text equals what was streamed.
            EXPECT_EQ(text.empty(), move) << "the moving form takes the text over";
        }
    }
}

TEST(ChatHistoryStreaming, SetContentAndDropOnToolResultOnlyEmptyTheBuffer) {
    ChatHistory h;
    h.AddAssistantMessage("", "");
    h.AppendAssistantDelta("partial");
    h.AddToolResult("", "[tool: read]\n> /read x", {});
    // The last message is now a tool result. Its text must survive both this call and the drop
    // below; just the leftover buffer goes.
    h.SetLastAssistantContent("replaced");
    EXPECT_EQ(Content(h, 1), "[tool: read]\n> /read x");
    EXPECT_TRUE(h.m_streamBuffer.empty());
    h.DropTrailingAssistantMessage();
    EXPECT_EQ(h.m_messages.size(), 2u);

    h.AddAssistantMessage("", "");
    EXPECT_TRUE(h.IsTrailingAssistantEmpty());
    // Here the last message is an assistant one without content, so it is removed and the count
    // falls from three back to two.
    h.DropTrailingAssistantMessage();
    EXPECT_EQ(h.m_messages.size(), 2u);
}

TEST(ChatHistoryEstimate, ToolCallsTable) {
    // A list that is empty or not an array costs a flat 200. Otherwise each entry costs 64 plus
    // the length of its name and of its arguments if they are a string: "read" and "{}" give 64 +
    // 4 + 2. Arguments given as an object add nothing, and the bare number 5 still costs its 64.
    struct Case {
        const char* calls;
        uint64_t expected; // content "ab" (2) + calls + 40
    } cases[] = {
        {"[]", 2 + 200 + 40},
        {R"([{"function":{"name":"read","arguments":"{}"}}])", 2 + 64 + 4 + 2 + 40},
        {R"([{"function":{"name":"read","arguments":{"a":1}}}, 5])", 2 + 64 + 4 + 64 + 40},
        {R"({"not":"array"})", 2 + 200 + 40},
    };
    for (const Case& c : cases) {
        ChatHistory h;
        h.AddAssistantMessage("ab", "");
        Poco::JSON::Parser parser;
        // Set directly on the message, because SetLastAssistantToolCalls ignores an empty array
        // and that case could not be built through it.
        h.m_messages[0]->set("tool_calls", parser.parse(c.calls));
        EXPECT_EQ(h.EstimatePromptBytes(), c.expected) << c.calls;
    }
}

TEST(ChatHistoryMessages, AttachmentsToolImagesAndCompletion) {
    ChatHistory h;
    AttachmentInfo word{kAttachmentWordDocument, "a.docx", "application/x", 12, ""};
    // The size does not fit into 32 bits, so it shows that byte_size is stored as a 64-bit number.
    AttachmentInfo image{kAttachmentImage, "p.png", "image/png", 3000000000LL, "attachments/p.png"};
    h.AddUserMessage("look", "", {word, image});
    Poco::JSON::Array::Ptr atts = h.m_messages[0]->getArray("attachments");
    ASSERT_EQ(atts->size(), 2u);
    // A Word document is stored under the kind for text files, and an empty storage path leaves
    // its key out.
    EXPECT_EQ(atts->getObject(0)->getValue<std::string>("kind"), "text_file");
    EXPECT_FALSE(atts->getObject(0)->has("storage_path"));
    EXPECT_EQ(atts->getObject(1)->getValue<std::string>("kind"), "image");
    EXPECT_EQ(atts->getObject(1)->getValue<Poco::Int64>("byte_size"), 3000000000LL);
    EXPECT_FALSE(h.m_messages[0]->has("target"));

    h.AddAssistantMessage("", "model-x");
    // The second entry has no path and is skipped; the first has no type and receives the one for
    // PNG.
    h.AppendToolImages({{"/tmp/a.png", ""}, {"", "image/jpeg"}});
    Poco::JSON::Array::Ptr images = h.m_messages[1]->getArray("tool_images");
    ASSERT_FALSE(images.isNull());
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ(images->getObject(0)->getValue<std::string>("mime_type"), "image/png");

    // Input without usable content must leave the flag alone: empty images, text that does not
    // parse, an empty array and an object.
    h.m_dirty = false;
    h.SetLastAssistantImages({"", ""});
    EXPECT_FALSE(h.m_dirty);
    EXPECT_FALSE(h.m_messages[1]->has("images"));
    h.SetLastAssistantToolCalls("not json");
    h.SetLastAssistantToolCalls("[]");
    h.SetLastAssistantResponsesOutput("{}");
    EXPECT_FALSE(h.m_dirty);
    h.SetLastAssistantToolCalls(R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])");
    EXPECT_TRUE(h.m_messages[1]->has("tool_calls"));
    // The content is still empty, but a message with tool calls does not count as empty, or
    // dropping it would lose the calls.
    EXPECT_FALSE(h.IsTrailingAssistantEmpty());

    h.AddToolResult("c1", std::string("bad \xff byte"), {});
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by the three bytes of U+FFFD when the
    // message is stored.
    EXPECT_EQ(Content(h, 2), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(h.m_messages[2]->getValue<std::string>("tool_call_id"), "c1");
    EXPECT_FALSE(h.m_messages[2]->has("tool_images"));
    EXPECT_EQ(MessageModel(h.m_messages[1]), "model-x");
    EXPECT_EQ(MessageTarget(h.m_messages[1]), "");
}

TEST(ChatHistoryState, ChangeTrackingAndClear) {
    ChatHistory h;
    h.MarkDirty(false);
    EXPECT_TRUE(h.m_dirty);
    EXPECT_FALSE(h.m_contentTouched);
    h.MarkDirty(true);
    // m_contentTouched is sticky: a later call with false does not take it back, while each of the
    // three calls raises the revision.
    h.MarkDirty(false);
    EXPECT_TRUE(h.m_contentTouched);
    EXPECT_EQ(h.m_revision, 3u);

    h.AddUserMessage("x", "", {});
    h.m_requestNote = "note";
    h.m_calibration.model = "m";
    h.m_calibration.bytesPerToken = 3.5;
    h.m_elidedTextPaths[1] = "Vars/elided_1.txt";
    h.m_argsElidedKept = 2;
    h.m_pinned = true;
    h.m_trustAllTools = true;
    h.GrantFolderAccess("/data");
    // Clear divides the state. The request note, calibration and elided text paths stay; messages,
    // change tracking, the pin and the kept count go, as do the tool trust and folder grants, so
    // permissions do not pass into the next conversation.
    h.Clear();
    EXPECT_TRUE(h.m_messages.empty());
    EXPECT_FALSE(h.m_dirty);
    EXPECT_EQ(h.m_revision, 0u);
    EXPECT_EQ(h.m_requestNote, "note");
    EXPECT_EQ(h.m_calibration.bytesPerToken, 3.5);
    EXPECT_EQ(h.m_elidedTextPaths.size(), 1u);
    EXPECT_EQ(h.m_argsElidedKept, 0);
    EXPECT_FALSE(h.m_pinned);
    EXPECT_FALSE(h.m_trustAllTools);
    EXPECT_TRUE(h.m_grantedFolders.empty());
}

TEST(ChatHistoryState, GrantFolderAccessKeepsFirstSpelling) {
    ChatHistory h;
    EXPECT_FALSE(h.GrantFolderAccess(""));
    EXPECT_TRUE(h.GrantFolderAccess("/srv/Data"));
    // Escaped, this is \srv\Data. It equals the first path once the slashes are unified, so the
    // call succeeds without a second entry and the first spelling stays.
    EXPECT_TRUE(h.GrantFolderAccess("\\srv\\Data"));
    ASSERT_EQ(h.m_grantedFolders.size(), 1u);
    EXPECT_EQ(h.m_grantedFolders[0], "/srv/Data");
    EXPECT_TRUE(h.GrantFolderAccess("/srv/data")) << "file names are case-sensitive here";
    EXPECT_EQ(h.m_grantedFolders.size(), 2u);
    EXPECT_FALSE(h.m_dirty);
}

TEST(ContextCalibrationUpdate, Table) {
    ContextCalibration c;
    // Each call works on what the calls before it left behind. 32767 is one below the smallest
    // accepted size; 32768 over 8192 gives a ratio of 4.0, and nine tenths of that, 3.6, become
    // the stored value.
    EXPECT_FALSE(c.Update("m", 32767, 8192, false));
    EXPECT_TRUE(c.Update("m", 32768, 8192, false));
    EXPECT_DOUBLE_EQ(c.lastObservedRatio, 4.0);
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 3.6);
    EXPECT_FALSE(c.Update("m", 40000, 100000, false)) << "R 0.4 ignored";
    EXPECT_DOUBLE_EQ(c.lastObservedRatio, 4.0);
    // C = 3.5 (R 3.888..): under 5 % lower
    EXPECT_FALSE(c.Update("m", 35000, 9000, false));
    // C = 4.0 with elided: never raises
    EXPECT_FALSE(c.Update("m", 40000, 9000, true));
    // 40000 over 9000 is 4.44, nine tenths of it 4.0. Without the elided flag the value may rise
    // from 3.6.
    EXPECT_TRUE(c.Update("m", 40000, 9000, false));
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 4.0);
    // A new model starts afresh, so the elided flag does not block it. The ratio 7.5 would give
    // 6.75, but the stored value stops at 6.0.
    EXPECT_TRUE(c.Update("other", 75000, 10000, true));
    EXPECT_EQ(c.model, "other");
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 6.0);
}

} // namespace
