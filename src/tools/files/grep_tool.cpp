/*
 * Searches a file or a folder tree for a literal string and builds the text and chips that report
 * the matches. StartGrepTool claims the runner's busy flag and hands a job to a detached thread,
 * which runs RunGrepSearch, clears the flag and posts the result as an event. A search without
 * context lines goes through ParallelWalk, one with context lines through the recursive
 * GrepWalkDirectory, and both visit sorted files before sorted subfolders. Both collect into one
 * GrepScanState, whose MayGoOn applies cancel, time limit and caps before a file or folder is
 * taken. AssembleResult then turns that state into output that fits the context's byte budget.
 */
#include "tools/files/grep_tool.h"

#include "connections/user_protection.h"
#include "platform/fs.h"
#include "tools/files/read_tools.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

wxDEFINE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

namespace {

// A one-shot switch for tests: StartGrepTool reads and clears it in one exchange, so one start
// fails and the next is normal.
std::atomic<bool> g_failNextStart{false};

const char kEmDash[] = "\xE2\x80\x94";

// The steady clock keeps the time limit and the elapsed time unaffected by changes to the system's
// wall clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct GrepMatch {
    std::string path;
    uint64_t lineNumber = 0;
    std::string text;
};

// One output line of a search with context. startsGroup marks the first line after a gap or a
// change of file, where the writer puts a "--" line.
struct GrepContextLine {
    std::string path;
    uint64_t lineNumber = 0;
    std::string text;
    bool isMatch = false;
    bool startsGroup = false;
};

// Device and inode together name a file whatever path leads to it, so a hard link or symbolic link
// to a secret file compares equal to the secret itself.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
};

enum class FileKind { Unreadable, Empty, TooLarge, Binary, Text };

// One file's bytes, reused from file to file (never zero-filled).
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;
    // Growing throws the old bytes away, so it must be called before the first read of a file, not
    // between two reads.
    void Reserve(size_t n) {
        if (n > capacity) {
            data.reset(new char[n]);
            capacity = n;
        }
    }
    // The view is valid until the next Reserve that grows the buffer or the next file read into
    // it.
    std::string_view View() const { return {data.get(), size}; }
};

// Everything one search collects. Under ParallelWalk the helper threads only read pattern, cancel
// and secretFiles. The counters and match lists are changed by the walking thread alone, which is
// why they need no lock.
struct GrepScanState {
    // Borrowed from the caller of RunGrepSearch, which keeps the string alive for the whole
    // search.
    const std::string* pattern = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
    int timeLimitMs = 0;
    int64_t startTime = 0;
    uint64_t contextLines = 0;
    std::vector<GrepMatch> matches;
    std::vector<GrepContextLine> contextRecords;
    uint64_t filesScanned = 0;
    bool matchCapHit = false;
    bool fileCapHit = false;
    bool cancelled = false;
    bool timedOut = false;
    uint64_t textFilesSearched = 0;
    uint64_t binarySkipped = 0;
    uint64_t tooLargeSkipped = 0;
    uint64_t unreadableSkipped = 0;
    uint64_t prunedDirectories = 0;
    std::vector<FileId> secretFiles; // never read, by name or through a link
    ReadBuffer buffer;               // one file's bytes, reused

    bool ShouldContinue() {
        if (cancel && cancel->load()) {
            cancelled = true;
            return false;
        }
        // A limit of zero or less means no time limit. Otherwise whole elapsed milliseconds are
        // compared, so a limit of 500 stops the walk at the first check made 500 ms or more after
        // the start.
        if (timeLimitMs <= 0)
            return true;
        if ((NowNs() - startTime) / 1000000 >= timeLimitMs) {
            timedOut = true;
            return false;
        }
        return true;
    }

    // The checks before every file and folder; false stops the walk.
    bool MayGoOn() {
        if (!ShouldContinue())
            return false;
        if (matches.size() >= kGrepMatchCap) {
            matchCapHit = true;
            return false;
        }
        // Unlike the match cap, which is flagged when the last place is filled, this one is
        // flagged only when another file or folder comes up. A walk that ends on exactly the last
        // allowed file is not reported as cut short.
        if (filesScanned >= kGrepFileCap) {
            fileCapHit = true;
            return false;
        }
        return true;
    }
};

// Tests folder names met while listing, never the root of the search, so a grep pointed directly
// at a folder named "build" does walk it. The comparison ignores ASCII case, and a name that
// starts with a dot is pruned.
bool IsPrunedFolderName(const std::string& name) {
    static const char* const kPruned[] = {"node_modules", "x64",     "x86",       "Win32",
                                          "Debug",        "Release", "bin",       "obj",
                                          "vcpkg_installed", "target", "build",  "cmake-build-debug",
                                          "cmake-build-release", "dist", "out",   "__pycache__"};
    if (!name.empty() && name[0] == '.')
        return true;
    for (const char* p : kPruned)
        if (strcasecmp(name.c_str(), p) == 0)
            return true;
    return false;
}

