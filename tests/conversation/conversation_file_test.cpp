/*
 * Saves conversations to JSON files, loads them back and compares bytes, messages and bookkeeping.
 * A save takes a snapshot of the history and then writes it, so some tests run the two halves
 * apart, with edits in between or on another thread; the revision number tells whether a written
 * snapshot is still current. The layout is checked against Poco's own parser and stringifier
 * instead of stored samples. Older files are fed in to see defaults filled in, and malformed ones
 * to see the open conversation left alone.
 */
#include "conversation/conversation_file.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "app/json_helpers.h"
#include "support/file_text.h"
#include "support/json_tree.h"
#include "app/json_fast_parse.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/JSONString.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using cw_test::Slurp;

// The temporary stream closes at the end of the statement, so the text is in the file when the
// caller goes on.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ConversationPath(const std::string& id) { return JoinPath(GetConversationsDir(), "chat_" + id + ".json"); }

// Messages are pointers to JSON objects, so comparing them directly would compare identities. One
// compact JSON line per message compares their content, and with it their order and number.
std::string MessagesText(const ChatHistory& h) {
    std::string out;
    for (const ChatMessage& m : h.m_messages) out += cw_json::CompactJson(m) + "\n";
    return out;
}

// Gives a history the optional parts a file can hold: attachment, tool call, output items, tool
// image, generated image, project and flags. The order of the calls counts, since the
// SetLastAssistant functions work on the newest assistant message.
void FillRich(ChatHistory& h) {
    h.AddUserMessage("Plan a trip to Lisbon", "", {AttachmentInfo{kAttachmentImage, "map.png", "image/png", 10, "attachments/map.png"}});
    h.m_messages.back()->set("target", "old-model");
    h.AddAssistantMessage("", "m1");
    h.SetLastAssistantToolCalls(R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])");
    h.SetLastAssistantResponsesOutput(R"([{"type":"reasoning","summary":[]}])");
    h.AddToolResult("c1", "[tool: ls]\n> /ls \xC3\xA9", {{"/tmp/a.png", "image/png"}});
    h.AddAssistantMessage("Here it is", "m1");
    h.SetLastAssistantImages({"/tmp/gen.png"});
    h.m_toolCwd = "/work/tools";
    h.m_toolTimeoutMs = -1; // stored as the unsigned 32-bit value
    h.m_think = kThinkMedium;
    h.m_projectId = "p1";
    h.m_projectName = "";
    h.m_projectRoot = "/projects/p1";
    h.m_pinned = true;
    h.m_archived = true;
    h.m_modelSelection = "remote:ep/m1";
}

