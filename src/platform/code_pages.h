// Conversion of text in a legacy code page to UTF-8, the stand-in for the Windows code page
// tables: each supported code page number is served by the iconv converter of the same
// character set. Any thread; nothing here throws.
#pragma once

#include <cstdint>
#include <string>

namespace cw_platform {

// The system's "ANSI" code page: Western European, as on the Windows systems the files and
// pages of our users mostly come from.
constexpr uint32_t kAnsiCodePage = 1252;

// The iconv name of a code page number (1252 gives "CP1252", 28591 "ISO-8859-1", 0 the
// ANSI code page's); nullptr when the number is not one we convert.
const char* IconvNameOfCodePage(uint32_t codePage);

// bytes in the code page, as UTF-8 text. Bytes the code page does not define become U+FFFD,
// except CP1252's five unassigned bytes, which become the C1 controls of the same value as
// Windows does. False (out empty) for an unknown code page or when no converter opens.
bool CodePageToUtf8(uint32_t codePage, const std::string& bytes, std::string& out);

} // namespace cw_platform
