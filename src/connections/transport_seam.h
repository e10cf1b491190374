// The few chat-transport helpers the connection stores and the sign-in use. They belong
// to the transport; until its header is in the tree they are stood in for here, in a
// namespace of our own so the two never clash at link time.
#pragma once

#include <Poco/JSON/Object.h>

#include <string>

namespace cw_seam {

// The object when text parses and its top level is a JSON object, else null; never throws.
Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text);
// The member's value when present and a string, else ""; never throws.
std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const std::string& name);
// True when path, less one trailing "/", is exactly "/v1/responses" or "/responses".
bool IsResponsesPath(std::string path);
// Sets up the TLS client context once per process before any HTTPS session.
void EnsureTlsInitialized();

} // namespace cw_seam
