// The grep tool: a literal, case-sensitive search of one file or a folder tree on a worker
// thread of its own, one grep at a time per window. The walk is depth first (a folder's own
// files before its subfolders, names in byte order), skips dot-folders and build/cache
// folders, never descends into folder links, reads only regular files (never a FIFO or a
// device, never the application's own secret files) and stops at 500 matches, 5000 files,
// Stop or the tool time-out. StartGrepTool: GUI thread; RunGrepSearch: any thread.
#pragma once

#include "app/post_event.h"
#include "tools/tool_result.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr uint64_t kGrepMaxContextLines = 50;
constexpr size_t kGrepMatchCap = 500;
constexpr uint64_t kGrepFileCap = 5000;
constexpr uint64_t kGrepMaxFileBytes = 10485760;

// The outcome of one grep, carried back to the window.
struct GrepResult {
    std::string commandEcho; // as given to StartGrepTool
    std::vector<std::string> chips;
    std::string output;
    std::string error;
    std::string outputLanguage; // always empty
    double elapsedSeconds = 0;
    bool cancelled = false;
    bool timedOut = false;
};

class GrepResultClientData : public wxClientData {
public:
    explicit GrepResultClientData(GrepResult result) : m_result(std::move(result)) {}
    GrepResult& Result() { return m_result; }

private:
    GrepResult m_result;
};

// Id 0; the client object is a GrepResultClientData that the handler takes over.
wxDECLARE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

// The window's single-flight grep handle.
class GrepRunner {
public:
    wxEvtHandler* owner = nullptr; // receives EVT_GREP_RESULT
    WeakAliveToken alive;
    // Set by Stop; cleared at every start.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // From a successful start until just before the result is posted.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

// False, starting nothing, while a grep runs, for an empty pattern, more than 50 context
// lines, or when no thread can be started. rootPath is the resolved path of an existing file
// or folder; commandEcho travels with the result.
bool StartGrepTool(GrepRunner& runner, const std::string& pattern, const std::string& rootPath,
                   const std::string& commandEcho, const ToolContext& context, uint64_t contextLines);

// The whole search as the worker runs it (without posting). cancel may be null.
GrepResult RunGrepSearch(const std::string& pattern, const std::string& rootPath, const std::string& commandEcho,
                         const ToolContext& context, uint64_t contextLines,
                         const std::shared_ptr<std::atomic<bool>>& cancel);

// A line of at most 200 bytes whole, else its first 197 bytes (never half a UTF-8
// character) and "...".
std::string ClipGrepLine(std::string_view line);
// For a pattern that looks like a regular expression, the note that grep matched it
// literally, with the literal terms to try; "" otherwise.
std::string BuildLiteralPatternHint(const std::string& pattern);

namespace cw_tools_testing {
// Makes the next StartGrepTool fail as if no thread could be created.
void FailNextGrepThreadStart();
} // namespace cw_tools_testing
