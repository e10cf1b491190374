// The process-wide registry of the tools a model may call. Built once on first use (from
// any thread), read-only and lock-free afterwards, never destroyed: pointers into it stay
// valid for the life of the process.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"
#include "tools/tool_safety.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

using ToolValidator = std::function<bool(const std::string& args, std::string& error)>;
using ToolExecutor =
    std::function<DispatchOutcome(const ToolInvocation&, const ToolContext&, const DispatchDeps&)>;

struct ToolSpec {
    std::string name; // as the model writes it
    std::string description;
    std::string parametersSchema; // JSON Schema text of the native arguments object
    ToolSafety safety;
    bool batchSafe = false; // may run in one batch with other calls of the same reply
    std::string title;      // card title
    std::string icon;       // card icon (one emoji)
    ToolValidator validator; // empty: any argument text is accepted
    ToolExecutor executor;   // empty: dispatch refuses the call
};

class ToolRegistry {
public:
    // Space, tab, CR and LF trimmed, ASCII A-Z lower-cased; null when no tool has the name.
    const ToolSpec* FindTool(const std::string& name) const;
    // In registration order.
    std::vector<const ToolSpec*> ListToolSpecs() const;
    // Adds or replaces (by normalised name, keeping the first place) one spec; a spec whose
    // name normalises to nothing is dropped.
    void AddToIndex(ToolSpec spec);

private:
    std::unordered_map<std::string, ToolSpec> m_specs;
    std::vector<std::string> m_names;
};

// Trims space, tab, CR and LF at both ends and lower-cases ASCII A-Z.
std::string NormalizeToolName(const std::string& name);

ToolRegistry& GetToolRegistry();
inline const ToolSpec* FindTool(const ToolRegistry& registry, const std::string& name) {
    return registry.FindTool(name);
}

// Every registered tool in order, with its icon and title from ToolIconTitleTable.
std::vector<ToolSpec> BuildToolSpecs();
void AddToolSpec(std::vector<ToolSpec>& specs, const char* name, const char* description,
                 const char* parametersSchema, ToolSafety safety, ToolValidator validator,
                 ToolExecutor executor);
void AddBatchSafeToolSpec(std::vector<ToolSpec>& specs, const char* name, const char* description,
                          const char* parametersSchema, ToolSafety safety, ToolValidator validator,
                          ToolExecutor executor);

// The names of the registry in order, joined with ", "; built once.
const std::string& GetToolNameList();

struct ToolIconTitle {
    const char* tool;
    const char* icon;
    const char* title;
};
// The card icon and title of every tool.
const std::vector<ToolIconTitle>& ToolIconTitleTable();

namespace cw_tools_testing {
// Tests that need tools of their own register them here in place of the catalogue. Takes
// effect only before the first GetToolRegistry call of the process.
void SetToolCatalogueForTesting(std::function<void(std::vector<ToolSpec>&)> catalogue);
} // namespace cw_tools_testing
