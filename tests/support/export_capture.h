// Exports a window's open chat as its Export command does, to a file in the test's home:
// the save prompt answers with that path and a warning fails the test.
#pragma once

#include "support/file_text.h"
#include "support/temp_home.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/sidebar/conversation_export_window.h"

#include <gtest/gtest.h>

#include <string>

namespace cw_test {

class ExportCapture {
public:
    ExportCapture() : m_path(CurrentHome() + "/export.md") {
        ConversationExportPrompts prompts;
        prompts.savePath = [path = m_path](const ExportSaveRequest&, std::string& chosen, int& filterIndex) {
            chosen = path;
            filterIndex = 0;
            return true;
        };
        prompts.warning = [](const std::string& message, const std::string&) { ADD_FAILURE() << message; };
        SetConversationExportPromptsForTesting(std::move(prompts));
    }
    ~ExportCapture() { SetConversationExportPromptsForTesting({}); }
    ExportCapture(const ExportCapture&) = delete;
    ExportCapture& operator=(const ExportCapture&) = delete;

    // The export of frame's open chat, without its own time (to the minute), which two exports
    // may differ in.
    std::string Export(MyFrame* frame) const {
        ChatHistory* history = frame->GetChatHistory();
        ConversationExportSite site;
        site.parent = frame;
        site.chatHistory = &history;
        site.chatDisplay = frame->GetChatDisplay();
        site.effectiveModelId = [] { return std::string("model"); };
        site.isBusy = [] { return false; };
        RunConversationExport(site, history->m_filePath, false);
        std::string text = Slurp(m_path);
        const size_t at = text.find("- **Exported:** ");
        if (at != std::string::npos)
            text.erase(at, text.find('\n', at) - at);
        return text;
    }

private:
    std::string m_path;
};

} // namespace cw_test
