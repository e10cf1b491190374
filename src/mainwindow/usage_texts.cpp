/*
 * Turns reply statistics and a context snapshot into display text, and reads stored statistics
 * rows back into records. Reading goes from text to lines, then to cells matched with the latest
 * header, and only rows that measured something are kept. The popup is built section by section
 * from the snapshot, and its copy text is then written from those finished sections, so both show
 * the same values. Negative numbers stand for unknown and lead to a missing row or a question
 * mark. Rates come from the shared rate functions, which lets live and stored replies go through
 * the same code.
 */
#include "mainwindow/usage_texts.h"

#include "app/text_utils.h"
#include "mainwindow/turn_stats.h"
#include "runtime/prewarm.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// A cell that is a whole decimal integer (in the range of int), else -1.
int IntegerCell(const std::string& cell) {
    if (cell.empty())
        return -1;
    // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an
    // earlier call would reject a good cell.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(cell.c_str(), &end, 10);
    // The end check refuses cells with trailing text, such as "12ms", and the range check must
    // come before the narrowing cast.
    if (errno != 0 || end != cell.c_str() + cell.size() || value < INT_MIN || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

// A cell that is a whole floating-point number, else -1.
double NumberCell(const std::string& cell) {
    if (cell.empty())
        return -1.0;
    char* end = nullptr;
    const double value = std::strtod(cell.c_str(), &end);
    if (end != cell.c_str() + cell.size())
        return -1.0;
    return value;
}

HudRow Row(const std::string& label, const std::string& value, int tone = kHudToneNormal, double bar = -1.0) {
    HudRow row;
    row.label = label;
    row.value = value;
    row.bar = bar;
    row.tone = tone;
    return row;
}

// Builds the section from the snapshot alone: a fill bar, the sizes of the prompt's parts, the
// trimming state and where the numbers come from. A leading "~" marks an estimated figure.
HudSection ContextSection(const ContextSnapshot& s) {
    HudSection section;
    section.title = "Context";
    section.subtitle = std::string("ctx ") + (s.usedIsExact ? "" : "~") + FormatTokenCount(s.usedTokens) +
                       " / " + FormatTokenCount(s.windowTokens);
    // A window below 1 counts as unused instead of dividing by zero. The share stays unclamped for
    // the text and the tone, while the bar is clamped: 9000 of 8000 tokens reads 112.5% with a
    // full bar.
    const double used = s.windowTokens < 1 ? 0.0 : static_cast<double>(s.usedTokens) / s.windowTokens;
    section.fill = std::clamp(used, 0.0, 1.0);
    section.marker = s.trimThreshold;
    // The 0.9 limit is tested first so that critical wins over warning when both limits are
    // passed.
    section.tone = used >= 0.9               ? kHudToneCritical
                   : used >= s.trimThreshold ? kHudToneWarning
                                             : kHudToneAccent;
    section.rows.push_back(Row("Used", FormatStatNumber(used * 100.0, "%.1f%%") + " of the window",
                               section.tone == kHudToneAccent ? kHudToneNormal : section.tone));
    if (s.windowTokens >= 1 && s.usedTokens > s.windowTokens)
        section.rows.push_back(Row("Next request",
                                   std::string("will not fit (") + (s.usedIsExact ? "" : "~") +
                                       FormatTokenCount(s.usedTokens - s.windowTokens) +
                                       " tokens over the window)",
                                   kHudToneCritical));

    // Sizes and names are paired by index, and the loop below runs over exactly five, so a new
    // part has to be added to both arrays and to that bound.
    const uint64_t parts[] = {s.systemPromptBytes, s.toolDefinitionBytes, s.userMessageBytes,
                              s.modelReplyBytes, s.toolResultBytes};
    const char* const names[] = {"System prompt", "Tool definitions", "Your messages", "Model replies",
                                 "Tool results"};
    double sum = 0;
    for (uint64_t part : parts)
        sum += static_cast<double>(part);
    // Three bytes per token is the assumption until a server count allows a measured ratio.
    double perByte = 1.0 / 3.0;
    bool measured = false;
    if (s.totalBytes != 0) {
        double estimate = sum * perByte;
        if (s.serverPromptTokens >= 1) {
            estimate = static_cast<double>(s.serverPromptTokens);
            // With images the server count also holds their tokens, which the text bytes don't
            // explain, so the ratio is measured only without them. For example, 8000 bytes counted
            // as 2000 tokens give 0.25 per byte, and a 2000-byte system prompt then shows "~500"
            // with a quarter bar.
            if (sum > 0 && s.imageCount == 0) {
                perByte = estimate / sum;
                measured = true;
            }
        }
        for (size_t i = 0; i < 5; ++i) {
            if (parts[i] == 0)
                continue;
            const double tokens = static_cast<double>(parts[i]) * perByte;
            // The cap matters when images are present: the parts are then sized by the assumed
            // ratio but divided by the server's count, and the quotient can pass 1.
            const double bar = estimate > 0 ? std::min(tokens / estimate, 1.0) : -1.0;
            section.rows.push_back(Row(names[i], "~" + FormatTokenCount(static_cast<int64_t>(tokens + 0.5)),
                                       kHudToneNormal, bar));
        }
    }
    if (s.imageCount > 0) {
        std::string value = std::to_string(s.imageCount) + (s.imageCount == 1 ? " image" : " images");
        if (s.serverPromptTokens > 0) {
            // What the server counted beyond the estimated text is attributed to the images. With
            // 3000 prompt tokens and 6000 text bytes the text takes 2000, leaving "~1.0k". A
            // remainder of zero or less is not shown.
            const int64_t imageTokens = s.serverPromptTokens - static_cast<int64_t>(perByte * sum + 0.5);
            if (imageTokens > 0)
                value += kStatDot + ("~" + FormatTokenCount(imageTokens));
        }
        section.rows.push_back(Row("Images", value));
    }
    if (!measured)
        section.rows.push_back(Row("", "(section sizes estimated from text length)", kHudToneMuted));
    if (s.draftTokens > 0)
        section.rows.push_back(Row("Draft (unsent)", "~" + FormatTokenCount(s.draftTokens), kHudToneMuted));
    if (s.windowTokens >= 1) {
        // The threshold is a fraction of the window: 8192 tokens at 0.7 give 5734, shown as "~5.7k
        // (70%)".
        std::string value =
            "~" +
            FormatTokenCount(static_cast<int64_t>(static_cast<double>(s.windowTokens) * s.trimThreshold)) +
            " (" + FormatStatNumber(s.trimThreshold * 100.0, "%.0f%%") + ")" + kStatDot;
        int tone = kHudToneMuted;
        // Output already trimmed takes precedence over output waiting to be trimmed, so one state
        // is named even when both counts are set.
        if (s.trimmedCount >= 1) {
            value += std::to_string(s.trimmedCount) + " trimmed now";
            tone = kHudToneWarning;
        } else if (s.pendingTrimCount >= 1) {
            value += std::to_string(s.pendingTrimCount) + " to trim in the next request";
            tone = kHudToneWarning;
        } else {
            value += "nothing trimmed";
        }
        section.rows.push_back(Row("Trims old output at", value, tone));
    }
    std::string source = s.usedIsExact             ? "exact (server count)"
                         : s.usedHasEstimatedDraft ? "server count + estimated draft"
                                                   : "estimate (no server count yet)";
    // The inverse of the ratio above, but taken from totalBytes rather than from the sum of the
    // five parts. Images rule it out for the same reason.
    if (s.serverPromptTokens > 0 && s.totalBytes != 0 && s.imageCount == 0)
        source += kStatDot +
                  FormatStatNumber(
                      static_cast<double>(s.totalBytes) / static_cast<double>(s.serverPromptTokens), "%.1f") +
                  " bytes/token";
    section.rows.push_back(Row("Source", source, kHudToneMuted));
    return section;
}

// Adds a row only for a value that is known, so a reply with few measurements gives a short
// section. The model and the source of the timing are shown in either case.
HudSection LastReplySection(const ChatTurnStats& t) {
    HudSection section;
    section.title = "Last reply";
    section.rows.push_back(Row("Model", ModelLabelFromStats(t)));
    if (t.promptTokens >= 0) {
        std::string value = FormatStatThousands(t.promptTokens) + " tok";
        // The reply's own cached count is preferred; the server's cache figures are the fallback
        // and also tell how much was processed.
        if (t.cachedTokens > 0)
            value += " (cached " + FormatStatThousands(t.cachedTokens) + ")";
        else if (t.hasServerTimings && t.serverCacheN > 0)
            value += " (from cache " + FormatStatThousands(t.serverCacheN) + ", processed " +
                     FormatStatThousands(t.serverPromptN) + ")";
        section.rows.push_back(Row("Prompt", value));
    }
    if (t.completionTokens >= 0) {
        std::string value = FormatStatThousands(t.completionTokens) + " tok";
        if (t.reasoningTokens > 0)
            value += " (reasoning " + FormatStatThousands(t.reasoningTokens) + ")";
        section.rows.push_back(Row("Output", value));
    }
    if (t.firstTokenMs >= 0)
        section.rows.push_back(Row("First token", FormatSecondsText(t.firstTokenMs)));
    const double gen = TurnDecodeTokensPerSecond(t);
    // The rate functions return -1 for unknown, which this test hides along with zero.
    if (gen > 0)
        section.rows.push_back(Row("Generation", FormatStatNumber(gen, "%.1f tok/s"), kHudToneAccent));
    const double prompt = TurnPromptTokensPerSecond(t);
    if (prompt > 0)
        section.rows.push_back(Row("Prompt processing", FormatStatNumber(prompt, "%.0f tok/s")));
    if (t.totalMs >= 0)
        section.rows.push_back(Row("Total", FormatSecondsText(t.totalMs)));
    section.rows.push_back(Row("Measured by",
                               t.hasServerTimings ? "llama-server (no network time)"
                                                  : "Coralwing (includes network and provider time)",
                               kHudToneMuted));
    return section;
}

// Sums up the recorded replies. Each average divides by the number of replies that had that value,
// not by the number of turns, so a reply without timing doesn't pull it down.
HudSection ThisChatSection(const std::vector<ChatTurnStats>& turns) {
    HudSection section;
    section.title = "This chat";
    section.subtitle = std::to_string(turns.size()) + " replies";
    double rateSum = 0, rateMin = 0, rateMax = 0;
    size_t rates = 0;
    double firstSum = 0;
    size_t firsts = 0;
    int64_t output = 0;
    for (const ChatTurnStats& t : turns) {
        const double rate = TurnDecodeTokensPerSecond(t);
        if (rate > 0) {
            // The first rate seeds both bounds; left at their initial 0, the minimum could never
            // rise above it.
            rateMin = rates == 0 ? rate : std::min(rateMin, rate);
            rateMax = rates == 0 ? rate : std::max(rateMax, rate);
            rateSum += rate;
            ++rates;
        }
        if (t.firstTokenMs >= 0) {
            firstSum += t.firstTokenMs;
            ++firsts;
        }
        // Unknown counts are negative and would lower the total if they were added.
        if (t.completionTokens > 0)
            output += t.completionTokens;
    }
    if (rates > 0) {
        // This is the mean of the replies' rates, not weighted by length: replies at 20 and 40
        // tok/s average 30.0 however long each one was.
        std::string value = FormatStatNumber(rateSum / static_cast<double>(rates), "avg %.1f tok/s");
        if (rates >= 2)
            value +=
                kStatDot + FormatStatNumber(rateMin, "%.1f") + "–" + FormatStatNumber(rateMax, "%.1f");
        section.rows.push_back(Row("Generation", value));
    }
    if (firsts > 0)
        section.rows.push_back(
            Row("First token", "avg " + FormatSecondsText(firstSum / static_cast<double>(firsts))));
    section.rows.push_back(Row("Output total", FormatStatThousands(output) + " tok"));
    return section;
}

} // namespace

// Shortens by powers of 1000, not 1024: 1536 becomes "1.5k" and 2,500,000 becomes "2.50M".
std::string FormatTokenCount(int64_t n) {
    if (n < 0)
        return "?";
    char buffer[48];
    if (n < 1000)
        std::snprintf(buffer, sizeof buffer, "%" PRId64, n);
    else if (n < 1000000)
        std::snprintf(buffer, sizeof buffer, "%.1fk", static_cast<double>(n) / 1000.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.2fM", static_cast<double>(n) / 1000000.0);
    return buffer;
}

std::string FormatStatThousands(int64_t n) {
    return n < 0 ? "?" : FormatThousands(n);
}

std::string FormatSpeedLine(const ChatTurnStats& s) {
    std::string out;
    // Puts the separator only between parts, so callers can skip unknown values without leaving a
    // stray dot.
    auto add = [&out](const std::string& part) {
        if (!out.empty())
            out += kStatDot;
        out += part;
    };
    const double gen = TurnDecodeTokensPerSecond(s);
    if (gen > 0)
        add(FormatStatNumber(gen, "%.1f tok/s"));
    if (s.hasServerTimings && s.serverPromptPerSecond > 0)
        add(FormatStatNumber(s.serverPromptPerSecond, "prompt %.0f tok/s"));
    if (s.firstTokenMs >= 0)
        add("first token " + FormatSecondsText(s.firstTokenMs));
    if (s.totalMs >= 0)
        add(FormatSecondsText(s.totalMs) + " total");
    // One known count is enough for this part; the other side then prints as "?".
    if (s.completionTokens >= 0 || s.promptTokens >= 0) {
        std::string part =
            FormatTokenCount(s.completionTokens) + " out / " + FormatTokenCount(s.promptTokens) + " in";
        if (s.cachedTokens > 0)
            part += " (" + FormatTokenCount(s.cachedTokens) + " cached)";
        else if (s.hasServerTimings && s.serverCacheN > 0)
            part += " (" + FormatTokenCount(s.serverCacheN) + " cached)";
        if (s.cacheWriteTokens > 0)
            part += kStatDot + FormatTokenCount(s.cacheWriteTokens) + " cache write";
        if (s.reasoningTokens > 0)
            part += kStatDot + FormatTokenCount(s.reasoningTokens) + " reasoning";
        add(part);
    }
    return out;
}

std::vector<std::string> SplitTabFields(const std::string& line) {
    // Starting with one cell means the result is never empty, which ParseTurnStatsText relies on
    // when it looks at the front cell. A trailing tab gives an empty last cell, so "a" and a tab
    // make two.
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == '\t')
            cells.emplace_back();
        else if (c != '\r' && c != '\n')
            cells.back() += c;
    }
    return cells;
}