TEST(ConversationFile, RoundTripKeepsMessagesTimesAndFlags) {
    const std::string path = ConversationPath("1a2b3c4d");
    ASSERT_TRUE(EnsureConversationFolder(path, "Lisbon"));
    ChatHistory h;
    FillRich(h);
    ASSERT_TRUE(h.SaveToFile(path, {"m1", "m2"}, true));
    EXPECT_FALSE(h.m_dirty);
    EXPECT_EQ(h.m_filePath, path);
    // No title was set before: the save takes it from the first user message.
    EXPECT_EQ(h.m_title, "Plan a trip to Lisbon");

    const std::string text = Slurp(path);
    EXPECT_EQ(text.rfind("{\n  \"version\": 9,\n  \"title\": \"Plan a trip to Lisbon\",\n  \"created_at\": \"", 0), 0u);
    const char* order[] = {"\"version\"", "\"title\"",        "\"created_at\"",    "\"updated_at\"",  "\"tool_cwd\"",
                           "\"tool_timeout_ms\": 4294967295", "\"think\": \"medium\"", "\"project_id\"", "\"project_name\"",
                           "\"project_root\"", "\"pinned\": true", "\"archived\": true", "\"models\"", "\"model\": \"m1\"",
                           "\"model_selection\"", "\"messages\""};
    size_t at = 0;
    // Each search starts at the previous hit, so the keys must appear in the order of the list.
    // Some entries include the value, which checks both at once; the timeout of -1 shows up as
    // 4294967295.
    for (const char* key : order) {
        const size_t next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }

    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    EXPECT_EQ(models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(MessagesText(loaded), MessagesText(h));
    EXPECT_EQ(loaded.m_title, h.m_title);
    EXPECT_EQ(loaded.m_createdAt, h.m_createdAt);
    EXPECT_EQ(loaded.m_updatedAt, h.m_updatedAt);
    EXPECT_EQ(loaded.m_toolCwd, "/work/tools");
    EXPECT_EQ(loaded.m_toolTimeoutMs, -1);
    EXPECT_EQ(loaded.m_think, kThinkMedium);
    EXPECT_EQ(loaded.m_projectRoot, "/projects/p1");
    EXPECT_TRUE(loaded.m_pinned);
    EXPECT_TRUE(loaded.m_archived);
    EXPECT_EQ(loaded.m_modelSelection, "remote:ep/m1");
    EXPECT_FALSE(loaded.m_dirty);
    EXPECT_EQ(loaded.m_revision, 0u);
    // Saving the loaded conversation again writes the same bytes.
    const std::string again = ConversationPath("0000beef");
    // The compared bytes include updated_at, so asking for a refresh must not move the time of a
    // conversation that has not changed since it was loaded.
    ASSERT_TRUE(loaded.SaveToFile(again, {"m1", "m2"}, true));
    EXPECT_EQ(Slurp(again), text);

    const std::string sidecar = JoinPath(ResolveConversationFolder(path), "_title.txt");
    EXPECT_EQ(Slurp(sidecar), "Plan a trip to Lisbon\r\n\r\nCreated: " + h.m_createdAt + "\r\nUpdated: " +
                                  h.m_updatedAt + "\r\n");
}

// The file is read by the fast reader: a saved chat with every field and long replies of
// varied lines must give the tree Poco's parser gives, and load back to the same file. From
// 8 MiB of messages the reader takes them apart on several threads.
TEST(ConversationFile, ASavedChatReadsAsPocoReadsItAndLoadsBackWhole) {
    // One reply is 146,890 bytes: 4,000 lines of 33 bytes plus the digits of their numbers. So 64
    // replies come to about 9.4 million bytes, over 8 MiB (8,388,608), while a single one stays
    // far below. The lines mix characters of one to four bytes with quotes, a tab and a control
    // character that JSON must escape.
    std::string reply;
    for (int line = 0; line < 4000; ++line)
        reply += "Line " + std::to_string(line) + ": \"quoted\"\tcaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x01\n";
    for (const int replies : {1, 64}) {
        SCOPED_TRACE(replies);
        const std::string path = ConversationPath(replies == 1 ? "2b3c4d5e" : "2b3c4d5f");
        ASSERT_TRUE(EnsureConversationFolder(path, "Lisbon"));
        ChatHistory h;
        FillRich(h);
        for (int i = 0; i < replies; ++i) {
            h.AddUserMessage(reply.substr(0, 5000), "", {});
            h.AddAssistantMessage(std::to_string(i) + reply, "m2");
        }
        h.AddToolResult("c1", "[tool: ls]", {});
        ASSERT_TRUE(h.SaveToFile(path, {"m1", "m2"}, true));
        const std::string text = Slurp(path);
        // Makes sure that the two cases lie on either side of the splitting size. Otherwise a
        // shorter reply could leave the threaded path untested without any failure.
        ASSERT_EQ(text.size() >= cw_json::kSplitFromBytes, replies > 1);

        Poco::Dynamic::Var fast;
        ASSERT_TRUE(cw_json::TryParseFast(text, fast, cw_json::kSplitFromBytes));
        // An empty string means that the two trees do not differ.
        EXPECT_EQ(cw_test::JsonTreeDifference(fast, Poco::JSON::Parser().parse(text)), "");

        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models));
        EXPECT_EQ(loaded.m_messages.size(), h.m_messages.size());
        EXPECT_EQ(MessagesText(loaded), MessagesText(h));
        const std::string again = ConversationPath(replies == 1 ? "0000cafe" : "0000caff");
        ASSERT_TRUE(loaded.SaveToFile(again, {"m1", "m2"}, true));
        EXPECT_EQ(Slurp(again), text);
    }
}

