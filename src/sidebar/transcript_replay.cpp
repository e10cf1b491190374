/*
 * Converts stored chat messages into the items that show a conversation again, and makes the
 * window title for it. BuildReplayItems walks a range of messages in order and passes each on by
 * its role; a message gives no item, one, or two when a reply has images. Tool results arrive
 * under the user role, so ReplayUser first tries ParseToolResultText and makes a bubble only when
 * that fails. Image names go through ResolveInsideFolder, and those that come back empty are left
 * out. Exceptions from a malformed message are caught per message, so the rest of the conversation
 * still appears.
 */
#include "sidebar/transcript_replay.h"

#include <algorithm>

#include "app/json_helpers.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/attachment_blocks.h"
#include "conversation/chat_history.h"
#include "conversation/request_messages.h"
#include "conversation/tool_result_text.h"
#include "mainwindow/send_road_logic.h"
#include "app/local_models.h"
#include "tools/tool_registry.h"

#include <Poco/JSON/Parser.h>

#include <exception>
#include <filesystem>

namespace {

const char kWhite[] = " \t\n\v\f\r";

// Text that is all white space must return early, since substr would throw with npos as its start.
std::string TrimAscii(const std::string& text) {
    const size_t first = text.find_first_not_of(kWhite);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

size_t LeadingBackticks(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '`')
        ++n;
    return n;
}

// Appends body lines after lines[i] up to the closing fence; returns the index after it.
size_t ReadFencedBody(const std::vector<std::string>& lines, size_t i, const std::string& fence,
                      std::string& out) {
    // The closing fence must equal the opening run of backticks exactly, so a body opened with
    // four backticks can contain a line of three. Without a closing fence the body runs to the
    // last line, and the returned index then ends the caller's loop. Every body line gets a line
    // feed, the last one too.
    for (; i < lines.size(); ++i) {
        if (lines[i] == fence)
            return i + 1;
        out += lines[i];
        out += "\n";
    }
    return i;
}

} // namespace

bool IsGoalContinuationText(const std::string& text) {
    return text.starts_with("Goal continuation instruction:");
}

