// Compares two parsed JSON trees value by value and type by type (Int64 is not UInt64 or
// double, -0.0 is not 0.0, key order as the objects hold it). Header only; any thread.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <cstring>
#include <string>

namespace cw_test {

// Empty when a and b are the same tree; otherwise where and how they first differ.
inline std::string JsonTreeDifference(const Poco::Dynamic::Var& a, const Poco::Dynamic::Var& b,
                                      const std::string& where = "$") {
    // The extract calls below ask b for the type found in a and would throw on another one, so
    // this test comes first. Integer 1 against double 1.0 ends here.
    if (a.type() != b.type())
        return where + ": type " + a.type().name() + " vs " + b.type().name();
    // The types match, so b is empty too: both are JSON null.
    if (a.isEmpty()) return {};
    if (a.type() == typeid(Poco::JSON::Object::Ptr)) {
        const auto& x = a.extract<Poco::JSON::Object::Ptr>();
        const auto& y = b.extract<Poco::JSON::Object::Ptr>();
        // With equal sizes the loop can step both iterators and test only the end of x.
        if (x->size() != y->size()) return where + ": member count";
        // The flag is no data, but it changes how the object is written out again.
        if (x->getEscapeUnicode() != y->getEscapeUnicode()) return where + ": escape flag";
        for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
            if (i->first != j->first) return where + ": key " + i->first + " vs " + j->first;
            // The path grows with each level: {"a":[1,2]} against {"a":[1,3]} goes through "$.a"
            // to "$.a[1]" and returns "$.a[1]: value".
            const std::string d = JsonTreeDifference(i->second, j->second, where + "." + i->first);
            if (!d.empty()) return d;
        }
        return {};
    }
    if (a.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto& x = a.extract<Poco::JSON::Array::Ptr>();
        const auto& y = b.extract<Poco::JSON::Array::Ptr>();
        if (x->size() != y->size()) return where + ": element count";
        if (x->getEscapeUnicode() != y->getEscapeUnicode()) return where + ": escape flag";
        for (size_t i = 0; i < x->size(); ++i) {
            const std::string d = JsonTreeDifference(*(x->begin() + i), *(y->begin() + i),
                                                     where + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return {};
    }
    bool same = false;
    if (a.type() == typeid(std::string)) {
        same = a.extract<std::string>() == b.extract<std::string>();
    } else if (a.type() == typeid(double)) {
        const double x = a.extract<double>(), y = b.extract<double>();
        // Comparing the bits tells 0.0 from -0.0 and lets a NaN equal an identical NaN, both of
        // which == would get the other way round.
        same = std::memcmp(&x, &y, sizeof x) == 0;
    } else if (a.type() == typeid(Poco::Int64)) {
        same = a.extract<Poco::Int64>() == b.extract<Poco::Int64>();
    } else if (a.type() == typeid(Poco::UInt64)) {
        same = a.extract<Poco::UInt64>() == b.extract<Poco::UInt64>();
    } else if (a.type() == typeid(bool)) {
        same = a.extract<bool>() == b.extract<bool>();
    } else {
        // Reported even when both sides hold the same value: a plain int put in by hand, for
        // example, ends here and not in the Int64 branch.
        return where + ": unexpected type " + a.type().name();
    }
    return same ? std::string() : where + ": value";
}

} // namespace cw_test
