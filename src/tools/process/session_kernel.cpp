#include "tools/process/session_kernel.h"

// Stands in until the program's embedded scripts exist: no kernel is carried yet.
bool LoadSessionKernelScript(std::string& text, std::string& error) {
    text.clear();
    error = "The Python session kernel is not built into this program yet.";
    return false;
}
