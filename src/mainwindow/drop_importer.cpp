/*
 * Brings a document into the working folder and hands it to the callback of its kind.
 * ClassifyDroppedFile names the type, a function such as PdfImportKind supplies the matching
 * rules, and DropImporter::Import applies them: it checks state, type, size and folder before it
 * touches the disk, copies only a file from outside the folder, then attaches and reports. The
 * remaining functions word notices for files that do not get that far.
 */
#include "mainwindow/drop_importer.h"

#include "platform/fs.h"
#include "transcript/pending_attachments.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdio>

namespace {

const char kSep[] = "  \xC2\xB7  ";
const char kPageIcon[] = "\xF0\x9F\x93\x84";  // U+1F4C4
const char kChartIcon[] = "\xF0\x9F\x93\x8A"; // U+1F4CA
const char kBoxIcon[] = "\xF0\x9F\x93\xA6";   // U+1F4E6
const char kClipIcon[] = "\xF0\x9F\x93\x8E";  // U+1F4CE

// Import applies the same flags to the working folder, so that RelativePathInside compares two
// absolute paths without dots or tildes. Keep both in step.
wxFileName Normalised(const std::string& path) {
    wxFileName name(wxString::FromUTF8(path));
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return name;
}

std::string Utf8(const wxString& s) {
    return s.utf8_string();
}

DropImportKind MakeKind(const char* extension, const char* label, const char* icon, uint64_t maxBytes,
                        const DropImporter::AttachFn& attach) {
    DropImportKind kind;
    kind.extension = extension;
    kind.label = label;
    kind.icon = icon;
    kind.maxBytes = maxBytes;
    kind.onImported = attach;
    return kind;
}

// Copies without ever replacing a file, even one that appeared after the name was chosen.
bool CopyWithoutOverwrite(const wxString& from, const wxString& to) {
    // Exists also counts folders, so a folder with the target's name blocks the copy as well.
    if (wxFileName::Exists(to))
        return false;
    return wxCopyFile(from, to, false);
}

} // namespace

