// Conversation ids, file names and working folders.
//
// A conversation has its file in <data folder>/conversations and a dated working folder
// under <user root>/Chats. The id is recoverable from both names, which is what lets the
// process-wide folder index be rebuilt from the disk in each process.
//
// Every function may be called from any thread: the folder index has its own mutex and no
// operation holding it calls into another lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// <data folder>/conversations, created when missing (failures show up at the file write).
std::string GetConversationsDir();
// A conversation file path that does not exist yet: chat_<8 hex>.json.
std::string NewConversationFilePath();
// File name without folder and extension; "chat_unsaved" when that is empty.
std::string ConversationKeyFromPath(const std::string& path);
// 32-bit FNV-1a of the ASCII-lower-cased key, as 8 lower-case hex digits.
std::string ShortHashId(const std::string& key);
// The 8-hex or UUID id after "chat_", lower-cased; otherwise ShortHashId of the whole key.
std::string ConversationIdFromKey(const std::string& key);
// The name begins with YYYY-MM-DD_ (digits not range-checked).
bool IsDatedFolderName(const std::string& name);
// The id a working folder's name carries (dated or chat_<id>), or "".
std::string ConversationIdFromFolderName(const std::string& name);
// 0 to 40 characters of a-z, 0-9 and single inner '-'; Latin-1 accents folded.
std::string SlugifyTitle(const std::string& title);
// <date>_<slug>_<id>, or <date>_<id> when the title gives no slug.
std::string BuildConversationFolderName(const std::string& date, const std::string& title,
                                        const std::string& id);
// Today's local date, "%Y-%m-%d".
std::string TodayDateStamp();
// <user root>/Chats, created when missing.
std::string GetChatsRoot();

// The working folder the conversation uses or will use; reserves <today>_<id> for a
// conversation that has none, without creating it.
std::string ResolveConversationFolder(const std::string& conversationPath);
// Makes sure the conversation's working folder exists; a new one is named from title.
bool EnsureConversationFolder(const std::string& conversationPath, const std::string& title);
// Drops the conversation from the index; the folder on disk stays.
void ForgetConversationFolder(const std::string& conversationPath);
// A tool working folder inside <user root>/Workflows/chat_<id> mapped onto the folder the
// conversation has now; anything else unchanged.
std::string RemapLegacyToolCwd(const std::string& toolCwd);

struct ChatFolderMigrationResult {
    int moved = 0;
    int skipped = 0; // target folder already there
    int failed = 0;
    std::vector<std::string> notMigrated; // source paths of the failed moves, in order
};

// Moves <user root>/Workflows/chat_<id> folders to their dated names under Chats, never
// overwriting. Run once at start-up, before any window exists.
ChatFolderMigrationResult MigrateLegacyChatFolders();

// Key for comparing paths a user or a model wrote: '\' read as '/'. Case is kept, since
// file names are case-sensitive here.
std::string PathCompareKey(const std::string& path);

// (total bytes inside "data:image..." string values written right after a ':', count).
std::pair<uint64_t, uint64_t> FindDataImageQuotes(const std::string& jsonText);
