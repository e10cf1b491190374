/*
 * Builds, takes apart and compares the strings that name a chat model, and derives display texts
 * from them. The "remote:" prefix decides which rules apply: prefixed ids are split and compared
 * as plain text, others are handled as file paths. ResolveStoredLocalModel is the strict gate for
 * ids read back from storage; it checks the text first and touches the disk last. No state is kept
 * between calls.
 */
#include "models/model_ids.h"

#include "app/text_utils.h"
#include "app/local_models.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr char kRemotePrefix[] = "remote:";
constexpr size_t kRemotePrefixLength = sizeof(kRemotePrefix) - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsWithGguf(const std::string& s) {
    return EndsWithAsciiNoCase(s, ".gguf");
}

} // namespace

// An id shorter than the prefix compares unequal rather than throwing, because the start offset is
// 0.
bool IsRemoteModelId(const std::string& id) { return id.compare(0, kRemotePrefixLength, kRemotePrefix) == 0; }

bool SameModelId(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    // One remote side is enough for the byte comparison, so a remote id never reaches the path
    // comparison and never equals a path.
    if (IsRemoteModelId(a) || IsRemoteModelId(b)) return a == b;
    return PathsEqual(a, b);
}

// An endpointId holding "/" would not survive the round trip, since parsing splits at the first
// slash.
std::string MakeRemoteModelId(const std::string& endpointId, const std::string& model) {
    return kRemotePrefix + endpointId + "/" + model;
}

// id must not be the same string as either output, because both are cleared before id is read.
// "remote:ep/org/m" gives endpoint "ep" and model "org/m": later slashes stay in the model.
bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& model) {
    endpointId.clear();
    model.clear();
    if (!IsRemoteModelId(id)) return false;
    const std::string rest = id.substr(kRemotePrefixLength);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size()) return false;
    endpointId = rest.substr(0, slash);
    model = rest.substr(slash + 1);
    return true;
}

bool IsQuantTag(const std::string& token) {
    if (token.empty() || token.size() > 16) return false;
    const std::string t = ToLowerAscii(token);
    for (const char* name : {"f16", "fp16", "bf16", "f32", "fp32"})
        if (t == name) return true;
    // The digit keeps ordinary words out: "Q4_K_M" matches, "Qwen" does not.
    if (t.size() >= 2 && t[0] == 'q' && IsDigit(t[1])) return true;
    return t.size() >= 3 && t[0] == 'i' && t[1] == 'q' && IsDigit(t[2]);
}

// "Foo 7B Q4_K_M" becomes "Foo-7B · Q4_K_M". Runs of spaces yield no empty words.
std::string ShortModelLabel(const std::string& name) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < name.size()) {
        const size_t space = name.find(' ', pos);
        const size_t end = space == std::string::npos ? name.size() : space;
        if (end > pos) words.push_back(name.substr(pos, end - pos));
        pos = end + 1;
    }
    if (words.empty()) return name;
    // Returning here keeps a lone tag as the label and ensures a word remains after the pop_back
    // below.
    if (words.size() == 1) return words.front();
    std::string tag;
    if (IsQuantTag(words.back())) {
        tag = words.back();
        words.pop_back();
    }
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "-") + w;
    if (!tag.empty()) out += " · " + tag;
    return out;
}

std::string ModelDisplayNameFromPath(const std::string& id) {
    if (id.find_first_of("\\/") != std::string::npos || EndsWithGguf(id)) return ModelDisplayName(id);
    return id;
}

bool LocalModelFileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool IsLocalHostUrl(const std::string& url) {
    std::string host = url;
    const size_t scheme = host.find("://");
    if (host.size() > 2 && scheme != std::string::npos) host = host.substr(scheme + 3);
    const size_t end = host.find_first_of("/?#");
    if (end != std::string::npos) host.resize(end);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    // Bracketed IPv6 has colons of its own, so the port is not searched for by colon: "[::1]:8080"
    // gives "::1".
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) host.resize(colon);
    }
    host = ToLowerAscii(host);
    if (host == "localhost" || host == "::1") return true;
    if (host.rfind("127.", 0) != 0) return false;
    // The prefix alone would also accept a name such as "127.example.com".
    for (char c : host)
        if (!IsDigit(c) && c != '.') return false;
    return true;
}

std::string ResolveStoredLocalModel(const std::string& id, const std::string& modelsFolder) {
    if (id.empty() || modelsFolder.empty() || IsRemoteModelId(id) || !EndsWithGguf(id)) return {};
    // System file calls stop at a NUL byte, so the suffix just checked might not belong to the
    // file opened.
    if (id.find('\0') != std::string::npos) return {};
    // Refuse ".." outright rather than normalising it away: a stored id that climbs is
    // never one this program wrote.
    size_t pos = 0;
    while (pos <= id.size()) {
        size_t next = id.find_first_of("/\\", pos);
        if (next == std::string::npos) next = id.size();
        // Whole components are compared, with either slash as separator: "a/../b.gguf" is refused,
        // "a..b.gguf" passes.
        if (id.compare(pos, next - pos, "..") == 0) return {};
        pos = next + 1;
    }
    const std::string folderKey = NormalizePathKey(modelsFolder);
    const std::string full = id.front() == '/' ? id : JoinPath(modelsFolder, id);
    const std::string key = NormalizePathKey(full);
    if (folderKey.empty() || key.size() <= folderKey.size() + 1) return {};
    // The closing slash stops "/models" from matching "/models-old/x.gguf"; the root already ends
    // in one.
    const std::string prefix = folderKey == "/" ? folderKey : folderKey + "/";
    if (key.compare(0, prefix.size(), prefix) != 0) return {};
    if (!LocalModelFileExists(key)) return {};
    return id.front() == '/' ? id : key;
}
