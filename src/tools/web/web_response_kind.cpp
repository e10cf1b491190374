/*
 * Sorts a response by its declared media type first, and by its bytes where that type is missing
 * or says too little. The reduced, lower-case type from MediaTypeOf feeds the checks; the
 * extension functions turn type and body into a file extension, and the kind-name functions turn
 * that extension into a word for display. The functions work from their arguments and constant
 * tables alone, so the calls need no order, and an extension the name functions do not know gets
 * their fallback word.
 */
#include "tools/web/web_response_kind.h"

#include "app/text_utils.h"
#include "tools/web/web_fetch_guard.h"

#include <algorithm>
#include <string_view>

namespace {

bool StartsWithBytes(const std::string& body, std::string_view prefix) {
    return body.size() >= prefix.size() && std::string_view(body).substr(0, prefix.size()) == prefix;
}

unsigned char Byte(const std::string& body, size_t i) {
    return static_cast<unsigned char>(body[i]);
}

struct MediaExtension {
    const char* mediaType;
    const char* extension;
};

constexpr MediaExtension kBinaryExtensions[] = {
    {"application/pdf", ".pdf"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/jpg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/bmp", ".bmp"},
    {"image/svg+xml", ".svg"},
    {"application/zip", ".zip"},
    {"application/x-zip-compressed", ".zip"},
    {"application/gzip", ".gz"},
    {"application/x-gzip", ".gz"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-rar-compressed", ".rar"},
    {"application/vnd.rar", ".rar"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/msword", ".doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
};

} // namespace

// Without a ";" the find gives npos and the whole value is kept, so "Text/HTML; charset=utf-8" and
// "text/html" both give "text/html".
std::string MediaTypeOf(const std::string& contentType) {
    return ToLowerAscii(TrimAsciiSpace(std::string_view(contentType).substr(0, contentType.find(';'))));
}

// A missing type counts as textual, which leaves the decision to the byte checks in
// IsBinaryResponse. The suffix tests take in types such as application/ld+json and
// application/atom+xml without listing them.
bool IsTextualMediaType(const std::string& contentType) {
    const std::string type = MediaTypeOf(contentType);
    return type.empty() || type.rfind("text/", 0) == 0 || type == "application/json" ||
           type == "application/xml" || type == "application/xhtml+xml" || type.ends_with("+xml") ||
           type.ends_with("+json");
}

bool IsBinaryResponse(const std::string& contentType, const std::string& body) {
    if (!IsTextualMediaType(contentType))
        return true;
    // A UTF-16 byte order mark, in either order, is looked for before the NUL search: ASCII
    // letters carry a zero byte each in UTF-16 and would make the text pass for binary.
    if (body.size() >= 2 && ((Byte(body, 0) == 0xFF && Byte(body, 1) == 0xFE) ||
                             (Byte(body, 0) == 0xFE && Byte(body, 1) == 0xFF)))
        return false;
    if (body.empty())
        return false;
    return std::string_view(body).substr(0, 4096).find('\0') != std::string_view::npos;
}

bool LooksLikeHtml(const std::string& body) {
    // Searching the first 1024 bytes, not just the very start, allows for a byte order mark, blank
    // lines or a comment before the tag. Lower-casing lets <!DOCTYPE HTML> match.
    const std::string head = ToLowerAscii(std::string_view(body).substr(0, 1024));
    return (head.size() >= 14 && head.find("<!doctype html") != std::string::npos) ||
           (head.size() >= 5 && head.find("<html") != std::string::npos);
}

bool IsHtmlResponse(const std::string& contentType, const std::string& body) {
    const std::string type = MediaTypeOf(contentType);
    if (type == "text/html" || type == "application/xhtml+xml")
        return true;
    // text/plain is held against the body too, so a page sent under that type is still handled as
    // HTML; text/css or application/json is taken at its word.
    if (type.empty() || type == "text/plain")
        return LooksLikeHtml(body);
    return false;
}

std::string BinaryArtifactExtension(const std::string& contentType, const std::string& body) {
    // The declared type wins over the signature: a body sent as application/zip becomes .zip even
    // if it starts with %PDF-. The signatures below decide for types outside the table, such as
    // application/octet-stream.
    const std::string type = MediaTypeOf(contentType);
    for (const MediaExtension& entry : kBinaryExtensions)
        if (type == entry.mediaType)
            return entry.extension;
    if (StartsWithBytes(body, "%PDF-"))
        return ".pdf";
    if (body.size() >= 8 && StartsWithBytes(body, "\x89PNG"))
        return ".png";
    if (StartsWithBytes(body, "\xFF\xD8\xFF"))
        return ".jpg";
    if (StartsWithBytes(body, "GIF87a") || StartsWithBytes(body, "GIF89a"))
        return ".gif";
    // RIFF opens other formats too, such as WAV; the four bytes after the size field tell WebP
    // apart.
    if (body.size() >= 12 && StartsWithBytes(body, "RIFF") && body.compare(8, 4, "WEBP") == 0)
        return ".webp";
    if (body.size() < 4)
        return ".bin";
    // Office files are ZIP containers, so a .docx body sent without a listed type is saved as
    // .zip.
    if (body[0] == 'P' && body[1] == 'K' && (body[2] == 3 || body[2] == 5 || body[2] == 7) &&
        (body[3] == 4 || body[3] == 6 || body[3] == 8))
        return ".zip";
    return ".bin";
}

std::string BinaryKindName(const std::string& extension) {
    if (extension == ".pdf")
        return "PDF";
    for (const char* e : {".png", ".jpg", ".gif", ".webp", ".bmp", ".svg"})
        if (extension == e)
            return "image";
    for (const char* e : {".zip", ".gz", ".7z", ".rar"})
        if (extension == e)
            return "archive";
    if (extension == ".xls" || extension == ".xlsx")
        return "spreadsheet";
    if (extension == ".doc" || extension == ".docx")
        return "document";
    if (extension == ".ppt" || extension == ".pptx")
        return "presentation";
    return "binary";
}

std::string TextArtifactExtension(const std::string& contentType, const std::string& body) {
    const std::string type = MediaTypeOf(contentType);
    if (type == "application/json" || type == "text/json" || type.ends_with("+json"))
        return ".json";
    if (type == "application/xml" || type == "text/xml" || type.ends_with("+xml"))
        return ".xml";
    if (type == "text/csv")
        return ".csv";
    if (type == "text/tab-separated-values")
        return ".tsv";
    if (type == "text/markdown" || type == "text/x-markdown")
        return ".md";
    if (type == "text/javascript" || type == "application/javascript" || type == "application/x-javascript")
        return ".js";
    if (type == "text/css")
        return ".css";
    if (type == "application/yaml" || type == "text/yaml" || type == "text/x-yaml" ||
        type == "application/x-yaml" || type.ends_with("+yaml"))
        return ".yaml";
    // Other declared types end here; only a missing type lets the first non-blank byte choose. So
    // "  [1,2]" is saved as .json without a type, but as .txt when sent as text/plain.
    if (!type.empty())
        return ".txt";
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (body[first] == '{' || body[first] == '['))
        return ".json";
    return ".txt";
}

std::string TextKindName(const std::string& extension) {
    static const std::pair<const char*, const char*> kinds[] = {
        {".json", "JSON"},   {".xml", "XML"},       {".csv", "CSV"}, {".tsv", "TSV"},
        {".md", "Markdown"}, {".js", "JavaScript"}, {".css", "CSS"}, {".yaml", "YAML"}};
    for (const auto& [ext, name] : kinds)
        if (extension == ext)
            return name;
    return "plain text";
}
