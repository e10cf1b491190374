// Small JSON and UTF-8 helpers of the conversation model. Pure; any thread.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace cw_json {

// The member's value as text: a string as it is, another value in its JSON text form;
// empty when the object is null, the member absent or null, or the value not convertible.
std::string MemberText(const Poco::JSON::Object::Ptr& object, const std::string& key);
// True when the member is a string equal to text (no copies: used per streamed delta).
bool MemberIs(const Poco::JSON::Object::Ptr& object, const std::string& key, const char* text);
// Compact JSON text of a value (no spaces, no line breaks), byte for byte what Poco's
// Stringifier writes with indent 0, at memcpy speed; empty when rendering fails.
std::string CompactJson(const Poco::Dynamic::Var& value);
// Appends the compact JSON text of value to out; throws when a value cannot be rendered.
void AppendCompactJson(std::string& out, const Poco::Dynamic::Var& value);
// Largest cut <= maxBytes that does not split a UTF-8 character (continuation bytes skipped back).
size_t Utf8CutPoint(const std::string& text, size_t maxBytes);

} // namespace cw_json
