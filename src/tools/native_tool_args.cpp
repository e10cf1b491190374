/*
 * Turns the JSON text of tool calls into Poco values, judges or rewrites it, and hands text back.
 * ParseJsonArray and ParseArgumentsObject both go through ParseJsonValue and turn a syntax error
 * or a wrong top-level type into null, so callers need one null test instead of their own error
 * handling. Nothing but constants is kept between calls: results leave through return values,
 * output parameters or the ToolInvocation passed in. The time-out has two readers, one for the
 * JSON member and one for the first-line prefix, and both use the same limits and the same range
 * text.
 */
#include "tools/native_tool_args.h"

#include "app/ascii_text.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "tools/invocation_checks.h"
#include "tools/tool_registry.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

namespace {

// Both time-out readers and PowerShellTimeoutRangeText use these limits, so a change here also
// changes the texts shown on refusal. Both ends are allowed values, and the upper one in
// milliseconds, 1800000, still fits an int.
constexpr int kTimeoutMinSeconds = 15;
constexpr int kTimeoutMaxSeconds = 1800;

// Members come back in ascending key order (the default handler does not keep the order sent).
Poco::Dynamic::Var ParseJsonValue(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text);
}

Poco::JSON::Array::Ptr ParseJsonArray(const std::string& text) {
    try {
        const Poco::Dynamic::Var value = ParseJsonValue(text);
        // The type test comes before extract because extract throws when the held type differs.
        // Valid JSON of another kind, such as {"a":1}, therefore ends as null just like broken
        // text.
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            return {};
        return value.extract<Poco::JSON::Array::Ptr>();
    } catch (...) {
        return {};
    }
}

// Null for an element that is a number, a string, an array or null, so callers must test the
// result before they use it.
Poco::JSON::Object::Ptr ElementObject(const Poco::JSON::Array::Ptr& array, size_t index) {
    const Poco::Dynamic::Var value = array->get(static_cast<unsigned>(index));
    if (value.type() != typeid(Poco::JSON::Object::Ptr))
        return {};
    return value.extract<Poco::JSON::Object::Ptr>();
}

std::string CompactArray(const Poco::JSON::Array::Ptr& array) {
    return cw_json::CompactJson(Poco::Dynamic::Var(array));
}

// The value as text: a string unchanged, anything else in its JSON form; empty for null.
std::string ValueText(const Poco::Dynamic::Var& value) {
    if (value.isEmpty())
        return {};
    if (value.type() == typeid(std::string))
        return value.extract<std::string>();
    return value.toString();
}

// The separator goes in front of each name except the first, so a list never ends in a comma. The
// test is on the text so far, which is why callers skip empty names: one in the middle would show
// as "a, , b".
void AppendJoined(std::string& list, const std::string& name) {
    if (!list.empty())
        list += ", ";
    list += name;
}

} // namespace

Poco::JSON::Object::Ptr ParseArgumentsObject(const std::string& text) {
    try {
        // The parser needs some JSON to read, so a call sent without arguments is replaced by an
        // object with no members rather than being treated as broken.
        const Poco::Dynamic::Var value = ParseJsonValue(text.empty() ? std::string("{}") : text);
        if (value.type() != typeid(Poco::JSON::Object::Ptr))
            return {};
        return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return {};
    }
}

std::string SelectNativeToolCallJson(const std::string& toolCallsJson, const std::string& id) {
    if (toolCallsJson.empty())
        return {};
    try {
        const Poco::JSON::Array::Ptr calls = ParseJsonArray(toolCallsJson);
        if (!calls || calls->size() == 0)
            return {};
        Poco::JSON::Object::Ptr chosen;
        // The search stops at the first match, so when two stored calls share an id the earlier
        // one is taken. FilterNativeToolCallsJson is stricter and gives up on such a list.
        if (!id.empty()) {
            for (size_t i = 0; i < calls->size() && !chosen; ++i) {
                const Poco::JSON::Object::Ptr call = ElementObject(calls, i);
                if (call && call->has("id") && cw_json::MemberText(call, "id") == id)
                    chosen = call;
            }
        }
        // The fallback looks at element 0 alone. If that element is not an object the result is
        // empty, even when a later element is one.
        if (!chosen)
            chosen = ElementObject(calls, 0);
        if (!chosen)
            return {};
        Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
        out->add(chosen);
        return CompactArray(out);
    } catch (...) {
        return {};
    }
}

