#include "tools/read_executors.h"

#include "app/text_utils.h"
#include "tools/files/ls_tool.h"
#include "tools/files/read_tools.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_lanes.h"
#include "tools/tool_standins.h"

#include <cstdint>
#include <limits>

namespace {

const char kPageIcon[] = "\xF0\x9F\x93\x84";   // page
const char kFolderIcon[] = "\xF0\x9F\x93\x81"; // folder

DispatchOutcome BeginReadingOutcome(const ToolInvocation& call, const char* tool, const char* title,
                                    const char* icon) {
    DispatchOutcome outcome = BeginToolOutcome(call, tool, title);
    outcome.result.icon = icon;
    return outcome;
}

void CopyRunOutput(ToolRunOutput&& run, ToolResult& result, bool withInlineLimit) {
    result.chips = std::move(run.chips);
    result.output = std::move(run.output);
    result.error = std::move(run.error);
    result.outputLanguage = std::move(run.outputLanguage);
    if (withInlineLimit)
        result.inlineOutputLimit = run.inlineOutputLimit;
}

bool ParseUnsigned32(const std::string& text, unsigned& value) {
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > std::numeric_limits<uint32_t>::max())
            return false;
    }
    value = unsigned(v);
    return true;
}

// Splits at the first space or tab into two trimmed parts; false when there is none.
bool SplitAtBlank(const std::string& text, std::string& first, std::string& rest) {
    const size_t at = text.find_first_of(" \t");
    if (at == std::string::npos)
        return false;
    first = TrimWhitespace(text.substr(0, at));
    rest = TrimWhitespace(text.substr(at + 1));
    return true;
}

std::string JoinRanges(const std::vector<std::pair<unsigned, unsigned>>& ranges) {
    std::string text;
    for (const auto& [start, end] : ranges) {
        if (!text.empty())
            text += ",";
        text += std::to_string(start) + ":" + std::to_string(end);
    }
    return text;
}

} // namespace

bool ParseReadHeadCount(const std::string& text, unsigned& count) {
    unsigned value = 0;
    if (!ParseUnsigned32(TrimWhitespace(text), value))
        return false;
    count = value == 0 ? 1 : (value > 500 ? 500 : value);
    return true;
}

bool ParseLineNumber(const std::string& text, unsigned& number) {
    unsigned value = 0;
    if (!ParseUnsigned32(text, value) || value == 0)
        return false;
    number = value;
    return true;
}

void ParseReadHeadArgs(const std::string& args, const ToolContext* context, std::string& path,
                       unsigned& count) {
    const std::string text = TrimWhitespace(args);
    path.clear();
    count = kDefaultReadHeadLines;
    if (text.empty())
        return;

    const size_t lf = text.find('\n');
    if (lf != std::string::npos) {
        unsigned n = 0;
        if (ParseReadHeadCount(TrimWhitespace(text.substr(0, lf)), n)) {
            count = n;
            path = TrimWhitespace(text.substr(lf + 1));
            return;
        }
    }
    std::string first, rest;
    if (ToLowerAscii(text.substr(0, 6)) == "--head") {
        const std::string flagRest = TrimWhitespace(text.substr(6));
        unsigned n = 0;
        if (SplitAtBlank(flagRest, first, rest) && ParseReadHeadCount(first, n)) {
            count = n;
            path = rest;
            return;
        }
        path = flagRest;
        return;
    }
    unsigned n = 0;
    if (SplitAtBlank(text, first, rest) && ParseReadHeadCount(first, n)) {
        if (context && ResolvesToExistingPath(text, *context) && !ResolvesToExistingPath(rest, *context)) {
            path = text; // a file whose name starts with a number
            return;
        }
        count = n;
        path = rest;
        return;
    }
    path = text;
}

