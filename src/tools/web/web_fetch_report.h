// The body of one web_fetch_url call: the guard rails, the retrieval, then what the response
// is (binary, HTML page or other text), its files in the conversation's "Web Pages" folder
// (the body byte for byte, or re-encoded to UTF-8 for other text, plus the extracted
// Markdown of an HTML page) and the report the model reads, which stays within 12288 bytes
// and says where the complete text is. Worker thread; blocking. The small helpers are pure.
#pragma once

#include "tools/tool_result.h"
#include "tools/web/web_fetch_result.h"

#include <chrono>
#include <cstdint>
#include <string>

inline constexpr uint64_t kWebFetchReportBytes = 12288;
inline constexpr size_t kWebFetchHtmlCap = 2097152;
inline constexpr size_t kWebFetchErrorPageCap = 262144;
inline constexpr size_t kWebFetchSnippetBytes = 800;

// The whole call. context.toolTimeoutMs is already reduced to 1..15000 ms by the caller.
WebFetchResult RunWebFetch(const std::string& urlText, const ToolContext& context,
                           const WebFetchCancelFlag& cancelFlag);

// "<conversation>/Web Pages" for a conversation's workspace, else "<cwd>/Web Pages", else the
// relative "Web Pages".
std::string WebPagesFolder(const ToolContext& context);
// The file name stem of a fetched page: host and path made safe and cut to 71 bytes, then "_"
// and the FNV-1a hash of hashSource (of host + path when empty) in eight hex digits; never a
// Windows device name.
std::string BuildPageFileBase(const std::string& host, const std::string& path, const std::string& hashSource);
// Creates missing parent folders and writes the file whole, replacing an earlier one, never
// through a link (a linked folder is refused); false with the reason in error. Never throws.
bool WriteArtifactFile(const std::string& path, const std::string& bytes, std::string& error);
// The saved Markdown document of a page: heading, title, URL, status, type, the untrusted
// content note, a rule and the page's Markdown.
std::string BuildExtractedTextDocument(const std::string& pageUrl, uint32_t status, const std::string& contentType,
                                       const std::string& title, const std::string& markdown);

// The preview's share of the report once header and trailer take overhead bytes.
uint64_t PreviewBudget(uint64_t overhead);
// 0 for an empty text, else 1 + its line feeds.
int32_t CountArtifactLines(const std::string& text);
// Seconds since start with two decimals and "s" ("0.53s").
std::string FormatFetchElapsed(std::chrono::steady_clock::time_point start);
std::string FormatHex8(uint32_t value);
// con, prn, aux, nul, com1..com9 or lpt1..lpt9 before the first "." (any letter case).
bool IsReservedDeviceStem(const std::string& name);
