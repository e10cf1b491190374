/*
 * Looks for long hex values in the last assistant reply that nothing earlier backs.
 * UnbackedReplyValues extracts them and compares them with the earlier messages; StartReceiptScan
 * hands a list of values and folders to a worker, which strikes out each value found in a file and
 * posts the rest as a notice. Both halves match through ContainsBoundedValue, which is
 * case-sensitive, so values, message text and file text are all lowercased before they meet. The
 * worker owns its job outright and reaches the window only through PostEventIfAlive.
 */
#include "mainwindow/receipt_check.h"

#include "app/text_utils.h"
#include "mainwindow/send_road_logic.h"
#include "platform/fs.h"
#include "tools/process/workspace_paths.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

wxDEFINE_EVENT(EVT_RECEIPT_CHECK_DONE, wxCommandEvent);

namespace fs = std::filesystem;

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDecimalDigit(c) || c == '_';
}

void RemoveFoundValues(std::vector<std::string>& unmatched, const std::string& text) {
    unmatched.erase(
        std::remove_if(unmatched.begin(), unmatched.end(),
                       [&](const std::string& value) { return ContainsBoundedValue(text, value); }),
        unmatched.end());
}

// What the worker needs, with its own copies of both lists, so the thread shares neither with the
// window. values is input and result at once: the scan shrinks it to what was not found. On the
// worker, inFlight lives until after the notice is posted.
struct ReceiptScanJob {
    wxEvtHandler* owner = nullptr;
    WeakAliveToken alive;
    std::vector<std::string> values;
    std::vector<std::string> folders;
    InFlightWorkGuard inFlight;
};

// An empty list is posted too, with an empty string, so the event marks the end of a scan even
// when nothing is missing.
void PostNotice(const ReceiptScanJob& job, const std::vector<std::string>& unmatched) {
    auto* event = new wxCommandEvent(EVT_RECEIPT_CHECK_DONE);
    event->SetString(wxString::FromUTF8(BuildReceiptNotice(unmatched)));
    PostEventIfAlive(job.owner, job.alive, event);
}

void ReceiptScanMain(ReceiptScanJob* raw) {
    // Takes ownership at once, so the job is freed when the thread function ends.
    std::unique_ptr<ReceiptScanJob> job(raw);
    try {
        ScanWorkspaceForValues(job->values, job->folders);
    } catch (const std::exception&) {
        // What could not be searched stays listed.
    }
    PostNotice(*job, job->values);
}

} // namespace

// One pass that deals with a whole word at a time. A run is kept only when no word character
// touches either end, so 32 hex digits inside a longer identifier do not count.
std::vector<std::string> ExtractHexValues(const std::string& text) {
    std::vector<std::string> values;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (!IsHexDigit(text[i])) {
            ++i;
            continue;
        }
        const bool wordBefore = i > 0 && IsWordChar(text[i - 1]);
        size_t start = i;
        bool leftOk = !wordBefore;
        // For 0xab12, start moves on to ab12 and the prefix is left out of the value. The prefix
        // must itself begin the word and be followed by a hex digit.
        if (text[i] == '0' && i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            IsHexDigit(text[i + 2]) && !wordBefore) {
            start = i + 2;
            leftOk = true;
        }
        size_t end = start;
        bool digit = false, letter = false;
        while (end < n && IsHexDigit(text[end])) {
            (IsDecimalDigit(text[end]) ? digit : letter) = true;
            ++end;
        }
        const bool rightOk = end == n || !IsWordChar(text[end]);
        // Digits and letters are both required, which leaves out long decimal numbers and runs
        // made only of a to f. The 0x does not count towards the 32.
        if (leftOk && rightOk && end - start >= 32 && digit && letter) {
            std::string value = text.substr(start, end - start);
            value = ToLowerAscii(value);
            if (std::find(values.begin(), values.end(), value) == values.end())
                values.push_back(std::move(value));
        }
        // The rest of a word that the run only began.
        while (end < n && IsWordChar(text[end]))
            ++end;
        i = end;
    }
    return values;
}

std::string ReceiptEvidenceText(const std::string& role, const std::string& content) {
    if (role == "assistant" || role == "system")
        return std::string();
    std::string text = content;
    // The line after the tool header goes when it starts with "> ": "[tool: x]\n> cmd\nout"
    // becomes "[tool: x]\nout". A value the model typed into the call would otherwise back itself.
    if (text.starts_with("[tool: ")) {
        const size_t first = text.find('\n');
        if (first != std::string::npos && std::string_view(text).substr(first + 1).starts_with("> ")) {
            const size_t second = text.find('\n', first + 1);
            if (second == std::string::npos)
                text.erase(first + 1);
            else
                text.erase(first + 1, second - first);
        }
    }
    // Drops the lines that start with Expected, newline included. The test is case-sensitive, so
    // it has to come before the lowercasing below.
    if (text.starts_with("[tool: hash]")) {
        std::string kept;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            end = end == std::string::npos ? text.size() : end + 1;
            if (!std::string_view(text).substr(pos).starts_with("Expected"))
                kept.append(text, pos, end - pos);
            pos = end;
        }
        text = std::move(kept);
    }
    return ToLowerAscii(text);
}

