// Conversion of a Chat Completions request body into an OpenAI Responses request body.
// Pure; runs on the chat worker thread.
#pragma once

#include <string>

namespace cw_responses {

// The Responses body for chatRequestJson. chatGptPlan selects the ChatGPT-plan route (system
// prompt as "instructions", tools under one namespace, no output limit). Throws
// std::runtime_error with a user-readable message for requests this route cannot carry; a
// body that does not parse throws the JSON library's own error.
std::string BuildResponsesRequest(const std::string& chatRequestJson, bool chatGptPlan);

} // namespace cw_responses
