/*
 * Turns picked files, dropped files and pasted text or images into entries of m_attachments, and
 * draws those entries as chips. Both file routes check for special files, duplicates and free
 * room, then choose AttachImageFile, AttachTextFile or ImportDocument. Documents and oversized
 * texts go through m_dropImporter, which is given callbacks that add the entry, so
 * InitializeDropImports has to run before the first import. Entries are addressed by position and
 * a chip is built with its position, so RebuildAttachmentChips has to follow a change to the list.
 */
#include "ui/mainwindow/attachment_controller.h"

#include "app/sha256.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/paste_attachment.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/attachment_chip.h"
#include "ui/transcript/image_lightbox.h"
#include "ui/widgets/modal_loops.h"

#include <wx/base64.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <ctime>

namespace {

// Limit for the attach dialog and the files picked in it; the drop path compares with
// kMaxPendingAttachments instead.
constexpr size_t kMaxAttachments = 10;
// In bytes of the file on disk. A text of exactly 12288 bytes is still added inline, one of 12289
// goes through the importer.
constexpr uint64_t kInlineTextLimit = 12288;
constexpr int kThumbnailSide = 240;
// Tested before an insert with "greater than", so the map can reach 25 images; the next new one
// empties it and starts again at 1.
constexpr size_t kThumbnailCacheLimit = 24;

// Pairs of description and pattern list, separated by bars; the first pair is the filter shown at
// the start. The last pair lets through any name, so AttachPickedFiles still has to sort out what
// it gets.
const char* kAttachWildcard =
    "All supported "
    "files|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.pdf;*.xlsx;*.docx;*.csv;*.zip;*.txt;*.md;*.json;"
    "*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*.log;*.ini;*.cfg;*."
    "sh;*.bat;"
    "*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore|Image files "
    "(*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp|PDF documents "
    "(*.pdf)|*.pdf|Word "
    "documents (*.docx)|*.docx|Spreadsheets (*.xlsx;*.csv)|*.xlsx;*.csv|Archives (*.zip)|*.zip|Text & code "
    "files|*.txt;*.md;*.json;*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*."
    "toml;*.log;"
    "*.ini;*.cfg;*.sh;*.bat;*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore|All "
    "files "
    "(*.*)|*.*";

std::string AttachmentChipLabel(PendingAttachmentKind kind) {
    switch (kind) {
    case PendingAttachmentKind::Image:
        return "Image";
    case PendingAttachmentKind::TextFile:
        return "Text file";
    case PendingAttachmentKind::LargeText:
        return "Text file (workspace)";
    case PendingAttachmentKind::Pdf:
        return "PDF document";
    case PendingAttachmentKind::Spreadsheet:
        return "Spreadsheet";
    case PendingAttachmentKind::WordDocument:
        return "Word document";
    case PendingAttachmentKind::Csv:
        return "CSV data";
    case PendingAttachmentKind::Zip:
        return "ZIP archive";
    }
    return "File";
}

// Identifies an image by name, length of its Base64 text and the first 24 characters of that text,
// which avoids using the whole content as a map key.
std::string AttachmentThumbnailKey(const PendingAttachment& a) {
    return a.name + "|" + std::to_string(a.content.size()) + "|" + a.content.substr(0, 24);
}

// Decodes the entry at full size. Bad Base64, empty data and an unreadable image all give an
// invalid wxImage, so callers must test IsOk().
wxImage DecodeAttachmentImage(const PendingAttachment& a) {
    std::string bytes;
    if (!Base64Decode(a.content, bytes) || bytes.empty())
        return wxImage();
    // Silences wxWidgets' own log messages until the function returns; a failed load is reported
    // only through the return value.
    wxLogNull quiet;
    // The stream reads straight from bytes without copying, so bytes has to outlive it.
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk())
        return wxImage();
    return image;
}

// Files dropped on the window, the transcript, the composer panel or the composer's text control.
class ImageDropTarget : public wxFileDropTarget {
public:
    // A window takes ownership of the target it is given, so each drop site needs an instance of
    // its own.
    explicit ImageDropTarget(AttachmentController* owner) : m_owner(owner) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        return m_owner->OnFilesDropped(files);
    }

private:
    // Not owned and not checked on a drop: the controller has to exist for as long as the windows
    // can receive files.
    AttachmentController* m_owner;
};

} // namespace

