// The path entries of a view_image call: one per line, or separated by semicolons on a
// single line. Pure; any thread.
#pragma once

#include <string>
#include <vector>

// Each entry trimmed and unquoted once; empty entries dropped, order kept.
std::vector<std::string> SplitImagePathArgs(const std::string& args);
