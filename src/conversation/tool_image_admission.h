// The images a view_image call of this run attached, wherever they lie: a later request
// may send them by their exact path. Kept only in memory, so a conversation file can never
// admit a path by naming it. Thread-safe.
#pragma once

#include <string>

void AdmitToolImagePath(const std::string& path);
bool IsAdmittedToolImagePath(const std::string& path);
