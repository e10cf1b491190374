// Exception-free JSON helpers over Poco JSON (besides cw_responses::GetRequiredString).
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <string>

// The value under key without copying it; null when the object or the key is missing.
// Poco's Object::get copies the value, which costs an allocation per string.
const Poco::Dynamic::Var* JsonFind(const Poco::JSON::Object::Ptr& object, const char* key);

// The parsed object; null when the text does not parse or is not an object. Never throws.
Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text);

// The string value of key; empty when missing, null or not a string. Never throws.
std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const char* key);

// JSON text without indentation or line breaks.
std::string StringifyJsonCompact(const Poco::Dynamic::Var& value);
std::string StringifyJsonCompact(const Poco::JSON::Object::Ptr& object);
std::string StringifyJsonCompact(const Poco::JSON::Array::Ptr& array);

namespace cw_responses {
// The string under key; throws std::runtime_error "Invalid Responses field: <key>" when the
// object is null or the value is missing, null or not a string.
std::string GetRequiredString(const Poco::JSON::Object::Ptr& object, const char* key);
} // namespace cw_responses
