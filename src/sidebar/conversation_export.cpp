/*
 * Turns a chat history into Markdown and writes it to a file. BuildExportText is the outer step:
 * it builds the transcript and, on request, appends a metrics section read from the conversation's
 * folder. The transcript grows message by message in one string, with the current speaker and the
 * last printed heading carried along so that consecutive entries of one speaker share a heading. A
 * message that cannot be read is rolled back and leaves no trace in text or headings.
 * WriteExportFile replaces the target only after the complete data is in a temporary file. The
 * last used folder is shared by the whole process under a mutex.
 */
#include "sidebar/conversation_export.h"

#include "app/atomic_file.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "conversation/attachment_blocks.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_block.h"
#include "conversation/tool_result_text.h"
#include "platform/fs.h"
#include "app/local_models.h"
#include "sidebar/export_metrics.h"
#include "sidebar/transcript_replay.h"

#include <Poco/JSON/Array.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace cw_export {

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";   // …
const char kEmDash[] = "\xE2\x80\x94";     // —
const char kMiddleDot[] = "\xC2\xB7";      // ·
const char kRightArrow[] = "\xE2\x86\x92"; // →

// Lines shown of one details block; the rest is only counted.
constexpr size_t kMaxBlockLines = 400;
// A command above this size, or with a line feed, gets its own details block, and its header line
// is cut to kCommandHeaderBytes.
constexpr size_t kLongCommandBytes = 120;
constexpr size_t kCommandHeaderBytes = 100;
constexpr size_t kMaxFileNameBytes = 80;
// 256 MiB; the cast makes the shift happen in 64 bits.
constexpr uint64_t kMaxStatisticsFileBytes = uint64_t(256) << 20;

// The second argument is a set of bytes, not a suffix: trimming "a. ." with ". " leaves "a". Text
// made only of such bytes becomes empty.
void TrimTrailing(std::string& text, const char* bytes) {
    const size_t keep = text.find_last_not_of(bytes);
    text.erase(keep == std::string::npos ? 0 : keep + 1);
}

// A member meant to hold text: absent or null reads as "", a string as itself; any other
// kind of value makes the message unreadable (false).
bool TextMember(const ChatMessage& message, const char* key, std::string& out) {
    out.clear();
    const Poco::Dynamic::Var* value = JsonFind(message, key);
    if (!value || value->isEmpty())
        return true;
    if (!value->isString())
        return false;
    out = value->extract<std::string>();
    return true;
}

// A member meant to hold an array: absent or null gives null; another kind is unreadable.
bool ArrayMember(const ChatMessage& message, const char* key, Poco::JSON::Array::Ptr& out) {
    out = nullptr;
    const Poco::Dynamic::Var* value = JsonFind(message, key);
    if (!value || value->isEmpty())
        return true;
    // Compares the exact stored type, because extracting a different one would throw.
    if (value->type() != typeid(Poco::JSON::Array::Ptr))
        return false;
    out = value->extract<Poco::JSON::Array::Ptr>();
    return true;
}

std::string PrintedToolTitle(const std::string& title) {
    std::string printed = title;
    // Upper-cases the first ASCII letter of each word and leaves the others as they are:
    // "run_python" becomes "Run Python". Words starting with a digit or another byte stay
    // unchanged.
    bool wordStart = true;
    for (char& c : printed) {
        if (c == '_')
            c = ' ';
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        wordStart = false;
    }
    return printed;
}

bool HasChip(const std::vector<std::string>& chips, const char* chip) {
    for (const std::string& c : chips)
        if (c == chip)
            return true;
    return false;
}

// Error text of a run that exited 0 and was not stopped is what the program wrote to stderr.
const char* ErrorBlockTitle(const std::vector<std::string>& chips) {
    // "exit 0" alone is not enough. The chips {"exit 0"} give "Stderr", while {"exit 0", "timed
    // out"} or {"exit 0", "exit 2"} give "Error", since one part of the run then went wrong.
    if (!HasChip(chips, "exit 0"))
        return "Error";
    for (const char* stop : {"blocked", "cancelled", "timed out", "error"})
        if (HasChip(chips, stop))
            return "Error";
    for (const std::string& c : chips)
        if (c.size() > 5 && c.starts_with("exit ") && c != "exit 0")
            return "Error";
    return "Stderr";
}

