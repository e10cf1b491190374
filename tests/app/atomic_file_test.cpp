#include "app/atomic_file.h"

#include "support/temp_home.h"
#include "support/file_text.h"
#include "support/in_child.h"

#include <gtest/gtest.h>

#include <wx/string.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using cw_test::Slurp;
using cw_test::Spit;
using cw_test::InChild;

// Names in a folder other than the given ones: leftovers of a write.
std::vector<std::string> Leftovers(const std::string& dir, std::vector<std::string> expected) {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = cw_test::CurrentHome() + "/store";
        fs::create_directories(m_dir);
        m_target = m_dir + "/data.json";
    }
    std::string m_dir;
    std::string m_target;
};

TEST_F(AtomicFileTest, OpenCreatesPrivateEmptyTempBesideTarget) {
    AtomicFileWriter w = AtomicFileWriter::Open(m_target);
    ASSERT_TRUE(w.IsOpen()) << w.ErrorText();
    EXPECT_EQ(w.error, 0);
    const std::string prefix = m_dir + "/.coralwing-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(w.tempPath.rfind(prefix, 0), 0u) << w.tempPath;
    EXPECT_EQ(w.tempPath.substr(w.tempPath.size() - 6), "-0.tmp");
    EXPECT_EQ(cw_test::ModeOf(w.tempPath), 0600u);
    EXPECT_EQ(fs::file_size(w.tempPath), 0u);
    w.Discard();
    EXPECT_FALSE(fs::exists(w.tempPath));
}

TEST_F(AtomicFileTest, OpenFailures) {
    Spit(m_dir + "/plain", "x");
    const struct {
        const char* name;
        std::string target;
        int error;
        bool pathSet;
    } cases[] = {
        {"no folder part", "data.json", EINVAL, false},
        {"missing folder", m_dir + "/missing/data.json", ENOENT, true},
        {"folder is a file", m_dir + "/plain/data.json", ENOTDIR, true},
    };
    for (const auto& c : cases) {
        AtomicFileWriter w = AtomicFileWriter::Open(c.target);
        EXPECT_FALSE(w.IsOpen()) << c.name;
        EXPECT_EQ(w.error, c.error) << c.name;
        EXPECT_EQ(!w.tempPath.empty(), c.pathSet) << c.name;
        // No retry after a failure other than a clash.
        if (c.pathSet) {
            EXPECT_EQ(w.tempPath.substr(w.tempPath.size() - 6), "-0.tmp") << c.name;
        }
    }
    EXPECT_EQ(Leftovers(m_dir, {"plain"}), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, OpenInRootFolderHasNoDoubledSeparator) {
    AtomicFileWriter w = AtomicFileWriter::OpenWithIds("/target", 4000000001u, 5);
    EXPECT_EQ(w.tempPath, "/.coralwing-4000000001-5-0.tmp");
    w.Discard();
}

TEST_F(AtomicFileTest, OpenSkipsClashingNamesUpTo64) {
    const uint64_t pid = 4000000002u, tick = 77;
    auto name = [&](int attempt) {
        return m_dir + "/.coralwing-" + std::to_string(pid) + "-" + std::to_string(tick) + "-" +
               std::to_string(attempt) + ".tmp";
    };
    for (int i = 0; i < 3; ++i) Spit(name(i), "old");
    {
        AtomicFileWriter w = AtomicFileWriter::OpenWithIds(m_target, pid, tick);
        ASSERT_TRUE(w.IsOpen());
        EXPECT_EQ(w.tempPath, name(3));
        w.Discard();
    }
    for (int i = 0; i < 64; ++i) Spit(name(i), "old");
    AtomicFileWriter w = AtomicFileWriter::OpenWithIds(m_target, pid, tick);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.error, EEXIST);
    EXPECT_TRUE(w.tempPath.empty());
    EXPECT_EQ(Slurp(name(0)), "old");
}

TEST_F(AtomicFileTest, CommitReplacesTargetAndLeavesNothingBehind) {
    Spit(m_target, "old content");
    for (const bool durable : {false, true}) {
        for (const std::string& content : {std::string("new \r\n\0 content", 16), std::string()}) {
            std::string err;
            ASSERT_TRUE(CommitFileAtomically(m_target, content, durable, &err)) << err;
            EXPECT_EQ(Slurp(m_target), content);
            EXPECT_EQ(cw_test::ModeOf(m_target), 0600u);
            EXPECT_EQ(Leftovers(m_dir, {"data.json"}), std::vector<std::string>{});
        }
    }
}

