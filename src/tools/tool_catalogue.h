// The rows of every tool a model may call, appended in registration order; BuildToolSpecs
// indexes them. Any thread (the registry builds once).
#pragma once

#include "tools/tool_registry.h"

#include <vector>

void RegisterToolCatalogue(std::vector<ToolSpec>& specs);
