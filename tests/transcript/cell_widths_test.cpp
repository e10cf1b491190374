#include "transcript/cell_widths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cw_layout::CellProbe;
using cw_layout::Cells;

// A face is fixed pitch only when every ASCII character of the probe stands alone at the width
// of '0' each time it comes: one narrower letter (a proportional face) or two joined (a
// ligature) and nothing is one cell. Box drawing is told a character at a time, by its own
// measure alone (a fallback face may draw it at another width).
TEST(CellWidths, ACharacterIsOneCellWideOnlyWhereverItStandsAlone) {
    const std::wstring& probe = CellProbe();
    for (wchar_t c = 0x20; c < 0x7F; ++c)
        ASSERT_NE(probe.find(c), std::wstring::npos) << int(c);
    ASSERT_NE(probe.find(L"->"), std::wstring::npos);
    struct Case {
        const char* what;
        std::function<void(std::vector<int>&, std::vector<uint8_t>&)> measure;
        int width;
    } cases[] = {
        {"fixed pitch", [](auto&, auto&) {}, 9},
        {"one letter narrower", [&](auto& advances, auto&) { advances[probe.rfind(L'i')] = 4; }, 0},
        {"a ligature", [&](auto& advances, auto& continues) {
             const size_t at = probe.find(L"->");
             advances[at] = 18;
             advances[at + 1] = 0;
             continues[at + 1] = 1;
         }, 0},
        {"a ligature of the same width", [&](auto&, auto& continues) { continues[probe.find(L"fi") + 1] = 1; }, 0},
    };
    for (const Case& c : cases) {
        std::vector<int> advances(probe.size(), 9);
        std::vector<uint8_t> continues(probe.size(), 0);
        c.measure(advances, continues);
        Cells cells = Cells::From(advances, continues);
        EXPECT_EQ(cells.Width(), c.width) << c.what;
        EXPECT_EQ(cells.OneCell(L'a'), c.width > 0 ? 1 : 0) << c.what;
        EXPECT_EQ(cells.OneCell(0x2500), c.width > 0 ? -1 : 0) << c.what;
    }
    // A measure that is not the probe's says nothing.
    EXPECT_EQ(Cells::From(std::vector<int>(10, 9), std::vector<uint8_t>(10, 0)).Width(), 0);
    EXPECT_EQ(Cells::From(std::vector<int>(probe.size(), 0), std::vector<uint8_t>(probe.size(), 0)).Width(), 0);

    Cells cells = Cells::From(std::vector<int>(probe.size(), 9), std::vector<uint8_t>(probe.size(), 0));
    cells.Tell(0x2500, 9, false);
    cells.Tell(0x2502, 11, false);
    cells.Tell(0x2571, 9, true);
    struct Told {
        wchar_t c;
        int oneCell;
    } told[] = {{0x2500, 1}, {0x2502, 0}, {0x2571, 0}, {0x2501, -1}, {0x257F, -1}, {L' ', 1}, {L'~', 1},
                {L'\t', 0},  {L'\n', 0},  {0x7F, 0},   {0xE9, 0},    {0x2580, 0},  {0x05D0, 0}, {0, 0}};
    for (const Told& t : told)
        EXPECT_EQ(cells.OneCell(t.c), t.oneCell) << "U+" << std::hex << int(t.c);
}

} // namespace
