/*
 * Works out how a presented file is named, classed and labelled, draws its card as text pieces,
 * and writes its content to disk. PresentedFileName feeds PresentedFileExtension, and the labels
 * and the Markdown and code tests rest on that extension together with the file's language.
 * BuildFileCardPieces joins these texts with the actions that CanOpenDirectly and the filled
 * fields allow. The two writing functions stand apart from the drawing: WriteArtifactFile advances
 * the caller's counter, and SaveFileCardCopy goes through a temporary file. Nothing is remembered
 * here between calls.
 */
#include "transcript/file_card.h"

#include "app/hidden_characters.h"

#include "app/atomic_file.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/file_extension_class.h"
#include "tools/files/lane_folder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace {

// The comparison is exact, so callers pass values already lower-cased and the sets hold lower-case
// words.
bool OneOf(const std::string& value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Each character of separators counts as a separator. "a/b" gives "b", a path without a separator
// comes back whole, and "a/" gives an empty string, which callers have to handle.
std::string LastComponent(const std::string& path, const char* separators) {
    const size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Code points of UTF-8 text (continuation bytes are not counted).
size_t CodePoints(const std::string& text) {
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Repeat(const char* piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// to_chars ignores the locale, so the decimal point is a "." everywhere. The 64 bytes are ample
// for the callers here: the largest 64-bit size in MB has 14 digits before the point.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string LineCountText(int32_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

const char* const kBullet = "  \xE2\x80\xA2  "; // "  •  "

} // namespace

// The result is never empty: a path that ends in "/" has no last component and falls through to
// "file".
std::string PresentedFileName(const PresentedFile& file) {
    if (!file.name.empty())
        return file.name;
    if (!file.path.empty()) {
        std::string leaf = LastComponent(file.path, "/");
        if (!leaf.empty())
            return leaf;
    }
    return "file";
}

// The shown name decides, not the path: name "a.txt" over path "/x/b.py" gives "txt".
// CanOpenDirectly therefore looks at the path's own leaf as well.
std::string PresentedFileExtension(const PresentedFile& file) {
    return LowerExtension(PresentedFileName(file));
}

bool IsMarkdownFile(const PresentedFile& file) {
    const std::string lang = ToLowerAscii(file.language);
    const std::string ext = PresentedFileExtension(file);
    return lang == "markdown" || lang == "md" || ext == "md" || ext == "markdown";
}

// Language or extension alone is enough, so "a.txt" with language "json" counts as code. Markdown
// is in both sets: a caller that treats Markdown differently has to test for it first.
bool IsCodeLikeFile(const PresentedFile& file) {
    const std::string lang = ToLowerAscii(file.language);
    if (OneOf(lang, {"cpp",        "c++",  "c",          "h",    "hpp",  "python", "py",       "js",
                     "javascript", "ts",   "typescript", "json", "xml",  "html",   "css",      "powershell",
                     "ps1",        "bash", "sh",         "sql",  "yaml", "yml",    "markdown", "md"}))
        return true;
    return OneOf(PresentedFileExtension(file),
                 {"c",   "cc",   "cpp", "cxx", "h",    "hh",  "hpp",  "hxx", "py",  "js",  "ts",  "tsx",
                  "jsx", "java", "cs",  "go",  "rs",   "ps1", "psm1", "bat", "cmd", "sh",  "sql", "json",
                  "xml", "html", "htm", "css", "scss", "md",  "yaml", "yml", "ini", "toml"});
}

bool IsRefusedFileName(const std::string& name) {
    // Trailing dots and blanks are dropped before any test, so "a.doc. " is judged as "a.doc".
    std::string trimmed = name;
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' '))
        trimmed.pop_back();
    if (trimmed.empty())
        return true;
    // Both slashes separate here, unlike in PresentedFileName. The colon test below then sees just
    // the last component: "c:/x/a.txt" passes it, "c:a.txt" is refused.
    const std::string leaf = LastComponent(trimmed, "/\\");
    if (leaf.empty() || leaf.find(':') != std::string::npos)
        return true;
    if (ClassifyFileExtension(trimmed) == FileExtensionClass::ExecutableOrScript)
        return true;
    const size_t dot = leaf.rfind('.');
    if (dot == std::string::npos)
        return false;
    // The extension cannot be empty, because the trimming above left no dot at the end.
    const std::string ext = ToLowerAscii(leaf.substr(dot + 1));
    return OneOf(ext,
                 {"doc", "dot", "xls", "xlt", "xla", "xlsb", "ppt", "pot", "pps", "ppa", "ppsm", "sldm"}) ||
           IsDesktopLauncherExtension(ext);
}

// The checks run from refusal to permission: the names, then the file's mode, then the kind of
// file by its path, and last by its language and shown name.
bool CanOpenDirectly(const PresentedFile& file) {
    if (file.path.empty())
        return false;
    // The path and the shown name can differ, and either one is enough to refuse: "/x/a.doc"
    // presented as "a.txt" is refused through its path.
    if (IsRefusedFileName(file.path) || IsRefusedFileName(PresentedFileName(file)))
        return false;
    // A regular file that may be executed would run when its default application is a
    // launcher, whatever its name says.
    std::error_code ec;
    // status follows symbolic links, so the mode examined is that of the file a link leads to.
    const auto status = std::filesystem::status(file.path, ec);
    if (!ec && std::filesystem::is_regular_file(status)) {
        using std::filesystem::perms;
        if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
            perms::none)
            return false;
    }
    // A stand-alone record with only the path's leaf keeps the language and the shown name out of
    // this test. Markdown is asked about first because IsCodeLikeFile is true for it too, and
    // "/x/a.md" would otherwise lose its action.
    PresentedFile leaf;
    leaf.name = LastComponent(file.path, "/");
    if (IsMarkdownFile(leaf))
        return true;
    if (IsCodeLikeFile(leaf))
        return false;
    // Here the path's own extension is neither Markdown nor code. "/x/notes.txt" with language
    // "python" is still turned down, while with language "markdown" it is allowed.
    if (IsCodeLikeFile(file))
        return IsMarkdownFile(file);
    return true;
}

