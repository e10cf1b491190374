/*
 * Parses a Chat Completions body, builds a new ordered JSON object from it field by field and
 * serialises that. Settings and tools are handled first; then the messages are walked in order and
 * become entries of the input array. An assistant message with tool calls leaves that walk for
 * AppendAssistantTurnItems, which may add several entries for it. The chatGptPlan flag is
 * consulted at the points where the two routes differ, such as the tool namespace, the system
 * prompt and the output limit. Nothing is kept between calls, and a failed check throws, so no
 * partial body is returned.
 */
#include "transport/responses_request.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "transport/responses_items.h"
#include "transport/transport_text.h"

#include <Poco/JSON/Parser.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace cw_responses {

namespace {

// Stands in as the output of a stored call that was never run, because the Responses API refuses a
// function call in the input that has no output.
const char* const kNotExecutedOutput =
    "This tool call was not executed: Coralwing selected only part of this batch. Request it again if still needed.";

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// Treats a null object, an absent key and a JSON null alike, since Poco holds a parsed null as an
// empty value.
bool PresentNotNull(const Object::Ptr& object, const char* key) {
    return object && object->has(key) && !object->get(key).isEmpty();
}

// Poco sorts keys by name unless told otherwise; keeping insertion order writes the fields in the
// order they are set.
Object::Ptr NewObject() { return new Object(Poco::JSON_PRESERVE_KEY_ORDER); }

// Flattens nested parts: {"type":"image_url","image_url":{"url":"u","detail":"low"}} becomes
// {"type":"input_image","image_url":"u","detail":"low"}. An image from a role other than user, or
// another kind of part, fails the whole request rather than being dropped silently.
Array::Ptr ConvertContentParts(const Array::Ptr& parts, const std::string& role) {
    Array::Ptr out = new Array;
    for (size_t i = 0; i < parts->size(); ++i) {
        Object::Ptr part = parts->getObject(static_cast<unsigned>(i));
        const std::string type = GetRequiredString(part, "type");
        Object::Ptr converted = NewObject();
        if (type == "text") {
            converted->set("type", "input_text");
            converted->set("text", GetRequiredString(part, "text"));
        } else if (type == "image_url" && role == "user") {
            Object::Ptr image = part->getObject("image_url");
            converted->set("type", "input_image");
            converted->set("image_url", GetRequiredString(image, "url"));
            if (image && image->has("detail")) converted->set("detail", GetRequiredString(image, "detail"));
        } else {
            Fail("Unsupported attachment type on this Responses connection.");
        }
        out->add(converted);
    }
    return out;
}

} // namespace

// Lifts the nested function object to the top level: {"type":"function","function":{"name":"f"}}
// becomes {"type":"function","name":"f","strict":false}. A null catalogue gives an empty array,
// but one bad entry fails the whole conversion.
Array::Ptr ConvertToolCatalog(const Array::Ptr& tools) {
    Array::Ptr out = new Array;
    if (!tools) return out;
    for (size_t i = 0; i < tools->size(); ++i) {
        Object::Ptr entry = tools->getObject(static_cast<unsigned>(i));
        if (!entry) Fail("Invalid tool catalog entry.");
        if (GetRequiredString(entry, "type") != "function")
            Fail("Only function tools are supported on this Responses connection.");
        Object::Ptr function = entry->getObject("function");
        if (!function) Fail("Tool catalog entry has no function object.");
        Object::Ptr tool = NewObject();
        tool->set("type", "function");
        tool->set("name", GetRequiredString(function, "name"));
        if (PresentNotNull(function, "description"))
            tool->set("description", GetRequiredString(function, "description"));
        if (PresentNotNull(function, "parameters")) tool->set("parameters", function->get("parameters"));
        // Written out because Responses, unlike Chat Completions, does not take function schemas
        // as non-strict when the field is absent.
        tool->set("strict", false);
        out->add(tool);
    }
    return out;
}

// The given array is put into the namespace by pointer, not copied, so later changes to it would
// show here too.
Array::Ptr WrapToolsInNamespace(const Array::Ptr& functionTools) {
    Object::Ptr ns = NewObject();
    ns->set("type", "namespace");
    ns->set("name", "coralwing");
    ns->set("description", "Coralwing tools that act on the user's own computer: files, shell, Python, web fetch.");
    ns->set("tools", functionTools ? functionTools : Array::Ptr(new Array));
    Array::Ptr out = new Array;
    out->add(ns);
    return out;
}

// Replayed calls must match the way the tools are declared: inside the namespace on the plan
// route, flat elsewhere. A namespace that is already set and not null is kept on the plan route.
Object::Ptr NormalizeReplayedFunctionCall(Object::Ptr item, bool chatGptPlan) {
    if (!item || !item->has("type")) return item;
    const Poco::Dynamic::Var type = item->get("type");
    // The isString test comes first because extract throws when the held type differs.
    if (!type.isString() || type.extract<std::string>() != "function_call") return item;
    if (chatGptPlan) {
        if (!PresentNotNull(item, "namespace")) item->set("namespace", "coralwing");
    } else {
        item->remove("namespace");
    }
    return item;
}

