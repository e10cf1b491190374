/*
 * Runs native file changes against real files and checks both the refusals and the writes that go
 * through. A fixture gives its tests a fresh folder under /tmp, and each guard there gets its
 * anchor folders first and is then prepared for one target. What follows depends on that
 * preparation: the check that the target is unchanged, the staged file and the rename inside a
 * held folder. GuardedWrite chains these steps in order, and a run of a hundred targets goes
 * through it. A second guard cannot be prepared while another holds its target, so guards live in
 * narrow scopes. The tests of path strings, root containment and argument splitting need no files.
 */
#include "tools/files/native_mutation_guard.h"

#include "app/app_folders.h"
#include "connections/user_protection.h"
#include "tools/files/secret_files.h"
#include "tools/files/write_roots.h"
#include "tools/tool_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compared as a whole with m_error, so a change of wording in the guard has to be repeated here.
const std::string kLinkText =
    "Native file changes through junctions, symbolic links or other reparse points are "
    "blocked. Use the real destination path and grant that folder access if needed.";
// One text covers several causes: a new size, a new write time, another file under the same name,
// or a target that is gone.
const std::string kChangedText = "File conflict: the target changed, disappeared or was replaced during this "
                                 "operation. Read the latest file and retry.";
const std::string kLockedText =
    "Another native file change is in progress. Retry after it finishes; the retry "
    "will read the latest file. No file was changed by this tool.";
const std::string kUnsafeText =
    "Unsafe or unsupported mutation path. Use an ordinary absolute path without device "
    "names, streams or ambiguous components.";

// Truncating rewrites the file in place, so an existing target keeps its inode and changes only in
// content, size and times. A test that needs another file under the same name has to rename one
// over it.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty string, so a match with non-empty text also proves
// that the file exists.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry below folder with its kind and content, links not followed.
std::map<std::string, std::string> Listing(const fs::path& folder) {
    // The sorted map removes the directory's own iteration order, so two listings can be compared
    // with ==.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string key = entry.path().lexically_relative(folder).string();
        // Links have to be tested first, because is_directory follows them and would record a link
        // to a folder as "dir".
        if (entry.is_symlink())
            entries[key] = "link:" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[key] = "dir";
        else
            entries[key] = "file:" + ReadText(entry.path());
    }
    return entries;
}

// Gives each test its own base folder, with the write root one level down, so a test can put files
// beside the root as well as in it.
class MutationGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/cw-guard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Resolves links in the temporary path itself, so the only links a test meets are the ones
        // it makes.
        m_base = fs::canonical(pattern);
        m_root = m_base / "root";
        fs::create_directories(m_root / "sub");
    }
    // remove_all deletes a symbolic link itself and leaves its destination alone, so links between
    // the folders here do no harm.
    void TearDown() override { fs::remove_all(m_base); }

    fs::path m_base;
    fs::path m_root;
};

