// The Markdown export of a conversation: the text a saved chat reads as (a title block,
// "## You" sections, sections headed by the model's name, tool runs as quoted headers with
// collapsible blocks), its default file name and the write of the chosen file. Pure text
// functions apart from ReadFolderFile, BuildExportText (statistics files) and
// WriteExportFile; any thread. The window runs the export on the GUI thread.
#pragma once

#include <string>

class ChatHistory;

namespace cw_export {

// The Markdown of the conversation, without a trailing line feed or blank. model names the
// replies that carry no model of their own and the "Model" line.
std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model);
// The same with the "Exported" time given as text (the plain form takes the local time now,
// "%Y-%m-%d %H:%M").
std::string BuildConversationMarkdownAt(const ChatHistory& history, const std::string& model,
                                        const std::string& exportedAt);

// Writes "## " + the display name of labelSource ("Assistant" when empty) unless that is
// lastHeading already; lastHeading follows.
void AppendSpeakerHeading(const std::string& labelSource, std::string& lastHeading, std::string& out);
// One collapsible <details> block with a fenced body of at most 400 lines.
void AppendDetailsBlock(std::string& out, const std::string& title, const std::string& body,
                        const std::string& language);
// Reasoning blocks removed (a leading "</think>" without its opening tag included), trimmed.
std::string StripThinkBlocks(const std::string& text);
// The text as a Markdown code span whose fence outruns every backtick run inside.
std::string WrapInlineCode(const std::string& text);
// The "[workspace changes]" note a tool output ends with removed.
std::string StripWorkspaceChanges(const std::string& text);
// The title made into a file name without extension: at most 80 bytes, "conversation" when
// nothing is left.
std::string SanitizeExportFileName(const std::string& title);
// The whole file folder/name as raw bytes; empty when it cannot be read.
std::string ReadFolderFile(const std::string& folder, const std::string& name);

// The stored title, or the derived one when it is empty.
std::string ExportTitle(const ChatHistory& history);
// What the export writes before its final line feed: the Markdown and, withMetrics, a rule
// and the metrics section read from the statistics files in the data folder of
// conversationPath; no line feed at the end.
std::string BuildExportText(const ChatHistory& history, const std::string& model, bool withMetrics,
                            const std::string& conversationPath);
// The save dialog's proposed name: the sanitized title + ".md" or " (metrics).md".
std::string DefaultExportFileName(const std::string& title, bool withMetrics);
// The chosen path, with ".txt" (filterIndex 1) or ".md" added when its name has no extension.
std::string ExportPathWithExtension(const std::string& chosen, int filterIndex);
// Writes text + "\n" to a temporary file beside path and renames it over path, so a failed
// write leaves an earlier file whole. A new file gets 0666 less the umask; a replaced
// regular file keeps its permission bits. errorText (may be null) gets the system's reason.
bool WriteExportFile(const std::string& path, const std::string& text, std::string* errorText = nullptr);

// The folder of the last export in this process (shared by all windows), "" at first.
std::string LastExportFolder();
void RememberExportFolder(const std::string& folder);

} // namespace cw_export
