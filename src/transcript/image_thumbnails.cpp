/*
 * Loads images scaled down for display and keeps the scaled copies on disk. LoadThumbnailCached
 * stamps the source, derives a cache file name from the stamp, and tries that file before decoding
 * the source. A changed source gets another name, so entries are never updated for it and old ones
 * stay until pruning. The caller's atomic flag, shared between threads, limits pruning to one run.
 */
#include "transcript/image_thumbnails.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/image_data_url.h"
#include "platform/fs.h"
#include "transcript/image_layout.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The gap between the two limits keeps pruning rare: at 1501 files it removes 751, and many new
// ones fit before the limit is reached again.
constexpr size_t kPruneAbove = 1500;
constexpr size_t kPruneKeep = 750;

bool FileStamp(const std::string& path, int64_t& modifiedMs, uint64_t& size) {
    std::error_code ec;
    const fs::path p(path);
    const auto time = fs::last_write_time(p, ec);
    if (ec)
        return false;
    const auto bytes = fs::file_size(p, ec);
    if (ec)
        return false;
    // The file clock's epoch depends on the library, so the time is converted to the system clock
    // before it goes into the key.
    const auto sys = std::chrono::file_clock::to_sys(time);
    modifiedMs = std::chrono::floor<std::chrono::milliseconds>(sys).time_since_epoch().count();
    size = uint64_t(bytes);
    return true;
}

} // namespace

std::string ThumbnailCacheKey(const std::string& path, int64_t modifiedMs, uint64_t sizeBytes) {
    return path + "|" + std::to_string(modifiedMs) + "|" + std::to_string(sizeBytes) + "|" +
           std::to_string(kThumbnailMaxSide) + "x" + std::to_string(kThumbnailMaxSide);
}

uint64_t ThumbnailKeyHash(const std::string& key) {
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string ThumbnailCacheFileName(uint64_t hash) {
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64 ".png", hash);
    return name;
}

std::string ThumbnailCacheFolder() {
    return JoinPath(GetDataDir(), "thumbcache");
}

void PruneThumbnailCache(const std::string& folder) {
    if (folder.empty())
        return;
    struct Entry {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Entry> files;
    std::error_code ec;
    // ec covers the walk and entryError a single entry, so one unreadable file is passed over
    // without ending the scan.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->path().extension() != ".png" || it->is_directory(entryError))
            continue;
        const auto time = it->last_write_time(entryError);
        if (!entryError)
            files.push_back({time, it->path()});
    }
    if (files.size() <= kPruneAbove)
        return;
    std::stable_sort(files.begin(), files.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (size_t i = 0; i + kPruneKeep < files.size(); ++i)
        fs::remove(files[i].path, ec);
}

bool LoadImageFromRegularFile(const std::string& path, wxImage& image) {
    std::string bytes;
    if (!cw_platform::ReadRegularFile(path, kMaxImageSourceBytes, bytes) || bytes.empty())
        return false;
    // Keeps wxWidgets from reporting decoding errors to the user; callers get false instead.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    return image.LoadFile(in, wxBITMAP_TYPE_ANY) && image.IsOk();
}

bool LoadThumbnailCached(const std::string& path, wxImage& image, const std::string& cacheFolder,
                         std::atomic<bool>& pruned) {
    std::string cachePath;
    int64_t modified = 0;
    uint64_t size = 0;
    // Without a stamp cachePath stays empty, and the thumbnail is made without reading or writing
    // the cache.
    if (!cacheFolder.empty() && FileStamp(path, modified, size)) {
        cachePath = JoinPath(
            cacheFolder, ThumbnailCacheFileName(ThumbnailKeyHash(ThumbnailCacheKey(path, modified, size))));
        std::error_code ec;
        if (fs::is_regular_file(cachePath, ec)) {
            wxLogNull quiet;
            if (LoadImageFromRegularFile(cachePath, image) && image.GetWidth() > 0 &&
                image.GetHeight() > 0)
                return true;
            // A cache file that does not decode may have left something in image; it is emptied
            // before the source is tried.
            image = wxImage();
        }
    }
    if (!LoadImageFromRegularFile(path, image))
        return false;
    const int w = image.GetWidth(), h = image.GetHeight();
    if (w <= 0 || h <= 0)
        return false;
    // Small images are returned as decoded and never cached.
    if (w <= kThumbnailMaxSide && h <= kThumbnailMaxSide)
        return true;
    const ImageSize fit = FitWithin(w, h, kThumbnailMaxSide, kThumbnailMaxSide);
    image.Rescale(fit.width, fit.height, wxIMAGE_QUALITY_HIGH);
    if (cachePath.empty())
        return true;
    std::error_code ec;
    fs::create_directories(cacheFolder, ec);
    if (!fs::is_directory(cacheFolder, ec))
        return true;
    // exchange returns the old value, so of several threads sharing the flag exactly one prunes.
    if (!pruned.exchange(true))
        PruneThumbnailCache(cacheFolder);
    wxLogNull quiet;
    // The result is ignored: image already holds the thumbnail, and a failed write only means
    // decoding again.
    image.SaveFile(wxString::FromUTF8(cachePath), wxBITMAP_TYPE_PNG);
    return true;
}

bool LoadThumbnail(const std::string& path, wxImage& image) {
    static std::atomic<bool> pruned{false};
    return LoadThumbnailCached(path, image, ThumbnailCacheFolder(), pruned);
}
