// Keeping a chat request inside its byte budget by shortening old tool traffic in the
// request only; full texts are spooled to the Vars folder for the model to read.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Byte length of the value's compact JSON text; 0 for null or when rendering fails.
uint64_t JsonTextLength(const Poco::JSON::Array::Ptr& value);
uint64_t JsonTextLength(const Poco::JSON::Object::Ptr& value);
// Writes text to <folder>/Vars/elided_<hash>.txt (unless a file of that size is there) and
// returns "Vars/elided_<hash>.txt"; "" when folder or text is empty, text is shorter than
// minimumBytes, or the file cannot be written.
std::string SpoolElidedText(const std::string& text, const std::string& folder, size_t minimumBytes);
