// Path helpers of the process runners. Nothing touches the disk. Both '\' and '/' count as
// separators, since the paths may come from a model.
#pragma once

#include <string>

// The text before the last separator once trailing separators are dropped; "" when none.
std::string ParentFolderPath(const std::string& path);
// The text after that last separator (the whole text when there is none).
std::string LastPathComponent(const std::string& path);
// For <...>/Chats|Workflows/<conversation folder>/workspace (any ASCII case, trailing
// separators allowed), the conversation folder as spelled in path; otherwise "".
std::string ConversationFolderFromWorkspace(const std::string& path);
// Where a document tool run in workingFolder puts outputs of one kind: beside the
// conversation when workingFolder is a conversation's workspace, else under the user
// root's Shared folder; "" when there is no user root.
std::string SharedSubfolder(const std::string& workingFolder, const std::string& name);
