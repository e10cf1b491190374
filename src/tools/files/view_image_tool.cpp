/*
 * Turns the arguments of a call into image attachments and a text report. RunViewImageTool
 * resolves the entries in the order given, passes files straight to ViewState::AddImageCandidate
 * and first expands a folder into its sorted images. The candidate step either attaches a file,
 * notes why it was skipped, counts it as overflow or drops it silently. Report, chips and result
 * are built from that state after the last entry, so a call with skipped entries still succeeds if
 * at least one image was attached.
 */
#include "tools/files/view_image_tool.h"

#include "conversation/tool_image_admission.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/image_path_args.h"
#include "tools/files/secret_files.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxImages = 8;
constexpr uint64_t kMaxImageBytes = 20971520; // 20 MiB

// Both separators count, so "a/b.png" and "a\b.png" give "b.png"; a path without one is returned
// whole.
std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

enum class EntryKind { Missing, Regular, Folder, Other };

// stat follows links, so a link to a folder is a Folder. Any failure of stat counts as Missing,
// including a dangling link or a parent folder that may not be searched.
EntryKind KindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return EntryKind::Missing;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

const char kKernelNote[] = " -- a file of the running system (/proc, /sys or /dev); no tool reads it";

// Lives for one call. The vectors attached, images, lines and cards grow together, one element per
// accepted file, so the numbers printed in the report match the order of the attached pictures.
struct ViewState {
    std::vector<std::string> attached;
    uint64_t overflow = 0;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::string>> images;
    uint64_t totalBytes = 0;
    std::vector<std::string> lines;
    std::vector<PresentedFile> cards;

    void AddImageCandidate(const std::string& path, bool fromFolder) {
        // Tested before anything else: once eight images are attached, later candidates are not
        // opened, only counted, so overflow counts candidates and not verified images.
        if (attached.size() >= kMaxImages) {
            ++overflow;
            return;
        }
        // A file named in the call deserves an explanation; one that merely lay in a folder does
        // not.
        if (!IsViewableImagePath(path)) {
            if (!fromFolder)
                notes.push_back(path + " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)");
            return;
        }
        uint64_t size = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        int error = 0;
        const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
        if (fd < 0) {
            notes.push_back(path +
                            (error == ENODEV ? " -- not a regular file" : " -- could not read file size"));
            return;
        }
        // Both answers are taken while the descriptor is open, since IsKernelFile needs it, and it
        // is closed before the early returns below so that none of them leaks it.
        const bool secret = IsProtectedSecretFile(device, inode);
        const bool kernel =
            !secret && (cw_platform::IsKernelFile(fd) || cw_platform::PathReachesKernelFiles(path));
        ::close(fd);
        if (secret || kernel) {
            notes.push_back(
                path + (secret ? " -- one of Coralwing's own secret files; no tool reads it" : kKernelNote));
            return;
        }
        // Without this test an empty file would fail the content check below and be reported as
        // having the wrong contents.
        if (size == 0) {
            notes.push_back(path + " -- file is empty");
            return;
        }
        // The limit itself is allowed: 20971520 bytes pass, 20971521 do not.
        if (size > kMaxImageBytes) {
            notes.push_back(
                path + " -- " + FormatByteSize(size) + " exceeds the " + FormatByteSize(kMaxImageBytes) +
                " per-image limit; downscale it first (for example with Pillow in py) and view the "
                "smaller copy");
            return;
        }
        // The contents decide the type that is sent, not the extension: JPEG data in a file called
        // photo.png is attached as image/jpeg.
        const std::string mime = SniffImageMimeType(path);
        if (mime.empty()) {
            notes.push_back(path +
                            " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP "
                            "image");
            return;
        }
        // Duplicates are found by comparing path strings, so a file named directly and again
        // through its folder is attached once when both spellings agree. The repeat leaves no
        // note.
        if (std::find(attached.begin(), attached.end(), path) != attached.end())
            return;
        attached.push_back(path);
        images.emplace_back(path, mime);
        totalBytes += size;
        const std::string name = LeafOf(path);
        lines.push_back("  " + std::to_string(attached.size()) + ". " + name + "  (" + mime + ", " +
                        FormatByteSize(size) + ")  " + path);
        PresentedFile card;
        card.name = name;
        card.language = "image";
        card.path = path;
        card.sizeBytes = size;
        cards.push_back(std::move(card));
    }
};

// The direct entries of folder that are regular files (links followed) with an image name;
// false when the folder cannot be listed.
bool ListFolderImages(const std::string& folder, std::vector<std::string>& found) {
    found.clear();
    int error = 0;
    const int fd = cw_platform::OpenFolderAt(AT_FDCWD, folder, false, error);
    if (fd < 0)
        return false;
    std::vector<std::string> names;
    // SIZE_MAX asks for the names without a practical cap. The descriptor is closed before the
    // result is looked at, so a failed listing does not leak it.
    const bool listed = cw_platform::ListFolderAt(fd, SIZE_MAX, names, error);
    cw_platform::CloseDescriptor(fd);
    if (!listed)
        return false;
    // Avoids a doubled slash: "/pics" becomes "/pics/", while "/" stays as it is. The duplicate
    // check compares strings, so "/pics//a.png" would not equal "/pics/a.png".
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        // The name is tested first, which spares a stat call for every entry that is no image.
        if (IsViewableImagePath(name) && KindOf(path) == EntryKind::Regular)
            found.push_back(path);
    }
    return true;
}

} // namespace

