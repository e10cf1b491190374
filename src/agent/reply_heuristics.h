// Tests on the text of a reply that carried no tool call, which decide whether the model
// gets one loop note instead of the turn ending: a text-protocol call written inside the
// reasoning (so it never ran), or a short reply that only announces its next step. Pure;
// any thread.
#pragma once

#include <string>

// A <tool_call> with a <name> before its </tool_call>, inside reasoning that ends with a
// "</think>" no "<think>" opened.
bool HasToolCallInsideReasoning(const std::string& reply);
// A reply of at most 600 bytes whose last clause or sentence announces a step ("Now I'll
// ...", "Let me ...", "Step 3 ...") or that ends with a colon.
bool IsProgressNarrationReply(const std::string& reply);

namespace cw_reply_heuristics {
// Every complete <think> block removed, an unclosed one cut with the rest of the text, and
// everything up to a stray last "</think>" dropped (unlike the request builder's, which
// keeps a "</think>" that is quoted or inside a code fence).
std::string StripThinkBlocks(const std::string& text);
} // namespace cw_reply_heuristics
