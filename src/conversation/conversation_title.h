// Titles derived from the first user text that says something. Pure text functions; the
// ChatHistory members that use them are declared in chat_history.h.
#pragma once

#include "conversation/chat_history.h"

#include <string>
#include <vector>

extern const char* const kUntitledConversation; // "Untitled conversation"

std::string TitleFromUserText(const std::string& text);
std::string AttachmentTitle(const ChatMessage& message);
// "File: a" / "Files: a, b" ("Image: " / "Images: " when allImages), capped; empty for no names.
std::string AttachmentNamesTitle(const std::vector<std::string>& names, bool allImages);
// Collapses white space and cuts to 64 bytes on a UTF-8 boundary ("..." marks a cut).
std::string CapTitleLength(std::string text);
std::string StripSessionContextPrefix(const std::string& text);
std::string StripZipArchiveBlocks(const std::string& text);
std::string CollapseWhitespace(const std::string& text);
std::string StripOuterQuotes(const std::string& text);
std::string StripGreetingPrefix(const std::string& text);
std::string FindYouTubeVideoId(const std::string& text);
std::string ExtractYouTubeId(const std::string& text, size_t position);
std::string YouTubeTitle(const std::string& text, const std::string& id);
std::string TrimAsciiSpaces(std::string text);