TEST(ConversationFile, WhatIsWrittenAndWhatIsLeftOut) {
    // With no messages and no flag there is nothing to store, so the save reports false and
    // creates no file. The pinned flag alone is enough to have the conversation written.
    ChatHistory empty;
    EXPECT_FALSE(empty.SaveToFile(ConversationPath("00000001"), {}, true));
    EXPECT_FALSE(fs::exists(ConversationPath("00000001")));
    empty.m_pinned = true;
    EXPECT_TRUE(empty.SaveToFile(ConversationPath("00000001"), {}, true));

    ChatHistory h;
    h.AddUserMessage("hello there friend", "", {});
    h.AddAssistantMessage("", "m");
    // An id without a project root: the id is not written. In FillRich the root is set, and there
    // even the empty project name appears in the file.
    h.m_projectId = "p";
    const std::string path = ConversationPath("00000002");
    ASSERT_TRUE(h.SaveToPath(path, ""));
    const std::string text = Slurp(path);
    EXPECT_EQ(text.find("think"), std::string::npos);
    EXPECT_EQ(text.find("project_id"), std::string::npos);
    EXPECT_EQ(text.find("\"role\": \"assistant\""), std::string::npos) << "an empty reply is not written";
    // An empty model name still fills both members, so the models list has one entry, the empty
    // string.
    EXPECT_NE(text.find("\"models\": [\n    \"\"\n  ],\n  \"model\": \"\""), std::string::npos) << text;
    // No working folder: no sidecar.
    EXPECT_FALSE(fs::exists(JoinPath(ResolveConversationFolder(path), "_title.txt")));
}

// The messages are written straight from the snapshot, piece by piece: the file must still be
// laid out exactly as the JSON stringifier lays out the same document, escapes included.
TEST(ConversationFile, MessagesAreLaidOutAsTheStringifierLaysThemOut) {
    ChatHistory h;
    FillRich(h);
    // A reply longer than a written piece, with a two-byte character across the piece's edge.
    std::string longReply = "quote \" slash / back \\ tab\t bell\x07 del\x7f ";
    while (longReply.size() < 65535) longReply += 'x';
    // The text is exactly 65,535 bytes here, so the first two-byte character takes bytes 65535 and
    // 65536 and lies across a multiple of 16 KiB (4 * 16384). Each repeat is three bytes, which
    // does not divide 16,384, so later boundaries fall at other places in the pattern.
    for (int i = 0; i < 20000; ++i) longReply += "\xC3\xA9\n";
    h.AddUserMessage("next", "", {});
    h.AddAssistantMessage(longReply, "m1");
    const std::string path = ConversationPath("5e6f7a8b");
    ASSERT_TRUE(EnsureConversationFolder(path, "Layout"));
    ASSERT_TRUE(h.SaveToFile(path, {"m1"}, true));
    const std::string text = Slurp(path);

    // Text that is not UTF-8 (a long run of stray continuation bytes) is written as the
    // stringifier escapes it whole.
    ChatHistory stray;
    stray.AddUserMessage("q", "", {});
    // The byte 0x80 can only continue a character, so a search back from a piece's edge for the
    // start of one finds none in the whole run.
    const std::string strayReply = "a" + std::string(200000, '\x80') + "b";
    stray.AddAssistantMessage(strayReply, "m1");
    const std::string strayPath = ConversationPath("5e6f7a8d");
    ASSERT_TRUE(EnsureConversationFolder(strayPath, "Stray"));
    ASSERT_TRUE(stray.SaveToFile(strayPath, {"m1"}, true));
    EXPECT_NE(Slurp(strayPath).find(Poco::toJSON(strayReply)), std::string::npos);

    // A parser without this handler would sort the keys, and the comparison would fail on their
    // order alone.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true)); // keeps the file's key order
    std::ostringstream again;
    Poco::JSON::Stringifier::stringify(parser.parse(text), again, 2);
    EXPECT_EQ(text, again.str());

    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    ASSERT_EQ(loaded.m_messages.size(), h.m_messages.size());
    EXPECT_EQ(MessagesText(loaded), MessagesText(h));

    // No messages at all: the same layout.
    ChatHistory pinned;
    // Needed to get a file at all, since an empty conversation without a flag is not saved.
    pinned.m_pinned = true;
    const std::string emptyPath = ConversationPath("5e6f7a8c");
    ASSERT_TRUE(EnsureConversationFolder(emptyPath, "Pinned"));
    ASSERT_TRUE(pinned.SaveToFile(emptyPath, {}, true));
    const std::string emptyText = Slurp(emptyPath);
    std::ostringstream emptyAgain;
    Poco::JSON::Parser emptyParser(new Poco::JSON::ParseHandler(true));
    Poco::JSON::Stringifier::stringify(emptyParser.parse(emptyText), emptyAgain, 2);
    EXPECT_EQ(emptyText, emptyAgain.str());
}

