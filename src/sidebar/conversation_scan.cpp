#include "sidebar/conversation_scan.h"

#include "conversation/attachment_blocks.h"
#include "conversation/conversation_title.h"
#include "sidebar/sidebar_utils.h"

#include <Poco/JSON/Parser.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

const char kSessionContext[] = "[Session context:";

bool IsValueSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The position just after the key's colon and the white space after it, or npos. The
// first "\"key\"" of the line must be its first token, which is the same as the line's
// first character other than space and tab opening that quoted key.
size_t ValueStart(std::string_view line, std::string_view key) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.size() - first < key.size() + 2 || line[first] != '"' ||
        line.compare(first + 1, key.size(), key) != 0 || line[first + 1 + key.size()] != '"')
        return std::string_view::npos;
    const size_t colon = line.find(':', first + key.size() + 2);
    if (colon == std::string_view::npos)
        return std::string_view::npos;
    size_t pos = colon + 1;
    while (pos < line.size() && IsValueSpace(line[pos]))
        ++pos;
    return pos;
}

bool StringField(std::string_view line, std::string_view key, std::string& value) {
    const size_t pos = ValueStart(line, key);
    if (pos == std::string_view::npos || pos >= line.size() || line[pos] != '"')
        return false;
    const size_t begin = pos + 1;
    for (size_t i = begin; i < line.size(); ++i) {
        if (line[i] != '"')
            continue;
        size_t backslashes = 0;
        for (size_t j = i; j > begin && line[j - 1] == '\\'; --j)
            ++backslashes;
        if (backslashes % 2 == 0) {
            value = DecodeJsonEscapes(std::string(line.substr(begin, i - begin)));
            return true;
        }
    }
    return false;
}

bool BoolField(std::string_view line, std::string_view key, bool& value) {
    const size_t pos = ValueStart(line, key);
    if (pos == std::string_view::npos)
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

// Lines of a file ending at "\n" (the last one may lack it), read in small blocks: a head
// is a few hundred bytes, so most files cost one read. At most kMaxHeadBytes are read: a
// file without line breaks (or a session-context title that reads on into huge messages)
// ends there as at the end of the file.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    bool Next(std::string_view& line) {
        for (;;) {
            const size_t end = m_buffer.find('\n', std::max(m_pos, m_searched));
            if (end != std::string::npos) {
                line = std::string_view(m_buffer).substr(m_pos, end - m_pos);
                m_pos = end + 1;
                return true;
            }
            m_searched = m_buffer.size(); // a long line is searched once, not once a block
            if (m_eof) {
                if (m_pos >= m_buffer.size())
                    return false;
                line = std::string_view(m_buffer).substr(m_pos);
                m_pos = m_buffer.size();
                return true;
            }
            m_searched -= m_pos;
            m_buffer.erase(0, m_pos);
            m_pos = 0;
            if (m_read >= kMaxHeadBytes) {
                m_eof = true;
                continue;
            }
            const size_t had = m_buffer.size();
            m_buffer.resize(had + kBlock);
            ssize_t got;
            do
                got = ::read(m_fd, m_buffer.data() + had, kBlock);
            while (got < 0 && errno == EINTR);
            if (got <= 0) {
                got = 0;
                m_eof = true; // a read error ends the head like the end of the file
            }
            m_buffer.resize(had + static_cast<size_t>(got));
            m_read += static_cast<size_t>(got);
        }
    }

private:
    static constexpr size_t kBlock = 4096;
    static constexpr size_t kMaxHeadBytes = 8u << 20;
    int m_fd;
    size_t m_read = 0;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_searched = 0; // no line break before this position of m_buffer
    bool m_eof = false;
};

// How much a line opens ("{" and "[") less what it closes, outside its strings (a JSON
// string never spans lines).
int NestingChange(std::string_view line) {
    int change = 0;
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++change;
        } else if (c == '}' || c == ']') {
            --change;
        }
    }
    return change;
}

// One element of the first user message's "attachments".
struct HeadAttachment {
    std::string kind, filename;
};

// The string value of a `"key": "value",` line decoded exactly (line feeds kept, unlike
// the list's own reading); empty when it does not parse.
std::string ExactStringValue(std::string_view line, const std::string& key) {
    while (!line.empty() && (IsValueSpace(line.back()) || line.back() == ','))
        line.remove_suffix(1);
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse("{" + std::string(line) + "}");
        return value.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>(key);
    } catch (...) {
        return {};
    }
}

