/*
 * Reads JSON objects and their string members so that bad input gives null or an empty string, and
 * matches request paths.
 */
#include "connections/transport_seam.h"

#include <Poco/JSON/Parser.h>

namespace cw_seam {

Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var v = parser.parse(text);
        // An array at the top parses well but gives null; the type is tested first because extract
        // throws on a mismatch.
        if (v.type() == typeid(Poco::JSON::Object::Ptr)) return v.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
    }
    return nullptr;
}

std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const std::string& name) {
    try {
        if (!object || !object->has(name)) return {};
        const Poco::Dynamic::Var v = object->get(name);
        if (v.isEmpty() || !v.isString()) return {};
        return v.extract<std::string>();
    } catch (...) {
        return {};
    }
}

bool IsResponsesPath(std::string path) {
    // Only one slash is cut: "/responses/" matches, "/responses//" does not.
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

void EnsureTlsInitialized() {}

} // namespace cw_seam
