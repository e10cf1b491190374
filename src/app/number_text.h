// Numbers written for people: fixed notation in the classic locale, so a size or a rate
// reads the same under every user's locale. Pure; any thread.
#pragma once

#include <string>

// value in fixed notation with the given decimals (classic locale), a space, the unit.
std::string FormatFixedWithUnit(double value, const std::string& unit, int decimals);