void AppendToolRun(const ToolBlock& block, const std::string& labelSource, std::string& lastHeading,
                   std::string& out) {
    // A tool run is listed under the speaker of the latest assistant message, so it gets no new
    // heading when it follows that reply.
    AppendSpeakerHeading(labelSource, lastHeading, out);
    const std::string output = StripWorkspaceChanges(block.output);
    const std::string error = StripWorkspaceChanges(block.error);
    const std::string& command = block.commandEcho;
    const bool longCommand = command.size() > kLongCommandBytes || command.find('\n') != std::string::npos;

    out += "> **" + PrintedToolTitle(block.title) + "**";
    if (!command.empty()) {
        // The header shows the first line only. A 130-byte command on one line is cut to at most
        // 100 bytes and an ellipsis; a short command of two lines keeps its whole first line, also
        // with an ellipsis.
        std::string first = command.substr(0, command.find('\n'));
        if (longCommand) {
            first.resize(Utf8CutPoint(first, kCommandHeaderBytes));
            TrimTrailing(first, " ");
            first += std::string(" ") + kEllipsis;
        }
        out += std::string(" ") + kEmDash + " " + WrapInlineCode(first);
    }
    if (!block.chips.empty()) {
        out += std::string(" ") + kMiddleDot + " ";
        for (size_t i = 0; i < block.chips.size(); ++i)
            out += (i ? ", " : "") + block.chips[i];
    }
    out += "\n\n";

    // The header has lost part of a long command, so the full text follows here.
    if (longCommand)
        AppendDetailsBlock(out, "Command", command,
                           ToLowerAscii(block.title) == "powershell" ? "powershell" : "");
    if (!TrimWhitespace(output).empty())
        AppendDetailsBlock(out, "Output", output, block.outputLanguage);
    if (!TrimWhitespace(error).empty())
        AppendDetailsBlock(out, ErrorBlockTitle(block.chips), error, "");

    const size_t files = block.presentedFiles.size();
    // Three files stay a plain list; from four on the list is folded. The blank lines around it
    // let Markdown inside the HTML element be read as a list.
    if (files >= 4)
        out += "<details><summary>Files (" + std::to_string(files) + ")</summary>\n\n";
    for (const PresentedFile& file : block.presentedFiles)
        out += "- " + WrapInlineCode(file.path) + "\n";
    if (files >= 4)
        out += "\n</details>\n\n";
    else if (files > 0)
        out += "\n";
}

