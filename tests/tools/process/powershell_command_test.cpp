#include "tools/process/powershell_command.h"

#include "app/text_utils.h"
#include "platform/process.h"

#include <Poco/Base64Decoder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <unistd.h>

namespace {

std::string DecodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::ostringstream out;
    out << decoder.rdbuf();
    return out.str();
}

// Writes the low byte of a unit first, so 0x20AC becomes AC 20. Units must fit in 16 bits; a
// character above U+FFFF is passed as its two surrogates.
std::string Utf16Le(std::initializer_list<unsigned> units) {
    std::string bytes;
    for (unsigned u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes;
}

// Runs the stand-in pwsh with the command line the runner builds; its stdout and stderr.
std::string RunStandIn(const std::string& encoded, int& code) {
    cw_platform::ChildSpec spec;
    spec.argv = {CW_TEST_SOURCE_DIR "/tests/support/bin/pwsh",
                 "-NoProfile",
                 "-NonInteractive",
                 "-OutputFormat",
                 "Text",
                 "-EncodedCommand",
                 encoded};
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    // With both streams on one pipe a single read loop is enough, and the child cannot block on a
    // second pipe that nobody empties.
    spec.stderrToStdout = true;
    std::string error;
    auto child = cw_platform::ChildProcess::Start(spec, error);
    EXPECT_TRUE(child) << error;
    // EXPECT_TRUE records the failure but does not leave the function, so this return keeps the
    // null child from being used; code then keeps the caller's value.
    if (!child)
        return {};
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before the wait: a child whose output fills the pipe could not exit
    // while the parent only waited.
    while ((n = ::read(child->StdoutFd(), buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    cw_platform::ChildExit how;
    child->WaitFor(10000, how);
    code = how.code;
    return out;
}

} // namespace

TEST(PowerShellCommand, EncodesUtf16LittleEndianOnOneLine) {
    // "aé€😀": one, one, one and two UTF-16 units.
    const std::wstring script = {L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)};
    const std::string encoded = EncodePowerShellCommand(script);
    // The last character shows the surrogate split: 0x1F600 - 0x10000 is 0xF600, its upper bits
    // 0x3D give D83D and its lower ten bits 0x200 give DE00.
    EXPECT_EQ(DecodeBase64(encoded), Utf16Le({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(EncodePowerShellCommand(L"ab"), "YQBiAA==");

    const std::string longEncoded = EncodePowerShellCommand(std::wstring(500, L'x'));
    // 500 letters make 1000 bytes of UTF-16, long enough for an encoder that wraps its lines to
    // show a break.
    EXPECT_EQ(longEncoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(DecodeBase64(longEncoded).size(), 1000u);
}

TEST(PowerShellCommand, ScriptIsPreambleThenLintThenCommand) {
    const std::string preamble = PowerShellPreamble();
    ASSERT_GE(preamble.size(), 2u);
    EXPECT_EQ(preamble.substr(preamble.size() - 2), "\r\n");
    EXPECT_EQ(preamble.find("\r\n"), preamble.size() - 2) << "one line";
    EXPECT_EQ(preamble.rfind("$ProgressPreference = 'SilentlyContinue';", 0), 0u);

    // No hints: the command directly follows the preamble's line end.
    EXPECT_EQ(WrapPowerShellScript("Get-Date", {}), Utf8ToWide(preamble + "Get-Date"));

    const std::wstring wrapped = WrapPowerShellScript("Get-Date", {"it's one", "two"});
    // The apostrophe in the first hint is doubled, as a single-quoted PowerShell literal needs;
    // left single, it would end the literal early.
    EXPECT_EQ(wrapped,
              Utf8ToWide(preamble + "Write-Output 'lint: it''s one';Write-Output 'lint: two';\r\nGet-Date"));
}

// The stand-in holds its own copy of the preamble, transcribed separately: a real pwsh
// would run what it accepts, and it prints lint lines as PowerShell prints the literals.
TEST(PowerShellCommand, TheStandInAcceptsTheScriptAndPrintsLintLines) {
    int code = -1;
    const std::string out = RunStandIn(
        EncodePowerShellCommand(WrapPowerShellScript("echo \"caf\xC3\xA9\"; exit 4", {"don't 'quote'", "b"})),
        code);
    // The 4 comes from the script's own exit statement, so the command behind the lint lines was
    // reached.
    EXPECT_EQ(code, 4) << out;
    EXPECT_EQ(out, "lint: don't 'quote'\nlint: b\ncaf\xC3\xA9\n");

    EXPECT_EQ(RunStandIn(EncodePowerShellCommand(L"echo hi"), code),
              "stand-in pwsh: the script does not begin with the preamble\n");
    EXPECT_EQ(code, 99);
}

TEST(PowerShellCommand, PwshIsLookedUpOnPath) {
    const char* old = std::getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("PATH", "/nonexistent", 1);
    PowerShellExecutable none = LocatePowerShellExecutable();
    EXPECT_TRUE(none.path.empty());
    EXPECT_FALSE(none.isPowerShell7);
    ::setenv("PATH", (std::string(CW_TEST_SOURCE_DIR "/tests/support/bin:") + saved).c_str(), 1);
    PowerShellExecutable found = LocatePowerShellExecutable();
    EXPECT_EQ(found.path, CW_TEST_SOURCE_DIR "/tests/support/bin/pwsh");
    EXPECT_TRUE(found.isPowerShell7);
    ::setenv("PATH", saved.c_str(), 1);

    const std::string home = std::getenv("HOME");
    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(ReadUserProfileFolder(), "/some/home");
    ::setenv("HOME", home.c_str(), 1);
}
