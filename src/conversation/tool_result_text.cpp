/*
 * Writes the text block that reports a tool's result, and reads its status words back.
 * FormatToolResultText first derives the fence and the failure state from all its inputs, then
 * appends the parts in a fixed order with the status line last. ElideToolResultText finds the
 * parts again by their bracketed labels, so labels and order belong to a shared format.
 * AppendStatusChip and SplitStatusChips are likewise a pair: a change to the quoting in one needs
 * the same change in the other.
 */
#include "conversation/tool_result_text.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"

#include <Poco/JSON/Object.h>

#include <algorithm>

namespace {

constexpr const char* kFailureBanner =
    "\n[tool outcome]\n"
    "TOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not invent generated files, "
    "and do not summarize stale output. Fix the problem, retry only with a corrected tool call, or explain "
    "the failure to the user.\n";

// Words must match exactly, case included. Exit codes go by prefix: "exit 1" is a failure, "exit
// 0" is not.
bool IsFailureChip(const std::string& chip) {
    static const char* const kFailureChips[] = {"failed",    "blocked",   "error",     "missing",
                                                "too large", "timed out", "cancelled", "syntax error"};
    for (const char* word : kFailureChips) {
        if (chip == word) return true;
    }
    return chip.rfind("exit ", 0) == 0 && chip != "exit 0";
}

// The body must not be empty, since its last character is read; the caller checks this. The added
// line break keeps the closing fence on its own line.
void AppendFenced(std::string& out, const std::string& fence, const std::string& info, const std::string& body) {
    out += fence;
    out += info;
    out += '\n';
    out += body;
    if (body.back() != '\n') out += '\n';
    out += fence;
    out += '\n';
}

bool IsChipSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A chip is written as it is unless it holds a comma or begins with a quote: then it goes
// in double quotes with quotes and backslashes escaped, so the line splits where it was
// written ("created, \"Sunday, December 27, 2026 at 11:35 AM\"").
void AppendStatusChip(std::string& out, const std::string& chip) {
    if (chip.find(',') == std::string::npos && (chip.empty() || chip.front() != '"')) {
        out += chip;
        return;
    }
    out += '"';
    for (char c : chip) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

// The body ' created, "Sunday, 11:35"' gives "created" and "Sunday, 11:35". Spaces around an
// unquoted chip are trimmed, those inside quotes kept.
std::vector<std::string> SplitStatusChips(const std::string& body) {
    std::vector<std::string> chips;
    size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && IsChipSpace(body[i])) ++i;
        std::string chip;
        if (i < body.size() && body[i] == '"') {
            for (++i; i < body.size() && body[i] != '"'; ++i) {
                // An escaped character is taken literally, so an escaped quote does not end the
                // chip.
                if (body[i] == '\\' && i + 1 < body.size()) ++i;
                chip += body[i];
            }
            // Skips whatever stands between the closing quote and the next comma; a missing
            // closing quote ends the scan at the end of the body.
            const size_t comma = body.find(',', i);
            i = comma == std::string::npos ? body.size() : comma + 1;
        } else {
            const size_t comma = body.find(',', i);
            const size_t end = comma == std::string::npos ? body.size() : comma;
            size_t last = end;
            while (last > i && IsChipSpace(body[last - 1])) --last;
            chip = body.substr(i, last - i);
            i = comma == std::string::npos ? body.size() : comma + 1;
        }
        if (!chip.empty()) chips.push_back(std::move(chip));
    }
    return chips;
}

size_t LongestBacktickRun(const std::string& text) {
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string FormatToolResultText(const std::string& toolName, const std::string& commandEcho,
                                 const std::string& output, const std::string& error,
                                 const std::vector<std::string>& chips, const std::string& outputLanguage,
                                 const std::vector<PresentedFile>& presentedFiles) {
    // One fence serves both blocks: a run of four backquotes in the output and three in the error
    // gives five.
    const std::string fence(std::max<size_t>(3, std::max(LongestBacktickRun(output), LongestBacktickRun(error)) + 1),
                            '`');
    const bool exitZero = std::find(chips.begin(), chips.end(), "exit 0") != chips.end();
    // Error text beside "exit 0" does not count as failure by itself, but a failure chip still
    // does.
    bool failed = !error.empty() && !exitZero;
    for (const std::string& chip : chips) failed = failed || IsFailureChip(chip);

    // The call's name and command come from the model: quoted, not echoed whole (the model
    // has its call; a 600 KB path sent back whole is only cost).
    std::string out = "[tool: " + QuotedInput(toolName) + "]\n> " + QuotedInput(commandEcho) + "\n";
    if (failed) out += kFailureBanner;
    if (!output.empty()) {
        out += '\n';
        AppendFenced(out, fence, outputLanguage, output);
    }
    if (output.empty() && error.empty()) out += "\n[output]\n(no output)\n";
    if (!error.empty()) {
        out += "\n[error]\n";
        AppendFenced(out, fence, std::string(), error);
    }
    bool artifactsHeader = false;
    for (const PresentedFile& file : presentedFiles) {
        // A file without a copy on disk is not listed, and the header waits for the first one that
        // has a path.
        if (file.path.empty()) continue;
        if (!artifactsHeader) {
            out += "\n[artifacts]\n";
            artifactsHeader = true;
        }
        Poco::JSON::Object::Ptr line = new Poco::JSON::Object();
        line->set("disk_path", file.path);
        line->set("display_name", file.name);
        line->set("language", file.language);
        line->set("line_count", static_cast<Poco::Int32>(file.lineCount));
        line->set("size_bytes", static_cast<Poco::UInt64>(file.sizeBytes));
        out += cw_json::CompactJson(line);
        out += '\n';
    }
    out += "\n[status: ";
    for (size_t i = 0; i < chips.size(); ++i) {
        if (i > 0) out += ", ";
        AppendStatusChip(out, chips[i]);
    }
    out += "]";
    return out;
}
