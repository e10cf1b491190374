/*
 * Collects the attachments waiting to go out with a message and describes them for the
 * conversation. Each Add method first checks the count limit, then the file or the text, builds
 * one entry and hands it to Append, which stores it, logs it and calls onChanged. A refused add
 * returns false and leaves the list, the log and the callback untouched. Images are held as base64
 * and small or pasted text as UTF-8, while large text is held as a card and documents only as the
 * argument a tool will be given. File types are judged by name alone, through the extension
 * helpers that the free functions at the end share.
 */
#include "transcript/pending_attachments.h"

#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/attachment_blocks.h"
#include "conversation/image_data_url.h"
#include "platform/fs.h"
#include "tools/large_output_vars.h"

#include <filesystem>
#include <utility>

namespace {

// Only '/' separates here, so a backslash stays part of the name. "docs/a.txt" gives "a.txt", and
// a path ending in '/' gives "".
std::string LeafName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The lower-cased extension of a file name for the file-type tests: after the last dot,
// where a dot that begins the name does not start one.
std::string TypeExtension(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = name.rfind('.');
    // "a.tar.gz" gives "gz", while ".env" and "Makefile" give "", which is why callers that accept
    // such names compare the whole name as well.
    if (dot == std::string::npos || dot == 0)
        return {};
    return ToLowerAscii(name.substr(dot + 1));
}

// Pairs the bytes from offset `from` into 16-bit units: little-endian 41 00 becomes (0x00 << 8) |
// 0x41 = 0x41, "A". `from` must not exceed bytes.size(), because the reserve below subtracts the
// two as unsigned values. An odd last byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian) {
    std::wstring units;
    units.reserve((bytes.size() - from) / 2);
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return WideToUtf8(units);
}

// The text of a text file: UTF-16 (by its mark) converted, a UTF-8 mark dropped, and any
// byte that is not UTF-8 replaced by U+FFFD, so a Latin-1 file cannot make the stored
// conversation unreadable.
std::string DecodeTextFileBytes(std::string bytes, bool& wasUtf16) {
    // Set only when a byte-order mark is found; UTF-16 without one is treated as ordinary bytes.
    wasUtf16 = false;
    if (bytes.size() >= 2) {
        const unsigned char b0 = static_cast<unsigned char>(bytes[0]);
        const unsigned char b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            wasUtf16 = true;
            // The mark FE FF means big-endian and FF FE little-endian, so the first byte alone
            // decides. Conversion starts at 2 to keep the mark out of the text.
            std::string converted = Utf16ToUtf8(bytes, 2, b0 == 0xFE);
            if (!converted.empty())
                bytes = std::move(converted);
        } else if (bytes.size() >= 3 && b0 == 0xEF && b1 == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF) {
            bytes.erase(0, 3);
        }
    }
    return SanitizeUtf8(bytes);
}

// `count` is the total after the add. Callers pass entries.size() + 1 because they build the log
// line before Append stores the entry.
std::string Pending(size_t count) {
    return " [" + std::to_string(count) + " pending]";
}

// TextFile and LargeText both take the default, so a large text is reported as a text file. A new
// kind without its own case would be reported the same way.
int32_t InfoKind(PendingAttachmentKind kind) {
    switch (kind) {
    case PendingAttachmentKind::Image:
        return kAttachmentImage;
    case PendingAttachmentKind::Pdf:
        return kAttachmentPdf;
    case PendingAttachmentKind::Spreadsheet:
        return kAttachmentSpreadsheet;
    case PendingAttachmentKind::WordDocument:
        return kAttachmentWordDocument;
    case PendingAttachmentKind::Csv:
        return kAttachmentCsv;
    case PendingAttachmentKind::Zip:
        return kAttachmentZip;
    default:
        return kAttachmentTextFile;
    }
}

} // namespace

// The values fill LargeOutputLimits by position, so reordering that struct's fields would silently
// change their meaning. AddLargeTextAsVariable builds its card with them.
LargeOutputLimits AttachmentCardLimits() {
    return LargeOutputLimits{12288, 14, 8, kAttachmentCardPreviewBytes, 24, 2048};
}