// One message written into out; false when the message cannot be read.
bool AppendMessage(const ChatMessage& message, const std::string& model, std::string& labelSource,
                   std::string& lastHeading, std::string& out) {
    std::string role, content;
    // Checked before anything is written or any speaker state changes.
    if (message.isNull() || !TextMember(message, "role", role) || !TextMember(message, "content", content))
        return false;
    if (role == "user") {
        ToolBlock block;
        // Tool results are stored with the role "user", so this test must come first or their raw
        // text would be printed as the user's words.
        if (ParseToolResultText(content, block)) {
            AppendToolRun(block, labelSource, lastHeading, out);
            return true;
        }
        std::string target;
        Poco::JSON::Array::Ptr attachments;
        if (!TextMember(message, "target", target) || !ArrayMember(message, "attachments", attachments))
            return false;
        // The leading context ends at the first blank line: "[Session context: x]\n\nHi" leaves
        // "Hi". Without a blank line the whole text is context and nothing remains.
        if (content.starts_with("[Session context:")) {
            const size_t blank = content.find("\n\n");
            content = blank == std::string::npos ? std::string() : content.substr(blank + 2);
        }
        content = StripAttachmentBlocks(content, message); // what the model read, not the user's words
        std::string list;
        // The condition also covers a message without attachments, whose array pointer is null.
        // Elements that are not objects are skipped.
        for (size_t i = 0; attachments && i < attachments->size(); ++i) {
            Poco::JSON::Object::Ptr attachment = attachments->getObject(static_cast<unsigned>(i));
            if (!attachment)
                continue;
            std::string name = cw_json::MemberText(attachment, "filename");
            if (name.empty())
                name = cw_json::MemberText(attachment, "kind") == "image" ? "image" : "file";
            list += (list.empty() ? "" : ", ") + WrapInlineCode(name);
        }
        content = TrimWhitespace(content);
        // True, not false: the message was read, it just has nothing to print.
        if (content.empty() && list.empty())
            return true;
        // Leaves one line feed, to which the next append adds another, so exactly one blank line
        // precedes the rule. Without that blank line Markdown would take "---" as underlining the
        // text above and turn it into a heading.
        while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)
            out.pop_back();
        out += "\n---\n\n## You";
        if (!target.empty())
            out += std::string(" ") + kRightArrow + " " + ModelDisplayName(target);
        out += "\n\n";
        // Makes the next reply print its speaker's heading again, even when it is the same model
        // as before.
        lastHeading = "You";
        if (!list.empty())
            out += "_Attachments: " + list + "_\n\n";
        if (!content.empty())
            out += content + "\n\n";
    } else if (role == "assistant") {
        std::string replyModel;
        Poco::JSON::Array::Ptr imageList;
        if (!TextMember(message, "model", replyModel) || !ArrayMember(message, "images", imageList))
            return false;
        content = StripThinkBlocks(content);
        // Set before the return for empty replies: a reply that held only thinking prints nothing,
        // yet the tool runs after it belong to its model.
        labelSource = replyModel.empty() ? model : replyModel;
        std::vector<std::string> images;
        for (size_t i = 0; imageList && i < imageList->size(); ++i) {
            const Poco::Dynamic::Var element = imageList->get(static_cast<unsigned>(i));
            if (element.isString())
                images.push_back(element.extract<std::string>());
        }
        if (content.empty() && images.empty())
            return true;
        AppendSpeakerHeading(labelSource, lastHeading, out);
        if (!content.empty())
            out += content + "\n\n";
        for (const std::string& image : images)
            out += "_Generated image: " + WrapInlineCode(image) + "_\n\n";
    } else if (role == "system") {
        content = TrimWhitespace(content);
        // Automatic goal continuations are left out, like empty texts.
        if (content.empty() || IsGoalContinuationText(content))
            return true;
        out += "> _" + content + "_\n\n";
    }
    // A message with any other role counts as read and prints nothing.
    return true;
}

std::string LocalTimeNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form, since std::localtime shares one static buffer between threads.
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

// Guards g_lastExportFolder, which is reached only through LastExportFolder and
// RememberExportFolder.
std::mutex g_folderMutex;
std::string g_lastExportFolder;

} // namespace

std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model) {
    // The clock is read here and passed in, so BuildConversationMarkdownAt takes its export time
    // from its argument.
    return BuildConversationMarkdownAt(history, model, LocalTimeNow("%Y-%m-%d %H:%M"));
}

std::string BuildConversationMarkdownAt(const ChatHistory& history, const std::string& model,
                                        const std::string& exportedAt) {
    std::string title = ExportTitle(history);
    if (title.empty())
        title = "Conversation";
    std::string out = "# " + title + "\n\n";
    if (!model.empty())
        out += "- **Model:** " + ModelDisplayName(model) + "\n";
    if (!history.m_createdAt.empty())
        out += "- **Created:** " + history.m_createdAt + "\n";
    out += "- **Exported:** " + exportedAt + " from Coralwing\n";

    // Until the first assistant message names a model, tool runs are listed under the
    // conversation's model.
    std::string labelSource = model;
    std::string lastHeading;
    for (const ChatMessage& message : history.m_messages) {
        const size_t size = out.size();
        // Copies, because AppendMessage changes both through references and may fail or throw
        // afterwards. Restoring them keeps a dropped message from suppressing or renaming the next
        // heading.
        const std::string label = labelSource, heading = lastHeading;
        bool read = false;
        try {
            read = AppendMessage(message, model, labelSource, lastHeading, out);
        } catch (...) {
            // Left out like any other message that cannot be read.
        }
        if (!read) {
            // What a message writes before it fails only ever removed line feeds at the end.
            out.resize(size, '\n');
            labelSource = label;
            lastHeading = heading;
        }
    }
    TrimTrailing(out, "\n ");
    return out;
}