// Units are powers of 1024, and MB is the largest one used, so 1073741824 bytes read "1024.0 MB".
std::string FormatFileCardSize(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    // One decimal is kept below 10 KB: 1536 gives "1.5 KB" and 10240 gives "10 KB". Rounding comes
    // after the unit is chosen, so 1048575 reads "1024 KB".
    if (bytes < 1048576)
        return Fixed(double(bytes) / 1024.0, bytes < 10240 ? 1 : 0) + " KB";
    return Fixed(double(bytes) / 1048576.0, 1) + " MB";
}

// The first match wins, and each step takes the extension or the language. The order is therefore
// visible in the result: "a.h" with language "cpp" is caught by the first test and reads "C++
// source", not a header.
std::string FileTypeLabel(const PresentedFile& file) {
    const std::string ext = PresentedFileExtension(file);
    const std::string lang = ToLowerAscii(file.language);
    if (OneOf(ext, {"cpp", "cc", "cxx"}) || OneOf(lang, {"cpp", "c++"}))
        return "C++ source";
    if (OneOf(ext, {"h", "hpp", "hh", "hxx"}))
        return "C/C++ header";
    if (ext == "py" || OneOf(lang, {"python", "py"}))
        return "Python script";
    if (ext == "ps1" || OneOf(lang, {"powershell", "ps1"}))
        return "PowerShell script";
    if (ext == "js" || OneOf(lang, {"javascript", "js"}))
        return "JavaScript file";
    if (OneOf(ext, {"ts", "tsx"}) || OneOf(lang, {"typescript", "ts"}))
        return "TypeScript file";
    if (ext == "json")
        return "JSON file";
    if (ext == "md" || OneOf(lang, {"markdown", "md"}))
        return "Markdown document";
    if (ext == "txt")
        return "Text document";
    if (ext == "pdf")
        return "PDF document";
    if (ext == "docx")
        return "Word document";
    if (ext == "xlsx")
        return "Excel workbook";
    if (ext == "csv")
        return "CSV spreadsheet";
    if (OneOf(ext, {"png", "jpg", "jpeg", "webp"}))
        return "Image file";
    // The language is printed as the caller spelled it ("Rust" gives "Rust file"), while the
    // extension used next is in lower case.
    if (!file.language.empty())
        return file.language + " file";
    if (!ext.empty())
        return ext + " file";
    return "File";
}

