/*
 * Checks a provider by sending it real chat requests and judging the replies.
 * TestEndpointConnection leads: it sends a plain chat, and if that passes and tools are wanted, a
 * request that forces a ping call and then a second one that hands back the marker. Each request
 * is built by BuildTestRequestBody and sent by RunConnectionTest, which turns exceptions into
 * error texts. The assistant message of the first tool request is kept until the second has been
 * built from it.
 */
#include "connections/connection_test.h"

#include "connections/provider_presets.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"

#include <Poco/JSON/Array.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace {

using cw_json::MemberText;
using Poco::JSON::Array;
using Poco::JSON::Object;

const char* const kPlainPrompt = "Reply with exactly OK.";
const char* const kToolPrompt =
    "Call ping exactly once with no arguments, then reply with exactly the text it returns.";
const char* const kPingDescription = "Returns a fixed connectivity marker. No file or shell access.";

Object::Ptr NewObject() {
    return new Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

// The same level takes a different shape per dialect. "low" becomes reasoning_effort "low" for
// openai, enable_thinking true for template (which has only on and off) and reasoning.effort "low"
// otherwise. "auto" adds no field, so the provider's own default applies.
void AddReasoning(Object::Ptr body, const std::string& level, const std::string& dialect) {
    if (level == "auto")
        return;
    if (dialect == "openai") {
        body->set("reasoning_effort", level);
    } else if (dialect == "template") {
        Object::Ptr kwargs = NewObject();
        kwargs->set("enable_thinking", level != "none");
        body->set("chat_template_kwargs", kwargs);
    } else {
        Object::Ptr reasoning = NewObject();
        if (level == "none")
            reasoning->set("enabled", false);
        else
            reasoning->set("effort", level);
        body->set("reasoning", reasoning);
    }
}

// Uses the steady clock, so a change of the system time during a request can't distort the result.
int MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                   .count());
}

// The detail of a refused request: the error object's message, the error value, or the
// body's first bytes (cut on a character boundary: a split character blanks the label).
std::string ErrorDetail(const std::string& body) {
    std::string detail;
    if (const Object::Ptr root = ParseJsonObject(body); !root.isNull() && root->has("error")) {
        const Object::Ptr error = root->getObject("error");
        if (!error.isNull()) {
            if (error->has("message"))
                detail = MemberText(error, "message");
        } else {
            detail = MemberText(root, "error");
        }
    }
    // Catches bodies that aren't JSON, such as a proxy's HTML page, as well as error objects
    // without a message. Utf8CutPoint picks the length, so the cut may fall a little before byte
    // 160.
    if (detail.empty() && !body.empty())
        detail = body.substr(0, Utf8CutPoint(body, 160));
    return detail;
}

} // namespace

