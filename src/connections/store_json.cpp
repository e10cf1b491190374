/*
 * Parses the text as it stands and, only when Poco rejects that, a second time as the value of a
 * one-member object.
 */
#include "connections/store_json.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

namespace cw_store_json {

Poco::Dynamic::Var ParseAnyJson(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text);
    } catch (const Poco::Exception&) {
        Poco::JSON::Object::Ptr wrapped;
        try {
            Poco::JSON::Parser parser;
            wrapped = parser.parse("{\"v\":" + text + "\n}").extract<Poco::JSON::Object::Ptr>();
        } catch (...) {
        }
        // Text such as 1,"b":2 would add a second member, so the size must be 1; throw passes on
        // the first parse's exception.
        if (!wrapped || wrapped->size() != 1 || !wrapped->has("v")) throw;
        return wrapped->get("v");
    }
}

} // namespace cw_store_json
