/*
 * Shortens the arguments of tool calls and the text of tool results so that a request takes less
 * room. For calls, ElideToolCallArguments hands each argument text to ElideToolArguments, which
 * parses it, cuts long strings at any depth and, when that fails or stays too long, wraps the
 * start of the raw text instead. For results, FindLargeOutputPath reads the kind of path that
 * ElideToolResultText can name in its notice. The inputs are left unmodified: the caller gets new
 * text or objects, the input itself, or null for an unchanged call list.
 */
#include "conversation/tool_call_elision.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"

#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>

namespace {

constexpr const char* kMarkerWords = "of this old, already-executed tool call elided to fit context";
constexpr size_t kArgumentsUntouchedBytes = 600;
constexpr size_t kKeepBytes = 200;
// Checked after the strings of an object were cut; a longer rendering is dropped in favour of the
// wrapper.
constexpr size_t kMaxShortenedObjectBytes = 1200;
// A marker with a three-digit count and no path takes 116 bytes, so a cut that removes less than
// this would gain little or nothing.
constexpr size_t kStringSlackBytes = 160;
constexpr size_t kErrorSummaryLines = 6;
constexpr size_t kErrorSummaryBytes = 480;

// A missing or throwing callback counts as no saved copy: the marker then leaves out the path and
// the shortening goes ahead.
std::string Spool(const SpoolFullText& spool, const std::string& text) {
    if (!spool) return std::string();
    try {
        return spool(text);
    } catch (...) {
        return std::string();
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Finds the fixed words and reads backwards from them: " more bytes ", then at least one digit,
// then "[TRUNCATED: " or a bare "[". So "[TRUNCATED: 800 more bytes of this old, ..." matches,
// while the words alone do not and the search moves on to their next occurrence.
bool HasElidedToolCallMarker(const std::string& text) {
    static const std::string words(kMarkerWords);
    static const std::string moreBytes(" more bytes ");
    static const std::string truncated("[TRUNCATED: ");
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        if (at < moreBytes.size() || text.compare(at - moreBytes.size(), moreBytes.size(), moreBytes) != 0) continue;
        size_t digitsEnd = at - moreBytes.size();
        size_t digitsStart = digitsEnd;
        while (digitsStart > 0 && IsDigit(text[digitsStart - 1])) --digitsStart;
        if (digitsStart == digitsEnd) continue;
        if (digitsStart >= truncated.size() &&
            text.compare(digitsStart - truncated.size(), truncated.size(), truncated) == 0) {
            return true;
        }
        if (digitsStart >= 1 && text[digitsStart - 1] == '[') return true;
    }
    return false;
}

// HasElidedToolCallMarker reads this form back, so the bracket, the count and the words after it
// must change in both places together.
std::string FormatElisionMarker(uint64_t omittedBytes, const std::string& fullTextPath) {
    std::string marker = "... [TRUNCATED: " + std::to_string(omittedBytes) + " more bytes " + kMarkerWords +
                         ". Not runnable as shown";
    if (!fullTextPath.empty()) marker += "; full text: " + fullTextPath;
    marker += "]";
    return marker;
}

// With 200 bytes to keep, a string of 360 bytes stays whole, while 361 ASCII bytes are cut to 200
// and the marker says 161. Text that already has a marker is returned as it is, so a second pass
// neither nests markers nor counts from shortened text.
std::string ElideJsonString(const std::string& text, size_t keepBytes, const SpoolFullText& spoolFullText) {
    if (text.size() <= keepBytes + kStringSlackBytes || HasElidedToolCallMarker(text)) return text;
    const size_t cut = Utf8CutPoint(text, keepBytes);
    const std::string path = Spool(spoolFullText, text);
    return text.substr(0, cut) + FormatElisionMarker(text.size() - cut, path);
}

// Rebuilds arrays and objects by recursion, so the source tree stays untouched; numbers, booleans
// and nulls pass through. The limit holds for each string separately, so a value with many strings
// can still be long.
Poco::Dynamic::Var ElideJsonValue(const Poco::Dynamic::Var& value, size_t keepBytes,
                                  const SpoolFullText& spoolFullText) {
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        return ElideJsonObject(value.extract<Poco::JSON::Object::Ptr>(), keepBytes, spoolFullText);
    }
    if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        Poco::JSON::Array::Ptr source = value.extract<Poco::JSON::Array::Ptr>();
        Poco::JSON::Array::Ptr copy = new Poco::JSON::Array();
        if (!source.isNull()) {
            for (size_t i = 0; i < source->size(); ++i) {
                copy->add(ElideJsonValue(source->get(static_cast<unsigned>(i)), keepBytes, spoolFullText));
            }
        }
        return copy;
    }
    if (value.type() == typeid(std::string)) {
        return ElideJsonString(value.extract<std::string>(), keepBytes, spoolFullText);
    }
    return value;
}