// All or nothing: one call that cannot be paired makes the whole result empty, so a caller never
// gets a partial list. With stored ids a, b, c and calls c, a the result holds c and then a, and b
// is dropped. Each stored object goes out whole, with members this code does not know about.
std::string FilterNativeToolCallsJson(const std::string& toolCallsJson,
                                      const std::vector<ToolInvocation>& calls) {
    if (toolCallsJson.empty() || calls.empty())
        return {};
    try {
        const Poco::JSON::Array::Ptr stored = ParseJsonArray(toolCallsJson);
        if (!stored || stored->size() == 0)
            return {};
        std::unordered_map<std::string, Poco::JSON::Object::Ptr> byId;
        for (size_t i = 0; i < stored->size(); ++i) {
            const Poco::JSON::Object::Ptr call = ElementObject(stored, i);
            // Elements that are not objects or have no id are passed over here. They cause a
            // refusal only indirectly, when a call names an id that then is not in the map.
            if (!call)
                continue;
            const std::string id = cw_json::MemberText(call, "id");
            if (id.empty())
                continue;
            if (!byId.emplace(id, call).second)
                return {}; // two stored calls share an id
        }
        std::set<std::string> used;
        Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
        for (const ToolInvocation& call : calls) {
            // insert reports false for an id already seen, so the same stored call cannot be
            // written twice.
            if (call.id.empty() || !used.insert(call.id).second)
                return {};
            const auto found = byId.find(call.id);
            if (found == byId.end())
                return {};
            out->add(found->second);
        }
        if (out->size() == 0)
            return {};
        return CompactArray(out);
    } catch (...) {
        return {};
    }
}

std::string ListJsonObjectKeys(const std::string& json) {
    if (json.empty())
        return {};
    const Poco::JSON::Object::Ptr object = ParseArgumentsObject(json);
    if (!object)
        return {};
    std::string keys;
    // Poco iterates the members by key, so {"b":1,"a":2} gives "a, b" whatever order the model
    // sent.
    for (const auto& member : *object) {
        if (member.first.empty())
            continue;
        AppendJoined(keys, member.first);
    }
    return keys;
}

std::string DescribeBadArgumentValues(const std::string& argumentsJson) {
    if (argumentsJson.empty())
        return {};
    const Poco::JSON::Object::Ptr object = ParseArgumentsObject(argumentsJson);
    if (!object)
        return {};
    // Only these names are treated as line numbers or counts. A zero under another key, such as
    // "offset", may be meant and gives no hint.
    static const std::set<std::string> kLineKeys = {"start", "end", "line", "lines", "count"};
    std::string hint;
    for (const auto& member : *object) {
        const Poco::Dynamic::Var& value = member.second;
        // The try is inside the loop so that one value that fails to convert does not lose the
        // hints of the other members.
        try {
            if (value.type() == typeid(std::string)) {
                if (value.extract<std::string>().empty())
                    hint += "'" + member.first + "' is empty. ";
            } else if (value.isNumeric() && !value.isBoolean() && kLineKeys.count(member.first) &&
                       value.convert<double>() < 1.0) {
                hint += "'" + member.first + "' is " + value.toString() +
                        "; it must be 1 or more (line numbers start at 1). ";
            }
        } catch (...) {
            // A value that does not convert adds nothing.
        }
    }
    // Each hint ends in a space to separate it from the next one; the last space is taken off
    // here. For {"path":"","start":0} the text begins "'path' is empty. 'start' is 0;".
    while (!hint.empty() && hint.back() == ' ')
        hint.pop_back();
    return hint;
}

// With properties path and count, path required, and the arguments {"count":5,"x":1}, recognised
// is "count", extra is "x" and missing is "path". Values are not looked at, only names, so a true
// result means the comparison was made, not that the arguments fit the schema.
bool CheckArgumentsAgainstSchema(const std::string& argumentsJson, const std::string& schemaJson,
                                 std::string& recognised, std::string& extra, std::string& missing) {
    recognised.clear();
    extra.clear();
    missing.clear();
    if (argumentsJson.empty() || schemaJson.empty())
        return false;
    try {
        const Poco::JSON::Object::Ptr schema = ParseArgumentsObject(schemaJson);
        // Each step runs only if the one before gave an object, so the single test of arguments
        // below also proves that schema and properties are not null.
        const Poco::JSON::Object::Ptr properties = schema ? schema->getObject("properties") : nullptr;
        const Poco::JSON::Object::Ptr arguments = properties ? ParseArgumentsObject(argumentsJson) : nullptr;
        if (!arguments)
            return false;
        for (const auto& member : *arguments)
            AppendJoined(properties->has(member.first) ? recognised : extra, member.first);
        if (const Poco::JSON::Array::Ptr required = schema->getArray("required")) {
            for (size_t i = 0; i < required->size(); ++i) {
                const std::string name = ValueText(required->get(static_cast<unsigned>(i)));
                // Presence of the name is enough: a required member sent as null is not listed as
                // missing.
                if (name.empty() || arguments->has(name))
                    continue;
                AppendJoined(missing, name);
            }
        }
        return true;
    } catch (...) {
        // An exception can come after some names were already appended, so the lists are emptied
        // again to keep the promise that a false result leaves nothing in them.
        recognised.clear();
        extra.clear();
        missing.clear();
        return false;
    }
}

