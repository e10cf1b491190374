// Opening web addresses in the user's browser (xdg-open). Any thread.
#pragma once

#include <string>

namespace cw_platform {

// Starts "xdg-open" with the address as its one argument (no shell), detached from us:
// its own session, standard streams on /dev/null, reaped in the background. Only http
// and https addresses are opened. False with error set when it could not be started.
bool OpenUrlInBrowser(const std::string& url, std::string& error);

} // namespace cw_platform