bool ParseTurnStatsRecord(const std::vector<std::string>& header, const std::string& line,
                          ChatTurnStats& out) {
    // The reset comes before the first return, so a rejected line leaves defaults in out and not
    // the values of an earlier row.
    out = ChatTurnStats();
    const std::vector<std::string> cells = SplitTabFields(line);
    if (cells.size() < 3)
        return false;
    // The cell under the first column of that name; null when the header or the line lacks it.
    auto cell = [&](const char* name) -> const std::string* {
        const auto it = std::find(header.begin(), header.end(), name);
        if (it == header.end())
            return nullptr;
        const size_t at = static_cast<size_t>(it - header.begin());
        // A row may be shorter than its header; the columns it lacks are treated as absent.
        return at < cells.size() ? &cells[at] : nullptr;
    };
    // An absent or empty cell leaves the field's default, while a cell that is present but
    // malformed stores -1. The number reader below behaves the same way.
    auto integer = [&](const char* name, int& field) {
        if (const std::string* c = cell(name); c && !c->empty())
            field = IntegerCell(*c);
    };
    auto number = [&](const char* name, double& field) {
        if (const std::string* c = cell(name); c && !c->empty())
            field = NumberCell(*c);
    };
    auto text = [&](const char* name, std::string& field) {
        if (const std::string* c = cell(name); c && !c->empty())
            field = *c;
    };

    text("model", out.model);
    // Only the exact texts "0" and "1" decide; anything else keeps the default, and the label then
    // gets no suffix unless that default is 0 or 1.
    if (const std::string* c = cell("model_remote")) {
        if (*c == "0")
            out.isRemote = 0;
        if (*c == "1")
            out.isRemote = 1;
    }
    integer("prompt_tokens", out.promptTokens);
    integer("completion_tokens", out.completionTokens);
    integer("cached_tokens", out.cachedTokens);
    integer("reasoning_tokens", out.reasoningTokens);
    integer("cache_write_tokens", out.cacheWriteTokens);
    number("cost_usd", out.costUsd);
    text("finish_reason", out.finishReason);
    integer("think_bytes", out.thinkBytes);
    integer("reply_bytes", out.replyBytes);
    integer("tool_calls", out.toolCallCount);
    if (const std::string* c = cell("stopped_by"); c && !c->empty())
        out.stoppedByRepetition = *c == "repetition";
    number("first_byte_ms", out.firstByteMs);
    number("first_token_ms", out.firstTokenMs);
    number("total_ms", out.totalMs);
    const std::string* timings = cell("server_timings");
    out.hasServerTimings = timings && *timings == "1";
    // The flag must be read before this point because it decides what gen_tok_s means. With server
    // timings it is the server's own rate, otherwise the rate computed when the row was written.
    // TurnDecodeTokensPerSecond looks for each in its own field.
    if (out.hasServerTimings) {
        integer("server_prompt_n", out.serverPromptN);
        integer("server_cache_n", out.serverCacheN);
        integer("server_predicted_n", out.serverPredictedN);
        number("server_prompt_ms", out.serverPromptMs);
        number("server_predicted_ms", out.serverPredictedMs);
        number("prompt_tok_s", out.serverPromptPerSecond);
        number("gen_tok_s", out.serverPredictedPerSecond);
    } else {
        number("gen_tok_s", out.storedGenTokensPerSecond);
    }
    // A total time, a prompt count or server timings is enough to keep the row.
    return !(out.totalMs < 0 && out.promptTokens < 0 && !out.hasServerTimings);
}

