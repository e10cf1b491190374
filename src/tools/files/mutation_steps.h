// Steps the file-changing tools (write, overwrite_file, write_powershell_script, mkdir,
// edit, delete, copy) share: the start time, the resolution of a path the model wrote, the
// write roots of a context, and the refusal shape of their results. Pure apart from the
// clock; any thread.
#pragma once

#include "tools/files/python_syntax_check.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <string>
#include <vector>

int64_t MutationNowNs();

// The project reading for a standard project location when a project is attached (falling
// back to the working folder), else the working-folder reading; "" when unresolvable.
std::string ResolveMutationPath(const std::string& rawPath, const ToolContext& context);

// The chat's write roots, empty ones left out: the folders the guard's walk may start at.
std::vector<std::string> WriteRootFolders(const ToolContext& context);
bool IsInsideContextWriteRoots(const std::string& path, const ToolContext& context);
std::string DescribeContextWriteRoots(const ToolContext& context);

class NativeMutationGuard;

// The first checks of every file-changing tool: a working folder ("No working directory
// set; refuse to <verb>."), a resolvable path and one inside the write roots ("Refuses to
// <what> outside the allowed write roots."). False with the refusal's status word and text.
bool ResolveInsideWriteRoots(const std::string& rawPath, const ToolContext& context, const char* verb,
                             const char* what, std::string& resolved, const char*& word, std::string& text);
// The refusal of a guard whose Prepare failed: "failed" for a missing folder (with the
// lane note for rawPath), else "blocked".
void GuardRefusal(const NativeMutationGuard& guard, const std::string& rawPath, const ToolContext& context,
                  const char*& word, std::string& text);

// " (errno 13: Permission denied)" for a failed system call.
std::string ErrnoSuffix(int code);

// Whether a leaf name is what MakeSafeFileName would keep; safe is its safe form ("" when
// nothing usable is left).
bool IsSafeLeafName(const std::string& name, std::string& safe);

// A refusal: chips = word and the elapsed time, error = text.
template <class Output> Output RefuseWith(const char* word, std::string text, int64_t startNs);
// The refusal of a Python source that Python would read otherwise than shown, for its coding
// declaration (python_source_coding.h) or its indentation or names (python_source_reading.h):
// chips "blocked", chip ("coding declaration" or "misread source") and the elapsed time; the
// error says the file was not done (created, overwritten, edited, copied) and why.
template <class Output>
Output RefuseCodingWith(const char* done, const std::string& refusal, int64_t startNs,
                        const char* chip = kCodingDeclarationChip);
