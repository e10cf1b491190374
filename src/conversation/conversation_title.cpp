/*
 * Works out the title shown for a chat, using the first user message that still has words once the
 * text added around them is removed. ChatHistory::GetTitle keeps a usable stored title and
 * otherwise calls DeriveTitle, which runs user messages through TitleFromUserText and falls back
 * to attachment names, then to the untitled placeholder. Helpers signal "nothing found" with an
 * empty string, so the callers move on to the next candidate. The strip steps depend on their
 * order, because some look for blank lines that whitespace collapsing removes.
 */
#include "conversation/conversation_title.h"

#include "app/json_helpers.h"
#include "conversation/attachment_blocks.h"
#include "app/text_utils.h"

#include <Poco/JSON/Array.h>

const char* const kUntitledConversation = "Untitled conversation";

namespace {

constexpr size_t kMaxTitleBytes = 64;
// Leaves room for the three dots: 61 + 3 = 64, so a cut title still fits kMaxTitleBytes.
constexpr size_t kCutTitleBytes = 61;
constexpr const char* kSessionContext = "[Session context:";
constexpr const char* kZipBlock = "[Attached ZIP archive: ";

// 9 to 13 covers tab through carriage return. Bytes of multi-byte UTF-8 characters are 0x80 or
// above and never match, whether char is signed or not, so trimming cannot split a character.
bool IsTitleSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool IsIdChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string TrimAsciiSpaces(std::string text) {
    size_t start = 0;
    while (start < text.size() && IsTitleSpace(text[start])) ++start;
    size_t end = text.size();
    while (end > start && IsTitleSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

std::string CollapseWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Stays true through a run of white space, so that only its first character yields a space: "a
    // \n\t b" becomes "a b".
    bool inSpace = false;
    for (char c : text) {
        if (IsTitleSpace(c)) {
            if (!inSpace) out += ' ';
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return TrimAsciiSpaces(out);
}

std::string StripSessionContextPrefix(const std::string& text) {
    if (!text.starts_with(kSessionContext))
        return text;
    // A blank line takes precedence as the end of the context; the closing bracket is consulted
    // only when the text has none. With neither, the text comes back unchanged.
    const size_t blank = text.find("\n\n");
    if (blank != std::string::npos) return text.substr(blank + 2);
    const size_t close = text.find(']');
    if (close == std::string::npos) return text;
    size_t start = close + 1;
    while (start < text.size() && IsTitleSpace(text[start])) ++start;
    return text.substr(start);
}

// Removes any number of such blocks from the front, one per pass. A block runs to the next blank
// line, and one without a blank line swallows the rest, giving an empty result. Must see the text
// before CollapseWhitespace, which would turn "\n\n" into a single space.
std::string StripZipArchiveBlocks(const std::string& text) {
    std::string current = text;
    for (;;) {
        size_t start = 0;
        while (start < current.size() && IsTitleSpace(current[start])) ++start;
        if (current.compare(start, std::char_traits<char>::length(kZipBlock), kZipBlock) != 0) return current;
        const size_t blank = current.find("\n\n", start);
        if (blank == std::string::npos) return std::string();
        current = current.substr(blank + 2);
    }
}

std::string StripOuterQuotes(const std::string& text) {
    std::string current = TrimAsciiSpaces(text);
    // Peels matching pairs from the outside in, so "'abc'" inside double quotes ends as abc. The
    // size check keeps a lone quote character from counting as both ends of a pair.
    while (current.size() >= 2 && (current.front() == '"' || current.front() == '\'') &&
           current.back() == current.front()) {
        current = TrimAsciiSpaces(current.substr(1, current.size() - 2));
    }
    return current;
}

std::string StripGreetingPrefix(const std::string& text) {
    static const char* const kGreetings[] = {"hello ", "hello. ", "hello, ", "hi ",  "hi. ",
                                             "hi, ",   "hey ",    "hey. ",   "hey, "};
    const std::string lower = ToLowerAscii(text);
    for (const char* greeting : kGreetings) {
        const std::string prefix(greeting);
        // The greeting goes only if more than four bytes follow it: "hi there" leaves 5 and
        // becomes "there", while "hi Bob" leaves 3 and stays whole. One greeting at most is
        // removed, since the loop returns at the first hit.
        if (lower.starts_with(prefix) && text.size() - prefix.size() > 4) {
            return TrimAsciiSpaces(text.substr(prefix.size()));
        }
    }
    return text;
}

// Skips slashes and equals signs from position, then takes up to 11 id characters. Fewer than 11
// yields an empty string, which lets FindYouTubeVideoId try the next link form.
std::string ExtractYouTubeId(const std::string& text, size_t position) {
    size_t i = position;
    while (i < text.size() && (text[i] == '/' || text[i] == '=')) ++i;
    std::string id;
    while (i < text.size() && id.size() < 11 && IsIdChar(text[i])) id += text[i++];
    return id.size() == 11 ? id : std::string();
}

std::string FindYouTubeVideoId(const std::string& text) {
    static const std::string kShortLink = "youtu.be/";
    static const std::string kWatch = "youtube.com/watch";
    static const std::string kShorts = "youtube.com/shorts/";
    static const std::string kEmbed = "youtube.com/embed/";
    // The search runs on the lower-case copy, but ids are cut from the original text because their
    // letter case matters. ASCII lowering keeps the length, so offsets fit both strings.
    const std::string lower = ToLowerAscii(text);
    size_t at = lower.find(kShortLink);
    if (at != std::string::npos) {
        std::string id = ExtractYouTubeId(text, at + kShortLink.size() - 1);
        if (!id.empty()) return id;
    }
    at = lower.find(kWatch);
    if (at != std::string::npos) {
        // Searched from the watch link onwards, so other parameters may stand before the id.
        const size_t v = lower.find("v=", at);
        if (v != std::string::npos) {
            std::string id = ExtractYouTubeId(text, v + 2);
            if (!id.empty()) return id;
        }
    }
    for (const std::string* pattern : {&kShorts, &kEmbed}) {
        at = lower.find(*pattern);
        if (at != std::string::npos) {
            std::string id = ExtractYouTubeId(text, at + pattern->size());
            if (!id.empty()) return id;
        }
    }
    return std::string();
}

std::string YouTubeTitle(const std::string& text, const std::string& id) {
    const std::string lower = ToLowerAscii(text);
    // Tested before "summar", so a request naming both a transcript and a summary is titled as a
    // transcript.
    if (lower.find("transcript") != std::string::npos || lower.find("markdown") != std::string::npos ||
        lower.find("text file") != std::string::npos) {
        return "YouTube transcript " + id;
    }
    if (lower.find("summar") != std::string::npos) return "YouTube summary " + id;
    return "YouTube video " + id;
}

// Never returns an empty string: blank input becomes the placeholder. Callers that need to notice
// missing text must test for it beforehand, as TitleFromUserText does.
std::string CapTitleLength(std::string text) {
    text = CollapseWhitespace(text);
    if (text.size() > kMaxTitleBytes) text = text.substr(0, Utf8CutPoint(text, kCutTitleBytes)) + "...";
    if (text.empty()) return kUntitledConversation;
    return text;
}

std::string TitleFromUserText(const std::string& input) {
    // Both block strippers come first because they need the original line breaks. Collapsing then
    // lets a greeting followed by a newline match the prefixes that end in a space, and quotes go
    // before the greeting so that a quoted "hello ..." is recognised too.
    std::string text = StripSessionContextPrefix(input);
    text = StripZipArchiveBlocks(text);
    text = CollapseWhitespace(text);
    text = StripOuterQuotes(text);
    text = StripGreetingPrefix(text);
    if (text.empty()) return std::string();
    // A video id outranks the file name rules below, which in turn outrank the text itself.
    const std::string id = FindYouTubeVideoId(text);
    if (!id.empty()) return YouTubeTitle(text, id);
    const std::string lower = ToLowerAscii(text);
    if (lower.find("project.md") != std::string::npos) return "Update PROJECT.md";
    if (lower.find("requirements.txt") != std::string::npos) return "Update project requirements";
    return CapTitleLength(text);
}

std::string AttachmentTitle(const ChatMessage& message) {
    try {
        if (message.isNull() || !message->has("attachments") || message->isNull("attachments")) return std::string();
        Poco::JSON::Array::Ptr attachments = message->getArray("attachments");
        if (attachments.isNull()) return std::string();
        std::vector<std::string> names;
        bool allImages = true;
        for (size_t i = 0; i < attachments->size(); ++i) {
            Poco::JSON::Object::Ptr entry = attachments->getObject(static_cast<unsigned>(i));
            // Entries that are not objects or have no filename are skipped before the kind test,
            // so they cannot turn "Images" into "Files".
            if (entry.isNull()) continue;
            std::string name = cw_json::MemberText(entry, "filename");
            if (name.empty()) continue;
            names.push_back(std::move(name));
            if (cw_json::MemberText(entry, "kind") != "image") allImages = false;
        }
        return AttachmentNamesTitle(names, allImages);
    } catch (...) {
        return std::string();
    }
}

std::string AttachmentNamesTitle(const std::vector<std::string>& names, bool allImages) {
    if (names.empty()) return std::string();
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    const bool one = names.size() == 1;
    const char* prefix = one ? (allImages ? "Image: " : "File: ") : (allImages ? "Images: " : "Files: ");
    return CapTitleLength(prefix + joined);
}

std::string ChatHistory::GetTitle() const {
    if (!m_title.empty() && m_title != kUntitledConversation && !m_title.starts_with(kSessionContext) &&
        !StartsWithAttachmentBlock(m_title)) {
        return m_title;
    }
    // The derived title is not stored; it is worked out again on each call while m_title is
    // unusable.
    return DeriveTitle();
}

std::string ChatHistory::DeriveTitle() const {
    // Every user message is tried for words before any attachment is considered, so text in a
    // second message wins over a file attached to the first.
    for (const ChatMessage& message : m_messages) {
        if (message.isNull() || cw_json::MemberText(message, "role") != "user") continue;
        // The user's words: the context prefix and the attachment blocks are the program's.
        const std::string words =
            StripAttachmentBlocks(StripSessionContextPrefix(cw_json::MemberText(message, "content")), message);
        std::string title = TitleFromUserText(words);
        if (!title.empty()) return title;
    }
    std::string fromAttachments = FirstUserAttachmentTitle();
    return fromAttachments.empty() ? std::string(kUntitledConversation) : fromAttachments;
}

std::string ChatHistory::FirstUserAttachmentTitle() const {
    for (const ChatMessage& message : m_messages) {
        if (message.isNull() || cw_json::MemberText(message, "role") != "user") continue;
        std::string title = AttachmentTitle(message);
        if (!title.empty()) return title;
    }
    return std::string();
}

bool ChatHistory::IsDefaultTitle(const std::string& title) const {
    // Earlier versions titled a chat from the attachment blocks in front of the user's words.
    if (title.empty() || title == kUntitledConversation || title.starts_with(kSessionContext) ||
        StartsWithAttachmentBlock(title))
        return true;
    // A title equal to the one attachments would give now also counts as default; one derived from
    // the user's words does not.
    const std::string fromAttachments = FirstUserAttachmentTitle();
    return !fromAttachments.empty() && title == fromAttachments;
}
