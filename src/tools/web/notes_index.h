// The notes index of the system prompt: the notes files of the Notes folder (and its
// direct subfolders) in a fixed order, each with a one-line description. Only the index
// goes into the prompt, never the notes themselves. Any thread; reads folders only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NoteFile {
    std::string relativeName; // file name, or subfolder + "/" + file name
    std::string path;
    uint64_t size = 0; // 0 when the size cannot be read
};

// Top-level files first, then each subfolder's files, subfolders in byte order; files
// within each group by NoteFileNameLess. Empty when the folder is missing.
std::vector<NoteFile> ListNoteFiles();
// Appends the Markdown files directly in folder, named prefix + file name.
void CollectMarkdownFiles(const std::string& folder, const std::string& prefix, std::vector<NoteFile>& files);
// Non-hidden subfolder names of folder, in byte order.
std::vector<std::string> ListSubfolderNames(const std::string& folder);
// ASCII-case-insensitive byte order of the relative names.
bool NoteFileNameLess(const NoteFile& a, const NoteFile& b);
bool IsTopLevelNoteName(const std::string& relativeName);

// The index text for the prompt; a listing whose lines exceed 2048 bytes is summarised
// per subfolder. Reads each description and looks for the legacy NOTES.md on every call.
std::string BuildNotesIndex(const std::vector<NoteFile>& files);