// Member names are not shortened, and a null object gives an empty one. The copy keeps key order
// so that the shortened call lists its arguments as the source did.
Poco::JSON::Object::Ptr ElideJsonObject(const Poco::JSON::Object::Ptr& object, size_t keepBytes,
                                        const SpoolFullText& spoolFullText) {
    Poco::JSON::Object::Ptr copy = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    if (object.isNull()) return copy;
    std::vector<std::string> names;
    object->getNames(names); // insertion order for an order-keeping object
    for (const std::string& name : names) {
        copy->set(name, ElideJsonValue(object->get(name), keepBytes, spoolFullText));
    }
    return copy;
}

// The result is a valid JSON object even when the arguments were not: their raw start becomes one
// string member. A failed rendering throws, and ElideToolArguments then keeps the original.
std::string WrapElidedArguments(const std::string& arguments, const SpoolFullText& spoolFullText) {
    const size_t cut = Utf8CutPoint(arguments, std::min(arguments.size(), kKeepBytes));
    const std::string path = Spool(spoolFullText, arguments);
    Poco::JSON::Object::Ptr wrapper = new Poco::JSON::Object();
    wrapper->set("_elided_arguments",
                 arguments.substr(0, cut) + FormatElisionMarker(arguments.size() - cut, path));
    const std::string text = cw_json::CompactJson(wrapper);
    if (text.empty()) throw std::runtime_error("wrapper did not render");
    return text;
}

// An object with one 5000-byte string keeps its structure and loses most of that string. Broken
// JSON, a bare array, or an object of many short members that still renders above 1200 bytes gets
// the wrapper.
std::string ElideToolArguments(const std::string& arguments, const SpoolFullText& spoolFullText) {
    if (arguments.size() <= kArgumentsUntouchedBytes) return arguments;
    std::string shortened;
    try {
        // The true makes the parser keep key order; without it the names would already be
        // reordered before ElideJsonObject copies them.
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
        Poco::Dynamic::Var value = parser.parse(arguments);
        if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
            shortened = cw_json::CompactJson(
                ElideJsonObject(value.extract<Poco::JSON::Object::Ptr>(), kKeepBytes, spoolFullText));
            // Long strings may already have been spooled one by one here; the wrapper spools the
            // whole argument text as well.
            if (shortened.size() > kMaxShortenedObjectBytes) shortened.clear();
        }
    } catch (...) {
        shortened.clear();
    }
    if (shortened.empty()) {
        try {
            shortened = WrapElidedArguments(arguments, spoolFullText);
        } catch (...) {
            return arguments;
        }
    }
    // Escaping and a long path can make the new text longer than the old one, so it is used only
    // when it saves bytes.
    return shortened.size() < arguments.size() ? shortened : arguments;
}