// Cards show the title and icon the registry gives the tool, as the live card did.
std::string ToolDisplayName(const std::string& toolName) {
    if (const ToolSpec* spec = GetToolRegistry().FindTool(toolName); spec && !spec->title.empty())
        return spec->title;
    if (toolName.empty())
        return "Tool";
    std::string name = toolName;
    // Only an ASCII first letter is raised, so "grep" becomes "Grep" and a name that starts with a
    // multi-byte character stays intact.
    if (name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string ToolIconForName(const std::string& toolName) {
    if (const ToolSpec* spec = GetToolRegistry().FindTool(toolName); spec && !spec->icon.empty())
        return spec->icon;
    return "\xF0\x9F\x9B\xA0";
}

std::vector<std::string> ParseStatusChips(const std::string& line) {
    if (!line.starts_with("[status:"))
        return {};
    // 8 is the length of "[status:". The last bracket ends the list, so chips may contain brackets
    // themselves; a line without one is used to its end.
    std::string body = line.substr(8);
    const size_t close = body.rfind(']');
    if (close != std::string::npos)
        body.resize(close);
    return SplitStatusChips(body);
}

bool ParseArtifactCard(const std::string& line, PresentedFile& file) {
    // The parser throws on text that is not JSON, and convert throws on a value of the wrong type,
    // so one bad field rejects the whole card. The result is built in a local and moved out last,
    // which leaves file untouched on false.
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var parsed = parser.parse(line);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        PresentedFile out;
        if (object->has("display_name"))
            out.name = object->get("display_name").convert<std::string>();
        if (object->has("language"))
            out.language = object->get("language").convert<std::string>();
        if (object->has("disk_path"))
            out.path = object->get("disk_path").convert<std::string>();
        if (object->has("size_bytes"))
            out.sizeBytes = object->get("size_bytes").convert<uint64_t>();
        if (object->has("line_count"))
            out.lineCount = object->get("line_count").convert<int32_t>();
        // The path is the only field a card must have. A missing name is taken from what follows
        // the last slash of either kind: "out\a.txt" gives "a.txt".
        if (out.path.empty())
            return false;
        if (out.name.empty()) {
            const size_t slash = out.path.find_last_of("\\/");
            out.name = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
        }
        file = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseToolResultText(const std::string& text, ToolBlock& block) {
    // The prefix is tested before the split because ReplayUser tries this on ordinary user texts
    // too, which then need not be cut into lines. As in ParseArtifactCard, block is assigned only
    // on success.
    if (!text.starts_with("[tool: "))
        return false;
    const std::vector<std::string> lines = SplitLfLines(text);
    if (lines.size() < 2)
        return false;
    const std::string& header = lines[0];
    // The prefix has 7 characters and the closing bracket is one more, hence the 8 below: "[tool:
    // grep]" has 12 characters, and 4 of them from index 7 are "grep". "[tool: ]" passes with an
    // empty name, which is shown as "Tool".
    if (!header.starts_with("[tool: ") || header.size() < 8 || header.back() != ']')
        return false;
    const std::string name = header.substr(7, header.size() - 8);

    ToolBlock out;
    out.icon = ToolIconForName(name);
    out.title = ToolDisplayName(name);
    out.commandEcho = lines[1].starts_with("> ") ? lines[1].substr(2) : lines[1];
    // Once set, lines are tried as artifact cards until a status line clears it. That branch
    // stands before the error and fence branches, so their markers are not looked for inside the
    // section; lines that are not cards are dropped.
    bool artifacts = false;
    for (size_t i = 2; i < lines.size();) {
        const std::string& line = lines[i];
        if (line.starts_with("[status:")) {
            out.chips = ParseStatusChips(line);
            artifacts = false;
            ++i;
        } else if (line == "[artifacts]") {
            artifacts = true;
            ++i;
        } else if (artifacts) {
            const std::string trimmed = TrimAscii(line);
            PresentedFile file;
            if (!trimmed.empty() && ParseArtifactCard(trimmed, file))
                out.presentedFiles.push_back(std::move(file));
            ++i;
        } else if (line == "[error]") {
            // The fence is expected on the very next line. If the marker is the last line, parsing
            // ends; if no fence follows, both lines are skipped and the error stays as it was.
            if (i + 1 >= lines.size())
                break;
            const std::string& fenceLine = lines[i + 1];
            const size_t ticks = LeadingBackticks(fenceLine);
            if (ticks >= 3)
                i = ReadFencedBody(lines, i + 2, fenceLine.substr(0, ticks), out.error);
            else
                i += 2;
        } else if (LeadingBackticks(line) >= 3) {
            const size_t ticks = LeadingBackticks(line);
            // The first fence that names a language sets it: "```cpp" gives "cpp". The bodies of
            // later fences are appended to the same output.
            if (out.outputLanguage.empty())
                out.outputLanguage = TrimAscii(line.substr(ticks));
            i = ReadFencedBody(lines, i + 1, line.substr(0, ticks), out.output);
        } else {
            ++i;
        }
    }
    block = std::move(out);
    return true;
}

namespace {

// A missing or null member reads as empty. Other types are converted, and a failed conversion
// throws up to BuildReplayItems, which then drops the message.
std::string MemberString(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (!object->has(key) || object->isNull(key))
        return "";
    return object->get(key).convert<std::string>();
}

std::string UserAttachmentImage(const std::string& storage, const ReplayContext& context) {
    // The chat's own folder takes precedence; the folder of all conversations is tried only when
    // the name does not resolve there. Empty means neither gave a file.
    std::string file = ResolveInsideFolder(context.chatFolder, storage);
    if (file.empty())
        file = ResolveInsideFolder(context.conversationsFolder, storage);
    return file;
}

void ReplayUser(const ChatMessage& message, const std::string& content, const ReplayContext& context,
                std::vector<ReplayItem>& items) {
    ReplayItem tool;
    if (ParseToolResultText(content, tool.tool)) {
        tool.kind = ReplayItem::Kind::ToolCard;
        items.push_back(std::move(tool));
        return;
    }
    ReplayItem item;
    item.kind = ReplayItem::Kind::User;
    item.target = MessageTarget(message);
    std::string text = content;
    // Everything up to the first blank line is context and not the user's words: "[Session
    // context: x]\n\nHi" leaves "Hi". Without a blank line nothing is left.
    if (text.starts_with("[Session context:")) {
        const size_t blank = text.find("\n\n");
        text = blank == std::string::npos ? std::string() : text.substr(blank + 2);
    }
    const bool hasAttachments = message->has("attachments") && !message->isNull("attachments");
    // Empty text is given up here only without attachments, as the names of attachments alone can
    // still fill a bubble.
    if (!hasAttachments && text.empty())
        return;
    // The bubble the send road showed: the user's words after the names of every
    // attachment; the blocks written for the model stay out of it.
    text = StripAttachmentBlocks(text, message);
    // Attachments that are not an array give a null pointer, which the loop condition tests, so
    // the message is then replayed with its text alone.
    Poco::JSON::Array::Ptr attachments =
        hasAttachments && message->isArray("attachments") ? message->getArray("attachments") : nullptr;
    std::vector<std::string> names;
    for (size_t i = 0; attachments && i < attachments->size(); ++i) {
        // getObject returns null for an element that is not an object; such an element adds
        // neither a name nor an image.
        Poco::JSON::Object::Ptr a = attachments->getObject(static_cast<unsigned>(i));
        if (!a)
            continue;
        const std::string kind = MemberString(a, "kind");
        const bool image = kind == "image";
        const std::string filename = MemberString(a, "filename");
        names.push_back(!filename.empty() ? filename
                        : image           ? "image"
                        : kind == "text_file" ? "text file"
                                              : "file");
        // Only images carry a file into the bubble; other kinds add just their name. An image that
        // cannot be resolved still keeps its name.
        const std::string storage = image ? MemberString(a, "storage_path") : std::string();
        if (!storage.empty()) {
            const std::string file = UserAttachmentImage(storage, context);
            if (!file.empty())
                item.images.push_back(file);
        }
    }
    text = BuildUserBubbleText(text, names);
    // Stripping the blocks can empty a text that passed the first check, so it is tested again; an
    // image is enough to keep the bubble.
    if (text.empty() && item.images.empty())
        return;
    item.text = std::move(text);
    items.push_back(std::move(item));
}

void ReplayAssistant(const ChatMessage& message, std::string content, const ReplayContext& context,
                     std::vector<ReplayItem>& items) {
    std::string model = MessageModel(message);
    // The model recorded in the message wins, then the conversation's saved one, and last the
    // current setting, so old replies keep the label of the model that wrote them.
    if (model.empty())
        model = context.savedModelText.empty() ? context.modelSetting : context.savedModelText;
    ReplayItem reply;
    reply.kind = ReplayItem::Kind::Assistant;
    reply.label = ModelDisplayName(model);
    reply.text = std::move(content);
    // The reply goes in before its images so that they follow it, even when its text is empty. It
    // also stays in the list if reading the images throws.
    items.push_back(std::move(reply));
    if (!message->has("images") || message->isNull("images"))
        return;
    Poco::JSON::Array::Ptr images = message->getArray("images");
    if (!images)
        return;
    ReplayItem shown;
    shown.kind = ReplayItem::Kind::Images;
    for (size_t i = 0; i < images->size(); ++i) {
        // The inner try keeps one bad element from costing the others: an exception that left the
        // loop would lose the whole image group, which is added only after it.
        try {
            const std::string name = images->get(static_cast<unsigned>(i)).convert<std::string>();
            if (name.empty())
                continue;
            // Unlike a user's attachments, these names are looked up in the chat folder only.
            const std::string file = ResolveInsideFolder(context.chatFolder, name);
            if (!file.empty())
                shown.images.push_back(file);
        } catch (...) {
            // an element that is not text is skipped
        }
    }
    if (!shown.images.empty())
        items.push_back(std::move(shown));
}

// The content as text, copied once: get() would copy a long reply's Var before converting it.
std::string ContentText(const Poco::JSON::Object& message) {
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first != "content") continue;
        if (it->second.type() == typeid(std::string)) return it->second.extract<std::string>();
        return it->second.convert<std::string>();
    }
    return std::string();
}

} // namespace

std::vector<ReplayItem> BuildReplayItems(const ChatHistory& history, const ReplayContext& context) {
    return BuildReplayItems(history, context, 0, history.m_messages.size());
}

std::vector<ReplayItem> BuildReplayItems(const ChatHistory& history, const ReplayContext& context, size_t first,
                                         size_t end) {
    std::vector<ReplayItem> items;
    // The range is half open, and an end past the history is cut to its size; if first is not
    // below end, the result is empty.
    end = std::min(end, history.m_messages.size());
    for (size_t index = first; index < end; ++index) {
        const ChatMessage& message = history.m_messages[index];
        if (message.isNull())
            continue;
        try {
            if (!message->has("role") || message->isNull("role") || !message->has("content") ||
                message->isNull("content")) {
                LogWarning(context.logger,
                           "Skipping malformed conversation message during replay: missing role/content");
                continue;
            }
            const std::string role = message->get("role").convert<std::string>();
            std::string content = ContentText(*message);
            // A reply may consist of images alone, so empty content is let through for the
            // assistant role when that member exists.
            if (content.empty() && !(role == "assistant" && message->has("images")))
                continue;
            if (role == "user") {
                ReplayUser(message, content, context, items);
            } else if (role == "assistant") {
                ReplayAssistant(message, std::move(content), context, items);
            } else if (role == "system") {
                // Goal continuation instructions are left out without a warning, since they are
                // expected in the history, unlike the malformed messages logged elsewhere in this
                // loop.
                if (IsGoalContinuationText(content))
                    continue;
                ReplayItem item;
                item.kind = ReplayItem::Kind::System;
                item.text = content;
                items.push_back(std::move(item));
            } else {
                LogWarning(context.logger,
                           "Skipping conversation message with unknown role during replay: " + role);
            }
        } catch (const std::exception& e) {
            LogWarning(context.logger,
                       std::string("Skipping malformed conversation message during replay: ") + e.what());
        } catch (...) {
            LogWarning(context.logger,
                       "Skipping malformed conversation message during replay: unknown error");
        }
    }
    return items;
}

std::string CutTitleText(const std::string& text, size_t limitBytes, size_t keepBytes) {
    if (text.size() <= limitBytes)
        return text;
    // The sizes are bytes, not characters, so 21 two-byte letters already exceed a limit of 40.
    // Both callers keep three bytes less than the limit to leave room for the dots: 37 + 3 = 40
    // and 25 + 3 = 28.
    return text.substr(0, Utf8CutPoint(text, keepBytes)) + "...";
}

std::string ConversationWindowTitle(const ChatHistory& history) {
    std::string title = "Coralwing";
    // Without messages the title stays the bare program name, even if the history has a title set.
    // DeriveTitle is asked only when no title is stored, and the placeholder for untitled
    // conversations counts as no title.
    if (!history.m_messages.empty()) {
        std::string t = history.m_title;
        if (t.empty())
            t = history.DeriveTitle();
        if (!t.empty() && t != "Untitled conversation")
            title = CutTitleText(t, 40, 37) + " - Coralwing";
    }
    // The project prefix needs both an id and a root folder. It is put on last, so an empty
    // conversation in a project gets it too, and the project name is cut separately from the
    // title.
    if (!history.m_projectId.empty() && !history.m_projectRoot.empty())
        title = "[" + CutTitleText(history.m_projectName, 28, 25) + "] " + title;
    return title;
}
