/*
 * Copies a file by loading it whole into memory, writing those bytes through ApplyNativeWrite and
 * then hashing what landed on disk. RunCopyTool settles the source path first, rules out that both
 * paths name the same file, and only then lets ReadCopySource load it. The digest of the loaded
 * bytes is the reference for the final comparison, so a source that changes after loading does not
 * alter the verdict.
 */
#include "tools/files/copy_tool.h"

#include "app/sha256.h"
#include "platform/fs.h"
#include "tools/files/copy_args.h"
#include "tools/files/hash_tool.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/secret_files.h"
#include "tools/process/large_output.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

const char kCopyExistsHint[] =
    "Set overwrite to true (native) or add a third line \"overwrite\" (text form) to replace it.";

namespace {

FileChangeOutput Fail(std::string text, int64_t start) {
    return RefuseWith<FileChangeOutput>("failed", std::move(text), start);
}

} // namespace

// Whenever this returns false, content is empty and error holds the message. Once the open has
// succeeded, each way out closes the descriptor.
bool ReadCopySource(const std::string& path, std::string& content, std::string& error) {
    content.clear();
    uint64_t size = 0;
    int code = 0;
    // A FIFO or a device would block the copy for good: refused without reading.
    const int fd = OpenNonSecretRegularFile(
        path, "copied", "Could not open source for reading (it may be locked or inaccessible): " + path, size,
        error);
    if (fd < 0)
        return false;
    // The size known at opening turns a large file away before any of it is loaded. A file of
    // exactly 67108864 bytes still passes.
    if (size > kCopyLimitBytes) {
        ::close(fd);
        error = "Source is " + FormatByteSize(size) + ", above the copy limit of " +
                FormatByteSize(kCopyLimitBytes) +
                ". Use PowerShell Copy-Item for large files (it needs approval).";
        return false;
    }
    // Asks for one byte more than the limit: a file that has grown then yields 67108865 bytes and
    // is refused below, instead of being cut at the limit and copied incomplete.
    const bool read = cw_platform::ReadUpTo(fd, kCopyLimitBytes + 1, content, code);
    ::close(fd);
    if (!read) {
        content.clear();
        error = "Read error on source: " + path;
        return false;
    }
    // A file that grew past the limit while it was read is as large as its end.
    if (content.size() > kCopyLimitBytes) {
        error = "Source is " + FormatByteSize(content.size()) + ", above the copy limit of " +
                FormatByteSize(kCopyLimitBytes) +
                ". Use PowerShell Copy-Item for large files (it needs approval).";
        content.clear();
        return false;
    }
    return true;
}

FileChangeOutput RunCopyTool(const std::string& args, const ToolContext& context) {
    const int64_t start = MutationNowNs();
    const CopyArgs parsed = ParseCopyArgs(args);
    if (!parsed.error.empty())
        return Fail(parsed.error, start);
    if (context.cwd.empty())
        return RefuseWith<FileChangeOutput>("blocked", "No working directory set; refuse to copy.", start);
    const std::string source = ResolveReadablePath(parsed.source, context.cwd, context.projectRoot, nullptr);
    if (source.empty())
        return Fail("Could not resolve source path: " + parsed.source, start);
    if (std::string refusal = KernelPathRefusal(source); !refusal.empty())
        return RefuseWith<FileChangeOutput>("blocked", std::move(refusal), start);
    if (DirectoryExists(source))
        return Fail("copy takes one file, not a directory: " + source, start);
    if (!FileExists(source))
        return Fail("Source file not found: " + source, start);
    // Needed only for the identity test. An empty result is not reported here, because
    // ApplyNativeWrite is given the destination as typed and has the last word on it.
    const std::string destination = ResolveMutationPath(parsed.destination, context);
    // The same file by identity, not by spelling: names differing in case are two files here.
    if (!destination.empty()) {
        uint64_t sourceDevice = 0;
        uint64_t sourceInode = 0;
        uint64_t destinationDevice = 0;
        uint64_t destinationInode = 0;
        // Equal paths settle it without a lookup. Otherwise device and inode must both match, as
        // inode numbers are unique only within one file system; two hard links to one file are
        // caught this way. If either lookup fails, as for a destination that does not exist yet,
        // the files count as different.
        if (source == destination ||
            (cw_platform::FileIdentity(source, sourceDevice, sourceInode) &&
             cw_platform::FileIdentity(destination, destinationDevice, destinationInode) &&
             sourceDevice == destinationDevice && sourceInode == destinationInode))
            return Fail("Source and destination are the same file: " + source, start);
    }
    std::string content;
    std::string error;
    if (!ReadCopySource(source, content, error))
        return Fail(error, start);
    const std::string digest = Sha256Hex(content);

    NativeWriteOptions options;
    options.replaceExisting = parsed.overwrite;
    options.kind = NativeWriteKind::PlainFile;
    options.checkPythonSyntax = false;
    options.checkPythonCoding = true; // a copy makes no other Python source than write may
    options.maxBytes = kCopyLimitBytes;
    options.createMissingParents = false;
    options.existsHint = kCopyExistsHint;
    // The write gets a start time of its own, so a duration it reports leaves out the loading and
    // hashing before it.
    FileChangeOutput written =
        ApplyNativeWrite(parsed.destination, content, context, options, MutationNowNs());
    // Success takes both an empty error and a changed path. The chips and the error of the write
    // step are passed on, with "failed" and a general text filling in where it gave none.
    if (!written.error.empty() || written.changedPath.empty()) {
        FileChangeOutput out;
        out.chips = written.chips.empty() ? std::vector<std::string>{"failed"} : std::move(written.chips);
        out.error = written.error.empty() ? std::string("Copy failed.") : std::move(written.error);
        return out;
    }
    std::string copyDigest;
    uint64_t copySize = 0;
    // Reads the destination back from disk instead of trusting the buffer. The file is already in
    // place by now, so a failure from here on reports the problem but does not undo the write.
    if (!HashFile(written.changedPath, copyDigest, copySize, error))
        return Fail("The copy was written but could not be re-read for verification: " + error, start);
    if (copyDigest != digest || copySize != content.size())
        return Fail(
            "The copy was written but its SHA-256 does not match the source.\n  source:      " + digest +
                "  (" + std::to_string(content.size()) + " bytes)\n  destination: " + copyDigest + "  (" +
                std::to_string(copySize) + " bytes)\n  path: " + written.changedPath,
            start);
    // The overwrite flag only permits replacing; the chip tells whether it happened. With the flag
    // set and no file at the destination, the result still says "Copied".
    const bool replaced =
        std::find(written.chips.begin(), written.chips.end(), "overwritten") != written.chips.end();
    FileChangeOutput out;
    out.output = std::string(replaced ? "Replaced " : "Copied ") + std::to_string(content.size()) +
                 " bytes\nFrom: " + source + "\nTo:   " + written.changedPath + "\nSHA-256: " + digest +
                 "\nVerified: the destination's SHA-256 matches the source (byte-identical).\n";
    out.changedPath = written.changedPath;
    out.displayName = written.displayName;
    out.bytes = content.size();
    out.lines = int32_t(CountTextLines(content));
    out.chips = {replaced ? "overwritten" : "copied",
                 content.empty() ? std::string("empty") : FormatByteSize(content.size()), "verified",
                 FormatElapsedSeconds(start)};
    return out;
}
