/*
 * Maps faces by exact, case-sensitive name; the space ending "Segoe UI " admits "Segoe UI Light"
 * but not "Segoe UIX".
 */
#include "app/fonts.h"

#include <string_view>

std::string CwFontFaceName(const std::string& wanted) {
    const std::string_view face = wanted;
    if (face == "Segoe UI" || face.starts_with("Segoe UI ")) return "DejaVu Sans";
    if (face == "Consolas" || face == "Cascadia Code" || face == "Cascadia Mono") return "DejaVu Sans Mono";
    return wanted;
}