std::string JoinChild(const std::string& folder, const std::string& name) {
    // Keeps a root of "/" from giving "//etc".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Reads up to want bytes after the first size bytes; false on a read error.
bool ReadInto(int fd, ReadBuffer& buffer, size_t want) {
    // The buffer must already have room for size + want bytes. A short read is continued, and an
    // interrupted one repeated. The end of the file is no error: size then grows by less than
    // want, which the caller can test.
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer.data.get() + buffer.size + got, want - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    buffer.size += got;
    return true;
}

bool IsSecret(const std::vector<FileId>& secrets, const struct stat& st) {
    for (const FileId& id : secrets)
        if (id.device == uint64_t(st.st_dev) && id.inode == uint64_t(st.st_ino))
            return true;
    return false;
}

// Opens one candidate and, for a text file, reads it whole into buffer. Non-blocking, so a
// FIFO or a device never holds the worker; only regular files are read, never a secret one.
FileKind ReadCandidate(const std::string& path, const std::vector<FileId>& secrets, ReadBuffer& buffer) {
    buffer.size = 0;
    // O_NOFOLLOW in the first open makes a link in the last component fail with ELOOP, which leads
    // to the link test below. Links among the parent folders are still followed by this open.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), kFlags | O_NOFOLLOW);
    // A link is followed only when no step of it passes through /proc, /sys or /dev: one to
    // /proc/self/fd/N lands on an ordinary file the descriptor check below would let by.
    if (fd < 0 && errno == ELOOP && !cw_platform::PathReachesKernelFiles(path))
        fd = ::open(path.c_str(), kFlags);
    if (fd < 0)
        return FileKind::Unreadable;
    struct stat st {};
    FileKind kind = FileKind::Text;
    // The checks look at the open descriptor rather than the path, so they hold for the very file
    // that is read, even if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsSecret(secrets, st)) {
        kind = FileKind::Unreadable;
    } else if (st.st_size <= 0) {
        kind = FileKind::Empty; // never read: procfs files report 0 whatever they hold
    } else if (cw_platform::IsKernelFile(fd)) {
        kind = FileKind::Unreadable;
    } else if (uint64_t(st.st_size) > kGrepMaxFileBytes) {
        kind = FileKind::TooLarge;
    } else {
        const size_t size = size_t(st.st_size);
        // The first 4 KiB are read alone, so a binary file costs one small read. A NUL byte after
        // that point does not make the file binary.
        const size_t head = std::min<size_t>(size, 4096);
        // The size comes from fstat, so bytes appended later are left out. If the file shrank
        // meanwhile, the buffer simply ends earlier and is still searched as text.
        buffer.Reserve(size);
        if (!ReadInto(fd, buffer, head))
            kind = FileKind::Unreadable;
        else if (std::memchr(buffer.data.get(), '\0', buffer.size))
            kind = FileKind::Binary;
        else if (buffer.size == head && head < size && !ReadInto(fd, buffer, size - head))
            kind = FileKind::Unreadable;
    }
    ::close(fd);
    return kind;
}

// Unreadable files return early and so use up none of the file cap, while files that are too large
// or binary do count towards it. Empty files count as searched, so a grep of an empty file reports
// no matches rather than an error.
void CountKind(FileKind kind, GrepScanState& state) {
    switch (kind) {
    case FileKind::Unreadable:
        ++state.unreadableSkipped;
        return;
    case FileKind::TooLarge:
        ++state.tooLargeSkipped;
        break;
    case FileKind::Binary:
        ++state.binarySkipped;
        break;
    case FileKind::Empty:
    case FileKind::Text:
        ++state.textFilesSearched;
        break;
    }
    ++state.filesScanned;
}

// Every context record goes through here, so lastEmitted keeps up with the output.
// SearchWithContext compares against it to avoid showing a line twice when the windows of two
// matches overlap.
void EmitContextLine(GrepScanState& state, const std::string& displayPath, uint64_t number, std::string_view text,
                     bool isMatch, bool startsGroup, uint64_t& lastEmitted, bool& emittedInFile) {
    state.contextRecords.push_back({displayPath, number, ClipGrepLine(text), isMatch, startsGroup});
    lastEmitted = number;
    emittedInFile = true;
}

// The lines of data, each without its line feed and one carriage return before it.
class LineCursor {
public:
    // "a\r\n\nb" gives "a", "" and "b". A line feed at the very end does not add an empty last
    // line. The lines are views into data and must not outlive it.
    explicit LineCursor(std::string_view data) : m_data(data) {}
    bool Next(std::string_view& line) {
        if (m_pos >= m_data.size())
            return false;
        const size_t lf = m_data.find('\n', m_pos);
        const size_t end = lf == std::string_view::npos ? m_data.size() : lf;
        size_t contentEnd = end;
        if (contentEnd > m_pos && m_data[contentEnd - 1] == '\r')
            --contentEnd;
        line = m_data.substr(m_pos, contentEnd - m_pos);
        m_pos = lf == std::string_view::npos ? m_data.size() : lf + 1;
        return true;
    }

private:
    std::string_view m_data;
    size_t m_pos = 0;
};

using LineHit = std::pair<uint64_t, std::string>; // line number, clipped line

