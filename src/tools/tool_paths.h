// How a path a model wrote becomes a local path: trimming and quotes, "~" and environment
// references, both separators, folding of "." and "..", the root containment test, the
// standard project locations, the conversation lanes beside a Workspace folder, and the
// two-step look-up of read-only tools. Also the two small formatters of tool chips.
//
// Stateless; safe on any thread. Every resolver answers "" when it cannot resolve and never
// throws. Resolution is lexical: links are not followed (the write guards deal with them).
#pragma once

#include <cstdint>
#include <string>

// Spaces, tabs, CR and LF removed at both ends, then one pair of matching quotes (double or
// single) around a text of two or more characters; the inside is not trimmed again.
std::string TrimAndUnquotePath(const std::string& text);

// The absolute path that path names read relative to workingFolder:
//  - '\' and '/' both separate; a leading "//" is the root;
//  - "~" and "~/" at the start mean HOME; $VAR, ${VAR} and %VAR% expand (an undefined one
//    stays as written, %USERPROFILE% falls back to HOME);
//  - a letter and a colon at the start (C:, C:x, C:\x) resolve to "";
//  - a relative path joins workingFolder, or the process's current folder when that is "";
//  - "." and ".." fold lexically (never above the root); a trailing separator is kept.
// Neither requires the target to exist nor confines it; a NUL byte resolves to "".
std::string ResolveToolPath(const std::string& path, const std::string& workingFolder);

// The path exists and is a folder (links followed).
bool DirectoryExists(const std::string& path);
// The path exists and is not a folder (links followed).
bool FileExists(const std::string& path);

// Whether path is root itself or lies below it. Both must be absolute; separators are read
// as '/', repeated separators, "." and ".." fold first, and the keys compare byte for byte
// (no case folding: file names are case-sensitive here).
bool IsPathWithinRoot(const std::string& path, const std::string& root);

// A relative path (no "..") that names PROJECT.md, project.json, requirements.txt or one of
// the folders Inputs, Outputs, Workflows, Notes, Sources and Templates, optionally behind
// "project/". Case-insensitive.
bool IsSafeProjectRelativePath(const std::string& path);

// The path inside a conversation lane (Scripts, Extracted, Documents, Spreadsheets, PDFs,
// Filled Forms, Word, ToolOutputs, Web Pages: the folders beside the Workspace folder)
// that path names, when workingFolder is a conversation's or the shared Workspace; else "".
// The lane key is matched without regard to ASCII case. The target need not exist.
std::string ResolveChatFolderLane(const std::string& path, const std::string& workingFolder);

// What a read-only tool should open: the project reading for a standard project location
// (projectRoot may be ""), else the working-folder reading; when that does not exist, a
// conversation lane file that does. viaLane (may be null) tells whether the lane won.
std::string ResolveReadablePath(const std::string& path, const std::string& workingFolder,
                                const std::string& projectRoot, bool* viaLane);

// The text after the last separator; the whole text when there is none.
std::string PathLeafName(const std::string& path);

// "1023 B", "1.0 KB", "1024.0 KB", "1.00 MB".
std::string FormatByteSize(uint64_t bytes);
// Seconds since startNs (a steady-clock reading in nanoseconds): "9.50s", "12.3s".
std::string FormatElapsedSeconds(int64_t startNs);
// A time chip: two decimals under 10 seconds, one from 10 on ("0.50s", "12.3s").
std::string FormatSecondsChip(double seconds);
