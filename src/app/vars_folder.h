// The Vars folder of a working folder, where long tool outputs and elided request texts are
// kept as files the model can read back. Any thread; touches the disk.
#pragma once

#include <string>

// <folder>/Vars, absolute, created with its parents; "" when folder is empty, the folder
// cannot be created, or Vars is a symbolic link.
std::string GetVarsFolder(const std::string& folder);
