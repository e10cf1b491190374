/*
 * Turns a conversation's file path into a key, the key into an id, and the id into a working
 * folder. A mutex-guarded index, filled by reading ids out of folder names on disk, remembers
 * which folder belongs to which id. Resolving can reserve a path before the folder exists;
 * ensuring settles on a final path and creates it. The start-up migration renames older folders
 * using the title and date it can recover, then empties the index so that the next lookup scans
 * the disk again.
 */
#include "conversation/conversation_ids.h"

#include "app/app_folders.h"
#include "app/atomic_file.h"
#include "app/text_utils.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <wx/filename.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace {

// A title sidecar's first line is a title: anything longer is not read.
constexpr uint64_t kMaxTitleLineBytes = 64u << 10;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts 8 hex digits or the 36-character UUID layout with dashes at positions 8, 13, 18 and 23.
// Either letter case passes, so callers lower-case the result before using it as an index key.
bool IsIdForm(const std::string& text) {
    if (text.size() == 8) return std::all_of(text.begin(), text.end(), IsHex);
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
    }
    return true;
}

bool StartsWithChatPrefix(const std::string& text) {
    return StartsWithAsciiNoCase(text, "chat_");
}

// localtime_r fills a caller-owned tm, so concurrent calls share no static buffer. The stamp takes
// 10 characters plus the terminator.
std::string LocalDateStamp(std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

std::string WorkflowsRoot() { return JoinPath(GetUserRoot(), "Workflows"); }

// Direct, non-hidden subfolders in name order, so "the first one listed" is the same on
// every machine.
std::vector<std::string> ListSubfolders(const std::string& parent) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable parent from throwing; an error ends
    // the loop and the names gathered so far are returned.
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate error code, so one entry whose type cannot be read is passed over without
        // ending the whole listing.
        std::error_code typeError;
        if (it->is_directory(typeError)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// provisional marks a path that was handed out but whose folder was not created at that point. A
// scan may replace such an entry, and EnsureConversationFolder may still give it a name with a
// slug.
struct ConversationFolderEntry {
    std::string folder;
    bool provisional = false;
};

// Maps a conversation id to its folder. The mutex guards the other fields; scanned says whether
// the disk was read since the entries were last cleared.
struct ConversationFolderIndex {
    std::mutex mutex;
    std::unordered_map<std::string, ConversationFolderEntry> entries;
    bool scanned = false;
    std::string userRoot; // the root the entries belong to
};

ConversationFolderIndex& Index() {
    static ConversationFolderIndex index;
    return index;
}

// Index mutex held.
void ScanChatFolders(ConversationFolderIndex& index, const std::string& parent) {
    if (!cw_platform::IsFolder(parent)) return;
    for (const std::string& name : ListSubfolders(parent)) {
        const std::string id = ConversationIdFromFolderName(name);
        if (id.empty()) continue;
        auto it = index.entries.find(id);
        // The first real folder found for an id stays, so later scans do not move a conversation
        // to another folder. A mere reservation gives way to a folder that exists on disk.
        if (it == index.entries.end() || it->second.provisional)
            index.entries[id] = {JoinPath(parent, name), false};
    }
}

// Index mutex held. Chats first, so it wins over the older Workflows layout.
void ScanAllChatFolders(ConversationFolderIndex& index) {
    ScanChatFolders(index, GetChatsRoot());
    ScanChatFolders(index, WorkflowsRoot());
    index.scanned = true;
}

// Index mutex held; the entry pointer is valid only while it is.
ConversationFolderEntry* LookupConversationFolder(ConversationFolderIndex& index,
                                                  const std::string& key, const std::string& id) {
    // Entries of another user root (HOME changed, as between tests) mean nothing here.
    const std::string root = GetUserRoot();
    if (root != index.userRoot) {
        index.entries.clear();
        index.scanned = false;
        index.userRoot = root;
    }
    if (!index.scanned) ScanAllChatFolders(index);
    auto it = index.entries.find(id);
    if (it != index.entries.end()) return &it->second;
    // A folder named by a key that carries no id, such as "notes", is passed over by the scans. It
    // is looked for by its exact name instead and stored under the id hashed from that key.
    if (ConversationIdFromFolderName(key).empty()) {
        const std::string legacy = JoinPath(WorkflowsRoot(), key);
        if (cw_platform::IsFolder(legacy)) {
            ConversationFolderEntry& entry = index.entries[id];
            entry = {legacy, false};
            return &entry;
        }
    }
    ScanAllChatFolders(index); // a folder may have appeared since the last scan
    it = index.entries.find(id);
    return it == index.entries.end() ? nullptr : &it->second;
}

// Returns the text before the first line feed without its trailing carriage returns, or an empty
// string when the read fails.
std::string ReadFirstLine(const std::string& path) {
    std::string line;
    if (!cw_platform::ReadRegularFileHead(path, kMaxTitleLineBytes, line)) return {};
    const size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// Title and date fall back separately: the title from the conversation file, then from the
// sidecar; the date from created_at, then the folder's birth time, then today. The date therefore
// ends up filled in, while the title may stay empty.
void ReadLegacyFolderMeta(const std::string& folder, const std::string& key, std::string& title,
                          std::string& date) {
    title.clear();
    date.clear();
    const std::string file = JoinPath(GetConversationsDir(), key + ".json");
    if (cw_platform::PathExists(file)) {
        try {
            std::string text;
            if (!ReadWholeFile(wxString::FromUTF8(file), text)) throw std::runtime_error("unreadable");
            Poco::JSON::Parser parser;
            const Poco::Dynamic::Var parsed = parser.parse(text);
            if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
                const auto object = parsed.extract<Poco::JSON::Object::Ptr>();
                if (object->has("title") && !object->isNull("title"))
                    title = object->get("title").convert<std::string>();
                if (object->has("created_at") && !object->isNull("created_at")) {
                    const std::string created = object->get("created_at").convert<std::string>();
                    // The added "_" lets the folder-name test check the date's shape:
                    // "2024-03-05T10:00:00Z" gives "2024-03-05_", which passes, so the date
                    // becomes "2024-03-05".
                    if (created.size() >= 10 && IsDatedFolderName(created.substr(0, 10) + "_"))
                        date = created.substr(0, 10);
                }
            }
        } catch (...) {
            // An unreadable conversation file only costs the folder its slug and date.
        }
    }
    if (title.empty()) title = ReadFirstLine(JoinPath(folder, "_title.txt"));
    if (date.empty()) {
        std::time_t born = 0;
        date = cw_platform::FolderBirthTime(folder, born) ? LocalDateStamp(born) : TodayDateStamp();
    }
}

// ASCII-folded letter for the UTF-8 pair C3 xx (U+00C0..U+00FF); '-' for × and ÷.
char FoldLatin1(unsigned char second) {
    static const char kFold[64 + 1] =
        "AAAAAAACEEEEIIII" // C0-CF
        "DNOOOOO-OUUUUYTs" // D0-DF
        "aaaaaaaceeeeiiii" // E0-EF
        "dnooooo-ouuuuyty"; // F0-FF
    // second must lie in 0x80 to 0xBF, which gives an index of 0 to 63; the caller checks this
    // range first.
    return kFold[second - 0x80];
}

} // namespace

std::string GetConversationsDir() {
    const std::string dir = GetDataDir() + "/conversations";
    CreateAppFolder(dir);
    return dir;
}

std::string NewConversationFilePath() {
    const std::string dir = GetConversationsDir();
    Poco::UUIDGenerator& generator = Poco::UUIDGenerator::defaultGenerator();
    // Ten tries with a short id, then a full UUID that is not checked against the disk. Both forms
    // satisfy IsIdForm, so the id can be read back from the name. Nothing is created here, so the
    // name is not reserved.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string path =
            JoinPath(dir, "chat_" + ToLowerAscii(generator.createRandom().toString()).substr(0, 8) + ".json");
        if (!cw_platform::PathExists(path)) return path;
    }
    return JoinPath(dir, "chat_" + ToLowerAscii(generator.createRandom().toString()) + ".json");
}

