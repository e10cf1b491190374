// The card that stands in for a large text (a tool output stored as a variable file, or a
// large attached text file): where the whole text lies, how to query it, its shape and a
// bounded head and tail preview. The card builder is pure (any thread); storing an output
// touches the working folder's Vars folder (GUI thread).
#pragma once

#include "app/vars_folder.h"

#include <cstdint>
#include <string>

struct LargeOutputLimits {
    uint64_t thresholdBytes = 12288; // texts longer than this are stored
    uint64_t headLines = 14;
    uint64_t tailLines = 8;
    uint64_t previewBytes = 2560; // soft cap of head and tail together
    uint64_t shapeEntries = 24;
    uint64_t shapeBytes = 2048; // soft cap of the shape summary
};

// The card for content stored at path. The extension of echo's last word picks the shape
// summary (Markdown headings, code definitions, CSV header, top-level JSON keys). sameFile
// adds the note that the same variable file was just re-read; utf16 the note that the file
// on disk is UTF-16. Never fails.
std::string BuildVariableCard(const std::string& path, const std::string& content, const std::string& echo,
                              const LargeOutputLimits& limits, bool sameFile, bool utf16);

// The lower-cased extension (with its dot) of the echo's last word; empty when there is
// none, it is longer than 8 bytes, or it holds a slash or backslash.
std::string EchoLastWordExtension(const std::string& echo);

struct LargeOutputResult {
    bool stored = false;
    std::string path;     // relative to the folder: "Vars/" + name for a new file
    std::string fullPath; // absolute path of the new file; "" when an existing file was re-read
    std::string card;     // what the model reads instead of the output
};

// Stores an output longer than limits.thresholdBytes in <folder>/Vars (folder: the tool
// working folder) as <tool>_<NNNN>[_<hint>].txt, created exclusively (never through a link),
// and answers its card. A whole-file "read" of a file already inside the folder writes
// nothing and answers a card for that file. Failures (no folder, Vars not creatable or a
// link, counters used up, a write error) answer stored false: the output stays inline.
LargeOutputResult StoreLargeToolOutput(const std::string& toolName, const std::string& echo,
                                       const std::string& output, const std::string& folder,
                                       const LargeOutputLimits& limits);
