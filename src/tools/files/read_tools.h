// The reading tools: read (a whole text file cut to the context budget), read_head (the
// first lines) and read_range (chosen line ranges), the record every file tool answers with,
// and the budgets that size what a tool may put into the conversation. They only read,
// never block on a FIFO or a device, and never read the application's own secret files.
// No state; any thread (the generic tool worker runs them).
#pragma once

#include "tools/tool_result.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the file-tool routines answer.
struct ToolRunOutput {
    std::vector<std::string> chips;
    std::string output;
    std::string error;
    std::string outputLanguage;     // code-fence language of output, from the file's extension
    uint64_t inlineOutputLimit = 0; // 0 = standard; only read and read_range set it
};

// 3 bytes per token beyond the first 3000, within 4096..524288.
uint64_t ContextByteBudget(int contextTokens);
// ContextByteBudget, at most 49152.
uint64_t InlineOutputBudget(int contextTokens);
// The fence language of a path's extension ("cpp", "python", ...); "" when unknown.
std::string LanguageForPath(const std::string& path);

ToolRunOutput RunReadTool(const std::string& path, const ToolContext& context);
// lineCount 0 means 40; above 500 means 500.
ToolRunOutput RunReadHeadTool(const std::string& path, const ToolContext& context, unsigned lineCount);
// Ranges are 1-based and inclusive, in the order given.
ToolRunOutput RunReadRangeTool(const std::string& path, const ToolContext& context,
                               const std::vector<std::pair<unsigned, unsigned>>& ranges);
ToolRunOutput RunReadRangeSingle(const std::string& path, const ToolContext& context, uint64_t start,
                                 uint64_t end);

// A bare file name missing from a conversation's Workspace found in the Scripts folder
// beside it; "" when there is none.
std::string ScriptsLaneFallback(const std::string& pathText, const ToolContext& context);

// Text routines of the readers.
bool ConvertUtf16BomToUtf8(std::string& text);
void TrimIncompleteUtf8Tail(std::string& text);
bool HasNulInFirst4K(const char* data, size_t size);
std::string FormatHexPreview(const std::string& data);
void AppendUtf8CodePoint(std::string& out, uint32_t codePoint);
