/*
 * Exports one conversation in a single pass: pick the source history, build the whole text, ask
 * for a target, write it, report. The source is either the window's own history or a temporary one
 * loaded from disk, which lives until the function returns. Both dialogs go through a process-wide
 * set of prompts, so a test that installs its own functions never opens a modal window. A failed
 * load or write ends in a warning, a cancelled save dialog ends silently.
 */
#include "ui/sidebar/conversation_export_window.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "sidebar/conversation_export.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_loops.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

#include <memory>
#include <vector>

namespace {

const char kTitle[] = "Export Conversation";

// Held in a function-local static, so it exists from first use on and stays set until it is
// replaced. An empty member means the real dialog.
ConversationExportPrompts& Prompts() {
    static ConversationExportPrompts prompts;
    return prompts;
}

void Warn(wxWindow* parent, const std::string& message) {
    if (Prompts().warning) {
        Prompts().warning(message, kTitle);
        return;
    }
    CwMessageBox(wxString::FromUTF8(message), kTitle, wxOK | wxICON_WARNING, parent);
}

bool AskSavePath(wxWindow* parent, const ExportSaveRequest& request, std::string& path, int& filterIndex) {
    if (Prompts().savePath)
        return Prompts().savePath(request, path, filterIndex);
    wxFileDialog dialog(parent, wxString::FromUTF8(request.message), wxString::FromUTF8(request.folder),
                        wxString::FromUTF8(request.defaultName), wxString::FromUTF8(request.wildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (CwShowModal(dialog) != wxID_OK)
        return false;
    path = WxStringToUtf8(dialog.GetPath());
    filterIndex = dialog.GetFilterIndex();
    return !path.empty();
}

// The remembered folder may have been deleted or unmounted since the last export, so it is used
// only while it still exists; otherwise the dialog starts in the documents folder.
std::string DialogFolder() {
    const std::string folder = cw_export::LastExportFolder();
    if (!folder.empty() && wxDirExists(wxString::FromUTF8(folder)))
        return folder;
    return WxStringToUtf8(wxStandardPaths::Get().GetDocumentsDir());
}

} // namespace

void SetConversationExportPromptsForTesting(ConversationExportPrompts prompts) {
    Prompts() = std::move(prompts);
}

void RunConversationExport(const ConversationExportSite& site, const std::string& path, bool withMetrics) {
    if (path.empty())
        return;
    ChatHistory* open = site.chatHistory ? *site.chatHistory : nullptr;
    // While a reply streams the saved file is exported, not the partial reply in memory.
    const bool busy = site.isBusy && site.isBusy();
    const ChatHistory* history = open;
    std::unique_ptr<ChatHistory> loaded;
    std::string model;
    // The copy in memory is used only when it is the requested file and no reply is running. The
    // other cases read the disk, and the model then comes from the file's own list, staying empty
    // if that list is empty.
    if (!open || open->m_filePath != path || busy) {
        loaded = std::make_unique<ChatHistory>();
        std::vector<std::string> models;
        if (!loaded->LoadFromFile(path, models)) {
            Warn(site.parent, "The conversation could not be opened for export.");
            return;
        }
        history = loaded.get();
        if (!models.empty())
            model = models.front();
    } else if (site.effectiveModelId) {
        model = site.effectiveModelId();
    }

    // The text is complete before the save dialog runs its event loop, so nothing after this point
    // reads the history, whatever happens to the open chat meanwhile.
    const std::string text = cw_export::BuildExportText(*history, model, withMetrics, path);
    ExportSaveRequest request;
    request.message = withMetrics ? "Export Conversation with Metrics" : kTitle;
    request.folder = DialogFolder();
    request.defaultName = cw_export::DefaultExportFileName(cw_export::ExportTitle(*history), withMetrics);
    request.wildcard = "Markdown (*.md)|*.md|Text (*.txt)|*.txt";
    std::string chosen;
    int filterIndex = 0;
    if (!AskSavePath(site.parent, request, chosen, filterIndex))
        return;

    const std::string target = cw_export::ExportPathWithExtension(chosen, filterIndex);
    // Remembered before the write, so a failed write still moves the next dialog to this folder.
    cw_export::RememberExportFolder(ParentDirectory(target));
    if (!cw_export::WriteExportFile(target, text)) {
        Warn(site.parent, "Could not write:\n" + target);
        return;
    }
    if (site.chatDisplay)
        site.chatDisplay->AppendSystemMessage(
            (withMetrics ? "Exported conversation with metrics to " : "Exported conversation to ") + target);
}
