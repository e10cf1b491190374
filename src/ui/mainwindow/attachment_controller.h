// AttachmentController: what the next message carries besides its text. It shows the
// pending attachments as chips above the input (with cached image thumbnails), attaches the
// files picked in the attach dialog or dropped on the window, turns a large paste into a text
// attachment and a pasted image into an image attachment, and copies dropped documents into
// the conversation's working folder (its DropImporter). The window owns the attachments, the
// widgets and this controller, and reaches it through MyFrame::GetAttachmentController; what
// the controller needs of the window comes through Callbacks.
// GUI thread only.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "mainwindow/drop_importer.h"

#include <wx/arrstr.h>
#include <wx/image.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class ChatHistory;
class ChatInputCtrl;
class wxPanel;
class wxString;
class wxWindow;
class wxWrapSizer;
struct PendingAttachments;
struct ThemeData;

class AttachmentController {
public:
    // Any but frame may be null; the drop targets go on frame, the composer panel, the input
    // and the transcript.
    struct Widgets {
        wxWindow* frame = nullptr; // parent of dialogs and the image lightbox
        ChatInputCtrl* input = nullptr;
        wxPanel* composerPanel = nullptr;
        wxPanel* mainPanel = nullptr;
        wxWindow* transcript = nullptr;
        wxPanel* chipPanel = nullptr;
        wxWrapSizer* chipSizer = nullptr;
    };

    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        // One transcript notice above the active reply.
        std::function<void(const std::string&)> report;
        // The conversation's tool working folder, where dropped documents are copied.
        std::function<std::string()> workingFolder;
        // Creates the conversation's folder (its Workspace takes a large paste).
        std::function<void()> ensureConversationFolder;
        std::function<void()> restoreFocusSoon;
    };

    // history: the window's slot of its current conversation, read at every use.
    AttachmentController(Widgets widgets, const ThemeData* theme, ChatHistory** history,
                         PendingAttachments* attachments, Callbacks callbacks);
    ~AttachmentController();

    void RebuildAttachmentChips();
    // The scaled image of the attachment at index, cached by content; invalid for a non-image.
    wxImage GetAttachmentThumbnail(size_t index);
    // Each true when the file was attached.
    bool AttachImageFile(const std::string& path);
    bool AttachTextFile(const std::string& path);
    void OnAttachFiles();
    // The files chosen in the attach dialog, each routed by its kind; says what was refused.
    void AttachPickedFiles(const wxArrayString& paths);

    // Pastes: each true when the paste was handled here (also when it was refused with a
    // warning); false leaves it to the input.
    bool PasteTextAsAttachment();
    bool AttachPastedText(const std::string& text);
    bool PasteClipboardImage();
    // Warnings go here instead of a message box when set.
    void SetWarningSinkForTesting(std::function<void(const std::string&, const wxString&)> sink) {
        m_warningSink = std::move(sink);
    }

    // Dropped and picked documents: copied into the working folder. Installs the drop targets.
    void InitializeDropImports();
    bool ImportDocument(const std::string& path, DroppedFileKind kind);
    // True when at least one of the files was taken.
    bool OnFilesDropped(const wxArrayString& files);

private:
    void ShowWarning(const std::string& text, const wxString& caption);
    ChatHistory* History() const { return m_history ? *m_history : nullptr; }
    bool Closing() const { return StateOf(m_cb.window).Closing(); }
    bool Busy() const { return StateOf(m_cb.window).Busy(); }
    void RestoreFocusSoon();

    Widgets m_w;
    const ThemeData* m_theme;
    ChatHistory** m_history;
    PendingAttachments* m_attachments;
    Callbacks m_cb;
    DropImporter m_dropImporter;
    std::map<std::string, wxImage> m_thumbnailCache;
    std::function<void(const std::string&, const wxString&)> m_warningSink;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // the chips' closures check it
};