// Without context lines: the pattern is looked for in the whole buffer, and only the lines
// that hold a hit are cut out, which keeps a search of large trees at memory speed. At most
// limit lines.
void FindPlainMatches(std::string_view data, const std::string& pattern, size_t limit, std::vector<LineHit>& out) {
    if (pattern.empty() || pattern.find('\n') != std::string::npos)
        return; // a line never holds a line feed
    const char* base = data.data();
    const size_t size = data.size();
    size_t pos = 0; // always the start of a line
    size_t countedTo = 0;
    uint64_t lineNumber = 1;
    while (pos < size && out.size() < limit) {
        const void* found = ::memmem(base + pos, size - pos, pattern.data(), pattern.size());
        if (!found)
            break;
        const size_t hit = size_t(static_cast<const char*>(found) - base);
        // Looking back no further than pos is enough, because pos is the start of a line. No line
        // feed found means the hit lies on that same line.
        const void* prevLf = hit > pos ? ::memrchr(base + pos, '\n', hit - pos) : nullptr;
        const size_t lineStart = prevLf ? size_t(static_cast<const char*>(prevLf) - base) + 1 : pos;
        // Only the stretch since the last counted position is counted, so numbering the lines
        // costs one pass over the data however many hits there are.
        lineNumber += uint64_t(std::count(base + countedTo, base + lineStart, '\n'));
        countedTo = lineStart;
        const void* lf = std::memchr(base + hit, '\n', size - hit);
        const size_t lineEnd = lf ? size_t(static_cast<const char*>(lf) - base) : size;
        size_t contentEnd = lineEnd;
        if (contentEnd > lineStart && base[contentEnd - 1] == '\r')
            --contentEnd;
        // A hit that reaches into the carriage return ending the line is no match, nor is any
        // later one on that line.
        if (hit + pattern.size() <= contentEnd)
            out.emplace_back(lineNumber, ClipGrepLine(std::string_view(base + lineStart, contentEnd - lineStart)));
        if (!lf)
            break;
        // Going on after the line feed reports a line once, however many hits it holds. The number
        // and countedTo step over that line feed together; moving one without the other would
        // shift the later line numbers.
        pos = lineEnd + 1;
        lineNumber += 1;
        countedTo = pos;
    }
}

// Adds a file's plain matches up to the cap; false once the cap is reached.
bool CommitPlainMatches(std::vector<LineHit>& hits, const std::string& displayPath, GrepScanState& state) {
    // The texts are moved out of hits, so the list is spent after this call. Filling the last free
    // place counts as hitting the cap, whether or not more matches follow.
    for (LineHit& hit : hits) {
        state.matches.push_back({displayPath, hit.first, std::move(hit.second)});
        if (state.matches.size() >= kGrepMatchCap) {
            state.matchCapHit = true;
            return false;
        }
    }
    return true;
}

bool SearchWithContext(std::string_view data, const std::string& displayPath, GrepScanState& state) {
    const std::string& pattern = *state.pattern;
    const uint64_t c = state.contextLines;
    // The views point into the buffer being searched, which must stay unchanged until this
    // function returns.
    std::deque<std::pair<uint64_t, std::string_view>> recent;
    uint64_t lastEmitted = 0;
    bool emittedInFile = false;
    uint64_t afterLeft = 0;
    bool stopping = false;
    LineCursor cursor(data);
    std::string_view line;
    uint64_t i = 0;
    while (cursor.Next(line)) {
        ++i;
        // Cancel and the time limit are looked at every 256 lines, so a long file cannot hold up a
        // stop. Matches found up to then stay in the state.
        if (i % 256 == 0 && !state.ShouldContinue())
            return false;
        // Once the cap is reached, a line that holds the pattern is treated as plain context, so
        // the last match still gets its following lines but none is added.
        const bool isMatch = !stopping && line.find(pattern) != std::string_view::npos;
        if (isMatch) {
            const uint64_t windowStart = i > c ? i - c : 1;
            // Within a file a new group needs at least one line left out between the last shown
            // line and the window. The first match of a file starts a group only if an earlier
            // file has already left records, so the output never opens with a separator.
            const bool startsGroup =
                emittedInFile ? (lastEmitted + 1 < windowStart) : !state.contextRecords.empty();
            bool first = true;
            for (const auto& [number, text] : recent) {
                if (number >= windowStart && number > lastEmitted) {
                    EmitContextLine(state, displayPath, number, text, false, first && startsGroup, lastEmitted,
                                    emittedInFile);
                    first = false;
                }
            }
            // If no earlier line was emitted for this match, first is still true and the match
            // itself carries the group mark.
            EmitContextLine(state, displayPath, i, line, true, first && startsGroup, lastEmitted, emittedInFile);
            state.matches.push_back({displayPath, i, ClipGrepLine(line)});
            afterLeft = c;
            if (state.matches.size() >= kGrepMatchCap) {
                state.matchCapHit = true;
                stopping = true;
            }
        } else if (afterLeft > 0) {
            // A line inside the window of an earlier match uses up one of afterLeft's lines; the
            // next match sets the count back to the full number.
            if (i > lastEmitted)
                EmitContextLine(state, displayPath, i, line, false, false, lastEmitted, emittedInFile);
            --afterLeft;
        }
        // Added after the line has been handled, so that recent holds only lines before the
        // current one when a match is found.
        recent.emplace_back(i, line);
        while (recent.size() > c)
            recent.pop_front();
        if (stopping && afterLeft == 0)
            return false;
    }
    return !stopping;
}