// Code prefers its line count and other files their size, with the line count as a last resort.
// With 12 lines and 300 bytes, "a.py" ends in "12 lines" and "a.txt" in "300 B". A zero leaves
// that figure out.
std::string FileCardMetaText(const PresentedFile& file) {
    std::string text = FileTypeLabel(file);
    if (IsCodeLikeFile(file) && file.lineCount > 0)
        return text + kBullet + LineCountText(file.lineCount);
    if (file.sizeBytes != 0)
        return text + kBullet + FormatFileCardSize(file.sizeBytes);
    if (file.lineCount > 0)
        return text + kBullet + LineCountText(file.lineCount);
    return text;
}

std::string FileCardKindLabel(const PresentedFile& file) {
    const std::string ext = PresentedFileExtension(file);
    const std::string lang = ToLowerAscii(file.language);
    if (ext == "docx")
        return "Word Document";
    if (ext == "xlsx" || ext == "csv")
        return "Spreadsheet";
    if (ext == "pdf")
        return "PDF";
    if (OneOf(ext, {"md", "markdown"}) || OneOf(lang, {"markdown", "md"}))
        return "Markdown Document";
    if (ext == "txt" || lang == "text")
        return "Text Document";
    if (OneOf(ext, {"png", "jpg", "jpeg", "webp"}))
        return "Image";
    if (ext == "py" || OneOf(lang, {"python", "py"}))
        return "Python Script";
    // This comes after the Markdown and Python tests, since IsCodeLikeFile would claim both and
    // hide their own labels.
    if (IsCodeLikeFile(file))
        return "Code File";
    return "File";
}

// Everything that affects the width is measured first, then the rows are written. Each row comes
// to width + 4 columns: a border and a blank on either side of the content.
std::vector<FileCardPiece> BuildFileCardPieces(const PresentedFile& file) {
    // A name holding a character that draws nothing reads as another file's name: shown as markers.
    size_t hidden = 0;
    // The markers are put in before the title is measured, so the padding fits the text that is
    // drawn.
    const std::string title =
        RevealHiddenCharacters(PresentedFileName(file), hidden) + kBullet + FileCardMetaText(file);
    std::vector<FileCardPiece> actions;
    auto action = [&actions](const char* label, FileCardActionKind kind) {
        actions.push_back(FileCardPiece{label, true, kind});
    };
    if (CanOpenDirectly(file))
        action("[Open]", FileCardActionKind::Open);
    // Content or a path is what SaveFileCardCopy can write from; with neither there is nothing to
    // save.
    if (!file.content.empty() || !file.path.empty())
        action("[Save As...]", FileCardActionKind::SaveAs);
    if (!file.path.empty())
        action("[Open Folder]", FileCardActionKind::OpenFolder);
    // Two columns are counted between neighbouring labels, matching the gaps written below. All
    // three actions take 6 + 2 + 12 + 2 + 13 = 35 columns.
    size_t actionWidth = 0;
    for (const auto& a : actions)
        actionWidth += (actionWidth ? 2 : 0) + CodePoints(a.text);

    // As the width is at least that of the title and of the actions, the unsigned subtractions
    // that pad those rows cannot wrap.
    const size_t width = std::max({CodePoints(title), size_t(44), actionWidth});
    const std::string kind = " " + FileCardKindLabel(file) + " ";
    const size_t kindWidth = CodePoints(kind);
    // The 2 added makes up for the blanks beside the borders in the other rows. " PDF " in a width
    // of 44 gets 41 dashes, and 1 + 5 + 41 + 1 = 48 = 44 + 4.
    const size_t dashes = kindWidth <= width ? std::max<size_t>(2, width - kindWidth + 2) : 2;

    std::vector<FileCardPiece> pieces;
    // Neighbouring box text is merged into one piece, and an action label is never merged. A card
    // with three actions thus has seven pieces: the box text before them, the three labels, two
    // gaps, and the rest of the box.
    auto box = [&pieces](std::string text) {
        if (!pieces.empty() && !pieces.back().isAction)
            pieces.back().text += text;
        else
            pieces.push_back(FileCardPiece{std::move(text)});
    };
    box("\xE2\x94\x8C" + kind + Repeat("\xE2\x94\x80", dashes) + "\xE2\x94\x90\n"); // ┌ K ─── ┐
    box("\xE2\x94\x82 " + title + std::string(width - CodePoints(title), ' ') +
        " \xE2\x94\x82\n"); // │ title │
    if (!actions.empty()) {
        box("\xE2\x94\x82 " + std::string(width, ' ') + " \xE2\x94\x82\n");
        box("\xE2\x94\x82 ");
        for (size_t i = 0; i < actions.size(); ++i) {
            if (i > 0)
                box("  ");
            pieces.push_back(actions[i]);
        }
        box(std::string(width - actionWidth, ' ') + " \xE2\x94\x82\n");
    }
    box("\xE2\x94\x94" + Repeat("\xE2\x94\x80", width + 2) + "\xE2\x94\x98"); // └───┘
    return pieces;
}