TEST(ConversationFile, SidecarIsReplacedWholeNeverWrittenThrough) {
    const std::string path = ConversationPath("0badcafe");
    ASSERT_TRUE(EnsureConversationFolder(path, "Notes"));
    const std::string sidecar = JoinPath(ResolveConversationFolder(path), "_title.txt");
    const std::string elsewhere = JoinPath(ResolveConversationFolder(path), "elsewhere.txt");
    // The link leads to an existing file, so writing in place under the sidecar's name would
    // overwrite this text. The save has to put a new file under that name instead.
    Spit(elsewhere, "keep me");
    fs::create_symlink(elsewhere, sidecar);

    ChatHistory h;
    h.AddUserMessage("Notes for Monday", "", {});
    ASSERT_TRUE(h.SaveToFile(path, {"m"}, true));
    EXPECT_EQ(Slurp(elsewhere), "keep me");
    EXPECT_FALSE(fs::is_symlink(sidecar));
    EXPECT_EQ(Slurp(sidecar).rfind("Notes for Monday\r\n\r\nCreated: ", 0), 0u);
    // No temporary file may be left beside the sidecar once the save has returned.
    for (const auto& entry : fs::directory_iterator(ResolveConversationFolder(path))) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST(ConversationFile, OlderFilesAndTheirDefaults) {
    const std::string path = ConversationPath("00000003");
    // This file has a single model and no models list, an unknown think level, an empty title and
    // no updated_at, and loading must fill each of these gaps. The title is built from the video
    // link in the first message.
    Spit(path, R"({"version":7,"title":"","created_at":"2024-01-02T03:04:05Z","model":"solo","think":"maybe",)"
               R"("messages":[{"role":"user","content":"Summarize youtu.be/abcdefghijk"},)"
               R"({"role":"assistant","content":"x","cw_responses_output":[{"type":"message"}]},)"
               R"({"role":"assistant","content":"y","tool_calls":"oops","cw_responses_output":[{"type":"message"}]},)"
               R"({"role":"assistant","content":42,"model":7}]})");
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(models, (std::vector<std::string>{"solo"}));
    EXPECT_EQ(h.m_think, kThinkUnset);
    EXPECT_EQ(h.m_title, "YouTube summary abcdefghijk");
    EXPECT_EQ(h.m_updatedAt.size(), 20u) << "the file's modification time";
    // Output items are kept here only beside a tool_calls member. The second message has none and
    // loses them; the third keeps them, although its tool_calls is text and reads as no list.
    EXPECT_FALSE(h.m_messages[1]->has("cw_responses_output"));
    EXPECT_TRUE(h.m_messages[2]->has("cw_responses_output"));
    EXPECT_TRUE(h.m_messages[2]->getArray("tool_calls").isNull());
    EXPECT_EQ(cw_json::MemberText(h.m_messages[3], "content"), "42") << "a number's text";
    EXPECT_EQ(MessageModel(h.m_messages[3]), "7");
    ASSERT_TRUE(h.SaveToFile(path, models, false));
    EXPECT_EQ(Slurp(path).find("oops"), std::string::npos);
}

TEST(ConversationFile, MalformedFilesLeaveTheOpenConversationUntouched) {
    ChatHistory h;
    h.AddUserMessage("keep me", "", {});
    h.m_title = "Mine";
    h.m_filePath = "/somewhere/chat_aaaaaaaa.json";
    const std::string before = MessagesText(h);
    const uint64_t revision = h.m_revision;
    // The texts are, in order: empty, not JSON, not an object at the top, a models member that is
    // no list, a message that is no object, messages that are no list, a message without a role, a
    // negative timeout, and a null content. One bad entry is enough to refuse the whole file, even
    // after a good message.
    const char* bad[] = {
        "",
        "not json",
        "[1,2]",
        R"({"models":"m","messages":[]})",
        R"({"messages":[{"role":"user","content":"a"},5]})",
        R"({"messages":{"role":"user"}})",
        R"({"messages":[{"content":"no role"}]})",
        R"({"tool_timeout_ms":-5})",
        R"({"messages":[{"role":"user","content":null}]})",
    };
    int n = 0;
    for (const char* text : bad) {
        const std::string path = ConversationPath("bad0000" + std::to_string(n++));
        Spit(path, text);
        std::vector<std::string> models{"stale"};
        // The models list is an output and is emptied even on failure. The history keeps its
        // messages, title, path and revision, so a loader must not assign any of them before the
        // whole file is accepted.
        EXPECT_FALSE(h.LoadFromFile(path, models)) << text;
        EXPECT_TRUE(models.empty());
        EXPECT_EQ(MessagesText(h), before);
        EXPECT_EQ(h.m_title, "Mine");
        EXPECT_EQ(h.m_filePath, "/somewhere/chat_aaaaaaaa.json");
        EXPECT_EQ(h.m_revision, revision);
    }
    std::vector<std::string> models;
    EXPECT_FALSE(h.LoadFromFile(ConversationPath("deadbeef"), models)) << "missing file";
}

// The snapshot with every shared message copied into its fields, as saves made it before they
// shared the messages.
ConversationSnapshot FullCopy(const ConversationSnapshot& shared) {
    // This copies the pointers held in shared, not the messages behind them. The loop then moves
    // the texts into the copy's own fields, after which later edits of the history cannot reach
    // it.
    ConversationSnapshot copy = shared;
    const auto arrayText = [](const ChatMessage& m, const std::string& key) {
        return m->isArray(key) ? JsonArrayToText(m->getArray(key)) : std::string();
    };
    for (SnapshotMessage& m : copy.messages) {
        // A message without a shared object already carries its texts in the fields.
        if (m.shared.isNull()) continue;
        m.content = cw_json::MemberText(m.shared, "content");
        m.attachments = arrayText(m.shared, "attachments");
        m.toolCalls = arrayText(m.shared, "tool_calls");
        m.responsesOutput = arrayText(m.shared, "cw_responses_output");
        m.images = arrayText(m.shared, "images");
        m.toolImages = arrayText(m.shared, "tool_images");
        // Cleared last, since the lines above read through it. Only the copy's pointer is dropped;
        // the snapshot passed in keeps its own.
        m.shared = nullptr;
    }
    return copy;
}

// A reply past several of the writer's 16 KiB pieces, with escapes and characters of every
// length across the piece boundaries.
std::string LongReply() {
    std::string text;
    // The size is tested before each addition, so the text ends at or just past 204,800 bytes,
    // twelve and a half pieces of 16 KiB.
    for (int i = 0; text.size() < (200u << 10); ++i)
        text += "line " + std::to_string(i) + " \"quoted\"\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\ end\n";
    return text;
}

TEST(ConversationFile, ASharedSnapshotSavesWhatAFullCopySavesWhileTheHistoryChanges) {
    // The flag endsWithToolResult picks the last message: the edit that adds tool images gets a
    // tool result there, the others a trailing assistant reply. Each edit runs while the snapshot
    // is being written.
    struct Case {
        const char* name;
        bool endsWithToolResult;
        std::function<void(ChatHistory&)> edit;
    };
    const std::string more(5000, 'm');
    const std::vector<Case> cases = {
        {"the reply streams on", false,
         [&](ChatHistory& h) {
             h.AppendAssistantDelta("a few more words");
             h.AppendAssistantDelta(more);
             h.FlushAssistantDelta();
         }},
        {"room is reserved, then the reply streams", false,
         [&](ChatHistory& h) {
             h.ReserveAssistantContent(1 << 20);
             h.AppendAssistantDelta(more);
         }},
        {"the final text replaces the streamed one", false,
         [](ChatHistory& h) { h.SetLastAssistantContent(std::string("another text altogether")); }},
        {"calls, output items and images are set", false,
         [](ChatHistory& h) {
             h.SetLastAssistantToolCalls(R"([{"id":"c9","type":"function","function":{"name":"cat","arguments":"{}"}}])");
             h.SetLastAssistantResponsesOutput(R"([{"type":"message"}])");
             h.SetLastAssistantImages({"/tmp/late.png"});
         }},
        {"the reply is dropped and a turn added", false,
         [](ChatHistory& h) {
             h.DropTrailingAssistantMessage();
             h.AddUserMessage("and then?", "", {});
         }},
        {"a tool result gets its images", true,
         [](ChatHistory& h) { h.AppendToolImages({{"/tmp/late.png", "image/png"}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHistory h;
        FillRich(h);
        h.AddUserMessage("a number for content", "", {});
        h.m_messages.back()->set("content", 42);
        // The snapshot has to cope with an entry that gives no output, in the middle of the
        // conversation.
        h.AddUserMessage("", "", {}); // nothing to save: left out
        if (c.endsWithToolResult) {
            h.AddToolResult("c2", LongReply(), {});
        } else {
            h.AddAssistantMessage("", "m2");
            h.AppendAssistantDelta(LongReply());
            // Nothing flushes this delta before the snapshot is taken, so the snapshot has to
            // include text that is still pending. The search in the expected text below confirms
            // that it does.
            h.AppendAssistantDelta("still in the stream buffer");
        }
        const std::string path = ConversationPath("5a5ed0c5");
        ConversationSnapshot shared;
        ASSERT_TRUE(h.BuildSaveSnapshot(path, {"m1", "m2"}, shared, true));
        const ConversationSnapshot copy = FullCopy(shared);
        // Rendered before the edit begins, so it stands for the conversation at the moment of the
        // snapshot.
        const std::string expected = RenderConversationFile(copy);
        if (!c.endsWithToolResult) {
            ASSERT_NE(expected.find("still in the stream buffer"), std::string::npos);
        }

        // The write runs on another thread while the history changes, as a background save does.
        bool written = false;
        // The writer uses only the snapshot and this thread only the history, and written is read
        // after join. An edit must therefore leave a message that both share as it is: changing it
        // in place would be a data race and could alter the file.
        std::thread writer([&] { written = WriteConversationFile(shared, false); });
        c.edit(h);
        writer.join();
        ASSERT_TRUE(written);
        EXPECT_TRUE(Slurp(path) == expected);
        // Rendering the snapshot once more catches a change that came too late to affect the
        // write.
        EXPECT_TRUE(RenderConversationFile(shared) == expected);

        // Passing false keeps the update time, so the difference comes from the edit and not from
        // the clock. Without this check, an edit that did nothing would let the case pass.
        ConversationSnapshot now;
        ASSERT_TRUE(h.BuildSaveSnapshot(path, {"m1", "m2"}, now, false));
        EXPECT_FALSE(RenderConversationFile(now) == expected) << "the edit reached the history";
    }
}

TEST(ConversationFile, AnOlderSnapshotCannotClearANewerEdit) {
    ChatHistory h;
    h.AddUserMessage("first", "", {});
    const std::string path = ConversationPath("0000c0de");
    ConversationSnapshot older;
    ASSERT_TRUE(h.BuildSaveSnapshot(path, {"m"}, older, true));
    // Raises the revision past the one stored in the older snapshot. The write that follows gets
    // the snapshot alone and cannot touch the history, so comparing the two numbers is what
    // decides about m_dirty.
    h.AddAssistantMessage("edited while the write ran", "m");
    ASSERT_TRUE(WriteConversationFile(older, false));
    // What the autosave result handler does: clear only for the same path and revision.
    if (h.m_revision == older.revision) h.m_dirty = false;
    EXPECT_TRUE(h.m_dirty);
    EXPECT_NE(h.m_revision, older.revision);
    // This save covers the newest edit, so it may clear the flag itself.
    ASSERT_TRUE(h.SaveToFile(path, {"m"}, true));
    EXPECT_FALSE(h.m_dirty);
}

TEST(ConversationFile, MetadataEditsKeepUpdatedAt) {
    ChatHistory h;
    h.AddUserMessage("first", "", {});
    const std::string path = ConversationPath("0000da7e");
    ASSERT_TRUE(h.SaveToFile(path, {}, true));
    // A time far in the past makes a refresh visible even if the saves fall within the same
    // second.
    h.m_updatedAt = "2020-01-01T00:00:00Z";
    h.m_title = "Renamed";
    // The argument false reports a change that does not touch the content, here the new title.
    h.MarkDirty(false);
    ASSERT_TRUE(h.SaveToFile(path, {}, false));
    EXPECT_EQ(h.m_updatedAt, "2020-01-01T00:00:00Z");
    h.AddUserMessage("second", "", {});
    ASSERT_TRUE(h.SaveToFile(path, {}, false));
    EXPECT_EQ(h.m_updatedAt, "2020-01-01T00:00:00Z") << "no refresh asked";
    // Nothing has changed since the previous save, and the time still moves: a save that asks for
    // no refresh must not use up the change made before it.
    ASSERT_TRUE(h.SaveToFile(path, {}, true));
    EXPECT_NE(h.m_updatedAt, "2020-01-01T00:00:00Z");
    EXPECT_FALSE(h.m_contentTouched);
    EXPECT_EQ(h.m_title, "Renamed");
}

} // namespace
