#include "agent/native_tool_calls.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "conversation/tool_call_elision.h"
#include "tools/invocation_checks.h"
#include "tools/native_tool_args.h"
#include "tools/tool_registry.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cstdint>

const char kNativeInvalidJsonError[] = "Native tool arguments were incomplete or invalid JSON.";

namespace {

std::string Text(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    return cw_json::MemberText(object, key);
}

bool Has(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    return object->has(key);
}

// The key is there with a value (null counts as missing).
bool Present(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    return object->has(key) && !object->get(key).isEmpty();
}

// A value as an integer: a JSON number (fraction dropped) or a string of digits.
bool IntegerOf(const Poco::Dynamic::Var& member, int64_t& value) {
    try {
        if (member.isEmpty())
            return false;
        value = member.convert<Poco::Int64>();
        return true;
    } catch (...) {
        return false;
    }
}

bool IntegerOf(const Poco::JSON::Object::Ptr& object, const std::string& key, int64_t& value) {
    const Poco::Dynamic::Var* member = JsonFind(object, key.c_str());
    return member && IntegerOf(*member, value);
}

std::string FirstText(const Poco::JSON::Object::Ptr& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string text = Text(object, key);
        if (!text.empty())
            return text;
    }
    return {};
}

bool CopyOverwrite(const Poco::JSON::Object::Ptr& object) {
    if (!object->has("overwrite"))
        return false;
    try {
        const Poco::Dynamic::Var value = object->get("overwrite");
        if (value.isEmpty())
            throw std::exception();
        return value.convert<bool>();
    } catch (...) {
        const std::string text = Text(object, "overwrite");
        return text == "true" || text == "True" || text == "1";
    }
}

// "start:end" pairs joined with ","; false (the whole call unusable) for a bad element.
bool RangesFromArray(const Poco::JSON::Array::Ptr& ranges, std::string& list) {
    for (size_t i = 0; i < ranges->size(); ++i) {
        const Poco::Dynamic::Var element = ranges->get(static_cast<unsigned>(i));
        int64_t start = 0;
        int64_t end = 0;
        if (element.type() == typeid(Poco::JSON::Object::Ptr)) {
            const auto range = element.extract<Poco::JSON::Object::Ptr>();
            if (!IntegerOf(range, "start", start) || !IntegerOf(range, "end", end))
                return false;
        } else if (element.type() == typeid(Poco::JSON::Array::Ptr)) {
            const auto pair = element.extract<Poco::JSON::Array::Ptr>();
            if (pair->size() != 2 || !IntegerOf(pair->get(0), start) || !IntegerOf(pair->get(1), end))
                return false;
        } else {
            return false;
        }
        if (start < 1 || end < 1)
            return false;
        if (!list.empty())
            list += ",";
        list += std::to_string(start) + ":" + std::to_string(end);
    }
    return true;
}

