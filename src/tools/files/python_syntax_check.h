// The compile-only check of a Python source before it reaches its place: the bytes we are
// about to place are compiled by the user's Python (python3, else python) without running
// them, and refused only for a syntax error, or for a coding declaration of another encoding
// than those Python reads as the text shown (python_source_coding.h), which is judged here without Python.
// Python reads those bytes from a descriptor we hand it, never from the staged file's name, which another
// process could swap for a file whose lines the compiler's report would then quote. No Python, a time-out or
// any other failure lets the file through. Blocks its caller for at most about 12 s; no state; any thread.
#pragma once

#include <string>

struct PythonSyntaxCheckResult {
    bool passed = true;      // false only for a syntax failure or a refused coding declaration
    bool conclusive = false; // a verdict was reached (clean compile or syntax failure)
    std::string message;     // the compiler's report, or why no verdict was reached
    // Not passed for what Python would read otherwise than shown (the coding declaration, the
    // indentation or the names, python_source_reading.h), not for a syntax error; the chip says which.
    bool codingRefused = false;
    const char* refusalChip = nullptr;
};

// The chip of a change refused for its coding declaration.
inline constexpr const char* kCodingDeclarationChip = "coding declaration";

// The one-line program given to Python with -c; it compiles descriptor 3, and its first
// argument is the name the report gives the file.
extern const char kPythonSyntaxCheckProgram[];

// source: the file's bytes; path: its name in the report. timeoutMs: the compiler's time
// before it is ended (10000 outside tests).
PythonSyntaxCheckResult RunPythonSyntaxCheck(const std::string& source, const std::string& path,
                                             int timeoutMs = 10000);
