// The argument text of the copy tool: the source on line 1, the destination on line 2 and
// an optional overwrite line. Pure; any thread.
#pragma once

#include <string>

struct CopyArgs {
    std::string source;
    std::string destination;
    bool overwrite = false;
    std::string error; // empty when the text parsed; the other fields count only then
};

CopyArgs ParseCopyArgs(const std::string& args);
