/*
 * Builds the texts and makes the small decisions around a chat request: what the user turn and
 * system prompt say, which tool protocol applies, how a reply is measured and a failure explained,
 * and whether a queued message or a prewarm may go ahead. The functions work from their arguments
 * and keep no state between calls, so the caller decides when each is asked. A few build on one
 * another: the log lines share the protocol phrase, the token estimate strips think spans first,
 * and the queue decision rests on the path comparison. Saving images is the one step that touches
 * the disk, and it hands failed writes back as notices.
 */
#include "mainwindow/send_road_logic.h"

#include "agent/agent_text.h"
#include "app/atomic_file.h"
#include "app/chat_target.h"
#include "app/text_utils.h"
#include "tools/tool_invocation.h"
#include "transport/chat_events.h"

#include <wx/datetime.h>

#include <Poco/Base64Decoder.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

std::string FormatSessionContextTime(const wxDateTime& now) {
    // Checked before Format, which expects a valid date; the fallback text keeps the sentence in
    // BuildSessionContextPrefix readable.
    if (!now.IsValid())
        return "(unavailable)";
    const std::string text = WxStringToUtf8(now.Format("%A, %B %d, %Y, %I:%M %p"));
    return text.empty() ? "(unavailable)" : text;
}

// The opening words must stay in step with kPlainChatSystemNotice, which tells the model to look
// for a "[Session context: ...]" line. The result ends at the bracket, so whoever joins it to the
// message has to add the line break or space.
std::string BuildSessionContextPrefix(const std::string& timeText, bool attachedOnly) {
    std::string prefix = "[Session context: current local date/time is " + timeText +
                         ". Dates are m/d/yyyy. Trust this over any internal assumption about today's date.";
    if (attachedOnly)
        prefix +=
            " The user sent the attached file(s) without typing a message; respond to them in the context "
            "of this conversation.";
    prefix += "]";
    return prefix;
}

std::string BuildUserBubbleText(const std::string& text, const std::vector<std::string>& attachmentNames) {
    if (attachmentNames.empty())
        return text;
    std::string names;
    for (const std::string& name : attachmentNames) {
        if (!names.empty())
            names += ", ";
        names += name;
    }
    // Names "a.png" and "b.txt" with the text "hi" give "[a.png, b.txt] hi"; without text there is
    // no trailing blank after the bracket.
    return text.empty() ? "[" + names + "]" : "[" + names + "] " + text;
}

const char kPlainChatSystemNotice[] =
    "The latest user message begins with a [Session context: ...] line containing the current local date and "
    "time. Treat that as the present moment; never assume today's date from memory.\n"
    "To connect an AI provider, the user opens Settings > Connections. API keys belong only in that dialog, "
    "never "
    "chat.\n"
    "Coralwing has persistent in-app reminders. In normal (non-agent) mode you cannot invoke the reminder "
    "tool "
    "yourself; if the user asks to set one, tell them to enable Agent mode, or they can use /reminder_create "
    "directly.\n\n";

// The blocks are joined without separators. The notice ends in a blank line, so projectBlock
// starts a new paragraph, but a gap between projectBlock and skillDesignBlock has to come from the
// blocks themselves.
std::string BuildChatSystemPrompt(const std::string& projectBlock, const std::string& skillDesignBlock) {
    return std::string(kPlainChatSystemNotice) + projectBlock + skillDesignBlock;
}

int EffectiveToolProtocolFor(const std::string& modelId, const ChatTarget& remoteTarget, int windowProtocol) {
    // Only ids that begin with "remote:" consult remoteTarget; for a local id its contents, even
    // an error, have no influence.
    if (modelId.rfind("remote:", 0) == 0) {
        // An unresolved remote target still gets a definite protocol, so callers see
        // kToolProtocolUndecided only when the window's own local protocol is undecided.
        if (!remoteTarget.error.empty() || remoteTarget.protocol == kToolProtocolUndecided)
            return kToolProtocolNative;
        return remoteTarget.protocol;
    }
    return windowProtocol;
}

std::string RequestProtocolPhrase(int toolProtocol) {
    if (toolProtocol == kToolProtocolNative)
        return "native protocol";
    if (toolProtocol == kToolProtocolXml)
        return "xml protocol";
    return "protocol unknown";
}

std::string ToolProtocolName(int toolProtocol) {
    if (toolProtocol == kToolProtocolXml)
        return "xml";
    if (toolProtocol == kToolProtocolNative)
        return "native";
    return "unknown";
}

