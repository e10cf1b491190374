// The window-free half of renaming, pinning, archiving and deleting conversation files:
// edits of closed files through a temporary history, the folders a delete removes, and
// the texts the window shows. GUI thread (they touch the conversation folder index).
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}

enum class ConversationFlag { Pinned, Archived };

enum class FlagEditOutcome {
    Unchanged, // the flag already had the wanted value: counts nowhere
    Updated,
    Skipped, // held by another window, unreadable, or not written
};

// Sets the flag of a conversation no window has open: loaded, edited, written back with
// its own model list and without stamping updated_at.
FlagEditOutcome SetConversationFlagOnDisk(const std::string& path, ConversationFlag flag, bool value);
// The stored title of a closed conversation; false when it cannot be loaded.
bool ReadConversationTitle(const std::string& path, std::string& title);
// Writes a new title into a closed conversation; false when it cannot be loaded or written.
bool WriteConversationTitle(const std::string& path, const std::string& title);
// The entered title trimmed at both ends and cut to 160 UTF-16 units (never inside a
// character); empty when nothing is left.
std::string NormalizeRenameTitle(const wxString& entered);

struct FlagEditCounts {
    int updated = 0;
    int skipped = 0;
};

// Applies the flag to every path in order. editOpen changes the window's open
// conversation (path equal to openPath) and returns its outcome; heldElsewhere tells a
// path another window has open. Empty paths are ignored.
FlagEditCounts ApplyConversationFlag(const std::vector<std::string>& paths, const std::string& openPath,
                                     const std::function<bool(const std::string&)>& heldElsewhere,
                                     const std::function<FlagEditOutcome()>& editOpen, ConversationFlag flag,
                                     bool value);
// The warning after a pin or archive that skipped some; empty when nothing was skipped.
std::string FlagEditSummaryText(const FlagEditCounts& counts);
// "Pin Conversations", "Unpin Conversations", "Archive Conversations" or "Restore Conversations".
std::string FlagEditCaption(ConversationFlag flag, bool value);

// What a delete removes besides the file, computed before the file goes.
struct ConversationRemovalRecord {
    std::string path;
    std::string attachmentsFolder; // empty: nothing to remove
    std::string filesFolder;
    std::string chatFolder;
};

ConversationRemovalRecord MakeRemovalRecord(const std::string& path);
// Removes the record's folders that exist. Only a real folder (not a link) that is a strict
// child of its root (attachments, files or Chats) is removed; failures are logged.
void RemoveConversationFolders(const ConversationRemovalRecord& record, Poco::Logger* logger);

std::string DeleteConfirmationText(size_t targets);
std::string DeleteSkippedText(size_t skipped);
std::string DeleteOpenedMeanwhileText(size_t dropped);
std::string DeleteFailedText(size_t failed, size_t targets);

// The Save As proposal: the derived title with / \ : ? * " < > | replaced by "_", + ".json".
std::string SaveAsFileName(const std::string& derivedTitle);
