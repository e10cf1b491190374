// Text, path and file-name helpers used at the program's text boundaries.
// Pure functions of their arguments: safe on any thread, never throw for bad input.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class wxWindow;

// UTF-8 to wide characters (one code point per wchar_t here). Invalid UTF-8 becomes
// U+FFFD, one per maximal invalid subsequence; never fails.
std::wstring Utf8ToWide(const std::string& text);
// Wide characters to UTF-8. Surrogate pairs are combined; lone surrogates and values
// beyond U+10FFFF become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
// The UTF-8 bytes of a wxString, up to its first NUL character.
std::string WxStringToUtf8(const wxString& text);

// Length of the well-formed UTF-8 sequence at pos, or 0; then skip is the length of the
// maximal ill-formed subpart to replace by one U+FFFD.
size_t Utf8SequenceLength(std::string_view text, size_t pos, size_t& skip);
// Every ill-formed sequence replaced by U+FFFD; a plain copy when already well formed.
std::string SanitizeUtf8(const std::string& text);
// The same in place: well-formed text is left as it is, without a copy.
void SanitizeUtf8InPlace(std::string& text);
bool IsWellFormedUtf8(std::string_view text);
// The UTF-8 of code point cp (at most U+10FFFF, no surrogate) appended to out.
void AppendUtf8(std::string& out, char32_t cp);
// Largest cut <= maxBytes that does not split a UTF-8 character (continuation bytes skipped back).
size_t Utf8CutPoint(std::string_view text, size_t maxBytes);
// What a message quotes of an input it was given (a path, a name, an argument): the text
// when it has at most maxBytes bytes, else its start and its end with the count of the bytes
// left out between them ("../../ [... 599,720 bytes left out ...] ../x"), at most maxBytes
// and that note. A model's call of any size gets a refusal of a few hundred bytes.
constexpr size_t kQuotedInputBytes = 300;
std::string QuotedInput(const std::string& text, size_t maxBytes = kQuotedInputBytes);

// ASCII A-Z lowered; every other byte (UTF-8 included) unchanged. Names, hosts, file
// types and keys compare this way: no locale takes part.
char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
// Comparisons that fold ASCII A-Z on both sides and nothing else.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);
bool EndsWithAsciiNoCase(std::string_view text, std::string_view suffix);

// base and name joined with one "/"; name alone when base is empty, no extra "/" when
// base already ends in one.
std::string JoinPath(const std::string& base, const std::string& name);

// A key for comparing paths: absolute, "~" expanded, "." and ".." and repeated or
// trailing "/" removed. Compared byte for byte: file names are case-sensitive here, so
// no case folding (a folded key would widen an access right). Never used to open a file.
std::string NormalizePathKey(const std::string& path);
// True when both keys are equal and not empty.
bool PathsEqual(const std::string& a, const std::string& b);
// Records the path key of the conversation a window has open (empty path: none).
void RememberPathKey(std::map<wxWindow*, std::string>& keys, wxWindow* window, const std::string& path);

// Bytes 0-31, 127 and " * / : < > ? \ | become "_"; other bytes stay.
std::string ReplaceInvalidFileNameChars(const std::string& name);
// Every occurrence of from replaced by to, each search resuming after the inserted text.
std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to);
// (stem, extension with its dot); a name without a dot, or whose only dot leads, has none.
std::pair<std::string, std::string> SplitFileExtension(const std::string& name);
// Cuts a name to at most 200 bytes, keeping an extension of up to 16 bytes. Never cuts
// inside a UTF-8 character.
std::string LimitFileNameLength(const std::string& name);
// A file name made from user or model text that is safe on every system the files may
// travel to (Windows device names included); fallback when nothing usable is left.
std::string MakeSafeFileName(const std::string& name, const std::string& fallback);

// The value of one hex digit (either case), -1 for anything else.
int HexDigitValue(char c);

// "%" plus two hex digits becomes that byte; everything else, "+" included, is copied.
std::string PercentDecode(const std::string& text);

// The folder part of a path: everything before the last "/", "/" for a file in the root
// folder (and for the root itself), empty when the path has no "/".
std::string ParentDirectory(const std::string& path);

// Space, tab, CR and LF removed at both ends.
std::string TrimWhitespace(const std::string& text);

// The lines of a text split at each LF, one trailing CR dropped from each; a text without an
// LF (the empty text too) is one line, and a final LF ends in one empty line.
std::vector<std::string> SplitLfLines(const std::string& text);

// Trims space, tab, CR and LF at both ends, removes one pair of matching surrounding
// quotes (double or single) and trims again: for values pasted into settings fields.
std::string TrimAndUnquote(std::string text);
