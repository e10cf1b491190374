/*
 * Checks that a path is classed as executable, text or other from its last component, either by
 * extension or by a special whole name, and that executable wins where both apply. A second test
 * covers the helpers that cut out the leaf name and extension and lower-case them.
 */
#include "tools/files/file_extension_class.h"

#include <gtest/gtest.h>

namespace {

TEST(FileExtensionClass, ClassesByExtensionAndSpecialName) {
    // Slash and backslash both separate components, so dir.exe/notes is judged by notes alone. A
    // leading dot starts no extension: .gitignore is text as a whole name, while .bashrc is not
    // listed and stays Other.
    const struct {
        const char* path;
        FileExtensionClass expected;
    } cases[] = {
        {"C:\\Tools\\Setup.EXE", FileExtensionClass::ExecutableOrScript},
        {"report.xlsm", FileExtensionClass::ExecutableOrScript},
        {"run.PS1", FileExtensionClass::ExecutableOrScript}, // also text, executable wins
        {"app.js", FileExtensionClass::ExecutableOrScript},
        {"tool.pyw", FileExtensionClass::ExecutableOrScript},
        {"x.searchconnector-ms", FileExtensionClass::ExecutableOrScript},
        {"/a/b/jnlp.jnlp", FileExtensionClass::ExecutableOrScript},
        {"script.py", FileExtensionClass::TextOrCode},
        {"Makefile", FileExtensionClass::TextOrCode},
        {".env", FileExtensionClass::TextOrCode},
        {".gitignore", FileExtensionClass::TextOrCode},
        {"src/Dockerfile", FileExtensionClass::TextOrCode},
        {"prod.env", FileExtensionClass::TextOrCode},
        {"web.dockerfile", FileExtensionClass::TextOrCode},
        {"Project.SLN", FileExtensionClass::TextOrCode},
        {".bashrc", FileExtensionClass::Other},
        {"notes", FileExtensionClass::Other},
        {"archive.tar.gz", FileExtensionClass::Other},
        {"photo.jpg", FileExtensionClass::Other},
        {"song.mp3", FileExtensionClass::Other},
        {"readme.", FileExtensionClass::Other},
        {"backup.2024\\notes", FileExtensionClass::Other},
        {"dir.exe/notes", FileExtensionClass::Other},
        {"folder/", FileExtensionClass::Other},
        {"", FileExtensionClass::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyFileExtension(c.path), c.expected) << c.path;
}

TEST(FileExtensionClass, LeafAndExtensionLowerOnlyAscii) {
    // Only ASCII letters change; the two UTF-8 bytes after the backslash pass through untouched.
    EXPECT_EQ(LowerLeafName("/A/B\\\xC3\x84Z.TXT"), "\xC3\x84z.txt");
    // The extension is what follows the last dot, so Tar is ignored.
    EXPECT_EQ(LowerExtension("/A/B.Tar.GZ"), "gz");
    EXPECT_EQ(LowerExtension(".Hidden"), "");
    EXPECT_EQ(LowerExtension("x.d/"), "");
    EXPECT_TRUE(IsDesktopLauncherExtension("appimage"));
    EXPECT_FALSE(IsDesktopLauncherExtension("AppImage")); // callers lower-case first
}

} // namespace
