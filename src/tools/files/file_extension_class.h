// Which file types can run code when opened and which are plain text, by extension (and a
// few well-known extension-less names). The one definition the file tools, the open tool and
// the transcript's file cards all consult. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

enum class FileExtensionClass : int32_t {
    TextOrCode = 0,         // a text or source file
    Other = 1,              // media, documents, archives, unknown or no extension
    ExecutableOrScript = 2, // runs code when opened (programs, scripts, macro documents)
};

// The class of a UTF-8 path by its last component; the file need not exist.
FileExtensionClass ClassifyFileExtension(const std::string& path);
// The extension of the last component without its dot, ASCII-lower-cased; empty when the
// name has no dot or only a leading one.
std::string LowerExtension(const std::string& path);
// The last component (after the last "/" or "\"), ASCII-lower-cased.
std::string LowerLeafName(const std::string& path);

// Extensions of this desktop's own launchers and packages that run code when opened with the
// default application (.desktop entries, AppImages, installers); lower-case, no dot.
bool IsDesktopLauncherExtension(const std::string& lowerExtension);
