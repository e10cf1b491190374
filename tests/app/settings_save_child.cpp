// Test helper: saves the settings in a loop until it is killed. Every round writes its
// number into each probe key, so a reader tells a whole file of one round from a mix of
// two. Prints "ready" once the first file is read, then goes on from the round it found.
#include "app/app_folders.h"
#include "settings_probe_keys.h"

#include <wx/fileconf.h>
#include <wx/init.h>

#include <cstdio>

int main() {
    wxInitializer init;
    if (!init.IsOk()) return 2;
    long round = 0;
    {
        SettingsConfig config = OpenSettingsConfig();
        config->Read(cw_test::kProbeRoundKey, &round);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ++round;
        SettingsConfig config = OpenSettingsConfig();
        config->Write(cw_test::kProbeRoundKey, round);
        for (const char* key : cw_test::kProbeKeys) config->Write(key, cw_test::ProbeValue(key, round));
        if (!config.Flush()) return 3;
    }
}