std::string RequestShapeLogLine(int toolProtocol, const std::string& body, size_t messagesBefore) {
    // The search includes both quotes and the colon. Message text that mentions "tools": has its
    // quotes escaped inside a JSON body, so it does not count as a tools field.
    const bool tools = body.find("\"tools\":") != std::string::npos;
    return "Request shape (" + RequestProtocolPhrase(toolProtocol) + "): tools=" + (tools ? "yes" : "no") +
           ", messages=" + std::to_string(messagesBefore) + ", body=" + std::to_string(body.size()) +
           " bytes";
}

std::string OutboundProjectionLogLine(const std::string& requestPath, int toolProtocol,
                                      const std::string& body) {
    std::string line = "Outbound chat projection (target " + requestPath + "; " +
                       RequestProtocolPhrase(toolProtocol) + "): ";
    // The limit counts bytes: a body of exactly 2000 is logged whole, one of 2001 loses its last
    // byte and gains the marker.
    if (body.size() > 2000) {
        line.append(body, 0, 2000);
        line.append("...(truncated)");
    } else {
        line.append(body);
    }
    return line;
}

// Copies the stretches between spans and resumes after each closing tag; 7 and 8 are the lengths
// of the two tags. "a<think>b</think>c" becomes "ac". Spans do not nest: the first closing tag
// ends the span, and a closing tag without an opening one stays in the text.
std::string StripThinkSpans(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("<think>", pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        const size_t close = text.find("</think>", open + 7);
        if (close == std::string::npos)
            break;
        pos = close + 8;
    }
    return out;
}

int64_t AnswerTokensForReply(const std::string& answer, const std::string& toolCallsJson,
                             int completionTokens, int reasoningTokens) {
    const int64_t c = completionTokens;
    if (c <= 0)
        return 0;
    // A count reported by the server wins over the estimate: 100 completion tokens with 30 for
    // reasoning leave 70. If reasoning reaches or exceeds the total the answer is 0, never
    // negative. A reasoning count of 0 or less falls through to the text-based estimate.
    if (reasoningTokens >= 1)
        return reasoningTokens >= c ? 0 : c - reasoningTokens;
    const uint64_t j = toolCallsJson.size();
    const uint64_t t = answer.size() + j;
    const uint64_t v = StripThinkSpans(answer).size() + j;
    // Scales by bytes and rounds to nearest. With "<think>abc</think>hello", no tool calls and 46
    // tokens, t is 23 and v is 5, so 5 * 46 / 23 gives 10. The test on t rules out division by
    // zero, and text without think spans keeps the full count.
    if (t > 0 && v < t)
        return static_cast<int64_t>(std::floor(static_cast<double>(v) * c / t + 0.5));
    return c;
}

bool TurnStatsMeasured(const ChatTurnStats& stats) {
    return stats.totalMs >= 0 || stats.promptTokens >= 0 || stats.hasServerTimings;
}

void PushTurnStatsRow(std::vector<ChatTurnStats>& rows, const ChatTurnStats& stats) {
    // Makes room before the push, so the list never ends above the limit. With 1000 rows one is
    // erased; a list that arrives with 1003 loses four, and the push brings it back to 1000.
    if (rows.size() >= kMaxTurnStatsRows)
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - kMaxTurnStatsRows + 1));
    rows.push_back(stats);
}

RequestFailureText ChooseRequestFailureText(const std::string& error, const std::string& modelDisplayName,
                                            bool localServer) {
    auto has = [&](const char* word) { return error.find(word) != std::string::npos; };
    RequestFailureText out;
    // The tests are case-sensitive and their order matters: an error that mentions both "Net
    // Exception" and "Timeout" is reported as a connection failure, and this is the only branch
    // that sets connectionFailure.
    if (has("Connection refused") || has("Network Error") || has("No connection") ||
        has("Connection reset") || has("Net Exception")) {
        out.text = "Connection to the model endpoint failed (" + FirstLineClipped(error, 160) + ").";
        if (localServer)
            out.text += "\nIf this is the local llama-server, it may still be loading the model — try again "
                        "in a moment.";
        out.connectionFailure = true;
    } else if (has("Timeout") || has("timeout")) {
        out.text = "Request timed out (" + FirstLineClipped(error, 160) + ").";
        if (localServer)
            out.text += " A local model may still be loading — try again in a moment.";
    } else if (has("model") && has("not found")) {
        out.text =
            "Model \"" + modelDisplayName + "\" was not found. Open Settings to pick an available model.";
    } else {
        out.text = "Error: " + error;
    }
    return out;
}