// One file; false stops the whole walk.
bool GrepFile(const std::string& path, const std::string& displayPath, GrepScanState& state) {
    if (!state.MayGoOn())
        return false;
    const FileKind kind = ReadCandidate(path, state.secretFiles, state.buffer);
    // Counting comes before the test of the kind, so files that are not searched also show up in
    // the skip counts.
    CountKind(kind, state);
    if (kind != FileKind::Text)
        return true;
    if (state.contextLines > 0)
        return SearchWithContext(state.buffer.View(), displayPath, state);
    std::vector<LineHit> hits;
    // MayGoOn has just established that the matches are below the cap, so the subtraction cannot
    // wrap and the limit is at least 1.
    FindPlainMatches(state.buffer.View(), *state.pattern, kGrepMatchCap - state.matches.size(), hits);
    return CommitPlainMatches(hits, displayPath, state);
}

// One folder's entries: files and walked folders in byte order, pruned folders counted.
// False when the folder cannot be listed.
bool ListFolder(const std::string& directory, std::vector<std::string>& files, std::vector<std::string>& folders,
                uint64_t& pruned) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return false;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        bool isFolderLink = false;
        // The directory entry's own type saves a stat for ordinary entries. Links need one to see
        // where they lead, and some file systems report no type at all.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                isFolder = S_ISDIR(st.st_mode);
                if (S_ISLNK(st.st_mode)) {
                    struct stat target {};
                    // A broken link fails this stat and so stays among the files, where opening it
                    // fails and it is counted as unreadable. A link to a folder is dropped without
                    // being counted.
                    isFolderLink = ::fstatat(dirFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
                }
            }
        }
        if (isFolderLink)
            continue; // a link to a folder (perhaps ".." or "/") is never walked
        if (isFolder) {
            if (IsPrunedFolderName(name))
                ++pruned;
            else
                folders.push_back(name);
        } else {
            files.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the results repeatable, decides which matches
    // survive a cap, and gives both kinds of walk the same order.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    return true;
}

std::string DisplayName(const std::string& prefix, const std::string& name) {
    // The root's prefix is empty, so paths are shown relative to it, as "src/a.cpp" rather than
    // "/src/a.cpp".
    return prefix.empty() ? name : prefix + "/" + name;
}

// One folder; false stops the whole walk.
bool GrepWalkDirectory(const std::string& directory, const std::string& relativePrefix, GrepScanState& state) {
    if (!state.MayGoOn())
        return false;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    uint64_t pruned = 0;
    if (!ListFolder(directory, files, folders, pruned)) {
        // A folder that cannot be listed shares the counter of unreadable files and does not end
        // the walk.
        ++state.unreadableSkipped;
        return true;
    }
    state.prunedDirectories += pruned;
    for (const std::string& name : files)
        if (!GrepFile(JoinChild(directory, name), DisplayName(relativePrefix, name), state))
            return false;
    for (const std::string& name : folders)
        if (!GrepWalkDirectory(JoinChild(directory, name), DisplayName(relativePrefix, name), state))
            return false;
    return true;
}

// The walk of a folder without context lines, with the files read and searched by a few
// threads at once. This thread lists the folders in walk order into steps, a chunk of files
// at a time; the chunk's files are read and searched side by side; then the steps are
// applied strictly in order with the checks and counts of the one-thread walk, so the
// result is the same. Files of a chunk past the point where the walk stops are read for
// nothing, which bounds the waste to one chunk.
class ParallelWalk {
public:
    ParallelWalk(GrepScanState& state, unsigned threads) : m_state(state), m_threads(threads) {}

    // Lists, scans and commits one chunk after another. The stop is tested after the commit
    // because the last chunk, for which more is false, can still hold steps that must be applied.
    void Run(const std::string& root) {
        m_stack.push_back(MakeFrame(root, ""));
        std::vector<Step> chunk;
        for (;;) {
            chunk.clear();
            const bool more = NextChunk(chunk);
            ScanChunk(chunk);
            if (!CommitChunk(chunk) || !more)
                return;
        }
    }

private:
    enum class StepType { Folder, Unreadable, Pruned, File };
    // One event of the walk in its final order. Listing fills in the type and the paths, a
    // scanning thread sets kind, hits and scanned, and the commit reads them all.
    struct Step {
        StepType type = StepType::File;
        std::string path;
        std::string display;
        uint64_t pruned = 0;
        FileKind kind = FileKind::Unreadable;
        bool scanned = false;
        std::vector<LineHit> hits;
    };
    // A folder that is still being walked. The two indexes let NextChunk stop at a full chunk and
    // later go on at the same place, which the recursive walk gets from its call stack.
    struct Frame {
        std::string directory;
        std::string prefix;
        bool listed = false;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        size_t nextFile = 0;
        size_t nextFolder = 0;
    };
    static constexpr size_t kChunkFiles = 256;

    static Frame MakeFrame(std::string directory, std::string prefix) {
        Frame frame;
        frame.directory = std::move(directory);
        frame.prefix = std::move(prefix);
        return frame;
    }

    static Step Make(StepType type) {
        Step step;
        step.type = type;
        return step;
    }

