// Pure helpers of the conversation list: list text from raw file heads, the derived
// colours of the sidebar, and its font. They keep no state and touch no window.
#pragma once

#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/string.h>

#include <string>

struct ThemeData;

// The body of a JSON string as stored in the file, with its simple escapes undone:
// \" \/ \\ become their character, \b \f \n \r \t one space, any other \X becomes X.
// Not a JSON decoder: a \u escape keeps its letters as plain text.
std::string DecodeJsonEscapes(const std::string& text);
// YYYY-MM-DD(T|t| )HH:MM:SS[.fff...][Z|+HH[:]MM|-HH[:]MM]; no zone means local time.
bool ParseIsoTimestamp(const std::string& text, wxDateTime& out);
// Runs of white space become one space; leading and trailing white space dropped.
std::string NormalizeListText(const std::string& text);
// UTF-8 of a wxString, cut at the first NUL; empty when the conversion fails.
std::string Utf8FromWxString(const wxString& text);
// Whether a title runs right to left: its first strong character (by its bidirectional
// class) is a right-to-left one, as the text layout decides its direction.
bool TitleRunsRightToLeft(const std::string& utf8);
// Where a row's title of that width starts in its box [left, right). A title that fits, or
// one that runs left to right, starts at left and a wide one loses its end on the right; a
// wide right-to-left one ends at right, so that it too keeps its beginning and loses its end.
int SidebarTitleLeft(int left, int right, int width, bool rightToLeft);

namespace sidebar {

// Per channel (a x (100 - p) + b x p + 50) / 100 with p clamped to 0..100; opaque.
wxColour MixColours(const wxColour& a, const wxColour& b, int percent);
// A hovered row that is neither current nor selected.
wxColour HoverTint(const ThemeData& theme, const wxColour& c);
// "+ New Chat" and the tint of the current row.
wxColour AccentButtonColour(const ThemeData& theme);
wxColour SearchFieldColour(const ThemeData& theme);
wxColour RowBaseColour(const ThemeData& theme);
// A stable colour per project id, from a fixed palette of eight.
wxColour ProjectTagColour(const ThemeData& theme, const std::string& projectId);

} // namespace sidebar

// The monospaced face of every sidebar text.
wxFont MonospaceFont(int pointSize, int weight);
