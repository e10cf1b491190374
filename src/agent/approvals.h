// The consent step of a tool call: the folder-grant card for a native file change outside
// the chat's write roots, and the approval card (with its preview) for a call that needs the
// user's explicit yes. The window also uses both as yes/no tests for tool calls the user
// types. Pure apart from the mount-point test of a grant's folder; any thread.
#pragma once

#include "conversation/tool_block.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <cstddef>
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

// True when the call changes files in a folder this conversation may not write to yet; out
// is then the grant card. "/" and mount points are never the folder to grant.
bool BuildFolderGrantCard(const ToolInvocation& call, const ToolContext& context, ApprovalCard& out);
// True when the call needs the user's approval; out is then the card.
bool BuildApprovalCard(const ToolInvocation& call, const ToolContext& context, ApprovalCard& out);
// The preview body of an approval card; writes what the call acts on into target.
std::string BuildToolPreview(const ToolInvocation& call, const ToolContext& context, std::string& target);

// text unchanged up to maxBytes; else cut at a character boundary at or before maxBytes,
// followed by "\n... [preview truncated]".
std::string ClipPreview(const std::string& text, size_t maxBytes);
// Trimmed, then trailing quotes, full stops and spaces removed; ends in ".ps1" (any case).
bool IsPowerShellScriptPath(const std::string& path);
// The path, old text and new text of an edit call's arguments.
bool ParseEditPreviewArgs(const std::string& args, std::string& path, std::string& oldText,
                          std::string& newText);
