/*
 * Builds from the tool registry the two texts that tell a model what it can call.
 * BuildNativeToolsJson turns each ToolSpec into one function element, and GetNativeToolsJson keeps
 * that text for the registry returned by GetToolRegistry. BuildToolSafetySummary reads the safety
 * fields of the same specs and sorts the names into groups, so both texts follow the registry and
 * need no list of their own.
 */
#include "tools/native_tools.h"

#include "app/json_helpers.h"
#include "tools/tool_registry.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <mutex>
#include <vector>

namespace {

// Never returns null. Empty text, a syntax error and JSON of another kind all fall through to the
// bare object, so the caller can put the result straight into "parameters".
Poco::JSON::Object::Ptr ParseSchema(const std::string& text) {
    if (!text.empty()) {
        try {
            Poco::JSON::Parser parser;
            Poco::Dynamic::Var parsed = parser.parse(text);
            if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
                Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
                if (object) return object;
            }
        } catch (const std::exception&) {
            // A bad schema never stops the list: the tool is listed with a bare object.
        }
    }
    Poco::JSON::Object::Ptr bare = new Poco::JSON::Object();
    bare->set("type", "object");
    return bare;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += names[i];
    }
    return text;
}

} // namespace

std::string BuildNativeToolsJson(const ToolRegistry& registry) {
    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array();
    for (const ToolSpec* spec : registry.ListToolSpecs()) {
        if (!spec) continue;
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", spec->name);
        // No separator is added between the two parts, so any space between them has to come from
        // one of the texts.
        function->set("description", spec->description + BuildSafetySentence(*spec));
        function->set("parameters", ParseSchema(spec->parametersSchema));
        Poco::JSON::Object::Ptr element = new Poco::JSON::Object();
        element->set("type", "function");
        element->set("function", function);
        tools->add(element);
    }
    return cw_json::CompactJson(tools);
}

const std::string& GetNativeToolsJson() {
    static std::string json;
    static std::once_flag built;
    // call_once makes threads that arrive together wait for one build. If the build throws, the
    // flag stays unset and the next call tries again. Tools registered after a successful build do
    // not appear in the cached text, and the returned reference stays valid because the string is
    // static.
    std::call_once(built, [] { json = BuildNativeToolsJson(GetToolRegistry()); });
    return json;
}

// The four groups are filled independently, so one tool can be named in several of them, and a
// group with no tools leaves its paragraph out. Names keep the order in which the registry lists
// them.
std::string BuildToolSafetySummary(const ToolRegistry& registry) {
    std::vector<std::string> readOnly, mutating, policy, approval;
    for (const ToolSpec* spec : registry.ListToolSpecs()) {
        if (!spec) continue;
        if (spec->safety.readOnly) readOnly.push_back(spec->name);
        if (spec->safety.mutates) mutating.push_back(spec->name);
        if (spec->safety.policyEnforced) policy.push_back(spec->name);
        // Only the value 2 puts a tool in the approval-card group; other values leave it out.
        if (spec->safety.approval == 2) approval.push_back(spec->name);
    }
    std::string text = "Tool safety summary generated from ToolSpec metadata:\n";
    if (!readOnly.empty()) {
        text += "  Read-only tools: " + JoinNames(readOnly) +
                ". These may inspect local paths outside the cwd when their tool/policy allows it.\n";
    }
    if (!mutating.empty()) {
        text += "  Controlled write/artifact tools: " + JoinNames(mutating) +
                ". These use tool-specific path controls; native workspace writes stay scoped to trusted "
                "write roots (cwd, attached project, Skills, and explicit chat folder grants), and artifact "
                "helpers write only into the chat folder unless a project workflow explicitly writes "
                "project outputs.\n";
    }
    if (!policy.empty()) {
        text += "  Policy-enforced tools: " + JoinNames(policy) +
                ". Clearly read-only PowerShell inspection commands run immediately; broader valid "
                "PowerShell commands pause for approval; malformed commands are rejected.\n";
    }
    if (!approval.empty()) {
        text += "  Approval-card tools: " + JoinNames(approval) +
                ". These pause for /approve or /deny before execution.\n";
    }
    text += "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for "
            "read-only inspection automatically and for broader developer/system automation only when "
            "the user approves the command.\n";
    return text;
}