std::string WriteArtifactFile(ArtifactsTarget& target, const std::string& name, const std::string& content) {
    // Leaving here keeps the counter unchanged.
    if (target.folder.empty() || content.empty())
        return {};
    // The folder lies beside the chat's workspace, where the model can plant links: it is held
    // as a descriptor reached without following one, and each file goes in by exclusive name.
    int error = 0;
    const HeldDescriptor folder(OpenLaneFolder(target.folder, error));
    if (folder.fd < 0)
        return {};
    const std::string safe = MakeSafeFileName(name, "file");
    // A retried request repeats the message index: names an earlier card points to are taken.
    constexpr int kMaxTries = 1000;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        // The counter moves on with each try, whether or not it succeeds. For message 7, counter 0
        // and safe name "a.txt" the names tried are "7_0_a.txt", "7_1_a.txt" and so on.
        const std::string leaf =
            std::to_string(target.messageIndex) + "_" + std::to_string(target.counter++) + "_" + safe;
        if (WriteFileInFolder(folder.fd, leaf, content, false, error))
            return JoinPath(target.folder, leaf);
        // Only a taken name is worth another try; other errors end the search at once.
        if (error != EEXIST)
            return {};
    }
    // Reached when 1000 names in a row were taken. The counter keeps its advance, so a later call
    // goes on behind them.
    return {};
}

// Inline content wins when the file has both content and a path; the path is then not read.
bool SaveFileCardCopy(const PresentedFile& file, const std::string& target) {
    if (target.empty())
        return false;
    // The copy replaces the target whole: a save that cannot finish (a full disk) leaves the
    // file the user chose to replace as it was. The user's copy takes the usual mode.
    constexpr unsigned kUserFileMode = 0666;
    if (!file.content.empty())
        return CommitFileAtomically(target, file.content, true, nullptr, kUserFileMode);
    if (file.path.empty())
        return false;
    // The path comes from a tool result or a stored conversation: only a regular file is
    // read, and a FIFO or a device never holds up the window.
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    // The source is opened before the writer, so an unreadable source leaves no temporary file
    // behind.
    const HeldDescriptor in(cw_platform::OpenRegularFileForReading(file.path, size, device, inode, error));
    if (in.fd < 0)
        return false;
    AtomicFileWriter w = AtomicFileWriter::Open(target, kUserFileMode);
    bool ok = w.IsOpen();
    std::string chunk(1 << 16, '\0');
    // got starts at 1 only to enter the loop, which ends when a read succeeds with 0 bytes. If
    // reads fill the 65536-byte chunk, 150000 bytes arrive as 65536, 65536 and 18928.
    for (size_t got = 1; ok && got > 0;)
        ok = cw_platform::ReadSome(in.fd, chunk.data(), chunk.size(), got, error) && w.Write(chunk.data(), got);
    // The order matters: the target is replaced only after all data was written, flushed and
    // closed without an error. The first failure skips the remaining steps.
    ok = ok && w.Flush() && w.Close() && w.ReplaceTarget(target, true);
    // Discard is called only when the writer still holds an open file or a temporary name.
    if (!ok && (w.IsOpen() || !w.tempPath.empty()))
        w.Discard();
    return ok;
}