// The entry is stored before onChanged runs, so the callback already sees the new list. `logLine`
// must be a string of its own, not a reference into the entry, which has been moved from by the
// caller.
void PendingAttachments::Append(PendingAttachment entry, const std::string& logLine) {
    entries.push_back(std::move(entry));
    LogInfo(logger, logLine);
    if (onChanged)
        onChanged();
}

// An empty key matches nothing, so entries without a source never count as duplicates of each
// other. The Add methods here do not ask this; a caller that wants to refuse duplicates has to do
// so before adding.
bool PendingAttachments::HasSource(const std::string& key) const {
    if (key.empty())
        return false;
    for (const auto& e : entries)
        if (e.source == key)
            return true;
    return false;
}

// Resolves symbolic links and dot segments so that different spellings of one file compare equal
// in HasSource. The error_code overload reports file system errors instead of throwing them, and
// the path as given then serves as the key.
std::string AttachmentSourceKey(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return ec || resolved.empty() ? path : resolved.string();
}

std::string AlreadyAttachedNotice(const std::string& fileName) {
    return fileName + " is already attached to this message.";
}

bool PendingAttachments::HasKind(PendingAttachmentKind kind) const {
    for (const auto& e : entries)
        if (e.kind == kind)
            return true;
    return false;
}

bool PendingAttachments::AddImageFile(const std::string& path) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    uint64_t size = 0;
    // The size is tested before the read, so an oversized image is never loaded. The limit applies
    // to the file's own bytes, not to the longer base64 text.
    if (!cw_platform::FileSize(path, size) || size > kMaxImageFileBytes)
        return false;
    PendingAttachment e;
    e.kind = PendingAttachmentKind::Image;
    e.content = ReadFileAsBase64(path);
    // ReadFileAsBase64 gives "" both for a failed read and for an empty file, so both are refused
    // here.
    if (e.content.empty())
        return false;
    e.name = LeafName(path);
    e.byteSize = size;
    // Built before Append, since moving the entry away leaves its name and content unusable.
    const std::string line = "Image attached: " + e.name + " (" + std::to_string(e.content.size()) +
                             " bytes base64)" + Pending(entries.size() + 1);
    Append(std::move(e), line);
    return true;
}

bool PendingAttachments::AddClipboardImage(const std::string& base64, const std::string& name) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    // The image arrives already encoded, so this limit counts base64 characters, unlike the one in
    // AddImageFile.
    if (base64.empty() || base64.size() > kMaxClipboardImageBase64)
        return false;
    PendingAttachment e;
    e.kind = PendingAttachmentKind::Image;
    e.content = base64;
    e.name = name;
    // There is no file behind a clipboard image, so its size is recorded as 0 and
    // BuildAttachmentInfos passes that on.
    e.byteSize = 0;
    const std::string line = "Image attached (clipboard): " + name + " (" + std::to_string(base64.size()) +
                             " bytes base64)" + Pending(entries.size() + 1);
    Append(std::move(e), line);
    return true;
}

bool PendingAttachments::AddTextFile(const std::string& path) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    uint64_t size = 0;
    if (!cw_platform::FileSize(path, size) || size > kMaxInlineTextFileBytes)
        return false;
    std::string bytes;
    // The size came from a separate call and the file can change in between, so the read is given
    // the limit too.
    if (!cw_platform::ReadRegularFile(path, kMaxInlineTextFileBytes, bytes))
        return false;
    bool utf16 = false;
    PendingAttachment e;
    e.kind = PendingAttachmentKind::TextFile;
    e.content = DecodeTextFileBytes(std::move(bytes), utf16);
    e.name = LeafName(path);
    // The size on disk, which can differ from the stored text: "hi" in UTF-16 with its mark is 6
    // bytes here and 2 bytes in content, the figure the log line shows.
    e.byteSize = size;
    const std::string line = "Text file attached: " + e.name + " (" + std::to_string(e.content.size()) +
                             " bytes)" + Pending(entries.size() + 1);
    Append(std::move(e), line);
    return true;
}