    // Appends the next steps of the walk, up to a chunk of files; false when the walk is over.
    bool NextChunk(std::vector<Step>& chunk) {
        // Only files count towards the chunk, so the folder, unreadable and pruned steps can make
        // it longer than 256 entries.
        size_t files = 0;
        while (!m_stack.empty() && files < kChunkFiles) {
            Frame& frame = m_stack.back();
            if (!frame.listed) {
                // The Folder step goes in before the listing's outcome, because its commit runs
                // the MayGoOn check that the recursive walk makes before it lists a folder.
                frame.listed = true;
                chunk.push_back(Make(StepType::Folder));
                uint64_t pruned = 0;
                if (!ListFolder(frame.directory, frame.files, frame.folders, pruned)) {
                    chunk.push_back(Make(StepType::Unreadable));
                    m_stack.pop_back();
                    continue;
                }
                if (pruned > 0) {
                    Step step = Make(StepType::Pruned);
                    step.pruned = pruned;
                    chunk.push_back(std::move(step));
                }
            }
            if (frame.nextFile < frame.files.size()) {
                const std::string& name = frame.files[frame.nextFile++];
                Step step = Make(StepType::File);
                step.path = JoinChild(frame.directory, name);
                step.display = DisplayName(frame.prefix, name);
                chunk.push_back(std::move(step));
                ++files;
            } else if (frame.nextFolder < frame.folders.size()) {
                const std::string& name = frame.folders[frame.nextFolder++];
                Frame child = MakeFrame(JoinChild(frame.directory, name), DisplayName(frame.prefix, name));
                m_stack.push_back(std::move(child)); // frame is not used after this
            } else {
                m_stack.pop_back();
            }
        }
        return !m_stack.empty();
    }

    void ScanChunk(std::vector<Step>& chunk) {
        // These pointers go into chunk, which must not grow or shrink until the threads are
        // joined.
        std::vector<Step*> files;
        for (Step& step : chunk)
            if (step.type == StepType::File)
                files.push_back(&step);
        // fetch_add gives every index to one thread only, so no two threads touch the same step
        // and the steps need no lock.
        std::atomic<size_t> next{0};
        const auto work = [&] {
            // Each thread has its own buffer; the one in the shared state is not used here.
            ReadBuffer buffer;
            for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
                if (m_state.cancel && m_state.cancel->load())
                    return; // the commit stops at the first file not scanned
                Step& step = *files[i];
                step.kind = ReadCandidate(step.path, m_state.secretFiles, buffer);
                // How many places earlier files will leave under the cap is not known yet, so up
                // to a full cap of hits is collected per file, and CommitPlainMatches cuts the
                // surplus.
                if (step.kind == FileKind::Text)
                    FindPlainMatches(buffer.View(), *m_state.pattern, kGrepMatchCap, step.hits);
                step.scanned = true;
            }
        };
        std::vector<std::thread> helpers;
        // The calling thread is one of the wanted ones, so the loop starts at 1: with 8 threads
        // and 256 files there are 7 helpers, and with one file there are none.
        const size_t wanted = std::min<size_t>(m_threads, files.size());
        for (size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                break; // fewer helpers; this thread still does the rest
            }
        }
        work();
        // The helpers use this function's locals and the steps by reference, so they must be
        // finished before it returns and before the commit reads their results.
        for (std::thread& helper : helpers)
            helper.join();
    }

    // False when the walk is to end.
    bool CommitChunk(std::vector<Step>& chunk) {
        // Runs on the walking thread alone and repeats the checks and counts of GrepFile and
        // GrepWalkDirectory. A change to the order there must be made here too, or the two walks
        // will report different results.
        for (Step& step : chunk) {
            switch (step.type) {
            case StepType::Folder:
                if (!m_state.MayGoOn())
                    return false;
                break;
            case StepType::Unreadable:
                ++m_state.unreadableSkipped;
                break;
            case StepType::Pruned:
                m_state.prunedDirectories += step.pruned;
                break;
            case StepType::File:
                // MayGoOn comes first because it records why the walk ends: for a step left
                // unscanned after a cancel it sets cancelled, which the result then shows.
                if (!m_state.MayGoOn() || !step.scanned) // not scanned: stopped meanwhile
                    return false;
                CountKind(step.kind, m_state);
                if (step.kind == FileKind::Text && !CommitPlainMatches(step.hits, step.display, m_state))
                    return false;
                break;
            }
        }
        return true;
    }

    GrepScanState& m_state;
    unsigned m_threads;
    std::vector<Frame> m_stack;
};

unsigned ScannerThreads() {
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
    // thread.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 8u);
}

std::string FormatSeconds(double seconds) {
    char text[64];
    // 1.234 gives "1.23s" and 12.34 gives "12.3s".
    std::snprintf(text, sizeof text, seconds < 10.0 ? "%.2fs" : "%.1fs", seconds);
    return text;
}

void AppendSkipCount(std::string& list, uint64_t count, const char* label) {
    // Kinds with a count of zero are left out, so the list reads like "2 binary, 1 unreadable".
    if (count == 0)
        return;
    if (!list.empty())
        list += ", ";
    list += std::to_string(count) + " " + label;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    // The labels bring their own leading space: 1 with " match" gives "1 match".
    return std::to_string(n) + (n == 1 ? one : many);
}

