/*
 * Edits and deletes conversation files that are named by path, and builds the messages that go
 * with it. An edit loads the whole file into a temporary ChatHistory, changes one member and saves
 * it with the model list that came from the same load. A delete runs in two steps:
 * MakeRemovalRecord works out the folders, then RemoveConversationFolders takes that record and
 * passes each folder through the same containment check before removing it. Nothing is kept
 * between calls, so the caller carries the record from one step to the other.
 */
#include "sidebar/conversation_file_ops.h"

#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Returns a reference into h, so the caller compares and assigns through the same name; it must
// not outlive h.
bool& FlagOf(ChatHistory& h, ConversationFlag flag) {
    return flag == ConversationFlag::Pinned ? h.m_pinned : h.m_archived;
}

// one and many bring their own leading space. Zero takes the plural: 0 gives "0 conversations...",
// 1 gives "1 conversation...".
std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// The folder's real path, or empty when it does not resolve.
std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result by malloc, so it has to be released by
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// folder is a real directory (not a link) directly or deeper under root, never root itself.
bool IsRemovableChild(const std::string& folder, const std::string& root) {
    if (folder.empty() || root.empty())
        return false;
    // lstat looks at the link itself, so a link to a directory fails S_ISDIR here; stat would
    // follow it and let it through.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::string realFolder = RealPath(folder);
    const std::string realRoot = RealPath(root);
    if (realFolder.empty() || realRoot.empty() || realFolder == realRoot)
        return false;
    // The added "/" makes the match end at a path component: with root /c/files, /c/files/a passes
    // while /c/files2/a does not. Both paths are resolved first, so ".." or links in the parents
    // cannot fake the prefix.
    return realFolder.compare(0, realRoot.size() + 1, realRoot + "/") == 0;
}

void RemoveTree(const std::string& folder, const std::string& root, const char* failureText,
                Poco::Logger* logger) {
    if (folder.empty())
        return;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and reaches the
    // check below, where it is logged instead of silently passed over.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
        return;
    if (!IsRemovableChild(folder, root)) {
        LogWarning(logger, failureText + folder);
        return;
    }
    // remove_all removes links inside the tree, never what they point to.
    std::filesystem::remove_all(folder, ec);
    if (ec)
        LogWarning(logger, failureText + folder);
}

} // namespace

// When the flag already has the value, the function returns before saving, so the file and its
// modification time stay as they are.
FlagEditOutcome SetConversationFlagOnDisk(const std::string& path, ConversationFlag flag, bool value) {
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(path, models))
        return FlagEditOutcome::Skipped;
    bool& current = FlagOf(history, flag);
    if (current == value)
        return FlagEditOutcome::Unchanged;
    current = value;
    history.MarkDirty(false);
    return history.SaveToFile(path, models, false) ? FlagEditOutcome::Updated : FlagEditOutcome::Skipped;
}

bool ReadConversationTitle(const std::string& path, std::string& title) {
    // Cleared before loading, so after a failure the caller holds an empty title and not its
    // earlier text.
    title.clear();
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(path, models))
        return false;
    title = history.m_title;
    return true;
}

// Unlike the flag edit this does not compare first: an identical title is still written back.
bool WriteConversationTitle(const std::string& path, const std::string& title) {
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(path, models))
        return false;
    history.m_title = title;
    history.MarkDirty(false);
    return history.SaveToFile(path, models, false);
}

std::string NormalizeRenameTitle(const wxString& entered) {
    wxString text = entered;
    text.Trim(true).Trim(false);
    size_t units = 0, keep = 0;
    // units counts UTF-16 units while keep counts the characters to retain. After 159 plain
    // letters, a character above 0xFFFF would make 161, so the loop stops with keep at 159; 80
    // such characters fill the limit exactly.
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it, ++keep) {
        size_t width = static_cast<wxUint32>(static_cast<wxUniChar>(*it).GetValue()) > 0xFFFF ? 2 : 1;
        if (units + width > 160)
            break;
        units += width;
    }
    return WxStringToUtf8(text.Left(keep));
}

