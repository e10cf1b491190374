// The user's notes folder, its naming rules and notes_append (the model's short-fact
// memory across conversations). Free functions without state; GUI thread for AppendNote
// (it takes the process-wide native file-change lock), any thread for the rest.
#pragma once

#include "tools/files/read_tools.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The user data root (the same folder as GetUserRoot); not created here.
std::string GetUserDataRoot();
// <user data root>/Notes.
std::string GetNotesFolder();

// At least 4 bytes and ending in ".md" (ASCII case ignored).
bool IsMarkdownFileName(const std::string& name);

// A model-written notes file name made relative to the Notes folder: at most one
// subfolder deep, ".md" added when the leaf has no extension. Either separator is
// accepted; relPath uses "/".
bool NormalizeNoteFileName(const std::string& name, std::string& relPath, std::string& error);

struct NotesAppendArgs {
    std::string file;          // relative notes file name; "paths.md" by default
    bool explicitFile = false; // a "file:" line named it
    std::string entry;         // trimmed
    std::string error;         // a bad "file:" line; nothing else is filled then
};
NotesAppendArgs ParseNotesAppendArgs(const std::string& args);

// The entry as one Markdown bullet: first non-empty line after "- ", later ones after
// "\n  ", blank lines dropped, no trailing line end.
std::string FormatNoteBullet(const std::string& entry);
// LF-separated lines that are not empty after trimming.
size_t CountNonEmptyLines(const std::string& text);
std::string RemoveCarriageReturns(const std::string& text);
// A notes file larger than this is not read whole.
constexpr uint64_t kMaxNoteFileBytes = 16u << 20;
// The bytes of a regular file: its first limit bytes when limit > 0, else all of them when
// it holds at most kMaxNoteFileBytes. False when it cannot be opened or read, or is no
// regular file (a FIFO or a device is never waited on).
bool ReadFileBytes(const std::string& path, std::string& out, size_t limit);

// One line describing a notes file (front matter description, else its first content
// line), at most 160 bytes plus "..."; "" when there is none or the file cannot be read.
std::string ReadNoteDescription(const std::string& path);

// The body of notes_append: the first chip is the status word ("saved", "already saved",
// "too long", "failed", "blocked", "conflict").
ToolRunOutput AppendNote(const std::string& args);

// Tests: runs after the file was read and the new content built, before the re-check
// that precedes the rename (an empty function removes it).
void SetNotesAppendHookForTesting(std::function<void()> hook);
