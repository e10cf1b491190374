// The text of the session kernel script the program carries (cw_kernel.py).
#pragma once

#include <string>

// False with error set when the program carries no kernel.
bool LoadSessionKernelScript(std::string& text, std::string& error);
