// The "/bench" speed benchmark: the same fixed prompt sent several times, one request after
// the other, through the controller's own ChatRequestLauncher to the conversation's model;
// each run reported as it finishes and appended to a tab-separated results file, then a
// summary of medians. Reports only through its two callbacks and never touches a window.
// GUI thread only; the requests run on chat worker threads and come back as events.
#pragma once

#include "app/chat_target.h"
#include "app/post_event.h"
#include "transport/chat_events.h"

#include <wx/event.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatRequestLauncher;

struct BenchOptions {
    ChatTarget target;        // the connection of the conversation's model
    std::string model;        // the model id sent in the request
    std::string modelName;    // shown in the summary and used in the file name
    int thinkLevel = 0;       // ThinkLevel
    std::string outputFolder; // folder of the results file; empty: no file
    int runs = 5;
    bool cold = false;
    bool longPrompt = false;
    int maxTokens = 128;
};

enum BenchCacheState { kBenchCold = 0, kBenchWarm = 1, kBenchCacheUnknown = 2 };

struct BenchRunResult {
    int run = 0; // 1 for the first run
    ChatTurnStats stats;
    int cacheState = kBenchCacheUnknown;
};

class BenchController : public wxEvtHandler {
public:
    struct Callbacks {
        std::function<void(const std::string&)> onProgress; // one line per finished run
        std::function<void(const std::string&)> onFinished; // the final report
    };

    explicit BenchController(Callbacks callbacks);
    ~BenchController() override;
    BenchController(const BenchController&) = delete;
    BenchController& operator=(const BenchController&) = delete;

    // Starts a benchmark; false with error when one runs or the first run cannot start.
    bool Start(const BenchOptions& options, std::string& error);
    // Cancels the running request and finishes with "Stopped by user.".
    void Stop();
    bool IsRunning() const { return m_running; }

    // The path of the current results file; empty when there is none.
    const std::string& ResultsPath() const { return m_tsvPath; }

private:
    void OnComplete(wxCommandEvent& event);
    void OnFailed(wxCommandEvent& event);
    bool StartRun();
    void AppendResultRow(const BenchRunResult& result);
    void FinishWith(const std::string& message);

    Callbacks m_callbacks;
    BenchOptions m_options;
    AliveToken m_alive;
    std::unique_ptr<ChatRequestLauncher> m_launcher;
    std::vector<BenchRunResult> m_results;
    std::string m_prompt;
    std::string m_tsvPath;
    bool m_rowSaved = false; // a row of this benchmark reached m_tsvPath
    std::string m_startStamp;
    int m_runCounter = 0; // the request id of the latest run
    bool m_running = false;
};

// Applies one word of the /bench command. An empty word is ignored; false with error for a
// run count outside 1..50 or an unknown word.
bool ParseBenchArgument(const std::string& token, BenchOptions& options, bool& stop, bool& help,
                        std::string& error);
// Splits the text after "/bench" at spaces, tabs, CR and LF and applies each word in order;
// false with error at the first word that fails.
bool ParseBenchArguments(const std::string& text, BenchOptions& options, bool& stop, bool& help,
                         std::string& error);
// "run 2/5 · warm · pp 412 tok @ 1830 tok/s · tg 128 tok @ 41.3 tok/s · first token 0.12 s"
std::string FormatBenchRunLine(const BenchRunResult& result, int runs);
std::string FormatBenchSummary(const std::vector<BenchRunResult>& results, const std::string& modelName,
                               bool remote, const std::string& path);
// The median of the values above 0; -1 when there are none.
double MedianOfPositive(std::vector<double> values);

// The fixed prompt: 30 numbered notes (240 with longPrompt) and the story request.
std::string BuildBenchPrompt(bool longPrompt);
// The body of one run. For the local server it carries max_tokens, ignore_eos, temperature,
// seed and cache_prompt (false for a cold run); a remote target gets the plain body.
std::string BuildBenchRequestBody(const BenchOptions& options, const std::string& prompt, bool cold);
// a-z, A-Z, 0-9, "-", "." and "_" kept, every other byte "-", at most 60 bytes.
std::string BenchFileNameForm(const std::string& name);