std::string BuildTestRequestBody(const std::string& model, bool withTool, const std::string& reasoningLevel,
                                 const std::string& reasoningDialect,
                                 const Poco::JSON::Object::Ptr& priorMessage, const std::string& toolCallId) {
    Object::Ptr body = NewObject();
    body->set("model", model);
    // OpenAI's reasoning models take the limit only under the newer name, while other compatible
    // servers commonly know max_tokens. Exactly one of the two is sent.
    body->set(reasoningDialect == "openai" ? "max_completion_tokens" : "max_tokens", 1024);
    body->set("stream", false);
    AddReasoning(body, reasoningLevel, reasoningDialect);

    Array::Ptr messages = new Array;
    Object::Ptr user = NewObject();
    user->set("role", "user");
    user->set("content", withTool ? kToolPrompt : kPlainPrompt);
    messages->add(user);
    // A prior message marks the second tool request. The assistant message goes back as it was
    // received, followed by the tool result with the matching call id, because the protocol
    // requires a tool message to answer a call in the message before it.
    if (!priorMessage.isNull()) {
        messages->add(priorMessage);
        Object::Ptr tool = NewObject();
        tool->set("role", "tool");
        tool->set("tool_call_id", toolCallId);
        tool->set("content", kProbeMarker);
        messages->add(tool);
    }
    body->set("messages", messages);

    if (withTool) {
        Object::Ptr parameters = NewObject();
        parameters->set("type", "object");
        parameters->set("properties", NewObject());
        // The explicit Array::Ptr matters: Poco can write a shared pointer to an array as JSON,
        // here an empty list, but not a raw pointer.
        parameters->set("required", Array::Ptr(new Array));
        parameters->set("additionalProperties", false);
        Object::Ptr function = NewObject();
        function->set("name", "ping");
        function->set("description", kPingDescription);
        function->set("parameters", parameters);
        Object::Ptr tool = NewObject();
        tool->set("type", "function");
        tool->set("function", function);
        Array::Ptr tools = new Array;
        tools->add(tool);
        body->set("tools", tools);
        // The first request names ping as the forced choice, so a model that supports tools can't
        // simply answer in text. The second still declares the tool, since the history refers to
        // it, but forbids another call so that the model must write its final answer.
        if (!priorMessage.isNull()) {
            body->set("tool_choice", "none");
        } else {
            Object::Ptr name = NewObject();
            name->set("name", "ping");
            Object::Ptr choice = NewObject();
            choice->set("type", "function");
            choice->set("function", name);
            body->set("tool_choice", choice);
            body->set("parallel_tool_calls", false);
        }
    }
    std::ostringstream out;
    body->stringify(out);
    return out.str();
}

TestRequestResult RunConnectionTest(const std::string& chatUrl, const std::string& body,
                                    const std::string& authHeaderName, const std::string& authHeaderValue,
                                    const HeaderList& extraHeaders) {
    const auto start = std::chrono::steady_clock::now();
    TestRequestResult r;
    // Declared outside the try so that the handlers can still report a status that arrived before
    // something threw.
    ProviderHttpReply reply;
    try {
        ProviderHttpRequest request;
        request.method = "POST";
        request.url = chatUrl;
        request.timeoutSeconds = 60;
        request.readPiece = 4096;
        request.bodyLimit = 262144;
        request.hasBody = true;
        request.body = body;
        request.headers = ProbeHeaders({{"Content-Type", "application/json"}}, authHeaderName,
                                       authHeaderValue, extraHeaders);
        SendProviderRequest(request, reply);
        r.status = reply.status;
        // Only 200 is read as a chat reply. Any other status, including other 2xx codes, takes the
        // error branch.
        if (reply.status == 200) {
            const Object::Ptr root = ParseReplyObject(reply.body);
            const Array::Ptr choices = root.isNull() ? nullptr : root->getArray("choices");
            // The throws in this branch don't leave the function: the handler below turns them
            // into r.error, with status 200 kept.
            if (choices.isNull() || choices->size() != 1)
                throw std::runtime_error("Expected one chat completion choice.");
            const Object::Ptr choice = choices->getObject(0);
            r.message = choice.isNull() ? nullptr : choice->getObject("message");
            if (r.message.isNull() || MemberText(r.message, "role") != "assistant")
                throw std::runtime_error("Response is not an assistant chat message.");
            // Replies that only call a tool often carry a null content, which leaves r.content
            // empty and isn't an error in itself.
            if (r.message->has("content") && !r.message->isNull("content"))
                r.content = MemberText(r.message, "content");
            const Array::Ptr calls = r.message->getArray("tool_calls");
            // Text or a tool call is enough here because this function serves both kinds of
            // request. The caller applies the stricter rule for each.
            r.ok = !r.content.empty() || (!calls.isNull() && calls->size() > 0);
            if (!r.ok)
                r.error = "Provider returned no text or tool call. Try a lower reasoning level.";
        } else {
            r.error = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
            const std::string detail = ErrorDetail(reply.body);
            if (!detail.empty())
                r.error += " - " + detail;
        }
    } catch (const std::exception& e) {
        r.ok = false;
        r.status = reply.status;
        r.error = ExceptionText(e);
    } catch (...) {
        r.ok = false;
        r.status = reply.status;
        r.error = "Unknown error during the connection test.";
    }
    // Placed after the handlers so that failed requests report their time too.
    r.elapsedMs = MillisecondsSince(start);
    return r;
}

