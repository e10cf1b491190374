#include "agent/reply_heuristics.h"

#include "app/text_utils.h"

#include <cstring>

namespace {

constexpr size_t kMaxNarrationBytes = 600;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAllBlank(const std::string& text) {
    for (char c : text)
        if (!IsBlank(c))
            return false;
    return true;
}

// The last clause (or, without splitClauses, the last sentence) of text, lower-cased, with
// closing punctuation and emphasis cut and leading list and quote marks dropped.
std::string LastClauseLowercased(const std::string& text, bool* endsWithColon, bool splitClauses) {
    if (endsWithColon)
        *endsWithColon = false;
    if (IsAllBlank(text))
        return {};
    std::string s = text;
    while (!s.empty() && IsBlank(s.back()))
        s.pop_back();
    while (!s.empty() && (s.back() == '*' || s.back() == '_' || s.back() == '`'))
        s.pop_back();
    if (endsWithColon)
        *endsWithColon = !s.empty() && s.back() == ':';
    while (!s.empty() &&
           (s.back() == '.' || s.back() == '!' || s.back() == ':' || s.back() == '"' || s.back() == '\''))
        s.pop_back();
    size_t start = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const char c = s[i];
        const char next = s[i + 1];
        if (c == '\n') {
            start = i + 1;
        } else if ((c == '.' || c == '!' || c == '?') && (next == ' ' || next == '\t')) {
            start = i + 2;
        } else if (splitClauses) {
            if (c == ';' && (next == ' ' || next == '\t'))
                start = i + 2;
            else if (s.compare(i, 4, " -- ") == 0)
                start = i + 4;
            else if (s.compare(i, 3, " - ") == 0)
                start = i + 3;
            else if (s.compare(i, 3, "\xE2\x80\x94") == 0 || s.compare(i, 3, "\xE2\x80\x93") == 0)
                start = i + 3;
        }
    }
    std::string clause = start < s.size() ? s.substr(start) : std::string();
    const size_t first = clause.find_first_not_of(" \t\r\n*_>-#");
    if (first == std::string::npos)
        return {};
    return ToLowerAscii(clause.substr(first));
}

// Every U+2019 made an ASCII apostrophe, so a curly "I'll now" matches as a straight one.
std::string FoldCurlyApostrophes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x80\x99") == 0) {
            out += '\'';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsProgressNarration(const std::string& line) {
    if (line.starts_with("step ") && line.size() > 5 && line[5] >= '0' && line[5] <= '9')
        return true;
    if (line.starts_with("let me ") && !line.starts_with("let me know"))
        return true;
    static const char* const kOpeners[] = {
        "now ",          "now,",           "next ",
        "next,",         "i'll now",       "i will now",
        "moving on",     "proceeding",     "continuing",
        "let's ",        "retrying",       "trying again",
        "i'll retry",    "i will retry",   "will retry",
        "i'm writing",   "i'm building",   "i'm creating",
        "i'm making",    "i'm generating", "i'm putting together",
        "i'm going to ", "i am writing",   "i am building",
        "i am creating", "i am going to ",
    };
    for (const char* opener : kOpeners)
        if (line.starts_with(opener))
            return true;
    return false;
}

} // namespace

bool HasToolCallInsideReasoning(const std::string& reply) {
    const size_t close = reply.rfind("</think>");
    if (close == std::string::npos)
        return false;
    const size_t open = reply.find("<think>");
    if (open != std::string::npos && open <= close)
        return false;
    const std::string reasoning = reply.substr(0, close);
    if (reasoning.size() <= 10)
        return false;
    const size_t call = reasoning.find("<tool_call>");
    if (call == std::string::npos)
        return false;
    const size_t name = reasoning.find("<name>", call);
    const size_t end = reasoning.find("</tool_call>", call);
    return name != std::string::npos && end != std::string::npos && name < end;
}

std::string cw_reply_heuristics::StripThinkBlocks(const std::string& text) {
    static const std::string kOpen = "<think>";
    static const std::string kClose = "</think>";
    std::string s = text;
    for (;;) {
        const size_t open = s.find(kOpen);
        if (open == std::string::npos)
            break;
        const size_t close = s.find(kClose, open + kOpen.size());
        if (close == std::string::npos) {
            s.erase(open);
            break;
        }
        s.erase(open, close + kClose.size() - open);
    }
    const size_t stray = s.rfind(kClose);
    if (stray != std::string::npos)
        s.erase(0, stray + kClose.size());
    return s;
}

bool IsProgressNarrationReply(const std::string& reply) {
    std::string body = cw_reply_heuristics::StripThinkBlocks(reply);
    if (body.size() > 2)
        body = FoldCurlyApostrophes(body);
    if (IsAllBlank(body))
        return false;
    const size_t first = body.find_first_not_of(" \t\r\n");
    const size_t last = body.find_last_not_of(" \t\r\n");
    if (last - first + 1 > kMaxNarrationBytes)
        return false;
    bool endsWithColon = false;
    const std::string clause = LastClauseLowercased(body, &endsWithColon, true);
    if (clause.empty())
        return false;
    if (endsWithColon && clause.find('?') == std::string::npos)
        return true;
    if (IsProgressNarration(clause))
        return true;
    const std::string sentence = LastClauseLowercased(body, nullptr, false);
    if (sentence == clause)
        return false;
    return IsProgressNarration(sentence);
}