// The title from the first user message's text (c, and contentLine, the line it was read
// from) and its attachments; false when the stored title stays. The attachment blocks in
// front of the user's words are the program's; without words the attachments' names make
// the title.
bool TitleFromFirstUserText(std::string c, std::string_view contentLine,
                            const std::vector<HeadAttachment>& attachments, std::string& title) {
    if (c.starts_with(kSessionContext)) {
        const size_t close = c.find(']');
        if (close == std::string::npos)
            return false;
        c = c.substr(close + 1);
    }
    std::vector<std::string> blockNames, names;
    bool allImages = true;
    for (const HeadAttachment& a : attachments) {
        if (a.filename.empty())
            continue;
        names.push_back(a.filename);
        if (a.kind != "image") {
            blockNames.push_back(a.filename);
            allImages = false;
        }
    }
    if (!blockNames.empty()) {
        // The blocks are told apart by their line feeds: read the text again with them.
        std::string exact = ExactStringValue(contentLine, "content");
        if (exact.starts_with(kSessionContext)) {
            const size_t blank = exact.find("\n\n");
            exact = blank == std::string::npos ? std::string() : exact.substr(blank + 2);
        }
        if (!exact.empty())
            c = StripAttachmentBlocks(exact, std::move(blockNames));
    }
    c = NormalizeListText(c);
    if (c.empty())
        c = AttachmentNamesTitle(names, allImages);
    if (c.empty())
        return false;
    title = std::move(c);
    return true;
}

void ReadHead(int fd, ConversationEntry& entry) {
    LineReader lines(fd);
    bool inMessages = false;
    bool foundTitle = false, foundProjectId = false, foundProjectName = false, foundUpdated = false;
    // Inside "messages": the nesting at the start of a line (1 is the file's object, 2 the
    // array, 3 a message), and what the current message said so far. The writer puts a
    // message's "content" before its "role" (its keys are sorted), older files the other
    // way round; only the message's own keys count, never those of nested objects.
    int depth = 0;
    std::string role, content, contentLine;
    bool haveRole = false, haveContent = false;
    std::vector<HeadAttachment> attachments; // of the current message (its elements' lines)
    HeadAttachment attachment;
    std::string_view line;
    while (lines.Next(line)) {
        if (!inMessages) {
            if (line.size() >= 10 && line.find("\"messages\"") != std::string_view::npos) {
                // A stored title that is the program's own text, not the user's, is made again.
                if (!entry.title.starts_with(kSessionContext) && !StartsWithAttachmentBlock(entry.title))
                    return;
                inMessages = true;
                depth = 1 + NestingChange(line);
                continue;
            }
            // Every field below is a quoted key leading its line.
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string_view::npos || line[first] != '"')
                continue;
            if (!foundTitle)
                foundTitle = StringField(line, "title", entry.title);
            if (!foundProjectId)
                foundProjectId = StringField(line, "project_id", entry.projectId);
            if (!foundProjectName)
                foundProjectName = StringField(line, "project_name", entry.projectName);
            if (!foundUpdated) {
                std::string stamp;
                if (StringField(line, "updated_at", stamp)) {
                    foundUpdated = true;
                    wxDateTime when;
                    if (ParseIsoTimestamp(stamp, when)) {
                        entry.updated = when;
                        entry.hasUpdatedAt = true;
                    }
                }
            }
            BoolField(line, "pinned", entry.pinned);
            BoolField(line, "archived", entry.archived);
            continue;
        }
        const int lineDepth = depth;
        depth += NestingChange(line);
        if (lineDepth == 3) {
            if (!haveRole && StringField(line, "role", role))
                haveRole = true;
            else if (!haveContent && StringField(line, "content", content)) {
                haveContent = true;
                contentLine.assign(line);
            }
            if (haveRole && role == "user" && haveContent) {
                TitleFromFirstUserText(std::move(content), contentLine, attachments, entry.title);
                return;
            }
        } else if (lineDepth == 5) { // inside one element of the message's "attachments"
            if (!StringField(line, "filename", attachment.filename))
                StringField(line, "kind", attachment.kind);
            if (depth < 5) {
                attachments.push_back(std::move(attachment));
                attachment = HeadAttachment();
            }
        }
        if (depth <= 2) {
            if (haveRole && role == "user")
                return; // the first user message has no text: the stored title stays
            if (depth < 2)
                return; // the end of the messages
            haveRole = haveContent = false;
            attachments.clear();
        }
    }
}

