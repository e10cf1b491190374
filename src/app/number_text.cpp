#include "app/number_text.h"

#include <iomanip>
#include <locale>
#include <sstream>

std::string FormatFixedWithUnit(double value, const std::string& unit, int decimals) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value << ' ' << unit;
    return out.str();
}
