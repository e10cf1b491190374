// Stand-ins for the parts of the agent loop that later issues build, with their real
// names and signatures, doing the least. The issue that builds the real one deletes its
// entry here (and moves callers to its header):
//
//   ApprovalCard, BuildFolderGrantCard,       - approvals and folder grants: no folder
//   BuildApprovalCard                           grant is ever asked; a call of a tool
//                                               registered for approval, or a PowerShell
//                                               command the policy holds, gets a plain
//                                               card (never runs unasked)
//   AgentLoop::StartWait                      - the wait tool: answers "wait is not
//                                               available yet." and the turn goes on
#pragma once

#include "conversation/tool_block.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

struct ApprovalCard {
    bool required = false;
    bool folderGrant = false;
    std::string reason;
    std::string target;
    std::string preview;
    std::string grantFolder;
    ToolBlock card;
};

// True when the call changes files in a folder this conversation may not write to yet.
bool BuildFolderGrantCard(const ToolInvocation& call, const ToolContext& context, ApprovalCard& out);
// True when the call needs the user's approval; out is then the card.
bool BuildApprovalCard(const ToolInvocation& call, const ToolContext& context, ApprovalCard& out);
