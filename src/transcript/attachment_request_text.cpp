// What the model receives of the pending attachments: the text blocks in front of the
// typed text, the images as data-URL parts of the last user message, and the image files
// saved beside the conversation.
#include "transcript/pending_attachments.h"

#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/tool_result_text.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"
#include "tools/large_output_vars.h"
#include "app/json_helpers.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MemoryStream.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Backticks, one more than the longest run in the text and at least three.
std::string FenceFor(const std::string& text) {
    // The fence has to be longer than any run inside, or a code block in the file would close it
    // early: a text whose longest run is 4 backticks gets a fence of 5.
    return std::string(std::max<size_t>(3, LongestBacktickRun(text) + 1), '`');
}

bool RegularFileExists(const std::string& path) {
    // Only the success of the query matters here; the size is needed for the call and then
    // dropped.
    uint64_t size = 0;
    return cw_platform::FileSize(path, size);
}

// A keyword guess at whether the user wants a form filled; it picks the instructions BuildPdfBlock
// gives. "Please fill this out" matches, "fulfilled" does not, because the hit has to stand as a
// whole word.
bool FormFillIntent(const std::string& text) {
    static const char* const kPhrases[] = {"fill",
                                           "filled",
                                           "fill in",
                                           "complete this form",
                                           "complete the form",
                                           "populate",
                                           "put this into the pdf",
                                           "put it into the pdf",
                                           "pdf form",
                                           "form template"};
    // The phrases are lower case and the search is exact, so the text has to be lowered first.
    const std::string lower = ToLowerAscii(text);
    for (const char* phrase : kPhrases)
        if (ContainsWholeWord(lower, phrase))
            return true;
    return false;
}

bool IsWordByte(unsigned char c) {
    // ASCII only: a byte of a multi-byte UTF-8 character is not a word byte and so counts as a
    // boundary for ContainsWholeWord.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Name for the k-th image of one name (k >= 2): "stem_k.ext".
std::string NumberedName(const std::string& name, unsigned k) {
    // The number goes before the last dot so that the extension survives: "7_a.tar.png" with k = 2
    // becomes "7_a.tar_2.png". Without a dot it goes at the end.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name + "_" + std::to_string(k);
    return name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
}

// Bounds the search for a free name in SaveImagesToDisk, so a folder full of taken names ends in
// an error for that image, not an endless loop.
constexpr unsigned kMaxNameTries = 10000;
// Images are decoded and written in pieces of this many bytes, so the decoded form is not held in
// memory as a whole.
constexpr size_t kDecodeChunk = 1024 * 1024;

} // namespace

bool ContainsWholeWord(const std::string& text, const char* phrase) {
    // An empty phrase would be found at every position, so it is turned away together with null.
    if (!phrase || !*phrase)
        return false;
    const std::string p(phrase);
    size_t from = 0;
    for (;;) {
        const size_t i = text.find(p, from);
        if (i == std::string::npos)
            return false;
        // The start and the end of the text count as boundaries, as does any byte that is not a
        // word byte.
        const bool startOk = i == 0 || !IsWordByte(static_cast<unsigned char>(text[i - 1]));
        const size_t end = i + p.size();
        const bool endOk = end >= text.size() || !IsWordByte(static_cast<unsigned char>(text[end]));
        if (startOk && endOk)
            return true;
        // A hit inside a longer word does not end the search: in "refill, then fill" the hit at 2
        // fails on the "e" before it, and the one at 13 succeeds. Moving on by one byte also
        // catches overlapping hits.
        from = i + 1;
    }
}

// Puts the text file attachments, in their order, in front of the given text, either as a card for
// a file the model can open with tools or as the full content inside a fence.
std::string PendingAttachments::BuildTextFileBlock(const std::string& text, bool agentTools) const {
    std::string blocks;
    for (const auto& e : entries) {
        if (e.kind != PendingAttachmentKind::TextFile)
            continue;
        // The card stands in for the content, so it is used only when the model has tools and the
        // stored copy is still there. If either is lacking, the whole content goes into the
        // request.
        if (agentTools && !e.storagePath.empty() && RegularFileExists(e.storagePath)) {
            blocks += "[Attached large text file: " + e.name + "]\n";
            blocks +=
                BuildVariableCard(e.storagePath, e.content, e.name, AttachmentCardLimits(), false, false);
            blocks += "\n\n";
        } else {
            // The fence is chosen per file, since each content has its own longest backtick run.
            const std::string fence = FenceFor(e.content);
            blocks += "[File: " + e.name + "]\n" + fence + "\n" + e.content + "\n" + fence + "\n\n";
        }
    }
    return blocks + text;
}

