// The open tool and the recent listings it matches against: which files launch, read or are
// refused, fuzzy names in a folder and in the conversation's listings, and what reaches the
// launcher (a stand-in xdg-open first on PATH that records its arguments).
#include "tools/files/open_tool.h"

#include "connections/user_protection.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

// Wraps tool output as a user message, the form in which the tests hand listings to the collector.
ChatMessage UserMessage(const std::string& content) {
    ChatMessage m(new Poco::JSON::Object);
    m->set("role", "user");
    m->set("content", content);
    return m;
}

// The listing needs its own final newline, because the closing fence follows it directly.
std::string LsBlock(const std::string& echo, const std::string& listing) {
    return "[tool: ls]\n> " + echo + "\n\n```\n" + listing + "```\n";
}

// Each test starts with the recording launcher first on PATH and the tool's working folder set to
// m_root, so relative arguments resolve there.
class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME must be set, since the std::string is built directly from what getenv returns.
        const std::string home = std::getenv("HOME");
        m_root = home + "/open";
        m_bin = home + "/bin";
        m_record = home + "/xdg-open.record";
        fs::create_directories(m_root);
        fs::create_directories(m_bin);
        // Writes the argument count, then each argument in brackets so that spaces and splits
        // show. The record is built under a .tmp name and moved into place, so a test that sees it
        // sees all of it.
        Spit(m_bin + "/xdg-open", "#!/bin/sh\n{ printf 'argc=%d\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
                                  "done; } > \"$CW_XDG_RECORD.tmp\" && mv \"$CW_XDG_RECORD.tmp\" \"$CW_XDG_RECORD\"\n");
        ::chmod((m_bin + "/xdg-open").c_str(), 0755);
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (m_bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("CW_XDG_RECORD", m_record.c_str(), 1);
        m_context.cwd = m_root;
    }
    // Also repairs PATH after the test that points it at a folder that does not exist.
    void TearDown() override { ::setenv("PATH", m_oldPath.c_str(), 1); }

    // What the launcher was given, waiting for it (it runs detached).
    std::string Launched() {
        // Waits at most 500 times 10 ms, about 5 seconds, and ends as soon as the record appears.
        for (int i = 0; i < 500 && !fs::exists(m_record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text = Slurp(m_record);
        // Removing the record lets the next call wait for a new launch. A test therefore calls
        // this after each launch, even when it ignores the text; otherwise the old record would
        // answer for the next one.
        fs::remove(m_record);
        return text;
    }
    // Without listings the tool has only the path itself and the folders it can reach from it.
    ToolRunOutput Open(const std::string& args, const std::vector<ListingSnapshot>& listings = {}) {
        return RunOpenTool(args, m_context, listings);
    }

    std::string m_root, m_bin, m_record, m_oldPath;
    ToolContext m_context;
};

// Outcomes are told apart by the first chip, and the launches by the record. Each launch is
// collected before the next step, so the last line can state that nothing else was launched.
TEST_F(OpenTest, WhatLaunchesWhatIsReadAndWhatIsRefused) {
    fs::create_directories(m_root + "/x");
    for (const char* name : {"song.mp3", "photo.jpg", "tool.ps1", "notes.md", "index.html", "data.bin", "LICENSE",
                             "Makefile", "run.sh", "app.desktop"})
        Spit(m_root + "/x/" + name, "content of " + std::string(name) + "\n");
    const std::string x = m_root + "/x/";

    ToolRunOutput out = Open("");
    EXPECT_EQ(out.error, "Usage: /open <path or fuzzy name>");
    EXPECT_EQ(out.chips[0], "failed");

    out = Open(x + "song.mp3");
    EXPECT_EQ(out.output, "Opened " + x + "song.mp3 in the default application.\n");
    EXPECT_EQ(out.chips[0], "launched");
    EXPECT_EQ(Launched(), "argc=1\n[" + x + "song.mp3]\n");
    // A relative argument resolves against the tool's working folder, and the launcher still
    // receives the absolute path.
    EXPECT_EQ(Open("x/photo.jpg").chips[0], "launched");
    EXPECT_EQ(Launched(), "argc=1\n[" + x + "photo.jpg]\n");
    out = Open("x");
    EXPECT_EQ(out.output, "Opened " + m_root + "/x in the default application.\n") << "a folder, scripts inside or not";
    EXPECT_EQ(Launched(), "argc=1\n[" + m_root + "/x]\n");
    out = Open(x + "index.html");
    EXPECT_EQ(out.output, "Opened " + x + "index.html in the default web browser. Its source was not read into "
                                          "this chat; use read to see it.\n");
    // Only collects the record, so that it is not mistaken for a later launch.
    Launched();

    // Two kinds of refusal differ in text: .ps1 is named as a type that can run code, while .bin
    // below is merely not among the types that are launched.
    out = Open(x + "tool.ps1");
    EXPECT_EQ(out.chips[0], "blocked");
    EXPECT_EQ(out.error, "Refused to open \"" + x + "tool.ps1\".\nThis file type can execute code (extension: .ps1). "
                         "Tools cannot launch executable or scriptable files for safety reasons.\nAsk the user to "
                         "open it manually from their file manager if they want to run it.");
    out = Open(x + "data.bin");
    EXPECT_EQ(out.error, "Refused to open \"" + x + "data.bin\".\nTools only launch images, audio, video, PDFs, "
                         "macro-free Office documents and archives (extension: .bin).\nAsk the user to open it "
                         "manually from their file manager if they want to.");
    // LICENSE and Makefile both lack an extension, yet LICENSE is refused and Makefile is read
    // below, so a missing extension alone does not decide.
    EXPECT_TRUE(Open(x + "LICENSE").error.find(" (this file has no extension).\n") != std::string::npos);
    EXPECT_EQ(Open(x + "app.desktop").chips[0], "blocked");

    // run.sh is a script too, but it is shown as text and not launched, unlike tool.ps1.
    for (const char* read : {"notes.md", "Makefile", "run.sh"}) {
        out = Open(x + read);
        EXPECT_EQ(out.output, "content of " + std::string(read) + "\n") << read;
        EXPECT_TRUE(out.error.empty()) << read;
        EXPECT_EQ(out.chips.size(), 3u) << "size, lines, elapsed";
    }
    EXPECT_EQ(Open(x + "notes.md").outputLanguage, "markdown");
    EXPECT_FALSE(fs::exists(m_record)) << "nothing else was launched";
}

TEST_F(OpenTest, AWeirdNameArrivesAsOneArgument) {
    // Passed through a shell, this name would run the command inside $( ) and split at the spaces.
    // The record has to show one argument with each character intact.
    const std::string name = m_root + "/a \"quoted\" $(touch pwned) name.mp3";
    Spit(name, "x");
    const ToolRunOutput out = Open(name);
    EXPECT_EQ(out.chips[0], "launched") << out.error;
    EXPECT_EQ(Launched(), "argc=1\n[" + name + "]\n");
    // Looks in the test process's own working directory; the next line looks in the tool's folder.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));

    ::setenv("PATH", "/nonexistent-folder", 1);
    // The file still exists and could be launched before, so the error has to be about the missing
    // launcher.
    EXPECT_EQ(Open(name).error, "Could not launch \"" + name + "\": No default application launcher (xdg-open) is "
                                "installed.");
}

// The folder part of the argument is taken as it stands, and only the last part is matched loosely
// against the names in that folder.
TEST_F(OpenTest, FuzzyNamesInTheNamedFolder) {
    fs::create_directories(m_root + "/Music");
    Spit(m_root + "/Music/Help (Live).mp3", "x");
    Spit(m_root + "/Music/Help!.mp3", "x");
    Spit(m_root + "/Music/Yesterday.mp3", "x");
    // Both Help files contain the word, so nothing is launched and the candidates are listed, the
    // closer "Help!.mp3" first.
    ToolRunOutput out = Open("Music/help");
    EXPECT_EQ(out.chips[0], "ambiguous");
    EXPECT_EQ(out.error, "Multiple files match \"Music/help\":\n\n  " + m_root + "/Music/Help!.mp3\n  " + m_root +
                             "/Music/Help (Live).mp3\n\nAsk the user which one to open, or call /open with a more "
                             "specific name.");
    // With one of the two gone the same word has a single match and is launched. The backslash in
    // the argument counts as a separator.
    fs::remove(m_root + "/Music/Help (Live).mp3");
    out = Open("Music\\help");
    EXPECT_EQ(out.output, "Opened " + m_root + "/Music/Help!.mp3 in the default application.\n") << out.error;
    Launched();
    // "play" and "song" are dropped, which leaves "yesterday" to match the file.
    out = Open("Music/play yesterday song");
    EXPECT_EQ(out.chips[0], "launched") << "stop words dropped";
    Launched();
    // A pasted listing line: Windows columns, and the Linux ones of pwsh.
    EXPECT_EQ(ExtractListingLineName("-a----         3/14/2025   9:05 AM           5123 Help.mp3"), "Help.mp3");
    EXPECT_EQ(ExtractListingLineName("-rw-r--r-- alice users 12/27/2026 00:44  5123 Help!.mp3"), "Help!.mp3");
    // A folder line has no size column, so it is not taken for a file line and comes back whole.
    EXPECT_EQ(ExtractListingLineName("d----   3/14/2025 9:05 AM   Music"), "d----   3/14/2025 9:05 AM   Music");
    // The size must be plain digits; the comma in "5,123" makes the whole line unrecognised.
    EXPECT_EQ(ExtractListingLineName("-a---- 3/14/2025 9:05 AM 5,123 Help.mp3"), "-a---- 3/14/2025 9:05 AM 5,123 Help.mp3");
}

TEST_F(OpenTest, ListingLinesAndTheirFolderPrefix) {
    // The mode column is optional, and a folder before the columns is joined to the name. With
    // several possible starts the last one wins: "/1/1/11 1:11 1 x/1/1/11 1:11 1 y/" keeps
    // "/1/1/11 1:11 1 x/" as the folder and "y/" as the name.
    const struct {
        const char* line;
        // For a line that is not recognised this repeats the input, for example a three-digit
        // month, a five-digit year or a name with a line break.
        const char* name;
    } cases[] = {
        {"-a----  3/14/2025  9:05 AM  5123 Help.mp3", "Help.mp3"},
        {"3/14/2025 9:05 AM 5123 Help.mp3", "Help.mp3"},
        {"3/14/25 9:05:07 pm 5123 My Song .mp3", "My Song .mp3"},
        {"3/14/2025 9:05AM 5123 a", "a"},
        {"-rw-r--r-- 1000 1000 12/27/2026 00:44 5123 x y", "x y"},
        {"-rw-r--r-- 12/27/2026 00:44 5123 n", "n"},
        {"C:\\Music\\ -a---- 3/14/2025 9:05 AM 5123 Help.mp3", "C:\\Music\\Help.mp3"},
        {"C:\\Music\\-a---- 3/14/2025 9:05 AM 5123 Help.mp3", "C:\\Music\\Help.mp3"},
        {"/home/u/Music/ 3/14/2025 9:05 AM 5123 Help.mp3", "/home/u/Music/Help.mp3"},
        {"/a/b/ 1/2/33 4:55 6 c/d", "/a/b/c/d"},
        {"/1/1/11 1:11 1 x/1/1/11 1:11 1 y/", "/1/1/11 1:11 1 x/y/"},
        // Not a listing line: returned as it came.
        {"3/14/2025 9:05 AM Music", "3/14/2025 9:05 AM Music"},
        {"3/14/2025 9:05 AM 5123", "3/14/2025 9:05 AM 5123"},
        {"123/14/2025 9:05 AM 5123 x", "123/14/2025 9:05 AM 5123 x"},
        {"3/14/20255 9:05 AM 5123 x", "3/14/20255 9:05 AM 5123 x"},
        {"3/14/2025 9:055 AM 5123 x", "3/14/2025 9:055 AM 5123 x"},
        {"3/14/2025 9:05 AMX 5123 x", "3/14/2025 9:05 AMX 5123 x"},
        {"-a-- 3/14/2025 9:05 AM 5123 x", "-a-- 3/14/2025 9:05 AM 5123 x"},
        {"3/14/2025 9:05 AM 5123 two\nlines", "3/14/2025 9:05 AM 5123 two\nlines"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractListingLineName(c.line), c.name) << c.line;
}

// The argument is the model's text: lengths that once overflowed the stack are answered.
TEST_F(OpenTest, VeryLongArguments) {
    // Far beyond the 255 bytes Linux allows for a file name, so no such file can exist.
    const std::string run(200000, 'a');
    EXPECT_EQ(ExtractListingLineName(run), run);
    EXPECT_EQ(ExtractListingLineName("/" + run), "/" + run);
    EXPECT_EQ(ExtractListingLineName("/" + std::string(200000, '/')), "/" + std::string(200000, '/'));
    // The 200,000 backslashes are the folder prefix. The columns and the space before them go, and
    // the name "x" is joined to the prefix.
    EXPECT_EQ(ExtractListingLineName("/" + std::string(200000, '\\') + " 1/1/11 1:11 1 x"),
              "/" + std::string(200000, '\\') + "x");
    EXPECT_EQ(ExtractListingLineName("3/14/2025 9:05 AM 5123 " + run), run);
    std::string separators;
    // 20,000 pieces of 16 characters give 320,000 characters with a possible start of columns in
    // each. Rescanning the rest from each start would take billions of steps.
    for (int i = 0; i < 20000; ++i)
        separators += "1/1/11 1:11 1 x/";
    // Every separator starts columns whose name would run into the line break.
    EXPECT_EQ(ExtractListingLineName("/" + separators + "\nz"), "/" + separators + "\nz");

    // The same long run as a bare word, behind a drive and as the name in a listing line. Each has
    // to end as "not found", although looking up such a name is an error and not a plain miss.
    for (const std::string& args : {run, "C:/" + run, "-a---- 3/14/2025 9:05 AM 5123 " + run}) {
        const ToolRunOutput out = Open(args);
        // Stops the test here, since the next line reads chips[0] and that needs at least one
        // entry.
        ASSERT_FALSE(out.chips.empty());
        // The error may quote the argument, so only its first 200 characters go into a failure
        // message.
        EXPECT_EQ(out.chips[0], "not found") << out.error.substr(0, 200);
    }
}

// The wildcards of a name search (the model's leaf words, or a Get-ChildItem -Filter).
TEST_F(OpenTest, WildcardNames) {
    // A pattern has to cover the whole name, without regard to case: "*.txt" does not match
    // "a.txt.bak". A "]" right after "[" is an ordinary member, an unclosed "[" stands for itself,
    // and a backslash makes the star literal. An empty pattern matches only an empty name.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*help*", "Help!.mp3", true},
        {"*help*mp3*", "The Help.MP3", true},
        {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[ab]*", "Beta", true},
        {"[!ab]*", "beta", false},
        {"[a-c]x", "Bx", true},
        {"[]x]", "]", true},
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"[ab", "[ab", true},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"**a**", "xa", true},
        {"*a*b*c*", "xxaxxbxxc", true},
        {"*a*b*c*", "cba", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatchesName(c.pattern, c.name), c.match) << c.pattern << " | " << c.name;
    // Many stars against a long run of what they look for: answered, not backtracked for ever.
    std::string stars = "*";
    // Builds "*x*x*" and so on, with 40 x's to place.
    for (int i = 0; i < 40; ++i)
        stars += "x*";
    // There is no y to find, so a matcher that tries each way of placing 40 x's among 250 would
    // not finish.
    EXPECT_FALSE(WildcardMatchesName(stars + "y*", std::string(250, 'x')));
    EXPECT_TRUE(WildcardMatchesName(stars, std::string(250, 'x')));
}

TEST_F(OpenTest, NameFunctions) {
    // Letters become lower case, and each run of other characters such as "! (" becomes one space,
    // with none left at the ends.
    EXPECT_EQ(NormalizeForFuzzyMatch("The_Beatles - Help! (1965).MP3"), "the beatles help 1965 mp3");
    // Each of these words is one that would be dropped, so all are kept rather than leaving an
    // empty query. The next line drops "play", "my" and "song" because "beatles" remains.
    EXPECT_EQ(SignificantQueryTokens("play the song"), (std::vector<std::string>{"play", "the", "song"}));
    EXPECT_EQ(SignificantQueryTokens("play my beatles song"), (std::vector<std::string>{"beatles"}));
    // The words must appear in this order with anything between them; without words the pattern
    // accepts each name.
    EXPECT_EQ(BuildNameWildcard("beatles help"), "*beatles*help*");
    EXPECT_EQ(BuildNameWildcard(""), "*");
    // The root itself is kept as the parent and does not turn into an empty string.
    EXPECT_EQ(ParentPathPart("/beatles help"), "/");
    // Quotes and the final slash go first, so the leaf is "c" and the parent "a/b".
    EXPECT_EQ(ParentPathPart("'a/b/c/'"), "a/b");
    EXPECT_EQ(LeafPathPart("a\\b\\c"), "c");
    EXPECT_TRUE(IsDriveRootPath(" / "));
    EXPECT_FALSE(IsDriveRootPath("/tmp"));
    const std::vector<std::string> names = {"Help (Live).mp3", "x/Help!.mp3", "nothing"};
    // The result holds positions in names, best first: "x/Help!.mp3" at 1 comes before "Help
    // (Live).mp3" at 0, and "nothing" is left out.
    EXPECT_EQ(RankFuzzyMatches("help", names), (std::vector<size_t>{1, 0}));
    // An empty query ranks nothing, whereas BuildNameWildcard turns an empty one into "*".
    EXPECT_TRUE(RankFuzzyMatches("", names).empty());
}

TEST_F(OpenTest, RecentListings) {
    const std::string a = m_root + "/listed";
    fs::create_directories(a);
    Spit(a + "/help.mp3", "x");
    // The working folder moves away from the listed one, so "help" cannot be found by path and
    // only a listing can lead to it.
    m_context.cwd = m_root + "/elsewhere";
    fs::create_directories(m_context.cwd);
    std::vector<ChatMessage> messages = {
        UserMessage(LsBlock("/ls " + a, "help.mp3              5 B  2025-01-01 10:00\n")),
        UserMessage(LsBlock("/ls " + m_root + "/gone", "")), // its folder does not exist
    };
    // Two blocks go in and one snapshot comes out, because the second names a folder that does not
    // exist.
    std::vector<ListingSnapshot> listings = CollectLatestListingEntries(messages, m_context.cwd);
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].folder, a);
    EXPECT_EQ(listings[0].names, std::vector<std::string>{"help.mp3"});
    ToolRunOutput out = Open("help", listings);
    EXPECT_EQ(out.output, "Opened " + a + "/help.mp3 in the default application.\n") << out.error;
    Launched();

    messages.push_back(UserMessage(LsBlock("/ls " + a, "help.mp3  5 B\n")));
    listings = CollectLatestListingEntries(messages, m_context.cwd);
    // Listings of one folder are not merged. The same file then counts twice, which makes "help"
    // ambiguous.
    ASSERT_EQ(listings.size(), 2u) << "the same folder twice";
    EXPECT_EQ(Open("help", listings).chips[0], "ambiguous");

    // The listing still names the file after it is deleted. Passing a single snapshot keeps the
    // match unique, so the outcome is a missing item and not an ambiguous name.
    fs::remove(a + "/help.mp3");
    out = Open("help", {listings[0]});
    EXPECT_EQ(out.error, "Resolved \"help\" to \"" + a + "/help.mp3\" but the item is no longer there.");
    out = Open("quarterly report", {listings[0]});
    EXPECT_EQ(out.chips[0], "not found");
    EXPECT_EQ(out.error.rfind("Could not resolve \"quarterly report\".\nDirect path resolution failed", 0), 0u);
    // The same words without a listing give a different text, one that asks for the folder to be
    // listed first.
    out = Open("quarterly report");
    EXPECT_EQ(out.error, "Could not resolve \"quarterly report\". It is not a direct path, and no recent file listing "
                         "is available to fuzzy-match against. List the folder first, then open a more specific "
                         "name.");
    EXPECT_TRUE(CollectLatestListingEntries({UserMessage("hello")}, m_context.cwd).empty());
}