// Whole seconds come from integer division, so a delay of 1500 ms reads "1 s" and anything under
// 1000 ms reads "0 s".
std::string RetryNoticeText(const std::string& error, int attempt, int delayMs) {
    return "Model request failed (" + FirstLineClipped(error, 160) + "). Retrying in " +
           std::to_string(delayMs / 1000) + " s (attempt " + std::to_string(attempt) +
           " of 2). Press Stop to cancel.";
}

const char kRepetitionStopAgentText[] = "Stopped this reply: the model kept repeating the same text. The "
                                        "agent turn was ended and no tool call from "
                                        "this reply was run. Send your message again or rephrase it; if it "
                                        "keeps happening with this model, try /think "
                                        "off.";
const char kRepetitionStopPlainText[] = "Stopped this reply: the model kept repeating the same text. Send "
                                        "your message again or rephrase it; if it "
                                        "keeps happening with this model, try /think off.";

// Expects the header without its "data:" part, as SaveGeneratedImageFiles cuts it.
// "image/jpeg;base64" gives "jpg" and "image/bmp" gives "bmp", while "image/svg+xml" falls back to
// "png" because of the plus sign.
std::string GeneratedImageExtension(const std::string& header) {
    if (header.rfind("image/", 0) != 0)
        return "png";
    const std::string rest = header.substr(6);
    const std::string subtype = rest.substr(0, rest.find(';'));
    if (subtype == "jpeg" || subtype == "jpg")
        return "jpg";
    if (subtype == "webp" || subtype == "gif" || subtype == "png")
        return subtype;
    if (subtype.empty() || subtype.size() > 8)
        return "png";
    // The result becomes part of a file name, so only ASCII letters and digits pass; a slash or
    // dot from the header must not reach the path.
    for (char ch : subtype) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum)
            return "png";
    }
    return subtype;
}

namespace {

// An empty string stands for "nothing decoded", which is what SaveGeneratedImageFiles tests before
// it writes.
std::string DecodeBase64(const std::string& text) {
    try {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream out;
        out << decoder.rdbuf();
        return out.str();
    } catch (...) {
        return {};
    }
}

} // namespace

GeneratedImagesSaved SaveGeneratedImageFiles(const std::string& dir, const std::string& stamp,
                                             const std::vector<std::string>& images) {
    GeneratedImagesSaved saved;
    // The error_code overloads do not throw on a file system error, so remote URLs in the list
    // still get their notices when the folder cannot be made.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        fs::create_directories(dir, ec);
    int n = 0;
    for (const std::string& entry : images) {
        // Counts every entry, including those that write no file, so numbering follows the
        // position in the list: a remote URL followed by a data URL makes the first file try
        // number 2.
        ++n;
        if (entry.rfind("data:", 0) != 0) {
            saved.notices.push_back("generated image (remote URL): " + entry);
            continue;
        }
        const size_t comma = entry.find(',');
        if (comma == std::string::npos)
            continue;
        // From "data:image/png;base64,AAAA" this takes "image/png;base64"; the comma ends the
        // header and the payload starts right after it. Entries without a comma or without
        // "base64" in the header are passed over with no notice.
        const std::string header = entry.substr(5, comma - 5);
        if (header.size() <= 5 || header.find("base64") == std::string::npos)
            continue;
        const std::string ext = GeneratedImageExtension(header);
        const std::string bytes = DecodeBase64(entry.substr(comma + 1));
        if (bytes.empty()) {
            saved.notices.push_back("generated image could not be decoded; skipped.");
            continue;
        }
        // Each image is written whole under a temporary name and moved to a free name, never
        // over a file or link that holds it (a crash leaves no half image either).
        std::string name;
        std::string full;
        // Starting at EEXIST lets the code after the loop tell the two failures apart: still
        // EEXIST means that all 1000 candidates were taken, any other value means that a write
        // failed. Only a taken name is worth another try, so other errors end the loop at once.
        int error = EEXIST;
        for (int i = 0; i < 1000 && name.empty(); ++i) {
            const std::string candidate = "generated_" + stamp + "_" + std::to_string(n + i) + "." + ext;
            full = dir + "/" + candidate;
            if (CommitNewFileAtomically(full, bytes, &error)) name = candidate;
            else if (error != EEXIST) break;
        }
        if (name.empty() && error == EEXIST) {
            saved.notices.push_back("generated image skipped: no free filename in " + dir);
            continue;
        }
        if (name.empty()) {
            saved.notices.push_back("generated image could not be written: " + full);
            continue;
        }
        // Both lists grow together, so the same index names the same image in each. The relative
        // path uses a fixed prefix and is not derived from dir.
        saved.fullPaths.push_back(full);
        saved.relativePaths.push_back("artifacts/" + name);
    }
    return saved;
}