std::string PendingAttachments::BuildLargeTextBlock(const std::string& text) const {
    std::string blocks;
    for (const auto& e : entries)
        if (e.kind == PendingAttachmentKind::LargeText)
            blocks += "[Attached large text file: " + e.name + "]\n" + e.content + "\n\n";
    return blocks + text;
}

std::string PendingAttachments::BuildPdfBlock(const std::string& text, bool agentMode) const {
    if (!HasKind(PendingAttachmentKind::Pdf))
        return text;
    // Judged once from the given text, so every PDF of the request gets the same kind of
    // instruction.
    const bool formFill = FormFillIntent(text);
    std::string blocks;
    for (const auto& e : entries) {
        if (e.kind != PendingAttachmentKind::Pdf)
            continue;
        // For a PDF the content field holds the argument for the tools, not the document's data.
        // It is repeated unchanged on each tool line so the model can copy it exactly.
        const std::string& arg = e.content;
        blocks += "[Attached PDF: " + e.name + "]\n";
        blocks += "Safe pdf_extract_text tool argument: " + arg + "\n";
        blocks += "Safe pdf_inspect_form tool argument: " + arg + "\n";
        blocks += "Safe pdf_fill_form first-line argument: " + arg + "\n";
        // Four cases from two flags. Agent mode with a fill request asks for the form fields
        // first; agent mode alone asks for text extraction; without agent mode no tool is named as
        // the next step, and the model is told to point the user to Agent mode, worded for filling
        // or for reading.
        if (agentMode && formFill) {
            blocks +=
                "This appears to be a PDF form-fill request. First call pdf_inspect_form with exactly this "
                "args value: " +
                arg + "\n";
            blocks +=
                "After pdf_inspect_form returns exact field names, prefer calling pdf_fill_form using this "
                "PDF path on the first line and a JSON field map on the remaining lines. Do not create an "
                "intermediate .txt draft. Ask the user a concise clarification only if required fields or "
                "intended values are missing, and do not stop after pdf_extract_text unless the PDF has no "
                "fillable AcroForm fields.\n";
        } else if (agentMode) {
            blocks +=
                "When the user's request depends on this PDF's text contents, call the pdf_extract_text "
                "tool with exactly this args value before answering: " +
                arg + "\n";
            blocks += "Do not claim you have read this PDF until its text has been extracted.\n";
        } else if (formFill) {
            blocks += "PDF form filling is not available in this non-agent request. Tell the user to turn on "
                      "Agent mode so you can fill the form.\n";
        } else {
            blocks +=
                "PDF text is not embedded in this non-agent request. If the user needs the contents, tell "
                "them to turn on Agent mode so you can read it.\n";
        }
        blocks += "\n";
    }
    return blocks + text;
}