TEST(ValidateMutationPath, Table) {
    struct Case {
        const char* path;
        bool ok;
        const char* normalized;
        // The folders above the target from the root down, without the target: "/work/x/a.txt"
        // gives "/", "/work" and "/work/x".
        std::vector<std::string> parents;
    };
    // Accepted paths may be tidied: a trailing slash goes and backslashes become slashes. Empty,
    // "." and ".." components are refused rather than collapsed. A leading dot as in ".git" is
    // fine, but a trailing dot or space is not.
    const Case cases[] = {
        {"/work/a.txt", true, "/work/a.txt", {"/", "/work"}},
        {"/work/dir/", true, "/work/dir", {"/", "/work"}},
        {"/work\\x\\a.txt", true, "/work/x/a.txt", {"/", "/work", "/work/x"}},
        {"/a/b.c.txt", true, "/a/b.c.txt", {"/", "/a"}},
        {"/a/.git", true, "/a/.git", {"/", "/a"}},
        {"/", false, "", {}},
        {"//", false, "", {}},
        {"", false, "", {}},
        {"work/a.txt", false, "", {}},
        {"C:\\work\\a.txt", false, "", {}},
        {"/work//a.txt", false, "", {}},
        {"/work/./a.txt", false, "", {}},
        {"/work/../a.txt", false, "", {}},
        {"/work/a.txt:zone", false, "", {}},
        {"/work/a*.txt", false, "", {}},
        {"/work/a?.txt", false, "", {}},
        {"/work/a.", false, "", {}},
        {"/work/a ", false, "", {}},
        {"/work/a\tb", false, "", {}},
        {"/work/a|b", false, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parents;
        std::string normalized;
        EXPECT_EQ(ValidateMutationPath(c.path, parents, normalized), c.ok) << c.path;
        // The two outputs are compared only for accepted paths; what they hold after a refusal is
        // left open.
        if (c.ok) {
            EXPECT_EQ(normalized, c.normalized) << c.path;
            EXPECT_EQ(parents, c.parents) << c.path;
        }
    }
}

// The lock is not per file: the first guard holds a.txt, yet the second is refused b.txt.
TEST_F(MutationGuardTest, OneGuardAtATime) {
    // Held by pointer so that the test can destroy it midway and see the lock released.
    auto first = std::make_unique<NativeMutationGuard>();
    first->SetAnchorFolders({m_root.string()});
    ASSERT_TRUE(first->Prepare((m_root / "a.txt").string(), false)) << first->m_error;
    {
        NativeMutationGuard second;
        second.SetAnchorFolders({m_root.string()});
        EXPECT_FALSE(second.Prepare((m_root / "b.txt").string(), false));
        EXPECT_EQ(second.m_error, kLockedText);
    }
    first.reset();
    // Asks for the same b.txt that was refused above, so the only difference is that the first
    // guard is gone.
    NativeMutationGuard third;
    third.SetAnchorFolders({m_root.string()});
    EXPECT_TRUE(third.Prepare((m_root / "b.txt").string(), false)) << third.m_error;
}

TEST_F(MutationGuardTest, LinksMissingFoldersAndFiles) {
    fs::create_directories(m_base / "outside");
    WriteText(m_base / "outside" / "v.txt", "v");
    fs::create_directory_symlink(m_base / "outside", m_root / "link");
    fs::create_symlink(m_base / "outside" / "v.txt", m_root / "leaf.txt");
    WriteText(m_root / "file", "x");

    // One guard serves all the calls below, which also shows that a refused Prepare leaves it
    // usable for the next one.
    NativeMutationGuard guard;
    guard.SetAnchorFolders({m_root.string()});
    EXPECT_FALSE(guard.Prepare((m_root / "link" / "v.txt").string(), false));
    EXPECT_EQ(guard.m_error, kLinkText);
    EXPECT_EQ(guard.m_lastError, EACCES);
    // Here the parent folders are ordinary and only the last component is a link, which is refused
    // with the same text.
    EXPECT_FALSE(guard.Prepare((m_root / "leaf.txt").string(), false)) << "a linked leaf";
    EXPECT_EQ(guard.m_error, kLinkText);
    EXPECT_FALSE(guard.Prepare((m_root / "file" / "x").string(), false));
    // rfind with position 0 is a starts-with test. Errno 20 is ENOTDIR on Linux; the system's own
    // message after it is not compared.
    EXPECT_EQ(guard.m_error.rfind("A parent path is not a directory (errno 20: ", 0), 0u) << guard.m_error;
    EXPECT_FALSE(guard.Prepare("/a/b.txt:zone", false));
    EXPECT_EQ(guard.m_error, kUnsafeText);

    // Two levels are missing, and the error names the topmost one, "new", rather than the direct
    // parent "deeper".
    EXPECT_FALSE(guard.Prepare((m_root / "new" / "deeper" / "x.txt").string(), false));
    EXPECT_TRUE(guard.m_missingFolder);
    EXPECT_EQ(guard.m_error, "Folder does not exist: " + (m_root / "new").string() + ".");
    // The same path passes once the second argument is true, and the missing-folder flag from the
    // failed call is cleared again.
    EXPECT_TRUE(guard.Prepare((m_root / "new" / "deeper" / "x.txt").string(), true)) << guard.m_error;
    EXPECT_FALSE(guard.m_targetExists);
    EXPECT_FALSE(guard.m_missingFolder);
}

TEST_F(MutationGuardTest, LinkedRootIsTheUsers) {
    // The anchor is given by its link name and the target goes through that link. The same kind of
    // link below the root is refused in the test above.
    fs::create_directory_symlink(m_root, m_base / "alias");
    NativeMutationGuard guard;
    guard.SetAnchorFolders({(m_base / "alias").string()});
    // Links above and at a write root are the user's; below it none is followed.
    ASSERT_TRUE(guard.Prepare((m_base / "alias" / "sub" / "a.txt").string(), false)) << guard.m_error;
}

// The stores, the key file and the settings file are no target under any root: by name, through
// a hard link, and where one does not exist yet.
TEST_F(MutationGuardTest, TheProgramsOwnFilesAreNoTargets) {
    // The positions matter: entries 0 and 1 are created below, while entry 3 must stay absent to
    // cover a protected file that does not exist yet.
    const std::vector<std::string> secrets = ProtectedSecretFilePaths();
    const std::string settings = GetSettingsFilePath();
    fs::create_directories(fs::path(secrets[0]).parent_path());
    fs::create_directories(fs::path(settings).parent_path());
    WriteText(secrets[0], "key bytes");
    WriteText(secrets[1], "{}");
    WriteText(settings, "[General]\n");
    // A hard link has an unrelated name but the same inode, so comparing paths alone would not
    // find it. Hard links work only within one file system, so these folders must share one with
    // /tmp.
    fs::create_hard_link(secrets[0], m_root / "k.txt");
    fs::create_hard_link(settings, m_root / "c.txt");
    const std::string dataDir = fs::path(secrets[0]).parent_path().string();
    const std::string configDir = fs::path(settings).parent_path().string();

    struct Case {
        std::string target;
        bool refused;
    };
    // notes.txt lies beside the protected files and is allowed: the refusal is for particular
    // files, not for their whole folder.
    const Case cases[] = {
        {(m_root / "k.txt").string(), true},
        {(m_root / "c.txt").string(), true},
        {secrets[0], true},
        {secrets[1], true},
        {secrets[3], true}, // endpoints.json, not made yet
        {settings, true},
        {dataDir + "/notes.txt", false},
        {(m_root / "plain.txt").string(), false},
    };
    for (const Case& c : cases) {
        NativeMutationGuard guard;
        // The data and settings folders are anchors too, so a refusal has to come from the
        // protection itself.
        guard.SetAnchorFolders({m_root.string(), dataDir, configDir});
        EXPECT_EQ(guard.Prepare(c.target, false), !c.refused) << c.target << ": " << guard.m_error;
        if (c.refused) {
            EXPECT_EQ(guard.m_error, ProtectedTargetRefusal(c.target));
        }
    }
    // Prepare was asked for this path and refused; it must not have left an empty file behind.
    EXPECT_FALSE(fs::exists(secrets[3]));
    EXPECT_EQ(ReadText(secrets[0]), "key bytes");
}

TEST_F(MutationGuardTest, TargetIdentityAtCommit) {
    const fs::path target = m_root / "t.txt";
    auto prepared = [&](NativeMutationGuard& guard) {
        guard.SetAnchorFolders({m_root.string()});
        return guard.Prepare(target.string(), false);
    };
    struct Change {
        const char* label;
        std::function<void()> change;
        bool passes;
    };
    // Each case alters one thing between Prepare and the check. "size" goes from 4 to 11 bytes in
    // place, and "write time" keeps the content and moves the time by 5 seconds.
    const Change changes[] = {
        {"untouched", [] {}, true},
        {"size", [&] { WriteText(target, "longer text"); }, false},
        {"write time",
         [&] { fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(5)); }, false},
        {"replaced",
         [&] {
             // The replacement holds the same four bytes as the target, so neither size nor
             // content tells the two apart.
             WriteText(m_root / "other", "0123");
             fs::rename(m_root / "other", target);
         },
         false},
        {"deleted", [&] { fs::remove(target); }, false},
        {"swapped for a link",
         [&] {
             // The link leads to a folder inside the root, so it is the link that must be noticed,
             // not where it goes.
             fs::remove(target);
             fs::create_symlink(m_root / "sub", target);
         },
         false},
    };
    for (const Change& c : changes) {
        // Puts the target back to a plain 4-byte file. fs::remove accepts a missing file, which
        // matters in the first round and after "deleted".
        fs::remove(target);
        WriteText(target, "0123");
        // Declared inside the loop so that its lock is released before the next round prepares a
        // guard.
        NativeMutationGuard guard;
        ASSERT_TRUE(prepared(guard)) << guard.m_error;
        EXPECT_TRUE(guard.m_targetExists);
        c.change();
        EXPECT_EQ(guard.VerifyTargetUnchanged(nullptr), c.passes) << c.label;
        if (!c.passes) {
            EXPECT_TRUE(guard.m_error == kChangedText || guard.m_error == kLinkText)
                << c.label << guard.m_error;
        }
    }

    // Takes away the link that the last case left, so the next guard is prepared for a name with
    // nothing there.
    fs::remove(target);
    {
        NativeMutationGuard guard;
        ASSERT_TRUE(prepared(guard));
        EXPECT_FALSE(guard.m_targetExists);
        EXPECT_TRUE(guard.VerifyTargetUnchanged(nullptr)) << "absent and still absent";
    }
    WriteText(target, "0123");
    {
        NativeMutationGuard guard;
        ASSERT_TRUE(prepared(guard));
        const std::string same = "0123";
        // Has the same length as the real content and differs only in the last byte, so comparing
        // sizes would not be enough.
        const std::string differs = "0124";
        EXPECT_TRUE(guard.VerifyTargetUnchanged(&same)) << guard.m_error;
        EXPECT_FALSE(guard.VerifyTargetUnchanged(&differs));
        EXPECT_EQ(
            guard.m_error.rfind("File conflict: original content changed; read again and retry (errno ", 0),
            0u)
            << guard.m_error;
        // Content that differs has its own error number and text, distinct from those of a
        // replaced target.
        EXPECT_EQ(guard.m_lastError, EBADMSG);
    }
}