bool IsViewableImagePath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder name: in "/a.png/readme" the dot is at 2
    // and the separator at 6, so the path has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ext = ToLowerAscii(path.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".bmp" ||
           ext == ".webp";
}

std::string SniffImageMimeType(const std::string& path) {
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0)
        return std::string();
    std::string head;
    // Twelve bytes reach to the end of the longest test, WEBP at bytes 8 to 11. A shorter file
    // gives a shorter head, which is why each test checks the length before it compares.
    cw_platform::ReadUpTo(fd, 12, head, error);
    ::close(fd);
    auto starts = [&](const char* magic, size_t length) {
        return head.size() >= length && std::memcmp(head.data(), magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "image/png";
    if (starts("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "image/gif";
    // RIFF is a container shared with other formats such as WAV and AVI, so the form name at byte
    // 8 has to match too.
    if (head.size() >= 12 && starts("RIFF", 4) && head.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    if (starts("BM", 2))
        return "image/bmp";
    return std::string();
}

// Plain text order without regard to case, not number order: "img10.png" comes before "img2.png".
// Paths that differ only in case count as equal, and std::sort promises no order between them.
bool ImagePathLessNoCase(const std::string& a, const std::string& b) {
    return ToLowerAscii(a) < ToLowerAscii(b);
}

DispatchOutcome RunViewImageTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps&) {
    DispatchOutcome outcome = BeginToolOutcome(call, "view_image", "View Image");
    // Stays Completed even when nothing gets attached; that failure is reported through
    // result.error.
    outcome.status = DispatchStatus::Completed;
    ToolResult& result = outcome.result;
    result.outputLanguage.clear();
    const std::vector<std::string> entries = SplitImagePathArgs(call.args);
    std::string joined;
    for (const std::string& entry : entries)
        joined += (joined.empty() ? "" : "; ") + entry;
    result.commandEcho = FormatSlashCommand("view_image", joined);

    ViewState state;
    for (const std::string& entry : entries) {
        const std::string resolved = ResolveReadablePath(entry, context.cwd, context.projectRoot, nullptr);
        if (resolved.empty()) {
            state.notes.push_back(entry + " -- could not resolve path");
            continue;
        }
        // Has to come before the switch: the candidate step judges files only, so a folder such as
        // /proc would otherwise be listed.
        if (cw_platform::IsKernelFilePath(resolved)) {
            state.notes.push_back(resolved + kKernelNote);
            continue;
        }
        switch (KindOf(resolved)) {
        case EntryKind::Regular:
        case EntryKind::Other: // refused in the candidate step without being opened for reading
            state.AddImageCandidate(resolved, false);
            break;
        case EntryKind::Missing:
            state.notes.push_back(resolved + " -- file not found");
            break;
        case EntryKind::Folder: {
            std::vector<std::string> found;
            if (!ListFolderImages(resolved, found)) {
                state.notes.push_back(resolved + " -- could not list directory");
                break;
            }
            if (found.empty()) {
                state.notes.push_back(
                    resolved +
                    " -- directory contains no image files (it is not searched recursively; pass a "
                    "subfolder)");
                break;
            }
            // The order decides which images get in: of eleven in a folder, with nothing attached
            // before, the first eight are attached and three are counted as overflow.
            std::sort(found.begin(), found.end(), ImagePathLessNoCase);
            for (const std::string& path : found)
                state.AddImageCandidate(path, true);
            break;
        }
        }
    }

    std::string report;
    const size_t count = state.attached.size();
    if (count > 0) {
        report =
            "Queued " + std::to_string(count) + " image" + (count == 1 ? "" : "s") +
            " for visual inspection. The pixels are attached to the conversation immediately after this tool "
            "result, in this order:\n";
        for (const std::string& line : state.lines)
            report += line + "\n";
        report +=
            "Look at the attached images and answer from what you actually see. If no image content is "
            "visible to you, the active model has no vision support -- say so plainly instead of guessing "
            "from filenames.\n";
    }
    if (state.overflow > 0)
        report += "\n" + std::to_string(state.overflow) + " more image" +
                  (state.overflow == 1 ? " was" : "s were") + " not attached (limit " +
                  std::to_string(kMaxImages) +
                  " per call). Call view_image again with the remaining files after describing these.\n";
    if (!state.notes.empty()) {
        report += "\nSkipped:\n";
        for (const std::string& note : state.notes)
            report += "  - " + QuotedInput(note) + "\n";
    }
    // What this call attached may be sent with later requests, wherever it lies.
    for (const auto& image : state.images)
        AdmitToolImagePath(image.first);
    result.images = state.images;
    result.presentedFiles = std::move(state.cards);
    // Overflow needs eight attached images, so here the report holds the skipped notes at most. It
    // is empty when the call named no entries, and then the fallback sentence is used.
    if (count == 0) {
        result.error = "view_image attached nothing.\n" +
                       (report.empty() ? std::string("view_image found no image files to attach.") : report);
        result.chips = {"failed"};
        return outcome;
    }
    result.output = report;
    // The count and total size are shown for each successful call; "capped" and the number skipped
    // follow only where they apply.
    result.chips.push_back(std::to_string(count) + (count == 1 ? " image" : " images"));
    result.chips.push_back(FormatByteSize(state.totalBytes));
    if (state.overflow > 0)
        result.chips.push_back("capped");
    if (!state.notes.empty())
        result.chips.push_back(std::to_string(state.notes.size()) + " skipped");
    return outcome;
}