constexpr size_t kStatsPerThread = 1024;
constexpr size_t kHeadsPerThread = 128;
constexpr unsigned kMaxThreads = 4;

// Runs work(i) for i in [0, count): on this thread alone for small counts, else in
// contiguous blocks over at most kMaxThreads threads. work must not throw.
template <typename Work> void ParallelFor(size_t count, size_t perThread, const Work& work) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({kMaxThreads, cores, count / perThread});
    if (threads > 1) {
        const size_t block = (count + threads - 1) / threads;
        std::vector<std::thread> helpers;
        try {
            for (size_t t = 1; t < threads; ++t) {
                const size_t begin = t * block, end = std::min(count, begin + block);
                helpers.emplace_back([&work, begin, end] {
                    for (size_t i = begin; i < end; ++i)
                        work(i);
                });
            }
        } catch (const std::system_error&) {
            // no thread to be had: the blocks not handed out run here below
        }
        const size_t handedOut = (helpers.size() + 1) * block;
        for (size_t i = 0; i < std::min(count, block); ++i)
            work(i);
        for (size_t i = handedOut; i < count; ++i)
            work(i);
        for (std::thread& helper : helpers)
            helper.join();
        return;
    }
    for (size_t i = 0; i < count; ++i)
        work(i);
}

bool IsListedName(const char* name) {
    const size_t length = std::strlen(name);
    return length >= 5 && name[0] != '.' && std::memcmp(name + length - 5, ".json", 5) == 0;
}

} // namespace

bool ReadJsonStringField(const std::string& line, const std::string& key, std::string& value) {
    return StringField(line, key, value);
}

bool ReadJsonBoolField(const std::string& line, const std::string& key, bool& value) {
    return BoolField(line, key, value);
}

