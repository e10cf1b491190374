// Copies a dropped or picked document into the conversation's working folder and attaches
// the copy by its path relative to that folder, so that the model's tools can read it. It
// refuses while the window is busy, applies a size limit per kind, never overwrites (it
// picks a free name), reuses a file that already lies in the folder, and reports each
// outcome as one transcript notice.
#pragma once

#include "app/number_text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file type the importer accepts.
struct DropImportKind {
    std::string extension; // lower case, no dot; empty accepts any file
    std::string label;     // "PDF", "Spreadsheet", "Text file", ...
    std::string icon;      // UTF-8 glyph in front of every notice
    uint64_t maxBytes = 0; // inclusive
    // Attaches the file (full path, path relative to the working folder); true when taken.
    std::function<bool(const std::string&, const std::string&)> onImported;
};

class DropImporter {
public:
    using AttachFn = std::function<bool(const std::string&, const std::string&)>;

    std::function<bool()> isBusy;
    std::function<void(const std::string&)> report;
    std::function<std::string()> workingFolder;
    std::function<void()> afterImport;
    std::function<void()> afterCopy;
    AttachFn onPdf;
    AttachFn onSpreadsheet;
    AttachFn onWordDocument;
    AttachFn onCsv;
    AttachFn onZip;
    AttachFn onTextFile;

    // True only when the file is in the working folder and the kind's onImported took it;
    // "Imported" (or "Ready") is reported only then, a refusal as "not attached".
    bool Import(const std::string& path, const DropImportKind& kind) const;

private:
    void Report(const std::string& text) const;
};

inline constexpr uint64_t kDocumentImportLimit = 104857600; // 100 MiB
inline constexpr uint64_t kTextImportLimit = 67108864;      // 64 MiB

// The window's kinds: "PDF", "Spreadsheet", "Word Document", "CSV", "ZIP" and "Text file"
// (any extension; used for texts too big to go inline), each attached through the
// importer's matching member.
DropImportKind PdfImportKind(const DropImporter& importer);
DropImportKind SpreadsheetImportKind(const DropImporter& importer);
DropImportKind WordImportKind(const DropImporter& importer);
DropImportKind CsvImportKind(const DropImporter& importer);
DropImportKind ZipImportKind(const DropImporter& importer);
DropImportKind TextFileImportKind(const DropImporter& importer);

// "%.0f B" under 1 KiB, then "%.1f KB", "%.1f MB", "%.1f GB".
std::string FormatImportSize(uint64_t bytes);
// file relative to folder, native separators; false unless it lies inside the folder.
bool RelativePathInside(const std::string& file, const std::string& folder, std::string& relative);
// A name in folder for a copy of file that does not exist yet: the file's own name, else
// "name (n).ext" for n up to 9999, else "name - imported.ext" (whose copy then fails
// rather than overwrite).
std::string UniqueImportTarget(const std::string& folder, const std::string& file);

// The notice naming the dropped files left out because limit attachments are pending.
std::string AttachmentLimitNotice(const std::vector<std::string>& fileNames, size_t limit);

// The notice for a dropped macro-enabled Word file, which is never attached.
std::string DocmNotice(const std::string& fileName);

// The notice for a dropped or picked path (links followed) that is no regular file nor folder:
// a FIFO, a device or a socket, which is never read (opening one could wait for ever, and a
// device never ends). "" for anything else.
std::string SpecialFileRefusal(const std::string& path);

// What a dropped file is, tested in the drop target's order.
enum class DroppedFileKind {
    Pdf,
    Spreadsheet,
    WordDocument,
    MacroWordDocument,
    Csv,
    Zip,
    Image,
    Text,
    Ignored
};
DroppedFileKind ClassifyDroppedFile(const std::string& path);
