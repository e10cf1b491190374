// A fast reader for large, well-formed JSON (the conversation file): the same tree Poco's
// parser builds, at close to copy speed for long strings. Pure functions; any thread.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <string>

namespace cw_json {

// What Poco::JSON::Parser().parse(text) returns for text, value types included (Object::Ptr
// with keys sorted, Array::Ptr, Int64 / UInt64 / double, std::string, bool, empty for null),
// and throws what it throws. Text outside the plain subset the fast road reads (an unusual
// escape or number, invalid UTF-8, deep nesting, a duplicate key, any error) goes to Poco's
// parser whole, so odd input behaves exactly as it does there.
Poco::Dynamic::Var ParseFast(const std::string& text);

// The fast road alone: true with the tree in out, or false where ParseFast defers to Poco.
bool TryParseFast(const std::string& text, Poco::Dynamic::Var& out);

} // namespace cw_json
