// What the settings kill probe writes: the keys a crash must not reset, each holding a
// value made from the round number, and a long one so a save takes a while.
#pragma once

#include <wx/string.h>

namespace cw_test {

inline constexpr const char* kProbeRoundKey = "ProbeRound";
inline constexpr const char* kProbeKeys[] = {"FirstRunCompleted", "ModelsFolderOverride", "Theme", "Model",
                                             "WindowX", "WindowW", "LastSelection", "ProbePadding"};

inline wxString ProbeValue(const wxString& key, long round) {
    wxString value = wxString::Format("%s-%ld", key, round);
    if (key == "ProbePadding") value += wxString('x', 16384);
    return value;
}

} // namespace cw_test
