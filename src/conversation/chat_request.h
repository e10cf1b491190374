// Pieces of the chat request body that callers outside the builder also need.
// ChatHistory::BuildChatRequestJson (chat_history.h) builds the whole body.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

// The id ends in ".gguf" (ASCII case ignored): a local model file.
bool IsGgufModel(const std::string& model);
// Anthropic models reached through an OpenRouter-style endpoint get a prompt-cache marker.
bool UsesAnthropicPromptCache(const std::string& model, bool responsesMode, int32_t dialect);
// {"ttl": "1h", "type": "ephemeral"}
Poco::JSON::Object::Ptr MakeEphemeralCacheControl();
// temperature, top_p, top_k and min_p for local GGUF models; nothing for other models.
void ApplyLocalSamplingDefaults(Poco::JSON::Object& body, const std::string& model, bool agentMode);
