// How an approval card shows code and file text so that what a reader sees is what runs: every
// character that draws nothing (app/hidden_characters.h: the default-ignorable code points, the
// format characters with the bidirectional controls, controls other than tab and the line ends,
// the line and paragraph separators a display may break at while Python does not, blanks other
// than U+0020) is shown as a marker such as "⟨U+2067⟩", and a line ends where Python ends one
// (LF, CR LF and a lone CR). Only the card's text changes; the bytes of a call stay as they are.
// Pure; any thread.
#pragma once

#include "app/hidden_characters.h"

#include <cstddef>
#include <string>

// text for the card (RevealHiddenCharacters); hidden is increased by the markers written.
std::string RevealForCard(const std::string& text, size_t& hidden);

// The command line of a card as the transcript draws it: revealed, on one line and cut as the
// card cuts it, never inside a marker, so that the transcript shows it whole. hidden is
// increased by the markers that remain on it.
std::string RevealEchoForCard(const std::string& echo, size_t& hidden);

// The lines of text as Python counts them: LF, CR LF and a lone CR each end one, and a last
// line without an end counts too (0 for an empty text).
size_t CountPythonLines(const std::string& text);

// The line under the code of a card whose text held count hidden characters.
std::string HiddenCharactersNote(size_t count);
