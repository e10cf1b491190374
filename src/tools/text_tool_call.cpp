#include "tools/text_tool_call.h"

#include "app/ascii_text.h"
#include "app/text_utils.h"
#include "tools/invocation_checks.h"
#include "tools/tool_registry.h"

#include <algorithm>

using namespace ToolCallMarkup;

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsIdent(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool AllIdent(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), IsIdent);
}

bool OnlyBlanks(std::string_view s) { return std::all_of(s.begin(), s.end(), IsBlank); }

size_t SkipBlanks(std::string_view s, size_t p) {
    while (p < s.size() && IsBlank(s[p])) ++p;
    return p;
}

bool At(std::string_view s, size_t p, std::string_view tag) { return s.substr(std::min(p, s.size())).starts_with(tag); }

// The validation step every form ends with: the call counts as found even when the tool is
// unknown or its arguments are refused.
bool FinishCall(ToolInvocation& call, std::string name, std::string_view args) {
    call.name = std::move(name);
    call.args = std::string(args);
    call.error.clear();
    if (!GetToolRegistry().FindTool(call.name)) {
        call.valid = false;
        call.error = "unknown tool: " + QuotedInput(call.name);
        return true;
    }
    std::string error;
    call.valid = ValidateToolInvocation(call.name, call.args, error);
    if (!call.valid) call.error = error;
    return true;
}

bool Reject(ToolInvocation& call, std::string message) {
    call.valid = false;
    call.error = std::move(message);
    return false;
}

std::string MissingNameMessage(std::string_view body) {
    const size_t f = body.find(kFunctionOpen);
    if (f == npos) return "missing <name>...</name> tag. Format must be: " + std::string(kFormatExample);
    std::string_view line = body.substr(f);
    line = line.substr(0, line.find('\n'));
    if (line.size() > 60) {
        size_t cut = 60;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut);
    }
    return "missing <name>...</name> tag: you wrote \"" + std::string(line) +
           "\", but the tool name goes in <name>...</name>, not <function>, and arguments go in "
           "<args>...</args>, not <parameter>. Format must be: " +
           std::string(kFormatExample);
}

std::string MissingArgsMessage() { return "missing </args> tag. Format must be: " + std::string(kFormatExample); }

// "<function" "=" or ">" name then "</name>", "</function>" or ">"; p moves past it.
bool ParseFunctionHeader(std::string_view s, size_t& p, std::string& name) {
    size_t q = SkipBlanks(s, p);
    if (!At(s, q, kFunctionOpen)) return false;
    q += kFunctionOpen.size();
    if (q >= s.size() || (s[q] != '=' && s[q] != '>')) return false;
    q = SkipBlanks(s, q + 1);
    const size_t nameStart = q;
    while (q < s.size() && IsIdent(s[q])) ++q;
    if (q == nameStart) return false;
    name = ToLowerAscii(s.substr(nameStart, q - nameStart));
    q = SkipBlanks(s, q);
    if (At(s, q, kNameClose)) {
        q += kNameClose.size();
    } else if (At(s, q, kFunctionClose)) {
        q += kFunctionClose.size();
    } else if (At(s, q, ">")) {
        q += 1;
    } else {
        return false;
    }
    p = q;
    return true;
}

bool ParseFunctionForm(std::string_view body, ToolInvocation& call) {
    size_t p = 0;
    std::string name;
    if (!ParseFunctionHeader(body, p, name)) return false;
    p = SkipBlanks(body, p);
    std::string_view args;
    if (At(body, p, kArgsOpen)) {
        const size_t close = body.find(kArgsClose, p + kArgsOpen.size());
        if (close == npos) return false;
        args = TrimWhitespaceView(body.substr(p + kArgsOpen.size(), close - p - kArgsOpen.size()));
        p = close + kArgsClose.size();
    } else if (At(body, p, kParameterOpen)) {
        const size_t nameAt = p + kParameterOpen.size();
        if (nameAt >= body.size()) return false;
        const size_t gt = body.find('>', nameAt + 1);
        if (gt == npos) return false;
        const size_t close = body.find(kParameterClose, gt + 1);
        if (close == npos) return false;
        args = TrimWhitespaceView(body.substr(gt + 1, close - gt - 1));
        p = close + kParameterClose.size();
        if (body.find("<parameter", p) != npos) return false;
    }
    p = SkipBlanks(body, p);
    if (At(body, p, kFunctionClose)) p += kFunctionClose.size();
    p = SkipBlanks(body, p);
    if (p != body.size()) return false;
    return FinishCall(call, std::move(name), args);
}

