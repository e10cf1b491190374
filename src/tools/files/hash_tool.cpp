/*
 * A call runs in stages: resolve and check the path, stream the file through the digest, then
 * judge the optional second value. A second value of 32 or more hex digits is taken as a digest,
 * anything else as another file that goes through the same resolve and hash steps. A failure on
 * the first file fails the whole call, while one on the second only adds a note, so the first
 * digest is still reported.
 */
#include "tools/files/hash_tool.h"

#include "app/sha256.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/hash_args.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/secret_files.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <cstdio>
#include <vector>
#include <unistd.h>

namespace {

constexpr size_t kBlockBytes = 1048576;

// Empty text passes, so callers check the length first.
bool IsHexText(const std::string& text) {
    for (char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

// HashFile yields lower-case digits, so an expected digest is lowered before the two strings are
// compared.
std::string LowerHex(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    return text;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

} // namespace

// The digest is set only once the end of the file is reached. After a read error it is still
// empty, while size holds the bytes read up to then.
bool HashFile(const std::string& path, std::string& hexDigest, uint64_t& size, std::string& error) {
    hexDigest.clear();
    size = 0;
    uint64_t expected = 0;
    int code = 0;
    // A FIFO or a device would never end: refused without reading.
    const int fd = OpenNonSecretRegularFile(
        path, "hashed", "Could not open file for reading (it may be locked or inaccessible): " + QuotedInput(path),
        expected, error);
    if (fd < 0)
        return false;
    Sha256 sha;
    std::vector<char> block(kBlockBytes);
    for (;;) {
        size_t got = 0;
        if (!cw_platform::ReadSome(fd, block.data(), block.size(), got, code)) {
            ::close(fd);
            error = "Read error while hashing: " + QuotedInput(path);
            return false;
        }
        // Zero bytes mean end of file; an empty file therefore gets the digest of no input and
        // size 0.
        if (got == 0)
            break;
        sha.Update(block.data(), got);
        // Counts the bytes fed to the digest, so size and digest describe the same data even if
        // the file changes length during the read.
        size += got;
    }
    ::close(fd);
    hexDigest = sha.FinishHex();
    return true;
}

bool ResolveHashTarget(const ToolContext& context, const std::string& path, std::string& resolved,
                       std::string& error) {
    resolved = ResolveReadablePath(path, context.cwd, context.projectRoot, nullptr);
    if (resolved.empty()) {
        error = "Could not resolve path: " + QuotedInput(path);
        return false;
    }
    // Tested on the resolved path and ahead of the existence checks, so a refused path gets the
    // refusal and not a "not found" message.
    if (std::string refusal = KernelPathRefusal(resolved); !refusal.empty()) {
        error = std::move(refusal);
        return false;
    }
    if (DirectoryExists(resolved)) {
        error = "hash takes a file, not a directory: " + QuotedInput(resolved);
        return false;
    }
    if (!FileExists(resolved)) {
        error = "File not found: " + QuotedInput(resolved);
        return false;
    }
    return true;
}

// The unit is the largest one that gives at least 1: 1536 becomes "1.5 KB" and 1610612736 becomes
// "1.50 GB".
std::string FormatFileSize(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1048576)
        return Fixed(double(bytes) / 1024.0, 1) + " KB";
    if (bytes < 1073741824)
        return Fixed(double(bytes) / 1048576.0, 1) + " MB";
    return Fixed(double(bytes) / 1073741824.0, 2) + " GB";
}

ToolRunOutput RunHashTool(const std::string& args, const ToolContext& context) {
    const int64_t start = MutationNowNs();
    auto fail = [&](std::string text) { return RefuseWith<ToolRunOutput>("failed", std::move(text), start); };
    const HashArgs parsed = ParseHashArgs(args);
    if (parsed.path.empty())
        return fail(
            "hash needs a file path (line 1). Optional line 2: an expected SHA-256 (64 hex characters) or a "
            "second file path to compare.");
    std::string resolved;
    std::string error;
    if (!ResolveHashTarget(context, parsed.path, resolved, error))
        return fail(error);
    std::string digest;
    uint64_t size = 0;
    if (!HashFile(resolved, digest, size, error))
        return fail(error);

    ToolRunOutput out;
    out.output =
        "File: " + resolved + "\nSize: " + std::to_string(size) + " bytes\nSHA-256: " + digest + "\n";
    std::string verdict;
    const std::string& second = parsed.second;
    if (!second.empty()) {
        out.output += "\n";
        // The exact length is tested before the looser one below. A 40-digit hex text is reported
        // as a mismatch and not looked up as a file, while a short one such as "cafe" falls
        // through to the path branch.
        if (second.size() == 64 && IsHexText(second)) {
            const std::string expected = LowerHex(second);
            const bool match = expected == digest;
            out.output += "Expected: " + expected + "\nMatch: " + (match ? "True" : "False") +
                          " (compared case-insensitively)\n";
            verdict = match ? "match" : "MISMATCH";
        } else if (second.size() >= 32 && IsHexText(second)) {
            out.output +=
                "Expected value is " + std::to_string(second.size()) +
                " hex characters; a SHA-256 has exactly 64, so it cannot match.\nExpected (as given): " +
                second + "\nMatch: False\n";
            verdict = "MISMATCH";
        } else {
            std::string otherPath;
            std::string otherDigest;
            uint64_t otherSize = 0;
            // The second file is hashed only if its path resolves, and whichever step fails leaves
            // its message in error. The variable is free for reuse because the first file has
            // already succeeded.
            if (!ResolveHashTarget(context, second, otherPath, error) ||
                !HashFile(otherPath, otherDigest, otherSize, error)) {
                out.output += "Comparison skipped: " + error + "\n";
                verdict = "no compare";
            } else {
                const bool match = otherDigest == digest && otherSize == size;
                out.output += "Compared with: " + otherPath + "\n  Size: " + std::to_string(otherSize) +
                              " bytes\n  SHA-256: " + otherDigest +
                              "\nMatch: " + (match ? "True (identical content)" : "False") + "\n";
                verdict = match ? "match" : "MISMATCH";
            }
        }
    }
    out.output +=
        "\nQuote the Match line or copy the digest from this result; do not retype hashes from memory.\n";
    out.chips.push_back(FormatFileSize(size));
    // The verdict is empty only when no second value was given, and then its chip is left out.
    if (!verdict.empty())
        out.chips.push_back(verdict);
    out.chips.push_back(FormatElapsedSeconds(start));
    return out;
}
