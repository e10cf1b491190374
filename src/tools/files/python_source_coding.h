// The source encoding Python would decode a script with. A coding declaration makes Python
// read the bytes in another encoding than the UTF-8 every card, preview and check here shows
// (in UTF-7 "+AAo-" is a line feed), so a script may declare only UTF-8, ASCII, or a
// single-byte coding that keeps ASCII and makes no line break of another byte (latin-1, the
// other ISO-8859 codings, cp1252): its lines and code are those of the bytes, and a card
// shows its text decoded as Python decodes it. Pure; any thread.
#pragma once

#include <string>

// The declared encoding as Python finds it: a comment on line 1 matching
// ^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+), or on line 2 when line 1 is blank or a comment
// (CR, LF and CR LF end a line). "" when there is none. bom: the source starts with the
// UTF-8 byte-order mark.
std::string FindPythonCodingDeclaration(const std::string& source, int& line, bool& bom);

// Whether Python decodes a source declared as name exactly as UTF-8: utf-8 and its aliases
// (utf8, utf_8_sig, u8, ...) and ascii; with a byte-order mark only the spellings Python's
// tokenizer reads as utf-8 itself.
bool IsUtf8CodingName(const std::string& name, bool bom);

// The accepted single-byte coding a declared name stands for: 0 latin-1, above 0 another
// one; -1 for any other name.
int SingleByteCodingOf(const std::string& name);

// The source as Python decodes it, in UTF-8: each byte through the declared single-byte coding
// (a byte it leaves undefined as U+FFFD); any other source unchanged.
std::string DecodePythonSourceText(const std::string& source);

// The refusal for a source whose declaration names any other encoding; "" otherwise.
// truncated: source is only the head of a longer file; a declaration line that runs past it
// cannot be judged and is refused.
std::string PythonCodingRefusal(const std::string& source, bool truncated = false);
