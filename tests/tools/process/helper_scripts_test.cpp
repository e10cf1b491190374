/*
 * Exercises the path a helper script takes from embedded resource to installed file, and the
 * folder rules around it. A small resource table is registered while the program starts up, so the
 * later tests can look scripts up, install them through EnsureHelperScript and compare the file on
 * disk with kScript. The install tests also count folder entries, which shows whether temporary
 * files were left behind. The folder tests check path keys, watch and artifact roots, and argument
 * files written under the helpers folder.
 */
#include "tools/process/helper_folders.h"
#include "tools/process/helper_scripts.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "resources/embedded_resources.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Must stay above kTestResources: globals in one file are initialised in order of definition, and
// the table stores a pointer into this string's buffer.
const std::string kScript = "print('stand-in csv_inspect')\n";
// CSV_INSPECT has real bytes, while ZIP_INSPECT is listed with size 0 so that the "empty" error
// can be told apart from the "not found" one. The row of nulls closes the table.
const EmbeddedResource kTestResources[] = {
    {"CSV_INSPECT", reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size()},
    {"ZIP_INSPECT", reinterpret_cast<const unsigned char*>(""), 0},
    {nullptr, nullptr, 0}};

// The lambda registers the table as a side effect of initialising this flag. Tests assert the flag
// before they rely on the table's entries.
const bool g_resources = [] {
    AddEmbeddedResources(kTestResources);
    return true;
}();

// Returns 0 when stat fails. stat follows symbolic links, so for a link this is the inode of the
// file it points to.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Counts direct entries without descending, and subfolders count as well as files. The iterator
// throws if the folder does not exist.
size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

} // namespace

TEST(HelperScripts, NamesAndTheBuiltInResources) {
    EXPECT_TRUE(IsBuiltinHelperName("csv_inspect"));
    EXPECT_TRUE(IsBuiltinHelperName("python_health"));
    // The name check is case-sensitive, unlike the resource look-up further down, which accepts
    // "Csv_Inspect".
    EXPECT_FALSE(IsBuiltinHelperName("CSV_INSPECT"));
    EXPECT_FALSE(IsBuiltinHelperName("python_run_script"));

    const unsigned char* data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(FindEmbeddedResource("APP_ICON", data, size));
    ASSERT_GT(size, 8u);
    // The eight-byte PNG signature contains no zero byte, so comparing it with a plain literal
    // covers all of it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8), "\x89PNG\r\n\x1a\n");

    std::string error;
    ASSERT_TRUE(g_resources);
    EXPECT_TRUE(LoadEmbeddedPythonScript("csv_inspect", data, size, error)) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), kScript);
    EXPECT_TRUE(LoadEmbeddedPythonScript("Csv_Inspect", data, size, error)) << "the look-up is upper-cased";

    // data and size still hold the values of the successful load above, so the next two checks
    // prove that a failure resets them.
    EXPECT_FALSE(LoadEmbeddedPythonScript("no_such_helper", data, size, error));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(error,
              "Built-in Python script 'no_such_helper' is missing from Coralwing (resource NO_SUCH_HELPER "
              "not found). Rebuild Coralwing with its resources.");
    EXPECT_FALSE(LoadEmbeddedPythonScript("zip_inspect", data, size, error));
    EXPECT_EQ(error, "Built-in Python script 'zip_inspect' could not be loaded from Coralwing (resource "
                     "ZIP_INSPECT is empty or unreadable).");
}

