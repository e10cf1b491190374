#include "conversation/attachment_blocks.h"

#include "app/json_helpers.h"

#include <Poco/JSON/Array.h>

#include <cctype>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;
constexpr size_t kMaxBlockNames = 64;

enum class BlockForm { Fenced, Card, Hints };

struct BlockHeader {
    const char* prefix;
    BlockForm form;
};

const BlockHeader kHeaders[] = {
    {"[File: ", BlockForm::Fenced},
    {"[Attached large text file: ", BlockForm::Card},
    {"[Attached PDF: ", BlockForm::Hints},
    {"[Attached spreadsheet: ", BlockForm::Hints},
    {"[Attached Word document: ", BlockForm::Hints},
    {"[Attached CSV: ", BlockForm::Hints},
    {"[Attached ZIP archive: ", BlockForm::Hints},
};

bool At(const std::string& text, size_t pos, const std::string& part) {
    return text.compare(pos, part.size(), part) == 0;
}

// The decimal number at pos followed by suffix; pos moves past both. False for anything else.
bool ReadCount(const std::string& text, size_t& pos, const std::string& suffix, uint64_t& count) {
    size_t i = pos;
    count = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - pos < 18)
        count = count * 10 + static_cast<uint64_t>(text[i++] - '0');
    if (i == pos || !At(text, i, suffix))
        return false;
    pos = i + suffix.size();
    return true;
}

// Steps over up to count preview lines from pos while the preview stays within the budget,
// as the card writer adds them: each line counts with its line feed, and the line that
// passes the budget is the last one written. False when the text ends first.
bool SkipPreviewLines(const std::string& text, size_t& pos, uint64_t count, uint64_t& previewSize) {
    for (uint64_t i = 0; i < count; ++i) {
        const size_t lf = text.find('\n', pos);
        if (lf == npos)
            return false;
        previewSize += lf + 1 - pos;
        pos = lf + 1;
        if (previewSize > kAttachmentCardPreviewBytes)
            break;
    }
    return true;
}

// "```\n" + text + "\n```\n\n", the fence longer than any run of backticks in the text, so
// the first closing fence is the one.
size_t FencedEnd(const std::string& text, size_t pos) {
    size_t ticks = 0;
    while (pos + ticks < text.size() && text[pos + ticks] == '`')
        ++ticks;
    if (ticks < 3 || pos + ticks >= text.size() || text[pos + ticks] != '\n')
        return npos;
    const std::string closing = "\n" + text.substr(pos, ticks) + "\n\n";
    const size_t close = text.find(closing, pos + ticks + 1);
    return close == npos ? npos : close + closing.size();
}

// A variable card and the blank line after it: the fixed lines up to the head section, the
// head lines (as many as the section names, or fewer where the preview budget ran out),
// the tail section when there is one, then "\n\n".
size_t CardEnd(const std::string& text, size_t pos) {
    if (!At(text, pos, "[LARGE OUTPUT -> stored as variable]\nfile: "))
        return npos;
    const std::string headStart = "\n\n-- head (first ";
    const size_t head = text.find(headStart, pos);
    if (head == npos)
        return npos;
    size_t at = head + headStart.size();
    uint64_t headLines = 0;
    if (!ReadCount(text, at, " lines) --\n", headLines))
        return npos;
    uint64_t previewSize = at - head - 1; // the preview begins with the line feed before the header
    if (!SkipPreviewLines(text, at, headLines, previewSize))
        return npos;
    const std::string tailStart = "-- tail (last ";
    if (previewSize < kAttachmentCardPreviewBytes && At(text, at, tailStart)) {
        const size_t tail = at;
        at += tailStart.size();
        uint64_t tailLines = 0;
        if (!ReadCount(text, at, " lines) --\n", tailLines))
            return npos;
        previewSize += at - tail;
        if (!SkipPreviewLines(text, at, tailLines, previewSize))
            return npos;
    }
    return At(text, at, "\n\n") ? at + 2 : npos;
}

// Lines of tool hints up to the first blank line.
size_t HintsEnd(const std::string& text, size_t pos) {
    const size_t blank = text.find("\n\n", pos - 1);
    return blank == npos ? npos : blank + 2;
}

// The end of the block at pos that names one of names (which loses that name); npos when
// no block starts there.
size_t BlockEnd(const std::string& text, size_t pos, std::vector<std::string>& names) {
    for (const BlockHeader& header : kHeaders) {
        if (!At(text, pos, header.prefix))
            continue;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string line = header.prefix + names[i] + "]\n";
            if (!At(text, pos, line))
                continue;
            const size_t body = pos + line.size();
            const size_t end = header.form == BlockForm::Fenced ? FencedEnd(text, body)
                               : header.form == BlockForm::Card ? CardEnd(text, body)
                                                                : HintsEnd(text, body);
            if (end == npos)
                continue;
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
            return end;
        }
    }
    return npos;
}

std::vector<std::string> BlockNames(const ChatMessage& message) {
    std::vector<std::string> names;
    try {
        if (message.isNull() || !message->has("attachments") || message->isNull("attachments") ||
            !message->isArray("attachments"))
            return names;
        const Poco::JSON::Array::Ptr attachments = message->getArray("attachments");
        for (size_t i = 0; attachments && i < attachments->size(); ++i) {
            const Poco::JSON::Object::Ptr entry = attachments->getObject(static_cast<unsigned>(i));
            if (entry.isNull() || cw_json::MemberText(entry, "kind") == "image")
                continue;
            std::string name = cw_json::MemberText(entry, "filename");
            if (!name.empty())
                names.push_back(std::move(name));
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

} // namespace

bool StartsWithAttachmentBlock(const std::string& text) {
    for (const BlockHeader& header : kHeaders)
        if (At(text, 0, header.prefix))
            return true;
    return false;
}

std::string StripAttachmentBlocks(const std::string& text, const ChatMessage& message) {
    return StripAttachmentBlocks(text, BlockNames(message));
}

std::string StripAttachmentBlocks(const std::string& text, std::vector<std::string> names) {
    // Each name can cost a search of the text; a message the composer sent names ten at most,
    // and a longer list comes from an edited file.
    if (names.size() > kMaxBlockNames)
        names.resize(kMaxBlockNames);
    size_t pos = 0;
    while (!names.empty()) {
        const size_t end = BlockEnd(text, pos, names);
        if (end == npos)
            break;
        pos = end;
    }
    return pos == 0 ? text : text.substr(pos);
}
