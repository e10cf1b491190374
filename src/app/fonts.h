// One place that turns the font faces the interface asks for into faces this desktop has.
#pragma once

#include <string>

// Windows faces that Debian does not ship map to DejaVu: "Segoe UI" (and its variants) to
// "DejaVu Sans", "Consolas" and "Cascadia Code"/"Cascadia Mono" to "DejaVu Sans Mono".
// Any other face is returned unchanged.
std::string CwFontFaceName(const std::string& wanted);
