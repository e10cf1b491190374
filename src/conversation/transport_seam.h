// The tool system's Vars folder, which the request builder spools into. Until its own
// header is in the tree it is stood in for here, in a namespace of our own so the two
// never clash at link time.
#pragma once

#include <string>

namespace cw_convo_seam {

// <folder>/Vars, created with its parents; "" when folder is empty or cannot be created.
std::string GetVarsFolder(const std::string& folder);

} // namespace cw_convo_seam