bool ParseTagForm(std::string_view body, ToolInvocation& call) {
    const size_t nameOpen = body.find(kNameOpen);
    if (nameOpen == npos) {
        if (ParseFunctionForm(body, call)) return true;
        return Reject(call, MissingNameMessage(body));
    }
    const size_t nameClose = body.find(kNameClose, nameOpen + kNameOpen.size());
    if (nameClose == npos) return Reject(call, MissingNameMessage(body));
    const size_t argsOpen = body.find(kArgsOpen);
    size_t argsClose = npos;
    if (argsOpen != npos) {
        argsClose = body.find(kArgsClose, argsOpen + kArgsOpen.size());
        if (argsClose == npos) return Reject(call, MissingArgsMessage());
    }
    const size_t nameStart = nameOpen + kNameOpen.size();
    std::string name = ToLowerAscii(TrimWhitespaceView(body.substr(nameStart, nameClose - nameStart)));
    if (name.empty()) return Reject(call, "empty <name>...</name> tag. Tool name is required.");
    std::string_view args;
    if (argsOpen != npos) {
        const size_t argsStart = argsOpen + kArgsOpen.size();
        args = TrimWhitespaceView(body.substr(argsStart, argsClose - argsStart));
    }
    return FinishCall(call, std::move(name), args);
}

// Call form with "<args>" but no "<name>": NAME <args>...</args>. applicable is false when
// the body does not have that shape (the brace form reads it instead).
bool ParseNameAndArgsForm(std::string_view trimmed, ToolInvocation& call, bool& applicable) {
    applicable = false;
    const size_t argsOpen = trimmed.find(kArgsOpen);
    size_t p = 0;
    while (p < trimmed.size() && IsIdent(trimmed[p])) ++p;
    if (p == 0 || argsOpen == npos || p > argsOpen || !OnlyBlanks(trimmed.substr(p, argsOpen - p))) return false;
    applicable = true;
    std::string name = ToLowerAscii(trimmed.substr(0, p));
    const size_t argsStart = argsOpen + kArgsOpen.size();
    const size_t lastClose = trimmed.rfind(kArgsClose);
    if (lastClose == npos || lastClose < argsStart) {
        call.name = std::move(name);
        return Reject(call, MissingArgsMessage());
    }
    return FinishCall(call, std::move(name),
                      TrimWhitespaceView(trimmed.substr(argsStart, lastClose - argsStart)));
}

bool ParseBraceForm(std::string_view body, ToolInvocation& call) {
    size_t p = 0;
    while (p < body.size() && IsTrimChar(body[p])) ++p;
    size_t e = p;
    while (e < body.size() && body[e] != '{' && !IsTrimChar(body[e])) ++e;
    std::string name = ToLowerAscii(TrimWhitespaceView(body.substr(p, e - p)));
    if (name.empty()) {
        return Reject(call, "gemma-native tool call had no name between <|tool_call>call: and the first '{' "
                            "or '<tool_call|>'");
    }
    std::string_view args;
    const size_t brace = body.find('{', e);
    if (brace != npos) {
        const size_t last = body.rfind('}');
        if (last == npos || last < brace) {
            return Reject(call, "gemma-native tool call had '{' with no matching '}' before <tool_call|>");
        }
        args = TrimWhitespaceView(body.substr(brace + 1, last - brace - 1));
        if (args.size() >= 13 && args.starts_with(kArgsOpen) && args.ends_with(kArgsClose)) {
            args = TrimWhitespaceView(
                args.substr(kArgsOpen.size(), args.size() - kArgsOpen.size() - kArgsClose.size()));
        } else if (args.size() >= 5 && ToLowerAscii(args.substr(0, 5)) == "args:") {
            args = TrimWhitespaceView(args.substr(5));
        }
    }
    return FinishCall(call, std::move(name), args);
}

