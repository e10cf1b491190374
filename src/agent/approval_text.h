// How an approval card shows code and file text so that the order a reader sees is the order
// the code is read: a character that is invisible or changes the direction of the text around
// it (the bidirectional controls and marks, zero-width and other invisible format characters,
// the tag characters, the line and paragraph separators a display may break at while Python
// does not) is shown as a marker such as "⟨U+2067⟩", and a line ends where Python ends one (LF,
// CR LF and a lone CR). Only the card's text changes; the bytes of a call stay as they are.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

// Whether the card shows cp as a marker instead of the character.
bool IsHiddenCodeCharacter(char32_t cp);

// text for the card: every hidden character as "⟨U+XXXX⟩" (upper-case hex, at least four
// digits), CR LF and a lone CR as LF; bytes that are not UTF-8 pass unchanged. hidden is
// increased by the number of characters shown as markers.
std::string RevealForCard(const std::string& text, size_t& hidden);

// The lines of text as Python counts them: LF, CR LF and a lone CR each end one, and a last
// line without an end counts too (0 for an empty text).
size_t CountPythonLines(const std::string& text);

// The line under the code of a card whose text held count hidden characters.
std::string HiddenCharactersNote(size_t count);
