#include "sidebar/conversation_scan.h"

#include "sidebar/sidebar_utils.h"


#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <unordered_set>

namespace {

const char kSessionContext[] = "[Session context:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool IsValueSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The position just after the key's colon and the white space after it, or npos.
size_t ValueStart(const std::string& line, const std::string& key) {
    std::string quoted = "\"" + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos)
        return std::string::npos;
    size_t first = line.find_first_not_of(" \t");
    if (first != at)
        return std::string::npos;
    size_t colon = line.find(':', at + quoted.size());
    if (colon == std::string::npos)
        return std::string::npos;
    size_t pos = colon + 1;
    while (pos < line.size() && IsValueSpace(line[pos]))
        ++pos;
    return pos;
}

} // namespace

bool ReadJsonStringField(const std::string& line, const std::string& key, std::string& value) {
    size_t pos = ValueStart(line, key);
    if (pos == std::string::npos || pos >= line.size() || line[pos] != '"')
        return false;
    size_t begin = pos + 1;
    for (size_t i = begin; i < line.size(); ++i) {
        if (line[i] != '"')
            continue;
        size_t backslashes = 0;
        for (size_t j = i; j > begin && line[j - 1] == '\\'; --j)
            ++backslashes;
        if (backslashes % 2 == 0) {
            value = DecodeJsonEscapes(line.substr(begin, i - begin));
            return true;
        }
    }
    return false;
}

bool ReadJsonBoolField(const std::string& line, const std::string& key, bool& value) {
    size_t pos = ValueStart(line, key);
    if (pos == std::string::npos)
        return false;
    if (line.compare(pos, 4, "true") == 0) {
        value = true;
        return true;
    }
    if (line.compare(pos, 5, "false") == 0) {
        value = false;
        return true;
    }
    return false;
}

size_t PathHashFnv64::operator()(const std::string& path) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

void ReadConversationHead(const std::string& path, ConversationEntry& entry) {
    try {
        std::ifstream in(path);
        if (!in)
            return;
        bool inMessages = false, userRole = false;
        bool foundTitle = false, foundProjectId = false, foundProjectName = false, foundUpdated = false;
        std::string line;
        while (std::getline(in, line)) {
            if (!inMessages) {
                if (line.size() >= 10 && line.find("\"messages\"") != std::string::npos) {
                    if (!StartsWith(entry.title, kSessionContext))
                        return;
                    inMessages = true;
                    continue;
                }
                if (!foundTitle)
                    foundTitle = ReadJsonStringField(line, "title", entry.title);
                if (!foundProjectId)
                    foundProjectId = ReadJsonStringField(line, "project_id", entry.projectId);
                if (!foundProjectName)
                    foundProjectName = ReadJsonStringField(line, "project_name", entry.projectName);
                if (!foundUpdated) {
                    std::string stamp;
                    if (ReadJsonStringField(line, "updated_at", stamp)) {
                        foundUpdated = true;
                        wxDateTime when;
                        if (ParseIsoTimestamp(stamp, when)) {
                            entry.updated = when;
                            entry.hasUpdatedAt = true;
                        }
                    }
                }
                ReadJsonBoolField(line, "pinned", entry.pinned);
                ReadJsonBoolField(line, "archived", entry.archived);
                continue;
            }
            std::string role;
            if (ReadJsonStringField(line, "role", role)) {
                userRole = role == "user";
                continue;
            }
            std::string content;
            if (userRole && ReadJsonStringField(line, "content", content)) {
                if (StartsWith(content, kSessionContext)) {
                    size_t close = content.find(']');
                    if (close == std::string::npos)
                        return;
                    content = content.substr(close + 1);
                }
                content = NormalizeListText(content);
                if (!content.empty())
                    entry.title = content;
                return;
            }
        }
    } catch (...) {
        // what was read so far stays
    }
}

std::vector<ConversationEntry> ConversationMetadataScanner::Scan(const std::string& folder) {
    std::vector<ConversationEntry> result;
    // readdir rather than wxDir: a refresh of thousands of unchanged files is mostly this loop.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return result;

    while (const dirent* item = ::readdir(dir.get())) {
        const std::string fileName = item->d_name;
        if (fileName.empty() || fileName[0] == '.' || fileName.size() < 5 ||
            fileName.compare(fileName.size() - 5, 5, ".json") != 0)
            continue;
        if (item->d_type != DT_REG && item->d_type != DT_UNKNOWN && item->d_type != DT_LNK)
            continue;
        ConversationEntry entry;
        entry.path = folder + "/" + fileName;

        int64_t writeTimeMs = 0;
        uint64_t size = 0;
        struct stat st {};
        const bool statOk = ::stat(entry.path.c_str(), &st) == 0;
        if (statOk && !S_ISREG(st.st_mode))
            continue; // files only
        if (statOk) {
            int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
            writeTimeMs = ms > 0 ? ms : 0;
            size = static_cast<uint64_t>(st.st_size);
            entry.updated = wxDateTime(wxLongLong(writeTimeMs));
        }
        if (!entry.updated.IsValid())
            entry.updated = wxDateTime(wxLongLong(0));

        auto hit = m_cache.find(entry.path);
        if (hit != m_cache.end() && hit->second.writeTimeMs == writeTimeMs && hit->second.fileSize == size &&
            writeTimeMs != 0) {
            const CachedConversationMetadata& cached = hit->second;
            entry.title = cached.title;
            entry.projectId = cached.projectId;
            entry.projectName = cached.projectName;
            entry.pinned = cached.pinned;
            entry.archived = cached.archived;
            if (cached.updatedAtMs > 0) {
                entry.updated = wxDateTime(wxLongLong(cached.updatedAtMs));
                entry.hasUpdatedAt = true;
            }
        } else {
            ReadConversationHead(entry.path, entry);
            if (entry.title.empty())
                entry.title = fileName;
            CachedConversationMetadata& cached = m_cache[entry.path];
            cached.title = entry.title;
            cached.projectId = entry.projectId;
            cached.projectName = entry.projectName;
            cached.pinned = entry.pinned;
            cached.archived = entry.archived;
            cached.updatedAtMs = entry.hasUpdatedAt ? entry.updated.GetValue().GetValue() : 0;
            cached.writeTimeMs = writeTimeMs;
            cached.fileSize = size;
        }
        result.push_back(std::move(entry));
    }

    if (result.size() < m_cache.size()) {
        std::unordered_set<std::string> listed;
        for (const ConversationEntry& entry : result)
            listed.insert(entry.path);
        for (auto it = m_cache.begin(); it != m_cache.end();) {
            if (listed.count(it->first) == 0)
                it = m_cache.erase(it);
            else
                ++it;
        }
    }

    std::sort(result.begin(), result.end(), [](const ConversationEntry& a, const ConversationEntry& b) {
        return a.updated.GetValue() > b.updated.GetValue();
    });
    return result;
}

void ConversationMetadataScanner::Invalidate(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        m_cache.erase(path);
}
