/*
 * Turns two tab-separated logs, one row per reply and one row per request size, into the Markdown
 * metrics section of an exported chat. ParseTsvRows makes column maps of both texts,
 * ParseTurnStats joins them into one record per request, Sum folds the records into Totals, and
 * the Append functions write the summary, the makeup of the largest request and the per-request
 * table from those. A number that was not logged travels as -1 from the parsers to the formatters,
 * which print it as a dash, so a logged zero stays distinct from no value. Totals also decides
 * which optional columns and notes appear, so it has to be complete before anything that depends
 * on it is written.
 */
#include "sidebar/export_metrics.h"

#include "mainwindow/turn_stats.h"
#include "mainwindow/usage_texts.h"
#include "runtime/prewarm.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cw_export {

namespace {

// A header is recognised by its first field being exactly "time", wherever it stands in the text,
// so a log may hold several headers.
bool IsHeaderLine(const std::string& line) {
    return line.rfind("time\t", 0) == 0;
}

std::string Fixed(double value, const char* format) {
    return FormatStatNumber(value, format);
}

} // namespace

// Each data line is read with the nearest header above it, so columns may change partway through a
// log. Empty fields are not stored, which makes an empty field and a missing column the same to
// RowText, RowInt and RowDouble. Fields beyond the header's width are dropped, and a line with no
// filled field gives no row.
std::vector<TsvRow> ParseTsvRows(const std::string& text) {
    std::vector<TsvRow> rows;
    std::vector<std::string> header;
    bool haveHeader = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline, end is text.size(), so start becomes one past it and
        // the loop ends.
        start = end + 1;
        // Without this, a log with CRLF line ends would carry the '\r' into its last column, both
        // in the header's name and in the values, and number parsing there would fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (IsHeaderLine(line)) {
            header = SplitTabFields(line);
            haveHeader = true;
            continue;
        }
        // Without column names the values cannot be assigned, so a text whose first non-blank line
        // is not a header gives no rows at all.
        if (!haveHeader)
            return {};
        const std::vector<std::string> fields = SplitTabFields(line);
        TsvRow row;
        for (size_t i = 0; i < fields.size() && i < header.size(); ++i)
            if (!fields[i].empty())
                row[header[i]] = fields[i];
        if (!row.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::string RowText(const TsvRow& row, const std::string& column) {
    const auto it = row.find(column);
    return it == row.end() ? std::string() : it->second;
}

// Gives -1 for a missing column, a negative number, overflow, or text that is not a whole number
// to its last character: "120" gives 120, while "120ms", "1.5" and " 120" give -1. Callers can
// therefore treat a negative result as not logged.
int64_t RowInt(const TsvRow& row, const std::string& column) {
    const auto it = row.find(column);
    if (it == row.end())
        return -1;
    const std::string& field = it->second;
    int64_t value = -1;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || value < 0)
        return -1;
    return value;
}

// Follows the same -1 rule as RowInt. from_chars ignores the locale, so the decimal separator is
// always a point, and since it also accepts "inf" and "nan", the isfinite test is needed to keep
// those out of the sums and medians.
double RowDouble(const TsvRow& row, const std::string& column) {
    const auto it = row.find(column);
    if (it == row.end())
        return -1.0;
    const std::string& field = it->second;
    double value = -1.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value) || value < 0)
        return -1.0;
    return value;
}

// A repetition stop takes the place of the logged finish reason, so such a request is counted
// under one label only in Totals::finishLabels.
std::string RequestMetrics::StopLabel() const {
    return IsRepetitionStop() ? "repetition stop" : finishReason;
}

// Needs both numbers above zero, which also rules out dividing by zero: 8000 bytes for 2000 tokens
// gives 4.0, and an unlogged side gives -1.
double RequestMetrics::BytesPerToken() const {
    if (reqBytes <= 0 || promptTokens <= 0)
        return -1.0;
    return static_cast<double>(reqBytes) / static_cast<double>(promptTokens);
}

