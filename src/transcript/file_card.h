// The card of a file that a tool call presents: its names, labels and size text, which
// actions it offers (and whether the file may be opened directly), the box it is drawn as,
// and the writing of inline content to the conversation's artifacts folder. Display-free;
// the transcript draws the pieces. Pure functions except CanOpenDirectly (looks at the
// file's mode), WriteArtifactFile and SaveFileCardCopy (write files). Any thread.
#pragma once

#include "conversation/presented_file.h"

#include <cstdint>
#include <string>
#include <vector>

enum class FileCardActionKind : int32_t { SaveAs = 0, Open = 1, OpenFolder = 2 };

// name, else the last component of path, else "file".
std::string PresentedFileName(const PresentedFile& file);
// The ASCII-lower-cased extension of PresentedFileName, empty when it has none.
std::string PresentedFileExtension(const PresentedFile& file);
bool IsMarkdownFile(const PresentedFile& file);
bool IsCodeLikeFile(const PresentedFile& file);
// Names that must never be opened directly: empty after trailing dots and blanks, a last
// component that is empty or holds ":", programs, scripts, macro and legacy Office documents,
// and this desktop's launchers and packages.
bool IsRefusedFileName(const std::string& name);
// Whether the card offers [Open]: text, Markdown, documents and images do; source code,
// scripts, refused names and regular files with an execute bit do not.
bool CanOpenDirectly(const PresentedFile& file);
// "1023 B", "1.5 KB", "10 KB", "1.5 MB".
std::string FormatFileCardSize(uint64_t bytes);
std::string FileTypeLabel(const PresentedFile& file);
std::string FileCardMetaText(const PresentedFile& file);
std::string FileCardKindLabel(const PresentedFile& file);

// One run of a drawn card: box text, or an action label (drawn as a link and clickable).
struct FileCardPiece {
    std::string text; // UTF-8
    bool isAction = false;
    FileCardActionKind action = FileCardActionKind::SaveAs;
};

// The box of a card as consecutive pieces, without a final line end. Widths count code
// points, as the transcript control counts positions.
std::vector<FileCardPiece> BuildFileCardPieces(const PresentedFile& file);

// Where a turn's inline file contents go: "<folder>/<messageIndex>_<counter>_<safe name>".
struct ArtifactsTarget {
    std::string folder; // empty: nothing is written
    uint64_t messageIndex = 0;
    uint64_t counter = 0;
};

// Writes content to a new file in target's folder (created when missing) and returns its path,
// or "" when nothing was written (a folder that is a link included). The file is created
// exclusively (no link followed, nothing replaced): a taken name moves on to the next counter.
// The counter counts every name tried.
std::string WriteArtifactFile(ArtifactsTarget& target, const std::string& name, const std::string& content);

// Save As of a card: the inline content when there is some, else a copy of the file at path
// (a regular file only, opened without blocking), to target (replaced when it exists). False
// when nothing or only part was written.
bool SaveFileCardCopy(const PresentedFile& file, const std::string& target);
