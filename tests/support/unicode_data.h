// The Unicode Character Database as the Debian package unicode-data installs it
// (/usr/share/unicode, by scripts/install-deps.sh): the sets of characters the tests check
// our tables against, read here from the data files themselves.
#pragma once

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace cw_test {

inline std::string UnicodeDataFile(const std::string& name) {
    std::string path = "/usr/share/unicode/";
    path.append(name);
    return path;
}

// Each code point of the lines of a property file (ranges "A..B; Value # ...") whose value is value.
inline std::set<char32_t> UnicodePropertySet(const std::string& file, const std::string& value) {
    std::set<char32_t> out;
    std::ifstream in(UnicodeDataFile(file));
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const size_t semi = line.find(';');
        if (semi == std::string::npos)
            continue;
        std::string cps = line.substr(0, semi);
        std::string v = line.substr(semi + 1);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        if (v != value)
            continue;
        const size_t dots = cps.find("..");
        const char32_t first = char32_t(std::stoul(cps.substr(0, dots), nullptr, 16));
        const char32_t last =
            dots == std::string::npos ? first : char32_t(std::stoul(cps.substr(dots + 2), nullptr, 16));
        for (char32_t c = first; c <= last; ++c)
            out.insert(c);
    }
    return out;
}

// The general category of every assigned code point (UnicodeData.txt, its ranges expanded).
inline std::map<char32_t, std::string> UnicodeCategories() {
    std::map<char32_t, std::string> out;
    std::ifstream in(UnicodeDataFile("UnicodeData.txt"));
    std::string line;
    char32_t rangeStart = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string cp, name, gc;
        std::getline(fields, cp, ';');
        std::getline(fields, name, ';');
        std::getline(fields, gc, ';');
        const char32_t c = char32_t(std::stoul(cp, nullptr, 16));
        if (name.find(", First>") != std::string::npos) {
            rangeStart = c;
            continue;
        }
        if (name.find(", Last>") != std::string::npos) {
            for (char32_t r = rangeStart; r <= c; ++r)
                out[r] = gc;
            continue;
        }
        out[c] = gc;
    }
    return out;
}

// The characters that draw nothing: Default_Ignorable_Code_Point, Cf, Cc other than tab, LF and
// CR, U+2028, U+2029, Zs other than U+0020, U+2800 and the Hangul fillers.
inline std::set<char32_t> UnicodeDrawsNothingSet() {
    std::set<char32_t> out = UnicodePropertySet("DerivedCoreProperties.txt", "Default_Ignorable_Code_Point");
    for (const auto& [cp, gc] : UnicodeCategories())
        if (gc == "Cf" || (gc == "Zs" && cp != 0x20) ||
            (gc == "Cc" && cp != 0x09 && cp != 0x0A && cp != 0x0D))
            out.insert(cp);
    for (char32_t cp : {0x2028, 0x2029, 0x2800, 0x115F, 0x1160, 0x3164, 0xFFA0})
        out.insert(cp);
    return out;
}

} // namespace cw_test
