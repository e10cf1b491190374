// The conversation list's view of the conversations folder: the head of each file read
// with a few line patterns (no JSON parser), cached by path while the file's write time,
// size and inode stay the same. GUI thread only; one scanner per sidebar.
#pragma once

#include <wx/datetime.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ConversationEntry {
    std::string path;
    std::string title; // never empty
    wxDateTime updated;
    bool hasUpdatedAt = false; // updated came from the file's "updated_at"
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
};

struct CachedConversationMetadata {
    std::string title;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
    int64_t updatedAtMs = 0; // 0 unless the entry's time came from "updated_at"
    int64_t writeTimeMs = 0; // 0: unknown, never trusted
    uint64_t fileSize = 0;
    // With the two above, what tells a rewritten file: a save landing in the same
    // millisecond differs in nanoseconds, one renamed over the file in its inode.
    int64_t writeTimeNs = 0;
    uint64_t inode = 0;
};

// "key": "value" where the quoted key is the line's first token. Output set only on true.
bool ReadJsonStringField(const std::string& line, const std::string& key, std::string& value);
// "key": true|false where the quoted key is the line's first token.
bool ReadJsonBoolField(const std::string& line, const std::string& key, bool& value);

// Not noexcept on purpose: the hash table then keeps each node's hash instead of hashing
// the path again for every node it passes in a bucket.
struct PathHashFnv64 {
    size_t operator()(const std::string& path) const;
};

class ConversationMetadataScanner {
public:
    // The entries of every *.json file of folder (dot files skipped), newest first. A
    // folder that cannot be opened gives none; an unreadable file is still listed. The
    // list stays the scanner's, valid until the next Scan; when no file changed it is
    // the previous one, untouched (Generation() stays the same).
    const std::vector<ConversationEntry>& Scan(const std::string& folder);
    // Forgets the cached heads of these paths, so the next scan reads them again.
    void Invalidate(const std::vector<std::string>& paths);
    // The cached head of path; null when it is not cached.
    const CachedConversationMetadata* Find(const std::string& path) const;
    size_t CacheSize() const { return m_cache.size(); }
    // Counts the scans whose list differed from the one before.
    uint64_t Generation() const { return m_generation; }

private:
    struct Record {
        CachedConversationMetadata meta;
        uint64_t seen = 0; // the scan that last listed the file
    };
    struct FileStat {
        bool listed = true; // false: not a regular file
        int64_t writeTimeMs = 0;
        int64_t writeTimeNs = 0;
        uint64_t size = 0;
        uint64_t inode = 0;
    };
    void ReadHeads(int dirFd, std::vector<std::pair<Record*, const char*>>& misses);

    std::unordered_map<std::string, Record, PathHashFnv64> m_cache;
    std::vector<ConversationEntry> m_result;
    std::string m_resultFolder;
    std::string m_path;               // reused for each file's path
    std::string m_names;              // the folder's listed names, each ending in NUL
    std::vector<size_t> m_nameStarts; // where each name starts in m_names
    std::vector<FileStat> m_stats;    // one per name
    // The last scan's names and, for each, its record (null: not listed); records are
    // node-based, so these stay valid until a record is erased.
    std::string m_lastNames;
    std::vector<Record*> m_lastRecords;
    uint64_t m_scanCount = 0;
    uint64_t m_generation = 0;
};

// Reads the list fields from a file head; stops at the "messages" line unless the stored
// title is a "[Session context:" placeholder, which the first user message replaces.
void ReadConversationHead(const std::string& path, ConversationEntry& entry);
// The same for a file of an open folder (dirFd) or, with AT_FDCWD, for a path.
void ReadConversationHeadAt(int dirFd, const char* name, ConversationEntry& entry);
