/*
 * Tests the sidebar's text, time and colour helpers and the scanner that turns a folder of
 * conversation files into list entries. The scan tests write real files under the temporary home,
 * often set their write times by hand, and compare what Scan reports. The files come from Head and
 * Message, which lay out the JSON line by line, or from RenderConversationFile, which gives the
 * layout of real saves. One scanner object lives through a whole test, because its cache of
 * earlier results is part of what is checked; the order of writing, setting the time and scanning
 * therefore decides the outcome.
 */
#include "sidebar/conversation_scan.h"
#include "sidebar/sidebar_utils.h"

#include "app/themes.h"
#include "conversation/conversation_file.h"
#include "support/temp_home.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void Spit(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before a caller sets the write time or scans. An existing file is truncated and stays the
    // same file, which the cache tests rely on.
    std::ofstream(path, std::ios::binary) << text;
}

// utime works in whole seconds and sets access and write time alike. The assert needs a void
// function, and when it fails it leaves this helper while the test goes on.
void SetMtimeSeconds(const std::string& path, time_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// May be called again in the same home, as create_directories accepts a folder that exists.
std::string Folder() {
    std::string folder = cw_test::CurrentHome() + "/conversations";
    fs::create_directories(folder);
    return folder;
}

// fields is pasted in as whole lines, each with its comma and line break, because the messages key
// follows. One key per line matters: the field readers accept a key only at the start of a line.
std::string Head(const std::string& fields, const std::string& messages = "") {
    return "{\n  \"version\": 9,\n" + fields + "  \"messages\": [\n" + messages + "  ]\n}\n";
}

// Puts the role before the content, the reverse of the conversation writer's order, so the scan
// tests cover both.
std::string Message(const std::string& role, const std::string& content) {
    return "    {\n      \"role\": \"" + role + "\",\n      \"content\": \"" + content + "\"\n    },\n";
}

// The pointer leads into the caller's vector and is valid while that vector lives unchanged. An
// absent file gives null.
const ConversationEntry* Find(const std::vector<ConversationEntry>& entries, const std::string& name) {
    for (const ConversationEntry& e : entries)
        if (fs::path(e.path).filename() == name)
            return &e;
    return nullptr;
}

TEST(SidebarText, DecodeJsonEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(a\"b)", "a\"b"},
        {R"(a\/b)", "a/b"},
        {R"(a\\b)", "a\\b"},
        {R"(a\nb\tc\r\b\f)", "a b c   "},
        {R"(\u00e9)", "u00e9"},
        {"tail\\", "tail\\"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeJsonEscapes(c.in), c.out) << c.in;
}

TEST(SidebarText, NormalizeListText) {
    // Runs of blanks and line breaks shrink to one space and the ends are trimmed; vertical tab
    // and form feed count as blanks too.
    EXPECT_EQ(NormalizeListText("  \t hello \n\n  world \r\n"), "hello world");
    EXPECT_EQ(NormalizeListText(" \v\f "), "");
    EXPECT_EQ(NormalizeListText("one"), "one");
}

TEST(SidebarText, ParseIsoTimestamp) {
    wxDateTime t;
    ASSERT_TRUE(ParseIsoTimestamp("2024-03-05T10:20:30Z", t));
    // 10:20:30 UTC in milliseconds since 1970; the next checks state their distance from it.
    EXPECT_EQ(t.GetValue().GetValue(), 1709634030000LL);
    ASSERT_TRUE(ParseIsoTimestamp("2024-03-05T10:20:30.5+01:30", t));
    // At +01:30 the UTC time is 90 minutes earlier, so 5400000 ms come off, and the fraction .5
    // adds 500.
    EXPECT_EQ(t.GetValue().GetValue(), 1709634030000LL - 5400000 + 500);
    ASSERT_TRUE(ParseIsoTimestamp("2024-03-05 10:20:30.123456-0100", t));
    // A blank may stand for the T, and the offset may lack its colon. Digits beyond milliseconds
    // are cut: .123456 gives 123.
    EXPECT_EQ(t.GetValue().GetValue(), 1709634030000LL + 3600000 + 123);
    ASSERT_TRUE(ParseIsoTimestamp("2024-03-05t10:20:60z", t));
    // Second 60, a leap second, is taken as 59, which is 29 seconds after :30. Small t and z are
    // accepted.
    EXPECT_EQ(t.GetValue().GetValue(), 1709634059000LL);
    EXPECT_TRUE(ParseIsoTimestamp("2024-03-05T10:20:30 trailing", t)); // local time

    // Other text after the seconds was tolerated above, but a sign starts an offset that must be
    // complete and in range: +1, +24:00 and +01:60 fail. The rest lack seconds or have a wrong
    // separator, digit or range.
    for (const char* bad :
         {"2024-03-05T10:20", "2024/03/05T10:20:30", "2024-13-05T10:20:30", "2024-03-00T10:20:30",
          "2024-03-05T24:00:00", "2024-03-05T10:60:00", "2024-03-05X10:20:30", "2024-03-05T10:20:30+1",
          "2024-03-05T10:20:30+24:00", "2024-03-05T10:20:30+01:60", "20a4-03-05T10:20:30"}) {
        wxDateTime untouched;
        EXPECT_FALSE(ParseIsoTimestamp(bad, untouched)) << bad;
    }
}

TEST(SidebarColours, MixesAndTags) {
    // The third argument is the second colour's share in percent. Half of 255 is 127.5, which
    // rounds to 128; shares outside 0 to 100 are held at the nearer end.
    EXPECT_EQ(sidebar::MixColours(wxColour(0, 0, 0), wxColour(255, 255, 255), 50), wxColour(128, 128, 128));
    EXPECT_EQ(sidebar::MixColours(wxColour(10, 20, 30), wxColour(200, 200, 200), 150),
              wxColour(200, 200, 200));
    EXPECT_EQ(sidebar::MixColours(wxColour(10, 20, 30), wxColour(200, 200, 200), -5), wxColour(10, 20, 30));

    ThemeData theme;
    theme.accent = wxColour(200, 200, 200); // luma 200: the lighter mix
    EXPECT_EQ(sidebar::AccentButtonColour(theme),
              sidebar::MixColours(theme.accent, wxColour(43, 105, 210), 48));
    theme.accent = wxColour(20, 20, 20);
    // A dark accent takes 18 percent of the second colour where the light one took 48.
    EXPECT_EQ(sidebar::AccentButtonColour(theme),
              sidebar::MixColours(theme.accent, wxColour(43, 105, 210), 18));

    theme.surface = wxColour(100, 100, 100);
    theme.text_muted = wxColour(200, 200, 200);
    // An empty project id gives a neutral tag: 172 lies 72 percent of the way from the surface's
    // 100 to the muted text's 200.
    EXPECT_EQ(sidebar::ProjectTagColour(theme, ""), wxColour(172, 172, 172));
    // FNV-1a of "a" is 0xe40c292c: index 4.
    EXPECT_EQ(sidebar::ProjectTagColour(theme, "a"),
              sidebar::MixColours(wxColour(221, 151, 55), theme.accent, 10));
    // The same id under the same theme must give the same colour, so a project stays recognisable
    // by its tag.
    EXPECT_EQ(sidebar::ProjectTagColour(theme, "a"), sidebar::ProjectTagColour(theme, "a"));
}

// A title wider than its box is cut at its logical end whichever way it runs: a right-to-left
// one is placed so that its beginning (its right side) shows. One that fits stays put.
TEST(SidebarText, TitlesAreCutAtTheirLogicalEnd) {
    const struct {
        const char* title;
        bool rightToLeft;
    } titles[] = {
        {"A long English title about the harbour", false},
        {"\xD7\x94\xD7\xA9\xD7\x99\xD7\x97\xD7\x94 \xD7\x9E\xD7\x9E\xD7\xA9\xD7\x99\xD7\x9B\xD7\x94",
         true},                                                      // Hebrew
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 about it", true}, // Arabic, then English
        {"2024 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},             // digits first: the first letter decides
        {"Notes on \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", false},        // English first
        {"\xE6\xB8\xAF\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xA2", false}, // Japanese
        {"12:30", false},
        {"", false},
    };
    // Digits and punctuation are passed over until a letter settles the direction. "12:30" and the
    // empty title have no letter and run left to right.
    for (const auto& t : titles)
        EXPECT_EQ(TitleRunsRightToLeft(t.title), t.rightToLeft) << t.title;

    // Box [100, 300).
    EXPECT_EQ(SidebarTitleLeft(100, 300, 150, false), 100);
    EXPECT_EQ(SidebarTitleLeft(100, 300, 150, true), 100);
    // 200 is exactly the width of the box, so the title still fits and starts at the left edge.
    EXPECT_EQ(SidebarTitleLeft(100, 300, 200, true), 100);
    EXPECT_EQ(SidebarTitleLeft(100, 300, 500, false), 100);
    // The title's right edge meets the box's right edge: 300 - 500 = -200, and what sticks out on
    // the left is cut.
    EXPECT_EQ(SidebarTitleLeft(100, 300, 500, true), -200);
    EXPECT_EQ(SidebarTitleLeft(100, 90, 500, true), 100); // no room at all
}

TEST(SidebarLineFields, KeyMustLeadTheLine) {
    // A known starting text lets the refused lines show that a failed read leaves the target
    // alone.
    std::string v = "unchanged";
    EXPECT_TRUE(ReadJsonStringField("  \"title\": \"He said \\\"hi\\\"\",", "title", v));
    EXPECT_EQ(v, "He said \"hi\"");
    // The two backslashes are one escaped backslash, so the quote after them closes the value and
    // the rest of the line is ignored.
    EXPECT_TRUE(ReadJsonStringField("\t\"title\" :\t\"ends here\\\\\" more\"", "title", v));
    EXPECT_EQ(v, "ends here\\");
    v = "unchanged";
    // Refused are a key inside a nested object, a key behind another one, a value without a
    // closing quote and a number.
    EXPECT_FALSE(ReadJsonStringField("  {\"title\": \"nested\"}", "title", v));
    EXPECT_FALSE(ReadJsonStringField("  \"x\": 1, \"title\": \"late\"", "title", v));
    EXPECT_FALSE(ReadJsonStringField("  \"title\": \"no end", "title", v));
    EXPECT_FALSE(ReadJsonStringField("  \"title\": 5", "title", v));
    EXPECT_EQ(v, "unchanged");

    bool b = false;
    EXPECT_TRUE(ReadJsonBoolField("  \"pinned\": true,", "pinned", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(ReadJsonBoolField("  \"pinned\":false", "pinned", b));
    EXPECT_FALSE(b);
    b = true;
    // A number is not taken for a boolean, and b keeps its earlier value.
    EXPECT_FALSE(ReadJsonBoolField("  \"pinned\": 1", "pinned", b));
    EXPECT_TRUE(b);
}

TEST(ConversationScan, TitlesProjectsFlagsAndOrder) {
    std::string folder = Folder();
    // An empty title counts as none: the file name takes its place.
    Spit(folder + "/chat_empty.json",
         Head("  \"title\": \"\",\n  \"updated_at\": \"2024-01-01T00:00:00Z\",\n"));
    // archived appears twice, and the later line wins.
    Spit(folder + "/chat_proj.json",
         Head("  \"title\": \"Plan\",\n  \"updated_at\": \"2024-02-01T00:00:00Z\",\n"
              "  \"project_id\": \"p1\",\n  \"project_name\": \"Garden\",\n  \"pinned\": true,\n"
              "  \"archived\": false,\n  \"archived\": true,\n"));
    // A title that starts with the session context marker is replaced by the first user message,
    // stripped of its own bracketed part and tidied to one line. The assistant's message is passed
    // over.
    Spit(folder + "/chat_ctx.json",
         Head("  \"title\": \"[Session context: x]\",\n  \"updated_at\": \"2024-03-01T00:00:00Z\",\n",
              Message("assistant", "ignored") + Message("user", "[Session context: y]  Real \\n question ")));
    // The user message has no closing bracket, so the end of its marker cannot be found and the
    // stored title stays.
    Spit(folder + "/chat_ctx_nobracket.json",
         Head("  \"title\": \"[Session context: stays\",\n  \"updated_at\": \"2024-03-02T00:00:00Z\",\n",
              Message("user", "[Session context: no bracket")));
    Spit(folder + "/chat_ctx_blank.json",
         Head("  \"title\": \"[Session context: blank\",\n  \"updated_at\": \"2024-03-03T00:00:00Z\",\n",
              Message("user", "   ")));
    // Unlike archived above, the first updated_at decides: it cannot be parsed, so the file's
    // write time is used although a valid line follows.
    Spit(folder + "/chat_badtime.json", Head("  \"title\": \"Bad\",\n  \"updated_at\": \"yesterday\",\n  "
                                             "\"updated_at\": \"2030-01-01T00:00:00Z\",\n"));
    SetMtimeSeconds(folder + "/chat_badtime.json", 1600000000);
    // Header fields are read up to the messages, so a title below them is not seen.
    Spit(folder + "/chat_late_title.json",
         Head("", Message("user", "x")) + "\"title\": \"after messages\"\n");
    Spit(folder + "/.hidden.json", Head("  \"title\": \"Hidden\",\n"));
    Spit(folder + "/notes.txt", "not listed");
    // With its permissions taken away, the file is still listed, under its file name, with its
    // write time and without the pinned flag.
    Spit(folder + "/chat_locked.json", Head("  \"title\": \"Locked\",\n  \"pinned\": true,\n"));
    ::chmod((folder + "/chat_locked.json").c_str(), 0);
    SetMtimeSeconds(folder + "/chat_locked.json", 1500000000);

    ConversationMetadataScanner scanner;
    std::vector<ConversationEntry> entries = scanner.Scan(folder);
    // Ten files were written; the hidden one and the text file are left out.
    ASSERT_EQ(entries.size(), 8u);
    // Newest first, with equal times allowed. Starting at 1 keeps i - 1 in range.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_FALSE(entries[i].updated.IsLaterThan(entries[i - 1].updated));

    EXPECT_EQ(Find(entries, "chat_empty.json")->title, "chat_empty.json");
    const ConversationEntry* proj = Find(entries, "chat_proj.json");
    EXPECT_EQ(proj->title, "Plan");
    EXPECT_EQ(proj->projectId, "p1");
    EXPECT_EQ(proj->projectName, "Garden");
    EXPECT_TRUE(proj->pinned);
    EXPECT_TRUE(proj->archived);
    EXPECT_TRUE(proj->hasUpdatedAt);
    EXPECT_EQ(proj->path, folder + "/chat_proj.json");
    EXPECT_EQ(Find(entries, "chat_ctx.json")->title, "Real question");
    EXPECT_EQ(Find(entries, "chat_ctx_nobracket.json")->title, "[Session context: stays");
    EXPECT_EQ(Find(entries, "chat_ctx_blank.json")->title, "[Session context: blank");
    const ConversationEntry* bad = Find(entries, "chat_badtime.json");
    EXPECT_FALSE(bad->hasUpdatedAt);
    EXPECT_EQ(bad->updated.GetValue().GetValue(), 1600000000000LL);
    EXPECT_EQ(Find(entries, "chat_late_title.json")->title, "chat_late_title.json");
    if (::geteuid() != 0) { // root reads the file anyway
        const ConversationEntry* locked = Find(entries, "chat_locked.json");
        EXPECT_EQ(locked->title, "chat_locked.json");
        EXPECT_FALSE(locked->pinned);
        EXPECT_EQ(locked->updated.GetValue().GetValue(), 1500000000000LL);
    }
    EXPECT_EQ(Find(entries, ".hidden.json"), nullptr);

    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(scanner.Scan(folder + "/missing").empty());
}

// Files as the conversation writer lays them out: each message's "content" line comes before
// its "role" line, and nested objects carry keys of the same names.
TEST(ConversationScan, SessionContextTitleFromTheWritersLayout) {
    const std::string folder = Folder();
    const auto write = [&](const std::string& name, std::vector<SnapshotMessage> messages) {
        ConversationSnapshot snapshot;
        // The marker in the stored title makes the scan look for a better one in the messages.
        snapshot.title = "[Session context: old]";
        snapshot.updatedAt = "2024-03-01T00:00:00Z";
        snapshot.messages = std::move(messages);
        Spit(folder + "/" + name, RenderConversationFile(snapshot));
    };
    const auto message = [](const std::string& role, const std::string& content) {
        SnapshotMessage m;
        m.role = role;
        m.content = content;
        return m;
    };
    const SnapshotMessage system = message("system", "You are helpful.");
    SnapshotMessage first = message("user", "[Session context: now]\n\nWhat is a FIFO?");
    // This nested content key must not be taken for the message's own text.
    first.attachments = R"([{"content":"nested","name":"a.txt"}])";
    SnapshotMessage reply = message("assistant", "A pipe with a name.");
    // The nested role says user inside an assistant message. If it counted, this reply could
    // supply the title of chat_reply_first.json.
    reply.responsesOutput = R"([{"type":"message","role":"user","content":"nested too"}])";
    const SnapshotMessage second = message("user", "And a socket?");
    const SnapshotMessage blank = message("user", "   ");
    write("chat_first.json", {system, first, reply, second});
    // Neither the system message nor the reply is the user's, so the title comes from the third
    // message.
    write("chat_reply_first.json", {system, reply, second});
    write("chat_blank_first.json", {blank, second});

    ConversationMetadataScanner scanner;
    const std::vector<ConversationEntry> entries = scanner.Scan(folder);
    EXPECT_EQ(Find(entries, "chat_first.json")->title, "What is a FIFO?");
    EXPECT_EQ(Find(entries, "chat_reply_first.json")->title, "And a socket?");
    EXPECT_EQ(Find(entries, "chat_blank_first.json")->title, "[Session context: old]")
        << "the first user message decides, even when its text is blank";
}

// Earlier versions stored a title made from the attachment blocks; the list makes it again
// from the user's words, or from the attachments' names when there are none.
TEST(ConversationScan, AttachmentBlockTitleFromTheUsersWords) {
    const std::string folder = Folder();
    const std::string csv = cw_test::CurrentHome() + "/data.csv";
    // Four bytes, the byte_size given in the attachment list below.
    Spit(csv, "a,b\n");
    PendingAttachments pending;
    ASSERT_TRUE(pending.AddCsv(csv, "data.csv"));
    const auto write = [&](const std::string& name, const std::string& words) {
        ConversationSnapshot snapshot;
        // The stored title begins with the text of an attachment block, which is what makes the
        // scan replace it.
        snapshot.title = "[Attached CSV: data.csv] Safe csv_inspect tool argument: data.csv Do not...";
        SnapshotMessage m;
        m.role = "user";
        // The user's words are wrapped in two layers, the session context and what
        // BuildRequestText adds for the CSV. Both have to come off to leave "Plan the budget".
        m.content = "[Session context: now]\n\n" + pending.BuildRequestText(words, true, true);
        // pic.png stands in this list but was not added to pending, so its place in the expected
        // title shows that the names are read from here.
        m.attachments = R"([{"byte_size":4,"filename":"data.csv","kind":"text_file","mime_type":"text/csv"},)"
                        R"({"filename":"pic.png","kind":"image","storage_path":"attachments/0_pic.png"}])";
        snapshot.messages = {m};
        Spit(folder + "/" + name, RenderConversationFile(snapshot));
    };
    write("chat_words.json", "Plan the budget");
    write("chat_only_files.json", "");
    ConversationMetadataScanner scanner;
    const std::vector<ConversationEntry> entries = scanner.Scan(folder);
    EXPECT_EQ(Find(entries, "chat_words.json")->title, "Plan the budget");
    EXPECT_EQ(Find(entries, "chat_only_files.json")->title, "Files: data.csv, pic.png");
}

TEST(ConversationScan, CacheTrustsTimeAndSizeUntilInvalidated) {
    std::string folder = Folder();
    std::string path = folder + "/chat_a.json";
    Spit(path, Head("  \"title\": \"Alpha\",\n"));
    // The time is set by hand; otherwise the rewrite below would get a new one and be noticed by
    // it.
    SetMtimeSeconds(path, 1700000000);
    ConversationMetadataScanner scanner;
    ASSERT_EQ(scanner.Scan(folder).at(0).title, "Alpha");

    Spit(path, Head("  \"title\": \"Gamma\",\n")); // same size, same time
    SetMtimeSeconds(path, 1700000000);
    // The old title is expected: time and size match, so the cached result is used.
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Alpha");
    // Makes the next scan read the file again in spite of the matching time and size.
    scanner.Invalidate({path});
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Gamma");

    Spit(path, Head("  \"title\": \"Delta\",\n"));
    SetMtimeSeconds(path, 1700000001);
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Delta");

    // An unknown write time (before 1970) is never trusted.
    Spit(path, Head("  \"title\": \"Zeta1\",\n"));
    SetMtimeSeconds(path, 0);
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Zeta1");
    Spit(path, Head("  \"title\": \"Zeta2\",\n"));
    // Size and time are the same as for "Zeta1", yet the new title must appear.
    SetMtimeSeconds(path, 0);
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Zeta2");

    Spit(folder + "/chat_b.json", Head("  \"title\": \"Beta\",\n"));
    EXPECT_EQ(scanner.Scan(folder).size(), 2u);
    EXPECT_EQ(scanner.CacheSize(), 2u);
    fs::remove(folder + "/chat_b.json");
    EXPECT_EQ(scanner.Scan(folder).size(), 1u);
    // The result for a removed file leaves the cache, which would otherwise keep growing as files
    // come and go.
    EXPECT_EQ(scanner.CacheSize(), 1u);
}

TEST(ConversationScan, ReplacedOrSubMillisecondRewriteIsReadAgain) {
    std::string folder = Folder();
    std::string path = folder + "/chat_a.json";
    // Sets access and write time to one fixed second plus ns nanoseconds, finer than utime allows.
    auto setNs = [&](long ns) {
        struct timespec times[2] = {{1700000000, ns}, {1700000000, ns}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    Spit(path, Head("  \"title\": \"Alpha\",\n"));
    setNs(100);
    ConversationMetadataScanner scanner;
    ASSERT_EQ(scanner.Scan(folder).at(0).title, "Alpha");

    // Same size and millisecond, a later nanosecond: an autosave right after the last one.
    Spit(path, Head("  \"title\": \"Bravo\",\n"));
    setNs(200);
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Bravo");

    // Same size and time, but a new file renamed over the old one (how saves land).
    Spit(path + ".tmp", Head("  \"title\": \"Gamma\",\n"));
    fs::rename(path + ".tmp", path);
    // Set back so that neither time nor size gives the change away; what differs is the file
    // behind the name.
    setNs(200);
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Gamma");
    // A further scan must keep the new title and not return to the one cached for the replaced
    // file.
    EXPECT_EQ(scanner.Scan(folder).at(0).title, "Gamma");
}

TEST(ConversationScan, LargeFolderListsEveryFileOnce) {
    // Enough files for the stat calls and head reads to be shared between threads.
    std::string folder = Folder();
    constexpr int kFiles = 2600;
    for (int i = 0; i < kFiles; ++i)
        Spit(folder + "/chat_" + std::to_string(i) + ".json",
             Head("  \"title\": \"T" + std::to_string(i) + "\",\n" + (i % 3 ? "" : "  \"pinned\": true,\n")));
    // Neither this nor the next one may be listed: one name does not end in .json, the other
    // belongs to a directory.
    Spit(folder + "/chat_7.json.tmp", "not listed");
    fs::create_directory(folder + "/folder.json");

    ConversationMetadataScanner scanner;
    // A failed assert in here leaves the lambda, and the test itself goes on.
    auto check = [&](const std::vector<ConversationEntry>& entries) {
        ASSERT_EQ(entries.size(), static_cast<size_t>(kFiles));
        // The right total together with no index seen twice means that each file is listed exactly
        // once.
        std::vector<bool> seen(kFiles);
        for (const ConversationEntry& e : entries) {
            const std::string name = fs::path(e.path).stem().string();
            // Skips the five characters of "chat_", so "chat_17" gives 17.
            const int i = std::stoi(name.substr(5));
            ASSERT_FALSE(seen[i]) << e.path;
            seen[i] = true;
            EXPECT_EQ(e.title, "T" + std::to_string(i));
            EXPECT_EQ(e.pinned, i % 3 == 0) << e.path;
        }
    };
    check(scanner.Scan(folder));
    const uint64_t generation = scanner.Generation();
    check(scanner.Scan(folder));
    EXPECT_EQ(scanner.Generation(), generation); // nothing changed: the same list

    // The longer title changes the file's size, so the rewrite is noticed even if the write time
    // happened to be the same.
    Spit(folder + "/chat_5.json", Head("  \"title\": \"Changed\",\n"));
    const std::vector<ConversationEntry>& after = scanner.Scan(folder);
    // The generation moves on when the list changes, so a caller can compare it to see whether
    // there is anything new.
    EXPECT_NE(scanner.Generation(), generation);
    ASSERT_NE(Find(after, "chat_5.json"), nullptr);
    EXPECT_EQ(Find(after, "chat_5.json")->title, "Changed");
    EXPECT_EQ(after.size(), static_cast<size_t>(kFiles));
}

} // namespace
