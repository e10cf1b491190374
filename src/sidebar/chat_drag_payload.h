// The bytes a dragged set of conversation rows carries, and which dropped paths the list
// acts on. Pure functions except DroppableConversationPaths, which looks at the disk; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The drag format's id: a GTK target name, so a drop may come from any program.
inline constexpr const char* kChatPathsFormatId = "application/x-coralwing-chats";

// The UTF-8 paths joined by single line feeds, nothing after the last one.
std::string BuildChatPathsPayload(const std::vector<std::string>& paths);
// The non-empty pieces between line feeds, in order (a CR before a line feed stays in its piece).
std::vector<std::string> ParseChatPathsPayload(const char* data, size_t size);
// A payload is outside input: only regular "*.json" files (not links) directly inside
// folder are kept, in order; every other path is dropped.
std::vector<std::string> DroppableConversationPaths(const std::vector<std::string>& paths,
                                                    const std::string& folder);
