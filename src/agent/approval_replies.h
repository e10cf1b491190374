// What the user types into the composer while an approval or folder-grant card waits: an
// answer to the card, or a draft to keep. Pure; any thread.
#pragma once

#include <string>

enum class ApprovalReply : int {
    None = 0,           // not an answer; the text stays as a draft
    ApproveOnce = 1,    // as Allow Once
    ApproveForChat = 2, // as Allow Always (or Grant Folder for Chat on a grant card)
    Deny = 3,           // as Deny (or Cancel)
};

// Trimmed, A-Z lower-cased, each run of blanks made one space.
std::string NormalizeReplyText(const std::string& text);
// The whole normalised text against fixed answers ("approve once", "allow", "deny", ...).
// An ApprovalReply value.
int ClassifyApprovalReply(const std::string& text);
