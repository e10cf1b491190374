/*
 * Turns model paths, byte counts and download states into dialog text, and reads the counts back
 * out of a progress event. The two progress functions form a pair: ParseDownloadProgressText
 * yields the received and total counts, and DownloadProgressNote formats such counts with a
 * percentage the caller has worked out. BuildLinkDownloadOffer also decides, since it refuses a
 * download that would eat into the spare disk space. Nothing is kept between calls, so they need
 * no order.
 */
#include "models/model_manager_texts.h"

#include "app/text_utils.h"
#include "models/model_links.h"
#include "app/local_models.h"

#include <cstdio>

namespace {

constexpr uint64_t kSpareBytes = 1073741824; // left free on the drive after a download

std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& name) {
    return SplitFileExtension(name).first;
}

// A leading signed decimal number; false when there is none.
bool LeadingNumber(const std::string& text, int64_t& value) {
    // The value is written on success alone; after a false return the caller's variable still
    // holds what it had. Text behind the digits is ignored, so "12abc" gives 12.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tests for overflow before multiplying. With v at 922337203685477580 a further 7 still
        // fits and gives INT64_MAX, while an 8 is refused.
        if (v > (INT64_MAX - (text[i] - '0')) / 10)
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Negative counts are shown as zero, because the cast to unsigned would otherwise turn them into
// huge sizes.
std::string Size(int64_t bytes) {
    return FormatModelSize(bytes < 0 ? 0 : uint64_t(bytes));
}

} // namespace

std::string ModelListRowName(const std::string& path, const std::string& loadedModelPath) {
    std::string name = StemOf(LeafOf(path));
    if (!loadedModelPath.empty() && PathsEqual(path, loadedModelPath))
        name += "   \xE2\x97\x8F loaded";
    return name;
}

std::string ModelListStatusText(long count, const std::string& loadedModelPath) {
    std::string text = std::to_string(count) + " model(s) found";
    if (!loadedModelPath.empty())
        text += " \xC2\xB7 " + ModelDisplayName(loadedModelPath) + " is loaded in VRAM";
    return text;
}

std::string DeleteModelQuestion(const std::string& name, const std::string& path, bool selected) {
    std::string text = "Delete \"" + name + "\"?\n\nFile: " + path + "\n\n";
    if (selected)
        text += "This model is currently selected/configured for Coralwing. If you delete it, choose another "
                "model "
                "before sending your next message.\n\n";
    return text + "This cannot be undone.";
}

std::string ExistingModelNote(const std::string& fileName, const std::string& existingPath,
                              const std::string& modelsFolder) {
    const std::string folder = ParentDirectory(existingPath);
    if (PathsEqual(folder, modelsFolder))
        return fileName + " is already in your models folder.";
    // The folder's last part tells the user where to look: for "/m/foo/foo.gguf" with models
    // folder "/m" the note ends "(in foo)."
    return fileName + " is already in your models folder (in " + LeafOf(folder) + ").";
}

LinkDownloadOffer BuildLinkDownloadOffer(const std::string& fileName, int64_t size, bool hasFreeSpace,
                                         uint64_t freeBytes, const std::string& destinationPath) {
    LinkDownloadOffer offer;
    const std::string sizeText = size >= 1 ? FormatModelSize(uint64_t(size)) : "unknown size";
    offer.text = "Download " + fileName + " (" + sizeText + ")?\n\n";
    if (hasFreeSpace) {
        // An unknown size skips the check. A 5 GiB file needs 6 GiB free: exactly 6 GiB passes,
        // 5.5 GiB is refused. The sum can't wrap, as size is at most INT64_MAX.
        if (size > 0 && freeBytes < uint64_t(size) + kSpareBytes) {
            offer.refused = true;
            offer.text = "Not enough disk space: " + fileName + " needs " + sizeText + " and the drive has " +
                         FormatModelSize(freeBytes) + " free.";
            return offer;
        }
        offer.text += "Free space on the drive: " + FormatModelSize(freeBytes) + "\n";
    }
    offer.text += "Saved to: " + ParentDirectory(destinationPath);
    return offer;
}

void ParseDownloadProgressText(const std::string& text, int64_t& received, int64_t& total) {
    received = total = 0;
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
        return;
    if (!LeadingNumber(text.substr(0, bar), received)) {
        received = 0;
        return;
    }
    if (!LeadingNumber(text.substr(bar + 1), total))
        total = 0;
}

std::string DownloadProgressNote(const std::string& fileName, int64_t received, int64_t total, int percent) {
    std::string note = "Downloading " + fileName + " - " + Size(received);
    // Without a known total the note stops after the received size and percent is ignored.
    if (total > 0) {
        char tail[32];
        std::snprintf(tail, sizeof tail, " (%d%%)", percent);
        note += " of " + Size(total) + tail;
    }
    return note;
}

std::string FlattenDownloadError(const std::string& text) {
    std::string once;
    for (size_t i = 0; i < text.size(); ++i) {
        // Two breaks become one space, and the extra step skips the second. "A\n\nB\nC" ends as "A
        // B C"; a third break in a row is left for the loop below and adds a second space.
        if (text.compare(i, 2, "\n\n") == 0) {
            once += ' ';
            ++i;
        } else {
            once += text[i];
        }
    }
    for (char& c : once)
        if (c == '\n')
            c = ' ';
    return once;
}
