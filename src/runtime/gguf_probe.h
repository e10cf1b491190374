// Reads the one GGUF metadata value the launch needs: the number of next-token prediction
// layers (the key ending ".nextn_predict_layers"). Only the metadata section is read, with
// limits that bound the work on a damaged or hostile file; every doubtful file counts as
// having no such layers. Pure functions of their input: any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// The number of nextn layers (0..64), or 0 when the key is absent, invalid, or the file
// cannot be read as GGUF.
int ReadGgufNextnLayers(const std::string& modelPath);
// The same over an open binary stream positioned at the start of the file.
int ReadGgufNextnLayersFromStream(std::istream& in);

// Byte size of one fixed-size value type; 0 for STRING, ARRAY and unknown types.
int GgufFixedValueSize(uint32_t type);
// Moves past one value; false when it breaks a limit or the stream fails. depth is the
// array nesting of the value (0 for a top-level value).
bool SkipGgufValue(std::istream& in, uint32_t type, int depth);
