// A fast reader for large, well-formed JSON (the conversation file): the same tree Poco's
// parser builds, at close to copy speed for long strings. Pure functions; any thread.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <cstddef>
#include <string>

namespace cw_json {

// From this many bytes, the elements of a shallow array (the conversation file's messages) are
// read on a few threads at once; the tree is the same.
constexpr size_t kSplitFromBytes = size_t(8) << 20;

// What Poco::JSON::Parser().parse(text) returns for text, value types included (Object::Ptr
// with keys sorted, Array::Ptr, Int64 / UInt64 / double, std::string, bool, empty for null),
// and throws what it throws. Text outside the plain subset the fast road reads (an unusual
// escape or number, invalid UTF-8, deep nesting, a duplicate key, any error) goes to Poco's
// parser whole, so odd input behaves exactly as it does there.
Poco::Dynamic::Var ParseFast(const std::string& text);
// The same for the size bytes at text.
Poco::Dynamic::Var ParseFast(const char* text, size_t size);

// The fast road alone: true with the tree in out, or false where ParseFast defers to Poco.
// splitFrom: the least size of an array read in parallel pieces (0: never); tests lower it,
// and piecesRead, when given, counts the elements so read.
bool TryParseFast(const std::string& text, Poco::Dynamic::Var& out, size_t splitFrom = 0,
                  size_t* piecesRead = nullptr);
bool TryParseFast(const char* text, size_t size, Poco::Dynamic::Var& out, size_t splitFrom = 0,
                  size_t* piecesRead = nullptr);

} // namespace cw_json
