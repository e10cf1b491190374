// The few helpers of the chat transport and the tool system that the request builder
// uses. Until their own headers are in the tree they are stood in for here, in a
// namespace of our own so the two never clash at link time.
#pragma once

#include <string>

namespace cw_convo_seam {

// "low" for the effort "none" on the one model that refuses it; effort unchanged otherwise.
std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort);
// <folder>/Vars, created with its parents; "" when folder is empty or cannot be created.
std::string GetVarsFolder(const std::string& folder);

} // namespace cw_convo_seam