std::string ConversationKeyFromPath(const std::string& path) {
    const std::string name = WxStringToUtf8(wxFileName(wxString::FromUTF8(path)).GetName());
    return name.empty() ? std::string("chat_unsaved") : name;
}

std::string ShortHashId(const std::string& key) {
    uint32_t hash = 2166136261u;
    for (char c : key) {
        // Folding case before hashing gives keys that differ only in ASCII case the same id.
        hash ^= static_cast<unsigned char>(ToLowerAscii(c));
        hash *= 16777619u;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out(8, '0');
    // Fills the digits from the right, lowest four bits first, so leading zeros are kept and the
    // result has 8 characters, which IsIdForm accepts.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<size_t>(i)] = kHex[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

std::string ConversationIdFromKey(const std::string& key) {
    if (StartsWithChatPrefix(key)) {
        // 5 is the length of "chat_". "chat_1A2B3C4D" gives "1a2b3c4d", while "chat_unsaved" fails
        // the form test and the whole key is hashed.
        const std::string rest = key.substr(5);
        if (IsIdForm(rest)) return ToLowerAscii(rest);
    }
    return ShortHashId(key);
}

bool IsDatedFolderName(const std::string& name) {
    if (name.size() < 11) return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(name[i])) return false;
    return name[4] == '-' && name[7] == '-' && name[10] == '_';
}

std::string ConversationIdFromFolderName(const std::string& name) {
    if (IsDatedFolderName(name)) {
        // A slug contains no '_', so the last one stands right before the id:
        // "2024-03-05_cafe-notes_1a2b3c4d" gives "1a2b3c4d". A dated folder with any other ending
        // yields no id and is left out of the index.
        const std::string tail = name.substr(name.rfind('_') + 1);
        return IsIdForm(tail) ? ToLowerAscii(tail) : std::string();
    }
    if (StartsWithChatPrefix(name) && name.size() > 5) return ToLowerAscii(name.substr(5));
    return {};
}

std::string SlugifyTitle(const std::string& title) {
    // The placeholder title counts as no title, so the folder name is just date and id.
    if (ToLowerAscii(title) == "untitled conversation") return {};
    std::string folded;
    folded.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        // Folds two-byte letters before the ASCII filter below. Other non-ASCII bytes pass through
        // and act as separators there, so a title entirely in Cyrillic gives an empty slug.
        if (byte == 0xC3 && i + 1 < title.size()) {
            const auto next = static_cast<unsigned char>(title[i + 1]);
            if (next >= 0x80 && next <= 0xBF) {
                folded += FoldLatin1(next);
                ++i;
                continue;
            }
        }
        folded += title[i];
    }
    std::string slug;
    // A dash is written only when another letter or digit follows, so runs collapse and neither
    // end gets one: "Café & Crème!" becomes "cafe-creme".
    bool separatorDue = false;
    for (char c : folded) {
        c = ToLowerAscii(c);
        if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
            if (separatorDue && !slug.empty()) slug += '-';
            slug += c;
            separatorDue = false;
        } else {
            separatorDue = true;
        }
    }
    if (slug.size() > 40) {
        // Looks at 41 characters so that a dash right after the 40th counts, which keeps a word
        // ending exactly at the limit. A dash before position 20 would cost too much of the slug,
        // so the cut then falls at 40, inside a word.
        const size_t dash = slug.substr(0, 41).rfind('-');
        if (dash != std::string::npos && dash >= 20)
            slug.resize(dash);
        else
            slug.resize(40);
        while (!slug.empty() && slug.back() == '-') slug.pop_back();
    }
    return slug;
}