// Takes text that the caller has already saved to a file. The entry carries both the text and that
// file's path, so the file has to be fully written before this call.
bool PendingAttachments::AddPastedText(const std::string& text, const std::string& savedPath) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    if (text.empty() || text.size() > kMaxLargeTextBytes)
        return false;
    uint64_t size = 0;
    // Demands an absolute path to a file exactly as long as the text, so a missing or partly
    // written copy is refused. The comparison comes last because `size` is meaningful only once
    // FileSize has succeeded. Only lengths are compared, not contents.
    if (savedPath.empty() || savedPath[0] != '/' || !cw_platform::FileSize(savedPath, size) ||
        size != text.size())
        return false;
    PendingAttachment e;
    e.kind = PendingAttachmentKind::TextFile;
    // Invalid bytes are replaced only in the copy held here, so content may differ in length from
    // the saved file, while byteSize keeps the original length.
    e.content = SanitizeUtf8(text);
    e.name = LeafName(savedPath);
    e.byteSize = text.size();
    e.storagePath = savedPath;
    const std::string line =
        "Pasted text attached: " + e.name + " (" + std::to_string(text.size()) + " bytes)";
    Append(std::move(e), line);
    return true;
}

// Keeps a card describing the text instead of the text itself; the decoded text is dropped on
// return. Whoever needs the full text must reach it through the label, which is toolPath or, when
// that is empty, the bare file name.
bool PendingAttachments::AddLargeTextAsVariable(const std::string& path, const std::string& toolPath) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    uint64_t size = 0;
    if (!cw_platform::FileSize(path, size) || size > kMaxLargeTextBytes)
        return false;
    std::string bytes;
    if (!cw_platform::ReadRegularFile(path, kMaxLargeTextBytes, bytes))
        return false;
    bool utf16 = false;
    const std::string text = DecodeTextFileBytes(std::move(bytes), utf16);
    const std::string name = LeafName(path);
    const std::string label = toolPath.empty() ? name : toolPath;
    PendingAttachment e;
    e.kind = PendingAttachmentKind::LargeText;
    // The card is told whether the source was UTF-16, the one use made of the flag that
    // AddTextFile ignores.
    e.content = BuildVariableCard(label, text, name, AttachmentCardLimits(), false, utf16);
    e.name = name;
    e.byteSize = size;
    const std::string line =
        "Large text attached as variable: " + name + " -> " + label + Pending(entries.size() + 1);
    Append(std::move(e), line);
    return true;
}

// Common part of the five document adders, which check the extension first. The file is never
// opened for its content: the entry holds only the argument for the tool that will read it, or the
// file name when no argument is given.
bool PendingAttachments::AddDocument(const std::string& path, const std::string& toolArg,
                                     PendingAttachmentKind kind, const char* logPrefix) {
    if (entries.size() >= kMaxPendingAttachments)
        return false;
    std::error_code ec;
    // Passing `ec` keeps is_directory from throwing when the path cannot be examined. Directories
    // and special files are refused, since a matching extension says nothing about what the path
    // is.
    if (!cw_platform::PathExists(path) || std::filesystem::is_directory(path, ec) ||
        cw_platform::IsSpecialFile(path))
        return false;
    // No size limit applies here: a size that cannot be read is taken as 0.
    uint64_t size = 0;
    if (!cw_platform::FileSize(path, size))
        size = 0;
    PendingAttachment e;
    e.kind = kind;
    e.name = LeafName(path);
    e.content = toolArg.empty() ? e.name : toolArg;
    e.byteSize = size;
    // The parentheses are needed because ?: binds more loosely than +. Any kind not named in the
    // chain is logged with the zip wording, so a new document kind needs its own branch.
    const std::string line = logPrefix + e.name + " -> " +
                             (kind == PendingAttachmentKind::Pdf            ? "pdf_extract_text arg: "
                              : kind == PendingAttachmentKind::Spreadsheet  ? "xlsx tool arg: "
                              : kind == PendingAttachmentKind::WordDocument ? "docx tool arg: "
                              : kind == PendingAttachmentKind::Csv          ? "csv tool arg: "
                                                                            : "zip tool arg: ") +
                             e.content + Pending(entries.size() + 1);
    Append(std::move(e), line);
    return true;
}

