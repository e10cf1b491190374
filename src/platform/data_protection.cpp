/*
 * Seals small byte strings with AES-256-GCM under a key kept in a file, and opens them again.
 * Sealing reads the key file, moves an unusable one aside, creates a new one when none is there
 * and reads it back before encrypting; opening neither creates nor moves a key. Both directions
 * build the same associated data from the magic, the version and the caller's context, so another
 * context makes decryption fail. A blob is laid out as magic (4 bytes), version (1), nonce (12),
 * ciphertext, tag (16). The key file is the one state that calls share.
 */
#include "platform/data_protection.h"

#include "platform/fs.h"
#include "platform/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cw_platform {

namespace {

constexpr char kKeyMagic[4] = {'C', 'W', 'K', '1'};
constexpr size_t kKeySize = 32;
// 36 bytes: 4 of magic, then the 32 raw key bytes.
constexpr size_t kKeyFileSize = sizeof kKeyMagic + kKeySize;
constexpr char kBlobMagic[4] = {'C', 'W', 'D', 'P'};
constexpr unsigned char kBlobVersion = 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = sizeof kBlobMagic + 1;

// The destructor wipes the key on each way out of its scope, early error returns included.
struct Key {
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Invalid: a file that opened and is not a key of ours (wrong type, owner or content), or a
// link in the key's place. Error: anything else (no descriptor free, no access, an I/O
// error): the file is left alone and the operation fails.
enum class KeyRead { Ok, Missing, Invalid, Error };

// Opens first and examines the descriptor afterwards, so the checks and the read concern the same
// file even if the path is renamed meanwhile. errorOut receives an errno, or 0 when no system call
// failed; key is written only for Ok.
KeyRead ReadKey(const std::string& path, Key& key, int* errorOut = nullptr) {
    int ignored = 0;
    int& failure = errorOut ? *errorOut : ignored;
    failure = 0;
    if (path.empty()) return KeyRead::Error;
    int fd;
    do {
        // Non-blocking, so a FIFO in the key's place cannot hang the open.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = errno;
        if (failure == ENOENT) return KeyRead::Missing;
        // With O_NOFOLLOW a link as the last path component fails with ELOOP, which tells it from
        // a file that could not be opened for other reasons.
        return failure == ELOOP ? KeyRead::Invalid : KeyRead::Error;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        failure = errno;
        ::close(fd);
        return KeyRead::Error;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return KeyRead::Invalid;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    // One byte more than a key file holds: a longer file gives got == 37 and is refused, where a
    // 36-byte buffer would accept its beginning as a key.
    unsigned char buf[kKeyFileSize + 1];
    size_t got = 0;
    bool readError = false;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = true;
            failure = errno;
        }
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    KeyRead result = KeyRead::Error;
    if (!readError) {
        const bool ok = got == kKeyFileSize && std::memcmp(buf, kKeyMagic, sizeof kKeyMagic) == 0;
        if (ok) std::memcpy(key.bytes, buf + sizeof kKeyMagic, kKeySize);
        result = ok ? KeyRead::Ok : KeyRead::Invalid;
    }
    OPENSSL_cleanse(buf, sizeof buf);
    return result;
}

// Moves a key file that is not ours out of the way under a name no earlier one has: a
// set-aside key is never deleted or replaced.
bool SetKeyAside(const std::string& path) {
    // The names tried are path.bad, path.bad-2, path.bad-3 and so on. Only EEXIST moves on to the
    // next number, as any other error would not depend on the name.
    for (int n = 1; n <= 1000; ++n) {
        const std::string aside = path + (n == 1 ? ".bad" : ".bad-" + std::to_string(n));
        int err = 0;
        if (MoveNoReplace(path, aside, err)) return true;
        if (err != EEXIST) return false;
    }
    return false;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes a complete key file under a temporary name and links it into place without
// replacing: when two processes race, both end up using the one that won.
bool CreateKey(const std::string& path, std::string& error) {
    unsigned char buf[kKeyFileSize];
    std::memcpy(buf, kKeyMagic, sizeof kKeyMagic);
    if (!FillRandomBytes(buf + sizeof kKeyMagic, kKeySize)) {
        error = "The system random number generator failed.";
        return false;
    }
    unsigned char tag[8];
    FillRandomBytes(tag, sizeof tag);
    // The temporary file lies beside the final one because neither a rename nor a hard link can
    // cross file systems.
    std::string tmp = path + ".new-" + std::to_string(ProcessId()) + "-";
    for (unsigned char c : tag) tmp += "0123456789abcdef"[c & 15];
    int err = 0;
    const int fd = CreateExclusiveFile(tmp, 0600, err);
    bool ok = fd >= 0;
    if (ok) {
        // The bytes are synced before the file gets its final name, so a crash does not leave that
        // name on an empty or partial key.
        ok = WriteAll(fd, buf, sizeof buf, err) && SyncFile(fd, err);
        int closeErr = 0;
        // CloseFile stands first in the expression, so the descriptor is closed after a failed
        // write too. Its errno goes to closeErr to keep the earlier one in err.
        ok = CloseFile(fd, closeErr) && ok;
        // EEXIST counts as success: another process has put its key there first, and the caller
        // reads that one.
        if (ok && !MoveNoReplace(tmp, path, err) && err != EEXIST) ok = false;
        if (ok) SyncFolder(FolderOf(path), closeErr);
    }
    OPENSSL_cleanse(buf, sizeof buf);
    // After a successful move the name is already gone, which RemoveFile accepts; after a lost
    // race or an error this removes the leftover.
    RemoveFile(tmp);
    if (!ok) error = "The protection key file could not be created (" + ErrorText(err) + ").";
    return ok;
}

// The associated data is authenticated but not stored: the opener must supply the same context.
// Changing its composition makes existing blobs unreadable.
std::string Aad(const std::string& context) {
    std::string aad(kBlobMagic, sizeof kBlobMagic);
    aad += char(kBlobVersion);
    aad += context;
    return aad;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

bool ProtectForCurrentUser(const std::string& keyPath, const std::string& plaintext,
                           const std::string& context, std::string& blob, std::string& error) {
    blob.clear();
    error.clear();
    if (keyPath.empty() || keyPath.back() == '/') {
        error = "There is no data folder for the protection key.";
        return false;
    }
    // The EVP calls take lengths as int, so a larger size would not survive the cast below.
    if (plaintext.size() > size_t(INT32_MAX)) {
        error = "The data is too large to protect.";
        return false;
    }
    Key key;
    int readError = 0;
    KeyRead state = ReadKey(keyPath, key, &readError);
    if (state == KeyRead::Error) {
        error = "The protection key file could not be read just now (" + ErrorText(readError) + ").";
        return false;
    }
    if (state == KeyRead::Invalid) {
        if (!SetKeyAside(keyPath)) {
            error = "The protection key file is not usable and could not be moved aside.";
            return false;
        }
        state = KeyRead::Missing;
    }
    if (state == KeyRead::Missing) {
        if (!CreateKey(keyPath, error)) return false;
        // Read back instead of reusing the bytes just generated: after a lost race the file holds
        // another process's key, and a blob sealed with ours could not be opened.
        if (ReadKey(keyPath, key) != KeyRead::Ok) {
            error = "The protection key file could not be read back.";
            return false;
        }
    }

    // GCM breaks down when a nonce repeats under one key, so each blob draws a fresh one and
    // carries it in clear.
    unsigned char nonce[kNonceSize];
    if (!FillRandomBytes(nonce, sizeof nonce)) {
        error = "The system random number generator failed.";
        return false;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const std::string aad = Aad(context);
    // GCM ciphertext is as long as the plaintext: 5 bytes give 5 + 12 + 5 + 16 = 38, and an empty
    // plaintext gives 33.
    std::string out(kHeaderSize + kNonceSize + plaintext.size() + kTagSize, '\0');
    std::memcpy(out.data(), kBlobMagic, sizeof kBlobMagic);
    out[sizeof kBlobMagic] = char(kBlobVersion);
    std::memcpy(out.data() + kHeaderSize, nonce, kNonceSize);
    unsigned char* cipher = reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize + kNonceSize;
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
    // loaded. The update with a null output feeds the associated data and must precede the
    // plaintext.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                int(aad.size())) == 1;
    if (ok && !plaintext.empty())
        ok = EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                               int(plaintext.size())) == 1;
    // The tag exists only after the final call, and is written right behind the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), cipher + plaintext.size()) == 1;
    if (!ok) {
        error = "Encryption failed.";
        return false;
    }
    blob = std::move(out);
    return true;
}

bool UnprotectForCurrentUser(const std::string& keyPath, const std::string& blob,
                             const std::string& context, std::string& plaintext) {
    plaintext.clear();
    // The minimum size is tested first, so the subtraction in the last condition cannot wrap
    // around.
    if (blob.size() < kHeaderSize + kNonceSize + kTagSize ||
        std::memcmp(blob.data(), kBlobMagic, sizeof kBlobMagic) != 0 ||
        static_cast<unsigned char>(blob[sizeof kBlobMagic]) != kBlobVersion ||
        blob.size() - kHeaderSize - kNonceSize - kTagSize > size_t(INT32_MAX))
        return false;
    Key key;
    if (ReadKey(keyPath, key) != KeyRead::Ok) return false;

    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = bytes + kHeaderSize;
    const unsigned char* cipher = nonce + kNonceSize;
    const size_t cipherLen = blob.size() - kHeaderSize - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, cipher + cipherLen, kTagSize);
    const std::string aad = Aad(context);
    std::string out(cipherLen, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                int(aad.size())) == 1;
    if (ok && cipherLen > 0) ok = EVP_DecryptUpdate(ctx.get(), dst, &len, cipher, int(cipherLen)) == 1;
    // The final call compares the tag, so it must be set before. Until that succeeds, out holds
    // unverified bytes, which is why a failure wipes them and plaintext is filled only afterwards.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), dst + cipherLen, &len) == 1;
    if (!ok) {
        WipeString(out);
        return false;
    }
    plaintext = std::move(out);
    return true;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void WipeString(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace cw_platform