size_t PathHashFnv64::operator()(const std::string& path) const {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

void ReadConversationHeadAt(int dirFd, const char* name, ConversationEntry& entry) {
    try {
        int fd;
        do
            fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // The name may have become a FIFO or a device since it was listed: never waited on.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        ReadHead(fd, entry);
    } catch (...) {
        // what was read so far stays
    }
}

void ReadConversationHead(const std::string& path, ConversationEntry& entry) {
    ReadConversationHeadAt(AT_FDCWD, path.c_str(), entry);
}

const std::vector<ConversationEntry>& ConversationMetadataScanner::Scan(const std::string& folder) {
    const uint64_t scan = ++m_scanCount;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        m_lastRecords.clear();
        if (!m_result.empty() || !m_resultFolder.empty()) {
            m_result.clear();
            m_resultFolder.clear();
            ++m_generation;
        }
        return m_result;
    }
    const int dirFd = ::dirfd(dir.get());

    // The names first, then their stat calls relative to the open folder, spread over a
    // few threads: a refresh of thousands of unchanged files is mostly these calls.
    m_names.clear();
    m_nameStarts.clear();
    while (const dirent* item = ::readdir(dir.get())) {
        if (!IsListedName(item->d_name))
            continue;
        if (item->d_type != DT_REG && item->d_type != DT_UNKNOWN && item->d_type != DT_LNK)
            continue;
        m_nameStarts.push_back(m_names.size());
        m_names.append(item->d_name).push_back('\0');
    }
    const size_t count = m_nameStarts.size();
    m_stats.resize(count);
    ParallelFor(count, kStatsPerThread, [&](size_t i) {
        FileStat& out = m_stats[i];
        struct stat st {};
        out = FileStat{};
        if (::fstatat(dirFd, m_names.data() + m_nameStarts[i], &st, 0) != 0)
            return; // still listed, as a file that cannot be read
        if (!S_ISREG(st.st_mode)) {
            out.listed = false; // files only
            return;
        }
        const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        out.writeTimeMs = ms > 0 ? ms : 0;
        out.writeTimeNs = st.st_mtim.tv_nsec;
        out.size = static_cast<uint64_t>(st.st_size);
        out.inode = static_cast<uint64_t>(st.st_ino);
    });

    // The folder lists the same names in the same order as last time (its files were only
    // rewritten, if at all): each name's record is the one found then.
    const bool sameNames =
        folder == m_resultFolder && m_lastRecords.size() == count && m_names == m_lastNames;
    if (!sameNames)
        m_lastRecords.assign(count, nullptr);
    size_t listed = 0;
    std::vector<std::pair<Record*, const char*>> misses;
    for (size_t i = 0; i < count; ++i) {
        const FileStat& file = m_stats[i];
        if (!file.listed) {
            m_lastRecords[i] = nullptr;
            continue;
        }
        ++listed;
        const char* name = m_names.data() + m_nameStarts[i];
        Record* known = m_lastRecords[i];
        if (!known) {
            m_path.assign(folder).append("/").append(name);
            auto found = m_cache.find(m_path);
            known = found == m_cache.end() ? nullptr : &found->second;
        }
        if (known) {
            const CachedConversationMetadata& cached = known->meta;
            if (file.writeTimeMs != 0 && cached.writeTimeMs == file.writeTimeMs &&
                cached.writeTimeNs == file.writeTimeNs && cached.fileSize == file.size &&
                cached.inode == file.inode) {
                known->seen = scan;
                m_lastRecords[i] = known;
                continue;
            }
        } else {
            known = &m_cache.emplace(m_path, Record{}).first->second;
        }
        m_lastRecords[i] = known;
        Record& record = *known;
        record.seen = scan;
        record.meta = CachedConversationMetadata{};
        record.meta.writeTimeMs = file.writeTimeMs;
        record.meta.writeTimeNs = file.writeTimeNs;
        record.meta.fileSize = file.size;
        record.meta.inode = file.inode;
        misses.emplace_back(&record, name);
    }
    ReadHeads(dirFd, misses);
    dir.reset();
    m_lastNames.swap(m_names);

    if (misses.empty() && listed == m_result.size() && folder == m_resultFolder)
        return m_result; // the same files, unchanged: the same list

    if (listed < m_cache.size()) {
        for (auto it = m_cache.begin(); it != m_cache.end();)
            it = it->second.seen == scan ? std::next(it) : m_cache.erase(it);
    }
    m_result.clear();
    m_result.reserve(listed);
    for (const auto& [path, record] : m_cache) {
        if (record.seen != scan)
            continue;
        const CachedConversationMetadata& meta = record.meta;
        ConversationEntry& entry = m_result.emplace_back();
        entry.path = path;
        entry.title = meta.title;
        entry.projectId = meta.projectId;
        entry.projectName = meta.projectName;
        entry.pinned = meta.pinned;
        entry.archived = meta.archived;
        entry.hasUpdatedAt = meta.updatedAtMs > 0;
        entry.updated = wxDateTime(wxLongLong(entry.hasUpdatedAt ? meta.updatedAtMs : meta.writeTimeMs));
    }
    std::sort(m_result.begin(), m_result.end(), [](const ConversationEntry& a, const ConversationEntry& b) {
        return a.updated.GetValue() > b.updated.GetValue();
    });
    m_resultFolder = folder;
    ++m_generation;
    return m_result;
}

void ConversationMetadataScanner::ReadHeads(int dirFd, std::vector<std::pair<Record*, const char*>>& misses) {
    // A first fill reads every head; the reads are independent, so they share threads.
    std::vector<ConversationEntry> heads(misses.size());
    ParallelFor(misses.size(), kHeadsPerThread,
                [&](size_t i) { ReadConversationHeadAt(dirFd, misses[i].second, heads[i]); });
    for (size_t i = 0; i < misses.size(); ++i) {
        ConversationEntry& entry = heads[i];
        CachedConversationMetadata& meta = misses[i].first->meta;
        meta.title = entry.title.empty() ? std::string(misses[i].second) : std::move(entry.title);
        meta.projectId = std::move(entry.projectId);
        meta.projectName = std::move(entry.projectName);
        meta.pinned = entry.pinned;
        meta.archived = entry.archived;
        meta.updatedAtMs = entry.hasUpdatedAt ? entry.updated.GetValue().GetValue() : 0;
    }
}

void ConversationMetadataScanner::Invalidate(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        m_cache.erase(path);
    m_lastRecords.clear(); // may point at what was just erased
}

const CachedConversationMetadata* ConversationMetadataScanner::Find(const std::string& path) const {
    const auto it = m_cache.find(path);
    return it == m_cache.end() ? nullptr : &it->second.meta;
}