bool PendingAttachments::AddPdf(const std::string& path, const std::string& toolArg) {
    // TypeExtension lower-cases, so "Report.PDF" passes. The name alone is tested, not the file's
    // content.
    if (TypeExtension(LeafName(path)) != "pdf")
        return false;
    return AddDocument(path, toolArg, PendingAttachmentKind::Pdf, "PDF attached: ");
}

bool PendingAttachments::AddSpreadsheet(const std::string& path, const std::string& toolArg) {
    if (TypeExtension(LeafName(path)) != "xlsx")
        return false;
    return AddDocument(path, toolArg, PendingAttachmentKind::Spreadsheet, "Spreadsheet attached: ");
}

bool PendingAttachments::AddWordDocument(const std::string& path, const std::string& toolArg) {
    const std::string ext = TypeExtension(LeafName(path));
    // Both extensions share one kind; the difference survives only in the name, from which
    // MimeTypeForFileName later derives separate types.
    if (ext != "docx" && ext != "docm")
        return false;
    return AddDocument(path, toolArg, PendingAttachmentKind::WordDocument, "DOCX attached: ");
}

bool PendingAttachments::AddCsv(const std::string& path, const std::string& toolArg) {
    if (TypeExtension(LeafName(path)) != "csv")
        return false;
    return AddDocument(path, toolArg, PendingAttachmentKind::Csv, "CSV attached: ");
}

bool PendingAttachments::AddZip(const std::string& path, const std::string& toolArg) {
    if (TypeExtension(LeafName(path)) != "zip")
        return false;
    return AddDocument(path, toolArg, PendingAttachmentKind::Zip, "ZIP attached: ");
}

// An index past the end is ignored without a callback. Entries after the removed one move down by
// one, so indices a caller kept from before are stale.
void PendingAttachments::Remove(size_t index) {
    if (index >= entries.size())
        return;
    // Logged before the erase because it needs the entry's name, hence the size minus one for what
    // remains.
    LogInfo(logger, "Attachment removed: " + entries[index].name + " [" + std::to_string(entries.size() - 1) +
                        " remaining]");
    entries.erase(entries.begin() + std::ptrdiff_t(index));
    if (onChanged)
        onChanged();
}

// Clearing an empty list does nothing, so onChanged runs only when something was really removed.
void PendingAttachments::Clear() {
    if (entries.empty())
        return;
    LogInfo(logger, "All attachments cleared (" + std::to_string(entries.size()) + " removed)");
    entries.clear();
    if (onChanged)
        onChanged();
}

// Names come in entry order, so a position in this list is the index Remove expects, until the
// list next changes.
std::vector<std::string> PendingAttachments::DisplayNames() const {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries)
        names.push_back(e.name);
    return names;
}

// Gives one record per entry, in the same order, without the content. The MIME type is derived
// from the name, so an unknown extension yields application/octet-stream whatever the kind.
std::vector<AttachmentInfo> PendingAttachments::BuildAttachmentInfos() const {
    std::vector<AttachmentInfo> infos;
    infos.reserve(entries.size());
    for (const auto& e : entries) {
        AttachmentInfo info;
        info.kind = InfoKind(e.kind);
        info.filename = e.name;
        info.mime_type = MimeTypeForFileName(e.name);
        info.byte_size = int64_t(e.byteSize);
        infos.push_back(std::move(info));
    }
    return infos;
}

bool IsImageFileName(const std::string& path) {
    const std::string ext = TypeExtension(path);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "bmp" || ext == "webp";
}

bool IsXlsxFileName(const std::string& path) {
    return TypeExtension(path) == "xlsx";
}
bool IsCsvFileName(const std::string& path) {
    return TypeExtension(path) == "csv";
}
bool IsZipFileName(const std::string& path) {
    return TypeExtension(path) == "zip";
}

