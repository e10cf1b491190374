// Showing a saved conversation again: tool-result texts parsed back into tool cards, the
// replay of the stored messages as a list of transcript items, and the window title.
// Pure apart from file-existence tests; GUI thread by their callers.
#pragma once

#include "conversation/presented_file.h"
#include "conversation/tool_block.h"

#include <cstddef>
#include <string>
#include <vector>

class ChatHistory;
namespace Poco {
class Logger;
}

// The text begins with "Goal continuation instruction:" (bytes as they are).
bool IsGoalContinuationText(const std::string& text);
// Card title and icon of a tool: the registry's (the name compared trimmed and lower-cased);
// for a name it does not know, the name with its first letter upper-cased and a tool glyph.
std::string ToolDisplayName(const std::string& toolName);
std::string ToolIconForName(const std::string& toolName);
// The chips of a "[status: a, b]" line (a quoted chip keeps its commas); empty for any
// other line.
std::vector<std::string> ParseStatusChips(const std::string& line);
// One "[artifacts]" JSON line; false when it is not a usable file record.
bool ParseArtifactCard(const std::string& line, PresentedFile& file);
// The tool card a stored tool-result text showed; false (block untouched) for other texts.
bool ParseToolResultText(const std::string& text, ToolBlock& block);

// One thing the replay appends to the transcript.
struct ReplayItem {
    enum class Kind { ToolCard, User, Assistant, Images, System };
    Kind kind = Kind::System;
    std::string text;   // bubble text; the assistant reply (may be empty)
    std::string target; // user: the model addressed
    std::string label;  // assistant: the model's display name
    std::vector<std::string> images;
    ToolBlock tool;
};

struct ReplayContext {
    std::string chatFolder;          // the conversation's working folder
    std::string conversationsFolder; // where older attachments were kept
    std::string savedModelText;      // the switcher's saved model (may be empty)
    std::string modelSetting;        // the Model setting
    Poco::Logger* logger = nullptr;
};

// The transcript items of every stored message, in order. Malformed and unknown messages
// are skipped with a warning. A stored image is shown only when its relative path stays
// inside the chat folder (or, for attachments, the conversations folder).
std::vector<ReplayItem> BuildReplayItems(const ChatHistory& history, const ReplayContext& context);
// The same for the messages [first, end) only.
std::vector<ReplayItem> BuildReplayItems(const ChatHistory& history, const ReplayContext& context, size_t first,
                                         size_t end);

// "Coralwing", "<title> - Coralwing", with "[<project>] " before it for an attached project.
std::string ConversationWindowTitle(const ChatHistory& history);
// text cut to at most keepBytes plus "..." when it is longer than limitBytes; never inside
// a character.
std::string CutTitleText(const std::string& text, size_t limitBytes, size_t keepBytes);