// Only stores what it is given. The importer's callbacks and the drop targets come later, from
// InitializeDropImports.
AttachmentController::AttachmentController(Widgets widgets, const ThemeData* theme, ChatHistory** history,
                                           PendingAttachments* attachments, Callbacks callbacks)
    : m_w(widgets), m_theme(theme), m_history(history), m_attachments(attachments),
      m_cb(std::move(callbacks)) {}

// Destroying m_lifetime expires the weak pointers held by the chips' closures, which turns later
// clicks on leftover chips into no-ops.
AttachmentController::~AttachmentController() = default;

void AttachmentController::RestoreFocusSoon() {
    if (m_cb.restoreFocusSoon)
        m_cb.restoreFocusSoon();
}

// Chips and attached files.

wxImage AttachmentController::GetAttachmentThumbnail(size_t index) {
    if (index >= m_attachments->entries.size())
        return wxImage();
    const PendingAttachment& a = m_attachments->entries[index];
    const std::string key = AttachmentThumbnailKey(a);
    auto found = m_thumbnailCache.find(key);
    if (found != m_thumbnailCache.end())
        return found->second;
    // A failed decode is not cached, so such an entry is decoded again on the next call.
    wxImage image = DecodeAttachmentImage(a);
    if (!image.IsOk())
        return wxImage();
    // Images are only ever shrunk; one that fits within 240 by 240 is cached at its own size.
    if (image.GetWidth() > kThumbnailSide || image.GetHeight() > kThumbnailSide) {
        // The smaller ratio makes both sides fit and keeps the proportions: 960 by 480 gives
        // min(0.5, 0.25) = 0.25, hence 240 by 120.
        const double scale =
            std::min(double(kThumbnailSide) / image.GetHeight(), double(kThumbnailSide) / image.GetWidth());
        // Very long, thin images would round down to nothing: 10000 by 20 scales by 0.024 to a
        // height of 0.48, which the lower bound lifts to 1.
        const int w = std::max(1, int(image.GetWidth() * scale));
        const int h = std::max(1, int(image.GetHeight() * scale));
        image.Rescale(w, h, wxIMAGE_QUALITY_HIGH);
    }
    if (m_thumbnailCache.size() > kThumbnailCacheLimit)
        m_thumbnailCache.clear();
    // wxImage shares its pixel data between copies, so storing and returning the same image does
    // not duplicate it.
    m_thumbnailCache[key] = image;
    return image;
}

bool AttachmentController::AttachImageFile(const std::string& path) {
    // Busy() is tested first, so nothing is added to the list while the window is busy.
    if (Busy() || !m_attachments->AddImageFile(path))
        return false;
    RestoreFocusSoon();
    return true;
}

bool AttachmentController::AttachTextFile(const std::string& path) {
    if (Busy())
        return false;
    // Taken before reading the file, because the size alone decides between inline text and
    // import. A missing or inaccessible file gives wxInvalidSize and is refused.
    const wxULongLong size = wxFileName::GetSize(wxString::FromUTF8(path));
    if (size == wxInvalidSize)
        return false;
    // Larger texts are copied into the working folder, where the tools read them.
    if (size.GetValue() > kInlineTextLimit)
        return m_dropImporter.Import(path, TextFileImportKind(m_dropImporter));
    if (!m_attachments->AddTextFile(path))
        return false;
    RestoreFocusSoon();
    return true;
}

