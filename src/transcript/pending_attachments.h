// The attachments gathered in the composer for the next message: images, text files,
// pasted text, large texts as variable cards and documents for the document tools, with
// the limits of count and size, the text blocks the model reads and the images that go
// into the request body and beside the conversation. Display-free; GUI thread only.
#pragma once

#include "conversation/attachment_info.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}
struct LargeOutputLimits;

enum class PendingAttachmentKind : int32_t {
    Image = 0,
    TextFile = 1,
    LargeText = 2,
    Pdf = 3,
    Spreadsheet = 4,
    WordDocument = 5,
    Csv = 6,
    Zip = 7,
};

inline constexpr size_t kMaxPendingAttachments = 10;
inline constexpr uint64_t kMaxImageFileBytes = 52428800ull;    // 50 MiB
inline constexpr size_t kMaxClipboardImageBase64 = 69905084;   // 50 MiB as base64
inline constexpr uint64_t kMaxInlineTextFileBytes = 102400ull; // 100 KiB
inline constexpr uint64_t kMaxLargeTextBytes = 67108864ull;    // 64 MiB, pasted or file
inline constexpr uint64_t kLargeTextThresholdBytes = 12288ull; // longer texts become cards

struct PendingAttachment {
    PendingAttachmentKind kind = PendingAttachmentKind::TextFile;
    // Image: base64 of the file; TextFile: the text; LargeText: its variable card;
    // documents: the tool argument.
    std::string content;
    std::string name;
    uint64_t byteSize = 0;
    std::string storagePath; // pasted text only: the absolute path of the file holding it
    std::string source;      // a file the user gave: its AttachmentSourceKey; empty otherwise
};

struct PendingAttachments {
    std::vector<PendingAttachment> entries;
    Poco::Logger* logger = nullptr;
    std::function<void()> onChanged;

    bool AddImageFile(const std::string& path);
    // base64 is the caller's encoding of the image; it is not checked.
    bool AddClipboardImage(const std::string& base64, const std::string& name);
    bool AddTextFile(const std::string& path);
    // The caller has saved text to savedPath (absolute, exactly the text's bytes).
    bool AddPastedText(const std::string& text, const std::string& savedPath);
    // toolPath is the path the model is to query (shown in the card); empty: the file's name.
    bool AddLargeTextAsVariable(const std::string& path, const std::string& toolPath);
    // toolArg is the path the document tools are to receive; empty: the file's name.
    bool AddPdf(const std::string& path, const std::string& toolArg);
    bool AddSpreadsheet(const std::string& path, const std::string& toolArg);
    bool AddWordDocument(const std::string& path, const std::string& toolArg);
    bool AddCsv(const std::string& path, const std::string& toolArg);
    bool AddZip(const std::string& path, const std::string& toolArg);

    void Remove(size_t index);
    // An entry was made from the file of this AttachmentSourceKey.
    bool HasSource(const std::string& key) const;
    void Clear();

    std::vector<std::string> DisplayNames() const;
    // One record per entry, index-parallel with entries; storage paths empty.
    std::vector<AttachmentInfo> BuildAttachmentInfos() const;

    // Request text: each returns the blocks of its kind, then text (text alone without
    // entries of that kind). The window applies them in this order, each to the result of
    // the one before.
    std::string BuildTextFileBlock(const std::string& text, bool agentTools) const;
    std::string BuildLargeTextBlock(const std::string& text) const;
    std::string BuildPdfBlock(const std::string& text, bool agentMode) const;
    // The block of a spreadsheet, Word document, CSV or ZIP (text alone for another kind).
    std::string BuildDocumentBlock(PendingAttachmentKind kind, const std::string& text, bool agentMode) const;
    // text behind the blocks of every pending kind, built in that order (toolsUsable: agent
    // mode with a model that takes tools, for the text files).
    std::string BuildRequestText(const std::string& text, bool toolsUsable, bool agentMode) const;

    // The body with the pending images put in front of the last user message's text;
    // the body unchanged (byte for byte) when there is nothing to do or anything fails.
    std::string InjectImagesIntoRequest(const std::string& requestJson) const;
    // Writes each pending image into folder as "<messageIndex>_<safe name>" (numbered when
    // taken, never over an existing file) and sets the image's storage path in infos to
    // relativePrefix + "/" + the file name. True when every image was written.
    bool SaveImagesToDisk(const std::string& folder, const std::string& relativePrefix, uint64_t messageIndex,
                          std::vector<AttachmentInfo>& infos) const;

    bool HasKind(PendingAttachmentKind kind) const;

private:
    bool AddDocument(const std::string& path, const std::string& toolArg, PendingAttachmentKind kind,
                     const char* logPrefix);
    void Append(PendingAttachment entry, const std::string& logLine);
};

// The same as attachments.InjectImagesIntoRequest(requestJson).
inline std::string InjectImagesIntoRequest(const PendingAttachments& attachments, const std::string& requestJson) {
    return attachments.InjectImagesIntoRequest(requestJson);
}

// The limits of the variable card of a large attached text.
LargeOutputLimits AttachmentCardLimits();

// What tells one file from another whatever path names it: the path made absolute with its
// links resolved (the path itself when that fails).
std::string AttachmentSourceKey(const std::string& path);
// The notice for a file given again for the same message.
std::string AlreadyAttachedNotice(const std::string& fileName);

bool IsImageFileName(const std::string& path);
bool IsXlsxFileName(const std::string& path);
bool IsCsvFileName(const std::string& path);
bool IsZipFileName(const std::string& path);
bool IsTextFileName(const std::string& path);
std::string MimeTypeForFileName(const std::string& path);
// The whole file as base64 (standard alphabet, padded, no line breaks); empty when the
// file cannot be opened.
std::string ReadFileAsBase64(const std::string& path);
// True when phrase occurs in text with no ASCII letter, digit or "_" right before or after it.
bool ContainsWholeWord(const std::string& text, const char* phrase);