// Collects the lines of one group and writes them as a whole, so a group that does not fit the
// budget is left out entirely instead of being cut in the middle. shown counts the matches of
// written groups only.
struct GroupWriter {
    GroupWriter(std::string& out, uint64_t bytes) : output(out), budget(bytes) {}
    std::string& output;
    uint64_t budget;
    size_t shown = 0;
    bool byteCapHit = false;
    bool anyWritten = false;
    std::string group;
    size_t groupMatches = 0;

    bool Flush() {
        if (group.empty())
            return true;
        // The 3 is the length of the "--\n" separator, which goes before every group but the
        // first.
        const size_t extra = group.size() + (anyWritten ? 3 : 0);
        if (output.size() + extra > budget) {
            byteCapHit = true;
            return false;
        }
        if (anyWritten)
            output += "--\n";
        output += group;
        anyWritten = true;
        shown += groupMatches;
        group.clear();
        groupMatches = 0;
        return true;
    }
};

void AssembleResult(GrepResult& result, const GrepScanState& state, const std::string& pattern,
                    const std::string& rootPath, bool rootIsFolder, int contextTokens) {
    // The budget limits the match lines only. The notes about truncation, skipped files and pruned
    // folders are added after them and come on top.
    const uint64_t budget = ContextByteBudget(contextTokens);
    std::string output;
    size_t shown = 0;
    bool byteCapHit = false;
    if (state.contextLines == 0) {
        for (const GrepMatch& m : state.matches) {
            std::string line = m.path + ":" + std::to_string(m.lineNumber) + ": " + m.text + "\n";
            if (output.size() + line.size() > budget) {
                byteCapHit = true;
                break;
            }
            output += line;
            ++shown;
        }
    } else {
        GroupWriter writer(output, budget);
        bool stopped = false;
        for (const GrepContextLine& r : state.contextRecords) {
            // A line that starts a group first writes out the group before it. When that no longer
            // fits, the remaining records are dropped.
            if (r.startsGroup && !writer.Flush()) {
                stopped = true;
                break;
            }
            const char* mark = r.isMatch ? ":" : "-";
            writer.group += r.path + mark + std::to_string(r.lineNumber) + mark + " " + r.text + "\n";
            if (r.isMatch)
                ++writer.groupMatches;
        }
        // The last group has no following line that would write it out, so it is flushed here.
        if (!stopped && !writer.byteCapHit)
            writer.Flush();
        shown = writer.shown;
        byteCapHit = writer.byteCapHit;
    }

    // The note compares the matches shown with those collected. More may exist in the files when
    // the match or file cap ended the walk.
    const bool truncated = state.matchCapHit || state.fileCapHit || byteCapHit;
    if (truncated) {
        output += "\n[... truncated: showing " + std::to_string(shown) + " of " +
                  std::to_string(state.matches.size()) + " collected matches";
        if (state.fileCapHit)
            output += " (file-scan cap " + std::to_string(kGrepFileCap) + " hit " + kEmDash + " some subtrees skipped)";
        else if (state.matchCapHit)
            output += " (match cap " + std::to_string(kGrepMatchCap) + " hit)";
        if (byteCapHit)
            output += std::string(" (ctx byte cap hit ") + kEmDash + " ctx=" + std::to_string(contextTokens) +
                      " tokens)";
        output += " ...]\n";
    }

    const uint64_t skipped = state.binarySkipped + state.tooLargeSkipped + state.unreadableSkipped;
    std::string skippedList;
    AppendSkipCount(skippedList, state.binarySkipped, "binary");
    AppendSkipCount(skippedList, state.tooLargeSkipped, "over the 10 MiB per-file limit");
    AppendSkipCount(skippedList, state.unreadableSkipped, "unreadable");
    const bool noMatch = state.matches.empty();
    const bool interrupted = state.cancelled || state.timedOut;
    const std::string seconds = FormatSeconds(result.elapsedSeconds);

    // Having searched nothing is reported as an error, so that it is not taken for an absence of
    // matches. One searched file, even an empty one, is enough for a normal result, and so is a
    // cancel or a timeout.
    if (skipped > 0 && state.textFilesSearched == 0 && noMatch && !interrupted) {
        std::string error;
        if (!rootIsFolder) {
            error = "Nothing was searched: " + PathLeafName(rootPath);
            if (state.binarySkipped > 0)
                error += " looks like a binary file (a NUL byte within the first 4 KiB), and grep only scans text. "
                         "This is NOT a \"no matches\" result -- the file was never read. To read strings "
                         "embedded in a binary, run it with a version or help flag via powershell, or extract "
                         "them with py.";
            else if (state.tooLargeSkipped > 0)
                error += " is larger than grep's 10 MiB per-file limit, so it was never read. Narrow the target "
                         "or slice it with read_range.";
            else
                error += " could not be opened (permissions or transient IO), so it was never read.";
        } else {
            error = "Nothing was searched under " + rootPath + ": every candidate file was skipped (" + skippedList +
                    "). This is NOT a \"no matches\" result -- no file was read.";
            if (state.prunedDirectories > 0)
                error += " " + Plural(state.prunedDirectories, " directory was", " directories were") +
                         " also pruned (dot-directories and build/cache names such as node_modules, bin, obj, "
                         "Debug, Release).";
        }
        result.error = std::move(error);
        result.output.clear();
        result.chips = {"failed", std::to_string(skipped) + " skipped", seconds};
        return;
    }

    // A search that was cancelled or timed out does not claim that there are no matches; its chips
    // say how it ended.
    if (noMatch && !interrupted) {
        output += "(no matches)\n";
        output += BuildLiteralPatternHint(pattern);
    }
    if (skipped > 0)
        output += "\n[" + Plural(skipped, " file was", " files were") + " skipped and NOT searched: " + skippedList +
                  ". A match count says nothing about skipped content.]\n";
    if (state.prunedDirectories > 0 && noMatch)
        output += "\n[" + Plural(state.prunedDirectories, " directory was", " directories were") +
                  " pruned from the walk (dot-directories and build/cache names such as node_modules, bin, obj, "
                  "Debug, Release). Point grep at one directly if the target lives there.]\n";
    result.output = std::move(output);
    result.outputLanguage.clear();

    std::vector<std::string>& chips = result.chips;
    chips.push_back(Plural(state.matches.size(), " match", " matches"));
    if (state.contextLines > 0)
        chips.push_back(std::to_string(state.contextLines) + " context lines");
    if (rootIsFolder)
        chips.push_back(Plural(state.textFilesSearched, " file searched", " files searched"));
    if (skipped > 0)
        chips.push_back(std::to_string(skipped) + " skipped");
    if (truncated)
        chips.push_back("truncated");
    if (state.cancelled)
        chips.push_back("cancelled");
    if (state.timedOut)
        chips.push_back("timed out");
    chips.push_back(seconds);
}