// The tool's own rule; false when the rule does not apply and the generic "args" rule follows.
bool ApplyToolRule(const std::string& name, const Poco::JSON::Object::Ptr& args, std::string& out) {
    out.clear();
    if (name == "python_create_script") {
        const std::string filename = Text(args, "filename");
        if (!Has(args, "filename") || filename.empty())
            return false;
        if (!Present(args, "content"))
            return true; // a script is required (an empty one is a script of its own)
        out = filename + "\n" + Text(args, "content");
        return true;
    }
    if (name == "write" || name == "overwrite_file" || name == "write_powershell_script") {
        if (!Has(args, "path"))
            return false;
        if (!Has(args, "content") || args->get("content").isEmpty())
            return true; // a body is required
        const std::string path = Text(args, "path");
        if (path.empty())
            return false;
        out = path + "\n" + Text(args, "content");
        return true;
    }
    if (name == "edit") {
        const std::string path = Text(args, "path");
        if (path.empty())
            return false;
        // Both blocks are required: a new text that is missing is no deletion (an empty one is).
        if (!Present(args, "old_str") || !Present(args, "new_str"))
            return true;
        out = path + "\n<<<OLD>>>\n" + Text(args, "old_str") + "\n<<<NEW>>>\n" + Text(args, "new_str");
        return true;
    }
    if (name == "read" || name == "open" || name == "ls" || name == "mkdir" || name == "delete") {
        out = FirstPathAlias(args);
        return !out.empty();
    }
    if (name == "copy") {
        const std::string source = FirstText(args, {"source", "src", "from"});
        const std::string destination = FirstText(args, {"destination", "dest", "dst", "to"});
        if (source.empty() || destination.empty())
            return false;
        out = source + "\n" + destination + (CopyOverwrite(args) ? "\noverwrite" : "");
        return true;
    }
    if (name == "hash") {
        const std::string path = FirstPathAlias(args);
        if (path.empty())
            return false;
        const std::string expected = FirstText(args, {"expected", "sha256", "compare_to"});
        out = expected.empty() ? path : path + "\n" + expected;
        return true;
    }
    if (name == "view_image") {
        std::vector<std::string> paths = ReadJsonStringArray(args, "paths");
        if (paths.empty()) {
            std::string single;
            if (Has(args, "paths") && args->get("paths").type() == typeid(std::string))
                single = Text(args, "paths");
            if (single.empty())
                single = FirstPathAlias(args);
            if (!single.empty())
                paths.push_back(single);
        }
        if (paths.empty())
            return false;
        for (size_t i = 0; i < paths.size(); ++i)
            out += (i ? "\n" : "") + paths[i];
        return true;
    }
    if (name == "read_head") {
        const std::string path = FirstPathAlias(args);
        if (path.empty())
            return false;
        std::string count = "40";
        try {
            if (Has(args, "lines") && !args->get("lines").isEmpty())
                count = std::to_string(args->get("lines").convert<Poco::Int32>());
        } catch (...) {
            count = "40";
        }
        out = count + "\n" + path;
        return true;
    }
    if (name == "read_range") {
        const std::string path = FirstPathAlias(args);
        if (path.empty())
            return false;
        const Poco::JSON::Array::Ptr ranges = args->getArray("ranges");
        std::string list;
        if (ranges && ranges->size() > 0) {
            if (!RangesFromArray(ranges, list))
                return true; // a bad range spoils the call
        } else {
            int64_t start = 0;
            int64_t end = 0;
            if (!IntegerOf(args, "start", start))
                start = 0;
            if (!IntegerOf(args, "end", end))
                end = 0;
            if (start < 1 || end < 1)
                return false;
            list = std::to_string(start) + ":" + std::to_string(end);
        }
        out = list + "\n" + path;
        return true;
    }
    if (name == "grep") {
        const std::string pattern = Text(args, "pattern");
        if (!Has(args, "pattern") || pattern.empty())
            return false;
        int64_t context = 0;
        if (Has(args, "context") && (!IntegerOf(args, "context", context) || context < 0))
            return true;
        out = "@context=" + std::to_string(context) + "\n" + pattern;
        const std::string path = Text(args, "path");
        if (!path.empty())
            out += "\n" + path;
        return true;
    }
    if (name == "python_run_script") {
        const std::string script = Text(args, "script");
        if (!Has(args, "script") || script.empty())
            return false;
        out = script;
        for (std::string arg : ReadJsonStringArray(args, "argv")) {
            std::replace(arg.begin(), arg.end(), '\r', ' ');
            std::replace(arg.begin(), arg.end(), '\n', ' ');
            out += "\n" + arg;
        }
        return true;
    }
    return false;
}

// The refusal of a call whose converted arguments the tool did not take, with what the
// model sent measured against the tool's schema when the conversion found nothing.
void RejectAfterConversion(ToolInvocation& call, const std::string& refusal, const std::string& received,
                           const ToolSpec* spec) {
    call.valid = false;
    call.error = refusal;
    call.exemptFromMalformedLimit = true;
    if (!call.args.empty() || received.empty())
        return;
    std::string recognised, extra, missing;
    if (spec && CheckArgumentsAgainstSchema(received, spec->parametersSchema, recognised, extra, missing) &&
        !recognised.empty()) {
        std::string error =
            call.name +
            " could not use these arguments; no tool was executed. Recognised parameters: " + recognised +
            ".";
        if (!missing.empty())
            error += " Missing required parameter(s): " + missing + ".";
        if (!extra.empty())
            error += " Not parameters of this tool: " + extra + ".";
        if (missing.empty() && extra.empty()) {
            const std::string hint = DescribeBadArgumentValues(received);
            error +=
                " " + (!hint.empty() ? hint
                                     : std::string("Every parameter name is right, so at least one value has "
                                                   "the wrong type or shape; check that parameter's "
                                                   "description in the tool catalog."));
        }
        if (call.name == "read_range")
            error += " read_range example: {\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.";
        call.error = error;
        return;
    }
    call.exemptFromMalformedLimit = false;
    const std::string keys = ListJsonObjectKeys(received);
    if (!keys.empty())
        call.error +=
            " (your tool call sent JSON argument keys: " + keys +
            " \xE2\x80\x94 none match this tool's parameter schema; use the parameter names from the tool "
            "catalog)";
}

