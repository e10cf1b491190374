// Starts a downloaded installer the way the window does and exits at once:
//   cw_update_launch_helper <installer path>
#include "models/update_installer.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::string error;
    if (!UpdateInstaller::LaunchInstaller(argv[1], error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}