TEST(HelperScripts, AnInstalledScriptIsComparedBeforeEveryRun) {
    ASSERT_TRUE(g_resources);
    std::string path, error;
    ASSERT_TRUE(EnsureHelperScript("csv_inspect", path, error)) << error;
    EXPECT_EQ(path, JoinPath(GetUserRoot(), "System/PythonHelpers/csv_inspect.py"));
    EXPECT_EQ(cw_test::Slurp(path), kScript);
    // A file put in place by rename would have a different inode, so an equal number after the
    // second call shows that the first copy is still there.
    const ino_t first = Inode(path);

    ASSERT_TRUE(EnsureHelperScript("csv_inspect", path, error));
    EXPECT_EQ(Inode(path), first) << "an identical file is not rewritten";

    // Each case damages the installed file in a different way. The same-size edit would get past a
    // check of length alone, and the link points at a file with identical contents, so only
    // looking at the link itself reveals it.
    struct Tamper {
        const char* what;
        std::function<void()> change;
    } tampers[] = {
        {"edited, same size", [&] { cw_test::Spit(path, std::string(kScript.size(), '#')); }},
        {"appended", [&] { cw_test::Spit(path, kScript + "import os\n"); }},
        {"deleted", [&] { fs::remove(path); }},
        {"replaced by a link",
         [&] {
             const std::string other = JoinPath(cw_test::CurrentHome(), "evil.py");
             cw_test::Spit(other, kScript);
             fs::remove(path);
             fs::create_symlink(other, path);
         }},
    };
    // The cases run in sequence on one path, and each starts from the file the previous
    // EnsureHelperScript call restored.
    for (const Tamper& t : tampers) {
        t.change();
        ASSERT_TRUE(EnsureHelperScript("csv_inspect", path, error)) << t.what << ": " << error;
        EXPECT_FALSE(fs::is_symlink(path)) << t.what;
        EXPECT_EQ(cw_test::Slurp(path), kScript) << t.what;
    }
    // Subfolders are counted too, so an "Args" folder made by WriteHelperArgumentFile in the same
    // place would raise this number.
    EXPECT_EQ(FilesIn(GetPythonHelpersFolder()), 1u) << "no temporary file is left";
}

TEST(HelperScripts, AtomicInstallAndTemporaryNames) {
    const std::string folder = JoinPath(cw_test::CurrentHome(), "atomic");
    fs::create_directories(folder);
    const std::string target = JoinPath(folder, "payload.bin");
    std::string error;
    // 3 MiB plus one byte, 3145729 in all, so the length is not a whole number of 1 MiB blocks.
    std::string big(3 * 1048576 + 1, 'q');
    ASSERT_TRUE(
        InstallFileAtomically(target, reinterpret_cast<const unsigned char*>(big.data()), big.size(), error));
    EXPECT_EQ(cw_test::Slurp(target), big);
    // A null pointer is accepted with size 0. It replaces the large file with an empty one instead
    // of failing or deleting the target.
    ASSERT_TRUE(InstallFileAtomically(target, nullptr, 0, error));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(FilesIn(folder), 1u);

    // A bare file name has no folder part in which to place the temporary file, so the install is
    // refused.
    EXPECT_FALSE(InstallFileAtomically("bare.py", nullptr, 0, error));
    EXPECT_EQ(error, "Could not allocate temporary path for atomic write: bare.py");

    const std::string a = MakeUniqueTempPath(JoinPath(folder, "csv_report.py"), ".tmp");
    const std::string b = MakeUniqueTempPath(JoinPath(folder, "csv_report.py"), ".tmp");
    EXPECT_NE(a, b);
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_EQ(a.rfind(JoinPath(folder, "csv_report.py.tmp."), 0), 0u) << a;
    EXPECT_TRUE(EndsWithAsciiNoCase(a, ".tmp"));
    // Counting begins after the folder so that dots in the home path do not affect the result.
    EXPECT_EQ(std::count(a.begin() + folder.size(), a.end(), '.'), 6) << a; // .py .tmp .PID .TICKS .N .tmp

    // Two threads installing the same script end with one complete file.
    std::string s1, s2, e1, e2;
    // Each thread has its own path and error strings, leaving the installed file as the thing they
    // compete for. Both joins must come before s1 is read.
    std::thread t1([&] { EnsureHelperScript("csv_inspect", s1, e1); });
    std::thread t2([&] { EnsureHelperScript("csv_inspect", s2, e2); });
    t1.join();
    t2.join();
    EXPECT_EQ(cw_test::Slurp(s1), kScript);
}

