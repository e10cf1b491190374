/*
 * Edits the block between the --- lines of a contract by byte offsets into a copy of the text.
 * EnsureSkillFrontMatter puts a whole block in front when there is no opening fence, closes one
 * left open, then inserts what is missing; SetFrontMatterName only changes a block that is already
 * closed. Both take their offsets from FindFrontMatter, and an insertion shifts everything behind
 * it, so closingStart must not be used after one, while contentStart stays good.
 */
#include "projects/skill_contract_edit.h"

#include "app/text_utils.h"
#include "tools/skill_contract.h"

namespace {

const char kDefaultDescription[] =
    "Reusable Coralwing Skill. Read this SKILL.md and follow its steps when the user asks to run it.";
const size_t kDescriptionLimit = 400;

bool HasByteOrderMark(const std::string& text) {
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

// One line of [start, end): its text without the LF and without one trailing CR.
std::string LineText(const std::string& text, size_t start, size_t end) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Only the part before the first colon is tested: "name: x" passes, "Step one: go" fails on its
// space, and so does an indented key.
bool IsKeyLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool IsIndentedContinuation(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t') && !TrimWhitespace(line).empty();
}

// Closes a block that opens at p but never closes, where its key lines end.
std::string CloseOpenBlock(std::string text, size_t p) {
    const size_t firstBreak = text.find('\n', p);
    size_t pos = firstBreak == std::string::npos ? text.size() : firstBreak + 1;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = LineText(text, pos, end);
        if (!IsKeyLine(line) && !IsIndentedContinuation(line)) {
            // With an opening fence, "name: a", an empty line and a body, the walk starts at
            // offset 4, passes the name line and stops at 12, so the fence lands before the empty
            // line.
            text.insert(pos, "---\n");
            return text;
        }
        pos = end + 1;
    }
    // Key lines ran to the end of the text; without this line break the fence would be glued to
    // the last one.
    if (text.empty() || text.back() != '\n')
        text += '\n';
    text += "---\n";
    return text;
}

} // namespace

std::string DescriptionFromBody(const std::string& body) {
    // A marked file's title is still a title.
    for (const std::string& line : SplitLfLines(HasByteOrderMark(body) ? body.substr(3) : body)) {
        const std::string trimmed = TrimWhitespace(line);
        // The dash test also skips --- fences, and the star test lines that open with bold text;
        // numbered steps are accepted.
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '-' || trimmed[0] == '*')
            continue;
        std::string description = SqueezeWhitespace(trimmed);
        if (description.size() > kDescriptionLimit)
            description = description.substr(0, Utf8CutPoint(description, kDescriptionLimit)) + "...";
        return description;
    }
    return kDefaultDescription;
}

std::string YamlDoubleQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string EnsureSkillFrontMatter(const std::string& input, const std::string& folderName) {
    const std::string name = folderName.empty() ? "skill" : folderName;
    const size_t p = HasByteOrderMark(input) ? 3 : 0;
    if (!IsFrontMatterFence(input, p))
        return "---\nname: " + name + "\ndescription: " + YamlDoubleQuote(DescriptionFromBody(input)) +
               "\n---\n\n" + input;
    std::string text = input;
    size_t contentStart = 0, closingStart = 0;
    if (!FindFrontMatter(text, contentStart, closingStart)) {
        text = CloseOpenBlock(text, p);
        // Without a block found there is no offset to insert at, so the text goes back without
        // added keys.
        if (!FindFrontMatter(text, contentStart, closingStart))
            return text;
    }
    // Description goes in first: name is then inserted at the same contentStart and ends up above
    // it.
    if (ParseSkillFrontMatter(text, "description", 0).empty()) {
        const size_t closingEnd = text.find('\n', closingStart);
        // A closing fence with no line break after it has no body, so the standard sentence is
        // used.
        const std::string body =
            closingEnd == std::string::npos ? std::string() : text.substr(closingEnd + 1);
        text.insert(contentStart, "description: " + YamlDoubleQuote(DescriptionFromBody(body)) + "\n");
    }
    if (ParseSkillFrontMatter(text, "name", 0).empty())
        text.insert(contentStart, "name: " + name + "\n");
    return text;
}

std::string SetFrontMatterName(const std::string& input, const std::string& name) {
    size_t contentStart = 0, closingStart = 0;
    if (name.empty() || !FindFrontMatter(input, contentStart, closingStart))
        return input;
    std::string text = input;
    size_t pos = contentStart;
    while (pos < closingStart) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos || end > closingStart)
            end = closingStart;
        const std::string line = LineText(text, pos, end);
        const std::string trimmed = TrimWhitespace(line);
        if (ToLowerAscii(trimmed).rfind("name:", 0) == 0) {
            // Quotes are stripped only to compare, so a line already holding the name in quotes
            // stays untouched. The size test keeps a single quote character from counting as a
            // pair.
            std::string value = TrimWhitespace(trimmed.substr(5));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (value == name)
                return text;
            // line.size() leaves out the CR and LF, so the replacement keeps the line's ending.
            text.replace(pos, line.size(), "name: " + name);
            return text;
        }
        pos = end + 1;
    }
    text.insert(contentStart, "name: " + name + "\n");
    return text;
}
