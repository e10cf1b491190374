// Path text helpers of the process runners. Pure text work: nothing touches the disk.
// Both '\' and '/' count as separators, since the paths may come from a model.
#pragma once

#include <string>

// The text before the last separator once trailing separators are dropped; "" when none.
std::string ParentFolderPath(const std::string& path);
// The text after that last separator (the whole text when there is none).
std::string LastPathComponent(const std::string& path);
// For <...>/Chats|Workflows/<conversation folder>/workspace (any ASCII case, trailing
// separators allowed), the conversation folder as spelled in path; otherwise "".
std::string ConversationFolderFromWorkspace(const std::string& path);