bool IsJsonObjectText(const std::string& text) {
    return static_cast<bool>(ParseArgumentsObject(text));
}

bool SalvageEmbeddedArguments(const std::string& toolName, const std::string& argumentsJson,
                              std::string& unwrapped) {
    unwrapped.clear();
    static const std::string kKey = "\"arguments\"";
    // A cheap text search that spares the common case a parse and a registry lookup. It may also
    // hit a nested key or a value, so the parsed object is checked properly below.
    if (argumentsJson.size() < kKey.size() || argumentsJson.find(kKey) == std::string::npos)
        return false;
    try {
        const Poco::JSON::Object::Ptr outer = ParseArgumentsObject(argumentsJson);
        // The wrapper must be the sole member. With a second key beside it, unwrapping would throw
        // that key away.
        if (!outer || outer->size() != 1 || !outer->has("arguments"))
            return false;
        const ToolSpec* spec = GetToolRegistry().FindTool(toolName);
        if (!spec || spec->parametersSchema.empty())
            return false;
        const Poco::JSON::Object::Ptr schema = ParseArgumentsObject(spec->parametersSchema);
        const Poco::JSON::Object::Ptr properties = schema ? schema->getObject("properties") : nullptr;
        // A tool that really has an "arguments" parameter is left alone.
        if (!properties || properties->has("arguments"))
            return false;
        const Poco::Dynamic::Var inner = outer->get("arguments");
        Poco::JSON::Object::Ptr object;
        if (inner.type() == typeid(Poco::JSON::Object::Ptr))
            object = inner.extract<Poco::JSON::Object::Ptr>();
        else if (inner.type() == typeid(std::string))
            object = ParseArgumentsObject(inner.extract<std::string>());
        // An empty inner string parses as an object with no members, so it is refused here
        // together with {}.
        if (!object || object->size() == 0)
            return false;
        bool known = false;
        // One known key is enough, and unknown inner keys are kept in the result. For a tool with
        // a "path" property, {"arguments":{"path":"a.txt","x":1}} becomes {"path":"a.txt","x":1}.
        // Just one level is unwrapped.
        for (const auto& member : *object)
            known = known || properties->has(member.first);
        if (!known)
            return false;
        unwrapped = cw_json::CompactJson(Poco::Dynamic::Var(object));
        return !unwrapped.empty();
    } catch (...) {
        unwrapped.clear();
        return false;
    }
}

int CheckElidedTextFile(const std::string& args, const std::string& workingFolder) {
    try {
        const std::string path = FindElisionMarker(args);
        if (path.empty() || workingFolder.empty())
            return 0;
        // The request builder writes "Vars/elided_<hash>.txt"; a model may write either separator.
        static const std::string kSlashPrefix = "Vars/elided_";
        static const std::string kBackslashPrefix = "Vars\\elided_";
        if (path.compare(0, kSlashPrefix.size(), kSlashPrefix) != 0 &&
            path.compare(0, kBackslashPrefix.size(), kBackslashPrefix) != 0)
            return 0;
        // Both prefixes have the same length, so one size cuts either form: "Vars\elided_ab12.txt"
        // leaves "ab12.txt".
        const std::string leaf = path.substr(kSlashPrefix.size());
        // With no ".." and no further separator in the leaf, the file looked up lies directly in
        // the Vars folder of workingFolder.
        if (path.find("..") != std::string::npos || leaf.find_first_of("/\\") != std::string::npos)
            return 0;
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".txt") != 0)
            return 0;
        std::string full = workingFolder;
        if (full.back() != '/')
            full += '/';
        // The path is rebuilt with forward slashes whichever separator the model wrote.
        full += "Vars/elided_" + leaf;
        std::error_code ec;
        // The overload with an error_code reports failure without throwing. A missing file, a
        // folder and a failed query all end as 2, while an exception elsewhere gives 0.
        const std::filesystem::file_status status =
            std::filesystem::status(std::filesystem::u8path(full), ec);
        return !ec && std::filesystem::is_regular_file(status) ? 1 : 2;
    } catch (...) {
        return 0;
    }
}

std::string PowerShellTimeoutRangeText() {
    return std::to_string(kTimeoutMinSeconds) + "-" + std::to_string(kTimeoutMaxSeconds) + " seconds";
}

