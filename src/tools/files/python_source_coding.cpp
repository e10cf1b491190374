#include "tools/files/python_source_coding.h"

#include <cstring>

namespace {

const char kBom[] = "\xEF\xBB\xBF";

bool IsCodingChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool IsLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The end of the line starting at begin (at its CR or LF, or the end of the text).
size_t LineEnd(const std::string& text, size_t begin) {
    const size_t end = text.find_first_of("\r\n", begin);
    return end == std::string::npos ? text.size() : end;
}

// The start of the line after the one ending at end.
size_t NextLine(const std::string& text, size_t end) {
    return end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
}

// The declared name in text[begin, end), or "" (Python's own search: the line must start with
// blanks and "#"; the first "coding" followed by ":" or "=" and a name counts).
std::string DeclarationIn(const std::string& text, size_t begin, size_t end) {
    size_t i = begin;
    while (i < end && IsLineBlank(text[i]))
        ++i;
    if (i >= end || text[i] != '#')
        return {};
    for (size_t at = text.find("coding", i); at != std::string::npos && at + 6 < end;
         at = text.find("coding", at + 1)) {
        size_t t = at + 6;
        if (text[t] != ':' && text[t] != '=')
            continue;
        ++t;
        while (t < end && (text[t] == ' ' || text[t] == '\t'))
            ++t;
        const size_t name = t;
        while (t < end && IsCodingChar(text[t]))
            ++t;
        if (t > name)
            return text.substr(name, t - name);
    }
    return {};
}

// Blank or a comment only: Python then looks at line 2 too.
bool IsBlankOrComment(const std::string& text, size_t begin, size_t end) {
    size_t i = begin;
    while (i < end && IsLineBlank(text[i]))
        ++i;
    return i == end || text[i] == '#';
}

// The name as the codec registry looks it up: lower case, each run of other characters than
// letters, digits and "." one "_", none at either end.
std::string CodecKey(const std::string& name) {
    std::string key;
    bool gap = false;
    for (const char c : name) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !key.empty())
            key += '_';
        key += Lower(c);
        gap = false;
    }
    return key;
}

} // namespace

std::string FindPythonCodingDeclaration(const std::string& source, int& line, bool& bom) {
    line = 0;
    bom = source.compare(0, 3, kBom) == 0;
    const size_t first = bom ? 3 : 0;
    const size_t firstEnd = LineEnd(source, first);
    if (std::string name = DeclarationIn(source, first, firstEnd); !name.empty()) {
        line = 1;
        return name;
    }
    if (firstEnd >= source.size() || !IsBlankOrComment(source, first, firstEnd))
        return {};
    const size_t second = NextLine(source, firstEnd);
    std::string name = DeclarationIn(source, second, LineEnd(source, second));
    if (!name.empty())
        line = 2;
    return name;
}

bool IsUtf8CodingName(const std::string& name, bool bom) {
    // The tokenizer's own reading: the first 12 characters lower-cased, "_" as "-".
    std::string normal;
    for (size_t i = 0; i < name.size() && i < 12; ++i)
        normal += name[i] == '_' ? '-' : Lower(name[i]);
    if (normal == "utf-8" || normal.compare(0, 6, "utf-8-") == 0)
        return true;
    if (bom)
        return false; // Python refuses a byte-order mark with any other spelling
    static const char* const kSame[] = {"utf_8",     "utf8",    "u8",    "utf",      "utf8_ucs2",
                                        "utf8_ucs4", "cp65001", "ascii", "us_ascii", "646"};
    const std::string key = CodecKey(name);
    for (const char* same : kSame)
        if (key == same)
            return true;
    return false;
}

std::string PythonCodingRefusal(const std::string& source, bool truncated) {
    int line = 0;
    bool bom = false;
    const std::string name = FindPythonCodingDeclaration(source, line, bom);
    if (name.empty()) {
        if (!truncated)
            return {};
        // A first line (or a comment line and the next) that runs past what was read.
        const size_t first = bom ? 3 : 0;
        const size_t firstEnd = LineEnd(source, first);
        const bool judged =
            firstEnd < source.size() && (!IsBlankOrComment(source, first, firstEnd) ||
                                         LineEnd(source, NextLine(source, firstEnd)) < source.size());
        if (judged)
            return {};
        return "The first lines of this Python script are too long to check its coding declaration; "
               "it was not run.";
    }
    if (IsUtf8CodingName(name, bom))
        return {};
    const std::string where = " (line " + std::to_string(line) + ")";
    if (bom)
        return "This Python script starts with a UTF-8 byte-order mark but declares the source encoding \"" +
               name + "\"" + where + ". Python refuses that mix. Remove the coding line or declare utf-8.";
    return "This Python script declares the source encoding \"" + name + "\"" + where +
           ". Python would decode its bytes as " + name +
           ", so the code it runs could differ from the text shown for review. Only UTF-8 (or ASCII) "
           "source is accepted: remove the coding line or declare utf-8.";
}