// Walks the text line by line, carrying the current header along so that each row is read by the
// column names in force at its place.
std::vector<ChatTurnStats> ParseTurnStatsText(const std::string& text) {
    std::vector<ChatTurnStats> records;
    std::vector<std::string> header;
    bool haveHeader = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a line feed; end then becomes the text's size, and the next pos
        // lies past it and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line == "\r")
            continue;
        if (!haveHeader) {
            header = SplitTabFields(line);
            if (header.front() != "time")
                return {};
            haveHeader = true;
            continue;
        }
        // A file can hold several headers with different columns. Replacing the header here lets
        // older and newer rows sit in one text without their cells being shifted.
        if (line.rfind("time\t", 0) == 0) {
            header = SplitTabFields(line);
            continue;
        }
        ChatTurnStats record;
        if (ParseTurnStatsRecord(header, line, record))
            records.push_back(std::move(record));
    }
    // The limit is applied after parsing, so rejected lines don't use it up. Rows go from the
    // front: of 1200 records the first 200 are dropped and the order of the rest stays.
    if (records.size() > kMaxParsedTurnStatsRows)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxParsedTurnStatsRows));
    return records;
}

std::string ModelLabelFromStats(const ChatTurnStats& stats) {
    if (stats.model.empty())
        return "Unknown (not recorded)";
    std::string label = stats.model;
    // Names of remote models are kept whole, slashes included. A model not known to be remote is
    // shortened too: "models/foo.gguf" becomes "foo".
    if (stats.isRemote != 1 && label.size() > 4 && EndsWithAsciiNoCase(label, ".gguf")) {
        const size_t slash = label.find_last_of("/\\");
        if (slash != std::string::npos)
            label.erase(0, slash + 1);
        // Five is the length of ".gguf". A file named just that leaves an empty stem.
        label.resize(label.size() >= 5 ? label.size() - 5 : 0);
    }
    if (stats.isRemote == 0)
        label += " (local)";
    if (stats.isRemote == 1)
        label += " (remote)";
    return label;
}

// Assembles the sections in display order. The chat section needs at least two replies, since with
// one it would mostly repeat the last reply.
HudModel BuildHudModel(const ContextSnapshot& snapshot) {
    HudModel model;
    model.sections.push_back(ContextSection(snapshot));
    const ChatTurnStats& last = snapshot.lastTurn;
    if (last.totalMs >= 0 || last.promptTokens >= 0 || last.hasServerTimings)
        model.sections.push_back(LastReplySection(last));
    if (snapshot.turns.size() > 1)
        model.sections.push_back(ThisChatSection(snapshot.turns));
    // Runs after the last section is added, so the copy text covers them all. Bars and tones have
    // no counterpart in it, and a row without a label is written as its value alone.
    for (const HudSection& section : model.sections) {
        model.copyText += "## " + section.title;
        if (!section.subtitle.empty())
            model.copyText += "  (" + section.subtitle + ")";
        model.copyText += '\n';
        for (const HudRow& row : section.rows)
            model.copyText +=
                row.label.empty() ? "  " + row.value + "\n" : "  " + row.label + ": " + row.value + "\n";
        model.copyText += '\n';
    }
    return model;
}
