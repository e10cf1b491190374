// The blocks the send road puts in front of the user's words for the model, one per
// attachment that is not an image: "[File: ...]" with the text fenced, "[Attached large
// text file: ...]" with a variable card, and the "[Attached PDF: ...]" family of tool
// hints. Reading them back is how a stored user message shows its own words again.
// Pure functions; any thread.
#pragma once

#include "conversation/chat_history.h"

#include <cstdint>
#include <string>
#include <vector>

// The preview budget of an attached text's variable card (head and tail lines together);
// the card writer and its reader here must agree on it.
inline constexpr uint64_t kAttachmentCardPreviewBytes = 2560;

// text (the content after the session-context prefix) without the attachment blocks in
// front of it: at most one block per non-image record of message's "attachments", each
// block naming a record's file name. Reading stops at the first text that is not such a
// block, so the user's own words are never taken for one.
std::string StripAttachmentBlocks(const std::string& text, const ChatMessage& message);
// The same with the file names of the message's non-image attachments.
std::string StripAttachmentBlocks(const std::string& text, std::vector<std::string> names);
// text begins the way an attachment block does ("[File: ", "[Attached PDF: ", ...).
bool StartsWithAttachmentBlock(const std::string& text);
