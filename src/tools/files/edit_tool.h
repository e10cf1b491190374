// edit: replaces exactly one occurrence of an old block with a new one in an existing text
// file inside the write roots, matching after CRLF becomes LF on both sides, writing the new
// block in the line-break style around it, and saving through the guarded staged-file road
// of the write tools. The model gets a compact diff. Runs on its caller's thread.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char kEditOldSentinel[]; // "<<<OLD>>>"
extern const char kEditNewSentinel[]; // "<<<NEW>>>"

struct EditArgs {
    bool ok = false;
    std::string path;    // the path line, trailing blanks removed
    std::string oldText; // LF line breaks
    std::string newText; // LF line breaks
    std::string error;   // the message for the model when !ok
};

EditArgs ParseEditArgs(const std::string& args);
ToolRunOutput RunEditTool(const std::string& args, const ToolContext& context);

// Text steps of the edit, exposed for their tests.
std::string NormalizeLineBreaks(const std::string& text); // CRLF and lone CR become LF
// The first position at or after from where sentinel fills a whole line; npos when none.
size_t FindSentinelLine(const std::string& text, const std::string& sentinel, size_t from);
// CRLF becomes LF (a lone CR stays); map gets the byte offset of every character of the
// result in text, then text's size.
std::string NormalizeCrlfWithOffsetMap(const std::string& text, std::vector<uint64_t>& map);
std::string StripCarriageReturnsBeforeLineFeeds(const std::string& text);
std::string ConvertLineFeedsToCrlf(const std::string& text);
// The break style for a replacement of content[start, end).
bool ShouldUseCrlf(const std::string& content, size_t start, size_t end);
// Overlapping occurrences, at most 16.
size_t CountOccurrences(const std::string& text, const std::string& needle);
std::vector<uint64_t> MatchLineNumbers(const std::string& text, const std::string& needle);
std::vector<std::string> SplitLines(const std::string& text);
// More than 20 lines become the first 10, a marker line and the last 10.
std::string CapDiffLines(std::vector<std::string>& lines);
std::string BuildEditDiff(const std::string& text, size_t matchStart, size_t matchLength,
                          const std::string& newText, size_t& removedLines, size_t& addedLines);
// The bytes of the file after the one replacement: content before the match, the new block
// in the surrounding break style, the rest of content. start and end are byte offsets.
std::string SpliceEdit(const std::string& content, size_t start, size_t end, const std::string& newLf);
