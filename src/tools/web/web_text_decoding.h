// Turning a fetched response body into UTF-8 text: the character set comes from a byte order
// mark, the Content-Type charset parameter or an HTML meta tag (the header wins over the
// page), and each road that gives nothing falls back to the next; then HTML character
// references. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// The body as UTF-8 text; empty only for an empty body.
std::string DecodeBodyText(const std::string& body, const std::string& contentType);
// The charset parameter of a Content-Type value, trimmed and lower-cased; "" when none.
std::string ExtractCharsetParam(const std::string& contentType);
// The charset a meta tag in the first 8192 bytes names, trimmed and lower-cased; "" when none.
std::string FindMetaCharset(const std::string& body);
// The code page number of a charset name ("iso-8859-1" is 28591, true Latin-1); 0 for a name
// we do not know or an empty one.
uint32_t CodePageFromCharsetName(const std::string& name);
// True for "utf-16" and "utf-16le" (littleEndian set) and "utf-16be" (cleared); false, with
// littleEndian untouched, for anything else.
bool IsUtf16Charset(const std::string& name, bool& littleEndian);
// The 16-bit units from start on (a trailing odd byte dropped) as UTF-8; "" when start is
// at or past the end.
std::string DecodeUtf16(const std::string& bytes, size_t start, bool littleEndian);
// The bytes in the code page as UTF-8. For UTF-8 itself a valid text comes back unchanged and
// an invalid one with each bad sequence replaced. "" for empty input or a failed conversion.
std::string DecodeWithCodePage(const std::string& bytes, uint32_t codePage);
// &amp; &lt; &gt; &quot; &apos; &nbsp; (a plain space) and numeric references decoded; any
// other reference, and one naming a control character, NUL, a surrogate or a value beyond
// U+10FFFF, stays as written.
std::string DecodeHtmlEntities(const std::string& text);
