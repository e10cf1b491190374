// A second StartsWith beside std::string's own: the check must refuse it.
#include <string>

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace
