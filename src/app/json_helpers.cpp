/*
 * Reads members out of parsed Poco JSON objects and renders values back to compact text. JsonFind,
 * MemberText and MemberIs walk an object's members in place, while JsonGetString goes through
 * Poco's copying get(). Rendering runs from CompactJson through AppendCompactJson into WriteValue,
 * which recurses through objects and arrays and puts the bytes into a Writer. The caller's string
 * is extended only after the whole value has been rendered. The Writer is a scratch buffer owned
 * by the calling thread, so rendering takes no lock.
 */
#include "app/json_helpers.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Keys that are empty (or a missing key) take the plain path.
const Poco::Dynamic::Var* JsonFindSlow(const Poco::JSON::Object::Ptr& object, const char* key) {
    for (auto it = object->begin(), end = object->end(); it != end; ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

} // namespace

// The result points into the object's own map, so it must not be used after the object is gone or
// the member is removed.
const Poco::Dynamic::Var* JsonFind(const Poco::JSON::Object::Ptr& object, const char* key) {
    if (!object || !key || !*key) return object && key ? JsonFindSlow(object, key) : nullptr;
    // The values live in a map sorted by key and stream events are small, so a forward scan
    // that compares the first byte before anything else beats a tree search here.
    const unsigned char first = static_cast<unsigned char>(key[0]);
    const size_t length = std::strlen(key);
    for (auto it = object->begin(), end = object->end(); it != end; ++it) {
        const std::string& name = it->first;
        if (name.empty()) continue;
        const unsigned char c = static_cast<unsigned char>(name[0]);
        // Unsigned bytes give the same order as std::string's comparison, so the early stops also
        // hold for names with bytes above 0x7F. Looking for "id", the scan passes "content"
        // because 'c' is below 'i', and stops at "index" because 'n' is above 'd'.
        if (c < first) continue;
        if (c > first) break;
        const int order = name.compare(0, std::string::npos, key, length);
        if (order == 0) return &it->second;
        if (order > 0) break;
    }
    return nullptr;
}

Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text) {
    try {
        // The parser holds its handler in a smart pointer, so the handler is freed with it.
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true)); // keep the peer's key order
        Poco::Dynamic::Var value = parser.parse(text);
        // Text such as [1,2] parses but yields an Array::Ptr, so it ends here as null; extract
        // would throw on the mismatched type.
        if (value.type() != typeid(Poco::JSON::Object::Ptr)) return {};
        return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return {};
    }
}

std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const char* key) {
    try {
        if (!object || !object->has(key)) return {};
        const Poco::Dynamic::Var value = object->get(key);
        // Nothing is converted: a member holding the number 5 gives an empty string here, where
        // MemberText gives "5".
        if (value.isEmpty() || !value.isString()) return {};
        return value.extract<std::string>();
    } catch (...) {
        return {};
    }
}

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
            // A conversion that throws lands in the empty handler below and falls through to the
            // final return, so the caller sees an empty string.
            return value.toString();
        }
    } catch (...) {
    }
    return std::string();
}

bool MemberIs(const Poco::JSON::Object::Ptr& object, const std::string& key, const char* text) {
    if (object.isNull()) return false;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it->first != key) continue;
        // The type test comes first because extract throws on any other type and this function has
        // no handler. text must not be null.
        return it->second.type() == typeid(std::string) && it->second.extract<std::string>() == text;
    }
    return false;
}

namespace {

// Tests eight bytes at once for a control character, a quote or a backslash. A newline, 0x0A,
// minus 0x20 wraps to 0xEA, whose high bit survives the mask; 0xC3 from UTF-8 text is masked out
// by ~x. The XOR turns a quote or backslash into a zero byte, which the subtraction then flags.
// Borrows start only at a byte that is itself a hit, so the yes or no is exact, but the bits do
// not tell reliably which byte matched.
bool HasEscapableByte(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs; // some byte < 0x20
    const uint64_t q = x ^ (kOnes * '"'), b = x ^ (kOnes * '\\');
    return (below | ((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs)) != 0;
}

// A growable byte buffer that is never zero-filled: bodies run to megabytes and are
// written once, front to back.
class Writer {
public:
    explicit Writer(size_t reserve) { Grow(reserve); }
    void Clear() { m_size = 0; }
    size_t Capacity() const { return m_capacity; }
    // Makes space for n more bytes, at least doubling so that repeated small writes stay cheap:
    // with 4000 of 4096 bytes used, 200 more give a capacity of 8192. Growing moves the buffer, so
    // a pointer taken from End() before this call is no longer valid.
    void Room(size_t n) {
        if (m_size + n > m_capacity) Grow(std::max(m_capacity * 2, m_size + n));
    }
    char* End() { return m_data.get() + m_size; }
    // Counts bytes already written through End(); nothing is checked here, so Room must have
    // covered them first.
    void Advance(size_t n) { m_size += n; }
    void Put(const char* text, size_t n) {
        Room(n);
        std::memcpy(End(), text, n);
        m_size += n;
    }
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    void Put(char c) {
        Room(1);
        m_data[m_size++] = c;
    }
    void AppendTo(std::string& out) const { out.append(m_data.get(), m_size); }

private:
    void Grow(size_t capacity) {
        // Plain new leaves the chars uninitialised. If it throws, the old buffer and its contents
        // are still in place.
        std::unique_ptr<char[]> bigger(new char[capacity > 0 ? capacity : 1]);
        if (m_size > 0) std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity > 0 ? capacity : 1;
    }
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Poco writes control characters, '"' and '\\' escaped (short forms where JSON has them,
// else \u00XX with upper-case hex) and every other byte as it is.
void WriteEscaped(Writer& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    static const auto kShort = [] {
        std::array<char, 256> table{}; // 0: plain byte; 'u': \u00XX; else the short escape
        // The order matters: every control character first gets the long form, then the ones with
        // a short escape overwrite it.
        for (int c = 0; c < 32; ++c) table[c] = 'u';
        table['\n'] = 'n';
        table['\t'] = 't';
        table['\r'] = 'r';
        table['\b'] = 'b';
        table['\f'] = 'f';
        table['"'] = '"';
        table['\\'] = '\\';
        return table;
    }();
    const char* data = text.data();
    const size_t n = text.size();
    // Reserving once up front lets the loop write through a raw pointer with no further checks.
    // The extra 2 are the quotes: a three-byte text reserves 20 bytes.
    out.Room(n * 6 + 2); // worst case: every byte as \u00XX
    char* w = out.End();
    char* const begin = w;
    *w++ = '"';
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t x;
            // memcpy reads the word from any alignment; a cast pointer would need data + i to be
            // aligned.
            std::memcpy(&x, data + i, 8);
            if (!HasEscapableByte(x)) {
                std::memcpy(w, &x, 8);
                w += 8;
                i += 8;
                continue;
            }
        }
        // A block that holds a byte to escape, done bytewise.
        const size_t end = std::min(n, i + 8);
        // At most eight bytes go this way before the loop tries whole words again, so one escape
        // does not slow down the rest of a long text.
        for (; i < end; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            const char e = kShort[c];
            if (e == 0) {
                *w++ = static_cast<char>(c);
            } else if (e != 'u') {
                *w++ = '\\';
                *w++ = e;
            } else {
                w[0] = '\\';
                w[1] = 'u';
                w[2] = '0';
                w[3] = '0';
                w[4] = kHex[c >> 4];
                w[5] = kHex[c & 0xF];
                w += 6;
            }
        }
    }
    *w++ = '"';
    out.Advance(static_cast<size_t>(w - begin));
}

void WriteValue(Writer& out, const Poco::Dynamic::Var& value);

void WriteObject(Writer& out, const Poco::JSON::Object& object) {
    out.Put('{');
    // getNames gives the object's own order (sorted, or insertion order when it keeps it).
    const std::vector<std::string> names = object.getNames();
    auto it = object.begin();
    bool first = true;
    for (const std::string& name : names) {
        // The iterator runs in map order, so for sorted names it is already at the right member.
        // Otherwise it searches from the start: for insertion order "b", "a" the walk finds "b",
        // steps to the end, then restarts to find "a".
        if (it == object.end() || it->first != name) {
            it = object.begin();
            while (it != object.end() && it->first != name) ++it;
            // A name with no member is dropped before the comma is written, so the separators stay
            // right.
            if (it == object.end()) continue;
        }
        if (!first) out.Put(',');
        first = false;
        WriteEscaped(out, name);
        out.Put(':');
        WriteValue(out, it->second);
        ++it;
    }
    out.Put('}');
}

// extract needs the exact stored type, so each branch tests the type before extracting. Recursion
// goes as deep as the value is nested.
void WriteValue(Writer& out, const Poco::Dynamic::Var& value) {
    const std::type_info& type = value.type();
    if (value.isEmpty()) {
        out.Put("null", 4);
    } else if (type == typeid(std::string)) {
        WriteEscaped(out, value.extract<std::string>());
    } else if (type == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull()) throw Poco::NullPointerException();
        WriteObject(out, *object);
    } else if (type == typeid(Poco::JSON::Array::Ptr)) {
        const Poco::JSON::Array::Ptr& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array.isNull()) throw Poco::NullPointerException();
        out.Put('[');
        bool first = true;
        for (auto it = array->begin(); it != array->end(); ++it) {
            if (!first) out.Put(',');
            first = false;
            WriteValue(out, *it);
        }
        out.Put(']');
    } else if (type == typeid(bool)) {
        if (value.extract<bool>()) {
            out.Put("true", 4);
        } else {
            out.Put("false", 5);
        }
    } else if (type == typeid(int)) {
        out.Put(std::to_string(value.extract<int>()));
    } else if (type == typeid(Poco::Int64)) {
        out.Put(std::to_string(value.extract<Poco::Int64>()));
    } else if (type == typeid(Poco::UInt64)) {
        out.Put(std::to_string(value.extract<Poco::UInt64>()));
    } else if (type == typeid(unsigned)) {
        out.Put(std::to_string(value.extract<unsigned>()));
    } else {
        // Rare scalars (doubles and the like): Poco's own formatting.
        std::ostringstream text;
        Poco::JSON::Stringifier::stringify(value, text, 0);
        out.Put(text.str());
    }
}

} // namespace

void AppendCompactJson(std::string& out, const Poco::Dynamic::Var& value) {
    // One scratch buffer per thread, kept between calls: a fresh multi-megabyte buffer per
    // request body would be faulted in page by page every time.
    constexpr size_t kKeepBytes = 64u * 1024 * 1024;
    // WriteValue never calls back into AppendCompactJson, so one buffer per thread is enough.
    thread_local std::unique_ptr<Writer> scratch;
    if (!scratch) scratch = std::make_unique<Writer>(4096);
    Writer& writer = *scratch;
    // Drops what the last call left, including a half-written value after a throw, but keeps the
    // capacity.
    writer.Clear();
    try {
        WriteValue(writer, value);
    } catch (...) {
        // An oversized buffer is released on failure too, so one huge value does not pin its
        // memory to the thread. A string of 12,000,000 bytes reserves 72,000,002, above the limit
        // of 67,108,864, so the next call starts again from 4096.
        if (writer.Capacity() > kKeepBytes) scratch.reset();
        throw;
    }
    // Reached only when rendering succeeded, so out is unchanged when a value throws.
    writer.AppendTo(out);
    if (writer.Capacity() > kKeepBytes) scratch.reset();
}

void AppendJsonString(std::string& out, const std::string& text) {
    // A Writer of its own leaves the thread's scratch buffer alone.
    Writer writer(text.size() + 2);
    WriteEscaped(writer, text);
    writer.AppendTo(out);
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

} // namespace cw_json
