/*
 * Checks the file functions against a real file system: reading whole files, moving without
 * overwriting, creating files exclusively or without a name, and recognizing paths into the
 * kernel's own files. Most tests work in the current home folder and compare both the result and
 * the errno handed back, then look at what is on disk. Links that lead nowhere come up repeatedly,
 * because following one would create or replace a file in another place.
 */
#include "platform/fs.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using cw_test::Slurp;

// The temporary stream is destroyed at the end of the statement, so the file is closed and
// complete when the function returns.
void Spit(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// A large file is read in parts on several threads: every byte lands where it was, whatever
// the parts' sizes, and the files ReadRegularFile refuses are refused.
TEST(PlatformFs, FileBytesAreTheFileWhole) {
    const std::string dir = cw_test::CurrentHome();
    // 50 MiB and three bytes, 52428803 in all, so that the size does not divide evenly into parts.
    std::string large((size_t(50) << 20) + 3, '\0');
    uint32_t seed = 7;
    for (char& c : large) {
        // A fixed seed gives the same bytes on each run. The multiplication wraps around at 32
        // bits by design, and the top byte is taken because the low bits of such a generator
        // repeat after a short cycle.
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    for (const std::string& data : {std::string(), std::string("hello"), large}) {
        SCOPED_TRACE(data.size());
        Spit(dir + "/file", data);
        cw_platform::FileBytes bytes;
        // The bound equals the size, which is still allowed; one byte less is refused further
        // down.
        ASSERT_TRUE(cw_platform::ReadRegularFileBytes(dir + "/file", data.size(), bytes));
        ASSERT_EQ(bytes.size, data.size());
        // Compared inside EXPECT_TRUE so that a failure does not print 50 MiB.
        EXPECT_TRUE(std::string(bytes.data.get(), bytes.size) == data);
    }
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    for (const std::string& name : {dir + "/missing", dir + "/folder", dir + "/fifo"}) {
        cw_platform::FileBytes bytes;
        EXPECT_FALSE(cw_platform::ReadRegularFileBytes(name, 1 << 20, bytes)) << name;
    }
    cw_platform::FileBytes bytes;
    EXPECT_FALSE(cw_platform::ReadRegularFileBytes(dir + "/file", large.size() - 1, bytes)) << "over the bound";
    EXPECT_FALSE(bytes.data);
}

TEST(PlatformFs, MoveNoReplaceNeverOverwrites) {
    const std::string dir = cw_test::CurrentHome();
    Spit(dir + "/a", "A");
    Spit(dir + "/b", "B");
    int err = 0;
    EXPECT_FALSE(cw_platform::MoveNoReplace(dir + "/a", dir + "/b", err));
    EXPECT_EQ(err, EEXIST);
    // After a refusal both files are as they were, the source included.
    EXPECT_EQ(Slurp(dir + "/a"), "A");
    EXPECT_EQ(Slurp(dir + "/b"), "B");

    ASSERT_TRUE(cw_platform::MoveNoReplace(dir + "/a", dir + "/c", err));
    EXPECT_FALSE(fs::exists(dir + "/a"));
    EXPECT_EQ(Slurp(dir + "/c"), "A");

    EXPECT_FALSE(cw_platform::MoveNoReplace(dir + "/missing", dir + "/d", err));
    EXPECT_EQ(err, ENOENT);
}

TEST(PlatformFs, CreateExclusiveRefusesExistingNamesAndLinks) {
    const std::string dir = cw_test::CurrentHome();
    Spit(dir + "/taken", "x");
    // The link's target does not exist. Creating a file through the link would make "nowhere"
    // appear, which the last check rules out.
    fs::create_symlink(dir + "/nowhere", dir + "/link");
    for (const std::string& name : {dir + "/taken", dir + "/link"}) {
        int err = 0;
        EXPECT_EQ(cw_platform::CreateExclusiveFile(name, 0600, err), -1) << name;
        EXPECT_EQ(err, EEXIST) << name;
    }
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
}

TEST(PlatformFs, WriteSyncReplaceAndErrors) {
    const std::string dir = cw_test::CurrentHome();
    int err = 0;
    const int fd = cw_platform::CreateExclusiveFile(dir + "/tmp", 0600, err);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(cw_platform::WriteAll(fd, "hello", 5, err));
    EXPECT_TRUE(cw_platform::SyncFile(fd, err));
    EXPECT_TRUE(cw_platform::CloseFile(fd, err));
    // The descriptor was just closed, so the write must fail with EBADF. Nothing may open a file
    // in between, or the number could be in use again.
    EXPECT_FALSE(cw_platform::WriteAll(fd, "x", 1, err));
    EXPECT_EQ(err, EBADF);
    EXPECT_TRUE(cw_platform::ReplaceFile(dir + "/tmp", dir + "/final", true, err));
    EXPECT_EQ(Slurp(dir + "/final"), "hello");
    uint64_t size = 0;
    EXPECT_TRUE(cw_platform::FileSize(dir + "/final", size));
    EXPECT_EQ(size, 5u);
    // A folder has no file size to give.
    EXPECT_FALSE(cw_platform::FileSize(dir, size));
    EXPECT_TRUE(cw_platform::RemoveFile(dir + "/final"));
    // Removing a name that is already gone counts as success.
    EXPECT_TRUE(cw_platform::RemoveFile(dir + "/final"));
    EXPECT_FALSE(cw_platform::PathExists(dir + "/final"));
    EXPECT_FALSE(cw_platform::ErrorText(ENOENT).empty());
}

TEST(PlatformFs, UnnamedFileAppearsOnlyWhenLinked) {
    const std::string dir = cw_test::CurrentHome() + "/unnamed";
    fs::create_directories(dir);
    int err = 0;
    int fd = cw_platform::CreateUnnamedFile(dir, 0600, err);
    // Not every file system offers unnamed files, so the test is skipped there rather than failed.
    if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system: " << cw_platform::ErrorText(err);
    EXPECT_TRUE(cw_platform::WriteAll(fd, "kept", 4, err));
    // The data is written, but the folder shows nothing until the file is linked.
    EXPECT_TRUE(fs::is_empty(dir));
    // An existing name, a dangling link included, is never replaced or followed.
    fs::create_symlink(dir + "/nowhere", dir + "/link");
    // A refused link does not use up the file: the same descriptor is linked under a free name
    // below.
    EXPECT_FALSE(cw_platform::LinkUnnamedFile(fd, dir + "/link", err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
    ASSERT_TRUE(cw_platform::LinkUnnamedFile(fd, dir + "/named", err));
    EXPECT_TRUE(cw_platform::CloseFile(fd, err));
    EXPECT_EQ(Slurp(dir + "/named"), "kept");
    // The mode given at creation, 0600, is the one the named file has.
    EXPECT_EQ((fs::status(dir + "/named").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

    // Never linked: nothing is left once the descriptor is closed.
    fd = cw_platform::CreateUnnamedFile(dir, 0600, err);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(cw_platform::WriteAll(fd, "gone", 4, err));
    EXPECT_TRUE(cw_platform::CloseFile(fd, err));
    size_t entries = 0;
    // Counts whatever is not "named". The link made above is the one entry expected, so the
    // unnamed file would raise the count to 2.
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.path().filename() == "named" ? 0 : 1;
    EXPECT_EQ(entries, 1u); // the link
}

TEST(PlatformFs, KernelFilesAreToldByTheirFileSystemAndRealPath) {
    const std::string dir = cw_test::CurrentHome();
    Spit(dir + "/plain.txt", "text");
    fs::create_symlink("/proc/self/environ", dir + "/env.csv");
    fs::create_symlink(dir + "/plain.txt", dir + "/plain-link.txt");
    // Spellings that reach the running system's files on the way to an ordinary one.
    const int plain = ::open((dir + "/plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
    // Numbers below 3 belong to the standard streams, and the paths below must mean this file.
    ASSERT_GE(plain, 3);
    const std::string n = std::to_string(plain);
    fs::create_symlink("/proc/self", dir + "/self");
    fs::create_symlink("/proc/self/fd/" + n, dir + "/via-fd.txt");
    std::string up;
    // Thirty steps up reach the root from any folder less deep than that; at the root a further
    // ".." stays where it is.
    for (size_t i = 0; i < 30; ++i)
        up += "../";
    fs::create_symlink(up + "dev/shm", dir + "/shm");
    // What counts is the way the path takes, not just where it ends: plain.txt is ordinary, but
    // the same file reached through /proc/self/fd is not. Links are followed, whether they are the
    // last part or a folder on the way. "/procedures" only shares its first letters with /proc,
    // and a name that does not exist in an ordinary folder is ordinary.
    const struct {
        std::string path;
        bool kernel;
    } cases[] = {
        {"/proc/self/environ", true},
        {"/proc/version", true},
        {"/sys/kernel", true},
        {"/dev/null", true},
        {dir + "/env.csv", true},
        {dir + "/plain.txt", false},
        {dir + "/plain-link.txt", false},
        {dir, false},
        {dir + "/missing", false},
        {"/proc/self/fd/" + n, true},
        {"/dev/fd/" + n, true},
        {dir + "/self/fd/" + n, true},
        {dir + "/via-fd.txt", true},
        {dir + "/" + up + "proc/self/fd/" + n, true},
        {dir + "/shm", true},
        {"/dev/shm", true},
        {"/proc/no-such-entry", true},
        {"/procedures", false},
        {dir + "/missing/../plain.txt", false},
    };
    for (const auto& c : cases) {
        // Rows that depend on something this system lacks are passed over. Names under /proc are
        // judged even if they do not exist, and rows that expect false are never skipped.
        if (!fs::exists(c.path) && c.kernel && c.path.rfind("/proc/", 0) != 0)
            continue; // not mounted here
        EXPECT_EQ(cw_platform::IsKernelFilePath(c.path), c.kernel) << c.path;
    }
    ::close(plain);
    // An open descriptor is judged the same way: a size of 0 says nothing.
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    // Opens as a regular file and reports a size of 0, so neither of the two tells it from an
    // empty ordinary file.
    const int fd = cw_platform::OpenRegularFileForReading("/proc/self/environ", size, device, inode, error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(cw_platform::IsKernelFile(fd));
    cw_platform::CloseDescriptor(fd);
}

} // namespace
