/*
 * Estimates the byte size of a rendered chat request, compares it with a budget worked out from
 * the model's token window, and shortens old tool traffic in the request records when needed.
 * ApplyContextBudget treats call arguments first (native tools only), then result texts, oldest
 * first, and leaves the last two results whole. Full texts pass through SpoolCached into files
 * named by content hash, so the shortened text can point to them. Counters kept on the history
 * make later builds shorten the same leading part again, even when the request has room.
 */
#include "conversation/context_budget.h"

#include "app/atomic_file.h"
#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "app/vars_folder.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "app/json_helpers.h"
#include "conversation/request_messages.h"
#include "conversation/tool_call_elision.h"
#include "platform/fs.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultBytesPerToken = 3.0;
constexpr double kBudgetShare = 0.7;
constexpr double kTargetShare = 0.85;
constexpr double kTokensPerImage = 3000.0;
constexpr size_t kResultSpoolMinimum = 2048;
constexpr size_t kHashMemoLimitBytes = 64ull * 1024 * 1024;

std::string SpoolFileName(uint64_t hash) {
    char name[40];
    std::snprintf(name, sizeof name, "elided_%016" PRIx64 ".txt", hash);
    return name;
}

} // namespace

uint64_t JsonTextLength(const Poco::JSON::Array::Ptr& value) {
    return value.isNull() ? 0 : cw_json::CompactJson(value).size();
}

uint64_t JsonTextLength(const Poco::JSON::Object::Ptr& value) {
    return value.isNull() ? 0 : cw_json::CompactJson(value).size();
}

std::string SpoolElidedText(const std::string& text, const std::string& folder, size_t minimumBytes) {
    if (folder.empty() || text.empty() || text.size() < minimumBytes) return std::string();
    const std::string vars = GetVarsFolder(folder);
    if (vars.empty()) return std::string();
    const std::string name = SpoolFileName(StableHash64(text));
    const std::string relative = "Vars/" + name;
    const std::string path = JoinPath(vars, name);
    std::error_code ec;
    const fs::path target = fs::u8path(path);
    const fs::file_status status = fs::symlink_status(target, ec);
    // The name carries the content hash, so an equal size is taken as the same text and nothing is
    // written. symlink_status describes a link itself, so a link is not a regular file here and
    // goes on to the write.
    if (fs::is_regular_file(status) && fs::file_size(target, ec) == text.size() && !ec) return relative;
    // The working folder is the model's to write in: whatever holds the name (a link
    // included, never followed) is replaced whole by a file of our own, and a reader never
    // sees half a text.
    if (!CommitFileAtomically(path, text, false)) return std::string();
    return relative;
}

void ChatHistory::SetElisionFolder(const std::string& folder) {
    if (folder == m_elisionFolder) return;
    m_elisionFolder = folder;
    m_elidedTextPaths.clear();
    m_elidedCallsMemo.clear(); // their markers name files in the old folder
}

