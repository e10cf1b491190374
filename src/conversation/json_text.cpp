#include "conversation/json_text.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace cw_json {

std::string MemberText(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (object.isNull()) return std::string();
    try {
        Poco::Dynamic::Var value = object->get(key);
        if (value.isEmpty()) return std::string();
        if (value.isString()) return value.extract<std::string>();
        return value.toString();
    } catch (...) {
        return std::string();
    }
}

bool MemberIs(const Poco::JSON::Object::Ptr& object, const std::string& key, const char* text) {
    if (object.isNull()) return false;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it->first != key) continue;
        return it->second.type() == typeid(std::string) && it->second.extract<std::string>() == text;
    }
    return false;
}

std::string CompactJson(const Poco::Dynamic::Var& value) {
    try {
        std::ostringstream out;
        Poco::JSON::Stringifier::stringify(value, out, 0);
        return out.str();
    } catch (...) {
        return std::string();
    }
}

std::string SanitizeUtf8Text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = bytes[i];
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        size_t good = 0;
        if (len > 0) {
            good = 1;
            while (good < len && i + good < n) {
                const unsigned char b = bytes[i + good];
                const unsigned char min = good == 1 ? lo : 0x80;
                const unsigned char max = good == 1 ? hi : 0xBF;
                if (b < min || b > max) break;
                ++good;
            }
        }
        if (len > 0 && good == len) {
            out.append(text, i, len);
            i += len;
        } else {
            // One replacement per maximal invalid subsequence.
            out += "\xEF\xBF\xBD";
            i += good > 0 ? good : 1;
        }
    }
    return out;
}

size_t Utf8CutPoint(const std::string& text, size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

} // namespace cw_json