// Holds its own copies of the strings and settings and shares the two flags, so the worker never
// reaches back into the GrepRunner.
struct GrepJob {
    InFlightWorkGuard inFlight; // first member: given back last
    wxEvtHandler* owner = nullptr;
    WeakAliveToken alive;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    std::string pattern;
    std::string rootPath;
    std::string commandEcho;
    ToolContext context;
    uint64_t contextLines = 0;
};

// The worker: the scan, then the result to the window. Busy is cleared before the post, so
// a grep queued behind this one in the same batch can start as soon as the result is seen.
void GrepWorkerMain(GrepJob* raw) {
    // Takes ownership at once, so the job is freed on every way out of the thread.
    std::unique_ptr<GrepJob> job(raw);
    GrepResult result;
    // An exception that left the thread function would end the program, so a failure becomes a
    // result with an error. The fresh GrepResult drops whatever was half filled.
    try {
        result = RunGrepSearch(job->pattern, job->rootPath, job->commandEcho, job->context, job->contextLines,
                               job->cancel);
    } catch (const std::exception& e) {
        result = GrepResult{};
        result.commandEcho = job->commandEcho;
        result.chips = {"failed"};
        result.error = std::string("grep failed: ") + e.what();
    } catch (...) {
        result = GrepResult{};
        result.commandEcho = job->commandEcho;
        result.chips = {"failed"};
        result.error = "grep failed with an unknown error.";
    }
    job->busy->exchange(false);
    auto* event = new wxCommandEvent(EVT_GREP_RESULT, 0);
    event->SetClientObject(new GrepResultClientData(std::move(result)));
    PostEventIfAlive(job->owner, job->alive, event);
}

} // namespace

std::string ClipGrepLine(std::string_view line) {
    if (line.size() <= 200)
        return std::string(line);
    // 197 bytes and the three dots make at most 200. If a three-byte UTF-8 character starts at
    // byte 195, it would need bytes 195 to 197, so the cut moves back to 195. One that starts at
    // 194 ends exactly at the cut and is kept.
    size_t cut = 197;
    // Step back over a character the cut would split: its lead byte is kept only whole.
    size_t lead = cut;
    while (lead > 0 && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const unsigned char b = static_cast<unsigned char>(line[lead - 1]);
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (need > 1 && (lead - 1) + need > cut)
            cut = lead - 1;
    }
    return std::string(line.substr(0, cut)) + "...";
}

// Returns an empty string unless the pattern looks like a regular expression. Otherwise it
// explains that the search is literal and, where it can, proposes plain terms to search for.
std::string BuildLiteralPatternHint(const std::string& pattern) {
    bool looksRegex = pattern.find('|') != std::string::npos || pattern.find(".*") != std::string::npos ||
                      pattern.find(".+") != std::string::npos || (!pattern.empty() && pattern.front() == '^') ||
                      (!pattern.empty() && pattern.back() == '$');
    // strchr also finds the terminating zero of its list, so a zero byte in the pattern has to be
    // ruled out separately.
    for (size_t i = 0; !looksRegex && i + 1 < pattern.size(); ++i)
        if (pattern[i] == '\\' && std::strchr("()*+.?[]bdsw|", pattern[i + 1]) && pattern[i + 1] != '\0')
            looksRegex = true;
    if (!looksRegex)
        return {};
    std::string hint = "[grep matches literal text only; regex syntax is not interpreted, so '|' is not alternation "
                       "and an escape like '\\(' searches for a backslash. This \"(no matches)\" applies only to "
                       "that exact text.";
    // Splits at each bare "|" and drops the backslash of an escape: "foo|bar\(" gives "foo" and
    // "bar(", while "a\|b" stays the single term "a|b".
    std::vector<std::string> terms(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char ch = pattern[i];
        if (ch == '|') {
            terms.emplace_back();
        } else if (ch == '\\' && i + 1 < pattern.size()) {
            terms.back() += pattern[++i];
        } else {
            terms.back() += ch;
        }
    }
    // An empty term, as in "a||b" or "a|", ends the hint here without a proposal.
    for (const std::string& t : terms)
        if (t.empty())
            return hint + "]\n";
    std::vector<std::string> kept;
    for (std::string t : terms) {
        if (!t.empty() && t.front() == '^')
            t.erase(0, 1);
        if (!t.empty() && t.back() == '$')
            t.pop_back();
        if (!t.empty())
            kept.push_back(std::move(t));
    }
    // Two to eight terms are listed one by one. A single term is offered only if it differs from
    // the pattern: "^foo$" gives 'foo', but "a.*b" comes back unchanged and gets no proposal.
    if (kept.size() >= 2 && kept.size() <= 8) {
        hint += " Search the terms separately:";
        for (size_t i = 0; i < kept.size(); ++i)
            hint += (i == 0 ? " '" : ", '") + kept[i] + "'";
        hint += ".";
    } else if (kept.size() == 1 && kept[0] != pattern) {
        hint += " Literal form: '" + kept[0] + "'.";
    }
    return hint + "]\n";
}