namespace {

// What a document attachment tells the model: the tool to read it with and what to do in and
// out of agent mode. Each entry's block is the header, the argument line, the notes, then
// the agent call and its note or the non-agent line.
struct DocumentBlockTexts {
    // The lookup key: BuildDocumentBlock takes the first row with the wanted kind, so a second row
    // for the same kind would have no effect.
    PendingAttachmentKind kind;
    const char* header;     // "[Attached " + header + ": " + name + "]"
    const char* argumentOf; // "Safe " + argumentOf + " tool argument: " + path
    // Written in both modes, before the mode is looked at. Each note brings its own line break,
    // because none is added when the notes are joined.
    std::vector<const char*> notes;
    // Has to end in a space and without a line break: the path follows directly, and the line
    // break is added after the path.
    const char* agentCall; // followed by the path
    const char* agentNote;
    const char* nonAgent;
};

// Built at the first call and shared from then on; the static's initialisation is thread-safe in
// C++. A new document kind needs a row here and also a place in the list of kinds in
// BuildRequestText, or its block is not written.
const std::vector<DocumentBlockTexts>& DocumentBlocks() {
    static const std::vector<DocumentBlockTexts> blocks = {
        {PendingAttachmentKind::Spreadsheet,
         "spreadsheet",
         "xlsx_inspect/xlsx_report",
         {"Do not claim you have read this workbook until it has been inspected.\n"},
         "When the user's request depends on this workbook's contents, call the xlsx_inspect tool with "
         "exactly "
         "this args value before answering: ",
         "Only call xlsx_report if the user specifically asks for a Markdown report/artifact; xlsx_report "
         "requires approval.\n",
         "Workbook data is not embedded in this non-agent request. If the user needs the contents, tell them "
         "to "
         "turn on Agent mode so you can inspect it.\n"},
        {PendingAttachmentKind::WordDocument,
         "Word document",
         "docx_extract_text/docx_inspect",
         {"Do not claim you have read this document until it has been extracted or inspected.\n"},
         "When the user's request depends on this document's contents (summary, what it says, who it's "
         "about, "
         "what action is listed), call the docx_extract_text tool with exactly this args value before "
         "answering: ",
         "Use docx_inspect instead when the user only needs structure overview (heading list, table count, "
         "section count); docx_inspect is read-only and does not require approval.\n",
         "Document text is not embedded in this non-agent request. If the user needs the contents, tell them "
         "to turn on Agent mode so you can read it.\n"},
        {PendingAttachmentKind::Csv,
         "CSV",
         "csv_inspect",
         {"Do not claim you have read this CSV until it has been inspected.\n",
          "This file already exists in the workspace. Never reconstruct or re-write its contents with the "
          "write tool.\n"},
         "When the user's request depends on this CSV's contents, call the csv_inspect tool with exactly "
         "this "
         "args value before answering: ",
         "Use csv_to_xlsx when the user wants this data as an Excel/xlsx file, and csv_report only when the "
         "user specifically asks for a Markdown report/artifact.\n",
         "CSV data is not embedded in this non-agent request. If the user needs the contents, tell them to "
         "turn on Agent mode so you can inspect it.\n"},
        {PendingAttachmentKind::Zip,
         "ZIP archive",
         "zip_inspect",
         {"Do not claim you know the archive's contents until it has been inspected.\n",
          "zip_inspect is read-only: it lists the manifest without decompressing or extracting any entry. "
          "Heed its safety_flags before suggesting extraction.\n"},
         "When the user's request depends on what this archive contains, call the zip_inspect tool with "
         "exactly this args value before answering: ",
         "If the archive holds images (png/jpg/jpeg/gif/bmp/webp) the user wants looked at, described, or "
         "analyzed: after zip_inspect, extract it with zip_extract, then call view_image on the extracted "
         "folder or files so the pictures reach your vision input. Never describe images from their "
         "filenames "
         "alone.\n",
         "Archive contents are not embedded in this non-agent request. If the user needs them, tell them to "
         "turn on Agent mode so you can inspect it.\n"},
    };
    return blocks;
}

} // namespace

std::string PendingAttachments::BuildDocumentBlock(PendingAttachmentKind kind, const std::string& text,
                                                   bool agentMode) const {
    const auto& table = DocumentBlocks();
    const auto texts =
        std::find_if(table.begin(), table.end(), [&](const DocumentBlockTexts& t) { return t.kind == kind; });
    // A kind without a row adds nothing, and the text comes back unchanged.
    if (texts == table.end())
        return text;
    std::string blocks;
    for (const auto& e : entries) {
        if (e.kind != kind)
            continue;
        // As with PDFs, the content of these kinds is the tool argument, not the file's data.
        const std::string& arg = e.content;
        // The explicit std::string is needed because two C strings cannot be joined with +.
        blocks += std::string("[Attached ") + texts->header + ": " + e.name + "]\n";
        blocks += std::string("Safe ") + texts->argumentOf + " tool argument: " + arg + "\n";
        for (const char* note : texts->notes)
            blocks += note;
        // Exactly one of the two endings is written, so the model is not told to call a tool and
        // that the data is out of reach in the same block.
        if (agentMode)
            blocks += texts->agentCall + arg + "\n" + texts->agentNote;
        else
            blocks += texts->nonAgent;
        blocks += "\n";
    }
    return blocks + text;
}

// Assembles the text part of the request from the kinds that are present. Images are left out
// here, as they go in through InjectImagesIntoRequest. toolsUsable affects only text files, while
// agentMode affects PDFs and the other documents.
std::string PendingAttachments::BuildRequestText(const std::string& text, bool toolsUsable,
                                                 bool agentMode) const {
    using Kind = PendingAttachmentKind;
    // Each step puts its blocks in front of what is there, so the kind handled last ends up first.
    // With a text file and a CSV the result is the CSV block, the file block, then the typed text.
    std::string out = text;
    if (HasKind(Kind::TextFile))
        out = BuildTextFileBlock(out, toolsUsable);
    if (HasKind(Kind::LargeText))
        out = BuildLargeTextBlock(out);
    if (HasKind(Kind::Pdf))
        out = BuildPdfBlock(out, agentMode);
    // The order of this list is reversed in the result: ZIP blocks stand before CSV, then Word,
    // then spreadsheets. Attachments of one kind keep their own order.
    for (const Kind kind : {Kind::Spreadsheet, Kind::WordDocument, Kind::Csv, Kind::Zip})
        if (HasKind(kind))
            out = BuildDocumentBlock(kind, out, agentMode);
    return out;
}