// Blanks and at most maxTags closing tags "</" + [A-Za-z0-9_|]* + ">" (the run and ">" may
// be missing at the very end).
bool OnlyBlanksAndStrayClosers(std::string_view s, int maxTags) {
    int count = 0;
    size_t p = 0;
    while (true) {
        p = SkipBlanks(s, p);
        if (p >= s.size()) return true;
        if (!At(s, p, "</")) return false;
        p += 2;
        while (p < s.size() && (IsIdent(s[p]) || s[p] == '|')) ++p;
        if (++count > maxTags) return false;
        if (p >= s.size()) return true;
        if (s[p] != '>') return false;
        ++p;
    }
}

// Readings of a block without a closer; tail is the text after the opener.
bool ReadUnclosed(size_t openerLength, std::string_view tail, std::string_view raw, ToolInvocation& call) {
    const std::string_view trimmed = TrimWhitespaceView(tail);
    if (openerLength == kOpenCall.size()) {
        // 1. NAME<args>...</args>} or NAME{<args>...</args>}
        if (trimmed.ends_with('}')) {
            const size_t argsOpen = trimmed.find(kArgsOpen);
            const size_t lastClose = trimmed.rfind(kArgsClose);
            if (argsOpen != npos && lastClose != npos && lastClose >= argsOpen + kArgsOpen.size()) {
                const size_t after = lastClose + kArgsClose.size();
                if (after <= trimmed.size() - 1 && OnlyBlanks(trimmed.substr(after, trimmed.size() - 1 - after))) {
                    ToolInvocation attempt;
                    if (ParseCallBody(openerLength, tail, raw, attempt)) {
                        call = std::move(attempt);
                        return true;
                    }
                }
            }
        }
        // 2. NAME <name>|<path>|<args> ... </args>
        {
            size_t p = 0;
            while (p < trimmed.size() && IsIdent(trimmed[p])) ++p;
            if (p > 0) {
                const size_t q = SkipBlanks(trimmed, p);
                if (At(trimmed, q, kNameOpen) || At(trimmed, q, "<path>") || At(trimmed, q, kArgsOpen)) {
                    const size_t tagEnd = q + 6;
                    const size_t lastClose = trimmed.rfind(kArgsClose);
                    if (lastClose != npos && lastClose >= tagEnd &&
                        OnlyBlanks(trimmed.substr(lastClose + kArgsClose.size()))) {
                        call.raw = std::string(raw);
                        return FinishCall(call, ToLowerAscii(trimmed.substr(0, p)),
                                          TrimWhitespaceView(trimmed.substr(tagEnd, lastClose - tagEnd)));
                    }
                }
            }
        }
        // 3. NAME</args> or NAME</args>ARGS</args>
        if (trimmed.size() >= 7) {
            const size_t first = trimmed.find(kArgsClose);
            if (first != npos) {
                const std::string_view name = TrimWhitespaceView(trimmed.substr(0, first));
                if (AllIdent(name)) {
                    const std::string_view after =
                        TrimWhitespaceView(trimmed.substr(first + kArgsClose.size()));
                    if (after.empty() || after.ends_with(kArgsClose)) {
                        call.raw = std::string(raw);
                        const std::string_view args =
                            after.empty()
                                ? std::string_view()
                                : TrimWhitespaceView(after.substr(0, after.size() - kArgsClose.size()));
                        return FinishCall(call, ToLowerAscii(name), args);
                    }
                }
            }
        }
        // 4. NAME on its own line, then ARGS</args>
        const size_t lf = tail.find('\n');
        if (lf != npos) {
            const std::string_view name = TrimWhitespaceView(tail.substr(0, lf));
            const size_t lastClose = tail.rfind(kArgsClose);
            if (AllIdent(name) && lastClose != npos && lastClose > lf &&
                OnlyBlanks(tail.substr(lastClose + kArgsClose.size()))) {
                call.raw = std::string(raw);
                return FinishCall(call, ToLowerAscii(name),
                                  TrimWhitespaceView(tail.substr(lf + 1, lastClose - lf - 1)));
            }
        }
        return false;
    }
    // 5. The tag form followed by at most four stray closing tags.
    const size_t nameOpen = tail.find(kNameOpen);
    if (nameOpen == npos) return false;
    const size_t nameClose = tail.find(kNameClose, nameOpen + kNameOpen.size());
    if (nameClose == npos) return false;
    size_t end = nameClose + kNameClose.size();
    const size_t argsOpen = tail.find(kArgsOpen);
    if (argsOpen != npos) {
        const size_t argsClose = tail.find(kArgsClose, argsOpen + kArgsOpen.size());
        if (argsClose == npos) return false;
        end = std::max(end, argsClose + kArgsClose.size());
    }
    if (!OnlyBlanksAndStrayClosers(tail.substr(end), 4)) return false;
    ToolInvocation attempt;
    attempt.raw = std::string(raw);
    if (!ParseTagForm(tail, attempt)) return false;
    call = std::move(attempt);
    return true;
}