void AttachmentController::OnAttachFiles() {
    if (Busy())
        return;
    // Checked before the dialog opens, so the user isn't asked to choose files that cannot be
    // added.
    if (m_attachments->entries.size() >= kMaxAttachments) {
        CwMessageBox(wxString::Format("Maximum of %zu attachments reached.\nRemove some before adding more.",
                                      kMaxAttachments),
                     "Attachment Limit", wxOK | wxICON_INFORMATION, m_w.frame);
        return;
    }
    wxFileDialog dialog(m_w.frame, "Attach files", wxEmptyString, wxEmptyString, kAttachWildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (CwShowModal(dialog) != wxID_OK)
        return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    // Busy() was tested before the dialog was shown; the image and text attach methods test it
    // again for each file.
    AttachPickedFiles(paths);
}

void AttachmentController::AttachPickedFiles(const wxArrayString& paths) {
    int attached = 0, failed = 0, unsupported = 0;
    for (const wxString& wxPath : paths) {
        // Tested again for each file because the list grows inside the loop. With 8 entries and 4
        // new images that attach, the third pass stops here and reports 2 attached. Returning
        // skips the summary below, and the files already added stay.
        if (m_attachments->entries.size() >= kMaxAttachments) {
            CwMessageBox(wxString::Format("Attached %d file(s). Remaining skipped (max %zu attachments).",
                                          attached, kMaxAttachments),
                         "Attachment Limit", wxOK | wxICON_INFORMATION, m_w.frame);
            return;
        }
        const std::string path = wxPath.utf8_string();
        // An empty string means the path is acceptable; otherwise it holds the text to show.
        const std::string refusal = SpecialFileRefusal(path);
        if (!refusal.empty()) {
            if (m_cb.report)
                m_cb.report(refusal);
            ++failed;
            continue;
        }
        const std::string source = AttachmentSourceKey(path);
        // A duplicate gets its own notice and counts neither as failed nor as unsupported, so it
        // does not trigger the closing warning.
        if (m_attachments->HasSource(source)) {
            if (m_cb.report)
                m_cb.report(AlreadyAttachedNotice(wxFileName(wxPath).GetFullName().utf8_string()));
            continue;
        }
        // Remembered so that success can be told apart from an entry really having been added.
        const size_t entriesBefore = m_attachments->entries.size();
        const wxString ext = wxFileName(wxPath).GetExt().Lower();
        bool ok = false;
        // The document tests come first, so a name that also passes the image or text test is
        // still imported as a document.
        if (ext == "pdf" || IsXlsxFileName(path) || ext == "docx" || IsCsvFileName(path) ||
            IsZipFileName(path))
            ok = ImportDocument(path, ClassifyDroppedFile(path));
        else if (IsImageFileName(path))
            ok = AttachImageFile(path);
        else if (IsTextFileName(path))
            ok = AttachTextFile(path);
        else {
            ++unsupported;
            continue;
        }
        // Without the growth check, a success that added nothing would overwrite the source of an
        // older entry, and later duplicate checks would compare with the wrong file.
        if (ok && m_attachments->entries.size() > entriesBefore)
            m_attachments->entries.back().source = source;
        ok ? ++attached : ++failed;
    }
    // The list of supported types appears only when nothing was attached and nothing failed. One
    // attached, one failed and one unsupported file give the warning "2 of 3" instead.
    if (unsupported > 0 && attached == 0 && failed == 0)
        CwMessageBox("Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF, XLSX, "
                     "DOCX, ZIP, and "
                     "text/code files (txt, md, json, cpp, h, py, js, csv, etc.).",
                     "Unsupported File", wxOK | wxICON_INFORMATION, m_w.frame);
    else if (failed + unsupported > 0)
        ShowWarning(
            wxString::Format("%d of %zu file(s) could not be attached.", failed + unsupported, paths.size())
                .utf8_string(),
            "Attachment Warning");
}

void AttachmentController::RebuildAttachmentChips() {
    // Passing true destroys the chip windows as well as the sizer's items; otherwise old chips
    // would stay on the panel.
    m_w.chipSizer->Clear(true);
    if (m_attachments->entries.empty()) {
        // With no entries left, the cached images are dropped to free their memory.
        m_thumbnailCache.clear();
        m_w.chipPanel->Hide();
    } else {
        // The closures hold this weak pointer beside the raw this pointer, since a chip is a child
        // window and can outlive the controller.
        std::weak_ptr<int> life = m_lifetime;
        for (size_t i = 0; i < m_attachments->entries.size(); ++i) {
            const PendingAttachment& a = m_attachments->entries[i];
            AttachmentChipInfo info;
            info.isImage = a.kind == PendingAttachmentKind::Image;
            info.name = a.name;
            info.detail = AttachmentChipLabel(a.kind);
            info.sizeBytes = a.byteSize;
            if (info.isImage)
                info.thumbnail = GetAttachmentThumbnail(i);
            auto onRemove = [this, life](size_t index) {
                // The captured weak pointer is tested first because Closing() already reads the
                // controller, which may be gone.
                if (!life.expired() && !Closing())
                    m_attachments->Remove(index);
            };
            // The index is checked against the current list on every click, as the list may have
            // changed since the chip was built.
            auto onOpen = [this, life](size_t index) {
                if (life.expired() || Closing() || index >= m_attachments->entries.size())
                    return;
                const PendingAttachment& a = m_attachments->entries[index];
                if (a.kind != PendingAttachmentKind::Image)
                    return;
                // Decoded afresh at full size; the cache holds only the reduced picture.
                wxImage image;
                {
                    // The inner scope restores the normal cursor before the bell or the lightbox.
                    wxBusyCursor busy;
                    image = DecodeAttachmentImage(a);
                }
                if (!image.IsOk()) {
                    wxBell();
                    return;
                }
                CwShowImageLightbox(*m_w.frame, image, m_theme->window_bg, m_theme->text,
                                    wxString::FromUTF8(a.name), {});
            };
            // The parent panel owns the chip and deletes it, so the plain new needs no matching
            // delete here.
            auto* chip = new AttachmentChip(m_w.chipPanel, i, std::move(info), *m_theme, onRemove, onOpen);
            m_w.chipSizer->Add(chip, 0, wxRIGHT | wxBOTTOM, m_w.frame->FromDIP(8));
        }
        m_w.chipPanel->Show();
        m_w.chipPanel->Layout();
    }
    // Showing or hiding the chips changes the height the composer needs, so the enclosing panels
    // are laid out after the chip panel, from the inside out.
    if (m_w.composerPanel)
        m_w.composerPanel->Layout();
    if (m_w.mainPanel)
        m_w.mainPanel->Layout();
}

// Pastes.

void AttachmentController::ShowWarning(const std::string& text, const wxString& caption) {
    // With a sink set, no modal box opens, so the call returns without user input.
    if (m_warningSink) {
        m_warningSink(text, caption);
        return;
    }
    CwMessageBox(wxString::FromUTF8(text), caption, wxOK | wxICON_WARNING, m_w.frame);
}

bool AttachmentController::PasteTextAsAttachment() {
    // AttachPastedText uses the history and the input without testing them, so they are checked
    // here; a direct caller has to ensure both exist.
    if (!m_w.input || !m_attachments || !History() || Busy() || Closing())
        return false;
    std::string text;
    {
        // The clipboard is held only inside this scope and is released before files are written or
        // a warning box waits for the user.
        wxClipboardLocker lock;
        if (!lock)
            return false;
        if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
            return false;
        wxTextDataObject data;
        if (!wxTheClipboard->GetData(data))
            return false;
        text = data.GetText().utf8_string();
    }
    return AttachPastedText(text);
}

bool AttachmentController::AttachPastedText(const std::string& text) {
    // Counts UTF-8 bytes, not characters. A text of exactly the limit is not taken and is left to
    // the input.
    if (text.size() <= kPasteInlineLimit)
        return false;
    std::string failure = PasteTextRefusal(text.size(), m_attachments->entries.size());
    if (failure.empty()) {
        // Has to come before the folder is resolved, so that a conversation without a folder can
        // get one first.
        if (m_cb.ensureConversationFolder)
            m_cb.ensureConversationFolder();
        const std::string folder = ResolveConversationFolder(History()->GetConversationKey());
        // An unresolved folder is passed on as an empty workspace, not joined with the subfolder
        // name.
        const std::string workspace = folder.empty() ? std::string() : JoinPath(folder, "Workspace");
        std::string path;
        // The file is saved first because the entry needs its path. If saving fails, the add is
        // skipped and the reason is left in failure.
        if (SavePastedText(workspace, text, PasteStamp(std::time(nullptr)), path, failure) &&
            !m_attachments->AddPastedText(text, path)) {
            // Without an entry pointing at it, the saved file would be left behind unused.
            wxRemoveFile(wxString::FromUTF8(path));
            failure = "Could not add the pasted text attachment.";
        }
    }
    // Returns true even though nothing was attached: the paste counts as handled, so the oversized
    // text does not end up in the input after the warning.
    if (!failure.empty()) {
        ShowWarning(PasteFailureText(failure), "Paste Text Attachment");
        return true;
    }
    History()->MarkDirty(true);
    m_w.input->SetFocus();
    return true;
}

bool AttachmentController::PasteClipboardImage() {
    if (!m_attachments)
        return false;
    wxBitmap bitmap;
    {
        wxClipboardLocker lock;
        if (!lock)
            return false;
        if (!wxTheClipboard->IsSupported(wxDF_BITMAP))
            return false;
        wxBitmapDataObject data;
        if (!wxTheClipboard->GetData(data))
            return false;
        // The bitmap is taken out of the lock's scope, so the slower PNG encoding runs with the
        // clipboard already released.
        bitmap = data.GetBitmap();
    }
    if (!bitmap.IsOk())
        return false;
    // Encoded in memory as PNG, then as Base64, the form in which DecodeAttachmentImage expects an
    // image entry's content.
    wxMemoryOutputStream out;
    if (!bitmap.ConvertToImage().SaveFile(out, wxBITMAP_TYPE_PNG))
        return false;
    const size_t size = out.GetSize();
    std::string bytes(size, '\0');
    out.CopyTo(bytes.data(), size);
    const std::string base64 = wxBase64Encode(bytes.data(), bytes.size()).utf8_string();
    if (base64.empty())
        return false;
    const bool added = m_attachments->AddClipboardImage(base64, "clipboard_image.png");
    if (added)
        RestoreFocusSoon();
    return added;
}

// Dropped documents.

void AttachmentController::InitializeDropImports() {
    // These closures capture this without a lifetime check; they are stored in m_dropImporter, a
    // member that is destroyed with the controller.
    m_dropImporter.isBusy = [this] { return Busy(); };
    m_dropImporter.report = [this](const std::string& text) {
        if (m_cb.report)
            m_cb.report(text);
    };
    // An unset callback yields an empty path, so the importer can always call this.
    m_dropImporter.workingFolder = [this] {
        return m_cb.workingFolder ? m_cb.workingFolder() : std::string();
    };
    m_dropImporter.afterImport = [this] { RestoreFocusSoon(); };
    // The conversation is looked up at the time of the copy, and there may be none.
    m_dropImporter.afterCopy = [this] {
        if (ChatHistory* history = History())
            history->MarkDirty(true);
    };
    // This and the following handlers add the entry for one document kind; the result tells the
    // importer whether the list accepted it.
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
    for (wxWindow* site : {m_w.frame, static_cast<wxWindow*>(m_w.composerPanel),
                           static_cast<wxWindow*>(m_w.input), m_w.transcript})
        if (site)
            site->SetDropTarget(new ImageDropTarget(this));
}

// Images, plain texts, macro documents and ignored files are not imported here and give false; the
// callers route them elsewhere.
bool AttachmentController::ImportDocument(const std::string& path, DroppedFileKind kind) {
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

bool AttachmentController::OnFilesDropped(const wxArrayString& files) {
    if (Closing())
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
        if (kind == DroppedFileKind::Ignored)
            continue;
        const std::string source = AttachmentSourceKey(path);
        // Comes before the test for free room, so a file that is already attached is reported as
        // such even when the message is full.
        if (m_attachments->HasSource(source)) {
            if (m_dropImporter.report)
                m_dropImporter.report(AlreadyAttachedNotice(wxFileName(name).GetFullName().utf8_string()));
            continue;
        }
        const size_t entriesBefore = m_attachments->entries.size();
        // A macro document passes because it only gets a notice and needs no room. While busy,
        // files also pass and are left to the attach methods, so they are not listed as left out
        // for lack of space.
        if (kind != DroppedFileKind::MacroWordDocument && !Busy() &&
            m_attachments->entries.size() >= kMaxPendingAttachments) {
            // Nothing is copied for a file the message cannot carry.
            leftOut.push_back(wxFileName(name).GetFullName().utf8_string());
            continue;
        }
        bool ok = false;
        switch (kind) {
        case DroppedFileKind::MacroWordDocument:
            if (m_dropImporter.report)
                m_dropImporter.report(DocmNotice(wxFileName(name).GetFullName().utf8_string()));
            break;
        case DroppedFileKind::Image:
            ok = AttachImageFile(path);
            break;
        case DroppedFileKind::Text:
            ok = AttachTextFile(path);
            break;
        // What remains here is PDF, spreadsheet, Word, CSV or ZIP, since the other kinds were
        // handled above.
        default:
            ok = ImportDocument(path, kind);
            break;
        }
        if (ok && m_attachments->entries.size() > entriesBefore)
            m_attachments->entries.back().source = source;
        // Once true it stays true, so one failed file does not make the whole drop count as
        // refused.
        taken = taken || ok;
    }
    // One notice names every file left out, instead of one per file.
    if (!leftOut.empty() && m_dropImporter.report)
        m_dropImporter.report(AttachmentLimitNotice(leftOut, kMaxPendingAttachments));
    return taken;
}
