// The conversation list's view of the conversations folder: the head of each file read
// with a few line patterns (no JSON parser), cached by path while the file's write time
// and size stay the same. GUI thread only; one scanner per sidebar.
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
};

// "key": "value" where the quoted key is the line's first token. Output set only on true.
bool ReadJsonStringField(const std::string& line, const std::string& key, std::string& value);
// "key": true|false where the quoted key is the line's first token.
bool ReadJsonBoolField(const std::string& line, const std::string& key, bool& value);

struct PathHashFnv64 {
    size_t operator()(const std::string& path) const noexcept;
};

class ConversationMetadataScanner {
public:
    // The entries of every *.json file of folder (dot files skipped), newest first. A
    // folder that cannot be opened gives none; an unreadable file is still listed.
    std::vector<ConversationEntry> Scan(const std::string& folder);
    // Forgets the cached heads of these paths, so the next scan reads them again.
    void Invalidate(const std::vector<std::string>& paths);
    size_t CacheSize() const { return m_cache.size(); }

private:
    std::unordered_map<std::string, CachedConversationMetadata, PathHashFnv64> m_cache;
};

// Reads the list fields from a file head; stops at the "messages" line unless the stored
// title is a "[Session context:" placeholder, which the first user message replaces.
void ReadConversationHead(const std::string& path, ConversationEntry& entry);
