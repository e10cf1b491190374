// The texts told to the model about its tools: the native tool list (the "tools" member of
// a native-protocol request) and the safety summary of the agent system prompt.
#pragma once

#include <string>

class ToolRegistry;

// A compact JSON array of {"function":{"description","name","parameters"},"type":"function"}
// in registration order; a schema that is not a JSON object becomes {"type":"object"}.
std::string BuildNativeToolsJson(const ToolRegistry& registry);
// The list of the process-wide registry, built once (any thread) and cached.
const std::string& GetNativeToolsJson();
// Rebuilt on every call; GUI thread.
std::string BuildToolSafetySummary(const ToolRegistry& registry);