std::string UnclosedMessage(size_t openerLength) {
    if (openerLength == kOpenCall.size()) {
        return "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is a "
               "valid closer." +
               std::string(kFormatHint);
    }
    return "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
           "</args> is not a valid closer." +
           std::string(kFormatHint);
}

} // namespace

size_t FindEarliestToolCallOpener(std::string_view text, size_t from, size_t& openerLength) {
    const size_t tag = text.find(kOpenTag, from);
    const size_t templ = text.find(kOpenTemplate, from);
    if (tag == npos && templ == npos) return npos;
    if (templ == npos || (tag != npos && tag < templ)) {
        openerLength = kOpenTag.size();
        return tag;
    }
    openerLength = At(text, templ, kOpenCall) ? kOpenCall.size() : kOpenTemplate.size();
    return templ;
}

bool FindToolCallCloser(std::string_view text, size_t from, size_t openerLength, size_t& closerPos,
                        std::string_view& closer) {
    if (from > text.size()) return false;
    const size_t close = text.find(kClose, from);
    size_t callClose = npos;
    if (openerLength == kOpenCall.size()) callClose = text.find(kCloseCall, from);
    if (close == npos && callClose == npos) return false;
    if (callClose != npos && (close == npos || callClose < close)) {
        closerPos = callClose;
        closer = kCloseCall;
    } else {
        closerPos = close;
        closer = kClose;
    }
    return true;
}

bool IsPlausibleCallBlock(std::string_view text, size_t start, size_t end, size_t openerLength) {
    if (openerLength == kOpenCall.size()) return true;
    if (start > end || end > text.size()) return false;
    const std::string_view range = text.substr(start, end - start);
    size_t p = 0;
    std::string name;
    if (ParseFunctionHeader(range, p, name)) return true;
    const size_t nameOpen = range.find(kNameOpen);
    if (nameOpen == npos) return false;
    return range.find(kNameClose, nameOpen + kNameOpen.size()) != npos;
}

bool FindToolCallStart(std::string_view text, size_t& start, size_t& openerLength) {
    size_t p = 0;
    // Cached search results, valid while at or after p: each region is scanned a bounded
    // number of times however many reasoning sections the reply has.
    size_t opener = npos, openerLen = 0, think = npos, unthink = npos;
    bool haveOpener = false, haveThink = false, haveUnthink = false;
    while (p <= text.size()) {
        if (!haveOpener || (opener != npos && opener < p)) {
            opener = FindEarliestToolCallOpener(text, p, openerLen);
            haveOpener = true;
        }
        if (!haveThink || (think != npos && think < p)) {
            think = text.find(kThinkOpen, p);
            haveThink = true;
        }
        if (!haveUnthink || (unthink != npos && unthink < p)) {
            unthink = text.find(kThinkClose, p);
            haveUnthink = true;
        }
        const size_t first = std::min({opener, think, unthink});
        if (first == npos) return false;
        if (first == think) {
            const size_t close = text.find(kThinkClose, think + kThinkOpen.size());
            if (close == npos) return false; // an unclosed reasoning section hides the rest
            p = close + kThinkClose.size();
            continue;
        }
        if (first == unthink) {
            p = unthink + kThinkClose.size();
            continue;
        }
        // The opener comes first; unthink (if any) is the first "</think>" after it.
        if (unthink == npos) {
            start = opener;
            openerLength = openerLen;
            return true;
        }
        const size_t t = unthink;
        size_t closerPos = 0;
        std::string_view closer;
        const std::string_view bounded = text.substr(0, std::min(text.size(), t + kClose.size()));
        const bool closed = FindToolCallCloser(bounded, opener + openerLen, openerLen, closerPos, closer) &&
                            closerPos <= t;
        bool take;
        if (closed) {
            const size_t afterCloser = closerPos + closer.size();
            const size_t nextThink = text.substr(0, t).find(kThinkOpen, afterCloser);
            take = nextThink != npos;
        } else {
            take = IsPlausibleCallBlock(text, opener + openerLen, t, openerLen);
        }
        if (take) {
            start = opener;
            openerLength = openerLen;
            return true;
        }
        p = t + kThinkClose.size();
    }
    return false;
}