TEST(HelperFolders, KeysRootsAndWatchLists) {
    // Backslashes become slashes, "." parts vanish and the trailing slash is dropped. A relative
    // path, as on the next line, is resolved against the current folder.
    EXPECT_EQ(PathIdentityKey("/a/./b\\c/"), "/a/b/c");
    EXPECT_EQ(PathIdentityKey("rel"), JoinPath(fs::current_path().string(), "rel"));
    EXPECT_TRUE(IsPathInsideRoot("/work", "/work/"));
    // "/work" is a textual prefix of "/work2/x.txt", so the match has to end at a folder boundary.
    EXPECT_FALSE(IsPathInsideRoot("/work2/x.txt", "/work"));
    EXPECT_TRUE(IsPathInsideRoot("/any", "/"));
    std::vector<std::string> list;
    // Duplicates are found by normalised path, but the first spelling is what stays in the list:
    // "/x/Y/" keeps its slash. Case still matters, and an empty path is ignored.
    AddUniquePath(list, "/x/Y/");
    AddUniquePath(list, "/x/Y");
    AddUniquePath(list, "/x/y");
    AddUniquePath(list, "");
    EXPECT_EQ(list, (std::vector<std::string>{"/x/Y/", "/x/y"}));

    const std::string conversation = JoinPath(GetUserRoot(), "Chats/2024-05-01_1a2b3c4d");
    const std::string workspace = JoinPath(conversation, "Workspace");
    // Order matters in this comparison: the workspace, then the conversation's output folders,
    // then the conversation itself, then the project's. Only the project contributes "Outputs",
    // and its own root is not listed.
    EXPECT_EQ(BuildPythonWatchRoots(workspace, "/proj"),
              (std::vector<std::string>{workspace, conversation + "/Documents",
                                        conversation + "/Spreadsheets", conversation + "/PDFs",
                                        conversation + "/Word", conversation + "/Filled Forms", conversation,
                                        "/proj/Outputs", "/proj/Documents", "/proj/Spreadsheets",
                                        "/proj/PDFs", "/proj/Word", "/proj/Filled Forms"}));
    const std::string shared = GetSharedFolder();
    // With no workspace or project, the effective workspace and the shared output folders take
    // over.
    EXPECT_EQ(BuildPythonWatchRoots("", ""),
              (std::vector<std::string>{GetEffectiveWorkspaceFolder(), shared + "/Documents",
                                        shared + "/Spreadsheets", shared + "/PDFs", shared + "/Word",
                                        shared + "/Filled Forms"}));
    // A workspace inside a conversation yields its parent folder as the root. One outside any
    // conversation, as on the next line, yields the shared folder.
    EXPECT_EQ(BuildArtifactRoots(workspace, "/proj"), (std::vector<std::string>{conversation, "/proj"}));
    EXPECT_EQ(BuildArtifactRoots("/elsewhere", ""), std::vector<std::string>{shared});
}

TEST(HelperFolders, ArgumentFilesAreNewEachTime) {
    std::string first, second, error;
    const std::string payload(1048577, 'p');
    ASSERT_TRUE(WriteHelperArgumentFile("pdf_fill_form_fields", payload, first, error)) << error;
    ASSERT_TRUE(WriteHelperArgumentFile("pdf_fill_form_fields", "{}", second, error)) << error;
    EXPECT_NE(first, second);
    const std::string args = JoinPath(GetPythonHelpersFolder(), "Args");
    // The final name has the shape MakeUniqueTempPath gives, with ".json" as the suffix, so two
    // calls for one tool get separate files.
    EXPECT_EQ(first.rfind(JoinPath(args, "pdf_fill_form_fields.json.tmp."), 0), 0u) << first;
    EXPECT_TRUE(EndsWithAsciiNoCase(first, ".json"));
    EXPECT_EQ(cw_test::Slurp(first), payload);
    EXPECT_EQ(cw_test::Slurp(second), "{}");
    EXPECT_FALSE(fs::exists(JoinPath(args, "pdf_fill_form_fields.json")))
        << "the target name itself is never made";
}
