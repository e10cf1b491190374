// Whether Python reads a source as a card shows it, and which modules it imports by name. A card
// draws a line indented inside its block even when a form feed in its indentation makes Python's
// tokenizer start the column again (the line then runs outside the block), and draws two names
// alike when one holds a character that draws nothing (cmd and cmd followed by U+FE00 are two
// names) or letters of another script (a Cyrillic "а" in a Latin name). Such a source is refused
// before any card shows it. Pure; any thread.
#pragma once

#include <string>
#include <vector>

// The chip of such a refusal, beside "blocked".
inline constexpr const char* kMisreadSourceChip = "misread source";

// The refusal, naming the line and the character, for a source (as Python decodes it: a declared
// single-byte coding is applied first) that holds
// - in the leading whitespace of a line with code on it, any character but space and tab;
// - outside strings and comments (the expressions of an f-string included), a character that
//   draws nothing, other than a form feed between tokens;
// - a name mixing Latin, Greek and Cyrillic letters.
// "" when Python reads it as shown.
// applyCoding false: the source is text compiled as it is (the py session's code), whose coding
// declaration Python ignores.
std::string PythonMisreadSourceRefusal(const std::string& source, bool applyCoding = true);

// The refusal of a source that Python would read otherwise than a card shows it: for its coding
// declaration (PythonCodingRefusal; chip kCodingDeclarationChip) or for what
// PythonMisreadSourceRefusal finds (chip kMisreadSourceChip). "" and chip null when none.
std::string PythonShownSourceRefusal(const std::string& source, const char*& chip, bool truncated = false);

// The top-level modules the source imports by name ("import a.b as c", "from a import b"; not
// relative imports, __import__ or importlib), each once, in the order of their first import.
std::vector<std::string> PythonImportedModuleNames(const std::string& source);