bool ParseCallBody(size_t openerLength, std::string_view body, std::string_view raw, ToolInvocation& call) {
    call.raw = std::string(raw);
    if (openerLength != kOpenCall.size()) return ParseTagForm(body, call);
    const std::string_view trimmed = TrimWhitespaceView(body);
    if (trimmed.find(kNameOpen) != npos) return ParseTagForm(body, call);
    if (trimmed.find(kArgsOpen) != npos) {
        bool applicable = false;
        const bool read = ParseNameAndArgsForm(trimmed, call, applicable);
        if (applicable) return read;
    }
    return ParseBraceForm(body, call);
}

void RejectPlaceholderArgs(ToolInvocation& call) {
    if (!call.valid) return;
    const std::string_view args = TrimWhitespaceView(call.args);
    if (args == "..." || args == "\xE2\x80\xA6" || args == "ARGS" || args == "<args>") {
        call.valid = false;
        call.error = "the <args> value \"" + std::string(args) +
                     "\" is a placeholder copied from the format example, so nothing was run. Send the real "
                     "arguments: " +
                     std::string(kFormatExample);
    }
}

TextToolCallParse ParseTextToolCall(const std::string& reply) {
    TextToolCallParse result;
    const std::string_view text(reply);
    size_t start = 0, openerLength = 0;
    if (!FindToolCallStart(text, start, openerLength)) {
        result.remainingText = reply;
        return result;
    }
    const std::string_view before = text.substr(0, start);
    auto reject = [&](std::string_view shown, std::string reason) {
        if (reason.empty()) reason = "parse failure";
        result.rejectedBlocks.emplace_back(PreviewForDiagnostic(std::string(shown)), std::move(reason));
    };

    size_t closerPos = 0;
    std::string_view closer;
    if (FindToolCallCloser(text, start + openerLength, openerLength, closerPos, closer)) {
        const size_t end = closerPos + closer.size();
        const std::string_view raw = text.substr(start, end - start);
        result.remainingText = std::string(before) + std::string(text.substr(end));
        if (raw.size() > kMaxBlockBytes) {
            reject(raw, "tool call block exceeded " + std::to_string(kMaxBlockBytes) + " byte limit");
            return result;
        }
        ToolInvocation call;
        const std::string_view body = text.substr(start + openerLength, closerPos - start - openerLength);
        if (ParseCallBody(openerLength, body, raw, call)) {
            RejectPlaceholderArgs(call);
            result.call = std::move(call);
            result.found = true;
        } else {
            reject(raw, call.error);
        }
        return result;
    }

    result.remainingText = std::string(before);
    const std::string_view raw = text.substr(start);
    if (raw.size() > kMaxBlockBytes) {
        reject(raw, "unterminated tool call exceeded " + std::to_string(kMaxBlockBytes) +
                        " bytes before a valid closer was found");
        return result;
    }
    ToolInvocation call;
    if (ReadUnclosed(openerLength, text.substr(start + openerLength), raw, call)) {
        RejectPlaceholderArgs(call);
        result.call = std::move(call);
        result.found = true;
    } else {
        reject(raw, UnclosedMessage(openerLength));
    }
    return result;
}