bool ContainsBoundedValue(const std::string& haystack, const std::string& value) {
    if (value.empty())
        return false;
    // Moves on by one character, not by the value's length, so a rejected hit cannot hide an
    // overlapping one.
    for (size_t p = haystack.find(value); p != std::string::npos; p = haystack.find(value, p + 1)) {
        bool left = p == 0 || !IsWordChar(haystack[p - 1]);
        // The x of a prefix is itself a word character, so 0x is allowed for explicitly, provided
        // that no word character stands before the 0: 0xab passes for ab, 10xab does not.
        if (!left && p >= 2 && haystack[p - 2] == '0' && (haystack[p - 1] == 'x' || haystack[p - 1] == 'X'))
            left = p == 2 || !IsWordChar(haystack[p - 3]);
        const size_t end = p + value.size();
        const bool right = end == haystack.size() || !IsWordChar(haystack[end]);
        if (left && right)
            return true;
    }
    return false;
}

std::vector<std::string> FindUnmatchedValues(const std::vector<std::string>& values,
                                             const std::vector<std::string>& evidence) {
    std::vector<std::string> unmatched;
    for (const std::string& value : values) {
        const bool backed = std::any_of(evidence.begin(), evidence.end(), [&](const std::string& text) {
            return ContainsBoundedValue(text, value);
        });
        if (!backed)
            unmatched.push_back(value);
    }
    return unmatched;
}

void ScanWorkspaceForValues(std::vector<std::string>& unmatched, const std::vector<std::string>& folders,
                            const ReceiptScanLimits& limits) {
    // Counted across all folders, so the earlier ones in the list can use up the limits.
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::string text;
    for (const std::string& folder : folders) {
        if (unmatched.empty())
            return;
        std::error_code ec;
        const fs::path root = fs::u8path(folder);
        if (!fs::is_directory(root, ec))
            continue;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec)
            continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            if (unmatched.empty() || files >= limits.maxFiles || bytes >= limits.maxTotalBytes)
                return;
            // A separate code per entry: a file that cannot be examined is skipped, while an error
            // in ec ends the walk of this folder.
            std::error_code entryError;
            if (!it->is_regular_file(entryError) || entryError)
                continue;
            const uint64_t size = it->file_size(entryError);
            if (entryError || size < 1 || size > limits.maxFileBytes)
                continue;
            // The listing may be stale: the name is opened as a regular file only, never waited on.
            if (!cw_platform::ReadRegularFileHead(it->path().string(), size, text))
                continue;
            for (char& c : text)
                c = ToLowerAscii(c); // in place: files are up to 8 MiB
            ++files;
            bytes += text.size();
            RemoveFoundValues(unmatched, text);
        }
    }
}

std::string BuildReceiptNotice(const std::vector<std::string>& values) {
    const size_t n = values.size();
    if (n == 0)
        return std::string();
    std::string notice =
        n == 1 ? "Receipt check: this reply contains a hex value that does not appear in any tool "
                 "output or message in this chat:\n"
               : "Receipt check: this reply contains hex values that do not appear in any tool "
                 "output or message in this chat:\n";
    // Seven values give five lines and then "... and 2 more".
    for (size_t i = 0; i < std::min<size_t>(n, 5); ++i)
        notice += "  " + values[i] + "  (" + std::to_string(values[i].size()) + " chars)\n";
    if (n > 5)
        notice += "  ... and " + std::to_string(n - 5) + " more\n";
    notice += n == 1 ? "It may have been mistyped. Check it against the source before relying on it."
                     : "They may have been mistyped. Check them against the source before relying on them.";
    return notice;
}

std::string GetMessageString(const ChatMessage& message, const std::string& key) {
    if (message.isNull())
        return std::string();
    // An exception while reading the key counts as an absent value, so one odd message does not
    // stop the check.
    try {
        if (!message->has(key))
            return std::string();
        const Poco::Dynamic::Var value = message->get(key);
        return value.isString() ? value.extract<std::string>() : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

std::vector<std::string> UnbackedReplyValues(const std::vector<ChatMessage>& messages) {
    if (messages.empty())
        return {};
    const ChatMessage& last = messages.back();
    if (last.isNull() || GetMessageString(last, "role") != "assistant")
        return {};
    const std::vector<std::string> values =
        ExtractHexValues(StripThinkSpans(GetMessageString(last, "content")));
    if (values.empty())
        return {};
    std::vector<std::string> evidence;
    // Stops before the last message, so the reply cannot back its own values. Assistant and system
    // messages add an empty text, which matches nothing.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        const std::string content = GetMessageString(messages[i], "content");
        if (!content.empty())
            evidence.push_back(ReceiptEvidenceText(GetMessageString(messages[i], "role"), content));
    }
    return FindUnmatchedValues(values, evidence);
}

std::vector<std::string> ReceiptScanFolders(const std::string& workingFolder) {
    if (workingFolder.empty())
        return {};
    std::string conversation = ConversationFolderFromWorkspace(workingFolder);
    if (conversation.empty())
        conversation = workingFolder;
    return {JoinPath(workingFolder, "Vars"), JoinPath(conversation, "ToolOutputs"),
            JoinPath(conversation, "Web Pages")};
}

void StartReceiptScan(wxEvtHandler* owner, const WeakAliveToken& alive, std::vector<std::string> values,
                      std::vector<std::string> folders) {
    auto job = std::make_unique<ReceiptScanJob>();
    job->owner = owner;
    job->alive = alive;
    job->values = std::move(values);
    job->folders = std::move(folders);
    try {
        // Taken before the thread starts, so the work is registered from its very beginning.
        job->inFlight = InFlightWorkRegistry::Instance().Take();
        // Throws when no thread can be started; job still owns everything then, and the handler
        // below posts the full list.
        std::thread thread(&ReceiptScanMain, job.get());
        // The worker may already have deleted the job by now; release only gives up the pointer
        // and does not touch the object.
        job.release(); // the thread owns it now
        thread.detach();
    } catch (const std::exception&) {
        job->inFlight.Release();
        PostNotice(*job, job->values);
    }
}