// Copies only the calls that change; the others go into the new array as they are, so count and
// order stay the same. An exception on one call gives up the whole list and returns null, never a
// partly shortened array.
Poco::JSON::Array::Ptr ElideToolCallArguments(const Poco::JSON::Array::Ptr& toolCalls,
                                              const SpoolFullText& spoolFullText) {
    if (toolCalls.isNull()) return nullptr;
    try {
        Poco::JSON::Array::Ptr result = new Poco::JSON::Array();
        bool changed = false;
        for (size_t i = 0; i < toolCalls->size(); ++i) {
            const Poco::Dynamic::Var element = toolCalls->get(static_cast<unsigned>(i));
            Poco::JSON::Object::Ptr call = toolCalls->getObject(static_cast<unsigned>(i));
            Poco::JSON::Object::Ptr function = call.isNull() ? nullptr : call->getObject("function");
            if (function.isNull() || !function->has("arguments") || function->isNull("arguments") ||
                function->get("arguments").type() != typeid(std::string)) {
                result->add(element);
                continue;
            }
            const std::string arguments = function->get("arguments").extract<std::string>();
            const std::string shortened = ElideToolArguments(arguments, spoolFullText);
            if (shortened == arguments) {
                result->add(element);
                continue;
            }
            // The function object needs its own copy: a copied call still points to the caller's
            // function until "function" is set below.
            Poco::JSON::Object::Ptr functionCopy = new Poco::JSON::Object(*function);
            functionCopy->set("arguments", shortened);
            Poco::JSON::Object::Ptr callCopy = new Poco::JSON::Object(*call);
            callCopy->set("function", functionCopy);
            result->add(callCopy);
            changed = true;
        }
        return changed ? result : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Takes the first "file: " line after the card title, up to the line break or the end of the text.
// A note set off by two spaces is dropped: "Vars/a.txt  (12 KB)" gives "Vars/a.txt".
std::string FindLargeOutputPath(const std::string& text) {
    static const std::string card = "[LARGE OUTPUT -> stored as variable]";
    if (text.size() <= 35) return std::string();
    const size_t at = text.find(card);
    if (at == std::string::npos) return std::string();
    const size_t file = text.find("\nfile: ", at);
    if (file == std::string::npos) return std::string();
    const size_t start = file + 7;
    const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    std::string path = text.substr(start, end - start);
    if (path.size() > 2) {
        const size_t note = path.find("  (");
        if (note != std::string::npos) path.erase(note);
    }
    return path;
}

// Relies on the layout FormatToolResultText writes: a tool line, a command line, fenced parts and
// the status last. Keeps the first two lines, a short error summary and the status, and puts a
// notice in place of the rest. Text without that opening or without two line breaks is returned
// unchanged.
std::string ElideToolResultText(const std::string& text, const std::string& path) {
    if (text.rfind("[tool: ", 0) != 0) return text;
    const size_t first = text.find('\n');
    if (first == std::string::npos) return text;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return text;
    const std::string header = text.substr(0, first);
    const std::string commandLine = text.substr(first + 1, second - first - 1);

    std::string statusTail;
    // Searched from the end, because the output before it may contain the same words.
    const size_t status = text.rfind("\n[status:");
    if (status != std::string::npos) statusTail = text.substr(status + 1);

    std::string summary;
    const size_t errorAt = text.size() >= 9 ? text.find("\n[error]\n") : std::string::npos;
    if (errorAt != std::string::npos) {
        const size_t fenceStart = errorAt + 9;
        const size_t fenceEnd = text.find('\n', fenceStart);
        const std::string fence =
            fenceEnd == std::string::npos ? std::string() : text.substr(fenceStart, fenceEnd - fenceStart);
        // The error fence is written without a language word, so its line must be backquotes only;
        // otherwise no summary is taken.
        const bool onlyBackquotes =
            !fence.empty() && std::all_of(fence.begin(), fence.end(), [](char c) { return c == '`'; });
        if (onlyBackquotes) {
            const size_t bodyStart = fenceEnd + 1;
            // The writer makes the fence longer than any run inside the error, so the first line
            // equal to it closes the block.
            const size_t close = text.find("\n" + fence + "\n", bodyStart);
            const std::string body =
                text.substr(bodyStart, close == std::string::npos ? std::string::npos : close - bodyStart);
            bool cut = false;
            summary = body;
            size_t newlines = 0;
            for (size_t i = 0; i < summary.size(); ++i) {
                // Erasing from the sixth line break leaves six lines; the byte limit below then
                // catches very long lines.
                if (summary[i] == '\n' && ++newlines == kErrorSummaryLines) {
                    summary.erase(i);
                    cut = true;
                    break;
                }
            }
            if (summary.size() > kErrorSummaryBytes) {
                summary.erase(Utf8CutPoint(summary, kErrorSummaryBytes));
                cut = true;
            }
            while (!summary.empty() && (summary.back() == ' ' || summary.back() == '\t' || summary.back() == '\r' ||
                                        summary.back() == '\n')) {
                summary.pop_back();
            }
            if (cut && !summary.empty()) summary += "\n... [error truncated]";
        }
    }

    std::string toolName;
    // Cuts the 7 bytes of "[tool: " and the closing bracket: "[tool: read]" gives "read". Any
    // other header leaves the name empty, which leads to the careful notice when there is no path.
    if (header.size() >= 9 && header.back() == ']') toolName = header.substr(7, header.size() - 8);
    const std::string command =
        commandLine.size() >= 2 && commandLine.compare(0, 2, "> ") == 0 ? commandLine.substr(2) : commandLine;

    // A saved copy comes first, since reading it needs no rerun. Without one, only the four listed
    // read-only tools may be repeated; a new tool gets the do-not-rerun notice until it is added
    // there.
    std::string notice;
    if (!path.empty()) {
        notice = "[body elided to fit context. The full result is saved as a variable at " + path +
                 " - grep or read_range that file for the lines you need instead of rerunning `" + command + "`.]\n";
    } else if (toolName == "read" || toolName == "ls" || toolName == "grep" || toolName == "pwd") {
        notice = "[body elided to fit context. This was a read-only tool result. Repeat `" + command +
                 "` only if the user needs the omitted output again.]\n";
    } else {
        notice = "[body elided to fit context. This tool may have side effects or is not approved for automatic "
                 "replay. Do not rerun `" +
                 command + "` just to recover omitted output.]\n";
    }
    std::string out = header + "\n" + commandLine + "\n\n" + notice;
    if (!summary.empty()) out += "\n[error summary preserved from the elided result]\n" + summary + "\n";
    if (!statusTail.empty()) out += "\n" + statusTail;
    return out;
}
