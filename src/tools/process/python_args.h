// The argument rules of the Python tools that hold before anything runs: the script and
// argv of python_run_script, the one package name python_install_package may pass to pip,
// and the size of py code. Pure; any thread.
#pragma once

#include <string>
#include <vector>

// Line 1 is the script reference, each further non-blank line one token. A single line
// splits after the first ".py" followed by a blank into the reference and ONE token.
void ParsePythonRunScriptArgs(const std::string& args, std::string& reference,
                              std::vector<std::string>& tokens);
// The form checks of a script reference that need no disk: one Workflows\<name>.py, a .py
// extension (added to a bare name), a safe file name. checked is the reference to run.
bool CheckPythonRunScriptReference(const std::string& reference, std::string& checked, std::string& error);

// One of the twelve built-in helper script names (csv_report.py, ...), ASCII case ignored; the
// two ZIP helpers' names are not reserved.
bool IsBuiltinHelperScript(const std::string& fileName);
// Names that look like pip requirements files; expects a lower-cased name.
bool IsRequirementsFileName(const std::string& name);
// One plain PyPI name (lower case, "_" made "-", import names mapped): no versions, paths,
// URLs, extras, flags or requirements files. name is untouched on refusal.
bool NormalizeInstallPackageName(const std::string& text, std::string& name, std::string& error);

constexpr size_t kMaxPyCodeBytes = 524288;
// The code py sends: leading blank lines and trailing blanks removed. The first line keeps
// its indentation, so a uniformly indented block still dedents as a whole.
std::string PyCodeToSend(const std::string& args);
// The validator of py: non-blank code of at most 524288 bytes as it is sent.
bool ValidatePyArgs(const std::string& args, std::string& error);
// "/py " and the code's first line cut to 120 bytes on a character boundary, then " ..."
// when the code has more lines.
std::string PyCommandEcho(const std::string& code);
