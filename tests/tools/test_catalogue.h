// The tools the tool-system tests register in place of the real catalogues, a gate that
// holds the "read" executor until a test opens it, and a valid call to dispatch.
#pragma once

#include "support/executor_gate.h"
#include "tools/tool_invocation.h"

#include <string>

namespace cw_test {

ExecutorGate& ReadGate();

// A valid call of name with args, written as "<raw " + name + ">".
inline ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.raw = "<raw " + name + ">";
    call.valid = true;
    return call;
}

} // namespace cw_test
