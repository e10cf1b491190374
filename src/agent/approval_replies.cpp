/*
 * Decides whether text typed while a card waits is an answer to it. The text is normalised first
 * and then compared as a whole with three fixed lists, so case and spacing do not matter but an
 * extra word does.
 */
#include "agent/approval_replies.h"

#include "app/text_utils.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// Turns " Approve\n  ONCE " into "approve once". Blank text gives an empty string, which matches
// no answer.
std::string NormalizeReplyText(const std::string& text) {
    const std::string trimmed = ToLowerAscii(TrimWhitespace(text));
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        if (IsBlank(c)) {
            if (out.empty() || out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Equality, not a prefix or a search: "no thanks" or "allow once please" gives None and stays a
// draft. List entries must be in normalised form, lower case with single spaces, or they could
// never match.
int ClassifyApprovalReply(const std::string& text) {
    const std::string n = NormalizeReplyText(text);
    static const char* const kOnce[] = {"/approve once", "approve once", "allow once", "just once"};
    // The bare "/approve", "approve" and "allow" grant the whole chat; a single approval needs
    // "once" in the reply. No entry stands in two lists, so the order of the loops does not affect
    // the result.
    static const char* const kForChat[] = {"/approve",
                                           "approve",
                                           "allow",
                                           "run it",
                                           "go ahead",
                                           "/approve always",
                                           "/approve all",
                                           "/approve chat",
                                           "/trust chat",
                                           "approve always",
                                           "approve all",
                                           "approve chat",
                                           "approve conversation",
                                           "allow always",
                                           "trust chat"};
    static const char* const kDeny[] = {"/deny", "deny", "cancel", "no"};
    for (const char* reply : kOnce)
        if (n == reply)
            return static_cast<int>(ApprovalReply::ApproveOnce);
    for (const char* reply : kForChat)
        if (n == reply)
            return static_cast<int>(ApprovalReply::ApproveForChat);
    for (const char* reply : kDeny)
        if (n == reply)
            return static_cast<int>(ApprovalReply::Deny);
    return static_cast<int>(ApprovalReply::None);
}
