// What the Unicode data says about characters a reader cannot see: those that draw nothing (the
// default-ignorable code points, format characters, controls other than tab and the line ends,
// the line and paragraph separators, blanks other than U+0020, U+2800 and the Hangul fillers),
// and the script of a Latin, Greek or Cyrillic letter. The table is generated from the Unicode
// Character Database (scripts/unicode_hidden_table.py). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Whether cp draws nothing, or nothing that tells it from a blank or another character.
bool DrawsNothing(char32_t cp);

enum class LetterScript { Other = 0, Latin = 1, Greek = 2, Cyrillic = 3 };
// The script of a Latin, Greek or Cyrillic letter; Other for every other code point.
LetterScript LetterScriptOf(char32_t cp);

// The code point of the UTF-8 sequence of length at pos (as Utf8SequenceLength gives it).
char32_t DecodeUtf8At(std::string_view text, size_t pos, size_t length);

// text for a card: every character that draws nothing as "⟨U+XXXX⟩" (upper-case hex, at least
// four digits), CR LF and a lone CR as LF (tab and LF stay); bytes that are not UTF-8 pass
// unchanged. hidden is increased by the markers written; markerStarts, when given, receives
// the byte offset of each marker in the result.
std::string RevealHiddenCharacters(std::string_view text, size_t& hidden,
                                   std::vector<size_t>* markerStarts = nullptr);
// The byte length of one marker that RevealHiddenCharacters writes at offset pos of its result.
size_t HiddenMarkerLength(std::string_view revealed, size_t pos);