FlagEditCounts ApplyConversationFlag(const std::vector<std::string>& paths, const std::string& openPath,
                                     const std::function<bool(const std::string&)>& heldElsewhere,
                                     const std::function<FlagEditOutcome()>& editOpen, ConversationFlag flag,
                                     bool value) {
    FlagEditCounts counts;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        FlagEditOutcome outcome;
        // The open conversation is tested first, so its change goes through editOpen and its file
        // is not edited here behind the window's own copy. Without an editOpen it counts as
        // skipped.
        if (!openPath.empty() && path == openPath)
            outcome = editOpen ? editOpen() : FlagEditOutcome::Skipped;
        else if (heldElsewhere && heldElsewhere(path))
            outcome = FlagEditOutcome::Skipped;
        else
            outcome = SetConversationFlagOnDisk(path, flag, value);
        if (outcome == FlagEditOutcome::Updated)
            ++counts.updated;
        if (outcome == FlagEditOutcome::Skipped)
            ++counts.skipped;
    }
    return counts;
}

std::string FlagEditSummaryText(const FlagEditCounts& counts) {
    if (counts.skipped <= 0)
        return "";
    // With 2 updated and 1 skipped the text reads "2 conversations were updated. 1 conversation
    // was skipped because...".
    std::string first = counts.updated > 0 ? Plural(counts.updated, " conversation was updated. ",
                                                    " conversations were updated. ")
                                           : "No conversations were changed. ";
    return first + Plural(counts.skipped,
                          " conversation was skipped because it is open elsewhere or unreadable.",
                          " conversations were skipped because they are open elsewhere or unreadable.");
}

std::string FlagEditCaption(ConversationFlag flag, bool value) {
    if (flag == ConversationFlag::Pinned)
        return value ? "Pin Conversations" : "Unpin Conversations";
    return value ? "Archive Conversations" : "Restore Conversations";
}

ConversationRemovalRecord MakeRemovalRecord(const std::string& path) {
    ConversationRemovalRecord record;
    record.path = path;
    std::string stem = std::filesystem::path(path).filename().string();
    // Only the last extension goes: "a.b.json" gives the stem "a.b".
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos)
        stem.resize(dot); // ".json" leaves nothing
    // An empty stem would name the attachments or files root itself.
    if (!stem.empty() && stem != "." && stem != "..") {
        record.attachmentsFolder = GetConversationsDir() + "/attachments/" + stem;
        record.filesFolder = GetConversationsDir() + "/files/" + stem;
    }
    record.chatFolder = ResolveConversationFolder(path);
    return record;
}

// Deletes folders only, not the file at record.path. A folder that cannot be removed does not stop
// the others, and the closing log line is written either way.
void RemoveConversationFolders(const ConversationRemovalRecord& record, Poco::Logger* logger) {
    const std::string conversations = GetConversationsDir();
    RemoveTree(record.attachmentsFolder, conversations + "/attachments",
               "Could not fully remove attachment dir: ", logger);
    RemoveTree(record.filesFolder, conversations + "/files",
               "Could not fully remove generated files dir: ", logger);
    RemoveTree(record.chatFolder, GetChatsRoot(), "Could not fully remove chat folder: ", logger);
    LogInfo(logger, "Deleted conversation: " + record.path);
}

std::string DeleteConfirmationText(size_t targets) {
    if (targets == 1)
        return "Delete this conversation? This cannot be undone.\n\n"
               "Any files in this conversation's chat folder will also be deleted.";
    return "Delete " + std::to_string(targets) +
           " conversations? This cannot be undone.\n\n"
           "Any files in those conversations' chat folders will also be deleted.";
}

std::string DeleteSkippedText(size_t skipped) {
    return Plural(skipped, " conversation was skipped because it is open in another window.",
                  " conversations were skipped because they are open in another window.");
}

std::string DeleteOpenedMeanwhileText(size_t dropped) {
    return Plural(dropped,
                  " conversation was not deleted because it was opened in another window while the "
                  "confirmation was showing.",
                  " conversations were not deleted because they were opened in another window while the "
                  "confirmation was showing.");
}

std::string DeleteFailedText(size_t failed, size_t targets) {
    return "Failed to delete " + std::to_string(failed) + " of " + std::to_string(targets) + " files.";
}

// Works byte by byte, which is fine for UTF-8 because the bytes of a multi-byte character never
// equal these ASCII signs. "a/b: c" becomes "a_b_ c.json"; an empty title gives just ".json".
std::string SaveAsFileName(const std::string& derivedTitle) {
    std::string name = derivedTitle;
    for (char& c : name) {
        switch (c) {
        case '/':
        case '\\':
        case ':':
        case '?':
        case '*':
        case '"':
        case '<':
        case '>':
        case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return name + ".json";
}
