// The document helpers' Python scripts: built into the program (src/resources), written to
// <user root>/System/PythonHelpers before they run, since Python cannot run a script from
// memory, with the module they share (cw_helper.py) beside them. Each file on disk is compared
// with the built-in copy (size and SHA-256) before every run and rewritten when it differs or
// is a link, so an edited file never runs as a built-in.
// Also the atomic replacement and the unique temporary files that installation and the
// helper-argument files rely on. Any thread.
#pragma once

#include <cstddef>
#include <string>

// One of the fourteen helper tool names (exact case).
bool IsBuiltinHelperName(const std::string& name);
// The script resource of name (looked up upper-cased). data points into the program's
// resources; both outputs are cleared first.
bool LoadEmbeddedPythonScript(const std::string& name, const unsigned char*& data, size_t& size,
                              std::string& error);
// <user root>/System/PythonHelpers (not created here).
std::string GetPythonHelpersFolder();
// Makes <helpers folder>/<name>.py hold exactly these bytes; scriptPath is that path in
// every case.
bool InstallHelperScript(const std::string& name, const unsigned char* data, size_t size,
                         std::string& scriptPath, std::string& error);
// LoadEmbeddedPythonScript, then InstallHelperScript; first the same for the shared module when
// the script imports it.
bool EnsureHelperScript(const std::string& toolName, std::string& scriptPath, std::string& error);
// Replaces target with exactly size bytes of data through a new temporary file beside it,
// synced before the rename; the old target is untouched on failure.
bool InstallFileAtomically(const std::string& target, const unsigned char* data, size_t size,
                           std::string& error);
// Creates a new file named after target (see MakeUniqueTempPath) for writing; fd is its
// descriptor, owned by the caller. label names the purpose in the error texts.
bool CreateUniqueTempFile(const std::string& target, const std::string& suffix, const std::string& label,
                          std::string& tempPath, int& fd, std::string& error);
// <target>.tmp.<pid>.<ticks>.<n><suffix> beside target, not yet taken by a file; "" when
// target has no folder or file name, or 100 names were taken.
std::string MakeUniqueTempPath(const std::string& target, const std::string& suffix);
