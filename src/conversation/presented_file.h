// A file a tool produced or changed, shown as a card under its tool card and listed for
// the model in the tool-result text. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

struct PresentedFile {
    std::string name;     // display file name, may be empty
    std::string language; // kind word ("text", "python", "json", ...), may be empty
    std::string content;  // inline bytes when the producer passes them
    std::string path;     // absolute path on disk; empty when there is no copy on disk
    uint64_t sizeBytes = 0;
    int32_t lineCount = 0; // 0 or less when unknown
};
