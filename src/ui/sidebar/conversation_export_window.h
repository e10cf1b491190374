// The export of one conversation with its dialogs: the chat is taken from memory when it is
// the one open (and the window is not busy), else loaded from its file; a save dialog asks
// for the target; the Markdown is written and the result told in the transcript or a
// message box. The conversation controller of a window runs it. GUI thread only.
#pragma once

#include <functional>
#include <string>

class ChatDisplay;
class ChatHistory;
class wxWindow;

// What a window lends an export.
struct ConversationExportSite {
    wxWindow* parent = nullptr;                    // parent of the dialogs
    ChatHistory** chatHistory = nullptr;           // the window's holder of the open conversation
    ChatDisplay* chatDisplay = nullptr;            // gets the result notice; may be null
    std::function<std::string()> effectiveModelId; // the open chat's model; may be empty
    std::function<bool()> isBusy;                  // may be empty
};

// What the save dialog is opened with.
struct ExportSaveRequest {
    std::string message;
    std::string folder;
    std::string defaultName;
    std::string wildcard;
};

// Stand-ins for the modal dialogs, set by tests. savePath answers the chosen path and the
// filter index, false for Cancel; warning replaces the message box.
struct ConversationExportPrompts {
    std::function<bool(const ExportSaveRequest& request, std::string& path, int& filterIndex)> savePath;
    std::function<void(const std::string& message, const std::string& title)> warning;
};
void SetConversationExportPromptsForTesting(ConversationExportPrompts prompts);

// Exports the conversation file at path (the open chat when it is that file); withMetrics
// appends the metrics section of its statistics files. An empty path does nothing.
void RunConversationExport(const ConversationExportSite& site, const std::string& path, bool withMetrics);
