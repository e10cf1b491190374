#include "tools/process/session_kernel.h"

#include "tools/process/helper_scripts.h"

bool LoadSessionKernelScript(std::string& text, std::string& error) {
    text.clear();
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!LoadEmbeddedPythonScript("cw_kernel", data, size, error))
        return false;
    text.assign(reinterpret_cast<const char*>(data), size);
    return true;
}