void AppendSpeakerHeading(const std::string& labelSource, std::string& lastHeading, std::string& out) {
    // Compares display names, so two model ids that are shown alike share one heading.
    const std::string label = labelSource.empty() ? std::string("Assistant") : ModelDisplayName(labelSource);
    if (label == lastHeading)
        return;
    out += "## " + label + "\n\n";
    lastHeading = label;
}

void AppendDetailsBlock(std::string& out, const std::string& title, const std::string& body,
                        const std::string& language) {
    // An unterminated last line counts as well: "a\nb" has two lines, "a\n" has one and an empty
    // body none.
    size_t lines = 0;
    for (char c : body)
        lines += c == '\n';
    if (!body.empty() && body.back() != '\n')
        ++lines;

    std::string shown = body;
    std::string note;
    if (lines > kMaxBlockLines) {
        size_t at = 0;
        for (size_t n = 0; n < kMaxBlockLines; ++n)
            at = shown.find('\n', at) + 1;
        shown.resize(at);
        note = std::string("\n_") + kEllipsis + " " + std::to_string(lines - kMaxBlockLines) +
               " more lines not included in this export._\n";
    }
    TrimTrailing(shown, "\r\n");
    // A code fence ends at a run of backticks at least as long as its opening, so it must exceed
    // the longest run inside: 3 without backticks, 4 around a run of three, 6 around a run of
    // five.
    const std::string fence(std::max<size_t>(3, LongestBacktickRun(shown) + 1), '`');
    out += "<details><summary>" + title + " (" + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           ")</summary>\n\n";
    out += fence + language + "\n" + shown + "\n" + fence + "\n";
    out += note;
    out += "\n</details>\n\n";
}

std::string StripThinkBlocks(const std::string& input) {
    static const std::string kOpen = "<think>", kClose = "</think>";
    std::string text = input;
    const size_t firstClose = text.find(kClose);
    // A closing tag with no opening tag before it means the text starts inside a thinking block,
    // so all up to and including the tag goes: "plan</think>Hi" becomes "Hi".
    if (firstClose != std::string::npos && text.rfind(kOpen, firstClose) == std::string::npos)
        text.erase(0, firstClose + kClose.size());
    for (;;) {
        const size_t open = text.find(kOpen);
        if (open == std::string::npos)
            break;
        const size_t close = text.find(kClose, open + kOpen.size());
        // An unclosed block runs to the end of the text: "a<think>x</think>b<think>c" becomes
        // "ab".
        if (close == std::string::npos) {
            text.erase(open);
            break;
        }
        text.erase(open, close + kClose.size() - open);
    }
    return TrimWhitespace(text);
}

std::string WrapInlineCode(const std::string& text) {
    // One backtick more than the longest run inside: "a`b" becomes "``a`b``". A backtick at either
    // edge also needs the spaces, or it would merge with the fence; Markdown removes them again
    // when rendering.
    const std::string fence(LongestBacktickRun(text) + 1, '`');
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    return pad ? fence + " " + text + " " + fence : fence + text + fence;
}

std::string StripWorkspaceChanges(const std::string& text) {
    // Searches from the end and cuts at the last such note, so an earlier mention within the
    // output survives. The line feed in the pattern requires the note to start a line.
    const size_t note = text.rfind("\n[workspace changes]");
    if (note != std::string::npos)
        return text.substr(0, note);
    if (text.starts_with("[workspace changes]"))
        return "";
    return text;
}