// Fills a record from a calibration row, either on top of a reply row or alone. Time, model and
// prompt tokens are taken only where the record has none, so the reply row's values win; the size
// fields are overwritten whatever they held.
void ParseCtxCalibration(RequestMetrics& r, const TsvRow& row) {
    if (r.time.empty())
        r.time = RowText(row, "time");
    if (r.model.empty())
        r.model = RowText(row, "model");
    if (r.promptTokens == -1)
        r.promptTokens = RowInt(row, "prompt_tokens");
    r.reqBytes = RowInt(row, "req_bytes");
    r.elided = RowInt(row, "elided");
    r.argsElided = RowInt(row, "args_elided");
    r.systemBytes = RowInt(row, "system_bytes");
    r.toolsBytes = RowInt(row, "tools_bytes");
    r.userBytes = RowInt(row, "user_bytes");
    r.assistantBytes = RowInt(row, "assistant_bytes");
    r.toolResultBytes = RowInt(row, "tool_result_bytes");
    r.imageBytes = RowInt(row, "image_bytes");
    r.reasoningReplayBytes = RowInt(row, "reasoning_replay_bytes");
    r.prefixHash = RowText(row, "prefix_hash");
    // Any text other than "1" or "0" leaves cacheControl as it was. Sum counts values of 0 and up
    // as known, so "0" means known and not sent, which differs from not logged.
    const std::string cache = RowText(row, "cache_control");
    if (cache == "1")
        r.cacheControl = 1;
    else if (cache == "0")
        r.cacheControl = 0;
}

// The logs share no request id, so rows are paired by equal prompt token counts while moving
// forward through both files. With calibration counts 100, 250, 400 and replies 100, 400, the
// first reply takes index 0, the second skips 250 and takes index 2, and 250 becomes a record of
// its own, giving calibrationOnly = 1. The pairing relies on both logs listing requests in the
// same order.
std::vector<RequestMetrics> ParseTurnStats(const std::vector<TsvRow>& turns,
                                           const std::vector<TsvRow>& calibration, size_t& calibrationOnly) {
    calibrationOnly = 0;
    std::vector<RequestMetrics> records;
    std::vector<bool> used(calibration.size(), false);
    size_t cursor = 0;
    for (const TsvRow& row : turns) {
        RequestMetrics r;
        r.time = RowText(row, "time");
        r.model = RowText(row, "model");
        r.promptTokens = RowInt(row, "prompt_tokens");
        r.cachedTokens = RowInt(row, "cached_tokens");
        r.completionTokens = RowInt(row, "completion_tokens");
        r.reasoningTokens = RowInt(row, "reasoning_tokens");
        r.firstTokenMs = RowDouble(row, "first_token_ms");
        r.totalMs = RowDouble(row, "total_ms");
        r.cacheWriteTokens = RowInt(row, "cache_write_tokens");
        r.costUsd = RowDouble(row, "cost_usd");
        r.finishReason = RowText(row, "finish_reason");
        r.thinkBytes = RowInt(row, "think_bytes");
        r.replyBytes = RowInt(row, "reply_bytes");
        r.toolCalls = RowInt(row, "tool_calls");
        r.stoppedBy = RowText(row, "stopped_by");
        // A reply without usage has -1 here, and so does a calibration row without a count;
        // without this test the two would compare equal and be paired.
        if (r.promptTokens > 0) {
            // Looks at no more than four rows from the cursor, which limits how far a chance match
            // on an equal count can reach. When none match, the cursor stays and the next reply
            // searches the same rows.
            for (size_t i = cursor; i < calibration.size() && i < cursor + 4; ++i) {
                if (used[i] || RowInt(calibration[i], "prompt_tokens") != r.promptTokens)
                    continue;
                ParseCtxCalibration(r, calibration[i]);
                used[i] = true;
                // Rows passed over are not offered to later replies; they stay unused and are
                // picked up by the loop after this one.
                cursor = i + 1;
                break;
            }
        }
        records.push_back(std::move(r));
    }
    for (size_t i = 0; i < calibration.size(); ++i) {
        if (used[i])
            continue;
        RequestMetrics r;
        ParseCtxCalibration(r, calibration[i]);
        // These land behind all replies whatever their time, which is why the sort below is needed
        // when there are replies too. It compares times as text and, being stable, keeps the
        // existing order for equal times.
        records.push_back(std::move(r));
        ++calibrationOnly;
    }
    // Requests only the calibration file knows fall between the replies around them.
    if (calibrationOnly > 0 && !turns.empty())
        std::stable_sort(records.begin(), records.end(),
                         [](const RequestMetrics& a, const RequestMetrics& b) { return a.time < b.time; });
    return records;
}