size_t ChatHistory::SampledTextHash::operator()(const std::string& text) const {
    // Length and up to 32 words spread over the text: cheap; equality is checked in full.
    uint64_t h = text.size() * 0x9E3779B97F4A7C15ull;
    if (text.size() >= 8) {
        // A text of 1024 bytes gives a step of 32, so 32 words are read. A text of 8 to 256 bytes
        // gives a step of 8, so it is read word after word, leaving out a tail shorter than 8
        // bytes.
        const size_t step = std::max<size_t>(8, text.size() / 32);
        for (size_t at = 0; at + 8 <= text.size(); at += step) {
            uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        }
    } else {
        for (unsigned char c : text) h = (h ^ c) * 0xFF51AFD7ED558CCDull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
}

uint64_t ChatHistory::ContentHash(const std::string& text) {
    auto it = m_contentHashMemo.find(text);
    if (it != m_contentHashMemo.end()) return it->second;
    const uint64_t hash = StableHash64(text);
    // The memo holds whole texts as keys, so it is bounded by bytes, not entries. It is emptied at
    // once rather than trimmed, and a hash lost this way is simply computed again.
    if (m_contentHashMemoBytes + text.size() > kHashMemoLimitBytes) {
        m_contentHashMemo.clear();
        m_contentHashMemoBytes = 0;
    }
    m_contentHashMemo.emplace(text, hash);
    m_contentHashMemoBytes += text.size();
    return hash;
}

std::string ChatHistory::SpoolCached(const std::string& text, size_t minimumBytes) {
    if (m_elisionFolder.empty()) return std::string();
    const uint64_t hash = ContentHash(text);
    auto it = m_elidedTextPaths.find(hash);
    if (it != m_elidedTextPaths.end()) return it->second;
    std::string path = SpoolElidedText(text, m_elisionFolder, minimumBytes);
    // Only a success is remembered: a text that could not be written, or was too short for this
    // caller's minimum, is tried again next time.
    if (!path.empty()) m_elidedTextPaths[hash] = path;
    return path;
}

bool ChatHistory::ApplyContextBudget(std::vector<RequestMessage>& records, const std::string& body,
                                     const std::string& model, int contextTokens, bool nativeTools) {
    if (contextTokens < 1) return false;
    const double ratio = (m_calibration.bytesPerToken > 0.0 && m_calibration.model == model)
                             ? m_calibration.bytesPerToken
                             : kDefaultBytesPerToken;
    // With 100000 tokens at 3.0 bytes each the budget is about 210000 bytes and the target below
    // about 178500. Shortening starts above the first and stops at the second, which leaves room
    // for some turns before more has to go.
    const auto budget = static_cast<uint64_t>(contextTokens * ratio * kBudgetShare);
    const auto [imageBytes, imageCount] = FindDataImageQuotes(body);
    uint64_t estimate = body.size();
    if (imageCount > 0) {
        // Encoded image bytes are replaced by a flat charge per image. A body of 1000000 bytes
        // with one image of 900000 counts as 100000 + 9000 at 3.0 bytes per token.
        estimate = body.size() - imageBytes + static_cast<uint64_t>(imageCount * ratio * kTokensPerImage);
    }
    const auto target = static_cast<uint64_t>(budget * kTargetShare);
    if (estimate <= target) {
        m_argsElidedKept = 0;
        m_resultsElidedKept = 0;
    }
    const bool sticky = m_argsElidedKept > 0 || m_resultsElidedKept > 0;
    if (estimate <= budget && !sticky) return false;
    // Within budget but with earlier shortening to repeat, the limit is the largest value: the
    // loops then redo the kept counts and take nothing new.
    const uint64_t stopAt = estimate > budget ? target : std::numeric_limits<uint64_t>::max();
    auto lower = [&estimate](uint64_t by) { estimate = by > estimate ? 0 : estimate - by; };

    size_t toolResults = 0;
    for (const RequestMessage& r : records) toolResults += r.isToolText ? 1 : 0;
    // With five tool results three are eligible and boundary becomes the index of the fourth. With
    // two or fewer none is, and boundary is the first result, or the end if there is none.
    const size_t eligible = toolResults > 2 ? toolResults - 2 : 0;
    size_t boundary = records.size();
    for (size_t i = 0, seen = 0; i < records.size(); ++i) {
        if (records[i].isToolText && ++seen == eligible + 1) {
            boundary = i;
            break;
        }
    }

    bool changed = false;
    if (nativeTools) {
        const SpoolFullText spool = [this](const std::string& text) { return SpoolCached(text, 0); };
        int processed = 0;
        for (size_t m = 0; m < boundary; ++m) {
            RequestMessage& r = records[m];
            if (r.role != "assistant" || r.toolCalls.isNull()) continue;
            size_t end = m + 1;
            while (end < records.size() && records[end].role == "user" && !records[end].toolCallId.empty()) ++end;
            // A call message is shortened only together with a complete past: it needs at least
            // one result after it, and its whole run of results must lie before the boundary.
            if (end == m + 1 || end > boundary) continue;
            if (processed >= m_argsElidedKept && estimate <= stopAt) break;
            ++processed;
            const std::string callsText = cw_json::CompactJson(r.toolCalls);
            auto memo = m_elidedCallsMemo.find(callsText);
            Poco::JSON::Array::Ptr shortened;
            if (memo != m_elidedCallsMemo.end()) {
                shortened = memo->second;
            } else {
                shortened = ElideToolCallArguments(r.toolCalls, spool);
                if (m_elidedCallsMemo.size() > 4096) m_elidedCallsMemo.clear();
                // A null outcome is stored as well, so calls with nothing to shorten are not
                // examined again. Such groups still count in processed, which keeps the count tied
                // to positions.
                m_elidedCallsMemo.emplace(callsText, shortened);
            }
            if (shortened.isNull()) continue;
            const uint64_t before = callsText.size() + JsonTextLength(r.responsesOutput);
            const uint64_t after = JsonTextLength(shortened);
            r.toolCalls = shortened;
            r.responsesOutput = nullptr; // Responses items no longer match the shortened calls
            if (before > after) lower(before - after);
            ++m_argsElidedThisBuild;
            changed = true;
        }
        m_argsElidedKept = processed;
    }

    int done = 0;
    for (RequestMessage& r : records) {
        if (!r.isToolText) continue;
        if (static_cast<size_t>(done) >= eligible) break;
        if (done >= m_resultsElidedKept && estimate <= stopAt) break;
        std::string path = FindLargeOutputPath(r.content);
        // A result that already names an output file reuses it. Otherwise the text is spooled, and
        // one under 2048 bytes gets no new file.
        if (path.empty()) path = SpoolCached(r.content, kResultSpoolMinimum);
        ++done;
        changed = true;
        std::string notice = ElideToolResultText(r.content, path);
        if (notice.size() < r.content.size()) {
            lower(r.content.size() - notice.size());
            ++m_resultsElidedThisBuild;
        }
        r.content = std::move(notice);
    }
    m_resultsElidedKept = done;
    return changed;
}
