// The folders a conversation listed most recently (stored results of the ls tool and of
// PowerShell Get-ChildItem, gci or dir commands) with their entry names, for the open tool's
// fuzzy names; and the two folder enumerations the open tool uses. CollectLatestListingEntries
// runs on the GUI thread (it reads the conversation); the rest on any thread.
#pragma once

#include "conversation/chat_history.h"

#include <string>
#include <vector>

struct ListingSnapshot {
    std::string folder;              // absolute; existed as a folder when the snapshot was taken
    std::vector<std::string> names;  // listing order; below folder with "/" for recursive listings
};

struct ChildItemCommand {
    std::string path;   // "" when none was given
    std::string filter; // "" when none was given
    bool recurse = false;
};

constexpr size_t kRecentListingCount = 3;
constexpr size_t kRecursiveSearchNameCap = 500;
constexpr size_t kRecursiveSearchVisitCap = 20000;
constexpr int kRecursiveSearchDepthCap = 64;

// Newest first, at most three usable listings.
std::vector<ListingSnapshot> CollectLatestListingEntries(const std::vector<ChatMessage>& messages,
                                                         const std::string& workingFolder);

// An ls result block: false when content is none; path "" stands for the working folder.
bool ParseLsListingBlock(const std::string& content, std::string& path, std::vector<std::string>& names);
// A PowerShell result block whose command is a Get-ChildItem, gci or dir call.
bool ParsePowerShellListingBlock(const std::string& content, ChildItemCommand& command);
bool ParseChildItemCommand(const std::string& command, ChildItemCommand& out);

// The name matches the wildcard pattern ("*", "?", "[...]" sets, "\\" escapes), ASCII
// letters of either case alike. Time linear in the pattern for each name byte, whatever the
// pattern (the model writes it).
bool WildcardMatchesName(const std::string& pattern, const std::string& name);

// The plain entry names of one folder (hidden ones included, "." and ".." left out), in
// enumeration order; false when it is no folder or cannot be listed.
bool EnumerateDirectoryEntryNames(const std::string& folder, std::vector<std::string>& out);
// Names below dir matching the wildcard filter (case-insensitive, as the Windows file system
// matches), a folder's matches before its subfolders' contents, at most 500 names, 20000
// visited folders and 64 levels; links are never entered, nor /proc, /sys or /dev. False for
// a missing dir or an empty filter or one holding a separator.
bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& dir, const std::string& filter,
                                                   std::vector<std::string>& out);
// "report" gives report, *report and *report*; "*.mp3" only itself.
std::vector<std::string> BuildFilterVariants(const std::string& filter);