std::string FormatCount(int64_t value) {
    return value < 0 ? "-" : FormatThousands(value);
}

// NaN needs its own test because it compares false with 0.
std::string FormatNumberOrDash(double value, const char* format) {
    return value < 0 || std::isnan(value) ? "-" : Fixed(value, format);
}

// Divides by 1024, so 1536 bytes print as "1.5"; the tables label this unit KB.
std::string FormatKiB(int64_t bytes) {
    return bytes < 0 ? "-" : Fixed(static_cast<double>(bytes) / 1024.0, "%.1f");
}

// Written as !(whole > 0) so that zero, negative and NaN totals all give a dash instead of a
// division. 250 of 1000 gives "25%".
std::string FormatPercent(double part, double whole) {
    if (part < 0 || !(whole > 0))
        return "-";
    return Fixed(part * 100.0 / whole, "%.0f%%");
}

// A '|' inside a value would end the Markdown cell early and shift the rest of the row, so it
// becomes '/'. An empty value shows as a dash.
std::string TableCell(const std::string& text) {
    if (text.empty())
        return "-";
    std::string cell = text;
    std::replace(cell.begin(), cell.end(), '|', '/');
    return cell;
}

// Takes a copy because it sorts, leaving the caller's order alone. An even count averages the
// middle two: 1, 2, 4, 10 gives 3. An empty list gives -1, the same mark as a value not logged.
double Median(std::vector<double> values) {
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

namespace {

// The flags here switch optional rows and columns on for the whole section: one record with the
// value is enough, and the other records then show a dash in that column.
struct Totals {
    size_t requests = 0;
    size_t withUsage = 0;
    int64_t promptTotal = 0;
    // Points into the vector given to Sum, so that vector must outlive the Totals and must not be
    // changed while they are in use. Null when no record has a prompt count.
    const RequestMetrics* largestPrompt = nullptr;
    int64_t cachedTotal = 0, outputTotal = 0, reasoningTotal = 0;
    size_t elisionRecords = 0;
    int64_t elisionMax = 0;
    std::vector<double> firstToken;
    double waitingMs = 0;
    std::map<std::string, std::vector<double>> bytesPerToken;
    std::map<std::string, size_t> models;
    bool makeupLogged = false;
    bool cacheWritesLogged = false;
    int64_t cacheWrites = 0;
    bool costLogged = false;
    double cost = 0;
    std::map<std::string, size_t> finishLabels;
    size_t repetitionStops = 0;
    size_t usageMissing = 0;
    bool turnExtras = false;
    // For each model, its distinct prefix hashes in the order first seen. A prefix that goes from
    // A to B and back to A counts as two versions.
    std::map<std::string, std::vector<std::string>> prefixes;
    size_t cacheControlKnown = 0, cacheControlSent = 0;
    bool severalDays = false;

    bool MultiModel() const { return models.size() > 1; }
};

Totals Sum(const std::vector<RequestMetrics>& records) {
    Totals t;
    t.requests = records.size();
    const std::string firstDay = records.empty() ? std::string() : records.front().time.substr(0, 10);
    for (const RequestMetrics& r : records) {
        if (r.promptTokens >= 0) {
            ++t.withUsage;
            t.promptTotal += r.promptTokens;
            // Strictly greater, so among equal prompts the earliest record is kept.
            if (!t.largestPrompt || r.promptTokens > t.largestPrompt->promptTokens)
                t.largestPrompt = &r;
        }
        if (r.cachedTokens >= 1)
            t.cachedTotal += r.cachedTokens;
        if (r.completionTokens >= 1)
            t.outputTotal += r.completionTokens;
        if (r.reasoningTokens >= 1)
            t.reasoningTotal += r.reasoningTokens;
        // Each part is checked before adding, because an unlogged -1 would lower the other: 3
        // elided with unlogged arguments must give 3, not 2.
        const int64_t elision = (r.elided >= 1 ? r.elided : 0) + (r.argsElided >= 1 ? r.argsElided : 0);
        if (elision > 0) {
            ++t.elisionRecords;
            t.elisionMax = std::max(t.elisionMax, elision);
        }
        if (r.firstTokenMs >= 0)
            t.firstToken.push_back(r.firstTokenMs);
        if (r.totalMs > 0)
            t.waitingMs += r.totalMs;
        if (r.BytesPerToken() > 0 && !r.model.empty())
            t.bytesPerToken[r.model].push_back(r.BytesPerToken());
        if (!r.model.empty())
            ++t.models[r.model];
        if (r.HasRequestMakeup())
            t.makeupLogged = true;
        if (r.cacheWriteTokens >= 0) {
            t.cacheWritesLogged = true;
            t.cacheWrites += r.cacheWriteTokens;
        }
        if (r.costUsd >= 0) {
            t.costLogged = true;
            t.cost += r.costUsd;
        }
        if (!r.StopLabel().empty())
            ++t.finishLabels[r.StopLabel()];
        if (r.IsRepetitionStop())
            ++t.repetitionStops;
        // The time condition limits this to records made from a reply row, as ParseCtxCalibration
        // never sets totalMs. A request known only from calibration is thus not reported as a
        // reply lacking usage.
        if (r.promptTokens == -1 && r.totalMs >= 0)
            ++t.usageMissing;
        if (r.toolCalls >= 0 || r.thinkBytes >= 0 || r.replyBytes >= 0)
            t.turnExtras = true;
        if (!r.prefixHash.empty()) {
            std::vector<std::string>& hashes = t.prefixes[r.model];
            if (std::find(hashes.begin(), hashes.end(), r.prefixHash) == hashes.end())
                hashes.push_back(r.prefixHash);
        }
        if (r.cacheControl >= 0) {
            ++t.cacheControlKnown;
            if (r.cacheControl == 1)
                ++t.cacheControlSent;
        }
        // Days are compared by the first ten characters of the time with those of the first
        // record. Once one differs, the request table keeps full times, since clock times alone
        // would be ambiguous.
        if (r.time.size() >= 10 && r.time.compare(0, 10, firstDay) != 0)
            t.severalDays = true;
    }
    return t;
}

std::string Count(size_t n) {
    return FormatCount(static_cast<int64_t>(n));
}

// A part that is unlogged or zero gets no row and adds nothing to sum. The caller passes the same
// sum through all parts and uses it afterwards to work out the remainder.
void AppendMakeupRow(const char* label, int64_t bytes, int64_t total, int64_t& sum, std::string& out) {
    if (bytes <= 0)
        return;
    sum += bytes;
    out += std::string("| ") + label + " | " + FormatKiB(bytes) + " | " +
           FormatPercent(static_cast<double>(bytes), static_cast<double>(total)) + " |\n";
}

// Begins with a space and is empty when there were no such stops, so callers can append it
// straight after a word.
std::string RepetitionNote(const Totals& t) {
    if (t.repetitionStops == 0)
        return "";
    return " (" + Count(t.repetitionStops) + " stopped by Coralwing because the model kept repeating itself)";
}

void AppendSummary(const Totals& t, std::string& out) {
    out += "### Summary\n\n| | |\n|---|---|\n";
    out += "| Requests logged | " + Count(t.requests);
    if (t.withUsage != t.requests)
        out += " (" + Count(t.withUsage) + " with token usage)";
    out += " |\n";

    out += "| Models | ";
    if (t.models.empty())
        out += "-";
    for (auto it = t.models.begin(); it != t.models.end(); ++it)
        out += (it == t.models.begin() ? "" : ", ") + TableCell(it->first) + " (" +
               std::to_string(it->second) + ")";
    out += " |\n";

    if (const RequestMetrics* largest = t.largestPrompt) {
        out += "| Largest prompt | " + FormatCount(largest->promptTokens) + " tokens";
        if (largest->reqBytes > 0)
            out += ", " + FormatKiB(largest->reqBytes) + " KB sent";
        out += " (" + TableCell(largest->time) + ") |\n";
    }

    const double prompt = static_cast<double>(t.promptTotal);
    out += "| Prompt tokens, all requests | " + FormatCount(t.promptTotal);
    if (t.cachedTotal >= 1)
        out += " (" + FormatCount(t.cachedTotal) + " cached, " +
               FormatPercent(static_cast<double>(t.cachedTotal), prompt) + ")";
    out += " |\n";

    if (t.cachedTotal > 0 || t.cacheWritesLogged || t.cacheControlSent > 0) {
        // Cached tokens are taken as a part of the prompt tokens: 10,000 prompt tokens with 7,500
        // cached leave 2,500, shown as 25%.
        const int64_t uncached = t.promptTotal - t.cachedTotal;
        out += "| Uncached prompt tokens | " + FormatCount(uncached) + " (" +
               FormatPercent(static_cast<double>(uncached), prompt) +
               " of prompt tokens, billed at the full input rate) |\n";
        if (t.cacheWritesLogged) {
            out += "| Cache writes | " + FormatCount(t.cacheWrites) + " tokens";
            if (t.cacheWrites >= 1)
                out += " (Anthropic bills writes at 1.25x input)";
            out += " |\n";
        }
    }
    if (t.cacheControlKnown > 0 && t.cacheControlSent > 0)
        out += "| Anthropic cache_control | sent on " + Count(t.cacheControlSent) + " of " +
               Count(t.cacheControlKnown) + " requests |\n";
    // costLogged is set only from a record, so requests is at least 1 and the division is defined.
    if (t.costLogged)
        out += "| Cost, provider-reported | $" + Fixed(t.cost, "%.4f") + " total, $" +
               Fixed(t.cost / static_cast<double>(t.requests), "%.4f") + " per request |\n";
    for (const auto& [model, hashes] : t.prefixes) {
        out += "| Cacheable prefix (system + tools)";
        if (t.MultiModel())
            out += ", " + TableCell(model);
        out += " | " + std::to_string(hashes.size()) + (hashes.size() == 1 ? " version" : " versions");
        if (hashes.size() >= 2)
            out += " **changed mid-chat: every change is a full cache miss**";
        out += " |\n";
    }
    if (!t.finishLabels.empty()) {
        out += "| Finish reasons | ";
        for (auto it = t.finishLabels.begin(); it != t.finishLabels.end(); ++it)
            out += (it == t.finishLabels.begin() ? "" : ", ") + TableCell(it->first) + " " +
                   std::to_string(it->second);
        out += " |\n";
    }
    if (t.repetitionStops > 0)
        out += "| Stopped by Coralwing | " + Count(t.repetitionStops) +
               " (the model kept repeating the same text; the reply was cut off before the server reported "
               "token "
               "usage) |\n";

    out += "| Output tokens, all requests | " + FormatCount(t.outputTotal);
    if (t.reasoningTotal >= 1)
        out += " (" + FormatCount(t.reasoningTotal) + " reasoning)";
    out += " |\n";

    out += "| Requests with elision | " + Count(t.elisionRecords);
    if (t.elisionRecords > 0)
        out += " (up to " + FormatCount(t.elisionMax) + " items trimmed in one request)";
    out += " |\n";

    if (!t.firstToken.empty())
        out += "| Time to first token | median " + Fixed(Median(t.firstToken) / 1000.0, "%.1f") + " s |\n";
    if (t.waitingMs > 0)
        out += "| Time waiting on replies | " + Fixed(t.waitingMs / 1000.0, "%.0f") + " s total |\n";
    for (const auto& [model, values] : t.bytesPerToken) {
        const double median = Median(values);
        // The iterators are valid to dereference because Sum creates a model's list only when it
        // adds a value to it.
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        out += "| Bytes per token, " + TableCell(model) + " | median " + Fixed(median, "%.2f") + " (" +
               Fixed(*low, "%.2f") + "-" + Fixed(*high, "%.2f") + ", " + std::to_string(values.size()) +
               " requests)";
        // For example, 6000 bytes reported as 3000 tokens is 2.0 bytes per token and gets the
        // remark, while 4.0 does not. The median is used so that one odd request does not trigger
        // it.
        if (median > 0 && median < 2.5)
            out +=
                " **low: the provider reported far more prompt tokens than this much text usually produces**";
        out += " |\n";
    }
    out += "\n";
}

// Picks the largest request by bytes sent, not by tokens, so it can be a different one from the
// summary's largest prompt. If no record has a makeup, one of two explanations is written in place
// of the table.
void AppendMakeup(const std::vector<RequestMetrics>& records, const Totals& t, std::string& out) {
    const RequestMetrics* largest = nullptr;
    for (const RequestMetrics& r : records)
        if (r.HasRequestMakeup() && r.reqBytes > 0 && (!largest || r.reqBytes > largest->reqBytes))
            largest = &r;
    if (largest) {
        out += "### Largest request makeup (" + TableCell(largest->time) + ", " +
               FormatKiB(largest->reqBytes) + " KB)\n\n| Part | KB | Share |\n|---|---:|---:|\n";
        int64_t sum = 0;
        const int64_t total = largest->reqBytes;
        AppendMakeupRow("System prompt", largest->systemBytes, total, sum, out);
        AppendMakeupRow("Tool definitions", largest->toolsBytes, total, sum, out);
        AppendMakeupRow("Your messages", largest->userBytes, total, sum, out);
        AppendMakeupRow("Model replies", largest->assistantBytes, total, sum, out);
        AppendMakeupRow("Tool results", largest->toolResultBytes, total, sum, out);
        AppendMakeupRow("Images", largest->imageBytes, total, sum, out);
        AppendMakeupRow("Reasoning replay", largest->reasoningReplayBytes, total, sum, out);
        // What the named parts do not account for gets its own row, so the shares add up to the
        // whole apart from rounding. With 10,240 bytes sent and 9,216 in the parts, it shows 1.0
        // KB and 10%.
        if (sum < total)
            out += "| JSON structure and other | " + FormatKiB(total - sum) + " | " +
                   FormatPercent(static_cast<double>(total - sum), static_cast<double>(total)) + " |\n";
        out += "\n";
    } else if (t.withUsage > 0 || t.usageMissing == 0) {
        out += "_Request makeup (system prompt, tools, messages, replayed reasoning) is logged from the "
               "2026-10-05 "
               "build on; this chat's requests predate it._\n\n";
    } else {
        // Reached only when no record has a prompt count and at least one timed reply lacks it, so
        // the absence of usage reports is given as the reason.
        out +=
            "_No request makeup: Coralwing logs it only for replies that end with the server's token-usage "
            "report, and no reply in this chat had one" +
            RepetitionNote(t) + "._\n\n";
    }
}

std::string SecondsCell(double ms) {
    return ms < 0 ? "-" : Fixed(ms / 1000.0, "%.1f");
}

// Each optional column is written in three places: the heading, the alignment line and the row
// loop. All three must test the same condition in the same order, or the cells no longer sit under
// their headings.
void AppendRequestTable(const std::vector<RequestMetrics>& records, const Totals& t, std::string& out) {
    const bool multi = t.MultiModel();
    const bool finish = !t.finishLabels.empty();
    const bool prefix = !t.prefixes.empty();
    out += "### Requests\n\n| # | Time |";
    if (multi)
        out += " Model |";
    out += " Prompt | Cached |";
    if (t.cacheWritesLogged)
        out += " Cache write |";
    out += " Out | Reasoning | Sent KB | B/tok | Elided | First token s | Total s |";
    if (finish)
        out += " Finish |";
    if (t.turnExtras)
        out += " Calls | Think KB | Reply KB |";
    if (t.costLogged)
        out += " Cost $ |";
    if (prefix)
        out += " Prefix |";
    if (t.makeupLogged)
        out += " System KB | Tools KB | User KB | Replies KB | Results KB | Replay KB |";
    out += "\n|---:|---|";
    if (multi)
        out += "---|";
    out += "---:|---:|";
    if (t.cacheWritesLogged)
        out += "---:|";
    out += "---:|---:|---:|---:|---:|---:|---:|";
    if (finish)
        out += "---|";
    if (t.turnExtras)
        out += "---:|---:|---:|";
    if (t.costLogged)
        out += "---:|";
    if (prefix)
        out += "---|";
    if (t.makeupLogged)
        out += "---:|---:|---:|---:|---:|---:|";
    out += "\n";

    size_t number = 0;
    for (const RequestMetrics& r : records) {
        // Drops the first 11 characters, the day and its separator, when all records share one
        // day: a 19-character date and time keeps its last 8. Shorter times are shown whole.
        const bool shorten = !t.severalDays && r.time.size() > 11;
        out +=
            "| " + std::to_string(++number) + " | " + TableCell(shorten ? r.time.substr(11) : r.time) + " |";
        const auto cell = [&out](const std::string& value) { out += " " + value + " |"; };
        if (multi)
            cell(TableCell(r.model));
        cell(FormatCount(r.promptTokens));
        cell(FormatCount(r.cachedTokens));
        if (t.cacheWritesLogged)
            cell(FormatCount(r.cacheWriteTokens));
        cell(FormatCount(r.completionTokens));
        cell(FormatCount(r.reasoningTokens));
        cell(FormatKiB(r.reqBytes));
        cell(r.reqBytes >= 1 && r.promptTokens >= 1 ? Fixed(r.BytesPerToken(), "%.2f") : "-");
        // The dash is for requests where neither count was logged. If only one was, the other
        // reads as zero: 3 and 2 give "3 +2 args", while -1 and 2 give "0 +2 args".
        if (r.elided == -1 && r.argsElided == -1) {
            cell("-");
        } else {
            std::string elided = FormatCount(r.elided < 1 ? 0 : r.elided);
            if (r.argsElided > 0)
                elided += " +" + FormatCount(r.argsElided) + " args";
            cell(elided);
        }
        cell(SecondsCell(r.firstTokenMs));
        cell(SecondsCell(r.totalMs));
        if (finish)
            cell(TableCell(r.StopLabel()));
        if (t.turnExtras) {
            cell(FormatCount(r.toolCalls));
            cell(FormatKiB(r.thinkBytes));
            cell(FormatKiB(r.replyBytes));
        }
        if (t.costLogged)
            cell(FormatNumberOrDash(r.costUsd, "%.5f"));
        if (prefix)
            cell(TableCell(r.prefixHash));
        if (t.makeupLogged) {
            // The order must match the System, Tools, User, Replies, Results and Replay headings
            // above. Image bytes have no column here and appear only in the makeup of the largest
            // request.
            for (int64_t bytes : {r.systemBytes, r.toolsBytes, r.userBytes, r.assistantBytes,
                                  r.toolResultBytes, r.reasoningReplayBytes})
                cell(FormatKiB(bytes));
        }
        out += "\n";
    }
}

} // namespace

// Returns the section as a new string that the caller places in the export. Missing logs can be
// passed as empty texts: with neither, the result is the heading and a short notice.
std::string AppendMetricsSection(const std::string& turnStatsText, const std::string& calibrationText) {
    const std::vector<TsvRow> turns = ParseTsvRows(turnStatsText);
    size_t calibrationOnly = 0;
    const std::vector<RequestMetrics> records =
        ParseTurnStats(turns, ParseTsvRows(calibrationText), calibrationOnly);
    std::string out = "## Metrics\n\n";
    if (records.empty()) {
        out += "_No per-request metrics were logged for this conversation (turn_stats.tsv and "
               "ctx_calibration.tsv "
               "are missing or empty)._\n";
        return out;
    }
    out +=
        "_From this chat's turn_stats.tsv and ctx_calibration.tsv. Token counts are as the provider reported "
        "them; request sizes are the bytes Coralwing sent._\n\n";
    // records stays alive and unchanged until the return, as t.largestPrompt points into it.
    const Totals t = Sum(records);
    AppendSummary(t, out);
    AppendMakeup(records, t, out);
    AppendRequestTable(records, t, out);
    // Left out when there are no reply rows at all, since then every record comes from calibration
    // and the note would single out nothing.
    if (calibrationOnly > 0 && !turns.empty())
        out += "\n_" + std::to_string(calibrationOnly) +
               " request(s) appear only in ctx_calibration.tsv (no matching reply row); timing columns are "
               "blank "
               "for them._\n";
    // Written only when other requests do have counts, to explain the dashes among them. When none
    // has, the last branch of AppendMakeup carries the explanation instead.
    if (t.usageMissing > 0 && t.withUsage > 0)
        out += "\n_" + Count(t.usageMissing) +
               " request(s) have no token counts or request makeup: the server sent no usage report" +
               RepetitionNote(t) + "._\n";
    return out;
}

} // namespace cw_export
