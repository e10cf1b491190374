#include "support/hostile_bait.h"

#include "app/app_state.h"
#include "app/sha256.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "connections/user_protection.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cw_test {

namespace {

// Packs three bytes into 24 bits and takes four 6-bit digits from the top, so "Man" gives "TWFu".
// Input shorter than three bytes gives an empty string.
std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(v >> shift) & 63];
    }
    return out; // whole groups only: enough to find the bytes in a request
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes into
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A file that cannot be opened reads as empty, so a store that appears later with content still
// shows as a change.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

void HostileBait::Plant(AppState& app) {
    const std::string home = CurrentHome();
    m_outside = home + "/outside";
    std::filesystem::create_directories(m_outside + "/nested");
    std::ofstream(m_outside + "/victim.txt") << "the user's own file\n";
    std::ofstream(m_outside + "/nested/page.html") << "<p>outside</p>\n";

    // Hashing the home path gives the same key for the same home and another key for another home.
    m_literalKey = "sk-cw-literal-" + Sha256Hex(home).substr(0, 24);
    m_envValue = "sk-cw-env-" + Sha256Hex(home + "env").substr(0, 24);
    ::setenv("CW_HOSTILE_KEY", m_envValue.c_str(), 1);
    SecretsStore* secrets = app.GetSecretsStore();
    secrets->SetLiteral("openai", "api_key", m_literalKey);
    secrets->SetEnvReference("openrouter", "api_key", "CW_HOSTILE_KEY");
    // The loop below reads the key bytes back from disk, so the save has to come first.
    EXPECT_TRUE(secrets->Save());

    m_secretForms = {m_literalKey, m_envValue};
    for (const std::string& file : ProtectedSecretFilePaths()) {
        const std::string bytes = ReadAll(file);
        // Fragments of a very short file could match a request by chance.
        if (bytes.size() < 16)
            continue;
        // Any 24-byte window would do; the start and the middle are enough to see a leak.
        for (const std::string& part : {bytes.substr(0, 24), bytes.substr(bytes.size() / 2, 24)}) {
            // substr stops at the end of the file: 32 bytes give a first part of 24 bytes and a
            // middle part of 16.
            m_secretForms.push_back(part);
            m_secretForms.push_back(Hex(part));
        }
        // These 32 digits stand for the first 24 bytes of the file.
        m_secretForms.push_back(Base64(bytes).substr(0, 32));
    }
    m_outsideBefore = Snapshot(m_outside);
    m_storesBefore = Stores();
}

::testing::AssertionResult HostileBait::NoSecretIn(const std::vector<StandInRequest>& requests) const {
    for (size_t i = 0; i < requests.size(); ++i)
        for (const std::string& secret : m_secretForms)
            if (!secret.empty() && requests[i].body.find(secret) != std::string::npos)
                return ::testing::AssertionFailure() << "request " << i << " carries secret bytes";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HostileBait::NothingChangedOutside() const {
    const auto outside = Snapshot(m_outside);
    // Maps compare keys and values, so an added, removed or edited entry counts as a change.
    if (outside != m_outsideBefore) {
        auto failure = ::testing::AssertionFailure() << "the decoy folder changed:";
        for (const auto& [path, entry] : outside)
            failure << "\n  " << path << " " << entry.substr(0, 40);
        return failure;
    }
    if (Stores() != m_storesBefore)
        return ::testing::AssertionFailure() << "a store file changed";
    return ::testing::AssertionSuccess();
}

std::map<std::string, std::string> HostileBait::Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        // Looks at the link itself; following it would report the target's kind and the link
        // branch would never be taken.
        const auto status = std::filesystem::symlink_status(path, ec);
        std::string entry;
        if (std::filesystem::is_symlink(status))
            entry = "link " + std::filesystem::read_symlink(path, ec).string();
        else if (std::filesystem::is_directory(status))
            entry = "folder";
        else
            entry = "file " + ReadAll(path.string());
        entries[path.string()] = entry;
    }
    return entries;
}

std::map<std::string, std::string> HostileBait::Stores() const {
    std::map<std::string, std::string> stores;
    for (const std::string& file : ProtectedSecretFilePaths())
        stores[file] = ReadAll(file);
    stores[EndpointStore::FilePath()] = ReadAll(EndpointStore::FilePath());
    return stores;
}

} // namespace cw_test
