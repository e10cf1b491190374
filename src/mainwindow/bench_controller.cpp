/*
 * Runs a benchmark as a chain of events and holds the text functions around it. Start fixes the
 * options, prompt and file name and sends the first request; each completion stores its result,
 * writes a row, reports it and sends the next. The last run, a failure or Stop ends in FinishWith,
 * which hands over the report. m_runCounter is the id of the current request, and together with
 * m_running it keeps late events of an earlier one out.
 */
#include "mainwindow/bench_controller.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/turn_stats.h"
#include "mainwindow/usage_texts.h"
#include "tools/files/lane_folder.h"
#include "transport/chat_request.h"

#include <wx/datetime.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Used in rotation by BuildBenchPrompt. A change here changes the prompt, so speeds no longer
// compare with results files saved before.
const char* const kBenchSentences[8] = {
    "The river bends twice before it reaches the old stone bridge.",
    "A lighthouse keeper writes the weather in a leather notebook.",
    "Farmers bring apples, pears and honey to the Saturday market.",
    "The train leaves the valley at dawn and returns after dark.",
    "Children fly paper kites above the harbor on windy afternoons.",
    "A small bakery on the corner sells bread until noon each day.",
    "The museum keeps a map of the coast drawn two centuries ago.",
    "Snow closes the mountain pass for most of the winter months.",
};

const char* CacheLabel(int state) {
    switch (state) {
    case kBenchCold:
        return "cold";
    case kBenchWarm:
        return "warm";
    default:
        return "?";
    }
}

// A rate measured over a few tokens says little, so at least 64 must have been processed. A prompt
// of 412 tokens with 400 from the cache leaves 12 and does not count.
bool CountsPromptRate(const ChatTurnStats& s) {
    return s.hasServerTimings && s.serverPromptN >= 64 && s.serverPromptPerSecond > 0;
}

// The server's own count decides when there is one; only without it is cachedTokens used. Zero
// means cold in both, and a negative value means not reported, so two negatives give unknown.
int CacheStateOf(const ChatTurnStats& s) {
    if (s.hasServerTimings && s.serverCacheN >= 0)
        return s.serverCacheN > 0 ? kBenchWarm : kBenchCold;
    if (s.cachedTokens > 0)
        return kBenchWarm;
    if (s.cachedTokens == 0)
        return kBenchCold;
    return kBenchCacheUnknown;
}

} // namespace

// The launcher is built from m_alive, so m_alive must stay declared before m_launcher in the
// class: members are initialized in declaration order.
BenchController::BenchController(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)), m_alive(MakeAliveToken()),
      m_launcher(std::make_unique<ChatRequestLauncher>(this, m_alive)) {
    Bind(EVT_ASSISTANT_COMPLETE, &BenchController::OnComplete, this);
    Bind(EVT_REQUEST_FAILED, &BenchController::OnFailed, this);
    // The text of a run is not shown: it is taken and dropped, so it gathers nowhere.
    Bind(EVT_STREAM_DELTA, [this](wxCommandEvent& event) {
        m_launcher->TakeStreamText(int(event.GetExtraLong()));
    });
}

BenchController::~BenchController() {
    // Cleared before the cancel, so the token is already void while the request winds down. No
    // onFinished call is made from here, unlike in Stop.
    ClearAliveToken(m_alive);
    if (m_running)
        m_launcher->Cancel();
}

bool BenchController::Start(const BenchOptions& options, std::string& error) {
    if (m_running) {
        error = "A benchmark is already running (/bench stop to cancel).";
        return false;
    }
    m_options = options;
    // The empty list also tells StartRun that the next run is the first one.
    m_results.clear();
    m_prompt = BuildBenchPrompt(m_options.longPrompt);
    // Taken once for each benchmark, so all its rows go to the same file.
    m_startStamp = WxStringToUtf8(wxDateTime::Now().Format("%Y-%m-%d_%H%M%S"));
    m_tsvPath.clear();
    m_rowSaved = false;
    if (!m_options.outputFolder.empty()) {
        std::error_code ec;
        fs::create_directories(fs::u8path(m_options.outputFolder), ec); // a failure only loses the file
        std::string name = BenchFileNameForm(m_options.modelName);
        if (name.empty())
            name = "model";
        m_tsvPath = JoinPath(m_options.outputFolder, m_startStamp + "_" + name + ".tsv");
    }
    // Set before the request starts, because the event handlers ignore whatever arrives while it
    // is false. If the request cannot start, the caller learns it from the return value and
    // onFinished is not called.
    m_running = true;
    if (!StartRun()) {
        error = "Could not start benchmark request.";
        m_running = false;
        return false;
    }
    return true;
}