// Runs the whole search on the calling thread and returns when it is finished; StartGrepTool is
// the way to run it in the background.
GrepResult RunGrepSearch(const std::string& pattern, const std::string& rootPath, const std::string& commandEcho,
                         const ToolContext& context, uint64_t contextLines,
                         const std::shared_ptr<std::atomic<bool>>& cancel) {
    GrepScanState state;
    state.startTime = NowNs();
    state.pattern = &pattern;
    state.cancel = cancel;
    state.timeLimitMs = context.toolTimeoutMs;
    state.contextLines = contextLines;
    // The identities are looked up once before the walk, so each candidate costs a comparison of
    // numbers instead of paths. A path without an identity adds no entry.
    for (const std::string& secret : ProtectedSecretFilePaths()) {
        FileId id;
        if (cw_platform::FileIdentity(secret, id.device, id.inode))
            state.secretFiles.push_back(id);
    }

    struct stat st {};
    // stat follows links, so a root that is itself a link to a folder is walked, unlike links to
    // folders met inside the tree.
    const bool exists = !rootPath.empty() && ::stat(rootPath.c_str(), &st) == 0;
    const bool rootIsFolder = exists && S_ISDIR(st.st_mode);
    if (exists && !rootIsFolder) {
        GrepFile(rootPath, PathLeafName(rootPath), state);
    } else if (rootIsFolder) {
        // ParallelWalk collects only plain matches. The records with context lines are filled by
        // SearchWithContext, which the recursive walk reaches through GrepFile.
        if (contextLines == 0)
            ParallelWalk(state, ScannerThreads()).Run(rootPath);
        else
            GrepWalkDirectory(rootPath, "", state);
    }

    GrepResult result;
    result.commandEcho = commandEcho;
    // Must be set before AssembleResult, which writes the time into the chips.
    result.elapsedSeconds = double(NowNs() - state.startTime) / 1e9;
    result.cancelled = state.cancelled;
    result.timedOut = state.timedOut;
    AssembleResult(result, state, pattern, rootPath, rootIsFolder, context.contextTokens);
    return result;
}

// False means that nothing was started and no event will come. After true, the worker posts one
// result if the owner is still alive.
bool StartGrepTool(GrepRunner& runner, const std::string& pattern, const std::string& rootPath,
                   const std::string& commandEcho, const ToolContext& context, uint64_t contextLines) {
    if (!runner.busy || !runner.cancel || pattern.empty() || contextLines > kGrepMaxContextLines)
        return false;
    bool expected = false;
    // Claims the runner in one atomic step, so of two starts at the same time only one goes ahead.
    if (!runner.busy->compare_exchange_strong(expected, true))
        return false;
    // Cleared only after busy is won; done earlier, it could wipe out the cancel request of a grep
    // that is still running.
    runner.cancel->exchange(false);
    try {
        auto job = std::make_unique<GrepJob>();
        job->owner = runner.owner;
        job->alive = runner.alive;
        job->cancel = runner.cancel;
        job->busy = runner.busy;
        job->pattern = pattern;
        job->rootPath = rootPath;
        job->commandEcho = commandEcho;
        job->context = context;
        // The history pointer is not carried over to the worker, which runs on after this call has
        // returned.
        job->context.history = nullptr;
        job->contextLines = contextLines;
        job->inFlight = InFlightWorkRegistry::Instance().Take();
        if (g_failNextStart.exchange(false))
            throw std::runtime_error("thread creation failed");
        // If the thread cannot be created, the constructor throws while the unique_ptr still owns
        // the job, so the job is freed. Releasing it before this line would leak it in that case.
        std::thread thread(&GrepWorkerMain, job.get());
        job.release(); // the thread owns it now
        thread.detach();
        return true;
    } catch (...) {
        // Gives the runner back after any failure; without this, every later start would be
        // refused as busy.
        runner.busy->exchange(false);
        return false;
    }
}

namespace cw_tools_testing {
void FailNextGrepThreadStart() { g_failNextStart.store(true); }
} // namespace cw_tools_testing
