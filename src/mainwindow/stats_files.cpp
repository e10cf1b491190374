/*
 * Formats statistics as tab-separated rows, appends them to two files in the conversation folder
 * and reads the turn rows back. Before a row goes out, the file's last header line is compared
 * with the current one and a header is added when they differ, so new rows stand under matching
 * columns. The turn file is checked on each append, while the calibration path remembers the file
 * it confirmed in a string the caller keeps. Both append functions and the reader turn an
 * exception into false.
 */
#include "mainwindow/stats_files.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/turn_stats.h"
#include "mainwindow/usage_texts.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

// The names must stay in the order in which FormatCalibrationRow writes its cells. Changing this
// text makes the next header check on an existing file append the new header.
const char kCalibrationTsvHeader[] =
    "time\tmodel\treq_bytes\tprompt_tokens\test_tokens\tbytes_per_token\test_error_pct\telided\targs_elided\t"
    "system_bytes\ttools_bytes\tuser_bytes\tassistant_bytes\ttool_result_bytes\timage_bytes\t"
    "reasoning_replay_bytes\tprefix_hash\tcache_control";

namespace {

bool IsDirectoryUtf8(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::u8path(path), ec);
}

bool IsRegularFileUtf8(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(path), ec);
}

// A tab or line break inside a value would shift the columns or split the row, so each becomes one
// space.
std::string CleanField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// The conversation folder is beside the model's workspace: a link or a FIFO planted at a
// statistics file's name is refused, never followed or waited on.
bool AppendText(const std::string& path, const std::string& text) {
    int error = 0;
    return AppendFileInLane(path, text, error);
}

// Statistics files are small; the bound keeps a planted giant from being read on the GUI thread.
constexpr uint64_t kMaxStatsFileBytes = uint64_t(256) << 20;

} // namespace

std::string StatsTimestampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string LastStatsHeaderLine(const std::string& path) {
    std::string text, last;
    // An unreadable file looks like one without a header: the empty result differs from the
    // calibration header, so the caller goes on to append one.
    if (!cw_platform::ReadRegularFile(path, kMaxStatsFileBytes, text))
        return last;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The tab is part of the test, so a line holding just "time" does not count. The scan runs
        // to the end because a later header replaces an earlier one.
        if (line.size() > 4 && line.compare(0, 5, "time\t") == 0)
            last = line;
    }
    return last;
}

bool AppendTurnStatsFile(const std::string& folder, const ChatTurnStats& stats, const std::string& time) {
    try {
        if (!TurnStatsMeasured(stats) || !IsDirectoryUtf8(folder))
            return false;
        const std::string path = JoinPath(folder, "turn_stats.tsv");
        std::string text;
        if (LastStatsHeaderLine(path) != TurnStatsTsvHeader())
            text = std::string(TurnStatsTsvHeader()) + "\n";
        // Header and row travel in one string, so a single append writes both.
        text += FormatTurnStatsRow(stats, time, stats.model) + "\n";
        return AppendText(path, text);
    } catch (...) {
        return false;
    }
}

std::string FormatCalibrationRow(const CalibrationInputs& in, const std::string& time) {
    const RequestStats none;
    // Without a makeup the cells are filled from a default RequestStats, which keeps the column
    // count the same.
    const RequestStats& m = in.makeup ? *in.makeup : none;
    const uint64_t R = in.requestBytes;
    const double P = static_cast<double>(in.promptTokens);
    // For R = 30000 and P = 8000, est is 10000, bytes per token is 3.750 and the error is (10000 -
    // 8000) * 100 / 8000 = +25.0.
    const uint64_t est = static_cast<uint64_t>(static_cast<double>(R) / 3.0);
    char number[64];
    std::ostringstream row;
    row << time << '\t' << CleanField(in.model) << '\t' << R << '\t' << in.promptTokens << '\t' << est
        << '\t';
    std::snprintf(number, sizeof number, "%.3f", static_cast<double>(R) / P);
    row << number << '\t';
    std::snprintf(number, sizeof number, "%+.1f", (static_cast<double>(est) - P) * 100.0 / P);
    row << number << '\t' << in.resultsElided << '\t' << in.argsElided << '\t' << m.systemBytes << '\t'
        << m.toolsBytes << '\t' << m.userBytes << '\t' << m.assistantBytes << '\t' << m.toolResultBytes
        << '\t' << m.imageBytes << '\t' << m.reasoningReplayBytes << '\t';
    // A zero hash leaves its cell empty. The tabs on both sides are still written, so
    // cache_control keeps its column.
    if (m.prefixHash != 0) {
        std::snprintf(number, sizeof number, "%08" PRIx32, m.prefixHash);
        row << number;
    }
    row << '\t' << (m.cacheControl ? "1" : "0");
    return row.str();
}

bool AppendCalibrationFile(const std::string& folder, const CalibrationInputs& inputs,
                           const std::string& time, std::string& confirmedPath) {
    try {
        // P is a divisor in FormatCalibrationRow, so a count of zero or less must stop here.
        if (inputs.promptTokens <= 0 || inputs.requestBytes == 0 || folder.empty())
            return false;
        const std::string path = JoinPath(folder, "ctx_calibration.tsv");
        // Later rows for the same file skip reading it back. The existence test catches a file
        // deleted in between, which needs its header again.
        if (path != confirmedPath || !IsRegularFileUtf8(path)) {
            const std::string header = kCalibrationTsvHeader;
            if (LastStatsHeaderLine(path) != header && !AppendText(path, header + "\n"))
                return false;
            // Set only once the header is known to be there, so a failed header write is tried
            // again on the next call.
            confirmedPath = path;
        }
        return AppendText(path, FormatCalibrationRow(inputs, time) + "\n");
    } catch (...) {
        return false;
    }
}

bool ReadTurnStatsFile(const std::string& folder, std::vector<ChatTurnStats>& rows) {
    rows.clear();
    try {
        std::string text;
        if (folder.empty() ||
            !cw_platform::ReadRegularFile(JoinPath(folder, "turn_stats.tsv"), kMaxStatsFileBytes, text))
            return false;
        rows = ParseTurnStatsText(text);
        return true;
    } catch (...) {
        // An exception while parsing must not leave the caller with part of the rows.
        rows.clear();
        return false;
    }
}
