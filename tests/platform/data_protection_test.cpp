/*
 * Checks the encryption of small texts with a key file, and the random bytes from the same
 * library. Protecting creates the key when there is none and moves a damaged one aside; opening a
 * blob never creates one. A blob opens only with the same key and context and with every tested
 * byte unchanged. A key that merely cannot be opened at the moment must be left as it is, since
 * replacing it would make the blobs written with it unreadable.
 */
#include "platform/data_protection.h"
#include "platform/random.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string KeyPath() { return cw_test::CurrentHome() + "/user.key"; }

using cw_test::Slurp;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure is
// recorded and the blob is still returned.
std::string Protect(const std::string& text, const std::string& context = "ctx") {
    std::string blob, error;
    EXPECT_TRUE(cw_platform::ProtectForCurrentUser(KeyPath(), text, context, blob, error)) << error;
    return blob;
}

TEST(DataProtection, RoundTripCreatesPrivateKeyAndHidesPlaintext) {
    const std::string secret = "sk-very-secret-value-1234567890";
    const std::string blob = Protect(secret);
    EXPECT_EQ(blob.find(secret), std::string::npos);
    EXPECT_EQ(blob.substr(0, 4), "CWDP");

    struct stat st{};
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Slurp(KeyPath()).find(secret), std::string::npos);

    std::string plain;
    ASSERT_TRUE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
    EXPECT_EQ(plain, secret);
    // Two protections of one text differ (fresh nonce) and both open.
    EXPECT_NE(Protect(secret), blob);
    // An empty text is valid input and must not be taken for a failure.
    ASSERT_TRUE(cw_platform::UnprotectForCurrentUser(KeyPath(), Protect(""), "ctx", plain));
    EXPECT_EQ(plain, "");
}

TEST(DataProtection, RefusesWhatItCannotVouchFor) {
    const std::string blob = Protect("hello");
    // Filled beforehand to show that a refused blob clears the output instead of leaving the old
    // text in it.
    std::string plain = "stale";

    // The context is bound to the blob: the key is right, and still it does not open.
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "other context", plain));
    EXPECT_EQ(plain, "");

    std::string tampered = blob;
    // One flipped bit in the middle is enough.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), tampered, "ctx", plain));
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob.substr(0, 20), "ctx", plain));
    std::string wrongVersion = blob;
    // Index 4 is the byte right after the four letters "CWDP".
    wrongVersion[4] = 2;
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), wrongVersion, "ctx", plain));

    // A changed key (another account's, or a new one) cannot open old blobs.
    std::filesystem::remove(KeyPath());
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
    EXPECT_FALSE(std::filesystem::exists(KeyPath())) << "decrypting must never create a key";
    // Makes a new key at the same path, so the next refusal comes from a different key and not
    // from an absent one.
    Protect("new");
    EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
}

TEST(DataProtection, DamagedKeyFileIsMovedAsideNotReused) {
    // Each damaged key is kept under a name of its own: a second never replaces the first.
    for (const char* damaged : {"short", "other"}) {
        {
            // Opening for output empties the file, so the second round destroys the good key that
            // the first one made.
            std::ofstream out(KeyPath(), std::ios::binary);
            out << damaged;
        }
        // With private permissions set, the content is the only thing wrong with the key.
        chmod(KeyPath().c_str(), 0600);
        std::string plain;
        // Moves the damaged key aside and writes a new one, with which the blob must open again.
        const std::string blob = Protect("x");
        ASSERT_TRUE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
        EXPECT_EQ(plain, "x");
    }
    EXPECT_EQ(Slurp(KeyPath() + ".bad"), "short");
    EXPECT_EQ(Slurp(KeyPath() + ".bad-2"), "other");
    // A folder in the key's place is not a key either.
    std::filesystem::remove(KeyPath());
    std::filesystem::create_directory(KeyPath());
    Protect("y");
    // The next free number is used for a folder as well: ".bad" and ".bad-2" are taken by now.
    EXPECT_TRUE(std::filesystem::is_directory(KeyPath() + ".bad-3"));
}

TEST(DataProtection, TransientOpenErrorsLeaveTheKeyAlone) {
    const std::string blob = Protect("kept");
    const std::string key = Slurp(KeyPath());
    {
        // A full descriptor table: every open fails with EMFILE.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        // Only the soft limit is lowered, so the process may raise it again afterwards.
        low.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> held;
        // Takes every descriptor left under the limit; the open that fails ends the loop.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        // Kept at once, before another call can change errno.
        const int openError = errno;
        for (int i = 0; i < 100; ++i) {
            std::string out, error;
            EXPECT_FALSE(cw_platform::ProtectForCurrentUser(KeyPath(), "new", "ctx", out, error));
            std::string plain;
            EXPECT_FALSE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
        }
        // The descriptors and the limit are given back before anything is asserted or read: Slurp
        // needs to open a file, and a failed ASSERT would leave the function with the table still
        // full.
        for (int fd : held) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
        // Confirms that the loop ended because of the limit and not for some other reason.
        ASSERT_EQ(openError, EMFILE);
    }
    EXPECT_EQ(Slurp(KeyPath()), key);
    EXPECT_FALSE(std::filesystem::exists(KeyPath() + ".bad"));
    std::string plain;
    ASSERT_TRUE(cw_platform::UnprotectForCurrentUser(KeyPath(), blob, "ctx", plain));
    EXPECT_EQ(plain, "kept");
}

TEST(Random, FillsBytes) {
    // Both start as zeros, so a call that reported success without writing would leave them equal.
    // Two random 32-byte values practically never are.
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(cw_platform::FillRandomBytes(a, sizeof a));
    ASSERT_TRUE(cw_platform::FillRandomBytes(b, sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

} // namespace