// Rewrites the request so that its last user message carries the images. Whatever prevents that,
// from a missing message list to a parse error, gives the request back as it came, so the caller
// gets a usable body but no error code.
std::string PendingAttachments::InjectImagesIntoRequest(const std::string& requestJson) const {
    if (!HasKind(PendingAttachmentKind::Image))
        return requestJson;
    try {
        // The true makes the parser keep the order of object keys, so the body is written back
        // with its keys in the order they had.
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
        const Poco::Dynamic::Var root = parser.parse(requestJson);
        // A top-level array, for example, ends up in the handlers below, is logged, and leaves the
        // request as it was.
        if (root.type() != typeid(Object::Ptr))
            throw std::runtime_error("request body is not a JSON object");
        const Object::Ptr body = root.extract<Object::Ptr>();
        if (!body->has("messages") || !body->isArray("messages"))
            return requestJson;
        const Array::Ptr messages = body->getArray("messages");
        if (!messages || messages->size() == 0)
            return requestJson;

        Object::Ptr user;
        // Runs backwards, since the last user message need not be the last message: assistant or
        // tool messages may follow it. Testing before the decrement keeps the unsigned index from
        // wrapping below zero.
        for (size_t i = messages->size(); i-- > 0;) {
            const Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
            // An array element that is not an object comes back as null and is passed over.
            if (message && JsonGetString(message, "role") == "user") {
                user = message;
                break;
            }
        }
        if (!user)
            return requestJson;
        if (!user->has("content") || user->isNull("content")) {
            LogWarning(logger, "InjectImagesIntoRequest: user message has no content; skipping injection");
            return requestJson;
        }
        const Poco::Dynamic::Var content = user->get("content");
        // Only a plain string is turned into parts. Content that is already an array is left
        // alone, so a second call on the result of this one does not add the images twice.
        if (!content.isString()) {
            LogDebug(logger,
                     "InjectImagesIntoRequest: content already structured (carrier projection); skipping");
            return requestJson;
        }

        // The images come first in attachment order, and the original text follows as the last
        // part.
        Array::Ptr parts = new Array;
        for (const auto& e : entries) {
            if (e.kind != PendingAttachmentKind::Image)
                continue;
            Object::Ptr url = new Object;
            // An image entry's content is already Base64, so it goes into the URL without another
            // encoding; the media type is taken from the file name alone.
            url->set("url", "data:" + MimeTypeForFileName(e.name) + ";base64," + e.content);
            Object::Ptr part = new Object;
            part->set("type", "image_url");
            part->set("image_url", url);
            parts->add(part);
        }
        Object::Ptr textPart = new Object;
        textPart->set("type", "text");
        textPart->set("text", content.extract<std::string>());
        parts->add(textPart);
        // user points to the same object that body holds through its message list, so this changes
        // body, and writing body out below includes the parts.
        user->set("content", parts);
        return cw_json::CompactJson(body);
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to come first; it also
        // gives the fuller displayText.
        LogError(logger, "Failed to inject images: " + e.displayText());
    } catch (const std::exception& e) {
        LogError(logger, std::string("Failed to inject images: ") + e.what());
    }
    return requestJson;
}

