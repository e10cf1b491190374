// The argument text of the hash tool: the file on line 1 and an optional expected digest or
// second file on line 2 (on one line, a trailing run of 32 or more hex digits). Pure; any
// thread.
#pragma once

#include <string>

struct HashArgs {
    std::string path;   // trimmed and unquoted; empty when no file is named
    std::string second; // an expected digest or a second file path; empty when not given
};

HashArgs ParseHashArgs(const std::string& args);
