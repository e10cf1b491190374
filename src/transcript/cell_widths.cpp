#include "transcript/cell_widths.h"

namespace cw_layout {

const std::wstring& CellProbe() {
    static const std::wstring probe = [] {
        std::wstring text = L"-> => != == === !== <= >= <> </> /> <!-- :: ... .. || && ++ -- ** // /* */ "
                            L"#{ ## ;; ?? ?. |> <| ~> <~ www fi fl ff ffi ffl ft tt Th ";
        for (wchar_t c = 0x20; c < 0x7F; ++c)
            text += c;
        return text;
    }();
    return probe;
}

Cells Cells::From(const std::vector<int>& advances, const std::vector<uint8_t>& continues) {
    const std::wstring& probe = CellProbe();
    Cells cells;
    if (advances.size() != probe.size() || continues.size() != probe.size())
        return cells;
    const int width = advances[probe.find(L'0')];
    if (width <= 0)
        return cells;
    for (size_t i = 0; i < probe.size(); ++i) {
        // A cluster that goes on into the next character holds that one's width too.
        const bool alone = !continues[i] && (i + 1 == probe.size() || !continues[i + 1]);
        if (!alone || advances[i] != width)
            return cells; // not fixed pitch, or it joins ASCII: all of it is shaped
    }
    cells.m_width = width;
    return cells;
}

} // namespace cw_layout