bool ExtractPingToolCallId(const TestRequestResult& result, std::string& callId) {
    try {
        if (!result.ok || result.message.isNull())
            return false;
        const Array::Ptr calls = result.message->getArray("tool_calls");
        // Two calls fail even if both are ping: the prompt asks for one, and the second request
        // answers a single id.
        if (calls.isNull() || calls->size() != 1)
            return false;
        const Object::Ptr call = calls->getObject(0);
        if (call.isNull() || MemberText(call, "type") != "function")
            return false;
        const Object::Ptr function = call->getObject("function");
        if (function.isNull() || MemberText(function, "name") != "ping")
            return false;
        // The protocol sends arguments as a string holding JSON, so it needs its own parse. "{}"
        // has size 0 and passes; "{\"x\":1}" has size 1 and fails.
        const Object::Ptr arguments = ParseJsonObject(MemberText(function, "arguments"));
        if (arguments.isNull() || arguments->size() != 0)
            return false;
        const std::string id = MemberText(call, "id");
        if (id.empty())
            return false;
        // callId is written only on success, so a false return leaves the caller's string as it
        // was.
        callId = id;
        return true;
    } catch (...) {
        return false;
    }
}

TestConnectionResult TestEndpointConnection(const ConnectionTestRequest& request) {
    TestConnectionResult result;
    result.model = request.model;
    result.reasoningLevel = request.reasoningLevel;
    result.toolsNote = request.toolsNote;
    // Both tool steps and the plain chat share this call, so they differ only in the tool flag,
    // the prior message and the call id.
    const auto send = [&](bool withTool, const Object::Ptr& prior, const std::string& callId) {
        return RunConnectionTest(request.chatUrl,
                                 BuildTestRequestBody(request.model, withTool, request.reasoningLevel,
                                                      request.reasoningDialect, prior, callId),
                                 request.authHeaderName, request.authHeaderValue, request.extraHeaders);
    };

    result.chat = send(false, nullptr, "");
    // RunConnectionTest also accepts a reply with only tool calls, but the plain chat has to
    // produce text.
    if (result.chat.ok && result.chat.content.empty()) {
        result.chat.ok = false;
        result.chat.error = "Chat returned no text.";
    }
    // When the chat failed, the tool requests are skipped and toolsTested stays false, which tells
    // "not tried" apart from "tried and failed".
    if (result.chat.ok && request.testTools) {
        result.toolsTested = true;
        result.tools = send(true, nullptr, "");
        std::string callId;
        if (result.tools.ok && !ExtractPingToolCallId(result.tools, callId)) {
            result.tools.ok = false;
            result.tools.error = "No valid ping function call returned; tool support was not verified.";
        }
        if (result.tools.ok) {
            // Saved first because the next assignment replaces the whole result. With 700 ms and
            // 900 ms for the two requests, the dialog gets 1600 ms.
            const int firstMs = result.tools.elapsedMs;
            // The old message is read while the arguments are evaluated, before result.tools is
            // overwritten, so passing it here is valid.
            result.tools = send(true, result.tools.message, callId);
            result.tools.elapsedMs += firstMs;
            // Searches for the marker anywhere in the text, so an answer that wraps it in a
            // sentence still passes. A second reply without text fails here.
            if (result.tools.ok && result.tools.content.find(kProbeMarker) == std::string::npos) {
                result.tools.ok = false;
                result.tools.error =
                    "Tool result was sent, but the model did not return the expected marker.";
            }
        }
    }
    // Has to follow the last write to either error text. A server can echo the key in its error
    // reply, and ErrorDetail copies part of that reply.
    RedactSecret(result.chat.error, request.apiKey);
    RedactSecret(result.tools.error, request.apiKey);
    // Cleared only at the end, since the second tool request needs the message and the marker
    // check needs the content.
    for (TestRequestResult* part : {&result.chat, &result.tools}) {
        part->message = nullptr;
        part->content.clear();
    }
    return result;
}