bool QueuedModelMatches(const std::string& queuedModelPath, const std::string& servedModelPath) {
    if (queuedModelPath.empty() || servedModelPath.empty())
        return false;
    const std::string key = NormalizePathKey(queuedModelPath);
    // The empty check keeps two different paths that both normalize to nothing from counting as
    // the same model.
    return !key.empty() && key == NormalizePathKey(servedModelPath);
}

QueuedReadyAction DecideQueuedOnServerReady(bool queued, const std::string& queuedModelPath,
                                            const std::string& servedModelPath, int toolProtocol,
                                            bool needsProtocol) {
    if (!queued)
        return QueuedReadyAction::None;
    // The model is compared before the protocol is looked at, so a known protocol can't send the
    // message to a model it was not queued for.
    if (!QueuedModelMatches(queuedModelPath, servedModelPath))
        return QueuedReadyAction::WrongModel;
    if (toolProtocol != kToolProtocolUndecided)
        return QueuedReadyAction::SendNow;
    return needsProtocol ? QueuedReadyAction::AwaitProtocol : QueuedReadyAction::SendBeforeProbe;
}

// Minutes do not roll over into hours: 125 seconds read "2:05" and 3725 read "62:05".
std::string LongRunningStopQuestion(int64_t elapsedSeconds) {
    char time[48];
    std::snprintf(time, sizeof time, "%lld:%02lld", static_cast<long long>(elapsedSeconds / 60),
                  static_cast<long long>(elapsedSeconds % 60));
    return std::string("A tool has been running for ") + time +
           ". Stop this tool and cancel the current turn?\n\nOutput already captured is kept. Files already "
           "written "
           "are not undone.\n\nIf this tool finishes while this dialog is open, this confirmation will not "
           "stop the "
           "next step.";
}

const char kWorkingContextHeading[] = "WORKING CONTEXT (this conversation)";

std::string CutStablePrefix(const std::string& systemPrompt, const std::string& heading) {
    // The blank line belongs to the search text, so a mention of the heading inside a paragraph
    // does not cut the prompt. The blank line itself is dropped too.
    const size_t at = systemPrompt.find("\n\n" + heading);
    return at == std::string::npos ? systemPrompt : systemPrompt.substr(0, at);
}

// The numbers are the levels that ThinkCommand assigns; a new level needs an entry in both places,
// or it is named "auto" here.
std::string PrewarmThinkingName(int thinkLevel) {
    switch (thinkLevel) {
    case 1:
        return "on";
    case 2:
        return "off";
    case 3:
        return "low";
    case 4:
        return "medium";
    case 5:
        return "high";
    default:
        return "auto";
    }
}

std::string PrewarmKey(const std::string& modelId, const std::string& protocolName,
                       const std::string& thinkingName, const std::string& stablePrefix,
                       const std::string& toolsJson) {
    uint64_t h = 0x14650fb0739d0383ULL;
    auto feed = [&h](const std::string& text) {
        // Bytes are read as unsigned; a signed char of 0x80 or above would be sign-extended and
        // change the upper bits of the hash.
        for (unsigned char ch : text) {
            h ^= ch;
            h *= 0x100000001b3ULL;
        }
    };
    // Marks where one text ends, so moving a character across a boundary changes the hashed bytes:
    // "ab" then "c" differs from "a" then "bc".
    auto separator = [&h] {
        h ^= 0x1F;
        h *= 0x100000001b3ULL;
    };
    feed(modelId);
    for (const std::string* text : {&protocolName, &thinkingName, &stablePrefix, &toolsJson}) {
        separator();
        feed(*text);
    }
    // Sixteen digits and the terminating null; the zero padding keeps the key's length constant
    // for small hashes.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The order decides which reason is shown when several apply. The protocol test comes last, so a
// model without tools is reported as such and not as one still waiting for detection.
std::string PrewarmRefusal(const PrewarmGate& gate) {
    if (gate.closing)
        return "window closing";
    if (!gate.agentMode)
        return "Agent mode is off";
    if (gate.busy)
        return "this window is busy";
    if (gate.messageCount > 0)
        return "only a new, empty chat is primed (this chat's own KV is saved/restored instead)";
    if (!gate.modelReady)
        return "the model isn't loaded yet";
    if (!gate.targetLocal)
        return "remote models cache prompts on the provider side";
    if (gate.targetToolless)
        return "this model runs without agent tools";
    if (gate.toolProtocol == kToolProtocolUndecided)
        return "tool protocol not detected yet";
    return {};
}