bool ParseTimeoutSecondsText(const std::string& text, int& milliseconds) {
    milliseconds = 0;
    std::string digits = TrimWhitespace(text);
    if (!digits.empty() && digits[0] == '+')
        digits.erase(0, 1);
    if (digits.empty())
        return false;
    uint64_t seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        // The limit is tested after each digit: "1801" grows 1, 18, 180, 1801 and stops there, so
        // a very long digit string cannot wrap round. Leading zeros are harmless, and "+0090"
        // gives 90000 milliseconds.
        seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
        if (seconds > kTimeoutMaxSeconds)
            return false; // also stops any overflow
    }
    if (seconds < kTimeoutMinSeconds)
        return false;
    milliseconds = static_cast<int>(seconds) * 1000;
    return true;
}

bool ParseNativePowerShellTimeout(const std::string& argumentsJson, int& milliseconds, std::string& message) {
    milliseconds = 0;
    message.clear();
    const Poco::JSON::Object::Ptr object = ParseArgumentsObject(argumentsJson);
    if (!object) {
        message = "PowerShell timeout_seconds could not be parsed.";
        return false;
    }
    // Without the member the result is true with milliseconds still 0, so a caller can tell "none
    // given" from a real time-out, which is at least 15000.
    if (!object->has("timeout_seconds"))
        return true;
    // -1 lies outside the range, so a value that does not convert takes the same refusal as one
    // that is too small or too large.
    int64_t seconds = -1;
    try {
        seconds = object->get("timeout_seconds").convert<Poco::Int64>();
    } catch (...) {
        seconds = -1;
    }
    if (seconds < kTimeoutMinSeconds || seconds > kTimeoutMaxSeconds) {
        message = "PowerShell timeout_seconds must be an integer from " + PowerShellTimeoutRangeText() + ".";
        return false;
    }
    milliseconds = static_cast<int>(seconds) * 1000;
    return true;
}

bool CheckNativeGrepLineBreaks(const std::string& argumentsJson, std::string& message) {
    message.clear();
    const Poco::JSON::Object::Ptr object = ParseArgumentsObject(argumentsJson);
    // False means no refusal from this check; arguments that do not parse are left to the other
    // checks.
    if (!object)
        return false;
    for (const char* key : {"pattern", "path"}) {
        if (!object->has(key))
            continue;
        const std::string text = cw_json::MemberText(object, key);
        // Trimming first lets a stray break at either end pass: "foo\n" is accepted and "foo\nbar"
        // is refused. If both members are bad, the message speaks of the pattern, which is tested
        // first.
        if (text.empty() || !HasLineBreak(TrimWhitespace(text)))
            continue;
        message =
            std::string(key) == "pattern"
                ? "grep pattern contains a line break; no tool was executed. grep matches one line at a "
                  "time, so a multi-line pattern can never match. Search for one distinctive line of the "
                  "text, or run one grep per line."
                : "grep path contains a line break; no tool was executed. Pass a single file or folder path.";
        return true;
    }
    return false;
}

// For "@timeout=60\nGet-Date" timeoutMs becomes 60000 and args becomes "Get-Date". A call without
// the prefix is left untouched, and call.valid is only ever changed to false, so an earlier
// refusal stands.
void ApplyPowerShellTimeoutPrefix(ToolInvocation& call) {
    if (call.name != "powershell" || call.args.empty())
        return;
    const size_t lineEnd = call.args.find('\n');
    // Without a line break lineEnd is npos and substr takes the whole text, so a lone
    // "@timeout=60" is still recognised and then refused for having no command.
    std::string first = call.args.substr(0, lineEnd);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    first = TrimWhitespace(first);
    static const std::string kShort = "@timeout=";
    static const std::string kLong = "@timeout_seconds=";
    size_t prefix = 0;
    if (first.compare(0, kShort.size(), kShort) == 0)
        prefix = kShort.size();
    else if (first.compare(0, kLong.size(), kLong) == 0)
        prefix = kLong.size();
    else
        return;
    int milliseconds = 0;
    // The npos test must come before lineEnd + 1 is used below, where npos + 1 would wrap to 0 and
    // keep the prefix line in the command.
    if (lineEnd == std::string::npos || !ParseTimeoutSecondsText(first.substr(prefix), milliseconds)) {
        call.valid = false;
        call.error = "PowerShell @timeout must be followed by a command and use an integer from " +
                     PowerShellTimeoutRangeText() + ".";
        return;
    }
    call.args = TrimWhitespace(call.args.substr(lineEnd + 1));
    call.timeoutMs = milliseconds;
    // Reached when just blanks follow the first line, as in "@timeout=60\n  ".
    if (call.args.empty()) {
        call.valid = false;
        call.error = "PowerShell @timeout must be followed by a command.";
    }
}
