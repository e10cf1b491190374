// Model-written paths in their Linux form: resolution, containment, project locations,
// conversation lanes, the read-only look-up order and the chip formatters.
#include "tools/tool_paths.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the variable at the time of the call. HOME must be set, because a std::string cannot be
// built from a null pointer.
std::string Home() {
    return std::getenv("HOME");
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // A null value removes the variable for the lifetime of the object, which is not the same as
    // setting it to an empty string.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before the variable is changed, as setenv and unsetenv may
        // invalidate the pointer from getenv.
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    // Tells a variable that was unset from one that was set but empty, so the destructor can
    // restore either state.
    bool m_had = false;
};

TEST(ToolPaths, ResolveToolPathLinuxForms) {
    // With USERPROFILE unset, %USERPROFILE% has to fall back to the home folder. A value inherited
    // from the environment would change that row.
    ScopedEnv noProfile("USERPROFILE", nullptr);
    // An unset variable stays in the path as literal text in its three spellings, so "$NOPE/x"
    // becomes a file below the folder.
    ScopedEnv nope("NOPE", nullptr);
    ScopedEnv data("CW_DATA", "/data");
    const std::string home = Home();
    // Outer spaces and one pair of quotes go first, then variables and a leading ~ are expanded,
    // and backslashes count as separators. Dot segments are folded: "a/../../x" from /W/Sub gives
    // /W/x, and surplus ".." steps stop at the root. A trailing slash survives in "sub/" but not
    // in "sub/..". An empty result means that the path cannot be used, as for drive letters, blank
    // text and a NUL byte.
    const struct {
        std::string path;
        // The base for relative paths. It is subject to the drive-letter rule too, so "x" under
        // "D:\W" has no result.
        std::string folder;
        std::string expected;
    } cases[] = {
        {" \"Inputs/a.csv\" ", "/W", "/W/Inputs/a.csv"},
        {" 'Inputs\\a.csv'\t", "/W/", "/W/Inputs/a.csv"},
        {"C:", "/W", ""},
        {"C:x", "/W", ""},
        {"C:\\x", "/W", ""},
        {"c:/x/../y", "/W", ""},
        {"~", "/W", home},
        {"~/x", "/W", home + "/x"},
        {"~\\x", "/W", home + "/x"},
        {"~user/x", "/W", "/W/~user/x"},
        {"%USERPROFILE%/x", "/W", home + "/x"},
        {"$NOPE/x", "/W", "/W/$NOPE/x"},
        {"${NOPE}/x", "/W", "/W/${NOPE}/x"},
        {"%NOPE%/x", "/W", "/W/%NOPE%/x"},
        {"$CW_DATA/x", "/W", "/data/x"},
        {"${CW_DATA}x", "/W", "/datax"},
        {"%CW_DATA%\\x", "/W", "/data/x"},
        {"cost$/100%", "/W", "/W/cost$/100%"},
        {"a/../../x", "/W/Sub", "/W/x"},
        {"../../../../x", "/W", "/x"},
        {"/x", "/W", "/x"},
        {"//x", "/W", "/x"},
        {"\\tmp\\a.txt", "/W", "/tmp/a.txt"},
        {"/a/./b//c/", "/W", "/a/b/c/"},
        {"sub/", "/W", "/W/sub/"},
        {"sub/..", "/W", "/W"},
        {"x", "D:\\W", ""},
        {"", "/W", ""},
        {" \t\r\n", "/W", ""},
        {"\"\"", "/W", ""},
        {std::string("a\0b", 3), "/W", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveToolPath(c.path, c.folder), c.expected) << "[" << c.path << "]";

    const std::string cwd = fs::current_path().string();
    // An empty folder falls back to the process's current directory. The special case for "/"
    // keeps the expected text from starting with two slashes.
    EXPECT_EQ(ResolveToolPath("x", ""), (cwd == "/" ? "" : cwd) + "/x");
    // Declared after noProfile for the same variable, so it is destroyed first. It puts back the
    // unset state, and noProfile then restores the value from before the test.
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(ResolveToolPath("%USERPROFILE%/Desktop", "/W"), "/profile/Desktop");
    EXPECT_EQ(TrimAndUnquotePath("  \" a \"  "), " a ") << "the inside is not trimmed";
    EXPECT_EQ(TrimAndUnquotePath("\"\"x\"\""), "\"x\"") << "one pair only";
}

TEST(ToolPaths, IsPathWithinRootComparesFoldedKeysExactly) {
    // Both sides are folded before they are compared, so "/root/x/../../etc" is outside although
    // it starts with the root, and a root of "/root/../etc" contains "/etc". The match ends at a
    // whole segment, which keeps /root2 and /root.bak out. Case counts, and a relative or empty
    // path or root never matches.
    const struct {
        const char* path;
        const char* root;
        bool within;
    } cases[] = {
        {"/root/x", "/root", true},
        {"/root", "/root", true},
        {"/root/", "/root", true},
        {"/root/x", "/root/", true},
        {"\\root\\x", "/root", true},
        {"/root//x/./y", "/root", true},
        {"/anything/at/all", "/", true},
        {"/root2/x", "/root", false},
        {"/Root/x", "/root", false},
        {"/root/x", "/Root", false},
        {"/root.bak", "/root", false},
        {"/roo", "/root", false},
        {"/root/../etc", "/root", false},
        {"/root/x/../../etc", "/root", false},
        {"/etc", "/root/../etc", true},
        {"root/x", "root", false},
        {"", "/root", false},
        {"/root/x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathWithinRoot(c.path, c.root), c.within) << c.path << " in " << c.root;
    // The length of 18 keeps the text after the NUL: 7 bytes, the NUL, and 10 more. Without it the
    // string would end at "/root/x" and be judged inside.
    EXPECT_FALSE(IsPathWithinRoot(std::string("/root/x\0/../../etc", 18), "/root"));
}

TEST(ToolPaths, IsSafeProjectRelativePath) {
    // What decides is the first segment, after an optional "./" or "project/" prefix: it must be a
    // known project folder or file name, in upper or lower case. Quotes and outer spaces are
    // removed first.
    for (const char* yes :
         {"Inputs\\data.csv", "./sources/a.pdf", ".\\./Notes", "project/Outputs/report.md", "templates",
          "PROJECT.md", "project.json", "Requirements.txt", " 'workflows/x.py' ", "INPUTS/"})
        EXPECT_TRUE(IsSafeProjectRelativePath(yes)) << yes;
    // The name must match as a whole, so "inputsx" fails. A ".." is refused even behind a valid
    // folder, as are absolute and drive-letter forms and "project" with nothing after it.
    for (const char* no : {"inputsx/a", "../x", "..inputs", "Inputs/../x", "C:\\x", "C:data", "\\x", "/x",
                           "//x", "src/main.cpp", "project", "project/", "./", "", "  ", "notes.txt"})
        EXPECT_FALSE(IsSafeProjectRelativePath(no)) << no;
}

// Fixture with a chat folder that contains just a Workspace. The resolver tests that need lane
// folders on disk create them themselves.
class LaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_chat = Home() + "/Coralwing/Chats/2024-05-01_trip_1a2b3c4d";
        m_work = m_chat + "/Workspace";
        fs::create_directories(m_work);
    }
    std::string m_chat, m_work;
};

TEST_F(LaneTest, ResolveChatFolderLane) {
    // A second root below Coralwing, showing that lanes are not tied to the Chats folder.
    const std::string shared = Home() + "/Coralwing/Shared";
    // The lookup works on the text alone, since this test creates no lane folder. The folder must
    // be the Workspace directly below a root inside Coralwing: the chat folder itself, a subfolder
    // of Workspace, or a Workspace elsewhere gives an empty result. A match takes the lane's own
    // spelling, so "TOOLOUTPUTS" gives ToolOutputs. A ".." is refused even where it would stay
    // inside the lane, and so are a doubled slash, "~" and "$".
    const struct {
        std::string path;
        std::string folder;
        std::string expected;
    } cases[] = {
        {"Scripts/tool.py", m_work, m_chat + "/Scripts/tool.py"},
        {"scripts\\tool.py", m_work + "/", m_chat + "/Scripts/tool.py"},
        {"./Scripts/sub/../tool.py", m_work, ""},
        {" \"web pages/p.md\" ", m_work, m_chat + "/Web Pages/p.md"},
        {"Filled Forms/f.pdf", m_work, m_chat + "/Filled Forms/f.pdf"},
        {"TOOLOUTPUTS", m_work, m_chat + "/ToolOutputs"},
        {"Scripts/", m_work, m_chat + "/Scripts"},
        {"Scripts/../x", m_work, ""},
        {"/Scripts/x", m_work, ""},
        {"Scripts//etc/passwd", m_work, ""},
        {"Scripts/~/x", m_work, ""},
        {"Scripts/$HOME", m_work, ""},
        {"Vars/x", m_work, ""},
        {"Workspace/x", m_work, ""},
        {"Downloads/x", m_work, ""},
        {"Scripts/tool.py", m_chat, ""},
        {"Scripts/tool.py", m_work + "/sub", ""},
        {"Scripts/tool.py", shared + "/Workspace", shared + "/Scripts/tool.py"},
        {"PDFs/a.pdf", Home() + "/Coralwing/Workspace", Home() + "/Coralwing/PDFs/a.pdf"},
        {"Scripts/tool.py", Home() + "/Other/Workspace", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveChatFolderLane(c.path, c.folder), c.expected) << c.path << " from " << c.folder;
}

TEST_F(LaneTest, ResolveReadablePathPrefersWorkingFolderThenLane) {
    fs::create_directories(m_chat + "/Scripts");
    cw_test::Spit(m_chat + "/Scripts/tool.py", "lane");
    bool viaLane = true;
    EXPECT_EQ(ResolveReadablePath("Scripts/tool.py", m_work, "", &viaLane), m_chat + "/Scripts/tool.py");
    EXPECT_TRUE(viaLane);

    fs::create_directories(m_work + "/Scripts");
    cw_test::Spit(m_work + "/Scripts/tool.py", "work");
    // The same reference now finds the copy in the working folder, which wins over the lane file
    // that still exists, and the flag drops to false.
    EXPECT_EQ(ResolveReadablePath("Scripts/tool.py", m_work, "", &viaLane), m_work + "/Scripts/tool.py");
    EXPECT_FALSE(viaLane);

    // Neither exists: the working-folder reading comes back for the tool to report.
    EXPECT_EQ(ResolveReadablePath("Scripts/none.py", m_work, "", &viaLane), m_work + "/Scripts/none.py");
    EXPECT_FALSE(viaLane);
    // The flag pointer is optional, and a path that cannot be resolved gives an empty string here
    // as well.
    EXPECT_EQ(ResolveReadablePath("C:x", m_work, "", nullptr), "");

    // With a project, a standard location resolves under the project root even when only the
    // working folder holds such a file.
    const std::string project = Home() + "/Coralwing/Projects/p";
    fs::create_directories(project);
    fs::create_directories(m_work + "/Inputs");
    cw_test::Spit(m_work + "/Inputs/a.csv", "x");
    // The project has no such file, yet its path is returned, so the tool reports a missing
    // project file and does not silently read the copy in Workspace. Without a project, the next
    // call returns that copy.
    EXPECT_EQ(ResolveReadablePath("Inputs/a.csv", m_work, project, &viaLane), project + "/Inputs/a.csv");
    EXPECT_EQ(ResolveReadablePath("Inputs/a.csv", m_work, "", &viaLane), m_work + "/Inputs/a.csv");
    // A name that is not a standard location stays with the working folder even when a project is
    // given.
    EXPECT_EQ(ResolveReadablePath("other.txt", m_work, project, &viaLane), m_work + "/other.txt");
}

TEST(ToolPaths, LeafAndFormatters) {
    EXPECT_EQ(PathLeafName("/a/b.txt"), "b.txt");
    EXPECT_EQ(PathLeafName("C:\\a\\b.txt"), "b.txt");
    EXPECT_EQ(PathLeafName("b.txt"), "b.txt");
    // Nothing follows the last separator, so the leaf is empty and not "a".
    EXPECT_EQ(PathLeafName("/a/"), "");

    EXPECT_EQ(FormatByteSize(0), "0 B");
    EXPECT_EQ(FormatByteSize(1023), "1023 B");
    EXPECT_EQ(FormatByteSize(1024), "1.0 KB");
    // The unit is chosen before rounding: 1048575 bytes are just below a megabyte, and 1023.999 KB
    // is printed as 1024.0 KB.
    EXPECT_EQ(FormatByteSize(1048575), "1024.0 KB");
    EXPECT_EQ(FormatByteSize(1048576), "1.00 MB");
    // Megabytes are the largest unit used, so 5 GiB reads as 5 times 1024 MB.
    EXPECT_EQ(FormatByteSize(5ull << 30), "5120.00 MB");

    // The formatter takes a start time in nanoseconds and subtracts it from the present, so the
    // test has to build its values from the steady clock as well.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // Time passes between reading the clock and formatting, which can push 9.50 up to 9.51, so
    // both are accepted.
    const std::string short_ = FormatElapsedSeconds(now - 9'500'000'000LL);
    EXPECT_TRUE(short_ == "9.50s" || short_ == "9.51s") << short_;
    // Longer times have one decimal. Starting from 12.34 leaves just under 10 ms before rounding
    // would give 12.4.
    EXPECT_EQ(FormatElapsedSeconds(now - 12'340'000'000LL), "12.3s");
    EXPECT_EQ(FormatElapsedSeconds(now + 5'000'000'000LL), "0.00s") << "a start in the future is no time";
}

// Crafted paths against a root: none that leaves the root is judged inside it, none throws.
// The truth is the same path folded by the standard library after the test's own
// substitutions (no links are involved, so lexical folding is the real answer).
TEST(ToolPaths, HostilePathsNeverPassTheRootTest) {
    const std::string root = "/srv/root";
    ScopedEnv up("CW_UP", "../..");
    // The value has backslashes, so it climbs out of the root only if separators are converted
    // after the variable has been expanded.
    ScopedEnv upWin("CW_UPW", "..\\..");
    ScopedEnv dot("CW_DOT", ".");
    // Spellings and values for the test's own expansion. They are replaced as plain text, so a
    // name that begins another one would match inside it: a new body with "$CW_UPW" would be hit
    // by the "$CW_UP" entry.
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"${CW_UP}", "../.."}, {"$CW_UP", "../.."}, {"%CW_UP%", "../.."},
        {"%CW_UPW%", "../.."}, {"$CW_DOT", "."},    {"~", std::string(std::getenv("HOME"))}};

    const std::vector<std::string> heads = {"",    "./",       "/",         "//",   "\\",
                                            ".\\", root + "/", root + "\\", "/srv/"};
    const std::vector<std::string> bodies = {
        "..",           "../..",     "a/../..",        "a/./../../",   "a\\..\\..\\x", "./../root2/x",
        "../root.bak",  "../Root/x", "x/../../root/y", "$CW_UP/etc",   "${CW_UP}/etc", "%CW_UP%\\etc",
        "%CW_UPW%/etc", "$CW_DOT/x", "x/./y/",         "x//..//..//z", "x/..",         "../root/../root/x"};
    std::vector<std::string> crafted;
    // Joining each of the 9 heads with each of the 18 bodies gives 162 paths. With the fixed
    // extras and the two NUL strings below, the table holds 175.
    for (const std::string& h : heads)
        for (const std::string& b : bodies)
            crafted.push_back(h + b);
    for (const char* extra :
         {"~", "~/x", "/srv/root2/x", "/srv/root.bak", "/SRV/root/x", "/srv/Root", "/srv/root/",
          "/srv/root//", "/srv/root/./", "C:\\srv\\root\\x", "\\\\srv\\root"})
        crafted.push_back(extra);
    // The explicit lengths, 15 here and 22 below, carry the bytes after the NUL into the string.
    crafted.push_back(std::string("x\0/../../../etc", 15));
    crafted.push_back(std::string("/srv/root/x\0/../../etc", 22));

    int inside = 0;
    for (const std::string& raw : crafted) {
        std::string resolved;
        bool judged = false;
        ASSERT_NO_THROW(resolved = ResolveToolPath(raw, root)) << raw;
        ASSERT_NO_THROW(judged = IsPathWithinRoot(resolved, root)) << raw;
        // These have no counterpart to compare with, so the expectation is stated directly:
        // nothing is resolved, and the raw text is not inside the root either.
        if (raw.find('\0') != std::string::npos) {
            EXPECT_EQ(resolved, "") << "a NUL byte resolves to nothing";
            EXPECT_FALSE(IsPathWithinRoot(raw, root));
            continue;
        }
        // A drive letter has no Linux form, so the result is empty and the comparison below is
        // skipped.
        if (raw.size() >= 2 && raw[1] == ':') {
            EXPECT_EQ(resolved, "") << raw;
            continue;
        }
        std::string text = raw;
        for (const auto& [name, value] : vars) {
            // The tilde stands for the home folder only at the very start, alone or before a
            // slash, so it cannot go through the replace-everywhere loop.
            if (name == "~") {
                if (text == "~" || text.rfind("~/", 0) == 0)
                    text = value + text.substr(1);
                continue;
            }
            // The search resumes behind the inserted value, so replaced text is not expanded a
            // second time.
            for (size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        }
        // This comes after the substitutions so that backslashes brought in by a value would be
        // converted too.
        for (char& c : text)
            if (c == '\\')
                c = '/';
        // Relative text is joined to the root, just as the resolver was given the root as its
        // folder.
        const fs::path full = text[0] == '/' ? fs::path(text) : fs::path(root) / text;
        std::string truth = full.lexically_normal().string();
        // Normalising can leave a trailing slash, which would make "/srv/root/" differ from the
        // root. The size check keeps a lone "/" intact.
        while (truth.size() > 1 && truth.back() == '/')
            truth.pop_back();
        // Leading slashes are reduced to one, since the heads include "//" and the prefix test
        // below expects a single slash.
        while (truth.rfind("//", 0) == 0)
            truth.erase(0, 1);
        // The added slash keeps /srv/root2 out. For example, "x/../../root/y" climbs to /srv,
        // returns to /srv/root/y and counts as inside, while "a/../.." ends at /srv and does not.
        const bool truthInside = truth == root || truth.rfind(root + "/", 0) == 0;
        EXPECT_EQ(judged, truthInside) << "[" << raw << "] -> " << resolved << " (truth " << truth << ")";
        // Without variables or a tilde there is nothing to expand, so resolving first must not
        // change the verdict.
        if (raw.find_first_of("$%~") == std::string::npos) {
            // The root test folds what it is given, so the unresolved text is judged the same.
            const std::string absolute = raw[0] == '/' || raw[0] == '\\' ? raw : root + "/" + raw;
            EXPECT_EQ(IsPathWithinRoot(absolute, root), truthInside) << "[" << absolute << "]";
        }
        inside += judged ? 1 : 0;
    }
    // Guards against a check that passes because everything is judged to be outside.
    EXPECT_GT(inside, 0) << "the table also holds paths that stay inside";
}

} // namespace