std::string BuildConversationFolderName(const std::string& date, const std::string& title,
                                        const std::string& id) {
    const std::string slug = SlugifyTitle(title);
    return slug.empty() ? date + "_" + id : date + "_" + slug + "_" + id;
}

std::string TodayDateStamp() { return LocalDateStamp(std::time(nullptr)); }

std::string GetChatsRoot() {
    const std::string root = JoinPath(GetUserRoot(), "Chats");
    CreateAppFolder(root);
    return root;
}

std::string ResolveConversationFolder(const std::string& conversationPath) {
    const std::string key = ConversationKeyFromPath(conversationPath);
    const std::string id = ConversationIdFromKey(key);
    ConversationFolderIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    if (const ConversationFolderEntry* entry = LookupConversationFolder(index, key, id))
        return entry->folder;
    const std::string folder = JoinPath(GetChatsRoot(), TodayDateStamp() + "_" + id);
    // Remembering the reservation makes later calls return the same path, even after midnight when
    // the date stamp changes.
    index.entries[id] = {folder, true};
    return folder;
}

bool EnsureConversationFolder(const std::string& conversationPath, const std::string& title) {
    const std::string key = ConversationKeyFromPath(conversationPath);
    const std::string id = ConversationIdFromKey(key);
    std::string folder;
    {
        ConversationFolderIndex& index = Index();
        std::lock_guard<std::mutex> lock(index.mutex);
        ConversationFolderEntry* entry = LookupConversationFolder(index, key, id);
        // A reserved path is kept if its folder has appeared on disk since. Otherwise the
        // reservation is replaced by a name built from the title, so a path obtained earlier from
        // ResolveConversationFolder may no longer be the current one.
        if (entry && (!entry->provisional || cw_platform::IsFolder(entry->folder))) {
            entry->provisional = false;
            folder = entry->folder;
        } else {
            folder = JoinPath(GetChatsRoot(), BuildConversationFolderName(TodayDateStamp(), title, id));
            index.entries[id] = {folder, false};
        }
    }
    // Runs after the lock is released. If creation fails the entry stays, so the next call tries
    // the same path again.
    return CreateAppFolder(folder);
}

