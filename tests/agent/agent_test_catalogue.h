// The tools the agent-loop tests register in place of the real catalogues: the names,
// schemas and safety flags the loop and the native parser look at, executors that echo
// their arguments (or answer what a test sets), and a gate that holds the generic-worker
// "read" until a test opens it.
#pragma once

#include "support/executor_gate.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <functional>
#include <set>
#include <string>

namespace cw_agent_test {

// What the synchronous "probe" tool answers; echoes its arguments while empty.
extern std::function<DispatchOutcome(const ToolInvocation&)> g_probe;
// The files "write" and "overwrite_file" have written: a path not in it is "created".
extern std::set<std::string> g_existingFiles;

// Holds the generic-worker "read" while closed.
cw_test::ExecutorGate& ReadGate();

// A valid call with an id (native) or without (text protocol).
ToolInvocation Call(const std::string& name, const std::string& args, const std::string& id = {});

} // namespace cw_agent_test