// Collects the executed calls by id, then takes one of two roads: replay of the stored output, or
// a rebuild from text and calls. The stored road ignores the text argument, since its message
// items already carry the text.
void AppendAssistantTurnItems(Array::Ptr input, const Object::Ptr& message, const std::string& text,
                              bool chatGptPlan) {
    Array::Ptr calls = message ? message->getArray("tool_calls") : Array::Ptr();
    if (!calls) Fail("Assistant tool_calls is not an array.");

    std::map<std::string, Object::Ptr> executed;
    // The map sorts by id, so this list keeps the order in which the calls were made.
    std::vector<std::string> executedOrder;
    for (size_t i = 0; i < calls->size(); ++i) {
        Object::Ptr entry = calls->getObject(static_cast<unsigned>(i));
        if (!entry) Fail("Invalid tool_calls entry.");
        const std::string id = GetRequiredString(entry, "id");
        Object::Ptr function = entry->getObject("function");
        if (!function) Fail("tool_calls entry has no function object.");
        // The id is the one link between a call, its stored item and its output, so it must be
        // present and unique.
        if (id.empty() || executed.count(id)) Fail("Assistant tool_calls contains an empty or duplicate call id.");
        executed[id] = function;
        executedOrder.push_back(id);
    }

    // An array that is present takes this road even when empty; with executed calls it then fails
    // below as incomplete.
    Array::Ptr stored = message->getArray("cw_responses_output");
    if (stored) {
        // Items are gathered here and reach the input only after all checks have passed.
        std::vector<Object::Ptr> items;
        std::set<std::string> storedCallIds;
        std::vector<std::string> notExecuted;
        for (size_t i = 0; i < stored->size(); ++i) {
            Object::Ptr item = stored->getObject(static_cast<unsigned>(i));
            const std::string type = GetRequiredString(item, "type");
            if (type == "function_call") {
                const std::string callId = GetRequiredString(item, "call_id");
                if (callId.empty() || storedCallIds.count(callId))
                    Fail("Saved Responses output contains an empty or duplicate call id.");
                storedCallIds.insert(callId);
                auto it = executed.find(callId);
                if (it != executed.end()) {
                    // Arguments are compared as text, not as JSON, so {"a":1} and {"a": 1} count
                    // as different.
                    if (GetRequiredString(it->second, "name") != GetRequiredString(item, "name") ||
                        GetRequiredString(it->second, "arguments") != GetRequiredString(item, "arguments"))
                        Fail("Saved Responses output does not match the executed tool call.");
                } else {
                    notExecuted.push_back(callId);
                }
            } else if (type != "reasoning" && type != "message") {
                Fail("Saved Responses output contains an unsupported item.");
            }
            items.push_back(item);
        }
        // The opposite direction of the check above: each executed call must also appear in the
        // stored output, or its later tool result would refer to nothing.
        for (const std::string& id : executedOrder) {
            if (!storedCallIds.count(id)) Fail("Saved Responses output is missing an executed tool call.");
        }
        for (const Object::Ptr& item : items) input->add(NormalizeReplayedFunctionCall(item, chatGptPlan));
        // If the stored output holds calls A, B and C and only B was executed, all three calls are
        // replayed, followed by outputs for A and C; the output of B comes from its own tool
        // message.
        for (const std::string& id : notExecuted) {
            Object::Ptr output = NewObject();
            output->set("type", "function_call_output");
            output->set("call_id", id);
            output->set("output", kNotExecutedOutput);
            input->add(output);
        }
        return;
    }

    if (!text.empty()) {
        Object::Ptr item = NewObject();
        item->set("role", "assistant");
        item->set("content", text);
        input->add(item);
    }
    for (const std::string& id : executedOrder) {
        const Object::Ptr& function = executed[id];
        Object::Ptr item = NewObject();
        item->set("type", "function_call");
        item->set("call_id", id);
        item->set("name", GetRequiredString(function, "name"));
        // The field holds JSON text, so missing or null arguments become an empty object rather
        // than an empty string.
        item->set("arguments", PresentNotNull(function, "arguments") ? GetRequiredString(function, "arguments")
                                                                      : std::string("{}"));
        input->add(NormalizeReplayedFunctionCall(item, chatGptPlan));
    }
}

