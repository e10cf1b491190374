// The open tool: hands a file or folder to the desktop's default application (xdg-open), the
// way a user would double-click it. Folders, images, audio, video, PDFs, macro-free office
// documents and archives are launched; HTML goes to the browser; text and code are read into
// the chat instead; anything that can run code, and the application's own secret files, are
// refused. A file about to be launched is judged by its first bytes as well as its name (a
// desktop entry, a "#!" script or a program named like a picture is refused, a page named so
// is a page), and anything that is no regular file (a FIFO, a socket, a device) is refused. A loose name is
// matched against the folder the text names, then against the conversation's most recent listings. Runs on
// the GUI thread (the tool is neither async nor a worker tool); keeps no state.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/files/recent_listings.h"

#include <string>
#include <vector>

constexpr size_t kFuzzyMatchLimit = 5;

// listings: newest first.
ToolRunOutput RunOpenTool(const std::string& args, const ToolContext& context,
                          const std::vector<ListingSnapshot>& listings);

// The conversation's recent listings as open consults them (none without a conversation).
std::vector<ListingSnapshot> OpenToolListings(const ToolContext& context);
// The item open would act on for the call's argument text (lane paths mapped, the listings
// consulted), or "" when it resolves to none or to several.
std::string OpenToolTarget(const std::string& args, const ToolContext& context);
// Whether open hands the file to the web browser, where the page's scripts run.
bool OpensInWebBrowser(const std::string& path);

// Up to five positions into candidates, best (shortest key) first.
std::vector<size_t> RankFuzzyMatches(const std::string& query, const std::vector<std::string>& candidates);
// "" on success (the launcher started), else the sentence saying why not.
std::string LaunchWithShell(const std::string& path);

// Name helpers.
std::string NormalizeForFuzzyMatch(const std::string& text);
std::vector<std::string> SignificantQueryTokens(const std::string& text);
std::string ParentPathPart(const std::string& text);
std::string LeafPathPart(const std::string& text);
bool IsDriveRootPath(const std::string& text);
std::string BuildNameWildcard(const std::string& text);
// The name a pasted PowerShell Get-ChildItem line stands for (Windows columns, or the Linux
// ones with UnixMode, User and Group); the text itself when it is no such line.
std::string ExtractListingLineName(const std::string& text);
