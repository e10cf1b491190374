// How long a whole GGUF file is, by its own header and tensor table: the end of the tensor
// data the table describes. A download whose server never said how large the file is can
// be checked against it. Pure; any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct GgufExtent {
    bool known = false;    // false: not GGUF, damaged, cut inside the table, or an unknown tensor type
    uint64_t minBytes = 0; // where the last tensor's data ends
    uint64_t maxBytes = 0; // the same, padded to the file's alignment (writers pad the last one too)
};

// Reads the header, the metadata (for "general.alignment") and the tensor table of the file.
GgufExtent ReadGgufExtent(const std::string& path);
// The same from a stream at the file's start.
GgufExtent ReadGgufExtentFromStream(std::istream& in);
