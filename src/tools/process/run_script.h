// How python_run_script finds the script it runs and what its card echoes. Any thread.
#pragma once

#include "tools/process/beside_module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CheckedSource;

// The script a reference names: Workflows\<name> (the active project's Workflows folder),
// Skills\[<skill>\]<name> (the Skills folder), Scripts\<name> (the conversation's Scripts
// folder), a path inside one of those three, or a bare name looked up in them in that order.
// Either separator is read. Files elsewhere in the workspace are refused with advice. False
// with the reason in error.
bool ResolvePythonRunScript(const std::string& reference, const std::string& workingFolder,
                            const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                            std::string& error);
// Resolves the reference and opens the script as Python will read it: the checked descriptor
// (source, its Path() the resolved file) and the name shown. The refusal or the reason it
// was not found, "" on success. A source whose coding declaration names another encoding
// than UTF-8 is refused too.
std::string OpenRunScript(const std::string& reference, const std::string& workingFolder,
                          const std::string& projectRoot, std::shared_ptr<CheckedSource>& source,
                          std::string& displayName);
// The refusal for the script open as source when Python would read it otherwise than it is
// shown: its coding declaration (python_source_coding.h), its indentation or its names
// (python_source_reading.h); "" otherwise. chip, when given, names which. Reads without moving
// the descriptor's offset.
std::string RunScriptCodingRefusal(const CheckedSource& source, const char** chip = nullptr);
// The modules beside the script open as script that its source imports by name: each regular
// file <name>.py in the script's folder, with its bytes and their digest. A module that Python
// would read otherwise than shown is left out (and so never loads).
std::vector<BesideModule> FindBesideModules(const CheckedSource& script);

// The whole file open as source (at most kMaxApprovedScriptBytes), read without moving the
// descriptor's offset; the error when it cannot be read or is larger.
std::string ReadCheckedSourceText(const CheckedSource& source, std::string& text);
// The file one approval covers: its identity and the SHA-256 (hex) of the bytes approved.
struct ApprovedScript {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string digest;
};
constexpr uint64_t kMaxApprovedScriptBytes = uint64_t(16) << 20;
// The script a reference names, when it resolves to the approved file and holds the approved
// bytes: a copy of those bytes in memory, under the resolved path, for Python to read. Null
// for any other file, other bytes or no file.
std::shared_ptr<CheckedSource> OpenApprovedRunScript(const std::string& reference,
                                                     const std::string& workingFolder,
                                                     const std::string& projectRoot,
                                                     const ApprovedScript& approved);
// The refusal when the script a reference names is a file no tool reads (a link to one of
// the program's secret files or to a kernel file), or one Python would read otherwise than it
// is shown (RunScriptCodingRefusal, which sets chip); "" otherwise, also when none is found.
std::string RunScriptReadRefusal(const std::string& reference, const std::string& workingFolder,
                                 const std::string& projectRoot, const char** chip = nullptr);
// "python_run_script <name>" and the shown tokens: line feeds as "⏎", each cut to 80
// bytes with "…", quoted when empty or holding a blank, a tab or a quote.
// After a failed run: the hint for the first token that is a flag with its value in it.
void AppendRunScriptArgumentHint(const std::vector<std::string>& tokens, std::string& stderrText);
std::string BuildRunScriptEcho(const std::string& displayName, const std::vector<std::string>& tokens);
