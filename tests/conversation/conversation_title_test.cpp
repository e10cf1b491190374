/*
 * Checks how a conversation gets its title. A text is reduced to a short line by dropping
 * generated context blocks and greetings, with fixed titles for some links and file names, and is
 * then cut to length. A history uses its stored title unless that is a default one; otherwise it
 * derives a title from its messages, with user text ahead of attachment names.
 */
#include "conversation/conversation_title.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Several rows pin which rule wins: a video link beats a project file name, and a video id needs
// 11 characters, so the row with 10 keeps its text. Text that is nothing but context blocks gives
// an empty title.
TEST(TitleFromUserText, Table) {
    struct Case {
        std::string text;
        std::string title;
    } cases[] = {
        {"  Hello, can you check my invoice?  ", "can you check my invoice?"},
        {"hi all", "hi all"},
        {"Hey there friend", "there friend"},
        {"\"'Quoted twice'\"", "Quoted twice"},
        {"line one\n\tline\r\ntwo", "line one line two"},
        {"[Session context: today is Monday]\n\nWhat is up", "What is up"},
        {"[Session context: no blank line] Tell me more", "Tell me more"},
        {"[Session context: only this]\n\n", ""},
        {"[Attached ZIP archive: a.zip]\nlist\n\n[Attached ZIP archive: b.zip]\nx\n\nUnpack these", "Unpack these"},
        {"[Attached ZIP archive: a.zip]\nno end", ""},
        {"Please summarize https://youtu.be/abcdefghijk now", "YouTube summary abcdefghijk"},
        {"transcript of https://www.YouTube.com/watch?t=10&v=ABCdef_-123 please", "YouTube transcript ABCdef_-123"},
        {"see youtube.com/shorts/abcdefghijk", "YouTube video abcdefghijk"},
        {"see https://youtu.be/abcdefghij", "see https://youtu.be/abcdefghij"},
        {"Please fix PROJECT.md", "Update PROJECT.md"},
        {"update requirements.txt", "Update project requirements"},
        {"fix PROJECT.md from youtu.be/abcdefghijk", "YouTube video abcdefghijk"},
        {"   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TitleFromUserText(c.text), c.title) << c.text;
}

TEST(TitleFromUserText, LongTextIsCutOnACharacterBoundary) {
    const std::string ascii(70, 'x');
    // 61 characters plus three dots make 64.
    EXPECT_EQ(TitleFromUserText(ascii), std::string(61, 'x').append("..."));
    // "é" is two bytes; bytes 60 and 61 hold one, so the cut moves back to 60.
    const std::string accented = std::string(60, 'a').append("\xC3\xA9").append(10, 'b');
    EXPECT_EQ(TitleFromUserText(accented), std::string(60, 'a').append("..."));
    EXPECT_EQ(CapTitleLength("   "), "Untitled conversation");
}

// Builds a user message with blank text, so that a title can come only from its attachments. Each
// entry carries just a file name and a kind.
ChatMessage UserWithAttachments(std::initializer_list<std::pair<const char*, const char*>> files) {
    ChatMessage m = MakeChatMessage("user", "", "");
    Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
    for (const auto& [name, kind] : files) {
        Poco::JSON::Object::Ptr e = new Poco::JSON::Object();
        e->set("filename", std::string(name));
        e->set("kind", std::string(kind));
        arr->add(e);
    }
    m->set("attachments", arr);
    return m;
}

TEST(ConversationTitle, HistoryTitles) {
    ChatHistory h;
    EXPECT_EQ(h.GetTitle(), "Untitled conversation");
    h.m_messages.push_back(UserWithAttachments({{"a.png", "image"}, {"b.jpg", "image"}}));
    EXPECT_EQ(h.DeriveTitle(), "Images: a.png, b.jpg");
    // A title that matches the one made from the attachments counts as default, so it can give way
    // to real text later.
    EXPECT_TRUE(h.IsDefaultTitle("Images: a.png, b.jpg"));
    EXPECT_FALSE(h.IsDefaultTitle("My title"));
    EXPECT_TRUE(h.IsDefaultTitle("[Session context: x"));

    ChatHistory mixed;
    mixed.m_messages.push_back(UserWithAttachments({{"a.png", "image"}, {"b.pdf", "pdf_file"}}));
    EXPECT_EQ(mixed.DeriveTitle(), "Files: a.png, b.pdf");
    ChatHistory one;
    // The attachment without a name is left out, which also turns the plural label into the
    // singular.
    one.m_messages.push_back(UserWithAttachments({{"", "image"}, {"b.pdf", "pdf_file"}}));
    EXPECT_EQ(one.DeriveTitle(), "File: b.pdf");

    // The assistant's words and the user message holding only context are passed over; the first
    // real user text then beats the images of the earlier message.
    h.m_messages.push_back(MakeChatMessage("assistant", "ignored words", ""));
    h.m_messages.push_back(MakeChatMessage("user", "[Session context: x]\n\n", ""));
    h.m_messages.push_back(MakeChatMessage("user", "Plan a trip", ""));
    EXPECT_EQ(h.DeriveTitle(), "Plan a trip");
    // A stored default or leaked context block is ignored in favour of the derived title, but any
    // other stored title is kept.
    h.m_title = "Untitled conversation";
    EXPECT_EQ(h.GetTitle(), "Plan a trip");
    h.m_title = "[Session context: stale";
    EXPECT_EQ(h.GetTitle(), "Plan a trip");
    h.m_title = "Kept";
    EXPECT_EQ(h.GetTitle(), "Kept");
}

} // namespace