TEST_F(OpenTest, ListingBlocksAndPowerShellCommands) {
    std::string path;
    std::vector<std::string> names;
    // A name ends where two or more spaces begin the next column. The slash after a folder is
    // dropped, and the truncation marker is not taken as a name.
    ASSERT_TRUE(ParseLsListingBlock(LsBlock("/ls", "src/                  \nnotes.txt    1 B  x\n[... truncated]\n"),
                                    path, names));
    // No folder in the command leaves the path empty rather than filling in the current one.
    EXPECT_EQ(path, "");
    EXPECT_EQ(names, (std::vector<std::string>{"src", "notes.txt"}));
    // "/lsx" merely begins with "/ls"; the command word has to match as a whole.
    EXPECT_FALSE(ParseLsListingBlock(LsBlock("/lsx foo", "a\n"), path, names));
    ASSERT_TRUE(ParseLsListingBlock(LsBlock("/ls  dir \t", "HINT: empty.  More\n(empty directory: /x)\n"), path, names));
    EXPECT_EQ(path, "dir");
    // Text lines in a block are treated like entries: the first is cut at its double space, and
    // the second has none and stays whole.
    EXPECT_EQ(names, (std::vector<std::string>{"HINT: empty.", "(empty directory: /x)"}));

    // Parsing ends at the pipe, accepts a quoted path and the "-Path:" form, and takes the first
    // free word as the path, so "later" is ignored. The value after -ErrorAction is not mistaken
    // for the path. "ls" is not recognised here.
    const struct {
        const char* command;
        bool recognised;
        const char* path;
        const char* filter;
        bool recurse;
    } cases[] = {
        {"Get-ChildItem -Path D:\\Media -Filter *.mp3 -Recurse | Select-Object Name", true, "D:\\Media", "*.mp3", true},
        {"gci 'My Music' -Filter help -Recurse", true, "My Music", "help", true},
        {"Get-ChildItem -Path:C:\\Data", true, "C:\\Data", "", false},
        {"gci -LiteralPath C:\\Data", true, "C:\\Data", "", false},
        {"dir C:\\Data later", true, "C:\\Data", "", false},
        {"Get-ChildItem -ErrorAction SilentlyContinue C:\\Data", true, "C:\\Data", "", false},
        {"ls C:\\Data", false, "", "", false},
        {"Get-Item C:\\Data", false, "", "", false},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that an unrecognised command can be checked for fields
        // still at their defaults.
        ChildItemCommand command;
        EXPECT_EQ(ParseChildItemCommand(c.command, command), c.recognised) << c.command;
        EXPECT_EQ(command.path, c.path) << c.command;
        EXPECT_EQ(command.filter, c.filter) << c.command;
        EXPECT_EQ(command.recurse, c.recurse) << c.command;
    }

    // A plain word is widened step by step, from the exact name to a match at the end to a match
    // anywhere. A filter that already has a wildcard is used as it is.
    EXPECT_EQ(BuildFilterVariants("report"), (std::vector<std::string>{"report", "*report", "*report*"}));
    EXPECT_EQ(BuildFilterVariants("*.mp3"), (std::vector<std::string>{"*.mp3"}));

    const std::string media = m_root + "/My Music";
    fs::create_directories(media + "/sub/help folder");
    Spit(media + "/top.mp3", "x");
    Spit(media + "/sub/Help.MP3", "x");
    // Points back into the same tree; if links were entered, Help.MP3 would be found a second time
    // under link/.
    fs::create_directory_symlink(media + "/sub", media + "/link");
    std::vector<std::string> found;
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(media, "*.mp3", found));
    EXPECT_EQ(found, (std::vector<std::string>{"top.mp3", "sub/Help.MP3"})) << "links never entered, no case";
    // A filter that contains a separator is refused, not matched against the relative path.
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(media, "sub/*.mp3", found));

    // Only the first message yields a snapshot. In the second the unquoted path ends at the space
    // in "My Music", and the folder named by what is left does not exist.
    const std::vector<ChatMessage> messages = {
        UserMessage("[tool: powershell]\n> gci '" + media + "' -Filter help -Recurse\n\n```\nx\n```\n"),
        UserMessage("[tool: powershell]\n> Get-ChildItem " + media + "x | Select Name\n"),
    };
    const std::vector<ListingSnapshot> listings = CollectLatestListingEntries(messages, m_root);
    ASSERT_EQ(listings.size(), 1u);
    std::vector<std::string> names2 = listings[0].names; // enumeration order
    // Capital letters sort before small ones, so "sub/Help.MP3" comes first in the expected order.
    std::sort(names2.begin(), names2.end());
    // The block's own output was just "x", so these names come from listing the folder anew.
    // "help" matches neither entry exactly nor at its end; only the widened "*help*" finds them.
    EXPECT_EQ(names2, (std::vector<std::string>{"sub/Help.MP3", "sub/help folder"}));
    // Both words have to match, which rules out "help folder" and leaves one file to launch.
    const ToolRunOutput out = Open("help mp3", listings);
    EXPECT_EQ(out.output, "Opened " + media + "/sub/Help.MP3 in the default application.\n") << out.error;
    Launched();
}

TEST_F(OpenTest, SecretFilesAreRefusedByNameAndThroughLinks) {
    // Each protected path is tried twice, by its own name and through a link in the working folder
    // whose name differs from the real one.
    for (const std::string& secret : ProtectedSecretFilePaths()) {
        Spit(secret, "SECRET-BYTES");
        const std::string link = m_root + "/link-" + fs::path(secret).filename().string();
        fs::create_symlink(secret, link);
        for (const std::string& target : {secret, link}) {
            const ToolRunOutput out = Open(target);
            EXPECT_EQ(out.chips[0], "blocked") << target;
            // A refusal has to keep the content out of the output as well as out of the error
            // text.
            EXPECT_EQ(out.output.find("SECRET-BYTES"), std::string::npos) << target;
            EXPECT_EQ(out.error.find("SECRET-BYTES"), std::string::npos) << target;
        }
    }
    EXPECT_FALSE(fs::exists(m_record));
}

} // namespace
