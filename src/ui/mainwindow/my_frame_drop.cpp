// Dropped and picked documents: the window's DropImporter, its drop targets and the attach
// steps of each file kind.
#include "ui/mainwindow/my_frame.h"

#include "conversation/chat_history.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/panel.h>

namespace {

// Files dropped on the window, the transcript, the composer panel or the composer's text control.
class ImageDropTarget : public wxFileDropTarget {
public:
    // The frame is borrowed, not owned; the target only passes drops on to it.
    explicit ImageDropTarget(MyFrame* frame) : m_frame(frame) {}
    // The drop position is ignored, so it makes no difference which of the windows was hit.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        return m_frame->OnFilesDropped(files);
    }

private:
    MyFrame* m_frame;
};

} // namespace

// Connects the importer to this window and registers the drop targets. The callbacks read the
// members when they are called, not now, but the composer panel and the input must already exist
// because their targets are set here.
void MyFrame::InitializeDropImports() {
    m_dropImporter.isBusy = [this] { return IsBusy(); };
    m_dropImporter.report = [this](const std::string& text) {
        if (m_chatDisplay)
            m_chatDisplay->InsertSystemMessageAboveActive(text);
    };
    m_dropImporter.workingFolder = [this] { return m_send->ToolCwd(); };
    m_dropImporter.afterImport = [this] { RestoreComposerFocusDeferred(); };
    // Marks the chat as changed after a copy, if there is a chat.
    m_dropImporter.afterCopy = [this] {
        if (m_chatHistory)
            m_chatHistory->MarkDirty(true);
    };
    // This and the following callbacks each add one kind of document to the pending attachments
    // and pass back whether that worked.
    m_dropImporter.onPdf = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddPdf(p, r);
    };
    m_dropImporter.onSpreadsheet = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddSpreadsheet(p, r);
    };
    m_dropImporter.onWordDocument = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddWordDocument(p, r);
    };
    m_dropImporter.onCsv = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddCsv(p, r);
    };
    m_dropImporter.onZip = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddZip(p, r);
    };
    m_dropImporter.onTextFile = [this](const std::string& p, const std::string& r) {
        return m_attachments->AddLargeTextAsVariable(p, r);
    };
    // GTK hands a drop to the innermost drop site under the pointer, and the transcript's
    // rich text control is one of its own (for text only), so it takes the window's target too.
    SetDropTarget(new ImageDropTarget(this));
    // A window owns and deletes its drop target, so each one needs an object of its own.
    m_composerPanel->SetDropTarget(new ImageDropTarget(this));
    m_input->SetDropTarget(new ImageDropTarget(this));
    if (m_chatCtrl)
        m_chatCtrl->SetDropTarget(new ImageDropTarget(this));
}

// Picks the importer's settings for a document kind; picked and dropped files both come through
// here. Images, plain texts and other kinds are not documents and give false.
bool MyFrame::ImportDocument(const std::string& path, DroppedFileKind kind) {
    switch (kind) {
    case DroppedFileKind::Pdf:
        return m_dropImporter.Import(path, PdfImportKind(m_dropImporter));
    case DroppedFileKind::Spreadsheet:
        return m_dropImporter.Import(path, SpreadsheetImportKind(m_dropImporter));
    case DroppedFileKind::WordDocument:
        return m_dropImporter.Import(path, WordImportKind(m_dropImporter));
    case DroppedFileKind::Csv:
        return m_dropImporter.Import(path, CsvImportKind(m_dropImporter));
    case DroppedFileKind::Zip:
        return m_dropImporter.Import(path, ZipImportKind(m_dropImporter));
    default:
        return false;
    }
}

// Handles a drop file by file, so one refused file does not stop the rest. The checks run from
// refusal and type to duplicates and free room, before anything is attached. The result is true if
// at least one file was taken.
bool MyFrame::OnFilesDropped(const wxArrayString& files) {
    if (m_closing)
        return false;
    bool taken = false;
    std::vector<std::string> leftOut; // files that found the message full
    for (const wxString& name : files) {
        const std::string path = name.utf8_string();
        const std::string refusal = SpecialFileRefusal(path);
        if (!refusal.empty()) {
            if (m_dropImporter.report)
                m_dropImporter.report(refusal);
            continue;
        }
        const DroppedFileKind kind = ClassifyDroppedFile(path);
        // Unknown types are passed over without a message, unlike in AttachPickedFiles, which
        // counts them.
        if (kind == DroppedFileKind::Ignored)
            continue;
        const std::string source = AttachmentSourceKey(path);
        if (m_attachments->HasSource(source)) {
            if (m_dropImporter.report)
                m_dropImporter.report(AlreadyAttachedNotice(wxFileName(name).GetFullName().utf8_string()));
            continue;
        }
        const size_t entriesBefore = m_attachments->entries.size();
        // Two cases skip the limit: a macro document only produces a notice and takes no place,
        // and in a busy window the attach steps refuse the file themselves, so a full message is
        // not the reason to report.
        if (kind != DroppedFileKind::MacroWordDocument && !IsBusy() &&
            m_attachments->entries.size() >= kMaxPendingAttachments) {
            // Nothing is copied for a file the message cannot carry.
            leftOut.push_back(wxFileName(name).GetFullName().utf8_string());
            continue;
        }
        bool ok = false;
        switch (kind) {
        case DroppedFileKind::MacroWordDocument:
            // Only explains the refusal; ok stays false, so this file does not count as taken.
            if (m_dropImporter.report)
                m_dropImporter.report(DocmNotice(wxFileName(name).GetFullName().utf8_string()));
            break;
        case DroppedFileKind::Image:
            ok = AttachImageFile(path);
            break;
        case DroppedFileKind::Text:
            ok = AttachTextFile(path);
            break;
        default:
            ok = ImportDocument(path, kind);
            break;
        }
        // An import can succeed without a new entry, and then the last entry belongs to another
        // file and must keep its source.
        if (ok && m_attachments->entries.size() > entriesBefore)
            m_attachments->entries.back().source = source;
        taken = taken || ok;
    }
    // One notice names all the files left out. With one free place and three dropped images, the
    // first is attached and the other two are listed together.
    if (!leftOut.empty() && m_dropImporter.report)
        m_dropImporter.report(AttachmentLimitNotice(leftOut, kMaxPendingAttachments));
    return taken;
}
