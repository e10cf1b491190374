/*
 * Reads members of Poco JSON objects and writes JSON values as compact text without needless
 * copying of large strings. AppendCompactJson dispatches on the stored type and recurses through
 * AppendObject for nested objects, with all output appended to one shared string. CompactJson
 * wraps it and turns an exception into an empty result. Utf8CutPoint stands apart and finds where
 * a text can be cut without splitting a character.
 */
#include "conversation/json_text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace cw_json {

std::string MemberText(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (object.isNull()) return std::string();
    try {
        // Walk the members instead of get(): get() copies the value, and contents are large.
        for (auto it = object->begin(); it != object->end(); ++it) {
            if (it->first != key) continue;
            const Poco::Dynamic::Var& value = it->second;
            if (value.isEmpty()) return std::string();
            if (value.type() == typeid(std::string)) return value.extract<std::string>();
            // Values that are not strings are converted to text; if the conversion throws, the
            // result is empty, just as for a missing member.
            return value.toString();
        }
    } catch (...) {
    }
    return std::string();
}

// Stricter than MemberText: a member holding the number 5 does not match "5". The stored string is
// compared in place, without a copy.
bool MemberIs(const Poco::JSON::Object::Ptr& object, const std::string& key, const char* text) {
    if (object.isNull()) return false;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it->first != key) continue;
        return it->second.type() == typeid(std::string) && it->second.extract<std::string>() == text;
    }
    return false;
}

namespace {

bool HasEscapableByte(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // Subtracting 0x20 from each byte sets its top bit when the byte is smaller: 0x0A gives 0xEA,
    // 'A' gives 0x21. Masking with ~x drops bytes that had the top bit already, so UTF-8 text does
    // not count. A borrow can mark a neighbouring byte wrongly, but only next to a real hit, so
    // the yes or no answer stays right.
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs; // some byte < 0x20
    // XOR turns a matching byte into zero, which the same subtraction then detects.
    const uint64_t q = x ^ (kOnes * '"'), b = x ^ (kOnes * '\\');
    return (below | ((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs)) != 0;
}

// Poco writes control characters, '"' and '\\' escaped (short forms where JSON has them,
// else \u00XX with upper-case hex) and every other byte as it is.
void AppendEscaped(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    const char* data = text.data();
    const size_t n = text.size();
    static const auto kNeedsEscape = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 32; ++c) table[c] = true;
        table['"'] = table['\\'] = true;
        return table;
    }();
    // Start of the plain bytes not yet copied. They are appended in one piece before an escape:
    // for a"b the loop appends a, then the escaped quote, and the final append adds b.
    size_t run = 0;
    size_t i = 0;
    for (;;) {
        // Skip eight plain bytes at a time: no byte below 0x20, no '"', no '\\'.
        while (i + 8 <= n) {
            uint64_t x;
            // Copying avoids an unaligned read; byte order does not matter, as only the presence
            // of a hit is tested.
            std::memcpy(&x, data + i, 8);
            // The bytes are then looked at singly, and the eight-byte test is tried again after
            // each one.
            if (HasEscapableByte(x)) break;
            i += 8;
        }
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(data[i]);
        if (!kNeedsEscape[c]) {
            ++i;
            continue;
        }
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
    }
    out.append(data + run, n - run);
    out += '"';
}

void AppendObject(std::string& out, const Poco::JSON::Object& object) {
    out += '{';
    // getNames gives the object's own order (sorted, or insertion order when it keeps it).
    const std::vector<std::string> names = object.getNames();
    auto it = object.begin();
    bool first = true;
    for (const std::string& name : names) {
        // While the names follow the iteration order, the iterator is already on the right member
        // and no search is needed. With insertion order b, a over members stored as a, b, each
        // name triggers a search from the start.
        if (it == object.end() || it->first != name) {
            it = object.begin();
            while (it != object.end() && it->first != name) ++it;
            if (it == object.end()) continue;
        }
        if (!first) out += ',';
        first = false;
        AppendEscaped(out, name);
        out += ':';
        AppendCompactJson(out, it->second);
        ++it;
    }
    out += '}';
}

} // namespace

void AppendCompactJson(std::string& out, const Poco::Dynamic::Var& value) {
    const std::type_info& type = value.type();
    if (value.isEmpty()) {
        out += "null";
    } else if (type == typeid(std::string)) {
        AppendEscaped(out, value.extract<std::string>());
    } else if (type == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& object = value.extract<Poco::JSON::Object::Ptr>();
        // A null object or array pointer is an error, unlike an empty value, which becomes null.
        // What was appended before the exception stays in out, so direct callers must discard it.
        if (object.isNull()) throw Poco::NullPointerException();
        AppendObject(out, *object);
    } else if (type == typeid(Poco::JSON::Array::Ptr)) {
        const Poco::JSON::Array::Ptr& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array.isNull()) throw Poco::NullPointerException();
        out += '[';
        bool first = true;
        for (auto it = array->begin(); it != array->end(); ++it) {
            if (!first) out += ',';
            first = false;
            AppendCompactJson(out, *it);
        }
        out += ']';
    } else if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (type == typeid(int)) {
        out += std::to_string(value.extract<int>());
    } else if (type == typeid(Poco::Int64)) {
        out += std::to_string(value.extract<Poco::Int64>());
    } else if (type == typeid(Poco::UInt64)) {
        out += std::to_string(value.extract<Poco::UInt64>());
    } else if (type == typeid(unsigned)) {
        out += std::to_string(value.extract<unsigned>());
    } else {
        // Rare scalars (doubles and the like): Poco's own formatting.
        std::ostringstream text;
        Poco::JSON::Stringifier::stringify(value, text, 0);
        out += text.str();
    }
}

std::string CompactJson(const Poco::Dynamic::Var& value) {
    try {
        std::string out;
        AppendCompactJson(out, value);
        return out;
    } catch (...) {
        return std::string();
    }
}

size_t Utf8CutPoint(const std::string& text, size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

} // namespace cw_json