// Writes each image to its own file and records where it went in the info of the same index. One
// failed image does not stop the others: the result is then false, but images saved before or
// after it keep their files and paths.
bool PendingAttachments::SaveImagesToDisk(const std::string& folder, const std::string& relativePrefix,
                                          uint64_t messageIndex, std::vector<AttachmentInfo>& infos) const {
    // infos is indexed with the entry's position below, and entries that are not images count too.
    // A different length would put paths on the wrong attachment or run past the end, so nothing
    // is written.
    if (infos.size() != entries.size()) {
        LogError(logger,
                 "SaveImagesToDisk: AttachmentInfo vector is not index-parallel with pending attachments");
        return false;
    }
    // The folder lies beside the chat's workspace, where the model can plant links: it is held
    // as a descriptor reached without following one, and every image is made inside it.
    int laneError = 0;
    // Creating and removing files below goes through this descriptor and a bare file name, so held
    // has to live until the loop is done.
    const HeldDescriptor held(OpenLaneFolder(folder, laneError));
    if (held.fd < 0) {
        // ELOOP means that a link was met on the way to the folder, which gets its own message.
        LogError(logger, laneError == ELOOP ? LaneLinkRefusal(folder)
                                            : "Cannot create attachment directory: " + folder);
        return false;
    }

    bool ok = true;
    std::set<std::string> used;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PendingAttachment& e = entries[i];
        if (e.kind != PendingAttachmentKind::Image)
            continue;
        // The message index keeps equal names from different messages apart. If the name needs no
        // change, "cat.png" in message 7 becomes "7_cat.png", and a second one in the same message
        // "7_cat_2.png".
        const std::string base = std::to_string(messageIndex) + "_" + MakeSafeFileName(e.name, "image");

        // Each file is created exclusively: a name taken in this call or already on disk (an
        // image written a moment before, say) moves on to the next number, never truncating it.
        std::string fileName;
        std::string path;
        int fd = -1;
        int error = 0;
        for (unsigned k = 1; k <= kMaxNameTries; ++k) {
            const std::string candidate = k == 1 ? base : NumberedName(base, k);
            // Names tried earlier in this call are skipped without going to the disk.
            if (used.count(candidate))
                continue;
            used.insert(candidate);
            fileName = candidate;
            path = folder + "/" + candidate;
            fd = cw_platform::CreateExclusiveFileAt(held.fd, candidate, 0644, error);
            // Only a taken name is worth another try; any other error would most likely meet the
            // next name as well, so it ends the search.
            if (fd >= 0 || error != EEXIST)
                break;
        }
        // Reached after an error other than a taken name, or when the tries ran out. No file was
        // created, so there is nothing to remove.
        if (fd < 0) {
            LogError(logger, "Cannot open for writing: " + path);
            ok = false;
            continue;
        }

        bool written = true;
        try {
            // Reads the Base64 text where it lies, without copying it; the entry must not change
            // while the decoder runs.
            Poco::MemoryInputStream raw(e.content.data(), e.content.size());
            Poco::Base64Decoder decoder(raw);
            decoder.exceptions(std::ios::badbit); // the decoder's own error, not a bare bad bit
            std::string chunk(kDecodeChunk, '\0');
            while (written) {
                decoder.read(chunk.data(), std::streamsize(chunk.size()));
                const size_t got = size_t(decoder.gcount());
                // Only the bytes just read are written, as the rest of the buffer may hold data
                // from an earlier round. A failed write ends the loop through the flag, and the
                // cleanup is left to the code after it.
                if (got > 0 && !cw_platform::WriteAll(fd, chunk.data(), got, error))
                    written = false;
                // A short read marks the end of the data. An image of 2.5 MiB takes reads of 1, 1
                // and 0.5 MiB; one of exactly 1 MiB takes a second read of 0 bytes, which writes
                // nothing.
                if (got < chunk.size())
                    break;
            }
            // Catches a stream that went bad without throwing, which would otherwise pass for a
            // short but complete image.
            if (decoder.bad())
                throw Poco::DataFormatException("base64 stream failed");
        } catch (const Poco::Exception& ex) {
            // The descriptor is closed on every way out of this round, and the partly written file
            // is removed so that no broken image stays in the folder.
            cw_platform::CloseFile(fd, error);
            cw_platform::RemoveAt(held.fd, fileName, false, error);
            LogError(logger, "Failed to persist image: " + ex.displayText());
            ok = false;
            continue;
        } catch (const std::exception& ex) {
            cw_platform::CloseFile(fd, error);
            cw_platform::RemoveAt(held.fd, fileName, false, error);
            LogError(logger, std::string("Failed to persist image: ") + ex.what());
            ok = false;
            continue;
        }
        // Some file systems report a failed write only at close, so a failing close counts as a
        // failed write.
        if (!cw_platform::CloseFile(fd, error))
            written = false;
        if (!written) {
            cw_platform::RemoveAt(held.fd, fileName, false, error);
            LogError(logger, "Write failed while persisting image: " + path);
            ok = false;
            continue;
        }
        // Set only once the file is complete and closed, so a failed image leaves its info
        // untouched. It takes the relative prefix and the name actually used, number included,
        // while the log shows the full path.
        infos[i].storage_path = relativePrefix + "/" + fileName;
        LogInfo(logger, "Image persisted: " + path + " (" + std::to_string(e.byteSize) + " bytes)");
    }
    return ok;
}
