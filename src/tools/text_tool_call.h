// The text tool-call protocol: a model without native tool calling writes a tagged block
// (<tool_call><name>TOOL</name><args>ARGS</args></tool_call> and a few near variants) into
// its reply. Pure functions; they only read the process-wide registry. Any thread.
#pragma once

#include "tools/tool_invocation.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ToolCallMarkup {
inline constexpr std::string_view kOpenTag = "<tool_call>";           // 11
inline constexpr std::string_view kOpenTemplate = "<|tool_call>call";  // 16, read like the tag form
inline constexpr std::string_view kOpenCall = "<|tool_call>call:";     // 17, the call form
inline constexpr std::string_view kClose = "</tool_call>";             // 12
inline constexpr std::string_view kCloseCall = "<tool_call|>";         // 12, call form only
inline constexpr std::string_view kNameOpen = "<name>";
inline constexpr std::string_view kNameClose = "</name>";
inline constexpr std::string_view kArgsOpen = "<args>";
inline constexpr std::string_view kArgsClose = "</args>";
inline constexpr std::string_view kThinkOpen = "<think>";
inline constexpr std::string_view kThinkClose = "</think>";
inline constexpr std::string_view kFunctionOpen = "<function";
inline constexpr std::string_view kFunctionClose = "</function>";
inline constexpr std::string_view kParameterOpen = "<parameter=";
inline constexpr std::string_view kParameterClose = "</parameter>";
inline constexpr std::string_view kFormatExample =
    "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";
inline constexpr std::string_view kFormatHint =
    " Format must be: <tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";
inline constexpr size_t kMaxBlockBytes = 65536;
} // namespace ToolCallMarkup

struct TextToolCallParse {
    std::string remainingText; // the reply without the examined block
    ToolInvocation call;       // when found
    bool found = false;        // a block was read as a call (which may still be invalid)
    std::vector<std::pair<std::string, std::string>> rejectedBlocks; // (preview, reason)
};

// Examines the complete reply and takes at most the first call block.
TextToolCallParse ParseTextToolCall(const std::string& reply);

// The earliest opener at or after from (the longer wins at one position), ignoring
// reasoning; npos when none. openerLength is 11, 16 or 17.
size_t FindEarliestToolCallOpener(std::string_view text, size_t from, size_t& openerLength);
// The first block start outside reasoning sections.
bool FindToolCallStart(std::string_view text, size_t& start, size_t& openerLength);
// The first closer at or after from for a block of that opener.
bool FindToolCallCloser(std::string_view text, size_t from, size_t openerLength, size_t& closerPos,
                        std::string_view& closer);
// Whether text[start, end) looks like the inside of a call block.
bool IsPlausibleCallBlock(std::string_view text, size_t start, size_t end, size_t openerLength);
// Reads a block body into call (raw set first); false with call.error when it is rejected.
bool ParseCallBody(size_t openerLength, std::string_view body, std::string_view raw, ToolInvocation& call);
// Marks a still-valid call invalid when its arguments are the format example's placeholder.
void RejectPlaceholderArgs(ToolInvocation& call);