void ReadOneCall(const Poco::JSON::Object::Ptr& function, ToolInvocation& call, std::string& pendingNotice,
                 const std::function<std::string()>& workingFolder) {
    call.name = Text(function, "name");
    const bool hasArguments = function->has("arguments") && !function->get("arguments").isEmpty();
    std::string received = hasArguments ? Text(function, "arguments") : std::string();
    call.raw = "[native tool_call] " + call.name + "(" + received + ")";
    // Every name-specific rule below and in the loop compares exact names: a call the
    // registry knows goes on under its registered name.
    const ToolRegistry& registry = GetToolRegistry();
    const ToolSpec* spec = registry.FindTool(call.name);
    if (spec)
        call.name = spec->name;

    if (!hasArguments || !IsJsonObjectText(received)) {
        call.error = kNativeInvalidJsonError;
        call.error +=
            " No tool was executed. Reissue the complete tool call using the parameter names from the tool "
            "catalog.";
        return;
    }
    std::string unwrapped;
    if (SalvageEmbeddedArguments(call.name, received, unwrapped)) {
        received = unwrapped;
        pendingNotice +=
            "\n\n[notice] Your " + call.name +
            " call nested its parameters inside an \"arguments\" key. Coralwing unwrapped it this time; "
            "pass the parameters at the top level of the arguments object.";
    }
    std::string message;
    if (call.name == "powershell") {
        int milliseconds = 0;
        const bool ok = ParseNativePowerShellTimeout(received, milliseconds, message);
        call.timeoutMs = milliseconds;
        if (!ok) {
            call.error = message;
            return;
        }
    }
    if (call.name == "grep" && CheckNativeGrepLineBreaks(received, message)) {
        call.error = message;
        return;
    }
    if (HasElidedToolCallMarker(received)) {
        const std::string folder = workingFolder ? workingFolder() : std::string();
        call.error = BuildElisionRefusal(received, CheckElidedTextFile(received, folder));
        return;
    }
    call.args = NormalizeToolArguments(call.name, received);
    if (call.name.empty()) {
        call.error = "tool call missing function name";
        return;
    }
    if (!spec)
        return RejectAfterConversion(call, "unknown tool: " + QuotedInput(call.name), received, nullptr);
    if (HasElidedToolCallMarker(call.args))
        return RejectAfterConversion(call, BuildElisionRefusal(call.args, 0), received, spec);
    std::string refusal;
    bool accepted = true;
    if (spec->validator) {
        try {
            accepted = spec->validator(call.args, refusal);
        } catch (...) {
            accepted = false;
        }
    }
    if (accepted) {
        call.valid = true;
        return;
    }
    if (refusal.empty())
        refusal = "Invalid arguments for " + call.name + ".";
    RejectAfterConversion(call, refusal, received, spec);
}

} // namespace

std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& toolCallsJson, std::string& pendingNotice,
                                                 const std::function<std::string()>& workingFolder) {
    std::vector<ToolInvocation> calls;
    if (toolCallsJson.empty())
        return calls;
    Poco::JSON::Array::Ptr array;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(toolCallsJson);
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            return calls;
        array = value.extract<Poco::JSON::Array::Ptr>();
    } catch (...) {
        return calls;
    }
    for (size_t i = 0; i < array->size(); ++i) {
        try {
            const Poco::Dynamic::Var element = array->get(static_cast<unsigned>(i));
            if (element.type() != typeid(Poco::JSON::Object::Ptr))
                continue;
            const auto object = element.extract<Poco::JSON::Object::Ptr>();
            const Poco::JSON::Object::Ptr function = object->getObject("function");
            if (!function)
                continue;
            ToolInvocation call;
            call.id = Text(object, "id");
            ReadOneCall(function, call, pendingNotice, workingFolder);
            calls.push_back(std::move(call));
        } catch (...) {
            // An element the JSON library cannot read produces no record.
        }
    }
    return calls;
}

std::string NormalizeToolArguments(const std::string& toolName, const std::string& argumentsJson) {
    if (toolName == "pwd")
        return {};
    // Its validator and executor read the JSON object themselves.
    if (toolName == "setup_connection")
        return argumentsJson;
    try {
        const Poco::JSON::Object::Ptr args = ParseArgumentsObject(argumentsJson);
        if (!args)
            return {};
        std::string out;
        if (ApplyToolRule(toolName, args, out))
            return out;
        return Has(args, "args") ? Text(args, "args") : std::string();
    } catch (...) {
        return {};
    }
}

std::string FirstPathAlias(const Poco::JSON::Object::Ptr& arguments) {
    if (!arguments)
        return {};
    return FirstText(arguments, {"path", "file_path", "filepath", "file", "filename", "directory", "dir"});
}

std::vector<std::string> ReadJsonStringArray(const Poco::JSON::Object::Ptr& arguments,
                                             const std::string& key) {
    std::vector<std::string> out;
    if (!arguments)
        return out;
    try {
        const Poco::JSON::Array::Ptr array = arguments->getArray(key);
        if (!array)
            return out;
        for (size_t i = 0; i < array->size(); ++i) {
            try {
                const Poco::Dynamic::Var element = array->get(static_cast<unsigned>(i));
                if (element.isEmpty())
                    continue;
                out.push_back(element.type() == typeid(std::string) ? element.extract<std::string>()
                                                                    : element.toString());
            } catch (...) {
                // An element that does not convert is skipped.
            }
        }
    } catch (...) {
        out.clear();
    }
    return out;
}
