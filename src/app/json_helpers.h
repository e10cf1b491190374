// Exception-free JSON helpers over Poco JSON, and the program's one compact JSON writer.
// Pure functions; any thread.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <string>

// The value under key without copying it; null when the object or the key is missing.
// Poco's Object::get copies the value, which costs an allocation per string.
const Poco::Dynamic::Var* JsonFind(const Poco::JSON::Object::Ptr& object, const char* key);

// The parsed object, in the text's own key order; null when the text does not parse or is
// not an object. Never throws.
Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text);

// The string value of key; empty when missing, null or not a string. Never throws.
std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const char* key);

namespace cw_json {

// The member's value as text: a string as it is, another value in its JSON text form;
// empty when the object is null, the member absent or null, or the value not convertible.
std::string MemberText(const Poco::JSON::Object::Ptr& object, const std::string& key);
// True when the member is a string equal to text (no copies: used per streamed delta).
bool MemberIs(const Poco::JSON::Object::Ptr& object, const std::string& key, const char* text);

// Compact JSON text of a value (no spaces, no line breaks), byte for byte what Poco's
// Stringifier writes with indent 0, at memcpy speed; empty when rendering fails (a null
// object or array pointer anywhere in the value).
std::string CompactJson(const Poco::Dynamic::Var& value);
// Appends the compact JSON text of value to out; throws when a value cannot be rendered.
void AppendCompactJson(std::string& out, const Poco::Dynamic::Var& value);
// Appends text as a JSON string literal, quotes included, escaped as CompactJson does.
void AppendJsonString(std::string& out, const std::string& text);

} // namespace cw_json