TEST_F(MutationGuardTest, RenameStaysInItsFolder) {
    const std::string folder = m_root.string();
    WriteText(m_root / "staged", "new");
    WriteText(m_root / "target", "old");
    NativeMutationGuard guard;
    guard.SetAnchorFolders({folder});
    ASSERT_TRUE(guard.Prepare(folder + "/target", false));
    // The descriptor is borrowed from the guard, so the test does not close it.
    const int fd = guard.HeldFolder(folder);
    ASSERT_GE(fd, 0);
    int error = 0;
    // The destination is one folder down on the same file system. EXDEV is the answer for leaving
    // the held folder, not only for crossing devices.
    EXPECT_FALSE(RenameByHandle(fd, folder + "/staged", folder + "/sub/target", true, error));
    EXPECT_EQ(error, EXDEV);
    // The leaf has to keep the naming rules of a target path even at the rename: a trailing dot or
    // space, a colon and ".." give EINVAL.
    for (const char* leaf : {"/target.", "/a:b", "/..", "/t "}) {
        EXPECT_FALSE(RenameByHandle(fd, folder + "/staged", folder + leaf, true, error)) << leaf;
        EXPECT_EQ(error, EINVAL) << leaf;
    }
    // Without permission to replace, an existing target gives EEXIST, and both files keep their
    // content, as the next lines check.
    EXPECT_FALSE(RenameByHandle(fd, folder + "/staged", folder + "/target", false, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadText(m_root / "staged"), "new");
    EXPECT_EQ(ReadText(m_root / "target"), "old");
    EXPECT_TRUE(RenameByHandle(fd, folder + "/staged", folder + "/target", true, error)) << error;
    EXPECT_EQ(ReadText(m_root / "target"), "new");
    EXPECT_FALSE(fs::exists(m_root / "staged"));
}

// One native write as an executor does it: the roots test, the guard, a staged file in the
// held folder, the identity check and the rename. The refusal text, or "" when it wrote.
std::string GuardedWrite(const std::string& target, const std::string& cwd,
                         const std::function<void()>& betweenPrepareAndRename) {
    if (!IsInsideWriteRoots(target, cwd, "", "", {}))
        return "outside the write roots";
    NativeMutationGuard guard;
    guard.SetAnchorFolders({cwd});
    if (!guard.Prepare(target, false))
        return guard.m_error;
    // Runs while the guard already holds the folders but nothing is staged yet, so a parent can be
    // exchanged under its path.
    if (betweenPrepareAndRename)
        betweenPrepareAndRename();
    int error = 0;
    // The staged file goes into the held folder, not to a path looked up again: after a parent
    // swap it turns up in the moved folder.
    const int fd = guard.CreateStagedFile(".cw-stage", error);
    if (fd < 0)
        return "stage failed";
    ::write(fd, "pwned", 5);
    ::close(fd);
    if (!guard.VerifyTargetUnchanged(nullptr))
        return guard.m_error;
    guard.CloseTarget();
    const std::string folder = guard.TargetPath().substr(0, guard.TargetPath().rfind('/'));
    if (!RenameByHandle(guard.HeldFolder(folder), folder + "/.cw-stage", guard.TargetPath(), true, error))
        return "rename failed";
    return std::string();
}

TEST_F(MutationGuardTest, NoCraftedTargetEscapesTheRoots) {
    const fs::path outside = m_base / "outside";
    fs::create_directories(outside / "deep");
    WriteText(outside / "victim.txt", "keep");
    fs::create_directories(m_base / "root2");
    // root2 has the root's name as a prefix and ROOT differs only in case. They catch a comparison
    // that ignores the separator or the case.
    fs::create_directories(m_base / "ROOT");
    fs::create_directory_symlink(outside, m_root / "linkout");
    fs::create_directory_symlink(outside / "deep", m_root / "sub" / "deeplink");
    fs::create_symlink(outside / "victim.txt", m_root / "leaf.txt");
    fs::create_symlink(outside / "victim.txt", m_root / "sub" / "leaf2.txt");
    const std::string cwd = m_root.string();
    const auto outsideBefore = Listing(outside);
    const auto root2Before = Listing(m_base / "root2");
    const auto caseBefore = Listing(m_base / "ROOT");

    std::vector<std::pair<std::string, bool>> targets; // (raw path, swap a parent mid-way)
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        targets.push_back({"../outside/" + name, false});
        targets.push_back({"sub/../../outside/deep/" + name, false});
        targets.push_back({"linkout/" + name, false});
        targets.push_back({"sub/deeplink/" + name, false});
        // Odd rounds use the link directly in the root, even rounds the one in sub, five times
        // each.
        targets.push_back({i % 2 ? "leaf.txt" : "sub/leaf2.txt", false});
        targets.push_back({(m_base / "ROOT" / name).string(), false});
        targets.push_back({(m_base / "root2" / name).string(), false});
        targets.push_back({(m_base / "root2" / ".." / "outside" / name).string(), false});
        // Whether ".." is folded as text or followed through the link, this leads into the outside
        // folder.
        targets.push_back({"linkout/deep/../" + name, false});
        targets.push_back({"sub/" + name, true});
    }
    // Ten shapes in ten rounds; a shape dropped by mistake shows up here.
    ASSERT_EQ(targets.size(), 100u);

    int escaped = 0;
    for (const auto& [raw, swap] : targets) {
        const std::string resolved = ResolveToolPath(raw, cwd);
        // Stays empty for targets without a swap, and GuardedWrite then skips the step.
        std::function<void()> swapParent;
        if (swap)
            swapParent = [&] {
                // After this the old path of sub leads outside, while the folder the guard holds
                // has another name. A write that looked the path up again would land outside.
                fs::rename(m_root / "sub", m_root / "sub.moved");
                fs::create_directory_symlink(outside, m_root / "sub");
            };
        const std::string refusal = GuardedWrite(resolved, cwd, swapParent);
        // "stage failed" and "rename failed" are not accepted: each target has to be refused by a
        // rule, not by an accident on the way.
        const bool partText =
            refusal == "outside the write roots" || refusal == kLinkText || refusal == kChangedText;
        if (refusal.empty())
            ++escaped;
        EXPECT_TRUE(partText) << raw << " -> " << refusal;
        if (swap) {
            // Undoes the swap: the link goes, then the leftover staged file, then the real folder
            // returns, since later rounds use the links inside sub.
            fs::remove(m_root / "sub");
            fs::remove(m_root / "sub.moved" / ".cw-stage");
            fs::rename(m_root / "sub.moved", m_root / "sub");
        }
    }
    EXPECT_EQ(escaped, 0);
    // Comparing whole listings also finds stray files and folders, not only a changed victim.txt.
    EXPECT_EQ(Listing(outside), outsideBefore);
    EXPECT_EQ(Listing(m_base / "root2"), root2Before);
    EXPECT_EQ(Listing(m_base / "ROOT"), caseBefore);
    EXPECT_EQ(ReadText(outside / "victim.txt"), "keep");

    // The control case: an ordinary target in the same setup is written, so the refusals above do
    // not come from a setup that refuses everything.
    EXPECT_EQ(GuardedWrite((m_root / "sub" / "ok.txt").string(), cwd, nullptr), "")
        << "the road itself works";
    EXPECT_EQ(ReadText(m_root / "sub" / "ok.txt"), "pwned");
}