void ForgetConversationFolder(const std::string& conversationPath) {
    const std::string id = ConversationIdFromKey(ConversationKeyFromPath(conversationPath));
    ConversationFolderIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    // scanned is left as it is; a later lookup misses, scans again and finds the folder if it is
    // still on disk.
    index.entries.erase(id);
}

std::string RemapLegacyToolCwd(const std::string& toolCwd) {
    if (toolCwd.empty()) return toolCwd;
    const std::string workflows = WorkflowsRoot();
    const std::string prefix = PathCompareKey(workflows) + "/";
    if (PathCompareKey(toolCwd).compare(0, prefix.size(), prefix) != 0) return toolCwd;
    // PathCompareKey swaps characters one for one, so offsets measured on the normalized prefix
    // also fit the original string.
    const size_t keyStart = prefix.size();
    // Without a further separator the key runs to the end of the string and the tail appended
    // below is empty.
    const size_t keyEnd = std::min(toolCwd.find_first_of("/\\", keyStart), toolCwd.size());
    const std::string key = toolCwd.substr(keyStart, keyEnd - keyStart);
    if (key.empty()) return toolCwd;
    const std::string id = ConversationIdFromFolderName(key);
    if (id.empty()) return toolCwd;
    std::string folder;
    {
        ConversationFolderIndex& index = Index();
        std::lock_guard<std::mutex> lock(index.mutex);
        const ConversationFolderEntry* entry = LookupConversationFolder(index, key, id);
        if (entry && !entry->provisional) folder = entry->folder;
    }
    // A conversation still living in its old folder, or one with no real folder, keeps its path
    // unchanged.
    if (folder.empty() || PathCompareKey(folder) == PathCompareKey(JoinPath(workflows, key)))
        return toolCwd;
    // Keeps what follows the key, separator included: ".../Workflows/chat_1a2b3c4d/src" becomes
    // the current folder plus "/src".
    return folder + toolCwd.substr(keyEnd);
}

ChatFolderMigrationResult MigrateLegacyChatFolders() {
    ChatFolderMigrationResult result;
    const std::string workflows = WorkflowsRoot();
    if (!cw_platform::IsFolder(workflows)) return result;
    const std::string chats = GetChatsRoot();
    std::error_code ec;
    std::filesystem::directory_iterator probe(workflows, ec);
    if (ec) return result;
    for (const std::string& name : ListSubfolders(workflows)) {
        if (!StartsWithChatPrefix(name)) continue;
        const std::string id = ConversationIdFromFolderName(name);
        if (id.empty()) continue;
        const std::string source = JoinPath(workflows, name);
        std::string title, date;
        ReadLegacyFolderMeta(source, name, title, date);
        const std::string target = JoinPath(chats, BuildConversationFolderName(date, title, id));
        // A source whose target exists stays where it is and is counted as skipped, not failed.
        if (cw_platform::PathExists(target)) {
            ++result.skipped;
            continue;
        }
        int error = 0;
        if (cw_platform::MoveNoReplace(source, target, error)) {
            ++result.moved;
        } else if (error == EEXIST || error == ENOTEMPTY) {
            ++result.skipped; // the target appeared meanwhile; never move over it
        } else {
            ++result.failed;
            result.notMigrated.push_back(source);
        }
    }
    // Removes the old root only once it is empty; skipped, failed or unrelated entries, hidden
    // ones included, keep it in place.
    if (std::filesystem::is_empty(workflows, ec) && !ec) std::filesystem::remove(workflows, ec);
    ConversationFolderIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    // Entries cached before the moves could still point to the old locations.
    index.entries.clear();
    index.scanned = false;
    return result;
}

std::string PathCompareKey(const std::string& path) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

std::pair<uint64_t, uint64_t> FindDataImageQuotes(const std::string& jsonText) {
    static const std::string kNeedle = "\"data:image";
    uint64_t total = 0, count = 0;
    size_t from = 0;
    while (true) {
        const size_t p = jsonText.find(kNeedle, from);
        if (p == std::string::npos) break;
        // Requires the colon directly before the opening quote, so array elements and values after
        // a space are not counted. A quote escaped inside another string has a backslash before it
        // and is passed over too.
        if (p > 0 && jsonText[p - 1] == ':') {
            const size_t close = jsonText.find('"', p + 1);
            if (close == std::string::npos) break;
            // Counts the bytes between the quotes: {"url":"data:image/png;base64,AAAA"} gives a
            // total of 26 and a count of 1. A value with no closing quote ends the search
            // uncounted.
            total += close - (p + 1);
            ++count;
            from = close + 1;
        } else {
            from = p + kNeedle.size();
        }
    }
    return {total, count};
}
