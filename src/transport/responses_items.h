// Responses tool catalogue and replay of earlier assistant turns that called tools.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace cw_responses {

// One flat Responses function tool per Chat Completions tool entry, in order.
Poco::JSON::Array::Ptr ConvertToolCatalog(const Poco::JSON::Array::Ptr& tools);

// The one "coralwing" namespace tool holding the function tools (ChatGPT-plan route).
Poco::JSON::Array::Ptr WrapToolsInNamespace(const Poco::JSON::Array::Ptr& functionTools);

// For a "function_call" item: on the plan route a missing or null "namespace" becomes
// "coralwing"; elsewhere "namespace" is removed. Other items pass unchanged. In place.
Poco::JSON::Object::Ptr NormalizeReplayedFunctionCall(Poco::JSON::Object::Ptr item, bool chatGptPlan);

// Appends the input items of one assistant message with "tool_calls": its stored Responses
// output (checked against the executed calls, with an output for every call that was not
// executed) or, without stored output, a rebuilt text item and function calls.
void AppendAssistantTurnItems(Poco::JSON::Array::Ptr input, const Poco::JSON::Object::Ptr& message,
                              const std::string& text, bool chatGptPlan);

} // namespace cw_responses