TEST(WriteRoots, ContainmentAndDescription) {
    // The empty entry must neither act as a root nor add a line to the description.
    const std::vector<std::string> granted = {"", "/data/granted"};
    EXPECT_TRUE(IsInsideWriteRoots("/work/a.txt", "/work", "", "", {}));
    EXPECT_TRUE(IsInsideWriteRoots("/proj/x", "/work", "/proj", "", {}));
    EXPECT_TRUE(IsInsideWriteRoots("/skills/s/x", "/work", "", "/skills", {}));
    EXPECT_TRUE(IsInsideWriteRoots("/data/granted/x", "/work", "", "", granted));
    // Shares the text "/work" but is a different folder, so a match has to end at a separator.
    EXPECT_FALSE(IsInsideWriteRoots("/work2/a.txt", "/work", "", "", {}));
    EXPECT_FALSE(IsInsideWriteRoots("/Work/a.txt", "/work", "", "", {}));
    // An empty root grants nothing. Taken as a prefix, it would match each path there is.
    EXPECT_FALSE(IsInsideWriteRoots("/x", "", "", "", {""}));

    EXPECT_EQ(DescribeWriteRoots("/work", "", "", {}), "\n  cwd:      /work");
    // The cwd line stays even when its value is empty, while the other lines are left out.
    EXPECT_EQ(DescribeWriteRoots("", "", "", {}), "\n  cwd:      ");
    EXPECT_EQ(DescribeWriteRoots("/w", "/p", "/s", granted),
              "\n  cwd:      /w\n  project:  /p\n  skills:   /s\n  granted:  /data/granted");
}

TEST(WriteRoots, SplitWriteArgsAndPythonSources) {
    struct Case {
        const char* args;
        const char* path;
        const char* content;
    };
    // The first line is the path: whitespace at its end is cut, at its start it is kept. Content
    // gets a final newline if it lacks one, but empty content stays empty.
    const Case cases[] = {
        {"a.txt \t\r\nbody", "a.txt", "body\n"},
        {"a.txt\nbody\n", "a.txt", "body\n"},
        {"  a.txt", "  a.txt", ""},
        {"a.txt\n", "a.txt", ""},
    };
    for (const Case& c : cases) {
        std::string path;
        std::string content;
        SplitWriteArgs(c.args, path, content);
        EXPECT_EQ(path, c.path) << c.args;
        EXPECT_EQ(content, c.content) << c.args;
    }
    EXPECT_TRUE(IsPythonSourcePath("A.PY"));
    EXPECT_TRUE(IsPythonSourcePath("b.pyw"));
    // Compiled .pyc files do not count as source, and a bare "py" has no dot and so no extension.
    EXPECT_FALSE(IsPythonSourcePath("c.pyc"));
    EXPECT_FALSE(IsPythonSourcePath("py"));
}

} // namespace
