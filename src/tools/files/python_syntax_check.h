// The compile-only check of a Python source before it reaches its place: the file is
// compiled by the user's Python (python3, else python) without running it, and refused
// only for a syntax error. No Python, a time-out or any other failure lets the file through.
// Blocks its caller for at most about 12 s; no state; any thread.
#pragma once

#include <string>

struct PythonSyntaxCheckResult {
    bool passed = true;      // false only for a syntax failure
    bool conclusive = false; // a verdict was reached (clean compile or syntax failure)
    std::string message;     // the compiler's report, or why no verdict was reached
};

// The one-line program given to Python with -c; its first argument is the file.
extern const char kPythonSyntaxCheckProgram[];

// timeoutMs: the compiler's time before it is ended (10000 outside tests).
PythonSyntaxCheckResult RunPythonSyntaxCheck(const std::string& path, int timeoutMs = 10000);