std::string BuildResponsesRequest(const std::string& chatRequestJson, bool chatGptPlan) {
    // The true argument keeps object key order, so copied parts such as tool parameter schemas go
    // out in the order they came.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    // A long chat's request is megabytes: copied only when it needs mending.
    const Poco::Dynamic::Var parsed = IsWellFormedUtf8(chatRequestJson) ? parser.parse(chatRequestJson)
                                                                        : parser.parse(SanitizeUtf8(chatRequestJson));
    if (parsed.type() != typeid(Object::Ptr)) Fail("Invalid chat request.");
    const Object::Ptr request = parsed.extract<Object::Ptr>();
    if (!request) Fail("Invalid chat request.");
    if (request->has("modalities") || request->has("functions"))
        Fail("This Responses connection supports text chat and function tools only.");

    Object::Ptr out = NewObject();
    const std::string model = GetRequiredString(request, "model");
    out->set("model", model);
    // Streaming is the default; a null, which cannot be converted to bool, also leaves it on.
    bool stream = true;
    if (request->has("stream")) {
        try {
            stream = request->get("stream").convert<bool>();
        } catch (...) {
            stream = true;
        }
    }
    out->set("stream", stream);
    // With storage off the server keeps no earlier turns, so the input must carry the whole
    // conversation each time.
    out->set("store", false);
    if (request->has("prompt_cache_key") && request->get("prompt_cache_key").isString())
        out->set("prompt_cache_key", request->get("prompt_cache_key"));

    if (PresentNotNull(request, "reasoning_effort")) {
        Object::Ptr reasoning = NewObject();
        reasoning->set("effort", AdjustReasoningEffortForModel(model, GetRequiredString(request, "reasoning_effort")));
        out->set("reasoning", reasoning);
    }
    // When both limits are present max_completion_tokens wins: 8000 there and 4000 in max_tokens
    // gives 8000.
    if (!chatGptPlan) {
        if (request->has("max_completion_tokens"))
            out->set("max_output_tokens", request->get("max_completion_tokens"));
        else if (request->has("max_tokens"))
            out->set("max_output_tokens", request->get("max_tokens"));
    }

    Array::Ptr tools = request->getArray("tools");
    // An empty tools array counts as none, and parallel_tool_calls is then left out too.
    if (tools && tools->size() > 0) {
        Array::Ptr converted = ConvertToolCatalog(tools);
        if (chatGptPlan) converted = WrapToolsInNamespace(converted);
        out->set("tools", converted);
        if (PresentNotNull(request, "parallel_tool_calls"))
            out->set("parallel_tool_calls", request->get("parallel_tool_calls"));
        Array::Ptr include = new Array;
        // As nothing is stored on the server, reasoning must come back in encrypted form to be
        // replayed with the tool calls it led to.
        include->add("reasoning.encrypted_content");
        out->set("include", include);
    }

    Array::Ptr messages = request->getArray("messages");
    if (!messages) Fail("Chat request has no messages array.");
    Array::Ptr input = new Array;
    for (size_t i = 0; i < messages->size(); ++i) {
        Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        const std::string role = GetRequiredString(message, "role");
        // Tool results are taken first because the checks below refuse tool_call_id on other
        // roles.
        if (role == "tool") {
            Object::Ptr item = NewObject();
            item->set("type", "function_call_output");
            item->set("call_id", GetRequiredString(message, "tool_call_id"));
            if (!PresentNotNull(message, "content") || !message->get("content").isString())
                Fail("Tool result message has no text content.");
            item->set("output", message->get("content"));
            input->add(item);
            continue;
        }
        if (role != "system" && role != "developer" && role != "user" && role != "assistant")
            Fail("Unsupported message role for this Responses connection: " + role);
        // The key alone is enough to refuse the message, even when its value is null.
        if (message->has("function_call"))
            Fail("Legacy function_call history is not supported on this Responses connection.");
        if (message->has("tool_call_id")) Fail("Unexpected tool_call_id on a non-tool message.");
        // A null tool_calls falls through, and the message is handled as plain assistant text.
        if (role == "assistant" && PresentNotNull(message, "tool_calls")) {
            std::string text;
            if (PresentNotNull(message, "content") && message->get("content").isString())
                text = message->get("content").extract<std::string>();
            AppendAssistantTurnItems(input, message, text, chatGptPlan);
            continue;
        }
        // Only a system message in first place with string content becomes the instructions; later
        // ones, or one made of parts, go into the input as developer messages.
        if (chatGptPlan && role == "system" && i == 0 && PresentNotNull(message, "content") &&
            message->get("content").isString()) {
            out->set("instructions", message->get("content"));
            continue;
        }
        if (!PresentNotNull(message, "content")) Fail("Chat message has no content.");
        Object::Ptr item = NewObject();
        item->set("role", chatGptPlan && role == "system" ? std::string("developer") : role);
        const Poco::Dynamic::Var content = message->get("content");
        if (content.isString()) {
            item->set("content", content);
        } else {
            Array::Ptr parts = message->getArray("content");
            if (!parts) Fail("Unsupported chat content.");
            item->set("content", ConvertContentParts(parts, role));
        }
        input->add(item);
    }
    out->set("input", input);
    return cw_json::CompactJson(out);
}

} // namespace cw_responses
