// What a fetched response is, told from its Content-Type value and its first bytes: textual
// or binary, HTML or other text, and the file extension and kind name it is saved under.
// Pure functions; any thread.
#pragma once

#include <string>

// The part before the first ";", trimmed, A to Z lower-cased.
std::string MediaTypeOf(const std::string& contentType);
bool IsTextualMediaType(const std::string& contentType);
bool IsBinaryResponse(const std::string& contentType, const std::string& body);
bool LooksLikeHtml(const std::string& body);
bool IsHtmlResponse(const std::string& contentType, const std::string& body);
// ".pdf", ".png", ... ".bin".
std::string BinaryArtifactExtension(const std::string& contentType, const std::string& body);
// "PDF", "image", "archive", ... "binary".
std::string BinaryKindName(const std::string& extension);
// ".json", ".xml", ... ".txt".
std::string TextArtifactExtension(const std::string& contentType, const std::string& body);
// "JSON", "XML", ... "plain text".
std::string TextKindName(const std::string& extension);