// Tests the extension first and then the whole name, because ".env", ".gitignore" and "Dockerfile"
// have no extension for TypeExtension to return. The table entry "dockerfile" serves names such as
// "app.dockerfile". CSV is absent here and has its own test, IsCsvFileName.
bool IsTextFileName(const std::string& path) {
    static const char* const kText[] = {"txt", "md",    "json", "cpp",  "h",    "hpp",       "c",   "cc",
                                        "cxx", "hh",    "hxx",  "ps1",  "psm1", "py",        "js",  "ts",
                                        "css", "html",  "xml",  "yaml", "yml",  "toml",      "log", "ini",
                                        "cfg", "sh",    "bat",  "tsx",  "jsx",  "rs",        "go",  "java",
                                        "kt",  "swift", "rb",   "php",  "sql",  "dockerfile"};
    const std::string ext = TypeExtension(path);
    for (const char* t : kText)
        if (ext == t)
            return true;
    const size_t sep = path.find_last_of("/\\");
    const std::string name = ToLowerAscii(sep == std::string::npos ? path : path.substr(sep + 1));
    return name == ".env" || name == ".gitignore" || name == "dockerfile";
}

std::string MimeTypeForFileName(const std::string& path) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"pdf", "application/pdf"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"toml", "text/plain"},
        {"ini", "text/plain"},
        {"cfg", "text/plain"},
        {"sh", "text/plain"},
        {"bat", "text/plain"},
        {"ps1", "text/plain"},
        {"psm1", "text/plain"},
        {"md", "text/markdown"},
        {"json", "application/json"},
        {"html", "text/html"},
        {"xml", "text/xml"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"yaml", "text/yaml"},
        {"yml", "text/yaml"},
        {"cpp", "text/x-c++src"},
        {"h", "text/x-c++src"},
        {"hpp", "text/x-c++src"},
        {"cc", "text/x-c++src"},
        {"cxx", "text/x-c++src"},
        {"hh", "text/x-c++src"},
        {"hxx", "text/x-c++src"},
        {"c", "text/x-csrc"},
        {"py", "text/x-python"},
        {"js", "text/javascript"},
        {"jsx", "text/javascript"},
        {"ts", "text/typescript"},
        {"tsx", "text/typescript"},
        {"rs", "text/x-rust"},
        {"go", "text/x-go"},
        {"java", "text/x-java-source"},
        {"kt", "text/x-kotlin"},
        {"swift", "text/x-swift"},
        {"rb", "text/x-ruby"},
        {"php", "application/x-httpd-php"},
        {"sql", "application/sql"},
    };
    // Lower-casing the path once makes both the whole-name and the extension comparisons below
    // independent of case.
    const std::string lower = ToLowerAscii(path);
    const size_t sep = lower.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? lower : lower.substr(sep + 1);
    // Must come before the extension lookup: ".env" would otherwise be looked up as "env", which
    // the table lacks, and end as application/octet-stream.
    if (name == ".env" || name == ".gitignore" || name == "dockerfile")
        return "text/plain";
    // Unlike in TypeExtension, a leading dot does start an extension here, so ".json" maps to
    // application/json.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    const std::string ext = name.substr(dot + 1);
    for (const auto& [e, mime] : kTable)
        if (ext == e)
            return mime;
    return "application/octet-stream";
}

// Returns "" when the file cannot be opened, when a read fails partway and when the file is empty;
// callers cannot tell these apart.
std::string ReadFileAsBase64(const std::string& path) {
    // A regular file only, opened without blocking: a FIFO or a device gives "" at once.
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0)
        return {};
    // Chunks of a multiple of 3 bytes encode to pieces that join without padding between them.
    constexpr size_t kChunk = 3 * 1024 * 1024;
    std::string out;
    // Base64 writes 4 characters for each 3 bytes or part of them: 10 bytes give (10 + 2) / 3 * 4
    // = 16 characters. Reserving that avoids regrowing a large string.
    out.reserve(size_t((size + 2) / 3 * 4));
    std::string chunk;
    bool ok = true;
    for (;;) {
        ok = cw_platform::ReadUpTo(fd, kChunk, chunk, error);
        if (!ok || chunk.empty())
            break;
        out += Base64EncodeBytes(chunk);
        // A short chunk is the last one. Going on after it could put padding in the middle of the
        // output. A file that is an exact multiple of kChunk ends instead through the empty chunk
        // of one more read.
        if (chunk.size() < kChunk)
            break;
    }
    // The loop leaves only by break, so every path after a successful open closes the descriptor
    // here.
    cw_platform::CloseDescriptor(fd);
    // After a read error the pieces already encoded are dropped, so a truncated image is never
    // returned as a whole one.
    return ok ? out : std::string();
}
