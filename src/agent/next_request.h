// What the body of an agent turn's next request is built from (an agent-mode request).
#pragma once

#include <string>

struct AgentNextRequest {
    std::string model;
    std::string systemPrompt;
    int contextTokens = 0;
    std::string toolsJson;
    bool nativeTools = false;
};
