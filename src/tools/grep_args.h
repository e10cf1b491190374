// The grep tool's one-text arguments: a grep-like command line written by a model
// ("-C 3 'two words' logs"), or the form native arguments are converted into (a line
// "@context=N", then the pattern line and the path line). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

struct GrepArgs {
    std::string pattern;  // literal text to search for
    std::string path;     // file or folder; "" when none was given
    uint64_t context = 0; // lines around each match, 0 to 50
    std::string error;    // "" when usable, else the message for the model
};

constexpr uint64_t kMaxGrepContext = 50;

GrepArgs ParseGrepArgs(const std::string& text);