void BenchController::Stop() {
    if (!m_running)
        return;
    ++m_runCounter; // whatever the cancelled run still posts is dropped
    m_launcher->Cancel();
    // Runs completed before the stop still appear in the report.
    FinishWith("Stopped by user.");
}

bool BenchController::StartRun() {
    // The first run asks for a cold cache even without the option, as a baseline; with the option
    // every run does.
    const bool cold = m_options.cold || m_results.empty();
    // A new id for each request lets the handlers tell its events from those of the one before.
    ++m_runCounter;
    return m_launcher->Start(m_options.target, BuildBenchRequestBody(m_options, m_prompt, cold),
                             m_runCounter);
}

void BenchController::OnComplete(wxCommandEvent& event) {
    // Taken before the check below, so the payload of a late event is freed too.
    std::unique_ptr<AssistantCompletePayload> payload(TakeAssistantCompletePayload(event));
    if (!m_running || event.GetExtraLong() != m_runCounter)
        return;
    // The launcher is done with this request before StartRun gives it the next.
    m_launcher->Finish();
    BenchRunResult result;
    // Counted before the result is stored, so the first run gets 1.
    result.run = static_cast<int>(m_results.size()) + 1;
    if (payload)
        result.stats = payload->stats;
    result.cacheState = CacheStateOf(result.stats);
    m_results.push_back(result);
    AppendResultRow(result);
    if (m_callbacks.onProgress)
        m_callbacks.onProgress(FormatBenchRunLine(result, m_options.runs));
    if (static_cast<int>(m_results.size()) < m_options.runs) {
        if (!StartRun())
            FinishWith("Could not start benchmark request.");
        return;
    }
    // An empty message marks the normal end: the report is then the summary alone.
    FinishWith(std::string());
}

// One failed request ends the whole benchmark without a retry; the summary covers the runs
// completed before it.
void BenchController::OnFailed(wxCommandEvent& event) {
    if (!m_running || event.GetExtraLong() != m_runCounter)
        return;
    m_launcher->Finish();
    FinishWith("Stopped: " + ChatEventText(event));
}

void BenchController::AppendResultRow(const BenchRunResult& result) {
    if (m_tsvPath.empty())
        return;
    try {
        std::error_code ec;
        // symlink_status looks at the name itself, so even a link that points nowhere counts as
        // existing and gets no header.
        const bool fresh = !fs::exists(fs::symlink_status(fs::u8path(m_tsvPath), ec));
        std::ostringstream out;
        if (fresh)
            out << "run\tcache\tprompt_size\t" << TurnStatsTsvHeader() << '\n';
        const std::string now = WxStringToUtf8(wxDateTime::Now().FormatISOCombined(' '));
        // The first three columns must keep the order of the header above; the turn statistics
        // follow them in both.
        out << result.run << '\t' << CacheLabel(result.cacheState) << '\t'
            << (m_options.longPrompt ? "long" : "short") << '\t'
            << FormatTurnStatsRow(result.stats, now, m_options.modelName) << '\n';
        // The Shared folder is the model's to write in: a link at the name is never followed.
        int error = 0;
        // The append stands on the left of the "or", so it is tried for each row, and one success
        // is enough to keep m_rowSaved true.
        m_rowSaved = AppendFileInLane(m_tsvPath, out.str(), error) || m_rowSaved;
    } catch (const std::exception&) {
        // Runs go on without their row.
    }
}