bool ParseReadRangeArgs(const std::string& args, std::string& path,
                        std::vector<std::pair<unsigned, unsigned>>& ranges, std::string& error) {
    ranges.clear();
    path.clear();
    const std::string text = TrimWhitespace(args);
    if (text.empty()) {
        error = "read_range received no arguments.";
        return false;
    }
    std::string rangesPart, pathPart;
    const size_t lf = text.find('\n');
    if (lf != std::string::npos) {
        rangesPart = TrimWhitespace(text.substr(0, lf));
        pathPart = TrimWhitespace(text.substr(lf + 1));
    } else if (!SplitAtBlank(text, rangesPart, pathPart)) {
        error = "read_range needs a line range AND a path, but got only \"" + QuotedInput(text) + "\".";
        return false;
    }
    if (pathPart.empty()) {
        error = "read_range is missing the file path after the range(s).";
        return false;
    }
    size_t from = 0;
    while (from <= rangesPart.size()) {
        size_t comma = rangesPart.find(',', from);
        if (comma == std::string::npos)
            comma = rangesPart.size();
        std::string piece = TrimWhitespace(rangesPart.substr(from, comma - from));
        from = comma + 1;
        if (!piece.empty() && piece[0] == '@')
            piece.erase(0, 1);
        if (piece.empty()) {
            error = "read_range has an empty range entry; remove the stray comma in \"" + QuotedInput(rangesPart) + "\".";
            return false;
        }
        const size_t sep = piece.find_first_of(":-");
        if (sep == std::string::npos || sep == 0 || sep + 1 >= piece.size()) {
            error = "read_range range \"" + QuotedInput(piece) + "\" is not a START:END pair.";
            return false;
        }
        unsigned start = 0, end = 0;
        if (!ParseLineNumber(piece.substr(0, sep), start) || !ParseLineNumber(piece.substr(sep + 1), end)) {
            error = "read_range range \"" + QuotedInput(piece) +
                    "\" must be two positive whole line numbers (1-based; 0 is not a line).";
            return false;
        }
        ranges.emplace_back(start, end);
    }
    if (ranges.empty()) {
        error = "read_range found no line ranges in \"" + QuotedInput(rangesPart) + "\".";
        return false;
    }
    path = pathPart;
    return true;
}

DispatchOutcome ExecuteReadTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = BeginReadingOutcome(call, "read", "Read", kPageIcon);
    const std::string path = ResolveLanePath(call.args, context);
    outcome.result.commandEcho = FormatSlashCommand(call.name, path);
    CopyRunOutput(RunReadTool(path, context), outcome.result, true);
    return outcome;
}

DispatchOutcome ExecuteReadHeadTool(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchDeps&) {
    DispatchOutcome outcome = BeginReadingOutcome(call, "read_head", "Read Head", kPageIcon);
    std::string path;
    unsigned count = kDefaultReadHeadLines;
    ParseReadHeadArgs(call.args, &context, path, count);
    path = ResolveLanePath(path, context);
    outcome.result.commandEcho = "/read_head " + std::to_string(count) + " " + path;
    CopyRunOutput(RunReadHeadTool(path, context, count), outcome.result, false);
    return outcome;
}

DispatchOutcome ExecuteReadRangeTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps&) {
    DispatchOutcome outcome = BeginReadingOutcome(call, "read_range", "Read Range", kPageIcon);
    std::string path, error;
    std::vector<std::pair<unsigned, unsigned>> ranges;
    if (!ParseReadRangeArgs(call.args, path, ranges, error)) {
        outcome.result.commandEcho = FormatSlashCommand("read_range", FirstLine(TrimWhitespace(call.args)));
        outcome.result.chips = {"failed"};
        outcome.result.error =
            error.empty() ? std::string("read_range could not parse its arguments.") : error;
        return outcome;
    }
    path = ResolveLanePath(path, context);
    outcome.result.commandEcho = "/read_range " + JoinRanges(ranges) + " " + path;
    CopyRunOutput(RunReadRangeTool(path, context, ranges), outcome.result, true);
    return outcome;
}

DispatchOutcome ExecuteLsTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = BeginReadingOutcome(call, "ls", "List", kFolderIcon);
    const std::string path = ResolveListingPath(call.args, context);
    outcome.result.commandEcho = FormatSlashCommand(call.name, path);
    CopyRunOutput(RunLsTool(path, context), outcome.result, false);
    return outcome;
}