std::string SanitizeExportFileName(const std::string& title) {
    std::string name = title;
    for (char& c : name) {
        // Without the unsigned cast, bytes of UTF-8 characters could be negative where char is
        // signed, fall below 0x20 and be replaced.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    // Trimming follows the replacement, so "a/b: c?" becomes "a_b_ c_", while "..." is trimmed to
    // nothing and ends up as "conversation".
    name = TrimWhitespace(name);
    TrimTrailing(name, ". ");
    if (name.size() > kMaxFileNameBytes)
        name.resize(Utf8CutPoint(name, kMaxFileNameBytes));
    return name.empty() ? "conversation" : name;
}

std::string ReadFolderFile(const std::string& folder, const std::string& name) {
    std::string text;
    // A file that is absent, too large or not regular reads as empty, so the export goes on
    // without its numbers.
    if (!cw_platform::ReadRegularFile(JoinPath(folder, name), kMaxStatisticsFileBytes, text))
        return "";
    return text;
}

std::string ExportTitle(const ChatHistory& history) {
    return history.m_title.empty() ? history.DeriveTitle() : history.m_title;
}

std::string BuildExportText(const ChatHistory& history, const std::string& model, bool withMetrics,
                            const std::string& conversationPath) {
    std::string text = BuildConversationMarkdown(history, model);
    if (!withMetrics)
        return text;
    const std::string folder = ResolveConversationFolder(conversationPath);
    text += "\n\n---\n\n";
    std::string turns, calibration;
    // Without a folder both texts stay empty, and AppendMetricsSection is still called with them.
    if (!folder.empty()) {
        turns = ReadFolderFile(folder, "turn_stats.tsv");
        calibration = ReadFolderFile(folder, "ctx_calibration.tsv");
    }
    text += AppendMetricsSection(turns, calibration);
    TrimTrailing(text, "\n");
    return text;
}

std::string DefaultExportFileName(const std::string& title, bool withMetrics) {
    return SanitizeExportFileName(title) + (withMetrics ? " (metrics).md" : ".md");
}

std::string ExportPathWithExtension(const std::string& chosen, int filterIndex) {
    // Only the last path component is examined, so a dot in a folder name is not taken for an
    // extension: "/a.b/notes" still gets ".md", or ".txt" with filter index 1.
    const size_t slash = chosen.rfind('/');
    const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    if (!SplitFileExtension(name).second.empty())
        return chosen;
    return chosen + (filterIndex == 1 ? ".txt" : ".md");
}

bool WriteExportFile(const std::string& path, const std::string& text, std::string* errorText) {
    // A link is written through, as opening its name would: the link stays, its file changes.
    std::string target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::u8path(path), ec)) {
        // If the link cannot be resolved, target remains the path as given.
        const fs::path resolved = fs::weakly_canonical(fs::u8path(path), ec);
        if (!ec)
            target = resolved.string();
    }
    // The replacement is a new file, so the mode of an existing target is read first and carried
    // over; otherwise overwriting would change its permissions.
    unsigned mode = 0;
    if (!cw_platform::RegularFileMode(target, mode))
        mode = cw_platform::NewFileMode();

    // The built text ends without a line feed; the file gets its final one here.
    const std::string data = text + "\n";
    AtomicFileWriter w = AtomicFileWriter::Open(target);
    // The chain stops at the first failure, and its order matters: data and mode are set, flushed
    // and closed before ReplaceTarget, so a failure in an earlier step leaves the existing target
    // untouched.
    const bool ok = w.IsOpen() && w.Write(data.data(), data.size()) &&
                    cw_platform::SetFileMode(w.fd, mode, w.error) && w.Flush() && w.Close() &&
                    w.ReplaceTarget(target, true);
    if (!ok) {
        // When replacing fails the writer is already closed but its temporary file can remain,
        // hence the second test.
        if (w.IsOpen() || !w.tempPath.empty())
            w.Discard();
        if (errorText)
            *errorText = w.ErrorText();
    }
    return ok;
}

std::string LastExportFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    // Returns a copy made under the lock, so the caller's string is unaffected by a later
    // RememberExportFolder.
    return g_lastExportFolder;
}

void RememberExportFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_lastExportFolder = folder;
}

} // namespace cw_export
