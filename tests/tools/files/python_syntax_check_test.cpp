// The compile-only Python check: the quoting rule of shown command lines, the verdicts of
// a real Python, and the lenient outcomes when Python is missing, slow or broken.
#include "tools/files/python_syntax_check.h"
#include "tools/process/python_launch.h"

#include "support/file_tool_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace cw_test;

TEST(QuoteCommandLineArgument, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"with blank", "\"with blank\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},
        {"a\\\\\\\"b", "\"a\\\\\\\\\\\\\\\"b\""}, // three backslashes and a quote: seven and the quote
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\b\""},
    };
    for (const auto& [arg, quoted] : cases)
        EXPECT_EQ(QuoteCommandLineArgument(arg), quoted) << arg;
}

class SyntaxCheckTest : public FileToolTest {
protected:
    void SetUp() override {
        FileToolTest::SetUp();
        const char* path = std::getenv("PATH");
        m_path = path ? path : "";
        fs::create_directory(base / "bin");
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        FileToolTest::TearDown();
    }
    // Only the stand-ins in bin are found.
    void StandIn(const std::string& name, const std::string& script) {
        const fs::path file = base / "bin" / name;
        WriteFile(file, "#!/bin/sh\n" + script);
        ::chmod(file.c_str(), 0755);
        ::setenv("PATH", (base / "bin").c_str(), 1);
    }
    std::string m_path;
};

TEST_F(SyntaxCheckTest, VerdictsOfARealPython) {
    struct Case {
        std::string source;
        bool passed;
        const char* error; // in the message
    };
    const std::vector<Case> cases = {
        {"def f():\n    return 1\n", true, ""},
        {"print((1,\n", false, "SyntaxError"},
        {"if True:\n        x = 1\n\ty = 2\n", false, "TabError"},
        {"def f():\nreturn 1\n", false, "IndentationError"},
    };
    for (const Case& c : cases) {
        const fs::path file = base / "dir with blank" / "check.py";
        fs::create_directories(file.parent_path());
        WriteFile(file, c.source);
        const PythonSyntaxCheckResult r = RunPythonSyntaxCheck(c.source, file.string());
        EXPECT_EQ(r.passed, c.passed) << c.source << r.message;
        if (!c.passed) {
            EXPECT_TRUE(r.conclusive);
            EXPECT_NE(r.message.find(c.error), std::string::npos) << r.message;
            EXPECT_NE(r.message.find(file.string()), std::string::npos)
                << "the report names the checked path";
            EXPECT_EQ(r.message.find("Traceback"), std::string::npos) << r.message;
        }
    }
}

// What is compiled is the bytes handed over, never what the name holds by then: a file
// swapped in under the staged name (a link to a secret) is neither judged nor quoted.
TEST_F(SyntaxCheckTest, TheBytesHandedOverAreCompiledNotTheFileAtThePath) {
    const fs::path file = base / "staged.py";
    WriteFile(file, "api_key = sk-live SECRET-BYTES-0042\n");
    PythonSyntaxCheckResult r = RunPythonSyntaxCheck("x = 1\n", file.string());
    EXPECT_TRUE(r.passed) << r.message;
    EXPECT_TRUE(r.conclusive);

    r = RunPythonSyntaxCheck("print((1,\n", file.string());
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.message.find(file.string()), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("SECRET-BYTES"), std::string::npos) << r.message;
}

TEST_F(SyntaxCheckTest, NoPythonSlowPythonAndBrokenPython) {
    const std::string file = (base / "x.py").string();
    const std::string source = "x = (\n";
    WriteFile(file, source);

    ::setenv("PATH", (base / "bin").c_str(), 1);
    PythonSyntaxCheckResult r = RunPythonSyntaxCheck(source, file);
    EXPECT_TRUE(r.passed);
    EXPECT_FALSE(r.conclusive);
    EXPECT_EQ(r.message, "Could not start syntax check (program not found on PATH: python3).\n"
                         "Could not start syntax check (program not found on PATH: python).\n");

    // A python3 without a Python behind it: its complaint is the message, python is not tried.
    StandIn("python3", "echo 'no Python 3 installed'\nexit 9\n");
    StandIn("python", "echo SyntaxError\nexit 1\n");
    r = RunPythonSyntaxCheck(source, file);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.message, "no Python 3 installed\n");

    StandIn("python3", "exit 3\n");
    EXPECT_EQ(RunPythonSyntaxCheck(source, file).message, "Python syntax check could not run (exit 3).");

    StandIn("python3", "exec /bin/sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    r = RunPythonSyntaxCheck(source, file, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.message, "Python syntax check timed out; not treated as a syntax failure.");

    StandIn("python3", "/usr/bin/head -c 70000 /dev/zero | /usr/bin/tr '\\0' a\necho SyntaxError\nexit 1\n");
    r = RunPythonSyntaxCheck(source, file);
    EXPECT_TRUE(r.passed) << "the error name came after the cut";
    EXPECT_GT(r.message.size(), 65535u);
    EXPECT_LT(r.message.size(), 65535u + 4096u + 64u);
    const std::string cut = "\n[... syntax-check output truncated ...]\n";
    EXPECT_EQ(r.message.compare(r.message.size() - cut.size(), cut.size(), cut), 0);
}

} // namespace