TEST_F(AtomicFileTest, CommitFailureDeletesTempAndKeepsTarget) {
    // A folder at the target's name cannot be replaced by a file.
    fs::create_directories(m_dir + "/data.json/inner");
    std::string err;
    EXPECT_FALSE(CommitFileAtomically(m_target, "new", true, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(fs::is_directory(m_dir + "/data.json/inner"));
    EXPECT_EQ(Leftovers(m_dir, {"data.json"}), std::vector<std::string>{});
    EXPECT_FALSE(WriteFileAtomically(wxString::FromUTF8(m_target), "new"));
    EXPECT_EQ(Leftovers(m_dir, {"data.json"}), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, ReadOnlyFolderFailsWithoutLeftovers) {
    // Root ignores permission bits, so the writes run in a child without privileges.
    const std::string base = "/tmp/cw-ro-" + std::to_string(::getpid());
    const std::string ro = base + "/ro";
    fs::create_directories(ro);
    const std::string target = ro + "/secrets.json";
    Spit(target, "old");
    ::chmod(base.c_str(), 0755);
    ::chmod(target.c_str(), 0644);
    ::chmod(ro.c_str(), 0555);

    EXPECT_TRUE(InChild(
        [&] {
            if (::access(ro.c_str(), W_OK) == 0) return false; // the folder must really be read-only
            AtomicFileWriter w = AtomicFileWriter::Open(target);
            const bool openFailed = !w.IsOpen() && w.error == EACCES;
            const bool commitFailed = !CommitFileAtomically(target, "new", true);
            const bool storeFailed = !WriteFileAtomically(wxString::FromUTF8(target), "new");
            return openFailed && commitFailed && storeFailed;
        },
        true));
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(Leftovers(ro, {"secrets.json"}), std::vector<std::string>{});
    ::chmod(ro.c_str(), 0755);
    fs::remove_all(base);
}

TEST_F(AtomicFileTest, WriterKilledMidwayLeavesOldFile) {
    Spit(m_target, "old complete file");
    EXPECT_FALSE(InChild([&] {
        AtomicFileWriter w = AtomicFileWriter::Open(m_target);
        w.Write("new, half", 9);
        ::raise(SIGKILL);
        return true;
    }));
    EXPECT_EQ(Slurp(m_target), "old complete file");
    // A crash leaves at most the temporary file beside the target.
    for (const auto& name : Leftovers(m_dir, {"data.json"})) EXPECT_EQ(name.rfind(".coralwing-", 0), 0u) << name;
}

TEST_F(AtomicFileTest, StoreWriteKilledAtAnyMomentLeavesOldOrNew) {
    const std::string oldData(1 << 20, 'o');
    const std::string newData(64 << 20, 'n');
    for (int delayMs : {0, 5, 20, 60}) {
        Spit(m_target, oldData);
        const pid_t pid = ::fork();
        if (pid == 0) {
            WriteFileAtomically(wxString::FromUTF8(m_target), newData);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string now = Slurp(m_target);
        EXPECT_TRUE(now == oldData || now == newData) << "size " << now.size() << " after " << delayMs << " ms";
        fs::remove(m_target + ".tmp");
    }
}

TEST_F(AtomicFileTest, WriteFileAtomicallyReplacesAndReusesTempName) {
    const wxString path = wxString::FromUTF8(m_target);
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    EXPECT_EQ(Slurp(m_target), "first");
    EXPECT_EQ(cw_test::ModeOf(m_target), 0600u);
    Spit(m_target + ".tmp", "stale leftover of a failed save");
    ASSERT_TRUE(WriteFileAtomically(path, ""));
    EXPECT_EQ(Slurp(m_target), "");
    EXPECT_EQ(Leftovers(m_dir, {"data.json"}), std::vector<std::string>{});

    // A link planted at the temporary name is replaced, never written through.
    const std::string victim = m_dir + "/victim";
    Spit(victim, "keep");
    fs::create_symlink(victim, m_target + ".tmp");
    ASSERT_TRUE(WriteFileAtomically(path, "third"));
    EXPECT_EQ(Slurp(victim), "keep");
    EXPECT_EQ(Slurp(m_target), "third");
    EXPECT_FALSE(fs::is_symlink(m_target));
}

TEST_F(AtomicFileTest, ReadWholeFile) {
    const std::string bytes = std::string("\xEF\xBB\xBF{\r\n\"a\": 1\0}\r\n", 15);
    Spit(m_target, bytes);
    std::string out = "stale";
    ASSERT_TRUE(ReadWholeFile(wxString::FromUTF8(m_target), out));
    EXPECT_EQ(out, bytes);

    Spit(m_target, "");
    out = "stale";
    EXPECT_TRUE(ReadWholeFile(wxString::FromUTF8(m_target), out));
    EXPECT_EQ(out, "");

    for (const std::string& bad : {m_dir + "/missing.json", m_dir}) {
        out = "stale";
        EXPECT_FALSE(ReadWholeFile(wxString::FromUTF8(bad), out)) << bad;
        EXPECT_EQ(out, "");
    }
}

TEST_F(AtomicFileTest, BackupUnreadableFileNumbersCopiesWithinOneSecond) {
    Spit(m_target, "broken {");
    const wxString path = wxString::FromUTF8(m_target);
    for (int tries = 0; tries < 5; ++tries) {
        const std::string first = BackupUnreadableFile(path);
        const std::string second = BackupUnreadableFile(path);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(Slurp(first), "broken {");
        EXPECT_EQ(Slurp(second), "broken {");
        EXPECT_EQ(Slurp(m_target), "broken {");
        const std::string stem = first.substr(0, first.size() - 4); // without ".bak"
        if (second != stem + "-1.bak") {
            fs::remove(first);
            fs::remove(second);
            continue; // the clock crossed a second between the two calls
        }
        EXPECT_EQ(first.rfind(m_target + ".unreadable-", 0), 0u);
        EXPECT_EQ(first.size(), m_target.size() + std::string(".unreadable-20260101-120000.bak").size());
        EXPECT_EQ(BackupUnreadableFile(wxString::FromUTF8(m_dir + "/missing.json")), "");
        return;
    }
    FAIL() << "two backups never fell into the same second";
}

} // namespace

namespace {

TEST(AtomicFileBackup, BackupIsPrivateWhateverTheSourceMode) {
    const std::string dir = cw_test::CurrentHome() + "/backup";
    fs::create_directories(dir);
    const std::string source = dir + "/secrets.json";
    {
        std::ofstream out(source);
        out << "{\"plain\": \"sk-test\"}";
    }
    fs::permissions(source, fs::perms(0644));
    const std::string backup = BackupUnreadableFile(wxString::FromUTF8(source));
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms(0600));
    std::ifstream in(backup);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"plain\": \"sk-test\"}");
}

} // namespace
