// A module beside a Python script that the script imports by name: what its approval card shows
// and the run may load (nothing else beside the script is on sys.path). Plain value.
#pragma once

#include <string>

struct BesideModule {
    std::string name;   // the module name; its file is <name>.py in the script's folder
    std::string digest; // SHA-256 of its bytes (hex), as the card showed them
    std::string source; // those bytes
};
