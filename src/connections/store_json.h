// JSON reading shared by the connection stores.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <string>

namespace cw_store_json {

// Parses any JSON value. Poco's parser takes only objects and arrays at the top, so a bare
// scalar such as 42 or "text" is read through a wrapping object. Throws on text that is no JSON.
Poco::Dynamic::Var ParseAnyJson(const std::string& text);

} // namespace cw_store_json
