// Stand-ins for the parts of the agent loop that later issues build, with their real
// names and signatures, doing the least. The issue that builds the real one deletes its
// entry here (and moves callers to its header):
//
//   AgentLoop::StartWait                      - the wait tool: answers "wait is not
//                                               available yet." and the turn goes on
//   AgentLoop::OnWaitFinished                 - the wait tool's result: never the running
//                                               call's (false)
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"
