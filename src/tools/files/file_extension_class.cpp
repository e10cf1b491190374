/*
 * Sorts a path into a class by the lower-cased extension of its last component, with a fallback to
 * a short list of whole names such as "makefile". The lookups run against sets that are built on
 * first use and never change afterwards. Their entries are lower-case, so whatever is looked up
 * must be lower-cased first, which the two Lower helpers do. The launcher set stands apart: the
 * classifier does not consult it, so "setup.run" classes as Other although
 * IsDesktopLauncherExtension("run") is true.
 */
#include "tools/files/file_extension_class.h"

#include "app/text_utils.h"

#include <string_view>
#include <unordered_set>

namespace {

// clang-format off
using NameSet = std::unordered_set<std::string_view>;

// The views in these sets point at string literals, which live as long as the program. A string
// built at run time must not be added this way.
const NameSet& ExecutableExtensions() {
    static const NameSet set = {
        "exe",          "com",          "scr",         "cpl",        "msi",        "msp",
        "msu",          "bat",          "cmd",         "ps1",        "psm1",       "psd1",
        "vbs",          "vbe",          "js",          "jse",        "wsf",        "wsh",
        "hta",          "reg",          "lnk",         "pif",        "application", "appref-ms",
        "gadget",       "jar",          "url",         "docm",       "dotm",       "xlsm",
        "xltm",         "pptm",         "potm",        "pyw",        "pyz",        "pyzw",
        "rdp",          "msc",          "iqy",         "slk",        "xll",        "xlam",
        "ppam",         "library-ms",   "search-ms",   "searchconnector-ms", "settingcontent-ms",
        "website",      "scf",          "wsc",         "sct",        "inf",        "chm",
        "appinstaller", "appx",         "appxbundle",  "msix",       "msixbundle", "jnlp",
    };
    return set;
}

const NameSet& TextCodeExtensions() {
    static const NameSet set = {
        "txt",  "md",   "log",  "json",  "xml",  "yaml",       "yml",       "toml",          "csv",
        "tsv",  "ini",  "cfg",  "env",   "c",    "h",          "cpp",       "hpp",           "cc",
        "cxx",  "hh",   "py",   "rs",    "go",   "java",       "kt",        "swift",         "rb",
        "php",  "sql",  "pl",   "lua",   "ts",   "tsx",        "js",        "jsx",           "html",
        "htm",  "css",  "scss", "sass",  "less", "sh",         "ps1",       "diff",          "patch",
        "dockerfile", "gitignore", "gitattributes", "rc", "vcxproj", "filters", "slnx", "sln",
    };
    return set;
}

const NameSet& TextSpecialNames() {
    static const NameSet set = {
        "dockerfile", "makefile", ".env", ".gitignore", ".gitattributes", ".editorconfig", ".clang-format",
        ".clang-tidy",
    };
    return set;
}

const NameSet& DesktopLauncherExtensions() {
    static const NameSet set = {
        "desktop", "appimage", "run", "bin", "deb", "rpm", "snap", "flatpak", "flatpakref", "flatpakrepo",
    };
    return set;
}

// clang-format on

std::string_view Leaf(const std::string& path) {
    // The result is a view into path, so it is valid only while the caller's string lives.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}


} // namespace

std::string LowerLeafName(const std::string& path) {
    return ToLowerAscii(Leaf(path));
}

std::string LowerExtension(const std::string& path) {
    const std::string_view leaf = Leaf(path);
    const size_t dot = leaf.rfind('.');
    // A leading dot starts a name, not an extension: ".env" gives empty here and is found by its
    // whole name instead. "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return ToLowerAscii(leaf.substr(dot + 1));
}

FileExtensionClass ClassifyFileExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (!ext.empty()) {
        // The order decides for extensions that are in both sets: "js" and "ps1" come out as
        // ExecutableOrScript.
        if (ExecutableExtensions().count(ext))
            return FileExtensionClass::ExecutableOrScript;
        if (TextCodeExtensions().count(ext))
            return FileExtensionClass::TextOrCode;
    }
    return TextSpecialNames().count(LowerLeafName(path)) ? FileExtensionClass::TextOrCode
                                                         : FileExtensionClass::Other;
}

bool IsDesktopLauncherExtension(const std::string& lowerExtension) {
    return DesktopLauncherExtensions().count(lowerExtension) > 0;
}