std::string FormatImportSize(uint64_t bytes) {
    char buf[64];
    const double b = static_cast<double>(bytes);
    // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575 still gives "1024.0
    // KB".
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%.0f B", b);
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KB", b / 1024.0);
    else if (bytes < 1073741824)
        std::snprintf(buf, sizeof buf, "%.1f MB", b / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", b / 1073741824.0);
    return buf;
}

bool RelativePathInside(const std::string& file, const std::string& folder, std::string& relative) {
    wxFileName name(wxString::FromUTF8(file));
    // Fails when no relative path exists, for example between two Windows drives.
    if (!name.MakeRelativeTo(wxString::FromUTF8(folder)))
        return false;
    const wxString text = name.GetFullPath();
    // Only the copy used for the test gets forward slashes, so one check covers both separators
    // while the caller receives the native form.
    wxString slashed = text;
    slashed.Replace("\\", "/");
    // For the folder /work, /work/a/b.pdf becomes a/b.pdf and passes, while /other/b.pdf becomes
    // ../other/b.pdf and is refused. The slash in the prefix test lets a name such as
    // "..notes.txt" through.
    if (slashed == ".." || slashed.StartsWith("../") || text.Contains(":"))
        return false;
    relative = Utf8(text);
    return true;
}

std::string UniqueImportTarget(const std::string& folder, const std::string& file) {
    const wxFileName source(wxString::FromUTF8(file));
    wxFileName candidate(wxString::FromUTF8(folder), source.GetFullName());
    if (!wxFileName::Exists(candidate.GetFullPath()))
        return Utf8(candidate.GetFullPath());
    // Holds its own dot or is empty, so report.pdf becomes "report (1).pdf" and README becomes
    // "README (1)".
    const wxString ext = source.HasExt() ? "." + source.GetExt() : wxString();
    for (int i = 1; i <= 9999; ++i) {
        candidate.SetFullName(wxString::Format("%s (%d)%s", source.GetName(), i, ext));
        if (!wxFileName::Exists(candidate.GetFullPath()))
            return Utf8(candidate.GetFullPath());
    }
    candidate.SetFullName(source.GetName() + " - imported" + ext);
    return Utf8(candidate.GetFullPath());
}

void DropImporter::Report(const std::string& text) const {
    if (report)
        report(text);
}

bool DropImporter::Import(const std::string& path, const DropImportKind& kind) const {
    const std::string head = kind.icon + " " + kind.label;
    // Tested before any file access. Without an isBusy callback the importer counts as idle.
    if (isBusy && isBusy()) {
        Report(head + " Drop\nCoralwing is busy right now. Drop the " + kind.label +
               " again after the current task finishes.");
        return false;
    }
    // A path that is no existing file returns false without a notice, as does a wrong extension
    // below; the caller has to tell the user if that matters.
    if (!wxFileName::FileExists(wxString::FromUTF8(path)))
        return false;
    const wxFileName file = Normalised(path);
    if (!kind.extension.empty() && Utf8(file.GetExt().Lower()) != kind.extension)
        return false;

    const std::string fileName = Utf8(file.GetFullName());
    const wxULongLong size = file.GetSize();
    // With an unreadable size the limit is not applied, and the notice after a copy says "unknown
    // size" instead of printing the invalid value.
    const bool sizeKnown = size != wxInvalidSize;
    if (sizeKnown && size.GetValue() > kind.maxBytes) {
        Report(head + " Import" + kSep + "blocked\n> " + fileName + "\n\nThat " + kind.label +
               " is too large for drag-and-drop import.\nLimit: " + FormatImportSize(kind.maxBytes) +
               "\nFile size: " + FormatImportSize(size.GetValue()));
        return false;
    }

    const std::string folderText = workingFolder ? workingFolder() : std::string();
    std::string folder;
    if (!folderText.empty()) {
        // DirName takes the whole text as a folder; the plain constructor would take the last part
        // of /home/work for a file name.
        wxFileName dir = wxFileName::DirName(wxString::FromUTF8(folderText));
        dir.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
        folder = Utf8(dir.GetPath());
    }
    // A missing workingFolder callback and an empty answer both end here too, since folder is then
    // still empty.
    if (folder.empty() || !wxFileName::DirExists(wxString::FromUTF8(folder))) {
        Report(
            head +
            " Drop\nThe current Coralwing working directory was not found.\n\nCurrent working directory:\n" +
            folderText);
        return false;
    }

    const std::string full = Utf8(file.GetFullPath());
    std::string relative, attachPath, notice, copiedTo;
    // A file in a subfolder counts as inside as well. It is attached where it lies, and afterCopy
    // does not run.
    if (RelativePathInside(full, folder, relative)) {
        notice = head + " Ready" + kSep + "already in working directory\n> " + fileName;
        attachPath = full;
    } else {
        const std::string target = UniqueImportTarget(folder, full);
        if (!CopyWithoutOverwrite(file.GetFullPath(), wxString::FromUTF8(target))) {
            Report(head + " Import" + kSep + "failed\n> " + fileName + "\n\nCoralwing could not copy the " +
                   kind.label + " into the current working directory.\n\nCurrent working directory:\n" +
                   folder);
            return false;
        }
        // Runs as soon as the copy is on disk, so also for a copy that is then not attached;
        // afterImport waits until the file was taken.
        if (afterCopy)
            afterCopy();
        // The first call failed and left relative empty, so it has to be worked out again for the
        // copy.
        if (!RelativePathInside(target, folder, relative)) {
            Report(head + " Import" + kSep + "failed\nThe " + kind.label +
                   " was copied, but Coralwing could not prepare a safe relative path for the tool.");
            return false;
        }
        const std::string sizeText =
            sizeKnown ? FormatImportSize(size.GetValue()) : std::string("unknown size");
        // Names the target rather than the source, because the copy may have become "report
        // (1).pdf".
        notice = head + " Imported" + kSep + "copied" + kSep + sizeText + "\n> " +
                 Utf8(wxFileName(wxString::FromUTF8(target)).GetFullName()) +
                 "\n\nSaved to working directory:\n" + target;
        attachPath = target;
        // Stays empty for a file reused in place, so the refusal below mentions a copy only when
        // one was made.
        copiedTo = target;
    }
    // Imported is said only of a file the message carries.
    const bool taken = kind.onImported && kind.onImported(attachPath, relative);
    if (!taken) {
        Report(head + " Import" + kSep + "not attached\n> " + fileName + "\n\nThe " + kind.label +
               " could not be added to the message." +
               (copiedTo.empty() ? std::string() : "\n\nIts copy stays in the working directory:\n" + copiedTo));
        return false;
    }
    // The notice goes out before afterImport, so that callback runs with the outcome already
    // reported.
    Report(notice);
    if (afterImport)
        afterImport();
    return true;
}

// The count in the heading is the files left out. The text also says that limit attachments are
// waiting, so call it only when exactly that many are pending.
std::string AttachmentLimitNotice(const std::vector<std::string>& fileNames, size_t limit) {
    std::string out(kClipIcon);
    out.append(" Attachments").append(kSep).append(std::to_string(fileNames.size()));
    out.append(fileNames.size() == 1 ? " file not attached" : " files not attached");
    for (const std::string& name : fileNames)
        out.append("\n> ").append(name);
    const std::string max = std::to_string(limit);
    out.append("\n\nA message carries at most ").append(max).append(" attachments, and ").append(max);
    out.append(" are waiting. Send this message or remove an attachment, then add the rest again.");
    return out;
}

// The kind holds a copy of the callback, here and in the functions below, so set the importer's
// members before building it; a later change does not reach an existing kind.
DropImportKind PdfImportKind(const DropImporter& d) {
    return MakeKind("pdf", "PDF", kPageIcon, kDocumentImportLimit, d.onPdf);
}
DropImportKind SpreadsheetImportKind(const DropImporter& d) {
    return MakeKind("xlsx", "Spreadsheet", kChartIcon, kDocumentImportLimit, d.onSpreadsheet);
}
DropImportKind WordImportKind(const DropImporter& d) {
    return MakeKind("docx", "Word Document", kPageIcon, kDocumentImportLimit, d.onWordDocument);
}
DropImportKind CsvImportKind(const DropImporter& d) {
    return MakeKind("csv", "CSV", kChartIcon, kDocumentImportLimit, d.onCsv);
}
DropImportKind ZipImportKind(const DropImporter& d) {
    return MakeKind("zip", "ZIP", kBoxIcon, kDocumentImportLimit, d.onZip);
}
DropImportKind TextFileImportKind(const DropImporter& d) {
    // The empty extension switches off Import's extension check.
    return MakeKind("", "Text file", kPageIcon, kTextImportLimit, d.onTextFile);
}

std::string DocmNotice(const std::string& fileName) {
    std::string out(kPageIcon);
    out.append(" Word Document (.docm)").append(kSep).append("not auto-attached\n> ").append(fileName);
    out.append(
        "\n\nMacro-enabled .docm files can contain executable VBA macros, so Coralwing does not auto-attach "
        "them via drag-and-drop. If the file does not need macros, save it as .docx and try again. "
        "Otherwise place it manually in this conversation's working directory and ask the assistant to "
        "inspect it from there.");
    return out;
}

// The result serves as test and message in one: empty means carry on, and anything else is the
// text to show in place of attaching.
std::string SpecialFileRefusal(const std::string& path) {
    if (!cw_platform::IsSpecialFile(path))
        return {};
    std::string out(kClipIcon);
    out.append(" Attachment").append(kSep).append("not attached\n> ");
    out.append(Utf8(wxFileName(wxString::FromUTF8(path)).GetFullName()));
    out.append("\n\nThis is not a regular file but a named pipe, a device or a socket, so Coralwing does "
               "not read it. Attach a regular file instead.");
    return out;
}

// Judges by name alone and never opens the file; lower-casing makes REPORT.PDF a Pdf. The order
// decides when several tests accept a name, so the broader image and text tests stay behind the
// document types.
DroppedFileKind ClassifyDroppedFile(const std::string& path) {
    const std::string ext = Utf8(wxFileName(wxString::FromUTF8(path)).GetExt().Lower());
    if (ext == "pdf")
        return DroppedFileKind::Pdf;
    if (IsXlsxFileName(path))
        return DroppedFileKind::Spreadsheet;
    if (ext == "docx")
        return DroppedFileKind::WordDocument;
    if (ext == "docm")
        return DroppedFileKind::MacroWordDocument;
    if (IsCsvFileName(path))
        return DroppedFileKind::Csv;
    if (IsZipFileName(path))
        return DroppedFileKind::Zip;
    if (IsImageFileName(path))
        return DroppedFileKind::Image;
    if (IsTextFileName(path))
        return DroppedFileKind::Text;
    return DroppedFileKind::Ignored;
}