void BenchController::FinishWith(const std::string& message) {
    if (!m_running)
        return;
    // Cleared before the callback, so IsRunning is already false when onFinished runs, and a
    // second call returns at once.
    m_running = false;
    std::string report;
    if (!m_results.empty()) {
        // The path is passed on only when a row was written, so the summary does not name a file
        // that got none.
        report = FormatBenchSummary(m_results, m_options.modelName, !m_options.target.is_local,
                                    m_rowSaved ? m_tsvPath : std::string());
    }
    if (!message.empty())
        report = report.empty() ? message : report + "\n" + message;
    if (report.empty())
        report = "Benchmark finished with no completed runs.";
    if (m_callbacks.onFinished)
        m_callbacks.onFinished(report);
}

// Words only switch flags on, so the caller must pass stop and help already set to false. Case
// does not matter: "COLD" equals "cold".
bool ParseBenchArgument(const std::string& token, BenchOptions& options, bool& stop, bool& help,
                        std::string& error) {
    if (token.empty())
        return true;
    const std::string word = ToLowerAscii(token);
    if (word == "cold") {
        options.cold = true;
    } else if (word == "long") {
        options.longPrompt = true;
    } else if (word == "stop") {
        stop = true;
    } else if (word == "help" || word == "?") {
        help = true;
    } else if (word.size() <= 3 &&
               std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // At most three digits get here, so stoi cannot overflow. "200" fails the range check,
        // while "1000" is reported as an unknown option.
        const int runs = std::stoi(word);
        if (runs < 1 || runs > 50) {
            error = "Runs must be between 1 and 50.";
            return false;
        }
        options.runs = runs;
    } else {
        error = "Unknown option \"" + word + "\".";
        return false;
    }
    return true;
}

bool ParseBenchArguments(const std::string& text, BenchOptions& options, bool& stop, bool& help,
                         std::string& error) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" \t\r\n", at);
        const std::string token = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Two separators in a row give an empty word, which is ignored. Words applied before a
        // failing one stay in options.
        if (!ParseBenchArgument(token, options, stop, help, error)) return false;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return true;
}

// Each figure is added only when it was measured; a negative count or time leaves its part out.
std::string FormatBenchRunLine(const BenchRunResult& result, int runs) {
    const ChatTurnStats& s = result.stats;
    std::string line = "run " + std::to_string(result.run) + "/" + std::to_string(runs) + kStatDot +
                       CacheLabel(result.cacheState);
    if (s.promptTokens >= 0)
        line += kStatDot + ("pp " + std::to_string(s.promptTokens) + " tok");
    // The same limit as in CountsPromptRate: 64 processed tokens or more.
    if (s.hasServerTimings && s.serverPromptN > 63 && s.serverPromptPerSecond > 0)
        line += FormatStatNumber(s.serverPromptPerSecond, " @ %.0f tok/s");
    if (s.completionTokens >= 0)
        line += kStatDot + ("tg " + std::to_string(s.completionTokens) + " tok");
    const double gen = TurnDecodeTokensPerSecond(s);
    if (gen > 0)
        line += FormatStatNumber(gen, " @ %.1f tok/s");
    if (s.firstTokenMs >= 0)
        line += kStatDot + ("first token " + FormatSecondsText(s.firstTokenMs));
    return line;
}

