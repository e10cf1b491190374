// The receipt check of a finished agent reply: long hexadecimal values (digests and the
// like) in the final answer that appear in no earlier user or tool message and in no file
// of the conversation's tool output folders are listed in a transcript notice, so that a
// mistyped digest is not trusted. The message check is pure and runs on the GUI thread;
// the file scan reads up to 400 files (48 MiB) and runs on a worker of its own, counted in
// the in-flight registry, whose notice comes back to the window through its alive token.
#pragma once

#include "app/post_event.h"
#include "conversation/chat_history.h"

#include <wx/event.h>

#include <cstdint>
#include <string>
#include <vector>

// The finished scan; its string is the notice (UTF-8), empty when every value was found.
wxDECLARE_EVENT(EVT_RECEIPT_CHECK_DONE, wxCommandEvent);

struct ReceiptScanLimits {
    uint64_t maxFiles = 400;
    uint64_t maxTotalBytes = 50331648; // reading stops once this much has been read
    uint64_t maxFileBytes = 8388608;   // larger files are not read
};

// The distinct hex values of a text (at least 32 digits, at least one decimal digit and
// one letter a-f, whole words, an optional 0x prefix), lowercased, in order of appearance.
std::vector<std::string> ExtractHexValues(const std::string& text);
// The lowercased content of an earlier message without what only repeats the model's own
// words (a tool result's "> " echo line, a hash result's "Expected" lines); empty for
// assistant and system messages.
std::string ReceiptEvidenceText(const std::string& role, const std::string& content);
// Whether value occurs in haystack as a whole word (a 0x prefix allowed before it).
bool ContainsBoundedValue(const std::string& haystack, const std::string& value);
// The values that no evidence text contains, in their order.
std::vector<std::string> FindUnmatchedValues(const std::vector<std::string>& values,
                                             const std::vector<std::string>& evidence);
// Removes from unmatched every value found in a regular file under the folders (walked
// recursively, in order, within the limits). Blocking: never on the GUI thread.
void ScanWorkspaceForValues(std::vector<std::string>& unmatched, const std::vector<std::string>& folders,
                            const ReceiptScanLimits& limits = {});
// The notice listing at most five values; empty for an empty list.
std::string BuildReceiptNotice(const std::vector<std::string>& values);
// The string value of key in message; empty when absent, not a string, or unreadable.
std::string GetMessageString(const ChatMessage& message, const std::string& key);

// The message half of the check: the hex values of the last message (an assistant reply,
// thinking blocks removed) that no earlier message backs. Empty when the last message is
// not an assistant reply.
std::vector<std::string> UnbackedReplyValues(const std::vector<ChatMessage>& messages);
// The folders the file scan searches for a conversation whose tool working folder is
// workingFolder: its Vars folder, then the conversation folder's ToolOutputs and Web Pages
// (the working folder itself standing in when it is no conversation workspace).
std::vector<std::string> ReceiptScanFolders(const std::string& workingFolder);

// Scans the folders for the values on a detached worker counted in the in-flight registry,
// then posts EVT_RECEIPT_CHECK_DONE with the notice to owner through alive. When no thread
// can be started the values are reported unscanned. GUI thread.
void StartReceiptScan(wxEvtHandler* owner, const WeakAliveToken& alive, std::vector<std::string> values,
                      std::vector<std::string> folders);
