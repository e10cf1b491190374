// The guarded whole-file write behind write, overwrite_file, write_powershell_script and
// copy: the write roots and file-type rules, the native-change guard, a staged file beside
// the target, the Python syntax gate, the identity check and one rename within the held
// folder. The target is never written in place: it keeps its old content or gets the whole
// new content. Runs on its caller's thread (the tool worker); no state between calls.
#pragma once

#include "tools/tool_result.h"

#include <cstdint>
#include <string>
#include <vector>

enum class NativeWriteKind : int32_t { PlainFile = 0, PowerShellScript = 1 };

struct NativeWriteOptions {
    bool replaceExisting = false; // false: an existing target is refused
    NativeWriteKind kind = NativeWriteKind::PlainFile;
    bool checkPythonSyntax = true; // for .py and .pyw targets
    // The coding declaration of a .py or .pyw target alone (the syntax check covers it too).
    bool checkPythonCoding = true;
    uint64_t maxBytes = 1048576;
    bool createMissingParents = false;
    const char* existsHint = "";
};

// What the write family and copy answer: the ToolRunOutput members, then the changed file.
struct FileChangeOutput {
    std::vector<std::string> chips; // the elapsed time last
    std::string output;
    std::string error; // non-empty exactly on failure
    std::string outputLanguage;
    std::string changedPath; // set only on success
    std::string displayName; // the leaf of changedPath
    uint64_t bytes = 0;
    int32_t lines = 0;
};

extern const char kWriteExistsHint[];

class NativeMutationGuard;

// A staged file beside the guard's target holding content, synced and closed, with the
// mode (and, for a superuser, the owner) the target will keep: the existing file's when
// keepFrom is set, else that of any new file of the user. False with the refusal text in
// error; the staged file is then removed, unless keptStaged says it stays (named in error).
struct StagedFile {
    std::string leaf;
    std::string path;
};
bool StageNewContent(NativeMutationGuard& guard, const std::string& target, const std::string& content,
                     bool keepFromExisting, StagedFile& staged, std::string& error, bool& keptStaged);
// Closes the target, renames the staged file over it within the held folder and syncs the
// folder (a failed sync is logged: the content is already in place). errno in error.
bool CommitStagedFile(NativeMutationGuard& guard, const StagedFile& staged, const std::string& target,
                      bool replace, int& error);

FileChangeOutput RunWriteTool(const std::string& args, const ToolContext& context, bool replaceExisting,
                              NativeWriteKind kind);
// rawPath: as the model wrote it; startNs: the call's start on the steady clock.
FileChangeOutput ApplyNativeWrite(const std::string& rawPath, const std::string& content,
                                  const ToolContext& context, const NativeWriteOptions& options,
                                  int64_t startNs);