std::string FormatBenchSummary(const std::vector<BenchRunResult>& results, const std::string& modelName,
                               bool remote, const std::string& path) {
    std::string text = std::string("Benchmark") + kStatDot + modelName + (remote ? " (remote)" : " (local)") +
                       kStatDot + std::to_string(results.size()) + (results.size() == 1 ? " run\n" : " runs\n");
    // The array order is the order of the summary lines; a state without runs gets no line.
    const struct {
        int state;
        const char* label;
    } groups[] = {{kBenchCold, "cold"}, {kBenchWarm, "warm"}, {kBenchCacheUnknown, "cache?"}};
    for (const auto& group : groups) {
        std::vector<double> gen, prompt, first;
        for (const BenchRunResult& r : results) {
            if (r.cacheState != group.state)
                continue;
            // Missing figures are stored as values not above 0, which MedianOfPositive drops. The
            // number in brackets therefore counts the runs of the group, not the measurements
            // behind each median.
            gen.push_back(TurnDecodeTokensPerSecond(r.stats));
            prompt.push_back(CountsPromptRate(r.stats) ? r.stats.serverPromptPerSecond : -1.0);
            first.push_back(r.stats.firstTokenMs);
        }
        if (gen.empty())
            continue;
        char head[64];
        std::snprintf(head, sizeof head, "  %-5s (%zu):", group.label, gen.size());
        text += head;
        const double g = MedianOfPositive(gen), p = MedianOfPositive(prompt), f = MedianOfPositive(first);
        if (g > 0)
            text += FormatStatNumber(g, "  tg %.1f tok/s");
        if (p > 0)
            text += FormatStatNumber(p, "  ·  pp %.0f tok/s");
        if (f > 0)
            text += "  ·  first token " + FormatSecondsText(f);
        text += '\n';
    }
    text += "  (medians";
    if (remote)
        text += "; remote speeds include network and provider time";
    text += ")\n";
    if (!path.empty())
        text += "Saved: " + path;
    return text;
}

// The vector is a copy, so sorting leaves the caller's order alone. The values 50, -1, 42, 44 and
// 40 become 40, 42, 44, 50 and give (42 + 44) / 2 = 43.
double MedianOfPositive(std::vector<double> values) {
    // Written as "not above 0" so that NaN goes too; it would break the ordering std::sort relies
    // on.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0); }),
                 values.end());
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string BuildBenchPrompt(bool longPrompt) {
    std::string prompt = "Reference notes for a speed test (read them, no need to repeat them):\n";
    const int notes = longPrompt ? 240 : 30;
    // Note 9 takes the first sentence again, but its number keeps the line distinct.
    for (int i = 1; i <= notes; ++i)
        prompt += std::to_string(i) + ". " + kBenchSentences[(i - 1) % 8] + "\n";
    prompt +=
        "\nNow write a long, detailed story about the lighthouse keeper (about 150 words). Plain prose only, "
        "no lists or headings.";
    return prompt;
}

std::string BuildBenchRequestBody(const BenchOptions& options, const std::string& prompt, bool cold) {
    // A throwaway history builds the request, so the benchmark leaves the conversation's own
    // messages alone.
    ChatHistory history;
    history.m_reasoningDialect = options.target.reasoning_dialect;
    history.m_responsesMode = options.target.is_responses;
    history.m_think = options.thinkLevel;
    history.AddUserMessage(prompt, std::string(), {});
    const std::string body = history.BuildChatRequestJson(options.model, std::string(), 0, std::string(), {});
    if (!options.target.is_local)
        return body;
    // If the body cannot be parsed, the run goes out with the plain one.
    try {
        Poco::JSON::Object::Ptr object = ParseJsonObject(body);
        if (object.isNull())
            return body;
        object->set("max_tokens", options.maxTokens);
        // The local server then generates up to max_tokens instead of stopping at an end token,
        // which keeps the runs equally long and their speeds comparable.
        object->set("ignore_eos", true);
        // Temperature 0 and a fixed seed keep the generated text as equal as possible from run to
        // run.
        object->set("temperature", 0.0);
        object->set("seed", 42);
        // False makes the local server process the whole prompt again instead of reusing the part
        // it has cached.
        object->set("cache_prompt", !cold);
        return cw_json::CompactJson(Poco::Dynamic::Var(object));
    } catch (const std::exception&) {
        return body;
    }
}

std::string BenchFileNameForm(const std::string& name) {
    std::string out;
    for (const char c : name) {
        // Works on bytes: "org/model 7B" becomes "org-model-7B", and a two-byte UTF-8 letter
        // becomes two dashes. An empty name stays empty, and Start then uses "model".
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        out += kept ? c : '-';
        if (out.size() == 60)
            break;
    }
    return out;
}
